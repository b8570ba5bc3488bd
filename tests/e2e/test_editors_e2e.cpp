// The editors' documents against a real fleetd, from the console's side.
//
// The geofence loop: a fence saved with U021 (and saved again as the same fence), read back
// from Q022, assigned to a vehicle over the link, and the vehicle's crossing arriving as
// "驶入报警" and "驶出报警" in the alarm book. The company records: U001, Q003, the new
// company reaching the logged-in console's tree over the link, U006. The vehicle records:
// U002, Q004 and U005 with the new vehicle reporting to the console. The users: U003, Q005,
// Q006 and U004, with the narrowed vehicle set seen at the user's next login.
#include "admin/companyrecord.h"
#include "admin/userrecord.h"
#include "admin/vehiclerecord.h"
#include "app/appshell.h"
#include "fleet/alarmbook.h"
#include "fleet/sinks.h"
#include "map/geofence.h"
#include "net/http.h"
#include "net/upload.h"
#include "serverfixture.h"
#include "session/consolesession.h"
#include "session/logincontroller.h"
#include "support/tempdir.h"

#include <QSignalSpy>
#include <QTest>

#include <future>

#include <gtest/gtest.h>

namespace {

// Does the same alarm forwarding as the commands test. Each copy sits in its own anonymous
// namespace, so the two definitions do not clash at link time.
struct BookWindow : AlarmWindowSink
{
    explicit BookWindow(AlarmBook &book) : book(book) {}
    void ensureAlarmWindow(bool) override {}
    void AddAlarm(RGps &row, bool) override { book.AddAlarm(row); }
    AlarmBook &book;
};

// Runs a server with default options and a console session against it, with no VehicleCommands.
// Members are built in declaration order, so the server exists before its ports are written into
// the configuration.
class EditorsEndToEnd : public ::testing::Test
{
protected:
    EditorsEndToEnd()
        : shell(folder.path()), session(shell, clock, transport), login(session)
    {
        shell.initialiseStorage();
        shell.config().WriteConfig("serverip", "127.0.0.1");
        shell.config().WriteConfig("dbserverport", QString::number(server.server->httpPort()));
        shell.config().WriteConfig("serverport", QString::number(server.server->linkPort()));
        login.setReplyWaitMs(2000);
    }

    void logIn()
    {
        QSignalSpy ok(&login, &LoginController::loginSucceeded);
        login.DoLogin("admin", server.password("admin"), false);
        ASSERT_TRUE(QTest::qWaitFor([&] { return ok.count() > 0; }, 15000));
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return !session.model.isLoading() && session.model.rowCount() > 0; }, 10000));
    }

    // The admin name and password, encrypted with the shell's cipher and written as hex, go into
    // every upload and query address. value() expects the encryption to succeed.
    QString userHex() const { return shell.cipher().EncryptHex(QStringLiteral("admin")).value(); }
    QString passwordHex() const { return shell.cipher().EncryptHex(server.password("admin")).value(); }

    // A transfer on a worker while this thread's event loop serves fleetd, as the windows do.
    template <class F> auto offThread(F f)
    {
        // The transfer runs on another thread while qWaitFor spins this thread's event loop,
        // polling the future with a zero timeout. A blocking call on this thread would leave the
        // server and session unserved. get() still waits for the result even if the 20 s wait ran
        // out.
        auto answer = std::async(std::launch::async, f);
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 20000));
        return answer.get();
    }

    Upload::Reply save(const Geofence &fence)
    {
        // The address and document are built on this thread. The lambda captures them by
        // reference, which holds because offThread does not return before the worker has finished.
        const QString address = Upload::Address(session.settings, userHex(), passwordHex());
        const QString document = Upload::Document(QStringLiteral("U021"), U021Body(fence));
        return offThread([&] {
            QString error;
            Upload::Reply r = Upload::Post(transport, address, document, &error);
            // A transport error fails the test, but the reply is returned either way.
            EXPECT_TRUE(error.isEmpty()) << error.toStdString();
            return r;
        });
    }

    bool logged(const QString &tail, int ms = 10000)
    {
        return QTest::qWaitFor(
            [&] {
                for (const QString &l : session.log.lines())
                    if (l.endsWith(tail))
                        return true;
                return false;
            },
            ms);
    }

    // Works like save for any document type and body.
    Upload::Reply post(const QString &type, const QString &body)
    {
        const QString address = Upload::Address(session.settings, userHex(), passwordHex());
        return offThread([&] {
            QString error;
            Upload::Reply r = Upload::Post(transport, address, Upload::Document(type, body), &error);
            EXPECT_TRUE(error.isEmpty()) << error.toStdString();
            return r;
        });
    }
    // A plain GET run on a worker thread; it returns the body text.
    QString get(const QString &url)
    {
        return offThread([&] { return HttpGet(transport, url); });
    }

    ServerUnderTest server;
    TestFolder folder;
    ManualClock clock{QDateTime::currentDateTime()};
    CurlTransport transport{HttpOptions{2000, 1024, 5}};
    AppShell shell;
    ConsoleSession session;
    LoginController login;
};

} // namespace

