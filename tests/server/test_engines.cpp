// A whole fleetd in-process on each store engine: a console's login with the vehicle list,
// the positions it is sent found again by the track query, and an administrator's save.
#include "pgcluster.h"
#include "serverfixture.h"

#include "app/cipher.h"
#include "app/gbk.h"
#include "net/http.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Runs one request to completion by waiting on the finished signal. A null post body means GET;
// any non-null body, even an empty one, means POST with the GBK content type. On a 20 s timeout it
// records a failure and returns an empty array. A non-200 status is only an expectation, so the
// body is still returned for the caller's own checks.
QByteArray http(const QString &url, const QByteArray &post = QByteArray())
{
    QNetworkAccessManager nam;
    QNetworkRequest request(QUrl::fromEncoded(url.toLatin1()));
    QNetworkReply *reply = nullptr;
    if (post.isNull()) {
        reply = nam.get(request);
    } else {
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("text/html;charset=GBK"));
        reply = nam.post(request, post);
    }
    QSignalSpy done(reply, &QNetworkReply::finished);
    if (!done.wait(20000)) {
        ADD_FAILURE() << "no HTTP answer from " << url.toStdString();
        return {};
    }
    EXPECT_EQ(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200) << url.toStdString();
    const QByteArray body = reply->readAll();
    reply->deleteLater();
    return body;
}

// Converts a query value to GBK bytes before percent-escaping them, so Chinese plates and the
// space inside a timestamp reach the server as escaped GBK. For example, the space becomes %20.
QString enc(const QString &value)
{
    return QString::fromLatin1(Gbk::encode(value).toPercentEncoding());
}

// Runs once per store engine through the instantiation macro at the end; location and postgres()
// come from EngineTest.
class FleetdOnEngines : public EngineTest
{
};

TEST_P(FleetdOnEngines, LoginListTrackAndAdminSave)
{
    ServerUnderTest s([this](FleetServer::Options &o) {
        // Points the server at the fixture's location for this engine, so each parameter writes
        // its own database.
        o.dbPath = location;
        o.intervalSec = 1;
    });
    ASSERT_GT(s.server->httpPort(), 0);
    // The engine the server opened must match the parameter, so a PostgreSQL run that ends up on
    // SQLite fails here.
    EXPECT_EQ(s.server->store().engine(), postgres() ? Store::Engine::PostgreSQL : Store::Engine::SQLite);
    const QString admin = s.password(QStringLiteral("admin"));
    ASSERT_FALSE(admin.isEmpty());

    LinkClient c;
    ASSERT_TRUE(c.connectTo(s.server->linkPort()));
    c.send(loginLine(QStringLiteral("admin"), admin));
    // The login reply comes first; the vehicle list follows it and ends with CS_LOGINEND.
    ASSERT_TRUE(c.waitFor(QStringLiteral("CS_LOGINREPLAY 2,")).has_value());
    int vehicles = 0;
    // Reads until CS_LOGINEND and aborts if a line never comes. Only CS_INFO lines with at least
    // 24 commas (25 or more fields) are counted, so other lines arriving between them are ignored.
    // The bool adds 0 or 1.
    for (;;) {
        const auto line = c.readLine();
        ASSERT_TRUE(line.has_value()) << "the vehicle list did not end";
        if (*line == QLatin1String("CS_LOGINEND"))
            break;
        vehicles += line->startsWith(QLatin1String("CS_INFO ")) && line->count(QLatin1Char(',')) >= 24;
    }
    EXPECT_EQ(vehicles, 40);

    // A report the console saw is in the track of its vehicle once the history is written.
    const auto report = c.waitFor(QStringLiteral("SS_GPSPOS "), 10000);
    ASSERT_TRUE(report.has_value());
    // mid(10) drops the 10 characters of "SS_GPSPOS ". Field 0 is then the plate and field 2 the
    // time, written with an underscore between date and time.
    const QStringList f = report->mid(10).split(QLatin1Char(','));
    const QDateTime t = QDateTime::fromString(f.value(2), QStringLiteral("yyyy-MM-dd_HH:mm:ss"));
    ASSERT_TRUE(t.isValid()) << report->toStdString();
    const Cipher cipher;
    const QString base = QStringLiteral("http://127.0.0.1:%1/dbserver/").arg(s.server->httpPort());
    // value() assumes both encryptions succeed; the leading '&' lets the string follow the query's
    // other parameters.
    const QString credentials = QStringLiteral("&UserName=") + cipher.EncryptHex(QStringLiteral("admin")).value()
                                + QStringLiteral("&PassWord=") + cipher.EncryptHex(admin).value();
    const QString format = QStringLiteral("yyyy-MM-dd HH:mm:ss");
    // The window is one minute either side of the report, e.g. 12:00:30 gives 11:59:30 to
    // 12:01:30, written with a space that enc escapes.
    const QString track = base + QStringLiteral("History?car=") + enc(f.value(0)) + QStringLiteral("&st=")
                          + enc(t.addSecs(-60).toString(format)) + QStringLiteral("&et=")
                          + enc(t.addSecs(60).toString(format)) + credentials;
    const QString row = QStringLiteral("<GPS时间>%1</GPS时间>").arg(t.toString(format));
    QString answer;
    // Polls for up to 20 s because the position is queryable only after the history writer has
    // stored it; answer keeps the last body for the failure message.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            answer = Gbk::decode(http(track));
            return answer.contains(row);
        },
        20000))
        << answer.left(400).toStdString();
    EXPECT_TRUE(answer.contains(QStringLiteral("<车牌号>%1</车牌号>").arg(f.value(0))));

    // The company editor's save: a new company with its id, readable from the store.
    const QString doc = QStringLiteral("<?xml version=\"1.0\" encoding=\"GBK\"?><Root><head><type>U001</type></head>"
                                       "<body><pid>0</pid><companyname>郑州东站车队</companyname><manager>李强</manager>"
                                       "<address>二七路8号</address><tel>0371-1</tel><mobile></mobile><remark>夜班</remark>"
                                       "</body></Root>");
    // Upload takes the credentials as its first parameters, so mid(1) drops their leading '&'.
    const QString saved = Gbk::decode(http(base + QStringLiteral("Upload?") + credentials.mid(1), EncodePostBody(doc)));
    ASSERT_TRUE(saved.contains(QStringLiteral("<resultCode>1</resultCode>"))) << saved.toStdString();
    // The +5 skips the five characters of "<fid>". If the tag is absent, the text read is not a
    // positive number, and the assertion below stops the test.
    const int from = saved.indexOf(QStringLiteral("<fid>")) + 5;
    const int fid = saved.mid(from, saved.indexOf(QStringLiteral("</fid>")) - from).toInt();
    ASSERT_GT(fid, 0) << saved.toStdString();
    // Reads the company back from the store itself, so the engine's write is checked and not only
    // the reply.
    const auto company = s.server->store().company(fid);
    ASSERT_TRUE(company.has_value());
    EXPECT_EQ(company->name, QStringLiteral("郑州东站车队"));
    EXPECT_EQ(company->manager, QStringLiteral("李强"));
}

FLEET_INSTANTIATE_ENGINES(FleetdOnEngines);

} // namespace
