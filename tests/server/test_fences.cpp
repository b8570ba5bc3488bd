// Geofences and annotations over real HTTP (Q022, U021, U022, UT003, the drive-through
// service) and the fence loop over the real link: CS_SETAREAS, a drive through the fence and
// the "驶入报警" report.
#include "serverfixture.h"

#include "app/cipher.h"
#include "app/gbk.h"
#include "net/http.h"

#include <QDomDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Same blocking wait as a GET or POST, chosen by the flag rather than by the body, with a 10 s
// timeout.
QByteArray httpCall(const QUrl &url, const QByteArray &postBody = QByteArray(), bool post = false)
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
    if (!done.wait(10000)) {
        ADD_FAILURE() << "no HTTP answer from " << url.toString().toStdString();
        return QByteArray();
    }
    EXPECT_EQ(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
    const QByteArray body = reply->readAll();
    reply->deleteLater();
    return body;
}

// The three fields of the server's reply; a field the reply lacks is an empty string.
struct Reply
{
    QString resultCode, msg, fid;
};

// Decodes the GBK body before parsing. The reply root is the lowercase "root", unlike the upload's
// "Root". firstChildElement on a missing tag yields a null element whose text is empty, so absent
// fields come back empty.
Reply readReply(const QByteArray &body)
{
    QDomDocument doc;
    EXPECT_TRUE(doc.setContent(Gbk::decode(body))) << body.toStdString();
    const QDomElement root = doc.documentElement();
    EXPECT_EQ(root.tagName(), QStringLiteral("root"));
    return {root.firstChildElement(QStringLiteral("resultCode")).text(),
            root.firstChildElement(QStringLiteral("msg")).text(),
            root.firstChildElement(QStringLiteral("fid")).text()};
}

// The upload document as the console builds it, with the values XML-escaped.
QString document(const QString &type, const QString &body)
{
    // The body goes in unchanged; callers build it from element() so that values are escaped.
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"GBK\"?><Root><head><type>") + type
           + QStringLiteral("</type></head><body>") + body + QStringLiteral("</body></Root>");
}

// '&' is replaced first so the entities added afterwards are not escaped again. For example, a&<b
// becomes a&amp;&lt;b.
QString element(const QString &name, const QString &value)
{
    QString v = value;
    v.replace(QLatin1Char('&'), QStringLiteral("&amp;"))
        .replace(QLatin1Char('<'), QStringLiteral("&lt;"))
        .replace(QLatin1Char('>'), QStringLiteral("&gt;"))
        .replace(QLatin1Char('"'), QStringLiteral("&quot;"));
    return QLatin1Char('<') + name + QLatin1Char('>') + v + QStringLiteral("</") + name + QLatin1Char('>');
}

// The defaults form an accepted type-0 fence with two corner points and alarm type 40; areaid 0
// asks for a new fence. Tests change one field to make a case, and remark and gdspeed stay empty
// unless set.
struct FenceRow
{
    QString areaid = QStringLiteral("0"), areaname = QStringLiteral("郑州东站"),
            areatype = QStringLiteral("0"), points = QStringLiteral("113.70,34.70;113.80,34.80"),
            speed = QStringLiteral("60"), speedtime = QStringLiteral("60"),
            starttime = QStringLiteral("000000000000"), endtime = QStringLiteral("000000000000"), remark,
            alarmtype = QStringLiteral("40"), gdspeed;

    // Wraps a single row as a U021 upload with the elements in a fixed order.
    QString upload() const
    {
        return document(
            QStringLiteral("U021"),
            QStringLiteral("<row>") + element(QStringLiteral("areaid"), areaid)
                + element(QStringLiteral("areaname"), areaname)
                + element(QStringLiteral("areatype"), areatype) + element(QStringLiteral("points"), points)
                + element(QStringLiteral("speed"), speed) + element(QStringLiteral("speedtime"), speedtime)
                + element(QStringLiteral("starttime"), starttime)
                + element(QStringLiteral("endtime"), endtime) + element(QStringLiteral("remark"), remark)
                + element(QStringLiteral("alarmtype"), alarmtype)
                + element(QStringLiteral("gdspeed"), gdspeed) + QStringLiteral("</row>"));
    }
};

