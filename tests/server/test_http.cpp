// The query service, the address service and uploads over real HTTP.
#include "serverfixture.h"

#include "app/cipher.h"
#include "app/gbk.h"

#include <QDomDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QScopeGuard>
#include <QSemaphore>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>

namespace {

// A status of 0 with an empty body and content type is what httpCall returns when no answer came
// within its wait.
struct HttpResult
{
    int status = 0;
    QByteArray body;
    QByteArray contentType;
};

// Sends one request through its own QNetworkAccessManager and blocks until the reply finishes or
// 10 s pass. A timeout records a non-fatal failure and returns the zero-status result. With post
// false it sends a GET and ignores postBody.
HttpResult httpCall(const QUrl &url, const QByteArray &postBody = QByteArray(), bool post = false)
{
    QNetworkAccessManager nam;
    QNetworkRequest request(url);
    QNetworkReply *reply = nullptr;
    if (post) {
        // POST bodies are labelled GBK text, matching the GBK XML declaration that the upload
        // cases carry.
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("text/html;charset=GBK"));
        reply = nam.post(request, postBody);
    } else {
        reply = nam.get(request);
    }
    // The spy is attached before any event loop runs, so the finished signal cannot be missed.
    // QSignalSpy::wait spins the event loop so the reply can progress on this thread.
    QSignalSpy done(reply, &QNetworkReply::finished);
    HttpResult r;
    if (!done.wait(10000)) {
        ADD_FAILURE() << "no HTTP answer from " << url.toString().toStdString();
        return r;
    }
    // The attribute converts to 0 when the reply carries no HTTP status.
    r.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    r.body = reply->readAll();
    r.contentType = reply->header(QNetworkRequest::ContentTypeHeader).toByteArray();
    reply->deleteLater();
    return r;
}

// Every TEST_F of this fixture talks to one server, created once in SetUpTestSuite and deleted in
// TearDownTestSuite, so its store and ports are shared across the suite.
class HttpTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { s_server = new ServerUnderTest; }
    static void TearDownTestSuite()
    {
        delete s_server;
        s_server = nullptr;
    }
    static ServerUnderTest *s_server;

    QString base() const { return QStringLiteral("http://127.0.0.1:%1/dbserver/").arg(s_server->server->httpPort()); }
    // Both the user name and the password travel enciphered as hex by Cipher::EncryptHex, in the
    // UserName and PassWord query parameters. value() expects encryption to succeed.
    QString credentials(const QString &user, const QString &password) const
    {
        const Cipher c;
        return QStringLiteral("UserName=") + c.EncryptHex(user).value() + QStringLiteral("&PassWord=")
               + c.EncryptHex(password).value();
    }
    QString adminCredentials() const
    {
        return credentials(QStringLiteral("admin"), s_server->password(QStringLiteral("admin")));
    }
};
ServerUnderTest *HttpTest::s_server = nullptr;

// First checks the raw bytes for the GBK XML declaration, then decodes GBK to text for
// QDomDocument, then expects a root element named root in any letter case. All checks are
// non-fatal, so the caller still gets the element, which may be null, and can go on checking.
QDomElement parseRoot(const QByteArray &body)
{
    EXPECT_TRUE(body.startsWith("<?xml version=\"1.0\" encoding=\"GBK\"?>")) << body.left(60).toStdString();
    QDomDocument doc;
    EXPECT_TRUE(doc.setContent(Gbk::decode(body))) << body.toStdString();
    EXPECT_EQ(doc.documentElement().tagName().toLower(), QStringLiteral("root"));
    return doc.documentElement();
}

} // namespace

