#pragma once

#include <QString>

class HttpTransport;
class ServerSettings;

// Uploads of the query service: a one-line XML document posted to the server setting
// "updata" (or its "_xy" form), answered with the reply envelope.
namespace Upload {

// "updata" + "?UserName=%s&PassWord=%s" (second endpoint: "updata" + "_xy?..."), with the
// enciphered credentials. Empty when the server gave no "updata".
QString Address(const ServerSettings &settings, const QString &userHex, const QString &passwordHex,
                bool secondEndpoint = false);

// <?xml version="1.0" encoding="GBK"?><Root><head><type>TYPE</type></head><body>BODY</body></Root>
// on one line; `body` is the type's elements, already built with Element().
QString Document(const QString &type, const QString &body);

// <name>value</name> with the value XML-escaped (&, <, >, quotes), so no typed text can
// change the document's structure.
QString Element(const QString &name, const QString &value);

// The answer of an upload: success when "resultCode", trimmed, is "1".
struct Reply
{
    bool ok = false;
    bool answered = false; // a well-formed envelope came back
    QString resultCode;
    QString msg;
    QString fid; // the record number the service gave, when the reply names one
    QString pid; // the company the record belongs to, when the reply names one

    static Reply parse(const QString &text);
};

// Posts the document; a transfer failure comes back as `error` (the upload is then not
// answered), never as an exception. Runs on any thread.
Reply Post(HttpTransport &transport, const QString &address, const QString &document, QString *error);

} // namespace Upload
