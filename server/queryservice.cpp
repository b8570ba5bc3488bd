/*
 * Serves the HTTP side under /dbserver/: the constructor binds each path to a handler, and
 * numbered queries are dispatched by their QueryNum parameter through a hash that addQuery fills.
 * Query and upload requests carry hex-enciphered credentials, which are decrypted with the cipher
 * and checked against the store before any handler runs; the address and picture paths skip that
 * check. Replies are GBK bytes, and the XML ones are built by envelope. listen must be called
 * after construction to open the port. The store and place table are held by reference, so they
 * must outlive the service.
 */
#include "queryservice.h"

#include "picturestore.h"

#include "app/gbk.h"

#include <QDomDocument>
#include <QHttpServerRequest>
#include <QHttpServerResponse>
#include <QLoggingCategory>

// The category is defined here; reportservice.cpp declares it, so both files log under
// fleetd.http.
Q_LOGGING_CATEGORY(lcHttp, "fleetd.http")

namespace {

// The charset named here matches the GBK encoding that envelope and the handlers produce, so
// clients decode the Chinese text correctly.
const QByteArray kXmlType("text/xml; charset=GBK");
const QByteArray kTextType("text/plain; charset=GBK");

// Bodies above this are refused before they are parsed.
constexpr qsizetype kMaxUploadBytes = 4 * 1024 * 1024;

// Takes bytes that are already GBK-encoded and only labels them; QHttpServerResponse then uses its
// default OK status.
QHttpServerResponse xmlReply(const QByteArray &body)
{
    return QHttpServerResponse(kXmlType, body);
}

} // namespace

QueryService::QueryService(Store &store, const PlaceTable &places, PictureStore *pictures, const QString &cipherKey,
                           QObject *parent)
    : QObject(parent)
    , m_store(store)
    , m_places(places)
    , m_pictures(pictures)
    , m_cipher(cipherKey)
{
    // Both variants share one handler and differ only in the flag, which ends up in
    // Request.secondEndpoint so a query handler can tell them apart.
    m_server.route(QStringLiteral("/dbserver/QueryServer"),
                   [this](const QHttpServerRequest &r) { return handleQuery(r, false); });
    m_server.route(QStringLiteral("/dbserver/QueryServer_xy"),
                   [this](const QHttpServerRequest &r) { return handleQuery(r, true); });
    // These rules match only POST requests to the upload paths.
    m_server.route(QStringLiteral("/dbserver/Upload"), QHttpServerRequest::Method::Post,
                   [this](const QHttpServerRequest &r) { return handleUpload(r, false); });
    m_server.route(QStringLiteral("/dbserver/Upload_xy"), QHttpServerRequest::Method::Post,
                   [this](const QHttpServerRequest &r) { return handleUpload(r, true); });
    m_server.route(QStringLiteral("/dbserver/GetAddress"),
                   [this](const QHttpServerRequest &r) { return handleAddress(r); });
    // The <arg> segment arrives as the file name. No credentials are checked on this path.
    m_server.route(QStringLiteral("/dbserver/pic/<arg>"),
                   [this](const QString &name) { return handlePicture(name); });
    // These paths are advertised in the Q001 settings but answer with resultCode 0 and a
    // not-supported message.
    m_server.route(QStringLiteral("/dbserver/History"),
                   [this](const QHttpServerRequest &r) { return notServedYet(r, QStringLiteral("轨迹查询")); });
    m_server.route(QStringLiteral("/dbserver/StatAlarm"),
                   [this](const QHttpServerRequest &r) { return notServedYet(r, QStringLiteral("警情查询")); });
    m_server.route(QStringLiteral("/dbserver/DriverCard"),
                   [this](const QHttpServerRequest &r) { return notServedYet(r, QStringLiteral("司机插卡查询")); });

    // Each setting becomes an element named after it. Names go in unescaped and values are
    // escaped. resultCode and msg are left empty.
    addQuery(QStringLiteral("Q001"), [](const Request &) {
        QString xml = QStringLiteral("<Setting>");
        for (const auto &[name, value] : serverSettings())
            xml += QLatin1Char('<') + name + QLatin1Char('>') + escape(value) + QStringLiteral("</") + name
                   + QLatin1Char('>');
        xml += QStringLiteral("</Setting>");
        return envelope(QString(), QString(), xml);
    });
}

// The values keep %addr, %port and the %s slots unexpanded; nothing in this file substitutes them.
QVector<QPair<QString, QString>> QueryService::serverSettings()
{
    const QString base = QStringLiteral("http://%addr:%port/dbserver/");
    return {
        {QStringLiteral("updata"), base + QStringLiteral("Upload")},
        {QStringLiteral("serverurladdr"), base},
        {QStringLiteral("picaddr"), base},
        {QStringLiteral("historyurl"), base + QStringLiteral("History?car=%s&st=%s&et=%s")},
        {QStringLiteral("StatAlarmURL"), base + QStringLiteral("StatAlarm?car=%s&st=%s&et=%s")},
        {QStringLiteral("qdivinfo"), base + QStringLiteral("DriverCard?car=%s&st=%s&et=%s")},
        {QStringLiteral("getpositionbyself"), base + QStringLiteral("GetAddress?lng=%s&lat=%s&radius=%s&type=%s")},
        {QStringLiteral("gmapurl"), base + QStringLiteral("gmap.html")},
        {QStringLiteral("getaddrurl"), base + QStringLiteral("GetAddress?lng=%s&lat=%s&radius=%s&type=%s")},
    };
}