TEST_F(HttpTest, Q001AnswersTheServerSettings)
{
    // The QueryServer and QueryServer_xy endpoints must give the same settings answer.
    for (const char *endpoint : {"QueryServer", "QueryServer_xy"}) {
        const auto r = httpCall(QUrl(base() + QString::fromLatin1(endpoint) + QStringLiteral("?QueryNum=Q001&")
                                     + adminCredentials()));
        ASSERT_EQ(r.status, 200);
        EXPECT_TRUE(r.contentType.contains("GBK"));
        const QDomElement root = parseRoot(r.body);
        // Success leaves resultCode empty, while a refusal sets it to "0", as the next test
        // checks.
        EXPECT_TRUE(root.firstChildElement(QStringLiteral("resultCode")).text().isEmpty());
        const QDomElement setting = root.firstChildElement(QStringLiteral("Setting"));
        ASSERT_FALSE(setting.isNull());
        QHash<QString, QString> values;
        for (QDomElement e = setting.firstChildElement(); !e.isNull(); e = e.nextSiblingElement())
            values.insert(e.tagName(), e.text());
        // Every one of these settings must carry the %addr:%port placeholder, which the client
        // fills with the server's address.
        for (const char *name : {"updata", "serverurladdr", "picaddr", "historyurl", "StatAlarmURL", "qdivinfo",
                                 "getpositionbyself", "gmapurl", "getaddrurl"})
            EXPECT_TRUE(values.value(QString::fromLatin1(name)).contains(QStringLiteral("%addr:%port")))
                << name;
        // The address template takes longitude, latitude, radius and format, in this order.
        EXPECT_EQ(values.value(QStringLiteral("getpositionbyself")).count(QStringLiteral("%s")), 4);
        // The history URL template takes three %s arguments.
        EXPECT_EQ(values.value(QStringLiteral("historyurl")).count(QStringLiteral("%s")), 3);
    }
}

// Refusals still come back as HTTP 200 with an error document, not as an HTTP error status.
TEST_F(HttpTest, CredentialsAndQueryNumbersAreChecked)
{
    const QString good = adminCredentials();
    const QString wrong = credentials(QStringLiteral("admin"), QStringLiteral("not-it"));
    struct Case
    {
        QString query;
        QString msg; // expected message; the result code is then "0"
    } cases[] = {
        {QStringLiteral("QueryNum=Q001&") + wrong, QStringLiteral("用户名或密码错误")},
        {QStringLiteral("QueryNum=Q001&UserName=zz&PassWord="), QStringLiteral("用户名或密码错误")},
        {QStringLiteral("QueryNum=Q001"), QStringLiteral("用户名或密码错误")},
        {QStringLiteral("QueryNum=Q999&") + good, QStringLiteral("未知的查询编号：Q999")},
        {good, QStringLiteral("未知的查询编号：")},
    };
    // The cases cover wrong credentials, unknown credentials, missing credentials, an unknown
    // query number and a missing one. The last two name the number they got, empty in the final
    // case.
    for (const Case &c : cases) {
        const auto r = httpCall(QUrl(base() + QStringLiteral("QueryServer?") + c.query));
        ASSERT_EQ(r.status, 200) << c.query.toStdString();
        const QDomElement root = parseRoot(r.body);
        // The refusal shape is always the same: resultCode "0", the case's message, and no Setting
        // element.
        EXPECT_EQ(root.firstChildElement(QStringLiteral("resultCode")).text(), QStringLiteral("0"));
        EXPECT_EQ(root.firstChildElement(QStringLiteral("msg")).text(), c.msg) << c.query.toStdString();
        EXPECT_TRUE(root.firstChildElement(QStringLiteral("Setting")).isNull());
    }
}