TEST_F(EditorsEndToEnd, DrawnFenceStoredAssignedAndCrossed)
{
    AlarmBook book(session.options, clock, &session.link, &session.notifier);
    BookWindow window(book);
    session.alarms.setWindow(&window);
    logIn();

    // A concave polygon, as the editor would send it, far from where the demo fleet drives.
    GeofenceForm form;
    form.name = QStringLiteral(" 西区<仓库> ");
    form.switches[3] = true; // 进区域报给平台
    form.switches[5] = true; // 出区域报给平台
    Geofence shape;
    // Eight corners of a U shape. A notch between 100.64 and 100.66 runs down from the top edge at
    // 40.80 to 40.74, which makes the polygon concave. The text keeps its trailing semicolon.
    shape.areatype = 2;
    shape.points = QStringLiteral("100.60,40.70;100.70,40.70;100.70,40.80;100.66,40.80;100.66,40.74;"
                                  "100.64,40.74;100.64,40.80;100.60,40.80;");
    GeofenceCheck check = CheckGeofence(form, shape);
    ASSERT_TRUE(check.problem.isEmpty());
    // The first save returns the new fence's number in fid, which must be positive.
    const Upload::Reply first = save(check.fence);
    ASSERT_TRUE(first.ok) << first.msg.toStdString();
    const int fid = first.fid.toInt();
    ASSERT_GT(fid, 0);
    // The editor takes the number over: the second save updates the same fence.
    check.fence.areaid = fid;
    check.fence.areaname = QStringLiteral("西区仓库");
    const Upload::Reply second = save(check.fence);
    ASSERT_TRUE(second.ok) << second.msg.toStdString();

    const QString q022 = Q022Address(shell.endpoints().currentQueryAddress, userHex(), passwordHex());
    const QList<Geofence> fences = ReadGeofences(offThread([&] { return HttpGet(transport, q022); }));
    // Exactly one fence comes back, carrying the second save's name and the points text exactly as
    // it was sent.
    ASSERT_EQ(fences.size(), 1);
    EXPECT_EQ(fences[0].areaid, fid);
    EXPECT_EQ(fences[0].areaname, QStringLiteral("西区仓库"));
    EXPECT_EQ(fences[0].areatype, 2);
    EXPECT_EQ(fences[0].alarmtype, QStringLiteral("40"));
    EXPECT_EQ(fences[0].points, shape.points);

    // The third row's terminal is given the fence over the link, and its reply says one fence was
    // set.
    const RGps *row = session.model.row(2);
    ASSERT_NE(row, nullptr);
    const QString terminal = row->terminalNo;
    ASSERT_TRUE(session.link.SendLine(AssignFencesLine(terminal, FenceList({fid}))));
    ASSERT_TRUE(logged(QStringLiteral("围栏设置成功(1个)")));
    // The service now names the vehicle beside its fence.
    const QList<Geofence> assigned = ReadGeofences(offThread([&] { return HttpGet(transport, q022); }));
    ASSERT_EQ(assigned.size(), 1);
    EXPECT_EQ(assigned[0].car, row->plate);

    // section(0, -2) drops the last path segment of the query address, so a/b/c becomes a/b.
    // FillTemplate then fills the four %s in order.
    const QString drive = shell.endpoints().currentQueryAddress.section(QLatin1Char('/'), 0, -2)
                          + FillTemplate(QStringLiteral("/DriveThrough?terminal=%s&fence=%s&UserName=%s&PassWord=%s"),
                                         {terminal, QString::number(fid), userHex(), passwordHex()});
    // This reply uses the same ok/msg form as the uploads.
    const Upload::Reply go = Upload::Reply::parse(offThread([&] { return HttpGet(transport, drive); }));
    ASSERT_TRUE(go.ok) << go.msg.toStdString();

    // True once the book holds an alarm with this text for the assigned terminal. Entry and exit
    // each get 30 s.
    auto alarmed = [&](const QString &text) {
        for (int i = 0; i < book.count(); ++i)
            if (book.entry(i).terminalNo == terminal && book.entry(i).alarmText == text)
                return true;
        return false;
    };
    EXPECT_TRUE(QTest::qWaitFor([&] { return alarmed(QStringLiteral("驶入报警")); }, 30000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return alarmed(QStringLiteral("驶出报警")); }, 30000));
    // Detached before the book and window on this stack go away.
    session.alarms.setWindow(nullptr);
}

