// The query service, the address service and uploads over real HTTP.
#include "serverfixture.h"

#include "app/cipher.h"
#include "app/gbk.h"

#include <QDomDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

struct HttpResult
{
    int status = 0;
    QByteArray body;
    QByteArray contentType;
};

HttpResult httpCall(const QUrl &url, const QByteArray &postBody = QByteArray(), bool post = false)
{
    QNetworkAccessManager nam;
    QNetworkRequest request(url);
    QNetworkReply *reply = nullptr;
    if (post) {
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("text/html;charset=GBK"));
        reply = nam.post(request, postBody);
    } else {
        reply = nam.get(request);
    }
    QSignalSpy done(reply, &QNetworkReply::finished);
    HttpResult r;
    if (!done.wait(10000)) {
        ADD_FAILURE() << "no HTTP answer from " << url.toString().toStdString();
        return r;
    }
    r.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    r.body = reply->readAll();
    r.contentType = reply->header(QNetworkRequest::ContentTypeHeader).toByteArray();
    reply->deleteLater();
    return r;
}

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
    for (const char *endpoint : {"QueryServer", "QueryServer_xy"}) {
        const auto r = httpCall(QUrl(base() + QString::fromLatin1(endpoint) + QStringLiteral("?QueryNum=Q001&")
                                     + adminCredentials()));
        ASSERT_EQ(r.status, 200);
        EXPECT_TRUE(r.contentType.contains("GBK"));
        const QDomElement root = parseRoot(r.body);
        EXPECT_TRUE(root.firstChildElement(QStringLiteral("resultCode")).text().isEmpty());
        const QDomElement setting = root.firstChildElement(QStringLiteral("Setting"));
        ASSERT_FALSE(setting.isNull());
        QHash<QString, QString> values;
        for (QDomElement e = setting.firstChildElement(); !e.isNull(); e = e.nextSiblingElement())
            values.insert(e.tagName(), e.text());
        for (const char *name : {"updata", "serverurladdr", "picaddr", "historyurl", "StatAlarmURL", "qdivinfo",
                                 "getpositionbyself", "gmapurl", "getaddrurl"})
            EXPECT_TRUE(values.value(QString::fromLatin1(name)).contains(QStringLiteral("%addr:%port")))
                << name;
        // The address template takes longitude, latitude, radius and format, in this order.
        EXPECT_EQ(values.value(QStringLiteral("getpositionbyself")).count(QStringLiteral("%s")), 4);
        EXPECT_EQ(values.value(QStringLiteral("historyurl")).count(QStringLiteral("%s")), 3);
    }
}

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
    for (const Case &c : cases) {
        const auto r = httpCall(QUrl(base() + QStringLiteral("QueryServer?") + c.query));
        ASSERT_EQ(r.status, 200) << c.query.toStdString();
        const QDomElement root = parseRoot(r.body);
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
    for (const Case &c : cases) {
        const auto r = httpCall(QUrl(base() + QStringLiteral("GetAddress?lng=%1&lat=%2&radius=500&type=gettext")
                                                  .arg(c.lng)
                                                  .arg(c.lat)));
        ASSERT_EQ(r.status, 200);
        EXPECT_TRUE(r.contentType.contains("GBK"));
        const QString text = Gbk::decode(r.body);
        EXPECT_TRUE(text.contains(c.contains)) << c.lng << "," << c.lat << " -> " << text.toStdString();
        EXPECT_TRUE(text.endsWith(QStringLiteral("公里")) || text.endsWith(QStringLiteral("附近")))
            << text.toStdString();
    }
    for (const char *bad : {"lng=abc&lat=34", "lat=34", "lng=500&lat=34"}) {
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
    for (const Case &c : cases) {
        const auto r = httpCall(QUrl(base() + QStringLiteral("Upload?") + c.credentials), c.body, true);
        ASSERT_EQ(r.status, 200);
        const QDomElement root = parseRoot(r.body);
        EXPECT_NE(root.firstChildElement(QStringLiteral("resultCode")).text().trimmed(), QStringLiteral("1"));
        EXPECT_EQ(root.firstChildElement(QStringLiteral("msg")).text(), c.msg) << c.body.toStdString();
    }
}

TEST_F(HttpTest, PicturesOutsideTheStoreAreNotServed)
{
    for (const char *path : {"pic/..%2Ffleet.db", "pic/none.jpg", "pic/a%20b.jpg"}) {
        const auto r = httpCall(QUrl(base() + QString::fromLatin1(path)));
        EXPECT_EQ(r.status, 404) << path;
    }
}