class FenceTest : public ::testing::Test
{
protected:
    // Each test gets its own server, so stores, simulator watches and assignments start over.
    void SetUp() override { m_server = std::make_unique<ServerUnderTest>(); }

    QString base() const
    {
        return QStringLiteral("http://127.0.0.1:%1/dbserver/").arg(m_server->server->httpPort());
    }
    // Has no leading '&', so callers place it directly after '?' or '&'. The password is the
    // fixture's for that user.
    QString credentials(const QString &user) const
    {
        const Cipher c;
        return QStringLiteral("UserName=") + c.EncryptHex(user).value() + QStringLiteral("&PassWord=")
               + c.EncryptHex(m_server->password(user)).value();
    }
    QByteArray upload(const QString &doc, const QString &user = QStringLiteral("admin")) const
    {
        return httpCall(QUrl(base() + QStringLiteral("Upload?") + credentials(user)), EncodePostBody(doc),
                        true);
    }
    QByteArray q022(const QString &user = QStringLiteral("admin")) const
    {
        return httpCall(QUrl(base() + QStringLiteral("QueryServer?QueryNum=Q022&") + credentials(user)));
    }
    Store &store() { return m_server->server->store(); }
    Simulator &simulator() { return m_server->server->simulator(); }
    // Lists the fence ids a simulated terminal watches, in watch order, skipping watches whose
    // fence id is not positive.
    QVector<int> watchedFences(int index) const
    {
        QVector<int> ids;
        for (const auto &w : m_server->server->simulator().terminals()[index].watches)
            if (w.fenceId > 0)
                ids.append(w.fenceId);
        return ids;
    }

    std::unique_ptr<ServerUnderTest> m_server;
};

} // namespace

TEST_F(FenceTest, SaveNewThenUpdateByItsNumber)
{
    FenceRow row;
    // areaid 0 creates a fence, and the reply's fid is its new number.
    const Reply first = readReply(upload(row.upload()));
    ASSERT_EQ(first.resultCode, QStringLiteral("1")) << first.msg.toStdString();
    ASSERT_FALSE(first.fid.isEmpty());
    const int fid = first.fid.toInt();
    EXPECT_GT(fid, 0);

    // Saving again with the number given updates the same fence.
    row.areaid = first.fid;
    row.areaname = QStringLiteral("郑州东站北广场");
    // Surrounding spaces are trimmed on save while the trailing ';' is kept, as the stored points
    // below show.
    row.points = QStringLiteral("  113.70,34.70;113.75,34.80;113.80,34.70;  ");
    // Type 2 with three points is a polygon; the simulator holds the new shape without any
    // reassignment over the link.
    row.areatype = QStringLiteral("2");
    const Reply second = readReply(upload(row.upload()));
    EXPECT_EQ(second.resultCode, QStringLiteral("1"));
    EXPECT_EQ(second.fid, first.fid);
    const auto stored = store().fences();
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(stored[0].name, QStringLiteral("郑州东站北广场"));
    EXPECT_EQ(stored[0].areaType, 2);
    EXPECT_EQ(stored[0].points, QStringLiteral("113.70,34.70;113.75,34.80;113.80,34.70;"));
    // The terminals evaluate the new shape.
    ASSERT_NE(simulator().fence(fid), nullptr);
    EXPECT_EQ(simulator().fence(fid)->shape.kind, Fencing::Kind::Polygon);

    // A number the service does not know makes a new fence.
    row.areaid = QStringLiteral("9999");
    const Reply third = readReply(upload(row.upload()));
    EXPECT_EQ(third.resultCode, QStringLiteral("1"));
    EXPECT_NE(third.fid, first.fid);
    EXPECT_NE(third.fid, QStringLiteral("9999"));
    EXPECT_EQ(store().fences().size(), 2);
}

