#pragma once

#include <QByteArray>
#include <QString>

#include <atomic>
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
    // The program ends: transfers under way stop soon and new ones fail at once.
    virtual void cancelAll() = 0;
};

class HttpError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The limits of every transfer, GET and POST alike. A big report or track download may take
// minutes on a slow line, so there is no short total limit: a transfer fails when it moves
// fewer than lowSpeedBytesPerSec for lowSpeedSecs (a server that stalls), and the generous
// cap only stops one that trickles for ever. Reply bodies above maxBodyBytes are refused.
struct HttpOptions
{
    int connectTimeoutMs = 5000;
    int lowSpeedBytesPerSec = 1024;
    int lowSpeedSecs = 30;
    int maxTransferSecs = 30 * 60;
    qint64 maxBodyBytes = qint64(256) * 1024 * 1024;
};

// libcurl with the limits above; http and https only.
class CurlTransport final : public HttpTransport
{
public:
    explicit CurlTransport(const HttpOptions &options = HttpOptions());
    // Failures are logged with their reason (time-out, body too large, status).
    QByteArray get(const QString &url) override;
    QByteArray post(const QString &url, const QByteArray &body, const QByteArray &contentType) override;
    void cancelAll() override { m_cancelled = true; }
    const HttpOptions &options() const { return m_options; }

    // One transfer; on failure returns false with the reason in *error.
    bool transfer(const QString &url, const QByteArray *postBody, const QByteArray &contentType, QByteArray *reply,
                  QString *error);

private:
    HttpOptions m_options;
    std::atomic<bool> m_cancelled{false};
};

QString HttpGet(HttpTransport &transport, const QString &url);
QString HttpPost(HttpTransport &transport, const QString &url, const QString &document);

// The POST body of a document D: the part before the first "=" as it is, "=", then the rest
// with letters and digits kept, a blank as "+" and every other GBK byte as "%XX".
QByteArray EncodePostBody(const QString &document);

// A request address: `templ` with each "%s" filled in order. Values are percent-encoded as
// GBK bytes (letters, digits and "-_.~" stay), so a blank or "&" in a value cannot change the
// request; the server decodes them back to the same values.
QString FillTemplate(const QString &templ, const QStringList &values);
QByteArray PercentEncodeGbk(const QString &value);
