#pragma once

#include <QByteArray>
#include <QString>

#include <stdexcept>

// HTTP transfers of the query service, the address service and the update check. Each call
// makes its own connection (a new libcurl handle), so any thread may call at any time.
class HttpTransport
{
public:
    virtual ~HttpTransport() = default;
    // The reply body; empty on any failure (no connection, error status, broken transfer).
    virtual QByteArray get(const QString &url) = 0;
    // The reply body; a transfer failure throws HttpError.
    virtual QByteArray post(const QString &url, const QByteArray &body, const QByteArray &contentType) = 0;
};

class HttpError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// libcurl with time-outs: a server that accepts and never answers costs at most the total
// time-out, a dead host at most the connect time-out.
class CurlTransport final : public HttpTransport
{
public:
    explicit CurlTransport(int connectTimeoutMs = 5000, int totalTimeoutMs = 30000);
    QByteArray get(const QString &url) override;
    QByteArray post(const QString &url, const QByteArray &body, const QByteArray &contentType) override;

private:
    int m_connectTimeoutMs;
    int m_totalTimeoutMs;
};

// The process-wide transport (curl unless a test installs another).
HttpTransport &DefaultTransport();
void SetDefaultTransport(HttpTransport *transport);

QString HttpGet(const QString &url);
QString HttpPost(const QString &url, const QString &document);

// The POST body of a document D: the part before the first "=" as it is, "=", then the rest
// with letters and digits kept, a blank as "+" and every other GBK byte as "%XX".
QByteArray EncodePostBody(const QString &document);

// A request address: `templ` with each "%s" filled in order. Values are percent-encoded as
// GBK bytes (letters, digits and "-_.~" stay), so a blank or "&" in a value cannot change the
// request; the server decodes them back to the same values.
QString FillTemplate(const QString &templ, const QStringList &values);
QByteArray PercentEncodeGbk(const QString &value);