TEST_F(HttpTest, AddressServiceNamesTheNearestPlace)
{
    struct Case
    {
        double lng, lat;
        QString contains;
    } cases[] = {
        {116.397, 39.909, QStringLiteral("北京市")},   // Tiananmen
        {113.625, 34.747, QStringLiteral("郑州市")},   // Zhengzhou
        {121.473, 31.230, QStringLiteral("上海市")},   // Shanghai
        {113.264, 23.129, QStringLiteral("广东省广州市")},
        {87.617, 43.793, QStringLiteral("新疆维吾尔自治区乌鲁木齐市")},
    };
    // QString::arg(double) uses 'g' format with shortest precision, so 116.397 goes out as
    // "116.397".
    for (const Case &c : cases) {
        const auto r = httpCall(QUrl(base() + QStringLiteral("GetAddress?lng=%1&lat=%2&radius=500&type=gettext")
                                                  .arg(c.lng)
                                                  .arg(c.lat)));
        ASSERT_EQ(r.status, 200);
        EXPECT_TRUE(r.contentType.contains("GBK"));
        const QString text = Gbk::decode(r.body);
        EXPECT_TRUE(text.contains(c.contains)) << c.lng << "," << c.lat << " -> " << text.toStdString();
        // The answer must end with one of the two accepted suffixes, so a bare place name fails.
        EXPECT_TRUE(text.endsWith(QStringLiteral("公里")) || text.endsWith(QStringLiteral("附近")))
            << text.toStdString();
    }
    // The bad inputs are: a non-number, a missing longitude, a longitude out of range, NaN, both
    // infinities, 1e400 (which overflows a double), and a latitude below -90. Each one must get
    // 400 with the same body.
    for (const char *bad : {"lng=abc&lat=34", "lat=34", "lng=500&lat=34", "lng=nan&lat=34", "lng=113&lat=nan",
                            "lng=inf&lat=34", "lng=113&lat=-inf", "lng=1e400&lat=34", "lng=113&lat=-90.5"}) {
        const auto r = httpCall(QUrl(base() + QStringLiteral("GetAddress?") + QString::fromLatin1(bad)));
        EXPECT_EQ(r.status, 400) << bad;
        EXPECT_EQ(Gbk::decode(r.body), QStringLiteral("坐标错误"));
    }
}

TEST_F(HttpTest, UploadsAreCheckedAndBrokenDocumentsRefused)
{
    struct Case
    {
        QString credentials;
        QByteArray body;
        QString msg;
    } cases[] = {
        {credentials(QStringLiteral("admin"), QStringLiteral("x")), "<?xml version=\"1.0\"?><Root/>",
         QStringLiteral("用户名或密码错误")},
        {adminCredentials(), "<?xml version=%221.0%22 encoding=%22GBK%22%3F%3E%3CRoot%3E%3Chead",
         QStringLiteral("上传文档格式错误")},
        {adminCredentials(), "garbage", QStringLiteral("上传文档格式错误")},
        {adminCredentials(),
         "<?xml version=%221%2E0%22+encoding%3D%22GBK%22%3F%3E%3CRoot%3E%3Chead%3E%3Ctype%3EU999%3C%2Ftype%3E%3C%2Fhead"
         "%3E%3Cbody%3E%3C%2Fbody%3E%3C%2FRoot%3E",
         QStringLiteral("不支持的上传类型：U999")},
    };
    // The bodies are sent as they stand. The second case is a percent-encoded document cut off
    // inside its head. The fourth is a complete percent-encoded document whose head names type
    // U999.
    for (const Case &c : cases) {
        const auto r = httpCall(QUrl(base() + QStringLiteral("Upload?") + c.credentials), c.body, true);
        ASSERT_EQ(r.status, 200);
        const QDomElement root = parseRoot(r.body);
        // Any resultCode other than "1" counts as a refusal; trimming ignores surrounding
        // whitespace.
        EXPECT_NE(root.firstChildElement(QStringLiteral("resultCode")).text().trimmed(), QStringLiteral("1"));
        EXPECT_EQ(root.firstChildElement(QStringLiteral("msg")).text(), c.msg) << c.body.toStdString();
    }
}

// The three paths are an encoded "../" reaching for the store file, a missing picture, and a name
// with an encoded space. All three must get 404.
TEST_F(HttpTest, PicturesOutsideTheStoreAreNotServed)
{
    for (const char *path : {"pic/..%2Ffleet.db", "pic/none.jpg", "pic/a%20b.jpg"}) {
        const auto r = httpCall(QUrl(base() + QString::fromLatin1(path)));
        EXPECT_EQ(r.status, 404) << path;
    }
}

namespace {

// received accumulates every byte read. closedByServer is true only if the socket became
// unconnected within the wait.
struct RawExchange
{
    QByteArray received;
    bool closedByServer = false;
};

// Writes bytes on a plain socket and collects what comes back until the server closes the
// connection or waitMs pass.
RawExchange rawExchange(quint16 port, const QByteArray &bytes, int waitMs)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    RawExchange out;
    if (!socket.waitForConnected(5000)) {
        ADD_FAILURE() << "no connection";
        return out;
    }
    socket.write(bytes);
    // qWaitFor polls the lambda while spinning events. Reading inside it drains data as it
    // arrives, and the readAll after the loop picks up whatever came with or after the close.
    out.closedByServer = QTest::qWaitFor(
        [&] {
            out.received += socket.readAll();
            return socket.state() == QAbstractSocket::UnconnectedState;
        },
        waitMs);
    out.received += socket.readAll();
    return out;
}