// QHttpServer::listen returns the bound port, or 0 on failure. Only in the failure case is *error
// written, and only when a pointer is given. The result is also kept for port().
quint16 QueryService::listen(const QHostAddress &address, quint16 port, QString *error)
{
    m_port = m_server.listen(address, port);
    if (m_port == 0 && error)
        *error = QStringLiteral("cannot listen on %1:%2").arg(address.toString()).arg(port);
    return m_port;
}

// The key is uppercased and handleQuery uppercases QueryNum, so "q001" and "Q001" reach the same
// handler. Adding the same number again replaces the earlier handler.
void QueryService::addQuery(const QString &queryNum, Handler handler)
{
    m_queries.insert(queryNum.toUpper(), std::move(handler));
}

// Only the five XML special characters are replaced; every other character is copied as is. The
// reserve is a lower bound, because each replacement grows the output.
QString QueryService::escape(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (QChar c : text) {
        switch (c.unicode()) {
        case '&': out += QStringLiteral("&amp;"); break;
        case '<': out += QStringLiteral("&lt;"); break;
        case '>': out += QStringLiteral("&gt;"); break;
        case '"': out += QStringLiteral("&quot;"); break;
        case '\'': out += QStringLiteral("&apos;"); break;
        default: out += c;
        }
    }
    return out;
}

// resultCode and msg are escaped, but payloadXml is inserted verbatim, so callers must escape
// their own values. For example, envelope("0", "a<b") yields
// <root><resultCode>0</resultCode><msg>a&lt;b</msg></root> after the declaration, encoded as GBK.
QByteArray QueryService::envelope(const QString &resultCode, const QString &msg, const QString &payloadXml)
{
    const QString xml = QStringLiteral("<?xml version=\"1.0\" encoding=\"GBK\"?><root><resultCode>")
                        + escape(resultCode) + QStringLiteral("</resultCode><msg>") + escape(msg)
                        + QStringLiteral("</msg>") + payloadXml + QStringLiteral("</root>");
    return Gbk::encode(xml);
}

// Splits on "&" and skips empty pieces. A piece without "=" gets an empty value. "+" becomes a
// blank before percent-decoding, so "%2B" still decodes to a literal plus. For example,
// "a=1&&a=2&b" gives {a: "1", b: ""}.
QHash<QString, QString> QueryService::parseQuery(const QByteArray &encodedQuery)
{
    QHash<QString, QString> out;
    for (const QByteArray &pair : encodedQuery.split('&')) {
        if (pair.isEmpty())
            continue;
        const qsizetype eq = pair.indexOf('=');
        QByteArray key = eq < 0 ? pair : pair.left(eq);
        QByteArray value = eq < 0 ? QByteArray() : pair.mid(eq + 1);
        key.replace('+', ' ');
        value.replace('+', ' ');
        const QString k = Gbk::decode(QByteArray::fromPercentEncoding(key));
        if (!out.contains(k)) // the first of repeated names counts
            out.insert(k, Gbk::decode(QByteArray::fromPercentEncoding(value)));
    }
    return out;
}

QHttpServerResponse QueryService::handleQuery(const QHttpServerRequest &request, bool secondEndpoint)
{
    Request r;
    r.secondEndpoint = secondEndpoint;
    // FullyEncoded keeps the percent escapes, so parseQuery alone does the GBK decoding. Such a
    // query is pure ASCII, so toLatin1 loses nothing.
    r.params = parseQuery(request.url().query(QUrl::FullyEncoded).toLatin1());
    // Trimmed and uppercased to match the keys stored by addQuery.
    const QString queryNum = r.params.value(QStringLiteral("QueryNum")).trimmed().toUpper();
    const QString peer = request.remoteAddress().toString();
    // Credentials are checked before the query number is looked up, so a caller with bad
    // credentials gets the credentials error even for an unknown number.
    const QString userName = m_cipher.DecryptHex(r.params.value(QStringLiteral("UserName")));
    const QString password = m_cipher.DecryptHex(r.params.value(QStringLiteral("PassWord")));
    const std::optional<Store::User> user = m_store.authenticate(userName, password);
    if (!user) {
        // Only the first 16 characters of the client-supplied number reach the log or the reply.
        qCWarning(lcHttp).noquote() << peer << queryNum.left(16) << "refused: wrong user name or password";
        return xmlReply(envelope(QStringLiteral("0"), QStringLiteral("用户名或密码错误")));
    }
    r.user = *user;
    const auto it = m_queries.constFind(queryNum);
    if (it == m_queries.cend()) {
        qCWarning(lcHttp).noquote() << peer << "unknown query number" << queryNum.left(16);
        return xmlReply(envelope(QStringLiteral("0"), QStringLiteral("未知的查询编号：") + queryNum.left(16)));
    }
    qCInfo(lcHttp).noquote() << peer << user->name << queryNum;
    // The handler returns the whole GBK document, usually built with envelope; it is only labelled
    // as XML here.
    return xmlReply((*it)(r));
}

