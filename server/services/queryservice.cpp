/*
 * Routes HTTP requests under /dbserver/ to the handlers registered in its tables. Numbered queries
 * and uploads first decrypt the UserName and PassWord parameters and pass them, with the peer
 * address, to the authenticator through withUser. Only when the authenticator accepts them is the
 * handler looked up, by query number or by upload type. Light queries answer at once, while heavy
 * ones go through runHeavy to the query pool when one is set. Uploads are read on the one-thread
 * m_parsers pool: a streaming pass finds the type and bounds the nesting, the sender's right is
 * checked, and only then is a DOM built, before the result is posted back for finishUpload.
 * Replies are GBK-encoded envelopes whose texts pass through escape.
 */
#include "services/queryservice.h"

#include "store/picturestore.h"
#include "services/querypool.h"

#include "app/gbk.h"

#include <QDomDocument>
#include <QCoreApplication>
#include <QPointer>
#include <QXmlStreamReader>

#include <memory>

#include <QLoggingCategory>
#include <algorithm>
#include <cmath>

// The category is defined only here; reportservice.cpp declares it, so both files log under
// fleetd.http.
Q_LOGGING_CATEGORY(lcHttp, "fleetd.http")

namespace {

// Content type of every numbered query that has no entry in m_queryTypes, and of every envelope
// reply.
const QByteArray kXmlType("text/xml; charset=GBK");
const QByteArray kTextType("text/plain; charset=GBK");

// Refusals and failures also go out with status 200 and resultCode "0", so the client reads the
// outcome from the body, not from the status.
HttpServer::Response xmlReply(const QByteArray &body)
{
    return {200, kXmlType, body};
}

} // namespace

QueryService::QueryService(Store &store, Authenticator &auth, const PlaceTable &places,
                           PictureStore *pictures, const QString &cipherKey, const HttpServer::Limits &limits,
                           QObject *parent)
    : QObject(parent)
    , m_store(store)
    , m_auth(auth)
    , m_places(places)
    , m_pictures(pictures)
    , m_cipher(cipherKey)
    , m_server(limits)
{
    // One parser thread only: uploads are read one after another, and later ones wait in the
    // pool's queue.
    m_parsers.setMaxThreadCount(1);
    // The plain and _xy endpoints share handleQuery and differ only in Request::secondEndpoint, so
    // a handler can tell which one was called.
    m_server.route(
        "/dbserver/QueryServer", QByteArray(),
        [this](const HttpRequest &r, const Responder &respond) { handleQuery(r, false, respond); });
    m_server.route("/dbserver/QueryServer_xy", QByteArray(),
                   [this](const HttpRequest &r, const Responder &respond) { handleQuery(r, true, respond); });
    m_server.route("/dbserver/Upload", "POST", [this](const HttpRequest &r, const Responder &respond) {
        handleUpload(r, false, respond);
    });
    m_server.route("/dbserver/Upload_xy", "POST", [this](const HttpRequest &r, const Responder &respond) {
        handleUpload(r, true, respond);
    });
    m_server.route("/dbserver/GetAddress", QByteArray(),
                   [this](const HttpRequest &r, const Responder &respond) { respond(handleAddress(r)); });
    // Every path starting with /dbserver/pic/ reaches handlePicture, which takes the rest of the
    // path as the file name.
    m_server.routePrefix("/dbserver/pic/", [this](const HttpRequest &r, const Responder &respond) {
        respond(handlePicture(r));
    });
    // The add*Services calls fill the same hashes, and QHash::insert replaces an entry with the
    // same key, so Q001, added after them, wins over any Q001 they register.
    addReportServices();
    addFenceServices();
    addStatServices();
    addCompanyServices();
    addVehicleServices();
    addUserServices();

    // Each setting becomes an element named after the setting with its escaped value; the names
    // are the fixed identifiers of serverSettings and are not escaped. The envelope's resultCode
    // and msg stay empty.
    addQuery(QStringLiteral("Q001"), [](const Request &) {
        QString xml = QStringLiteral("<Setting>");
        for (const auto &[name, value] : serverSettings())
            xml += QLatin1Char('<') + name + QLatin1Char('>') + escape(value) + QStringLiteral("</") + name
                   + QLatin1Char('>');
        xml += QStringLiteral("</Setting>");
        return envelope(QString(), QString(), xml);
    });
}

