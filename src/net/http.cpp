#include "net/http.h"

#include "app/gbk.h"

#include <QStringList>

#include <curl/curl.h>

#include <mutex>

namespace {

size_t collect(char *data, size_t size, size_t count, void *target)
{
    static_cast<QByteArray *>(target)->append(data, qsizetype(size * count));
    return size * count;
}

void initCurl()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Handle
{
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

HttpTransport *g_transport = nullptr;

} // namespace

CurlTransport::CurlTransport(int connectTimeoutMs, int totalTimeoutMs)
    : m_connectTimeoutMs(connectTimeoutMs), m_totalTimeoutMs(totalTimeoutMs)
{
    initCurl();
}

QByteArray CurlTransport::get(const QString &url)
{
    Handle h;
    if (!h.curl)
        return QByteArray();
    QByteArray body;
    const QByteArray address = wireAddress(url);
    curl_easy_setopt(h.curl, CURLOPT_URL, address.constData());
    curl_easy_setopt(h.curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(h.curl, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(h.curl, CURLOPT_CONNECTTIMEOUT_MS, long(m_connectTimeoutMs));
    curl_easy_setopt(h.curl, CURLOPT_TIMEOUT_MS, long(m_totalTimeoutMs));
    curl_easy_setopt(h.curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h.curl, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(h.curl, CURLOPT_PROTOCOLS_STR, "http,https");
    if (curl_easy_perform(h.curl) != CURLE_OK)
        return QByteArray();
    return body;
}

QByteArray CurlTransport::post(const QString &url, const QByteArray &payload, const QByteArray &contentType)
{
    Handle h;
    if (!h.curl)
        throw HttpError("cannot create an HTTP client");
    QByteArray body;
    const QByteArray address = wireAddress(url);
    const QByteArray header = "Content-Type: " + contentType;
    h.headers = curl_slist_append(nullptr, header.constData());
    curl_easy_setopt(h.curl, CURLOPT_URL, address.constData());
    curl_easy_setopt(h.curl, CURLOPT_POST, 1L);
    curl_easy_setopt(h.curl, CURLOPT_POSTFIELDS, payload.constData());
    curl_easy_setopt(h.curl, CURLOPT_POSTFIELDSIZE, long(payload.size()));
    curl_easy_setopt(h.curl, CURLOPT_HTTPHEADER, h.headers);
    curl_easy_setopt(h.curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(h.curl, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(h.curl, CURLOPT_CONNECTTIMEOUT_MS, long(m_connectTimeoutMs));
    curl_easy_setopt(h.curl, CURLOPT_TIMEOUT_MS, long(m_totalTimeoutMs));
    curl_easy_setopt(h.curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h.curl, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(h.curl, CURLOPT_PROTOCOLS_STR, "http,https");
    const CURLcode rc = curl_easy_perform(h.curl);
    if (rc != CURLE_OK)
        throw HttpError(curl_easy_strerror(rc));
    return body;
}

HttpTransport &DefaultTransport()
{
    static CurlTransport curl;
    return g_transport ? *g_transport : curl;
}

void SetDefaultTransport(HttpTransport *transport)
{
    g_transport = transport;
}

QString HttpGet(const QString &url)
{
    return Gbk::decode(DefaultTransport().get(url));
}

QString HttpPost(const QString &url, const QString &document)
{
    return Gbk::decode(DefaultTransport().post(url, EncodePostBody(document), "text/html;charset=GBK"));
}

QByteArray EncodePostBody(const QString &document)
{
    const QByteArray bytes = Gbk::encode(document);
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