TEST_F(FenceTest, FenceListBytesAndTheVehiclesEachUserSees)
{
    FenceRow row;
    // The name contains every character element() escapes, and the expected bytes below show each
    // escaped exactly once.
    row.areaname = QStringLiteral("东区<仓库>&\"北\"");
    row.areatype = QStringLiteral("1");
    // For type 1 the points are a radius and then a single centre point, as the radius refusal in
    // the next test shows.
    row.points = QStringLiteral("500;113.65,34.76");
    row.speed = QString();
    row.starttime = QStringLiteral("000000083000");
    row.remark = QStringLiteral("备注 a&b");
    const Reply saved = readReply(upload(row.upload()));
    ASSERT_EQ(saved.resultCode, QStringLiteral("1")) << saved.msg.toStdString();

    // One vehicle the viewer sees and one it does not.
    const auto viewer = store().findUser(QStringLiteral("viewer"));
    ASSERT_TRUE(viewer.has_value());
    // The loop indexes this vector and the store's vehicles with the same i, so the flags are read
    // in the store's vehicle order.
    const QVector<bool> visible = m_server->server->linkServer().visibleTerminals(viewer->first);
    const QVector<Store::Vehicle> vehicles = store().vehicles();
    const Store::Vehicle *seen = nullptr, *unseen = nullptr;
    for (int i = 0; i < vehicles.size(); ++i) {
        if (visible[i] && !seen)
            seen = &vehicles[i];
        if (!visible[i] && !unseen)
            unseen = &vehicles[i];
    }
    ASSERT_TRUE(seen && unseen);
    const int fid = saved.fid.toInt();
    // Both assignments are written straight to the store, with no link command.
    ASSERT_TRUE(store().assignFences(unseen->id, {fid}));
    ASSERT_TRUE(store().assignFences(seen->id, {fid}));
    // The admin's car list is ordered by vehicle id, with the plates joined by a comma.
    const QString cars = seen->id < unseen->id ? seen->plate + QLatin1Char(',') + unseen->plate
                                               : unseen->plate + QLatin1Char(',') + seen->plate;

    // Compares whole bytes, so element order matters. It differs from the upload's: areatype and
    // alarmtype come before areaname, and car comes last. The empty speed comes back as an empty
    // element.
    const auto expected = [&](const QString &car) {
        return Gbk::encode(
            QStringLiteral(
                "<?xml version=\"1.0\" "
                "encoding=\"GBK\"?><root><resultCode>1</resultCode><msg></msg><body><row>"
                "<areaid>%1</areaid><areatype>1</areatype><alarmtype>40</alarmtype>"
                "<areaname>东区&lt;仓库&gt;&amp;&quot;北&quot;</areaname><points>500;113.65,34.76</points>"
                "<speed></speed><speedtime>60</speedtime><starttime>000000083000</starttime>"
                "<endtime>000000000000</endtime><remark>备注 a&amp;b</remark><gdspeed></gdspeed>"
                "<car>%2</car></row></body></root>")
                .arg(fid)
                .arg(car));
    };
    EXPECT_EQ(q022(QStringLiteral("admin")), expected(cars));
    // The viewer gets the same row with only the plate it may see.
    EXPECT_EQ(q022(QStringLiteral("viewer")), expected(seen->plate));
    // The bytes are GBK, not UTF-8.
    EXPECT_TRUE(q022().contains(Gbk::encode(QStringLiteral("东区"))));
    // The same text as UTF-8 must not appear, which proves the bytes are GBK.
    EXPECT_FALSE(q022().contains(QStringLiteral("东区").toUtf8()));
}