QVector<QPair<QString, QString>> QueryService::serverSettings()
{
    // The %s placeholders stay in the query strings for the client to fill; getpositionbyself and
    // getaddrurl carry the same URL.
    const QString base = QStringLiteral("http://%addr:%port/dbserver/");
    return {
        {QStringLiteral("updata"), base + QStringLiteral("Upload")},
        {QStringLiteral("serverurladdr"), base},
        {QStringLiteral("picaddr"), base},
        {QStringLiteral("historyurl"), base + QStringLiteral("History?car=%s&st=%s&et=%s")},
        {QStringLiteral("StatAlarmURL"), base + QStringLiteral("StatAlarm?car=%s&st=%s&et=%s&user=%s")},
        {QStringLiteral("qdivinfo"), base + QStringLiteral("DriverCard?car=%s&st=%s&et=%s")},
        {QStringLiteral("getpositionbyself"), base + QStringLiteral("GetAddress?lng=%s&lat=%s&radius=%s&type=%s")},
        {QStringLiteral("gmapurl"), base + QStringLiteral("gmap.html")},
        {QStringLiteral("getaddrurl"), base + QStringLiteral("GetAddress?lng=%s&lat=%s&radius=%s&type=%s")},
    };
}

quint16 QueryService::listen(const QHostAddress &address, quint16 port, QString *error)
{
    // m_port keeps the result so port() reports it; 0 means the listen failed, and error is
    // written only then and only when given.
    m_port = m_server.listen(address, port);
    if (m_port == 0 && error)
        *error = QStringLiteral("cannot listen on %1:%2").arg(address.toString()).arg(port);
    return m_port;
}

void QueryService::addHeavyQuery(const QString &queryNum, HeavyHandler handler, const QByteArray &contentType)
{
    // Keys are uppercased, and handleQuery uppercases QueryNum, so the number matches in any case.
    // A number registered both here and with addQuery runs as heavy, because handleQuery looks
    // here first.
    m_heavyQueries.insert(queryNum.toUpper(), std::move(handler));
    // An empty contentType leaves any type stored earlier for this number in place.
    if (!contentType.isEmpty())
        m_queryTypes.insert(queryNum.toUpper(), contentType);
}

void QueryService::runHeavy(const Store::User &user, std::function<QByteArray(Store &)> work,
                            std::function<QByteArray(const QString &msg)> refusal,
                            const QByteArray &contentType, const Responder &respond)
{
    // Without a pool the work runs at once on the calling thread against this service's own store,
    // and the reply is sent before returning.
    if (!m_pool) {
        respond({200, contentType, work(m_store)});
        return;
    }
    // The completion callback owns copies of respond and contentType because the pool calls it
    // after this function has returned.
    const auto admitted = m_pool->run(user.name, std::move(work), this, [respond, contentType](const QByteArray &body) {
        respond({200, contentType, body});
    });
    switch (admitted) {
    case QueryPool::Admission::Accepted:
        return;
    // The user already has queries in the pool: it gets the refusal document at once instead of
    // being queued, still with status 200 and the query's content type.
    case QueryPool::Admission::UserBusy:
        qCInfo(lcHttp).noquote() << user.name << "asked for another query while two of its own run";
        respond({200, contentType, refusal(QStringLiteral("您的查询还在进行，请等它完成后再查询"))});
        return;
    case QueryPool::Admission::Full:
        qCWarning(lcHttp).noquote() << user.name << "query refused: the query pool is full";
        respond({200, contentType, refusal(QStringLiteral("服务器忙，请稍后再查询"))});
        return;
    }
}

void QueryService::addQuery(const QString &queryNum, Handler handler, const QByteArray &contentType)
{
    m_queries.insert(queryNum.toUpper(), std::move(handler));
    if (!contentType.isEmpty())
        m_queryTypes.insert(queryNum.toUpper(), contentType);
}

