// The vehicle editor, the user list and editor, the MAC dialog and the system options,
// clicked through against a scripted query service.
#include "admin/companywindow.h"
#include "admin/optionswindow.h"
#include "admin/userwindows.h"
#include "admin/vehiclewindow.h"
#include "app/appshell.h"
#include "app/cipher.h"
#include "app/clock.h"
#include "app/configstore.h"
#include "app/endpoints.h"
#include "app/gbk.h"
#include "commands/commandfleet.h"
#include "fleet/addressworker.h"
#include "fleet/livelistmodel.h"
#include "map/mappanel.h"
#include "map/ntuwgs.h"
#include "map/tfrmmap.h"
#include "monitor/mainwindow.h"
#include "net/http.h"
#include "net/queryclient.h"
#include "net/upload.h"
#include "session/consolesession.h"
#include "session/logincontroller.h"
#include "support/scriptedprompter.h"
#include "support/tempdir.h"

#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMutex>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSemaphore>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>
#include <QTreeWidget>

#include <deque>
#include <memory>

namespace {

// GETs are answered by the first entry of `queries` whose key the address contains; each
// upload is recorded and answered from `replies` in turn. A GET whose address contains
// `heldKey` waits until the test releases `gate`, so a window can be looked at while its
// query is under way.
struct Service
{
    // Held by the transport while it reads the script or records a request, because queries can
    // run on worker threads while the GUI thread waits.
    QMutex lock;
    // Ordered (key, reply) pairs. A GET is answered by the first pair whose key is a substring of
    // the address, so a narrower key must come before a broader one. A GET that matches no key
    // gets an empty body.
    QList<QPair<QString, QString>> queries;
    // Each post takes the front reply and removes it. With the deque empty, the post throws
    // HttpError, which is how the tests make a transfer fail.
    std::deque<QString> replies;
    // One entry per upload: the address with its query string cut off, a space, then the body as
    // the post method reassembles and decodes it.
    QStringList posts;
    // Every GET address, in arrival order, recorded before any wait on the gate, so a held query
    // is already listed.
    QStringList gets;
    // An empty value holds nothing; otherwise any GET whose address contains this text blocks on
    // the gate.
    QString heldKey;
    // Starts with zero permits, so a held GET blocks until the test calls release(). Each
    // release() lets exactly one held GET through.
    std::shared_ptr<QSemaphore> gate = std::make_shared<QSemaphore>();
};

// Answers the windows' HTTP calls from a Service. The consoles' factories make a new one for each
// request, all pointing at the same Service, so every request shares one script and one record.
class Transport : public HttpTransport
{
public:
    // The gate pointer is copied here so the semaphore stays alive for a worker that is still
    // blocked in get().
    explicit Transport(Service &s) : m_s(s), m_gate(s.gate) {}
    // For example, with queries {("Q004", r)} and heldKey "Q006", a GET for
    // "...QueryNum=Q004&fid=2&" is recorded and answered with r at once. A Q006 address is
    // recorded, answered empty and held.
    QByteArray get(const QString &url) override
    {
        QByteArray answer;
        bool held = false;
        {
            QMutexLocker l(&m_s.lock);
            m_s.gets.append(url);
            for (const auto &[key, reply] : std::as_const(m_s.queries)) {
                if (url.contains(key)) {
                    // Replies are scripted as text and returned as GBK-encoded bytes.
                    answer = Gbk::encode(reply);
                    break;
                }
            }
            // Decided while the lock is still held, so a test that changes heldKey cannot be seen
            // half-way.
            held = !m_s.heldKey.isEmpty() && url.contains(m_s.heldKey);
        }
        // Takes one permit. The console destructors release 100 so no worker is left blocked here.
        if (held)
            m_gate->acquire();
        // Empty when no key matched, which the tests use to script "no answer".
        return answer;
    }
    // Keeps the body up to and including its first '='. The rest turns '+' into a blank, is
    // percent-decoded, then GBK-decoded. If there is no '=', eq is -1, nothing is kept and the
    // whole body is decoded. For example, "a=b+c%41" to ".../Upload?x" is recorded as ".../Upload
    // a=b cA".
    QByteArray post(const QString &url, const QByteArray &body, const QByteArray &) override
    {
        QMutexLocker l(&m_s.lock);
        const qsizetype eq = body.indexOf('=');
        QByteArray rest = body.mid(eq + 1);
        // '+' becomes a blank before percent-decoding, so a plus sent as %2B still comes out as
        // '+'.
        rest.replace('+', ' ');
        m_s.posts.append(url.section(QLatin1Char('?'), 0, 0) + QLatin1Char(' ') + body.left(eq + 1)
                         + Gbk::decode(QByteArray::fromPercentEncoding(rest)));
        // A throw, not an empty reply, so the window goes down its transfer-failure path.
        if (m_s.replies.empty())
            throw HttpError("no reply scripted");
        const QString r = m_s.replies.front();
        m_s.replies.pop_front();
        return Gbk::encode(r);
    }
    // Nothing is ever in flight apart from held GETs, which only the gate releases.
    void cancelAll() override {}

private:
    // A reference to the owning console's service: a transport must not outlive it, which is why
    // only the gate is shared.
    Service &m_s;
    std::shared_ptr<QSemaphore> m_gate; // outlives the service for a worker still waiting
};

// Clicks the tool-bar button that shows the action, so the press goes through the widget as a
// user's would. Clicking a disabled button does nothing, which one test relies on. The test fails
// if the action is null or not on any tool bar.
void clickAction(QAction *a)
{
    QVERIFY(a);
    // An action can sit on menus too, so only tool bars are searched, and the first button found
    // is clicked.
    for (QObject *o : a->associatedObjects())
        if (auto *bar = qobject_cast<QToolBar *>(o))
            if (auto *b = qobject_cast<QToolButton *>(bar->widgetForAction(a))) {
                QTest::mouseClick(b, Qt::LeftButton);
                return;
            }
    // Reached when no tool bar carries the action.
    QFAIL("no button for the action");
}

// The text every recorded upload body starts with, up to its type code such as U002.
const QString kDoc = QStringLiteral("<?xml version=\"1.0\" encoding=\"GBK\"?><Root><head><type>");
// A plain success reply: resultCode 1 with no id, for saves and deletes whose id the test does not
// check.
const QString kOk = QStringLiteral("<root><resultCode>1</resultCode><msg>ok</msg></root>");

// The console around a window: the command fleet, a scripted service and a user.
struct Console
{
    // level and editFlag are what the context reports for the signed-in user. withUpload false
    // leaves out the "updata" entry, so saving finds no upload address. Members are built in
    // declaration order: endpoints and settingsList exist before settings, and h before config and
    // addresses.
    explicit Console(int level = 1, int editFlag = 0, bool withUpload = true)
        : settings(endpoints, settingsList), config(h.folder.path(QStringLiteral("config.properties"))),
          converter(QByteArray()), addresses(h.model, transport)
    {
        // Fills the harness model with the companies and vehicles the editors list and look up.
        loadCommandFleet(h);
        endpoints.currentQueryAddress = QStringLiteral("http://10.0.0.9:30001/dbserver/QueryServer");
        if (withUpload)
            settingsList.append(QStringLiteral("updata=http://10.0.0.9:30001/dbserver/Upload"));
        // The transport factory captures this, so each request gets a new Transport over this
        // console's service. Level and edit flag are captured by value when the console is built.
        ctx = std::make_unique<ReportsContext>(ReportsContext{
            h.model, settings, endpoints, h.cipher, config, h.folder.path(), converter, addresses, prompter,
            [] { return 0; }, [] { return QStringLiteral("admin"); }, [] { return QStringLiteral("pw"); },
            [this] { return std::make_shared<Transport>(service); }, [level] { return level; },
            [editFlag] { return editFlag; }});
    }
    ~Console()
    {
        // Runs before any member is destroyed, so a worker blocked on a held GET returns while the
        // service still exists.
        service.gate->release(100); // no query stays waiting
        // Stops the address worker while the model and transport it was built with still exist.
        addresses.stopAndEmpty();
    }