// A separate server with a 500 ms idle timeout, so that the stall cases close within a few seconds
// instead of at the default.
class HttpLimitsTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_server = new ServerUnderTest([](FleetServer::Options &o) { o.http.idleTimeoutMs = 500; });
    }
    static void TearDownTestSuite()
    {
        delete s_server;
        s_server = nullptr;
    }
    static ServerUnderTest *s_server;
    quint16 port() const { return s_server->server->httpPort(); }
};
ServerUnderTest *HttpLimitsTest::s_server = nullptr;

} // namespace

TEST_F(HttpLimitsTest, OversizeHeadsAndBodiesAreRefusedBeforeTheyAreRead)
{
    // A 20 KiB header line, past the 16 KiB head limit, followed by a proper blank line.
    const QByteArray longHeader = "GET /dbserver/GetAddress?lng=113&lat=34 HTTP/1.1\r\nHost: x\r\nX-Filler: "
                                  + QByteArray(20 * 1024, 'a') + "\r\n\r\n";
    // A 64 KiB head that never sends the blank line ending it. The server must answer 431 without
    // waiting for an end.
    const QByteArray endlessHead =
        "GET /dbserver/GetAddress?lng=113&lat=34 HTTP/1.1\r\nX-Filler: " + QByteArray(64 * 1024, 'a');
    const QByteArray longLine =
        "GET /dbserver/GetAddress?x=" + QByteArray(17 * 1024, 'a') + " HTTP/1.1\r\n\r\n";
    // Only the head of a huge upload is sent: the answer must not wait for its body.
    const QByteArray hugeUpload = "POST /dbserver/Upload?UserName=00&PassWord=00 HTTP/1.1\r\nHost: x\r\n"
                                  "Content-Length: 209715200\r\n\r\n<?xml";
    // 4194305 is 4 MiB (4194304) plus one byte. The head alone must draw the 413.
    const QByteArray overCap = "POST /dbserver/Upload HTTP/1.1\r\nContent-Length: 4194305\r\n\r\n";
    const QByteArray chunked =
        "POST /dbserver/Upload HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n";
    // Control bytes where a request line should be.
    const QByteArray garbage = "\x01\x02 nonsense\r\n\r\n";
    struct Case
    {
        const char *what;
        QByteArray bytes;
        QByteArray status;
    } cases[] = {
        {"header over 16 KiB", longHeader, "HTTP/1.1 431 "},
        {"head without end", endlessHead, "HTTP/1.1 431 "},
        {"request line over 16 KiB", longLine, "HTTP/1.1 431 "},
        {"200 MiB upload", hugeUpload, "HTTP/1.1 413 "},
        {"body one byte over 4 MiB", overCap, "HTTP/1.1 413 "},
        {"chunked body", chunked, "HTTP/1.1 501 "},
        {"no request line", garbage, "HTTP/1.1 400 "},
    };
    // Each case must draw its status line and be closed by the server within 3 s.
    for (const Case &c : cases) {
        const RawExchange r = rawExchange(port(), c.bytes, 3000);
        EXPECT_TRUE(r.received.startsWith(c.status)) << c.what << ": " << r.received.left(80).toStdString();
        EXPECT_TRUE(r.closedByServer) << c.what;
    }
}

// The three stalls are: a silent connection, half a request line, and a body announced as 100
// bytes with 3 sent. Only the stalls that sent bytes expect a 408; the silent connection just has
// to be closed.
TEST_F(HttpLimitsTest, StalledClientsAreClosed)
{
    for (const QByteArray &bytes :
         {QByteArray(), QByteArray("GET /dbserver/GetAd"),
          QByteArray("POST /dbserver/Upload HTTP/1.1\r\nContent-Length: 100\r\n\r\nabc")}) {
        const RawExchange r = rawExchange(port(), bytes, 5000);
        EXPECT_TRUE(r.closedByServer) << bytes.toStdString();
        if (!bytes.isEmpty())
            EXPECT_TRUE(r.received.startsWith("HTTP/1.1 408 ")) << r.received.toStdString();
    }
}