TEST_F(FenceTest, BadUploadsAreRefusedWithAReason)
{
    // Builds the default row with one change applied, so each case differs from an accepted fence
    // in one field.
    const auto with = [](std::function<void(FenceRow &)> change) {
        FenceRow r;
        change(r);
        return r.upload();
    };
    struct Case
    {
        QString doc;
        const char *msg; // a part of the message
    } cases[] = {
        {with([](FenceRow &r) { r.areaname = QStringLiteral("   "); }), "请输入区域名称"},
        {with([](FenceRow &r) { r.areatype = QStringLiteral("5"); }), "区域类型错误"},
        {with([](FenceRow &r) { r.areatype = QStringLiteral("x"); }), "区域类型错误"},
        {with([](FenceRow &r) { r.points = QStringLiteral("113.7,34.7"); }), "两个对角点"},
        {with([](FenceRow &r) { r.points = QStringLiteral("113.7,34.7;213.8,34.8"); }), "第2个坐标无效"},
        {with([](FenceRow &r) {
             r.areatype = QStringLiteral("1");
             r.points = QStringLiteral("-5;113.7,34.7");
         }),
         "半径"},
        {with([](FenceRow &r) {
             r.areatype = QStringLiteral("2");
             r.points = QStringLiteral("113.7,34.7;113.8,34.8;");
         }),
         "至少需要3个"},
        {with([](FenceRow &r) {
             r.areatype = QStringLiteral("3");
             r.points = QStringLiteral("113.7,34.7;");
         }),
         "至少需要2个"},
        {with([](FenceRow &r) { r.speed = QStringLiteral("快"); }), "限速值"},
        {with([](FenceRow &r) { r.speedtime = QStringLiteral("1分钟"); }), "超速持续时间必须是整数"},
        {with([](FenceRow &r) { r.alarmtype = QStringLiteral("0"); }), "至少选中一种"},
        {with([](FenceRow &r) { r.alarmtype = QStringLiteral("ab"); }), "报警开关值必须是整数"},
        {with([](FenceRow &r) { r.starttime = QStringLiteral("2403051200"); }), "开始时间格式错误"},
        {with([](FenceRow &r) { r.starttime = QStringLiteral("240305000000"); }), "同时设置"},
        {with([](FenceRow &r) { r.areaid = QStringLiteral("-3"); }), "围栏编号无效"},
        {with([](FenceRow &r) { r.areaname = QString(60, QChar(0x5317)); }), "不能超过50个字"},
        {with([](FenceRow &r) { r.gdspeed = QStringLiteral("1,2,3"); }), "拐点速度格式错误"},
        {document(QStringLiteral("U021"), QStringLiteral("<areaid>1</areaid>")), "缺少围栏记录"},
        {document(QStringLiteral("U022"), QStringLiteral("<areaid>abc</areaid>")), "围栏编号无效"},
        {document(QStringLiteral("U022"), QStringLiteral("<areaid>424242</areaid>")), "不存在"},
        {document(QStringLiteral("UT003"),
                  element(QStringLiteral("fname"), QStringLiteral(" "))
                      + element(QStringLiteral("fpoint"), QStringLiteral("113.6,34.7"))),
         "标注名称不能为空"},
        {document(QStringLiteral("UT003"), element(QStringLiteral("fname"), QStringLiteral("站"))
                                               + element(QStringLiteral("fpoint"), QStringLiteral("113.6"))),
         "标注坐标无效"},
        {document(QStringLiteral("UT003"),
                  element(QStringLiteral("fname"), QStringLiteral("站"))
                      + element(QStringLiteral("fpoint"), QStringLiteral("113.6,95"))),
         "标注坐标无效"},
        {document(QStringLiteral("UT003"),
                  element(QStringLiteral("fid"), QStringLiteral("77"))
                      + element(QStringLiteral("fname"), QStringLiteral("站"))
                      + element(QStringLiteral("fpoint"), QStringLiteral("113.6,34.7"))),
         "标注77不存在"},
        {QStringLiteral(
             "<?xml version=\"1.0\" encoding=\"GBK\"?><Root><head><type>U021</type></head></Root>"),
         "缺少body"},
        {QStringLiteral(
             "<?xml version=\"1.0\" encoding=\"GBK\"?><Root><head><type>U021</type></head><body><row>"),
         "上传文档格式错误"},
    };
    // Each refusal must carry result 0, the expected message fragment (converted from a UTF-8
    // literal) and no fid.
    for (const Case &c : cases) {
        const Reply r = readReply(upload(c.doc));
        EXPECT_EQ(r.resultCode, QStringLiteral("0")) << c.msg;
        EXPECT_TRUE(r.msg.contains(QString::fromUtf8(c.msg))) << c.msg << " got " << r.msg.toStdString();
        EXPECT_TRUE(r.fid.isEmpty()) << c.msg;
    }
    // None of the refused uploads may have stored anything.
    EXPECT_EQ(store().count(QStringLiteral("fences")), 0);
    EXPECT_EQ(store().count(QStringLiteral("annotations")), 0);
}