QHttpServerResponse QueryService::handleUpload(const QHttpServerRequest &request, bool secondEndpoint)
{
    Q_UNUSED(secondEndpoint);
    const QString peer = request.remoteAddress().toString();
    const auto params = parseQuery(request.url().query(QUrl::FullyEncoded).toLatin1());
    const std::optional<Store::User> user = m_store.authenticate(
        m_cipher.DecryptHex(params.value(QStringLiteral("UserName"))),
        m_cipher.DecryptHex(params.value(QStringLiteral("PassWord"))));
    if (!user) {
        qCWarning(lcHttp).noquote() << peer << "upload refused: wrong user name or password";
        return xmlReply(envelope(QStringLiteral("0"), QStringLiteral("用户名或密码错误")));
    }
    // The size is checked after authentication and before any decoding or parsing. The limit is 4
    // MiB.
    const QByteArray body = request.body();
    if (body.size() > kMaxUploadBytes) {
        qCWarning(lcHttp).noquote() << peer << "upload of" << body.size() << "bytes refused";
        return xmlReply(envelope(QStringLiteral("0"), QStringLiteral("上传文档过大")));
    }
    // The body is N=encode(V): the part before the first "=" as it is, the rest
    // percent-encoded; together they are the upload document.
    const qsizetype eq = body.indexOf('=');
    QByteArray value = eq < 0 ? QByteArray() : body.mid(eq + 1);
    // As in parseQuery, "+" is turned into a blank before percent-decoding.
    value.replace('+', ' ');
    const QByteArray document = (eq < 0 ? body : body.left(eq)) + '=' + QByteArray::fromPercentEncoding(value);
    QDomDocument doc;
    QString error;
    int line = 0;
    // The bytes are decoded from GBK before parsing. The parser's message and line number go to
    // the log, and only a generic message goes to the client.
    if (!doc.setContent(Gbk::decode(document), &error, &line)) {
        qCWarning(lcHttp).noquote() << peer << user->name << "sent a broken upload document:" << error << "line"
                                    << line;
        return xmlReply(envelope(QStringLiteral("0"), QStringLiteral("上传文档格式错误")));
    }
    // Reads root/head/type; a missing element yields an empty string. Every document that parses
    // gets the unsupported-type reply below, with the type cut to 16 characters.
    const QString type = doc.documentElement().firstChildElement(QStringLiteral("head"))
                             .firstChildElement(QStringLiteral("type")).text().trimmed();
    qCWarning(lcHttp).noquote() << peer << user->name << "upload type" << type.left(16) << "is not handled";
    return xmlReply(envelope(QStringLiteral("0"), QStringLiteral("不支持的上传类型：") + type.left(16)));
}

QHttpServerResponse QueryService::handleAddress(const QHttpServerRequest &request)
{
    const auto params = parseQuery(request.url().query(QUrl::FullyEncoded).toLatin1());
    bool okLng = false, okLat = false;
    const double lng = params.value(QStringLiteral("lng")).toDouble(&okLng);
    const double lat = params.value(QStringLiteral("lat")).toDouble(&okLat);
    if (!okLng || !okLat || lng < -180 || lng > 180 || lat < -90 || lat > 90) {
        qCWarning(lcHttp).noquote() << request.remoteAddress().toString() << "address request without a position";
        return QHttpServerResponse(kTextType, Gbk::encode(QStringLiteral("坐标错误")),
                                   QHttpServerResponse::StatusCode::BadRequest);
    }
    // The place description is sent as GBK plain text with the default OK status.
    return QHttpServerResponse(kTextType, Gbk::encode(m_places.describe(lng, lat)));
}

// A null picture store and an empty read both give 404. Any found file is labelled image/jpeg.
QHttpServerResponse QueryService::handlePicture(const QString &fileName)
{
    const QByteArray jpeg = m_pictures ? m_pictures->read(fileName) : QByteArray();
    if (jpeg.isEmpty())
        return QHttpServerResponse(QHttpServerResponse::StatusCode::NotFound);
    return QHttpServerResponse(QByteArray("image/jpeg"), jpeg);
}

// Logged at info level rather than as a warning. The client gets resultCode 0 and the name with a
// not-supported suffix.
QHttpServerResponse QueryService::notServedYet(const QHttpServerRequest &request, const QString &what)
{
    qCInfo(lcHttp).noquote() << request.remoteAddress().toString() << what << "is not served by this fleetd yet";
    return xmlReply(envelope(QStringLiteral("0"), what + QStringLiteral("暂不支持")));
}