TEST_F(EditorsEndToEnd, CompanySavedLoadedSeenInTheTreeAndDeleted)
{
    logIn();
    const GroupNode *top = nullptr;
    // The loop keeps the last company directly under the root, and that company becomes the new
    // one's parent.
    for (const auto &c : session.model.root()->children)
        if (c->isCompany)
            top = c.get();
    ASSERT_NE(top, nullptr);

    CompanyRecord record;
    record.pid = top->ownId;
    record.companyname = QStringLiteral("夜班车队");
    // An ampersand and angle brackets show that the body is escaped and that the same text is read
    // back.
    record.manager = QStringLiteral("王&芳");
    record.remark = QStringLiteral("<备注>");
    const QString address = Upload::Address(session.settings, userHex(), passwordHex());
    // A local copy of the fixture's post that uses an address built once for this test.
    auto post = [&](const QString &type, const QString &body) {
        return offThread([&] {
            QString error;
            Upload::Reply r = Upload::Post(transport, address, Upload::Document(type, body), &error);
            EXPECT_TRUE(error.isEmpty()) << error.toStdString();
            return r;
        });
    };
    const Upload::Reply saved = post(QStringLiteral("U001"), CompanyRules::U001Body(record));
    ASSERT_TRUE(saved.ok) << saved.msg.toStdString();
    // fid carries the new company's id.
    const qint64 id = saved.fid.toLongLong();
    ASSERT_GT(id, 0);
    // The link hands the new company to this console's tree, under its parent.
    ASSERT_TRUE(QTest::qWaitFor([&] { return session.model.findCompany(QString::number(id)) != nullptr; }, 10000));
    EXPECT_EQ(session.model.findCompany(QString::number(id))->parent, top);

    const QString q003 =
        CompanyRules::Q003Address(shell.endpoints().currentQueryAddress, id, userHex(), passwordHex());
    const CompanyRules::Loaded loaded =
        CompanyRules::ReadQ003(offThread([&] { return HttpGet(transport, q003); }), id);
    ASSERT_TRUE(loaded.found);
    EXPECT_EQ(loaded.record.companyname, record.companyname);
    EXPECT_EQ(loaded.record.manager, record.manager); // escaped on the way, the same text back
    EXPECT_EQ(loaded.record.remark, record.remark);
    EXPECT_EQ(loaded.record.pid, record.pid);

    // The same name twice under one parent is refused with the service's words.
    CompanyRecord twin = record;
    const Upload::Reply refused = post(QStringLiteral("U001"), CompanyRules::U001Body(twin));
    EXPECT_FALSE(refused.ok);
    EXPECT_FALSE(refused.msg.isEmpty());

    const Upload::Reply removed = post(QStringLiteral("U006"), CompanyRules::U006Body(id));
    EXPECT_TRUE(removed.ok) << removed.msg.toStdString();
    // After U006, the same Q003 query comes back refused.
    const CompanyRules::Loaded gone =
        CompanyRules::ReadQ003(offThread([&] { return HttpGet(transport, q003); }), id);
    EXPECT_TRUE(gone.refused);
}

