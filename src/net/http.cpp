/*
 * Runs HTTP GET and POST through a new libcurl handle per call, collecting the reply under a size
 * cap and aborting when cancelAll sets the flag the progress callback polls. transfer does the
 * work; get logs a failure and returns an empty body, post throws HttpError. The helpers convert
 * text to and from GBK: HttpGet and HttpPost decode replies, while EncodePostBody and FillTemplate
 * escape outgoing values.
 */
#include "net/http.h"

#include "app/gbk.h"

#include <QStringList>

#include <curl/curl.h>

#include <mutex>

namespace {

// State shared by transfer and both callbacks through libcurl's user pointers; it lives on
// transfer's stack, so it outlives every callback of that perform call.
struct Transfer
{
    QByteArray *body;
    qint64 maxBody;
    bool tooLarge = false;
    const std::atomic<bool> *cancelled;
    CURL *curl = nullptr;
};

size_t collect(char *data, size_t size, size_t count, void *target)
{
    auto *t = static_cast<Transfer *>(target);
    const size_t n = size * count;
    // The cap counts the bytes already kept plus this chunk: with 256 MiB allowed, a 1 KiB chunk
    // arriving 512 bytes short of the cap is refused.
    if (t->body->size() + qint64(n) > t->maxBody) {
        t->tooLarge = true;
        return 0; // ends the transfer with a write error
    }
    // A big reply announced by its length gets its room at once instead of growing by copies.
    if (t->body->isEmpty() && t->curl) {
        // The length stays -1 when the server announces none; the reserve is capped at maxBody so
        // an announced huge length cannot reserve past the limit.
        curl_off_t length = -1;
        if (curl_easy_getinfo(t->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length > 0)
            t->body->reserve(qsizetype(std::min<qint64>(length, t->maxBody)));
    }
    t->body->append(data, qsizetype(n));
    return n;
}

int progress(void *target, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    // A nonzero return aborts the transfer, so cancelAll takes effect in the middle of a download.
    return static_cast<Transfer *>(target)->cancelled->load() ? 1 : 0;
}

void initCurl()
{
    static std::once_flag once;
    // curl_global_init must run once before any handle is made and is not thread-safe itself;
    // call_once lets transports built on any thread share it.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Handle
{
    // A null handle is caught in transfer before use; the destructor frees the header list before
    // the handle.
    CURL *curl = curl_easy_init();
    curl_slist *headers = nullptr;
    ~Handle()
    {
        curl_slist_free_all(headers);
        curl_easy_cleanup(curl);
    }
};

// Addresses travel as GBK bytes (percent escapes stay as they are).
QByteArray wireAddress(const QString &url)
{
    return Gbk::encode(url);
}

bool isPlain(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

QString sizeText(qint64 bytes)
{
    return bytes >= 1024 * 1024 ? QStringLiteral("%1 MiB").arg(bytes / (1024 * 1024))
                                : QStringLiteral("%1 bytes").arg(bytes);
}

} // namespace

CurlTransport::CurlTransport(const HttpOptions &options) : m_options(options)
{
    initCurl();
}

bool CurlTransport::transfer(const QString &url, const QByteArray *postBody, const QByteArray &contentType,
                             QByteArray *reply, QString *error)
{
    // Cleared first so that a failure never leaves an older body in the caller's buffer.
    reply->clear();
    if (m_cancelled) {
        *error = QStringLiteral("cancelled");
        return false;
    }
    Handle h;
    if (!h.curl) {
        *error = QStringLiteral("cannot create an HTTP client");
        return false;
    }
    Transfer t{reply, m_options.maxBodyBytes, false, &m_cancelled, h.curl};
    const QByteArray address = wireAddress(url);
    curl_easy_setopt(h.curl, CURLOPT_URL, address.constData());
    if (postBody) {
        const QByteArray header = "Content-Type: " + contentType;
        h.headers = curl_slist_append(nullptr, header.constData());
        curl_easy_setopt(h.curl, CURLOPT_POST, 1L);
        // libcurl does not copy these bytes, so postBody must stay alive until curl_easy_perform
        // returns.
        curl_easy_setopt(h.curl, CURLOPT_POSTFIELDS, postBody->constData());
        curl_easy_setopt(h.curl, CURLOPT_POSTFIELDSIZE, long(postBody->size()));
        curl_easy_setopt(h.curl, CURLOPT_HTTPHEADER, h.headers);
    }
    curl_easy_setopt(h.curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(h.curl, CURLOPT_WRITEDATA, &t);
    // Turning this off is what makes libcurl call the progress callback, and with it the
    // cancellation check.
    curl_easy_setopt(h.curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h.curl, CURLOPT_XFERINFOFUNCTION, progress);
    curl_easy_setopt(h.curl, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(h.curl, CURLOPT_CONNECTTIMEOUT_MS, long(m_options.connectTimeoutMs));
    curl_easy_setopt(h.curl, CURLOPT_LOW_SPEED_LIMIT, long(m_options.lowSpeedBytesPerSec));
    curl_easy_setopt(h.curl, CURLOPT_LOW_SPEED_TIME, long(m_options.lowSpeedSecs));
    curl_easy_setopt(h.curl, CURLOPT_TIMEOUT, long(m_options.maxTransferSecs));
    curl_easy_setopt(h.curl, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(m_options.maxBodyBytes));
    // Keeps libcurl's time-outs from using signals, which a multi-threaded program cannot share.
    curl_easy_setopt(h.curl, CURLOPT_NOSIGNAL, 1L);
    // Statuses of 400 and above count as failures rather than bodies.
    curl_easy_setopt(h.curl, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(h.curl, CURLOPT_PROTOCOLS_STR, "http,https");
    const CURLcode rc = curl_easy_perform(h.curl);
    if (rc == CURLE_OK)
        return true;
    // tooLarge covers the write callback's refusal; CURLE_FILESIZE_EXCEEDED covers a reply whose
    // announced length already exceeds the cap.
    if (t.tooLarge || rc == CURLE_FILESIZE_EXCEEDED)
        *error = QStringLiteral("reply larger than %1").arg(sizeText(m_options.maxBodyBytes));
    else if (rc == CURLE_OPERATION_TIMEDOUT)
        *error = QStringLiteral("time-out: %1").arg(QString::fromUtf8(curl_easy_strerror(rc)));
    else
        *error = QString::fromUtf8(curl_easy_strerror(rc));
    // A partial body may have been appended before the failure.
    reply->clear();
    return false;
}

QByteArray CurlTransport::get(const QString &url)
{
    QByteArray body;
    QString error;
    if (!transfer(url, nullptr, QByteArray(), &body, &error)) {
        // The query part stays out of the log: it carries the enciphered credentials.
        qWarning("http: GET %s failed: %s", qPrintable(url.section(QLatin1Char('?'), 0, 0).left(200)),
                 qPrintable(error));
        return QByteArray();
    }
    return body;
}

QByteArray CurlTransport::post(const QString &url, const QByteArray &payload, const QByteArray &contentType)
{
    QByteArray body;
    QString error;
    if (!transfer(url, &payload, contentType, &body, &error))
        throw HttpError(error.toStdString());
    return body;
}

QString HttpGet(HttpTransport &transport, const QString &url)
{
    return Gbk::decode(transport.get(url));
}

QString HttpPost(HttpTransport &transport, const QString &url, const QString &document)
{
    // The document goes out as a GBK form body, and the reply is decoded back from GBK.
    return Gbk::decode(transport.post(url, EncodePostBody(document), "text/html;charset=GBK"));
}

QByteArray EncodePostBody(const QString &document)
{
    const QByteArray bytes = Gbk::encode(document);
    // Example: "a=b c&" gives "a=b+c%26"; only the value part after the first "=" is escaped.
    const qsizetype eq = bytes.indexOf('=');
    if (eq < 0)
        return bytes + '=';
    QByteArray body = bytes.left(eq + 1);
    static const char hex[] = "0123456789ABCDEF";
    for (qsizetype i = eq + 1; i < bytes.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (isPlain(c)) {
            body.append(char(c));
        } else if (c == ' ') {
            body.append('+');
        } else {
            body.append('%');
            // High nibble first, then the low one: byte 0xB0 becomes "%B0".
            body.append(hex[c >> 4]);
            body.append(hex[c & 15]);
        }
    }
    return body;
}

QByteArray PercentEncodeGbk(const QString &value)
{
    return Gbk::encode(value).toPercentEncoding("-_.~");
}

QString FillTemplate(const QString &templ, const QStringList &values)
{
    QString out;
    qsizetype next = 0;
    for (qsizetype i = 0; i < templ.size(); ++i) {
        // Example: "q=%s&p=%s" with the single value "a b" gives "q=a%20b&p="; a "%s" without a
        // value is dropped, and a "%" not followed by "s" is copied as is.
        if (templ[i] == QLatin1Char('%') && i + 1 < templ.size() && templ[i + 1] == QLatin1Char('s')) {
            if (next < values.size())
                out += QString::fromLatin1(PercentEncodeGbk(values[next]));
            ++next;
            ++i;
        } else {
            out += templ[i];
        }
    }
    return out;
}