// A body trickled a byte at a time is never idle, yet it holds its connection no longer than
// its length at the least rate allows (here: the half-second idle time and a few milliseconds).
TEST_F(HttpLimitsTest, ATrickledBodyIsClosedLikeAStalledOne)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port());
    ASSERT_TRUE(socket.waitForConnected(5000));
    socket.write("POST /dbserver/Upload HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n");
    QByteArray got;
    int sent = 0;
    // One byte every 100 ms: well inside the idle time, so only the body's deadline can end it.
    for (; sent < 100 && socket.state() == QAbstractSocket::ConnectedState; ++sent) {
        socket.write("x");
        socket.flush();
        // Returns early once the server closes, so the loop stops at the first disconnect.
        QTest::qWaitFor([&] { return socket.state() != QAbstractSocket::ConnectedState; }, 100);
        got += socket.readAll();
    }
    got += socket.readAll();
    // Sending all 100 bytes at 100 ms each would take about 10 s. Stopping sooner shows the body
    // deadline ended the connection, not the idle timeout.
    EXPECT_LT(sent, 100);
    EXPECT_TRUE(got.startsWith("HTTP/1.1 408 ")) << got.toStdString();
}

TEST_F(HttpLimitsTest, KeepAlivePipelinedAndContinuedRequestsAreAnswered)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port());
    ASSERT_TRUE(socket.waitForConnected(5000));
    // Two requests in one write; the second asks for an interim answer before its body.
    socket.write("GET /dbserver/GetAddress?lng=113.625&lat=34.747 HTTP/1.1\r\nHost: x\r\n\r\n"
                 "POST /dbserver/Upload?UserName=00 HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\n"
                 "Content-Length: 7\r\n\r\n");
    QByteArray got;
    // The interim 100 Continue must arrive before any body byte is written.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            got += socket.readAll();
            return got.contains("HTTP/1.1 100 Continue");
        },
        5000))
        << got.toStdString();
    // Seven bytes, exactly the announced Content-Length.
    socket.write("garbage");
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            got += socket.readAll();
            // Both requests must get 200 on the same connection, in order. The upload's XML answer
            // comes second, so the text ends with </root>.
            return got.count("HTTP/1.1 200 OK") == 2 && got.endsWith("</root>");
        },
        5000))
        << got.toStdString();
    EXPECT_TRUE(Gbk::decode(got).contains(QStringLiteral("郑州市")));
    EXPECT_TRUE(Gbk::decode(got).contains(QStringLiteral("用户名或密码错误")));
    // The connection stays open after both answers because neither request asked to close.
    EXPECT_EQ(socket.state(), QAbstractSocket::ConnectedState);
}

TEST_F(HttpLimitsTest, ConnectionsPerAddressAreCapped)
{
    // The suite's server takes the default cap of 16 from one address.
    HttpServer &http = s_server->server->queryService().http();
    // Earlier tests' connections are drained first, so the count starts at zero.
    ASSERT_TRUE(QTest::qWaitFor([&] { return http.connectionCount() == 0; }, 5000)) << http.connectionCount();
    std::vector<std::unique_ptr<QTcpSocket>> open;
    for (int i = 0; i < 16; ++i) {
        open.push_back(std::make_unique<QTcpSocket>());
        open.back()->connectToHost(QHostAddress::LocalHost, port());
        ASSERT_TRUE(open.back()->waitForConnected(5000));
    }
    // Accepting is asynchronous, so this waits until the server has registered all 16 connections
    // before trying a 17th.
    ASSERT_TRUE(QTest::qWaitFor([&] { return http.connectionCount() == 16; }, 5000))
        << http.connectionCount();
    const RawExchange over =
        rawExchange(port(), "GET /dbserver/GetAddress?lng=113&lat=34 HTTP/1.1\r\n\r\n", 3000);
    EXPECT_TRUE(over.received.startsWith("HTTP/1.1 503 ")) << over.received.toStdString();
    EXPECT_TRUE(over.closedByServer);
    // Destroying the sockets closes them, which frees every slot.
    open.clear();
    ASSERT_TRUE(QTest::qWaitFor([&] { return http.connectionCount() == 0; }, 5000)) << http.connectionCount();
    const RawExchange again = rawExchange(
        port(), "GET /dbserver/GetAddress?lng=113&lat=34 HTTP/1.1\r\nConnection: close\r\n\r\n", 3000);
    EXPECT_TRUE(again.received.startsWith("HTTP/1.1 200 ")) << again.received.toStdString();
}