TEST_F(EditorsEndToEnd, VehicleAddedReportsIsEditedAndDeleted)
{
    logIn();
    // A company that already has vehicles.
    const GroupNode *company = session.model.row(0)->node ? session.model.row(0)->node->parent : nullptr;
    ASSERT_NE(company, nullptr);
    // The row count before the add, used to check that the count goes up by exactly one.
    const int rows = session.model.rowCount();

    VehicleRules::Record r;
    // Every field is first set to empty so that the body carries all of its elements. The fields
    // under test are then filled in, several with characters that need escaping.
    for (const VehicleRules::Field &f : VehicleRules::Fields())
        r.set(f.element, QString());
    r.set("pid", company->ownId);
    r.set("carno", QStringLiteral("豫Z<9>&1"));
    r.set("sim", QStringLiteral("13900009999"));
    r.set("gpsno", QStringLiteral("13999990001"));
    r.set("manname", QStringLiteral("O'车主"));
    r.set("engineno", QStringLiteral("E-77"));
    r.set("frameno", QStringLiteral("F-88"));
    r.set("carsort", QStringLiteral("普货"));
    r.set("bxlx", QStringLiteral("-1"));
    r.set("jyqy", QStringLiteral("2"));
    r.set("carcolor", QStringLiteral("2"));
    r.set("traffi", QStringLiteral("021"));
    r.set("video", QStringLiteral("2"));
    r.set("voice", QStringLiteral("1"));
    r.set("remark", QStringLiteral("新车"));
    r.set("insertdate", QStringLiteral("2026-12-01"));
    const Upload::Reply saved = post(QStringLiteral("U002"), VehicleRules::U002Body(r));
    ASSERT_TRUE(saved.ok) << saved.msg.toStdString();
    r.id = saved.fid.toLongLong();
    ASSERT_GT(r.id, 0);
    // The reply also names the company the vehicle was filed under.
    EXPECT_EQ(saved.pid, company->ownId);

    // What the editor does after the save, then the link: the vehicle is there and reports.
    session.model.UpsertVehicle(QString::number(r.id), company->ownId, QString(), 1, QStringLiteral("2"), QString(),
                                company->name, QStringLiteral("13999990001"), QString(), QStringLiteral("豫Z<9>&1"));
    RGps *row = session.model.findVehicle(u"13999990001");
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(session.model.rowCount(), rows + 1);
    // The first report is recognised by a nonzero time and longitude, and a later report shows
    // that the vehicle keeps reporting.
    ASSERT_TRUE(QTest::qWaitFor([&] { return row->gpsTime != 0 && row->longitude != 0; }, 20000));
    const qint64 firstReport = row->gpsTime;
    ASSERT_TRUE(QTest::qWaitFor([&] { return row->gpsTime > firstReport; }, 45000)); // it moves on

    // Q004 gives back what was stored, field for field.
    const VehicleRules::Loaded loaded = VehicleRules::ReadQ004(
        get(VehicleRules::Q004Address(shell.endpoints().currentQueryAddress, r.id, userHex(), passwordHex())));
    ASSERT_TRUE(loaded.found);
    // Fields that were sent empty are not compared.
    for (const VehicleRules::Field &f : VehicleRules::Fields()) {
        const QString sent = r.value(f.element);
        if (!sent.isEmpty())
            EXPECT_EQ(loaded.present.value(QLatin1String(f.element)), sent) << f.element;
    }

    // A terminal number already in use is refused in the service's words.
    VehicleRules::Record twin = r;
    // id -1 makes this a new record that reuses the terminal number under a different plate.
    twin.id = -1;
    twin.set("carno", QStringLiteral("豫Z2"));
    const Upload::Reply duplicate = post(QStringLiteral("U002"), VehicleRules::U002Body(twin));
    EXPECT_FALSE(duplicate.ok);
    EXPECT_FALSE(duplicate.msg.isEmpty());

    // A new terminal number: the row is re-keyed and reports go on under the new number.
    r.set("gpsno", QStringLiteral("13999990002"));
    const Upload::Reply changed = post(QStringLiteral("U002"), VehicleRules::U002Body(r));
    ASSERT_TRUE(changed.ok) << changed.msg.toStdString();
    session.model.UpsertVehicle(QString::number(r.id), company->ownId, QString(), 1, QStringLiteral("2"), QString(),
                                company->name, QStringLiteral("13999990002"), QStringLiteral("13999990001"),
                                QStringLiteral("豫Z<9>&1"));
    // The same row object is found under the new number.
    EXPECT_EQ(session.model.findVehicle(u"13999990002"), row);
    const qint64 beforeRekey = row->gpsTime;
    // Terminals report every 30 s.
    ASSERT_TRUE(QTest::qWaitFor([&] { return row->gpsTime > beforeRekey; }, 45000));
    EXPECT_EQ(session.model.findVehicle(u"13999990001"), nullptr);
    EXPECT_EQ(session.model.rowCount(), rows + 1);

    const Upload::Reply removed = post(QStringLiteral("U005"), VehicleRules::U005Body(r.id));
    ASSERT_TRUE(removed.ok) << removed.msg.toStdString();
    // Drops the row locally, as the editor does after U005.
    session.model.DeleteVehicle(r.id, QStringLiteral("13999990002"));
    EXPECT_EQ(session.model.rowCount(), rows);
    // No more reports: a report of an unknown terminal would bring a row back.
    QTest::qWait(3000);
    EXPECT_EQ(session.model.findVehicle(u"13999990002"), nullptr);
    // After deletion, Q004 for this id is refused.
    EXPECT_TRUE(VehicleRules::ReadQ004(get(VehicleRules::Q004Address(shell.endpoints().currentQueryAddress, r.id,
                                                                     userHex(), passwordHex())))
                    .refused);
}