TEST_F(FenceTest, OperatorsMayNotChangeFencesOrAnnotations)
{
    // The viewer's delete below targets a fence that really exists, so it is refused for
    // permission and not for an unknown id.
    const Reply saved = readReply(upload(FenceRow().upload()));
    ASSERT_EQ(saved.resultCode, QStringLiteral("1"));
    const QString annotation = document(
        QStringLiteral("UT003"), element(QStringLiteral("fname"), QStringLiteral("加油站"))
                                     + element(QStringLiteral("fpoint"), QStringLiteral("113.6,34.7")));
    struct Case
    {
        QString doc;
        QString msg;
    } cases[] = {
        {FenceRow().upload(), QStringLiteral("当前用户无权修改围栏")},
        {document(QStringLiteral("U022"), element(QStringLiteral("areaid"), saved.fid)),
         QStringLiteral("当前用户无权删除围栏")},
        {annotation, QStringLiteral("当前用户无权修改标注")},
    };
    // The messages are compared whole, and the fence count after the loop confirms the delete was
    // refused.
    for (const Case &c : cases) {
        const Reply r = readReply(upload(c.doc, QStringLiteral("viewer")));
        EXPECT_EQ(r.resultCode, QStringLiteral("0"));
        EXPECT_EQ(r.msg, c.msg);
    }
    EXPECT_EQ(store().fences().size(), 1);
    EXPECT_EQ(store().count(QStringLiteral("annotations")), 0);
    // A manager may.
    EXPECT_EQ(readReply(upload(annotation, QStringLiteral("dispatch"))).resultCode, QStringLiteral("1"));
    // The viewer still lists the fences.
    EXPECT_TRUE(Gbk::decode(q022(QStringLiteral("viewer")))
                    .contains(QStringLiteral("<areaname>郑州东站</areaname>")));
}

TEST_F(FenceTest, AnnotationsAreSavedAndUpdatedByNumber)
{
    // Omits the fid element when none is given; a given "0" also creates a new annotation, as the
    // third upload shows.
    const auto doc = [](const QString &fid, const QString &name, const QString &point) {
        return document(QStringLiteral("UT003"),
                        (fid.isEmpty() ? QString() : element(QStringLiteral("fid"), fid))
                            + element(QStringLiteral("fname"), name)
                            + element(QStringLiteral("fpoint"), point));
    };
    const Reply first =
        readReply(upload(doc(QString(), QStringLiteral("  中石化<东区>"), QStringLiteral("113.65,34.76"))));
    ASSERT_EQ(first.resultCode, QStringLiteral("1")) << first.msg.toStdString();
    EXPECT_GT(first.fid.toInt(), 0);
    const Reply again =
        readReply(upload(doc(first.fid, QStringLiteral("中石化"), QStringLiteral("113.66,34.77"))));
    EXPECT_EQ(again.resultCode, QStringLiteral("1"));
    EXPECT_EQ(again.fid, first.fid);
    const Reply other =
        readReply(upload(doc(QStringLiteral("0"), QStringLiteral("中石油"), QStringLiteral("113.6,34.7"))));
    EXPECT_EQ(other.resultCode, QStringLiteral("1"));
    EXPECT_NE(other.fid, first.fid);
    EXPECT_EQ(store().count(QStringLiteral("annotations")), 2);
}