    // Waits until `done` holds and the service has answered.
    bool wait(const std::function<bool()> &done) { return QTest::qWaitFor(done, 5000); }
    // Prompts are recorded as "title|text". An empty string here means nothing was asked yet.
    QString lastAsked() const { return prompter.asked.isEmpty() ? QString() : prompter.asked.last(); }

    // Declared first so its folder and model exist for config and addresses below.
    FleetHarness h;
    Service service;
    Transport transport{service};
    ScriptedPrompter prompter;
    Endpoints endpoints;
    QStringList settingsList;
    ServerSettings settings;
    ConfigStore config;
    TNtuWGS converter;
    AddressWorker addresses;
    std::unique_ptr<ReportsContext> ctx;
};

// Looks up an editor field by its element name and casts it. The result is null if the name is
// unknown or the widget is of another type, and the later call then crashes the test rather than
// failing it.
template <class W>
W *control(Tfrmcarinfo *w, const char *element)
{
    return qobject_cast<W *>(w->control(QLatin1String(element)));
}

// A map view that records what it is asked to draw and to drop.
struct MapRecorder : Tfrmmap
{
    // The log is held by reference and must outlive every view the panel creates.
    MapRecorder(int type, QStringList &log, QWidget *parent) : Tfrmmap(parent), type(type), log(log) {}
    // Returns true so the panel treats the vehicle as drawn.
    bool ShowVehicle(const RGps &row, bool, bool) override
    {
        // Entries read "type action terminal", e.g. "3 RemoveVehicle T1", so one log can tell the
        // panel's views apart.
        log.append(QStringLiteral("%1 ShowVehicle %2").arg(type).arg(row.terminalNo));
        return true;
    }
    void RemoveVehicle(const RGps &row) override
    {
        log.append(QStringLiteral("%1 RemoveVehicle %2").arg(type).arg(row.terminalNo));
    }
    // The map type number the panel passed when it built this view.
    int type;
    QStringList &log;
};

// The main window over a session fed with link lines, and the editors opened on its fleet:
// 甲公司 (1) with 豫A0..豫A2 (vehicle ids 0..2, terminals T0..T2), 乙公司 (2) with 豫A3..豫A5.
struct MonitorConsole
{
    // Member order matters: dir, clock and transport are built before shell and session, which
    // take them. The window is only made in the body, after storage exists.
    MonitorConsole()
        : shell(dir.path()), session(shell, clock, transport), login(session), converter(QByteArray())
    {
        // Must run before the window is built over the shell.
        shell.initialiseStorage();
        session.settings.entries().append(QStringLiteral("updata=http://10.0.0.9:30001/dbserver/Upload"));
        shell.endpoints().currentQueryAddress = QStringLiteral("http://10.0.0.9:30001/dbserver/QueryServer");
        window = std::make_unique<MainWindow>(session, login, prompter);
        // Set before any line below is dispatched.
        session.link.state().confirmed = true;
        // Replays a sign-in: a login reply, two company lines, six vehicle lines, then the end
        // line. The model is full before the context is made.
        line(QStringLiteral("CS_LOGINREPLAY 2,1,0"));
        line(QStringLiteral("CS_INFO 1,0,甲公司,A"));
        line(QStringLiteral("CS_INFO 2,0,乙公司,B"));
        // Ten seconds before the manual clock, in the format the vehicle lines carry.
        const QString time = clock.now().addSecs(-10).toString(QStringLiteral("yyyy-MM-dd_hh:mm:ss"));
        for (int n = 0; n < 6; ++n) {
            const bool first = n < 3;
            // The two-value arg fills %1 and %2 at once, then arg(n) fills every %3 and arg(time)
            // fills %4. For example, n = 4 gives "CS_INFO
            // 2,0,乙公司,4,豫A4,S4,T4,<time>,10,东,1,0,,113.5,34.5".
            line(QStringLiteral("CS_INFO %1,0,%2,%3,豫A%3,S%3,T%3,%4,10,东,1,0,,113.5,34.5")
                     .arg(first ? QStringLiteral("1") : QStringLiteral("2"),
                          first ? QStringLiteral("甲公司") : QStringLiteral("乙公司"))
                     .arg(n)
                     .arg(time));
        }
        // Closes the sign-in, after which the window shows the fleet.
        line(QStringLiteral("CS_LOGINEND"));
        // Wired to the session's own model, settings, storage and address worker, so an editor's
        // change shows in the main window. Level 1, edit flag 0.
        ctx = std::make_unique<ReportsContext>(ReportsContext{
            session.model, session.settings, shell.endpoints(), shell.cipher(), shell.config(),
            shell.appFolder(), converter, session.addresses, prompter, [] { return 0; },
            [] { return QStringLiteral("admin"); }, [] { return QStringLiteral("pw"); },
            [this] { return std::make_shared<Transport>(service); }, [] { return 1; }, [] { return 0; }});
    }
    ~MonitorConsole()
    {
        window.reset();
        // Lets any GET still held on the gate return before the service is destroyed.
        service.gate->release(100);
    }
    // Feeds one text line through the session's dispatcher, as if it had come in over the link.
    void line(const QString &l) { session.dispatcher.DispatchLine(l); }
    bool wait(const std::function<bool()> &done) { return QTest::qWaitFor(done, 5000); }

    TestFolder dir;
    // A manual clock started at the real time; it only moves if a test moves it.
    ManualClock clock{QDateTime::currentDateTime()};
    Service service;
    Transport transport{service};
    AppShell shell;
    ConsoleSession session;
    LoginController login;
    ScriptedPrompter prompter;
    TNtuWGS converter;
    std::unique_ptr<ReportsContext> ctx;
    std::unique_ptr<MainWindow> window;
};

} // namespace

class AdminWindowsTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void vehicleEditorAddsThenEditsAndDeletes()
    {
        Console c;
        // A QPointer, because the editor deletes itself when it closes; it goes null then, and the
        // delete step waits for that.
        QPointer<Tfrmcarinfo> w = new Tfrmcarinfo(*c.ctx, false);
        w->show();
        QVERIFY(w->toolBar()->isVisible());
        // A new vehicle starts with today's date.
        QCOMPARE(control<QDateEdit>(w, "insertdate")->date(), QDate::currentDate());
        // The filtered plate refuses "<" and blanks; the SIM field takes them.
        auto *plate = control<QLineEdit>(w, "carno");
        plate->setFocus();
        QTest::keyClicks(plate, QStringLiteral("A <9>")); // typed keys are ASCII here
        // "<", the blank and ">" are all dropped, so "A <9>" becomes "A9".
        QCOMPARE(plate->text(), QStringLiteral("A9"));
        auto *sim = control<QLineEdit>(w, "sim");
        sim->setFocus();
        QTest::keyClicks(sim, QStringLiteral("13 <9"));
        QCOMPARE(sim->text(), QStringLiteral("13 <9"));

        // The checks in order, each focusing its field.
        plate->clear();
        // The checks run in order — plate, then SIM, then terminal — and each stops the save with
        // its own prompt before anything is sent.
        clickAction(w->action(QStringLiteral("保存")));
        QCOMPARE(c.lastAsked(), QStringLiteral("提示|车牌号不能为空"));
        plate->setText(QStringLiteral("豫A9"));
        sim->clear();
        clickAction(w->action(QStringLiteral("保存")));
        QCOMPARE(c.lastAsked(), QStringLiteral("提示|卡号不能为空"));
        sim->setText(QStringLiteral("1390000"));
        clickAction(w->action(QStringLiteral("保存")));
        QCOMPARE(c.lastAsked(), QStringLiteral("提示|终端号不能为空"));
        QVERIFY(c.service.posts.isEmpty());

        control<QLineEdit>(w, "gpsno")->setText(QStringLiteral("T9"));
        auto *company = control<QComboBox>(w, "pid");
        // Companies are chosen by their id, held as item data.
        company->setCurrentIndex(company->findData(QStringLiteral("20")));
        // Index 8 is posted as carcolor 9 below, one more than the index.
        control<QComboBox>(w, "carcolor")->setCurrentIndex(8); // 其他
        // Text typed into the editable drop-down is posted as it is, not as a list code.
        control<QComboBox>(w, "traffi")->setEditText(QStringLiteral("自定行业"));
        control<QComboBox>(w, "video")->setCurrentIndex(2);
        control<QLineEdit>(w, "drivertel")->setText(QStringLiteral("13912345678"));
        // Ticking the second and fourth platforms fills the access codes.
        w->platformList()->item(1)->setCheckState(Qt::Checked);
        w->platformList()->item(3)->setCheckState(Qt::Checked);
        // Items 1 and 3 give access codes 20001 and 40001, joined with a comma in list order.
        QCOMPARE(control<QLineEdit>(w, "fbjptid")->text(), QStringLiteral("20001,40001"));

        // The reply's fid becomes the editor's vehicle id and the model's node id.
        c.service.replies = {QStringLiteral("<root><resultCode>1</resultCode><msg>ok</msg><fid>501</fid><pid>20</pid></root>")};
        const int rows = c.h.model.rowCount();
        clickAction(w->action(QStringLiteral("保存")));
        // Both conditions are needed: the prompt comes while the save may still count as busy.
        QVERIFY(c.wait([&] { return !w->isBusy() && c.lastAsked() == QStringLiteral("提示|信息保存成功"); }));
        const QString post = c.service.posts.last();
        // A new vehicle's body starts with pid; there is no fid until the service has given one.
        QVERIFY2(post.startsWith(QStringLiteral("http://10.0.0.9:30001/dbserver/Upload ") + kDoc
                                 + QStringLiteral("U002</type></head><body><pid>20</pid><carno>豫A9</carno>"
                                                  "<sim>1390000</sim><gpsno>T9</gpsno>")),
                 qPrintable(post));
        QVERIFY(post.contains(QStringLiteral("<fbjptid>20001,40001</fbjptid><carcolor>9</carcolor>"
                                             "<traffi>自定行业</traffi><video>2</video><voice>0</voice>")));
        // The date goes out in ISO form; here only its start is checked.
        QVERIFY(post.contains(QStringLiteral("<insertdate>") + QDate::currentDate().toString(Qt::ISODate)));
        // The tree and the live list have the new vehicle at once.
        QCOMPARE(w->vehicleId(), qint64(501));
        QCOMPARE(w->rememberedTerminal(), QStringLiteral("T9"));
        // The editor adds the row to the model itself, without a reload.
        QCOMPARE(c.h.model.rowCount(), rows + 1);
        RGps *row = c.h.model.findVehicle(u"T9");
        QVERIFY(row);
        QCOMPARE(row->plate, QStringLiteral("豫A9"));
        QCOMPARE(row->companyName, QStringLiteral("分公司")); // the name, not the indented caption
        // The video choice, index 2, becomes the row's camera count.
        QCOMPARE(row->cameraCount, 2);
        QCOMPARE(row->driverInfo, QStringLiteral("13912345678"));
        const GroupNode *node = c.h.model.findVehicleNode(u"501");
        QVERIFY(node);
        // The new node sits under company 20, the one chosen.
        QCOMPARE(node->parent->ownId, QStringLiteral("20"));
        // The new terminal is asked for over the link as soon as the row exists.
        QVERIFY(c.h.sender.lines.contains(QStringLiteral("CS_GETDISTANCE T9")));

        // A new terminal number re-keys the same row; a second save carries the id first.
        control<QLineEdit>(w, "gpsno")->setText(QStringLiteral("T99"));
        // Moves the vehicle to company 30 along with the new terminal.
        company->setCurrentIndex(company->findData(QStringLiteral("30")));
        c.service.replies = {kOk};
        clickAction(w->action(QStringLiteral("保存")));
        QVERIFY(c.wait([&] { return !w->isBusy() && c.service.posts.size() == 2; }));
        // With an id held, the body starts with fid, then pid.
        QVERIFY(c.service.posts.last().contains(QStringLiteral("<body><fid>501</fid><pid>30</pid>")));
        QCOMPARE(c.h.model.rowCount(), rows + 1);
        QVERIFY(!c.h.model.findVehicle(u"T9"));
        // The same row object, now found under T99 and no longer under T9, with no row added.
        QCOMPARE(c.h.model.findVehicle(u"T99"), row);
        QCOMPARE(c.h.model.findVehicleNode(u"501")->parent->ownId, QStringLiteral("30"));
        QCOMPARE(w->rememberedTerminal(), QStringLiteral("T99"));

        // A refusal answered with No after "保存并关闭" closes without a change.
        c.service.replies = {QStringLiteral("<root><resultCode>0</resultCode><msg>终端号已存在</msg></root>")};
        // Yes to the question keeps the window open for another try; the vehicle is not changed.
        c.prompter.answers = {Prompter::Answer::Yes};
        clickAction(w->action(QStringLiteral("保存并关闭")));
        QVERIFY(c.wait([&] { return !w->isBusy() && c.service.posts.size() == 3; }));
        // The service's message followed by the question whether to fill in again.
        QCOMPARE(c.lastAsked(), QStringLiteral("提示|终端号已存在,是否重新填写？"));
        QVERIFY(!w.isNull()); // Yes: back to the form

        // Deleting asks first; No sends nothing.
        c.prompter.answers = {Prompter::Answer::No};
        // The question names the plate. With No, nothing is posted and the window stays.
        clickAction(w->action(QStringLiteral("删除")));
        QCOMPARE(c.lastAsked(), QStringLiteral("提示|确认删除车辆“豫A9”吗？"));
        QCOMPARE(c.service.posts.size(), 3);
        c.prompter.answers = {Prompter::Answer::Yes};
        c.service.replies = {kOk};
        clickAction(w->action(QStringLiteral("删除")));
        // After a confirmed delete the window closes itself, which nulls the QPointer.
        QVERIFY(c.wait([&] { return w.isNull(); }));
        // A delete sends type U005 with only the vehicle id.
        QVERIFY(c.service.posts.last().endsWith(QStringLiteral("U005</type></head><body><fid>501</fid></body></Root>")));
        QCOMPARE(c.lastAsked(), QStringLiteral("提示|信息删除成功"));
        QVERIFY(!c.h.model.findVehicle(u"T99"));
        QVERIFY(!c.h.model.findVehicleNode(u"501"));
        // Back to the row count from before the first save.
        QCOMPARE(c.h.model.rowCount(), rows);
    }

    void vehicleEditorSaveAndNewStartsAnotherVehicle()
    {
        Console c;
        QPointer<Tfrmcarinfo> w = new Tfrmcarinfo(*c.ctx, false);
        w->show();
        // Fills only the three fields the save checks require.
        auto fill = [&](const QString &plate, const QString &terminal) {
            control<QLineEdit>(w, "carno")->setText(plate);
            control<QLineEdit>(w, "sim")->setText(QStringLiteral("1"));
            control<QLineEdit>(w, "gpsno")->setText(terminal);
        };
        auto *company = control<QComboBox>(w, "pid");
        // Company 10 and the jyqy choice are set once; both must survive the reset.
        company->setCurrentIndex(company->findData(QStringLiteral("10")));
        control<QComboBox>(w, "jyqy")->setCurrentIndex(3);
        fill(QStringLiteral("豫C1"), QStringLiteral("N1"));
        control<QLineEdit>(w, "manname")->setText(QStringLiteral("车主"));
        c.service.replies = {QStringLiteral("<root><resultCode>1</resultCode><fid>601</fid></root>")};
        // Saves, then empties the form for the next vehicle.
        clickAction(w->action(QStringLiteral("保存并新增")));
        QVERIFY(c.wait([&] { return !w->isBusy() && c.service.posts.size() == 1; }));
        // Emptied for the next vehicle; company and drop-downs stay.
        QCOMPARE(w->vehicleId(), qint64(-1));
        QVERIFY(w->rememberedTerminal().isEmpty());
        QVERIFY(control<QLineEdit>(w, "carno")->text().isEmpty());
        QVERIFY(control<QLineEdit>(w, "manname")->text().isEmpty());
        // The company and drop-downs are not reset.
        QCOMPARE(company->currentData().toString(), QStringLiteral("10"));
        QCOMPARE(control<QComboBox>(w, "jyqy")->currentIndex(), 3);

        fill(QStringLiteral("豫C2"), QStringLiteral("N2"));
        c.service.replies = {QStringLiteral("<root><resultCode>1</resultCode><fid>602</fid></root>")};
        clickAction(w->action(QStringLiteral("保存")));
        QVERIFY(c.wait([&] { return !w->isBusy() && c.service.posts.size() == 2; }));
        // The second save carries no fid, so it adds a vehicle instead of editing 601.
        QVERIFY(!c.service.posts.last().contains(QStringLiteral("<fid>")));
        // The first vehicle's row is untouched by the second save.
        QCOMPARE(c.h.model.findVehicle(u"N1")->plate, QStringLiteral("豫C1")); // unchanged
        QCOMPARE(c.h.model.findVehicle(u"N2")->plate, QStringLiteral("豫C2"));
        QVERIFY(c.h.model.findVehicleNode(u"601") && c.h.model.findVehicleNode(u"602"));
        w->close();
    }

    void vehicleEditorLoadsAndRestricts()
    {
        // Level 3 with the edit flag set, the case that limits the editor to base data.
        Console c(3, 1);
        // One full vehicle reply. It includes a video of 7, which has no entry in the list, and a
        // date with a time part.
        c.service.queries = {
            {QStringLiteral("QueryNum=Q004"),
             QStringLiteral("<root><resultCode>1</resultCode><CarInfo><fid>2</fid><pid>20</pid><carno>豫A1</carno>"
                            "<sim>139</sim><gpsno>T2</gpsno><engineno>E-1</engineno><frameno>F-1</frameno>"
                            "<carcolor>5</carcolor><traffi>021</traffi><video>7</video><voice>1</voice>"
                            "<bxlx>2</bxlx><insertdate>2020-05-01 08:00:00</insertdate><qpsd>隐藏</qpsd>"
                            "</CarInfo></root>")}};
        // WA_DeleteOnClose is turned off below so the unique_ptr is the only owner.
        std::unique_ptr<Tfrmcarinfo> w(new Tfrmcarinfo(*c.ctx, false));
        w->setAttribute(Qt::WA_DeleteOnClose, false);
        w->show();
        auto *video = control<QComboBox>(w.get(), "video");
        // Set before loading to show that an unknown stored value leaves the choice as it was.
        video->setCurrentIndex(1);
        // Loads asynchronously; the form fills once the query answers.
        w->load(2);
        QVERIFY(c.wait([&] { return !w->isBusy(); }));
        // The first GET carries the query number and the id.
        QVERIFY(c.service.gets.first().contains(QStringLiteral("QueryServer_xy?QueryNum=Q004&fid=2&")));
        QCOMPARE(w->vehicleId(), qint64(2));
        QCOMPARE(w->rememberedTerminal(), QStringLiteral("T2"));
        QCOMPARE(control<QComboBox>(w.get(), "pid")->currentData().toString(), QStringLiteral("20"));
        // The engine number is under "车架号：" and comes back as it went.
        QCOMPARE(control<QLineEdit>(w.get(), "engineno")->text(), QStringLiteral("E-1"));
        // The stored colour code 5 comes back as the text "5".
        QCOMPARE(control<QComboBox>(w.get(), "carcolor")->currentText(), QStringLiteral("5"));
        // The trade code 021 shows as its name, and is posted back as 021 below.
        QCOMPARE(control<QComboBox>(w.get(), "traffi")->currentText(), QStringLiteral("道路普通货物运输"));
        QCOMPARE(video->currentIndex(), 1); // 7 is no entry
        QVERIFY(control<QCheckBox>(w.get(), "voice")->isChecked());
        QCOMPARE(control<QComboBox>(w.get(), "bxlx")->currentIndex(), 2);
        // Only the date part of the stored time is kept.
        QCOMPARE(control<QDateEdit>(w.get(), "insertdate")->date(), QDate(2020, 5, 1));
        QCOMPARE(control<QLineEdit>(w.get(), "qpsd")->text(), QStringLiteral("隐藏"));
        // qpsd is filled from the reply but not shown.
        QVERIFY(!w->control(QStringLiteral("qpsd"))->isVisible());

        // An operator with the edit flag: the tool bar without delete and save-and-new, only the
        // base data editable.
        QVERIFY(w->toolBar()->isVisible());
        // Delete and save-and-new are hidden for this user; save stays.
        QVERIFY(!w->action(QStringLiteral("删除"))->isVisible());
        QVERIFY(!w->action(QStringLiteral("保存并新增"))->isVisible());
        // The plate and the platform list are locked, while driver fields stay editable.
        QVERIFY(!w->control(QStringLiteral("carno"))->isEnabled());
        QVERIFY(!w->platformList()->isEnabled());
        QVERIFY(w->control(QStringLiteral("drivername"))->isEnabled());
        c.service.replies = {kOk};
        clickAction(w->action(QStringLiteral("保存")));
        QVERIFY(c.wait([&] { return !w->isBusy() && c.service.posts.size() == 1; }));
        const QString post = c.service.posts.last();
        // Locked fields are still posted with their loaded values.
        QVERIFY(post.contains(QStringLiteral("<body><fid>2</fid><pid>20</pid><carno>豫A1</carno>")));
        QVERIFY(post.contains(QStringLiteral("<engineno>E-1</engineno><frameno>F-1</frameno>")));
        QVERIFY(post.contains(QStringLiteral("<carcolor>5</carcolor><traffi>021</traffi>")));
        // The date goes back without the time it was loaded with.
        QVERIFY(post.contains(QStringLiteral("<insertdate>2020-05-01</insertdate>")));

        // A refused load says why and changes nothing.
        c.service.queries = {{QStringLiteral("Q004"), QStringLiteral("<root><resultCode>0</resultCode><msg>无权查看该车辆</msg></root>")}};
        // Every GET now matches this refusal; the broad key "Q004" is enough.
        w->load(3);
        QVERIFY(c.wait([&] { return !w->isBusy(); }));
        QCOMPARE(c.lastAsked(), QStringLiteral("提示|无权查看该车辆"));
        // The id from the earlier load is kept.
        QCOMPARE(w->vehicleId(), qint64(2));
    }

    void vehicleEditorFailuresChangeNothing()
    {
        // No upload address: refused before anything is sent.
        {
            // No upload address, so the save must stop before any post.
            Console c(1, 0, false);
            std::unique_ptr<Tfrmcarinfo> w(new Tfrmcarinfo(*c.ctx, false));
            w->setAttribute(Qt::WA_DeleteOnClose, false);
            // The window is never shown; clickAction still finds the button through the tool bar.
            control<QLineEdit>(w.get(), "carno")->setText(QStringLiteral("豫A7"));
            control<QLineEdit>(w.get(), "sim")->setText(QStringLiteral("1"));
            control<QLineEdit>(w.get(), "gpsno")->setText(QStringLiteral("T7"));
            clickAction(w->action(QStringLiteral("保存")));
            // Refused with this prompt, and nothing is posted.
            QCOMPARE(c.lastAsked(), QStringLiteral("提示|无法访问服务器，更新地址错误"));
            QVERIFY(c.service.posts.isEmpty());
        }
        // A transfer that fails leaves the model alone.
        Console c;
        // Nothing is scripted in replies, so the post throws.
        std::unique_ptr<Tfrmcarinfo> w(new Tfrmcarinfo(*c.ctx, false));
        w->setAttribute(Qt::WA_DeleteOnClose, false);
        w->show();
        control<QLineEdit>(w.get(), "carno")->setText(QStringLiteral("豫A7"));
        control<QLineEdit>(w.get(), "sim")->setText(QStringLiteral("1"));
        control<QLineEdit>(w.get(), "gpsno")->setText(QStringLiteral("T7"));
        const int rows = c.h.model.rowCount();
        // The thrown HttpError reaches the user as a prompt titled 错误.
        clickAction(w->action(QStringLiteral("保存")));
        QVERIFY(c.wait([&] { return !w->isBusy() && !c.prompter.asked.isEmpty(); }));
        QVERIFY(c.lastAsked().startsWith(QStringLiteral("错误|")));
        // Neither the model nor the editor's id changes when the transfer fails.
        QCOMPARE(c.h.model.rowCount(), rows);
        QCOMPARE(w->vehicleId(), qint64(-1));
        // A view-only window has no tool bar.
        Tfrmcarinfo view(*c.ctx, true);
        // The window is on the stack, so it must not delete itself on close.
        view.setAttribute(Qt::WA_DeleteOnClose, false);
        view.show();
        // A view-only editor hides its tool bar even when shown.
        QVERIFY(!view.toolBar()->isVisible());
    }

    // "删除" removes the vehicle that was loaded, whatever the terminal field holds by then.
    void vehicleDeleteUsesTheLoadedTerminal()
    {
        // The loaded vehicle is id 2 with terminal T2, and T4 belongs to another vehicle already
        // in the model.
        Console c;
        c.service.queries = {
            {QStringLiteral("QueryNum=Q004"),
             QStringLiteral("<root><resultCode>1</resultCode><CarInfo><fid>2</fid><pid>20</pid>"
                            "<carno>豫A1</carno><sim>139</sim><gpsno>T2</gpsno></CarInfo></root>")}};
        QPointer<Tfrmcarinfo> w = new Tfrmcarinfo(*c.ctx, false);
        w->show();
        w->load(2);
        QVERIFY(c.wait([&] { return !w->isBusy(); }));
        QCOMPARE(w->rememberedTerminal(), QStringLiteral("T2"));
        // Edited but never saved, so the editor still holds T2 as its terminal.
        control<QLineEdit>(w, "gpsno")->setText(QStringLiteral("T4")); // another vehicle's number, not saved
        const int rows = c.h.model.rowCount();
        c.prompter.answers = {Prompter::Answer::Yes};
        c.service.replies = {kOk};
        clickAction(w->action(QStringLiteral("删除")));
        QVERIFY(c.wait([&] { return w.isNull(); }));
        // The loaded vehicle goes from both the rows and the tree, while T4 stays; exactly one row
        // is removed.
        QVERIFY(!c.h.model.findVehicle(u"T2"));
        QVERIFY(!c.h.model.findVehicleNode(u"2"));
        QVERIFY(c.h.model.findVehicle(u"T4"));
        QCOMPARE(c.h.model.rowCount(), rows - 1);
    }

    // A vehicle deleted while it is chosen in the live list and the tree: neither view moves on
    // to a neighbour (the next command would go to a vehicle nobody chose), and no map keeps
    // drawing it.
    void deletedVehicleLeavesNoOtherChosen()
    {
        // Collects what every map view made by the panel is asked to draw or drop.
        QStringList log;
        MonitorConsole m;
        MainWindow &w = *m.window;
        // The panel shares the shell's config and the session's options with the main window.
        auto *map = new MapPanel(m.shell.config(), m.session.options, m.shell.appFolder(), m.prompter);
        // Every view the panel creates is a MapRecorder that logs with the type it was made for.
        map->setViewFactory([&log](int type, QWidget *parent) { return new MapRecorder(type, log, parent); });
        w.installMapPanel(map);
        map->switchMapType(3); // two views in the cache
        map->switchMapType(0);
        w.show();
        // Waits until the window is on screen so the click below lands on the list.
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        RGps *chosen = m.session.model.findVehicle(u"T1");
        QVERIFY(chosen);
        // The plate cell of the vehicle's row in the live list.
        const QModelIndex cell = w.liveModel()->index(chosen->listIndex, LiveListModel::Plate);
        w.liveList()->scrollTo(cell);
        // A real click, so the list, the tree and the focused vehicle are all set the way a user
        // would set them.
        QTest::mouseClick(w.liveList()->viewport(), Qt::LeftButton, {},
                          w.liveList()->visualRect(cell).center());
        QCOMPARE(w.focusedVehicle(), chosen);
        QVERIFY(w.tree()->currentIndex().isValid());
        // "全车描点" has it and another vehicle waiting to be drawn.
        map->QueueVehicle(chosen);
        map->QueueVehicle(m.session.model.findVehicle(u"T2"));
        // The queue timer is stopped so queued drawing cannot run during the test; the log then
        // holds only what the delete causes.
        map->queueTimer().stop();
        // Drops the draws made while the views were built and the vehicle was chosen.
        log.clear();

        m.service.queries = {
            {QStringLiteral("QueryNum=Q004"),
             QStringLiteral("<root><resultCode>1</resultCode><CarInfo><fid>1</fid><carno>豫A1</carno>"
                            "<sim>S1</sim><gpsno>T1</gpsno></CarInfo></root>")}};
        // An editor over the same session context, so its delete reaches the main window's model.
        QPointer<Tfrmcarinfo> e = new Tfrmcarinfo(*m.ctx, false);
        e->show();
        e->load(1);
        QVERIFY(m.wait([&] { return !e->isBusy(); }));
        m.prompter.answers = {Prompter::Answer::Yes};
        m.service.replies = {kOk};
        clickAction(e->action(QStringLiteral("删除")));
        QVERIFY(m.wait([&] { return e.isNull(); }));
        QVERIFY(!m.session.model.findVehicle(u"T1"));
        // The focused vehicle is cleared, not moved to a neighbour.
        QVERIFY(!w.focusedVehicle());
        QVERIFY(!w.liveList()->currentIndex().isValid());
        QVERIFY(!w.tree()->currentIndex().isValid());
        // Every map view made so far drops it, none shows another as chosen, and the queue does
        // not draw it again.
        log.sort();
        // Sorted so the order in which the two views are told does not matter. Each is told once,
        // and nothing is drawn.
        QCOMPARE(log,
                 (QStringList{QStringLiteral("0 RemoveVehicle T1"), QStringLiteral("3 RemoveVehicle T1")}));
        // T1 is taken out of the queue; only T2 stays.
        QCOMPARE(map->queue().size(), 1);
    }

    void remarksKeepTheirStoredText_data()
    {
        // The editor to open, and the element its remark is posted under.
        QTest::addColumn<QString>("editor");
        QTest::addColumn<QString>("element");
        QTest::newRow("company") << QStringLiteral("company") << QStringLiteral("remark");
        QTest::newRow("vehicle") << QStringLiteral("vehicle") << QStringLiteral("remark");
        // The user editor posts its remark as mo.
        QTest::newRow("user") << QStringLiteral("user") << QStringLiteral("mo");
    }

    // A stored remark shows and is saved back as it is; the filter takes only what is typed.
    void remarksKeepTheirStoredText()
    {
        QFETCH(QString, editor);
        QFETCH(QString, element);
        // Holds blanks, a comma, a slash, a line break, quotes, angle brackets and an ampersand —
        // characters that typing or XML would treat specially.
        const QString stored = QStringLiteral("夜班 a,b/c\n\"快线\" 'x' <y>&z");
        Console c;
        // The stored remark is wrapped with Upload::Element, the same helper that builds the
        // expected post at the end.
        c.service.queries = {
            {QStringLiteral("QueryNum=Q003"),
             QStringLiteral("<root><resultCode>1</resultCode><CompanyInfo><companyname>分公司</companyname>"
                            "<pid>10</pid>")
                 + Upload::Element(QStringLiteral("remark"), stored)
                 + QStringLiteral("</CompanyInfo></root>")},
            {QStringLiteral("QueryNum=Q004"),
             QStringLiteral("<root><resultCode>1</resultCode><CarInfo><fid>2</fid><pid>20</pid>"
                            "<carno>豫A1</carno><sim>139</sim><gpsno>T2</gpsno>")
                 + Upload::Element(QStringLiteral("remark"), stored) + QStringLiteral("</CarInfo></root>")}};
        c.service.replies = {kOk};
        // Owns whichever editor is built. Delete-on-close is turned off below so there is only one
        // owner.
        std::unique_ptr<QWidget> window;
        QPlainTextEdit *remark = nullptr;
        QAction *save = nullptr;
        std::function<bool()> busy;
        // The company editor loads id 20 and the vehicle editor loads id 2. The user editor is
        // built from a User struct, so it needs no query.
        if (editor == u"company") {
            auto *w = new Tfrmcompanyinfo(*c.ctx);
            window.reset(w);
            w->load(20);
            remark = w->remarkEdit();
            save = w->action(QStringLiteral("保存"));
            busy = [w] { return w->isBusy(); };
        } else if (editor == u"vehicle") {
            auto *w = new Tfrmcarinfo(*c.ctx, false);
            window.reset(w);
            w->load(2);
            remark = qobject_cast<QPlainTextEdit *>(w->control(QStringLiteral("remark")));
            save = w->action(QStringLiteral("保存"));
            busy = [w] { return w->isBusy(); };
        } else {
            UserRules::User user;
            user.id = QStringLiteral("4");
            user.nm = QStringLiteral("li");
            user.mm = QStringLiteral("******");
            user.lv = QStringLiteral("1");
            user.mo = stored;
            // Only the mo field is checked; it holds the stored text.
            auto *w = new Tfrmuseredit(*c.ctx, &user);
            window.reset(w);
            remark = w->remarkEdit();
            save = w->action(QStringLiteral("保存"));
            busy = [w] { return w->isBusy(); };
        }
        window->setAttribute(Qt::WA_DeleteOnClose, false);
        window->show();
        QVERIFY(remark && save);
        QVERIFY(c.wait([&] { return !busy(); }));
        // The stored text shows unchanged: the filter only works on keys typed.
        QCOMPARE(remark->toPlainText(), stored);
        // Typed blanks, commas, slashes and line breaks are refused; other keys are taken.
        remark->setFocus();
        remark->moveCursor(QTextCursor::End);
        // Of the blank, comma, slash, 9 and the Return pressed next, only 9 is added.
        QTest::keyClicks(remark, QStringLiteral(" ,/9"));
        QTest::keyClick(remark, Qt::Key_Return);
        QCOMPARE(remark->toPlainText(), stored + QLatin1Char('9'));
        clickAction(save);
        QVERIFY(c.wait([&] { return !busy() && c.service.posts.size() == 1; }));
        // The remark goes back as stored plus the typed 9, built the same way as the reply.
        QVERIFY2(c.service.posts.last().contains(Upload::Element(element, stored + QLatin1Char('9'))),
                 qPrintable(c.service.posts.last()));
    }

    void userEditorSendsOnlyALoadedVehicleSet_data()
    {
        // The Q006 reply text; a null string scripts an empty answer.
        QTest::addColumn<QString>("q006");
        QTest::addColumn<bool>("tickGuards");
        QTest::addColumn<QString>("cids"); // the element sent; empty: none
        // The reply "2,4," is sent back as ",2,4": a leading comma and no trailing one.
        QTest::newRow("set read") << QStringLiteral("2,4,") << false << QStringLiteral("<cids>,2,4</cids>");
        QTest::newRow("no answer") << QString() << false << QString();
        // Ticking 保安公司 gives ",3", the one vehicle listed under it.
        QTest::newRow("no answer, then ticked") << QString() << true << QStringLiteral("<cids>,3</cids>");
    }

    // A monitoring user's vehicles go out only once the editor has read them: "保存" waits for
    // Q006, and a set the service did not give is left alone unless the operator ticks
    // vehicles.
    void userEditorSendsOnlyALoadedVehicleSet()
    {
        QFETCH(QString, q006);
        QFETCH(bool, tickGuards);
        QFETCH(QString, cids);
        Console c;
        // The key includes "key=3&", matching user id 3, so no other GET picks up this reply.
        c.service.queries = {{QStringLiteral("QueryNum=Q006&key=3&"), q006}};
        // Holds the editor's vehicle query until the gate is released, so the state before Q006
        // answers can be checked.
        c.service.heldKey = QStringLiteral("QueryNum=Q006");
        UserRules::User user;
        user.id = QStringLiteral("3");
        user.dw = QStringLiteral("20");
        user.nm = QStringLiteral("zhang");
        user.mm = QStringLiteral("******");
        // Role 0, a monitoring user, whose vehicles are part of the save.
        user.lv = QStringLiteral("0");
        QPointer<Tfrmuseredit> e = new Tfrmuseredit(*c.ctx, &user);
        e->show();
        // All three save actions stay off until Q006 has answered.
        for (const char *caption : {"保存", "保存并关闭", "保存并新增"})
            QVERIFY2(!e->action(QString::fromUtf8(caption))->isEnabled(), caption);
        c.service.replies = {kOk};
        // A click on a save that is still disabled; the check after the release shows it posted
        // nothing.
        clickAction(e->action(QStringLiteral("保存")));
        // One permit: the held Q006 query answers now.
        c.service.gate->release();
        // Save is enabled once the vehicle set has been read, even when the reply was empty.
        QVERIFY(c.wait([&] { return e->action(QStringLiteral("保存"))->isEnabled(); }));
        QVERIFY(c.service.posts.isEmpty());
        if (tickGuards) {
            QTreeWidget *tree = e->vehicleTree();
            const QList<QTreeWidgetItem *> guards =
                tree->findItems(QStringLiteral("保安公司"), Qt::MatchExactly);
            QCOMPARE(guards.size(), 1);
            tree->setCurrentItem(guards.first());
            e->treeMenu()->actions().at(0)->trigger(); // "选择"
        }
        clickAction(e->action(QStringLiteral("保存")));
        QVERIFY(c.wait([&] { return !e->isBusy() && c.service.posts.size() == 1; }));
        const QString post = c.service.posts.last();
        // Without a set read or ticked, no cids element is sent at all.
        if (cids.isEmpty())
            QVERIFY2(!post.contains(QStringLiteral("<cids>")), qPrintable(post));
        else
            QVERIFY2(post.contains(cids + QStringLiteral("<fedit>")), qPrintable(post));
        e->close();
    }

    void userListAndEditor()
    {
        Console c;
        // User 4 has company 99, which the model does not know, and role 5, which is outside the
        // role table.
        c.service.queries = {
            {QStringLiteral("QueryNum=Q005"),
             QStringLiteral("<root><UserList><user><id>3</id><dw>20</dw><nm>zhang</nm><mm>******</mm><xm>张三</xm>"
                            "<dh>138</dh><ml>z@x.cn</ml><lv>0</lv><mo>m</mo><sm>s</sm><fedit>1</fedit></user>"
                            "<user><id>4</id><dw>99</dw><nm>li</nm><mm>******</mm><lv>5</lv></user></UserList></root>")},
            {QStringLiteral("QueryNum=Q006&key=3&"), QStringLiteral("2,4,")}};
        QPointer<Tfrmuserlist> list = new Tfrmuserlist(*c.ctx);
        list->show();
        // Fills asynchronously once Q005 answers.
        QVERIFY(c.wait([&] { return list->grid()->rowCount() == 2; }));
        QTableWidget *grid = list->grid();
        // Column 0 is the row number, starting from 1.
        QCOMPARE(grid->item(0, 0)->text(), QStringLiteral("1"));
        QCOMPARE(grid->item(0, 1)->text(), QStringLiteral("zhang"));
        QCOMPARE(grid->item(0, 3)->text(), QStringLiteral("******")); // never the password
        // Company 20 shows by the name the model holds for it.
        QCOMPARE(grid->item(0, 6)->text(), QStringLiteral("分公司"));
        QCOMPARE(grid->item(1, 6)->text(), QString()); // a company the model does not know

        // "修改" on a monitoring user: its vehicles are ticked from Q006.
        grid->setCurrentCell(0, 1);
        // Opens an editor for the current row; a monitoring user's vehicles come from Q006.
        clickAction(list->action(QStringLiteral("修改")));
        QPointer<Tfrmuseredit> e = list->editor();
        QVERIFY(e);
        // "2,4," from Q006 ticks vehicles 2 and 4.
        QVERIFY(c.wait([&] { return e->tickedVehicles().size() == 2; }));
        QCOMPARE(e->tickedVehicles(), (QStringList{QStringLiteral("2"), QStringLiteral("4")}) );
        QCOMPARE(e->field(QStringLiteral("nm"))->text(), QStringLiteral("zhang"));
        // The password field shows masked.
        QCOMPARE(e->field(QStringLiteral("mm"))->echoMode(), QLineEdit::Password);
        // fedit 1 checks the edit box.
        QVERIFY(e->editBox()->isChecked());
        QCOMPARE(e->companyBox()->currentData().toString(), QStringLiteral("20"));
        // A monitoring role shows the vehicle tab as a second tab.
        QCOMPARE(e->tabs()->count(), 2);
        // A filtered field refuses blanks and "/".
        QLineEdit *phone = e->field(QStringLiteral("dh"));
        phone->clear();
        phone->setFocus();
        QTest::keyClicks(phone, QStringLiteral("0371 6/8"));
        // "0371 6/8" loses the blank and the slash, giving "037168".
        QCOMPARE(phone->text(), QStringLiteral("037168"));
        // "选择" on a company ticks it with everything below it.
        QTreeWidget *tree = e->vehicleTree();
        QTreeWidgetItem *guards = nullptr;
        for (int i = 0; i < tree->topLevelItemCount(); ++i)
            if (tree->topLevelItem(i)->text(0) == u"保安公司")
                guards = tree->topLevelItem(i);
        QVERIFY(guards);
        tree->setCurrentItem(guards);
        // Action 0 of the tree menu is "选择"; it ticks the company with all it holds.
        e->treeMenu()->actions().at(0)->trigger();
        // 保安公司 holds vehicle 3, so 3 is now ticked as well.
        QVERIFY(e->tickedVehicles().contains(QStringLiteral("3")));

        c.service.replies = {QStringLiteral("<root><resultCode>1</resultCode><fid>3</fid></root>")};
        clickAction(e->action(QStringLiteral("保存")));
        QVERIFY(c.wait([&] { return !e->isBusy() && c.service.posts.size() == 1; }));
        const QString post = c.service.posts.last();
        // U003 with the id first, then the fields in this order. The password goes back as the
        // masked text it was loaded with.
        QVERIFY2(post.contains(QStringLiteral("U003</type></head><body><id>3</id><dw>20</dw><nm>zhang</nm>"
                                              "<mm>******</mm><xm>张三</xm><dh>037168</dh><ml>z@x.cn</ml><lv>0</lv>"
                                              "<mo>m</mo><sm>s</sm><cids>")),
                 qPrintable(post));
        QVERIFY(post.contains(QStringLiteral("<fedit>1</fedit></body></Root>")));
        QCOMPARE(c.lastAsked(), QStringLiteral("提示|信息保存成功"));
        // The list row takes the saved phone without a reload.
        QCOMPARE(grid->item(0, 4)->text(), QStringLiteral("037168"));

        // An administrator role hides the vehicles and sends none.
        e->roleBox()->setCurrentIndex(1);
        // An administrator role drops the vehicle tab.
        QCOMPARE(e->tabs()->count(), 1);
        c.service.replies = {kOk};
        // Saves, then starts a new user in the same editor.
        clickAction(e->action(QStringLiteral("保存并新增")));
        QVERIFY(c.wait([&] { return !e->isBusy() && c.service.posts.size() == 2; }));
        // An administrator's save sends no vehicles.
        QVERIFY(!c.service.posts.last().contains(QStringLiteral("<cids>")));
        // Save and new: a new user, role back to 监控员, company kept.
        QVERIFY(e->isNew());
        // The form is reset for a new user; only the company stays.
        QVERIFY(e->field(QStringLiteral("nm"))->text().isEmpty());
        QCOMPARE(e->roleBox()->currentIndex(), 0);
        QCOMPARE(e->companyBox()->currentData().toString(), QStringLiteral("20"));
        // The checks in order: user name, then password.
        clickAction(e->action(QStringLiteral("保存")));
        QCOMPARE(c.lastAsked(), QStringLiteral("提示|用户名不能为空"));
        e->field(QStringLiteral("nm"))->setText(QStringLiteral("wang"));
        clickAction(e->action(QStringLiteral("保存")));
        QCOMPARE(c.lastAsked(), QStringLiteral("提示|密码不能为空"));
        e->field(QStringLiteral("mm"))->setText(QStringLiteral("secret"));
        c.service.replies = {QStringLiteral("<root><resultCode>1</resultCode><fid>9</fid></root>")};
        // Save-and-close ends with the editor deleted, so e goes null.
        clickAction(e->action(QStringLiteral("保存并关闭")));
        QVERIFY(c.wait([&] { return e.isNull(); }));
        // A new user is posted without an id; the reply's fid 9 is not checked here.
        QVERIFY(!c.service.posts.last().contains(QStringLiteral("<id>")));
        // The new user is appended as a third row, shown with the masked password.
        QCOMPARE(grid->rowCount(), 3);
        QCOMPARE(grid->item(2, 1)->text(), QStringLiteral("wang"));
        QCOMPARE(grid->item(2, 3)->text(), QStringLiteral("******"));
        QCOMPARE(grid->item(0, 1)->text(), QStringLiteral("zhang")); // the earlier user unchanged

        // A role number outside the table opens as 监控员.
        grid->setCurrentCell(1, 1);
        // The centre of row 1's name cell.
        const QPoint cell = grid->visualItemRect(grid->item(1, 1)).center();
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, cell);
        // Double-clicking a row opens its editor, like "修改".
        QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, cell);
        QVERIFY(list->editor());
        // Role 5 is not in the table, so the editor falls back to index 0.
        QCOMPARE(list->editor()->roleBox()->currentIndex(), 0);
        list->editor()->close();
        // Closing deletes the editor, and the list then reports none.
        QVERIFY(c.wait([&] { return !list->editor(); }));

        // Deleting asks first, then removes the row.
        c.prompter.answers = {Prompter::Answer::No};
        grid->setCurrentCell(1, 1);
        // Popup action 2 is delete. With No, it asks and posts nothing.
        list->popup()->actions().at(2)->trigger();
        // The question names the user from the current row.
        QCOMPARE(c.lastAsked(), QStringLiteral("提示|确定要是删除用户“li”吗？"));
        QCOMPARE(c.service.posts.size(), 3);
        c.prompter.answers = {Prompter::Answer::Yes};
        c.service.replies = {kOk};
        list->popup()->actions().at(2)->trigger();
        // Row count drops once the service accepts the delete.
        QVERIFY(c.wait([&] { return grid->rowCount() == 2; }));
        // U004 with the deleted user's id, 4.
        QVERIFY(c.service.posts.last().endsWith(QStringLiteral("U004</type></head><body><fid>4</fid></body></Root>")));
        // Rows are renumbered: the remaining second row now reads 2.
        QCOMPARE(grid->item(1, 0)->text(), QStringLiteral("2"));
        list->close();
    }

    void macDialog()
    {
        Console c;
        std::unique_ptr<Tfrmmac> d(new Tfrmmac(*c.ctx));
        d->setAttribute(Qt::WA_DeleteOnClose, false);
        d->show();
        // The MAC is typed into an editable combo box.
        d->macBox()->setEditText(QStringLiteral("00-1A-2B-3C-4D-5E"));
        d->contactEdit()->setText(QStringLiteral("李四"));
        // The angle brackets come back escaped in the posted XML.
        d->companyEdit()->setText(QStringLiteral("客运<公司>"));
        c.service.replies = {QStringLiteral("<root><resultCode>0</resultCode><msg>该MAC地址已绑定</msg></root>")};
        QPushButton *save = nullptr;
        // The save button is found by its caption.
        for (QPushButton *b : d->findChildren<QPushButton *>())
            if (b->text() == u"保存")
                save = b;
        QVERIFY(save);
        QTest::mouseClick(save, Qt::LeftButton);
        QVERIFY(c.wait([&] { return !d->isBusy() && !c.prompter.asked.isEmpty(); }));
        // The MAC goes to Upload_xy as type UT001, with company, contact and MAC in that order.
        QCOMPARE(c.service.posts.last(),
                 QStringLiteral("http://10.0.0.9:30001/dbserver/Upload_xy ") + kDoc
                     + QStringLiteral("UT001</type></head><body><cname>客运&lt;公司&gt;</cname><uname>李四</uname>"
                                      "<mac>00-1A-2B-3C-4D-5E</mac></body></Root>"));
        // The service's word whatever the result; the dialog stays.
        QCOMPARE(c.lastAsked(), QStringLiteral("|该MAC地址已绑定"));
        QVERIFY(d->isVisible());
    }

    void optionsReadAndApply_data()
    {
        // The Q013 reply, the stored alarmstatus and alarmtype, then the alarms expected listed
        // and ticked.
        QTest::addColumn<QString>("q013");
        QTest::addColumn<QString>("alarmstatus");
        QTest::addColumn<QString>("alarmtype");
        QTest::addColumn<QStringList>("listed");
        QTest::addColumn<QStringList>("ticked");
        // The service's list is split on CRLF. The stored alarmtype "超速报警," ticks only that one.
        QTest::newRow("service list") << QStringLiteral("超速报警\r\n盗警\r\n断电报警\r\n") << QString()
                                      << QStringLiteral("超速报警,") << QStringList{"超速报警", "盗警", "断电报警"}
                                      << QStringList{"超速报警"};
        // With no service answer, the stored list is used. The quoted item keeps its blank.
        QTest::newRow("stored list") << QString() << QStringLiteral("盗警,\"GPS天线 开路\"")
                                     << QStringLiteral("GPS天线 开路,盗警,") << QStringList{"盗警", "GPS天线 开路"}
                                     << QStringList{"盗警", "GPS天线 开路"};
        // With no list at all, nothing is shown.
        QTest::newRow("nothing") << QString() << QString() << QString() << QStringList{} << QStringList{};
    }

    void optionsReadAndApply()
    {
        QFETCH(QString, q013);
        QFETCH(QString, alarmstatus);
        QFETCH(QString, alarmtype);
        QFETCH(QStringList, listed);
        QFETCH(QStringList, ticked);
        Console c;
        c.service.queries = {{QStringLiteral("QueryNum=Q013"), q013}};
        // alarmstatus is only written when a row gives one; the other keys are always written.
        if (!alarmstatus.isEmpty())
            c.config.WriteConfig(QStringLiteral("alarmstatus"), alarmstatus);
        c.config.WriteConfig(QStringLiteral("alarmtype"), alarmtype);
        c.config.WriteConfig(QStringLiteral("alarmreplay"), QStringLiteral("0"));
        c.config.WriteConfig(QStringLiteral("maptype"), QStringLiteral("2"));
        c.config.WriteConfig(QStringLiteral("MapFilename"), QStringLiteral("/maps/a.gst"));
        QString appliedType;
        bool appliedSound = false;
        int applied = 0;
        // Records what the window applies, and how often.
        QPointer<Tfrmoptions> w = new Tfrmoptions(*c.ctx, [&](const QString &t, bool s) {
            appliedType = t;
            appliedSound = s;
            ++applied;
        });
        w->show();
        // 应用 comes on once Q013 has answered.
        QVERIFY(c.wait([&] { return w->button(QStringLiteral("应用"))->isEnabled(); }));
        QStringList shown, on;
        for (int i = 0; i < w->alarmList()->count(); ++i) {
            shown.append(w->alarmList()->item(i)->text());
            if (w->alarmList()->item(i)->checkState() == Qt::Checked)
                on.append(shown.last());
        }
        QCOMPARE(shown, listed);
        QCOMPARE(on, ticked);
        // alarmreplay 0 leaves sound off.
        QVERIFY(!w->soundBox()->isChecked());
        // maptype 2 checks map button 2.
        QCOMPARE(w->mapChoice()->checkedId(), 2);
        QCOMPARE(w->mapFileEdit()->text(), QStringLiteral("/maps/a.gst"));

        // "取消" changes nothing.
        for (int i = 0; i < w->alarmList()->count(); ++i)
            w->alarmList()->item(i)->setCheckState(Qt::Checked);
        // Cancelling after ticking everything writes and applies nothing.
        QTest::mouseClick(w->button(QStringLiteral("取消")), Qt::LeftButton);
        QVERIFY(c.wait([&] { return w.isNull(); }));
        QCOMPARE(c.config.ReadConfig(QStringLiteral("alarmtype")), alarmtype);
        QCOMPARE(applied, 0);

        // Everything ticked, sound on, the 51 map: "确定" writes and applies at once.
        w = new Tfrmoptions(*c.ctx, [&](const QString &t, bool s) {
            // Same recorder as before; applied is still 0 going in.
            appliedType = t;
            appliedSound = s;
            ++applied;
        });
        w->show();
        QVERIFY(c.wait([&] { return w->button(QStringLiteral("确定"))->isEnabled(); }));
        for (int i = 0; i < w->alarmList()->count(); ++i)
            w->alarmList()->item(i)->setCheckState(Qt::Checked);
        // Clicks 6 pixels in from the left at mid-height, on the box's indicator.
        QTest::mouseClick(w->soundBox(), Qt::LeftButton, {}, QPoint(6, w->soundBox()->height() / 2));
        QVERIFY(w->soundBox()->isChecked());
        // Opens the map page so its buttons can be clicked.
        QTest::mouseClick(w->button(QStringLiteral("地  图")), Qt::LeftButton);
        // Button 0 is the 51 map.
        QTest::mouseClick(w->mapChoice()->button(0), Qt::LeftButton, {}, QPoint(6, w->mapChoice()->button(0)->height() / 2));
        QTest::mouseClick(w->button(QStringLiteral("确定")), Qt::LeftButton);
        QVERIFY(c.wait([&] { return w.isNull(); }));
        // Every listed alarm followed by a comma, e.g. "超速报警,盗警,断电报警,". An empty list gives an
        // empty string.
        const QString expected = listed.isEmpty() ? QString() : listed.join(QLatin1Char(',')) + QLatin1Char(',');
        QCOMPARE(c.config.ReadConfig(QStringLiteral("alarmtype")), expected);
        // The callback gets the same text that was written to the config.
        QCOMPARE(appliedType, expected);
        QVERIFY(appliedSound);
        // Sound on is stored as 1 and map button 0 as maptype 0. The map file is kept as it was.
        QCOMPARE(c.config.ReadConfig(QStringLiteral("alarmreplay")), QStringLiteral("1"));
        QCOMPARE(c.config.ReadConfig(QStringLiteral("maptype")), QStringLiteral("0"));
        QCOMPARE(c.config.ReadConfig(QStringLiteral("MapFilename")), QStringLiteral("/maps/a.gst"));
    }

    void optionsKeepAWebMapChoice()
    {
        Console c;
        // maptype 3 has no button of its own in the dialog.
        c.config.WriteConfig(QStringLiteral("maptype"), QStringLiteral("3"));
        // An empty apply callback; this test only reads the config.
        QPointer<Tfrmoptions> w = new Tfrmoptions(*c.ctx, {});
        w->show();
        QVERIFY(c.wait([&] { return w->button(QStringLiteral("应用"))->isEnabled(); }));
        QCOMPARE(w->mapChoice()->checkedId(), 0); // shown as the 51 map
        // Applying without touching the map keeps the stored 3, not the 0 shown.
        QTest::mouseClick(w->button(QStringLiteral("应用")), Qt::LeftButton);
        QCOMPARE(c.config.ReadConfig(QStringLiteral("maptype")), QStringLiteral("3"));
        QTest::mouseClick(w->button(QStringLiteral("地  图")), Qt::LeftButton);
        // A real choice of button 1 replaces it.
        QTest::mouseClick(w->mapChoice()->button(1), Qt::LeftButton, {}, QPoint(6, w->mapChoice()->button(1)->height() / 2));
        QTest::mouseClick(w->button(QStringLiteral("应用")), Qt::LeftButton);
        // Now the stored value follows the button.
        QCOMPARE(c.config.ReadConfig(QStringLiteral("maptype")), QStringLiteral("1"));
        w->close();
    }
};

// QTEST_MAIN builds a QApplication, which the widgets need.
QTEST_MAIN(AdminWindowsTest)
#include "test_windows.moc"