TEST_F(EditorsEndToEnd, MonitoringUserSeesOnlyItsVehiclesAtItsNextLogin)
{
    logIn();
    const RGps *a = session.model.row(0);
    const RGps *b = session.model.row(session.model.rowCount() - 1);
    // Two different vehicles, from the first and the last row, become the user's set. The user is
    // filed under the first vehicle's company.
    ASSERT_NE(a->vehicleId, b->vehicleId);
    const GroupNode *company = a->node ? a->node->parent : nullptr;
    ASSERT_NE(company, nullptr);

    UserRules::User u;
    u.dw = company->ownId;
    u.nm = QStringLiteral("watch01");
    // The password includes an ampersand so that it goes through the body's escaping.
    u.mm = QStringLiteral("Pw-1234&x");
    u.xm = QStringLiteral("值班员");
    const Upload::Reply saved =
        post(QStringLiteral("U003"), UserRules::U003Body(u, 0, {a->vehicleId, b->vehicleId}));
    ASSERT_TRUE(saved.ok) << saved.msg.toStdString();
    // fid is the new user's id, used later for the second save and the delete.
    u.id = saved.fid;
    ASSERT_FALSE(u.id.isEmpty());

    // The list shows the new user with the password masked; Q006 gives its vehicles.
    const QString base = shell.endpoints().currentQueryAddress;
    bool ok = false;
    // ok reports whether the Q005 list could be read.
    const QList<UserRules::User> users = UserRules::ReadQ005(get(UserRules::Q005Address(base, userHex(), passwordHex())), &ok);
    ASSERT_TRUE(ok);
    const auto it = std::find_if(users.begin(), users.end(), [&](const UserRules::User &x) { return x.id == u.id; });
    ASSERT_NE(it, users.end());
    EXPECT_EQ(it->nm, u.nm);
    // The list gives back the mask instead of the password.
    EXPECT_EQ(it->mm, UserRules::PasswordMask());
    EXPECT_EQ(it->lv, QStringLiteral("0"));
    EXPECT_EQ(UserRules::ReadQ006(get(UserRules::Q006Address(base, u.id, userHex(), passwordHex()))),
              (QSet<QString>{a->vehicleId, b->vehicleId}));

    // Its login lists exactly those two vehicles.
    auto vehiclesAtLogin = [&](const QString &password) {
        // A raw client on the link port logs in as the new user. Only a reply starting with
        // CS_LOGINREPLAY 2 is followed by reading vehicle lines up to CS_LOGINEND, for at most 10
        // s.
        LinkClient client;
        EXPECT_TRUE(client.connectTo(server.server->linkPort()));
        client.send(loginLine(u.nm, password));
        const auto reply = client.waitFor(QStringLiteral("CS_LOGINREPLAY"));
        QStringList lines;
        if (reply && reply->startsWith(QStringLiteral("CS_LOGINREPLAY 2")))
            client.waitFor(QStringLiteral("CS_LOGINEND"), 10000, &lines);
        QSet<QString> ids;
        for (const QString &l : std::as_const(lines)) {
            // mid(8) drops the eight characters of "CS_INFO ". On a line with more than six
            // comma-separated fields, the fourth field is the vehicle id.
            const QStringList f = l.mid(8).split(QLatin1Char(','));
            if (l.startsWith(QStringLiteral("CS_INFO ")) && f.size() > 6)
                ids.insert(f[3]);
        }
        // An empty reply string is returned when no reply came.
        return std::make_pair(reply.value_or(QString()), ids);
    };
    auto [reply, ids] = vehiclesAtLogin(u.mm);
    EXPECT_TRUE(reply.startsWith(QStringLiteral("CS_LOGINREPLAY 2,3"))) << reply.toStdString();
    EXPECT_EQ(ids, (QSet<QString>{a->vehicleId, b->vehicleId}));

    // Saved again with the mask, the password stays; narrowed to one vehicle.
    u.mm = UserRules::PasswordMask();
    ASSERT_TRUE(post(QStringLiteral("U003"), UserRules::U003Body(u, 0, {b->vehicleId})).ok);
    std::tie(reply, ids) = vehiclesAtLogin(QStringLiteral("Pw-1234&x"));
    EXPECT_EQ(ids, (QSet<QString>{b->vehicleId}));

    // Deleted, it cannot log in.
    ASSERT_TRUE(post(QStringLiteral("U004"), UserRules::U004Body(u.id)).ok);
    std::tie(reply, ids) = vehiclesAtLogin(QStringLiteral("Pw-1234&x"));
    EXPECT_FALSE(reply.startsWith(QStringLiteral("CS_LOGINREPLAY 2"))) << reply.toStdString();
    EXPECT_TRUE(ids.isEmpty());
}