TEST_F(FenceTest, DeletingAFenceTakesItFromTheTerminals)
{
    // Two identical uploads make two separate fences.
    const Reply a = readReply(upload(FenceRow().upload()));
    const Reply b = readReply(upload(FenceRow().upload()));
    ASSERT_EQ(a.resultCode, QStringLiteral("1"));
    ASSERT_EQ(b.resultCode, QStringLiteral("1"));
    LinkClient c;
    ASSERT_TRUE(c.connectTo(m_server->server->linkPort()));
    c.send(loginLine(QStringLiteral("admin"), m_server->password(QStringLiteral("admin"))));
    ASSERT_TRUE(c.waitFor(QStringLiteral("CS_LOGINEND"), 10000));
    const QString t = simulator().terminals()[0].terminal;
    const QString t2 = simulator().terminals()[1].terminal;
    for (const QString &terminal : {t, t2}) {
        // Kind 0 with the list "a;b;" assigns both fences to each of the two terminals.
        c.send(QStringLiteral("CS_SETAREAS %1,0,%2;%3;").arg(terminal, a.fid, b.fid));
        ASSERT_TRUE(c.waitFor(QStringLiteral("SC_REPLAY %1,围栏设置成功(2个)").arg(terminal), 10000));
    }
    EXPECT_EQ(watchedFences(0), (QVector<int>{a.fid.toInt(), b.fid.toInt()}));
    // 2 fences times 2 vehicles give 4 assignments.
    EXPECT_EQ(store().fenceAssignments().size(), 4);

    const Reply removed =
        readReply(upload(document(QStringLiteral("U022"), element(QStringLiteral("areaid"), a.fid))));
    EXPECT_EQ(removed.resultCode, QStringLiteral("1"));
    EXPECT_EQ(watchedFences(0), QVector<int>{b.fid.toInt()});
    EXPECT_EQ(watchedFences(1), QVector<int>{b.fid.toInt()});
    for (const auto &[fence, vehicle] : store().fenceAssignments())
        EXPECT_EQ(fence, b.fid.toInt());
    EXPECT_EQ(simulator().fence(a.fid.toInt()), nullptr);
    EXPECT_FALSE(Gbk::decode(q022()).contains(QStringLiteral("<areaid>%1</areaid>").arg(a.fid)));

    // A deleted fence can no longer be assigned; kind 3 without a list removes the rest.
    c.send(QStringLiteral("CS_SETAREAS %1,0,%2").arg(t, a.fid));
    EXPECT_TRUE(c.waitFor(QStringLiteral("SS_INVALID_CMD CS_SETAREAS,围栏%1不存在").arg(a.fid), 10000));
    // Kind 3 without a list clears terminal t only, so the second terminal's assignment of b
    // remains, leaving 1.
    c.send(QStringLiteral("CS_SETAREAS %1,3").arg(t));
    EXPECT_TRUE(c.waitFor(QStringLiteral("SC_REPLAY %1,围栏已全部删除").arg(t), 10000));
    EXPECT_TRUE(watchedFences(0).isEmpty());
    EXPECT_EQ(store().fenceAssignments().size(), 1);
}

// The whole loop: a stored fence sent to a terminal over the link, the terminal driven
// through it on demand, and the console receiving the entering alarm in field 9.
TEST_F(FenceTest, DriveThroughRaisesTheEnteringAlarmOnTheLink)
{
    FenceRow row;
    // Eight vertices trace a square from 100.60 to 100.70 and 40.70 to 40.80, with a notch cut
    // down from the north edge between 100.64 and 100.66 to 40.74.
    row.areatype = QStringLiteral("2");
    // A concave fence far from where the demo fleet drives, so that only the drive crosses it.
    row.points =
        QStringLiteral("100.60,40.70;100.70,40.70;100.70,40.80;100.66,40.80;100.66,40.74;100.64,40.74;"
                       "100.64,40.80;100.60,40.80;");
    row.alarmtype = QStringLiteral("40");
    const Reply saved = readReply(upload(row.upload()));
    ASSERT_EQ(saved.resultCode, QStringLiteral("1")) << saved.msg.toStdString();

    LinkClient c;
    ASSERT_TRUE(c.connectTo(m_server->server->linkPort()));
    c.send(loginLine(QStringLiteral("admin"), m_server->password(QStringLiteral("admin"))));
    ASSERT_TRUE(c.waitFor(QStringLiteral("CS_LOGINEND"), 10000));
    const QString t = simulator().terminals()[3].terminal;
    const QString plate = simulator().terminals()[3].plate;
    // Ends with '&' so the credentials can be appended per user.
    const QString drive = base() + QStringLiteral("DriveThrough?terminal=%1&fence=%2&").arg(t, saved.fid);

    // Not yet assigned: refused with the reason.
    const Reply early = readReply(httpCall(QUrl(drive + credentials(QStringLiteral("admin")))));
    EXPECT_EQ(early.resultCode, QStringLiteral("0"));
    EXPECT_TRUE(early.msg.contains(QStringLiteral("未配置"))) << early.msg.toStdString();

    c.send(QStringLiteral("CS_SETAREAS %1,0,%2;").arg(t, saved.fid));
    ASSERT_TRUE(c.waitFor(QStringLiteral("SC_REPLAY %1,围栏设置成功(1个)").arg(t), 10000));
    // An operator may not drive vehicles around.
    EXPECT_EQ(readReply(httpCall(QUrl(drive + credentials(QStringLiteral("viewer"))))).resultCode,
              QStringLiteral("0"));
    // Starts one second early so the alarm's time falls inside the query window despite
    // whole-second times.
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    const Reply go = readReply(httpCall(QUrl(drive + credentials(QStringLiteral("admin")))));
    ASSERT_EQ(go.resultCode, QStringLiteral("1")) << go.msg.toStdString();

    QStringList field9;
    bool entered = false;
    // Reads up to 2000 reports, skipping those of other terminals (field 1), and stops at the
    // first entering alarm. The field 9 values seen are kept for the failure message, and the
    // alarm report must have 13 fields.
    for (int i = 0; i < 2000 && !entered; ++i) {
        const auto line = c.waitFor(QStringLiteral("SS_GPSPOS "), 15000);
        ASSERT_TRUE(line.has_value())
            << "no report; alarms so far: " << field9.join(QLatin1Char(' ')).toStdString();
        const QStringList f = line->mid(10).split(QLatin1Char(','));
        if (f.value(1) != t)
            continue;
        field9.append(f.value(9));
        entered = f.value(9) == QStringLiteral("驶入报警");
        if (entered) {
            EXPECT_EQ(f.value(0), plate);
            EXPECT_EQ(f.size(), 13);
        }
    }
    EXPECT_TRUE(entered) << field9.join(QLatin1Char(' ')).toStdString();
    // The alarm is recorded like every other for the alarm query (by the history writer).
    ASSERT_TRUE(m_server->server->flushHistory());
    int recorded = 0;
    store().alarms(before, QDateTime::currentDateTime().addSecs(1), QStringLiteral("驶入报警"),
                   [&](const Store::Alarm &a) {
                       // Counts only this vehicle's alarms, since other vehicles could record the
                       // same kind in the window.
                       recorded += a.vehicleId == simulator().terminals()[3].vehicleId;
                       return true;
                   });
    EXPECT_EQ(recorded, 1);
    // Leaving follows.
    const auto left = c.waitFor(QStringLiteral("SS_GPSPOS %1,%2,").arg(plate, t), 15000);
    ASSERT_TRUE(left.has_value());
    EXPECT_EQ(left->mid(10).split(QLatin1Char(',')).value(9), QStringLiteral("驶出报警"));
}