// Replaces the five XML special characters with entities. For example, a<b & "c" becomes a&lt;b
// &amp; &quot;c&quot;. The reserve is only the input size, so the string grows as entities are
// added.
QString QueryService::escape(const QString &text)
{
    // Most values hold nothing to escape: they are handed back as they are (shared, no copy).
    const auto special = [](QChar c) {
        return c == u'&' || c == u'<' || c == u'>' || c == u'"' || c == u'\'';
    };
    if (std::none_of(text.cbegin(), text.cend(), special))
        return text;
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

bool QueryService::hasInvalidCharacters(const QString &text)
{
    // The C0 range includes tab, CR and LF, so multi-line text counts as invalid too. Empty text
    // gives false.
    return std::any_of(text.cbegin(), text.cend(), [](QChar c) {
        return c.unicode() < 0x20 || c.unicode() == 0x7F || c == QChar::ReplacementCharacter;
    });
}

QByteArray QueryService::envelope(const QString &resultCode, const QString &msg, const QString &payloadXml)
{
    // Only resultCode and msg are escaped; payloadXml goes in as it is, so callers must pass
    // well-formed XML whose texts are already escaped. The whole string is then encoded as GBK.
    const QString xml = QStringLiteral("<?xml version=\"1.0\" encoding=\"GBK\"?><root><resultCode>")
                        + escape(resultCode) + QStringLiteral("</resultCode><msg>") + escape(msg)
                        + QStringLiteral("</msg>") + payloadXml + QStringLiteral("</root>");
    return Gbk::encode(xml);
}

QHash<QString, QString> QueryService::parseQuery(const QByteArray &encodedQuery)
{
    QHash<QString, QString> out;
    // Empty pieces, as in "a=1&&b=2", are skipped. A piece without "=" gives its name with an
    // empty value.
    for (const QByteArray &pair : encodedQuery.split('&')) {
        if (pair.isEmpty())
            continue;
        const qsizetype eq = pair.indexOf('=');
        QByteArray key = eq < 0 ? pair : pair.left(eq);
        QByteArray value = eq < 0 ? QByteArray() : pair.mid(eq + 1);
        // "+" becomes a blank before percent-decoding, so a literal plus sent as %2B survives:
        // "x=%2B1+2" gives x = "+1 2".
        key.replace('+', ' ');
        value.replace('+', ' ');
        const QString k = Gbk::decode(QByteArray::fromPercentEncoding(key));
        if (!out.contains(k)) // the first of repeated names counts
            out.insert(k, Gbk::decode(QByteArray::fromPercentEncoding(value)));
    }
    return out;
}

void QueryService::withUser(const HttpRequest &request, const QHash<QString, QString> &params,
                            const QString &what, const Responder &respond,
                            std::function<void(Store::User)> next)
{
    // Both credentials arrive hex-encoded and enciphered with the service key; the authenticator
    // also gets the peer address.
    const QString userName = m_cipher.DecryptHex(params.value(QStringLiteral("UserName")));
    const QString password = m_cipher.DecryptHex(params.value(QStringLiteral("PassWord")));
    const QString peer = request.peer.toString();
    // The callback owns copies of peer, what, respond and next, so nothing it uses belongs to this
    // call's frame if the authenticator answers later.
    m_auth.check(userName, password, request.peer, this,
                 [peer, what, respond, next](Authenticator::Outcome o, Store::User user) {
                     switch (o) {
                     case Authenticator::Outcome::Accepted:
                         next(user);
                         return;
                     case Authenticator::Outcome::Refused:
                         qCWarning(lcHttp).noquote()
                             << peer << what << "refused: wrong user name or password";
                         respond(xmlReply(envelope(QStringLiteral("0"), QStringLiteral("用户名或密码错误"))));
                         return;
                     // BackedOff and Busy share one message and are not logged, so the client
                     // cannot tell them apart.
                     case Authenticator::Outcome::BackedOff:
                     case Authenticator::Outcome::Busy:
                         respond(xmlReply(envelope(
                             QStringLiteral("0"), QStringLiteral("登录失败次数过多或服务器忙，请稍后再试"))));
                         return;
                     }
                 });
}

void QueryService::handleQuery(const HttpRequest &request, bool secondEndpoint, const Responder &respond)
{
    Request r;
    r.secondEndpoint = secondEndpoint;
    r.params = parseQuery(request.query);
    // QueryNum is trimmed and uppercased to match the keys of the tables; logs and the reply show
    // at most 16 of its characters.
    const QString queryNum = r.params.value(QStringLiteral("QueryNum")).trimmed().toUpper();
    const QString peer = request.peer.toString();
    withUser(request, r.params, queryNum.left(16), respond,
             [this, r, queryNum, peer, respond](const Store::User &user) {
                 // The captured Request is const inside the lambda, so a copy takes the
                 // authenticated user.
                 Request withUser = r;
                 withUser.user = user;
                 // The content type is looked up before the branch; an unknown number still
                 // answers through xmlReply as XML.
                 const QByteArray type = m_queryTypes.value(queryNum, kXmlType);
                 if (const auto heavy = m_heavyQueries.constFind(queryNum); heavy != m_heavyQueries.cend()) {
                     qCInfo(lcHttp).noquote() << peer << user.name << queryNum;
                     // The handler is copied out of the hash so the work owns it, instead of
                     // referring into m_heavyQueries while the pool runs it.
                     const HeavyHandler handler = *heavy;
                     runHeavy(
                         user, [handler, withUser](Store &store) { return handler(withUser, store); },
                         [](const QString &msg) { return envelope(QStringLiteral("0"), msg); }, type, respond);
                     return;
                 }
                 const auto it = m_queries.constFind(queryNum);
                 if (it == m_queries.cend()) {
                     qCWarning(lcHttp).noquote() << peer << "unknown query number" << queryNum.left(16);
                     respond(xmlReply(envelope(QStringLiteral("0"),
                                               QStringLiteral("未知的查询编号：") + queryNum.left(16))));
                     return;
                 }
                 qCInfo(lcHttp).noquote() << peer << user.name << queryNum;
                 respond({200, type, (*it)(withUser)});
             });
}

QByteArray QueryService::uploadDocument(const QByteArray &body)
{
    // Only the part after the first "=" is decoded; the name part is kept raw. For example,
    // "xml=%3Ca+b%3E" gives "xml=<a b>". A body without "=" comes back as the whole body followed
    // by "=".
    const qsizetype eq = body.indexOf('=');
    QByteArray value = eq < 0 ? QByteArray() : body.mid(eq + 1);
    value.replace('+', ' ');
    return (eq < 0 ? body : body.left(eq)) + '=' + QByteArray::fromPercentEncoding(value);
}

QString QueryService::uploadType(const QByteArray &document, QString *error)
{
    // A stream pass: depth and size are checked as the elements open, so a document of a
    // million nested elements is refused at its ninth level instead of being built.
    QXmlStreamReader xml(Gbk::decode(document));
    // path holds the names of the open elements from the root down; type collects the text whose
    // path is X/head/type, with the root name X not checked.
    QStringList path;
    QString type;
    while (!xml.atEnd()) {
        switch (xml.readNext()) {
        case QXmlStreamReader::StartElement:
            path.append(xml.name().toString());
            // The limit is checked when each element opens, so the ninth nested start tag ends the
            // pass.
            if (path.size() > kMaxUploadDepth) {
                if (error)
                    *error = QStringLiteral("nested deeper than %1 levels").arg(kMaxUploadDepth);
                return QString();
            }
            break;
        case QXmlStreamReader::EndElement:
            path.removeLast();
            break;
        case QXmlStreamReader::Characters:
            // Text may arrive in several Characters events; they are concatenated and trimmed at
            // the end, so <Root><head><type> U002 </type></head></Root> gives "U002".
            if (path.size() == 3 && path[1] == QLatin1String("head") && path[2] == QLatin1String("type"))
                type += xml.text();
            break;
        case QXmlStreamReader::DTD:
            // Entities declared in the document are not expanded for anybody.
            if (error)
                *error = QStringLiteral("a document type declaration");
            // The pass stops at the declaration itself, before any entity declared in it can be
            // used.
            return QString();
        default:
            break;
        }
    }
    // Malformed input, including a document that ends with elements still open, is reported with
    // the reader's line number.
    if (xml.hasError()) {
        if (error)
            *error = QStringLiteral("%1 (line %2)").arg(xml.errorString()).arg(xml.lineNumber());
        return QString();
    }
    // On success the error is cleared, because handleUpload takes an empty error to mean the
    // document read.
    if (error)
        error->clear();
    // A document without head/type gives empty text with no error; handleUpload then finds no
    // handler for it.
    return type.trimmed();
}

QString QueryService::uploadRefusal(const QString &type, const Store::User &user)
{
    // Administrators and managers keep the records; the edit restriction lets a user of any
    // level change the base data of the vehicles it sees (U002) and nothing else.
    static const QHash<QString, QString> managersOnly = {
        {QStringLiteral("U001"), QStringLiteral("当前用户无权修改单位信息")},
        {QStringLiteral("U003"), QStringLiteral("当前用户无权修改用户信息")},
        {QStringLiteral("U004"), QStringLiteral("当前用户无权删除用户")},
        {QStringLiteral("U005"), QStringLiteral("当前用户无权删除车辆")},
        {QStringLiteral("U021"), QStringLiteral("当前用户无权修改围栏")},
        {QStringLiteral("U022"), QStringLiteral("当前用户无权删除围栏")},
        {QStringLiteral("UT001"), QStringLiteral("当前用户无权登记MAC地址")},
        {QStringLiteral("UT003"), QStringLiteral("当前用户无权修改标注")},
    };
    // The rules run in order. U006 needs level 1. U002 needs mayEdit or editFlag 1. U005 with
    // editFlag 1 is refused even for levels 1 and 2, because that check comes before the table.
    // For example, a level-3 user with editFlag 1 may send U002 but gets the edit-flag message for
    // U005.
    if (type == QLatin1String("U006"))
        return user.level == 1 ? QString() : QStringLiteral("只有系统管理员可以删除单位");
    if (type == QLatin1String("U002"))
        return mayEdit(user) || user.editFlag == 1 ? QString() : QStringLiteral("当前用户无权修改车辆信息");
    if (type == QLatin1String("U005") && user.editFlag == 1)
        return QStringLiteral("当前用户只能修改车辆基础数据，不能删除车辆");
    // A type in the table is refused unless the user may edit; every type not named above passes.
    const auto it = managersOnly.constFind(type);
    return it != managersOnly.cend() && !mayEdit(user) ? *it : QString();
}

void QueryService::addUpload(const QString &type, UploadHandler handler)
{
    // The key is uppercased, and handleUpload uppercases the document's type before looking it up.
    m_uploads.insert(type.toUpper(), std::move(handler));
}

// Filled only on the parser thread, then handed by shared_ptr to the queued call, which only reads
// it. line is set only when setContent fails.
struct QueryService::ParsedUpload
{
    QString type, error, refusal;
    QDomDocument doc;
    int line = 0;
};

void QueryService::handleUpload(const HttpRequest &request, bool secondEndpoint, const Responder &respond)
{
    Q_UNUSED(secondEndpoint);
    const QString peer = request.peer.toString();
    const auto params = parseQuery(request.query);
    // The body is copied so that the worker owns it after the request is gone.
    const QByteArray body = request.body;
    withUser(request, params, QStringLiteral("upload"), respond,
             [this, peer, body, respond](const Store::User &user) {
                 // The body's size was bounded by the HTTP server before it was read. It is read
                 // on a thread of its own, so that a large document holds up no console: first
                 // a pass that builds nothing checks its nesting and finds its type, then the
                 // sender's right to that type is checked, and only then is the document built.
                 const QSet<QString> handled(m_uploads.keyBegin(), m_uploads.keyEnd());
                 // The worker and the queued call may both run after the service is destroyed; the
                 // queued call checks self before touching it.
                 const QPointer<QueryService> self(this);
                 m_parsers.start([self, handled, peer, body, respond, user] {
                     auto parsed = std::make_shared<ParsedUpload>();
                     const QByteArray document = uploadDocument(body);
                     parsed->type = uploadType(document, &parsed->error).toUpper();
                     // Unreadable documents and unknown types skip both the refusal check and the
                     // DOM build; finishUpload reports them. The refusal is computed before
                     // building, so a refused sender's document is never built.
                     if (parsed->error.isEmpty() && handled.contains(parsed->type)) {
                         parsed->refusal = uploadRefusal(parsed->type, user);
                         // A failed setContent that gives no message still gets one, so
                         // finishUpload sees an error.
                         if (parsed->refusal.isEmpty()
                             && !parsed->doc.setContent(Gbk::decode(document), &parsed->error, &parsed->line)
                             && parsed->error.isEmpty())
                             parsed->error = QStringLiteral("not a document");
                     }
                     // Queued to the application object, so finishUpload, the op log and the
                     // handlers run on that object's thread, not on the parser's.
                     QMetaObject::invokeMethod(
                         QCoreApplication::instance(),
                         [self, parsed, peer, respond, user] {
                             if (self)
                                 self->finishUpload(*parsed, peer, respond, user);
                         },
                         Qt::QueuedConnection);
                 });
             });
}

void QueryService::finishUpload(const ParsedUpload &parsed, const QString &peer, const Responder &respond,
                                const Store::User &user)
{
    const QString &type = parsed.type;
    // A format error comes first and is written to the op log with its own note; its type may be
    // empty.
    if (!parsed.error.isEmpty()) {
        qCWarning(lcHttp).noquote() << peer << user.name << "sent a broken upload document:" << parsed.error
                                    << "(line" << parsed.line << ")";
        m_store.addOpLog(
            {QDateTime(), user.name, QStringLiteral("上传"), type.left(16), QStringLiteral("文档格式错误"), peer});
        respond(xmlReply(envelope(QStringLiteral("0"), QStringLiteral("上传文档格式错误"))));
        return;
    }
    // Every other upload is logged before its type and right are checked, so unsupported and
    // refused uploads are logged too.
    m_store.addOpLog({QDateTime(), user.name, QStringLiteral("上传"), type.left(16), QString(), peer});
    const auto it = m_uploads.constFind(type);
    if (it == m_uploads.cend()) {
        qCWarning(lcHttp).noquote() << peer << user.name << "upload type" << type.left(16) << "is not handled";
        respond(xmlReply(envelope(QStringLiteral("0"), QStringLiteral("不支持的上传类型：") + type.left(16))));
        return;
    }
    if (!parsed.refusal.isEmpty()) {
        qCInfo(lcHttp).noquote() << peer << user.name << "may not upload" << type;
        respond(xmlReply(envelope(QStringLiteral("0"), parsed.refusal)));
        return;
    }
    // body must be a direct child of the document element, whose own name is not checked.
    const QDomElement bodyElement = parsed.doc.documentElement().firstChildElement(QStringLiteral("body"));
    if (bodyElement.isNull()) {
        respond(xmlReply(envelope(QStringLiteral("0"), QStringLiteral("上传文档缺少body元素"))));
        return;
    }
    qCInfo(lcHttp).noquote() << peer << user.name << "upload" << type;
    respond(xmlReply((*it)(bodyElement, user)));
}

HttpServer::Response QueryService::handleAddress(const HttpRequest &request)
{
    // No credentials are checked here. Only lng and lat are read, so any radius or type parameter
    // is ignored.
    const auto params = parseQuery(request.query);
    bool okLng = false, okLat = false;
    const double lng = params.value(QStringLiteral("lng")).toDouble(&okLng);
    const double lat = params.value(QStringLiteral("lat")).toDouble(&okLat);
    // "nan" and "inf" read as numbers and pass every comparison as false: finite first.
    if (!okLng || !okLat || !std::isfinite(lng) || !std::isfinite(lat) || lng < -180 || lng > 180 || lat < -90
        || lat > 90) {
        qCWarning(lcHttp).noquote() << request.peer.toString() << "address request without a position";
        return {400, kTextType, Gbk::encode(QStringLiteral("坐标错误"))};
    }
    return {200, kTextType, Gbk::encode(m_places.describe(lng, lat))};
}

HttpServer::Response QueryService::handlePicture(const HttpRequest &request)
{
    // The rest of the path is percent-decoded as UTF-8, unlike query parameters, which are decoded
    // as GBK.
    const QString fileName = QString::fromUtf8(
        QByteArray::fromPercentEncoding(request.path.mid(qsizetype(strlen("/dbserver/pic/")))));
    const QByteArray jpeg = m_pictures ? m_pictures->read(fileName) : QByteArray();
    // With no picture store, or an empty read, the reply is a 404 with no type and no body.
    if (jpeg.isEmpty())
        return {404, QByteArray(), QByteArray()};
    return {200, QByteArray("image/jpeg"), jpeg};
}