// Heavy queries run on threads of their own: while two of them hold every query thread, the
// link still answers its heartbeat at once, and the user who started them is told to wait for
// them instead of piling on more; they are answered when they end.
TEST(QueryPool, TheLinkGoesOnWhileQueriesRunAndAUserWaitsForItsOwn)
{
    // Declared before the server, which waits for its query threads when it goes.
    QSemaphore gate;
    // Counts the handler calls that have begun.
    std::atomic<int> started{0};
    // Two query threads, whatever the machine's cores, so that both held queries run at once.
    ServerUnderTest s([](FleetServer::Options &o) { o.queryWorkers = 2; });
    // However the test ends, the held queries end too.
    const auto release = qScopeGuard([&] { gate.release(2); });
    // Each call blocks on the gate until one permit is released. Two permits let both held queries
    // finish.
    s.server->queryService().addHeavyQuery(QStringLiteral("QTEST"), [&](const QueryService::Request &, Store &) {
        ++started;
        gate.acquire();
        return QueryService::envelope(QStringLiteral("1"), QStringLiteral("done"));
    });
    const Cipher c;
    const QUrl url(QStringLiteral("http://127.0.0.1:%1/dbserver/QueryServer?QueryNum=QTEST&UserName=%2&PassWord=%3")
                       .arg(s.server->httpPort())
                       .arg(c.EncryptHex(QStringLiteral("admin")).value(),
                            c.EncryptHex(s.password(QStringLiteral("admin"))).value()));
    QNetworkAccessManager nam;
    QNetworkReply *first = nam.get(QNetworkRequest(url));
    QNetworkReply *second = nam.get(QNetworkRequest(url));
    QSignalSpy firstDone(first, &QNetworkReply::finished), secondDone(second, &QNetworkReply::finished);
    // Once both calls have started, both query threads are held.
    ASSERT_TRUE(QTest::qWaitFor([&] { return started == 2; }, 10000));

    // A third call from the same user is answered at once with a wait message rather than queued,
    // as the started count checks at the end.
    const HttpResult third = httpCall(url);
    EXPECT_TRUE(Gbk::decode(third.body).contains(QStringLiteral("您的查询还在进行，请等它完成后再查询")))
        << third.body.toStdString();

    LinkClient link;
    ASSERT_TRUE(link.connectTo(s.server->linkPort()));
    link.send(loginLine(QStringLiteral("admin"), s.password(QStringLiteral("admin"))));
    ASSERT_TRUE(link.waitFor(QStringLiteral("CS_LOGINEND"), 10000).has_value());
    // The link's heartbeat must still be echoed while both query threads are held.
    link.send(QStringLiteral("CS_CONTEST"));
    EXPECT_TRUE(link.waitFor(QStringLiteral("CS_CONTEST"), 5000).has_value());
    // Neither held query has been answered yet.
    EXPECT_EQ(firstDone.count() + secondDone.count(), 0);

    // The scope guard releases two more permits at exit; by then no call is waiting, so they go
    // unused.
    gate.release(2);
    // The reply may already have finished during earlier event-loop waits. In that case wait would
    // look for a second emission that never comes, so the count is checked first.
    EXPECT_TRUE(firstDone.count() == 1 || firstDone.wait(10000));
    EXPECT_TRUE(secondDone.count() == 1 || secondDone.wait(10000));
    EXPECT_TRUE(Gbk::decode(first->readAll()).contains(QStringLiteral("done")));
    EXPECT_TRUE(Gbk::decode(second->readAll()).contains(QStringLiteral("done")));
    // Still two, so the third request never reached the handler.
    EXPECT_EQ(started, 2);
}