// The administrators' tool asks the running fleetd for the drive, with the password from the
// environment or from standard input.
TEST_F(FenceTest, FleetctlStartsTheDrive)
{
    const Reply saved = readReply(upload(FenceRow().upload()));
    ASSERT_EQ(saved.resultCode, QStringLiteral("1"));
    // The fence is assigned in both the store and the simulator directly, without a link command.
    ASSERT_TRUE(store().assignFences(simulator().terminals()[2].vehicleId, {saved.fid.toInt()}));
    simulator().assignFences(2, {saved.fid.toInt()});
    const QString t = simulator().terminals()[2].terminal;
    const QString url = QStringLiteral("http://127.0.0.1:%1").arg(m_server->server->httpPort());
    const QString admin = m_server->password(QStringLiteral("admin"));
    struct Case
    {
        // The cases cover the password from the environment, the password from standard input, a
        // wrong password and an unknown fence.
        QString envPassword; // empty: none set
        QByteArray input;
        QString fence;
        int exitCode;
        QString text; // in standard output (0) or standard error
    } cases[] = {
        {admin, {}, saved.fid, 0, QStringLiteral("将驶过围栏%1").arg(saved.fid)},
        {QString(), admin.toUtf8() + "\n", saved.fid, 0, QStringLiteral("将驶过围栏%1").arg(saved.fid)},
        {admin + QLatin1Char('x'), {}, saved.fid, 1, QStringLiteral("用户名或密码错误")},
        {admin, {}, QStringLiteral("4711"), 1, QStringLiteral("围栏4711不存在")},
    };
    for (const Case &c : cases) {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Drops any inherited value so that only the case decides whether the tool finds a
        // password in the environment.
        env.remove(QStringLiteral("FLEETCTL_PASSWORD"));
        if (!c.envPassword.isEmpty())
            env.insert(QStringLiteral("FLEETCTL_PASSWORD"), c.envPassword);
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(FLEETCTL_BINARY),
                {QStringLiteral("drive-through"), url, QStringLiteral("admin"), t, c.fence});
        p.write(c.input);
        // Closing the channel lets a tool that reads the password from standard input see its end.
        p.closeWriteChannel();
        // The server runs in this process: its event loop must turn while the tool waits.
        ASSERT_TRUE(QTest::qWaitFor([&] { return p.state() == QProcess::NotRunning; }, 20000));
        EXPECT_EQ(p.exitCode(), c.exitCode) << c.text.toStdString();
        const QString text =
            QString::fromUtf8(c.exitCode == 0 ? p.readAllStandardOutput() : p.readAllStandardError());
        EXPECT_TRUE(text.contains(c.text)) << text.toStdString();
    }
}

TEST_F(FenceTest, MalformedFenceAndAreaCommandsAreRefused)
{
    QString many;
    // Builds "1;2;...;65;", which is 65 ids, one over the limit of 64.
    for (int i = 1; i <= 65; ++i)
        many += QString::number(i) + QLatin1Char(';');
    LinkClient c;
    ASSERT_TRUE(c.connectTo(m_server->server->linkPort()));
    c.send(loginLine(QStringLiteral("admin"), m_server->password(QStringLiteral("admin"))));
    ASSERT_TRUE(c.waitFor(QStringLiteral("CS_LOGINEND"), 10000));
    const QString t = simulator().terminals()[0].terminal;
    struct Case
    {
        QString line;
        QString refusal;
    } cases[] = {
        {QStringLiteral("CS_SETAREAS %1,0").arg(t), QStringLiteral("CS_SETAREAS,缺少围栏编号")},
        {QStringLiteral("CS_SETAREAS %1,0,3;x;").arg(t), QStringLiteral("CS_SETAREAS,围栏编号无效")},
        {QStringLiteral("CS_SETAREAS %1,0,-3;").arg(t), QStringLiteral("CS_SETAREAS,围栏编号无效")},
        {QStringLiteral("CS_SETAREAS %1,0,%2").arg(t, many),
         QStringLiteral("CS_SETAREAS,每辆车最多配置64个围栏")},
        {QStringLiteral("CS_SETAREAS %1,0,77;").arg(t), QStringLiteral("CS_SETAREAS,围栏77不存在")},
        {QStringLiteral("CS_SETAREA %1,64,O,113.5,34.8,113.7,34.6,30,sp").arg(t),
         QStringLiteral("CS_SETAREA,区域参数无效")},
        {QStringLiteral("CS_SETAREA %1,5,O,113.5,34.8,113.7,34.6,-1,sp").arg(t),
         QStringLiteral("CS_SETAREA,区域参数无效")},
        {QStringLiteral("CS_SETAREA %1,5,O,213.5,34.8,113.7,34.6,30,sp").arg(t),
         QStringLiteral("CS_SETAREA,区域参数无效")},
        {QStringLiteral("CS_SETAREA %1,5,I,113.5,34.8,113.5,34.6,30,sp").arg(t),
         QStringLiteral("CS_SETAREA,区域参数无效")},
        {QStringLiteral("CS_SETAREA %1,5,O,inf,34.8,113.7,34.6,30,sp").arg(t),
         QStringLiteral("CS_SETAREA,区域参数无效")},
    };
    for (const Case &k : cases) {
        c.send(k.line);
        const auto answer = c.waitFor(QStringLiteral("SS_INVALID_CMD "), 10000);
        ASSERT_TRUE(answer.has_value()) << k.line.toStdString();
        // mid(15) drops the 15 characters of "SS_INVALID_CMD ", leaving the command name and the
        // reason.
        EXPECT_EQ(answer->mid(15), k.refusal) << k.line.toStdString();
    }
    // No refused command may leave a watch on the terminal or an assignment in the store.
    EXPECT_TRUE(simulator().terminals()[0].watches.isEmpty());
    EXPECT_TRUE(store().fenceAssignments().isEmpty());
    // Corners in either order make the same area.
    c.send(QStringLiteral("CS_SETAREA %1,5,I,113.7,34.6,113.5,34.8,30,sp").arg(t));
    ASSERT_TRUE(c.waitFor(QStringLiteral("SC_REPLAY %1,区域设置成功(5)").arg(t), 10000));
    ASSERT_EQ(simulator().terminals()[0].watches.size(), 1);
    const Fencing::Box box = simulator().terminals()[0].watches[0].area;
    EXPECT_EQ(box.west, 113.5);
    EXPECT_EQ(box.east, 113.7);
    EXPECT_EQ(box.south, 34.6);
    EXPECT_EQ(box.north, 34.8);
}
