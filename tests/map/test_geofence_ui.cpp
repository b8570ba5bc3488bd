// The geofence list and editor, the route speeds, the area alarm, the annotation and the
// vehicle search, clicked as an operator would, with the map's results coming through the
// map panel. The query service is a scripted transport here; the same windows against a
// real fleetd are in the end-to-end tests.
#include "app/configstore.h"
#include "app/endpoints.h"
#include "app/gbk.h"
#include "commands/commandfleet.h"
#include "fleet/addressworker.h"
#include "map/geofencewindows.h"
#include "map/mappanel.h"
#include "map/maptools.h"
#include "map/tfrmmap.h"
#include "net/http.h"
#include "net/queryclient.h"
#include "support/scriptedprompter.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMutex>
#include <QPushButton>
#include <QRadioButton>
#include <QSemaphore>
#include <QSpinBox>
#include <QStatusBar>
#include <QTableWidget>
#include <QTest>
#include <QToolBar>
#include <QToolButton>

#include <deque>

namespace {

// The query service: Q022 answers with `fences`; each upload is recorded and answered from
// `uploadReplies` in turn. Called from the windows' workers, hence the lock. While
// `holdUploads` is set an upload waits for the test to release `gate` before it answers.
struct ScriptedService
{
    // Guards every field below, since both the test thread and the windows' workers read and write
    // them.
    QMutex lock;
    QString fences;
    // Used front first, one reply per upload. An upload that finds the queue empty throws
    // HttpError instead of answering.
    std::deque<QString> uploadReplies;
    QStringList posts; // the decoded upload documents
    QStringList postUrls;
    // Counts every GET, whatever its address.
    int gets = 0;
    // Read under the lock as each upload arrives, so it affects only uploads that come in after it
    // is set.
    bool holdUploads = false;
    // Shared with each transport so that a worker still waiting on it keeps it alive. The fixture
    // releases it on teardown.
    std::shared_ptr<QSemaphore> gate = std::make_shared<QSemaphore>();

    // Takes the oldest recorded upload, or an empty text when none is left, so checks read the
    // posts in the order they were sent.
    QString takePost()
    {
        QMutexLocker l(&lock);
        return posts.isEmpty() ? QString() : posts.takeFirst();
    }
    int postCount()
    {
        QMutexLocker l(&lock);
        return int(posts.size());
    }
};

// Answers the Q022 GET with the scripted fences encoded as GBK. It decodes, records and answers
// each POST from the script, so the windows run their real workers without a network.
class ScriptedTransport : public HttpTransport
{
public:
    explicit ScriptedTransport(ScriptedService &s) : m_s(s), m_gate(s.gate) {}
    QByteArray get(const QString &url) override
    {
        QMutexLocker l(&m_s.lock);
        ++m_s.gets;
        // Only an address carrying QueryNum=Q022 gets the fences; any other GET returns empty
        // bytes.
        return url.contains(QLatin1String("QueryNum=Q022")) ? Gbk::encode(m_s.fences) : QByteArray();
    }
    QByteArray post(const QString &url, const QByteArray &body, const QByteArray &) override
    {
        QString reply;
        bool held = false;
        {
            QMutexLocker l(&m_s.lock);
            // The body is "<?xml version=" + the rest percent-encoded.
            const qsizetype eq = body.indexOf('=');
            QByteArray rest = body.mid(eq + 1);
            // A '+' in the body reads as a space. The rest is percent-decoded and then turned from
            // GBK bytes into text, so posts compare directly with the QString documents the tests
            // expect.
            rest.replace('+', ' ');
            m_s.posts.append(body.left(eq + 1) + Gbk::decode(QByteArray::fromPercentEncoding(rest)));
            m_s.postUrls.append(url);
            if (m_s.uploadReplies.empty())
                throw HttpError("no reply scripted");
            reply = m_s.uploadReplies.front();
            m_s.uploadReplies.pop_front();
            held = m_s.holdUploads;
        }
        // The wait happens after the lock is released, so the test thread can still call postCount
        // and takePost while this upload is held.
        if (held)
            m_gate->acquire();
        return Gbk::encode(reply);
    }
    void cancelAll() override {}

private:
    ScriptedService &m_s;
    std::shared_ptr<QSemaphore> m_gate; // outlives the service for a worker still waiting
};

// Records each map call as a line of text instead of drawing. The tests compare calls.last() with
// the expected call: ShowArea writes "area type points id", and AddMarker writes "marker
// key|title|lon,lat".
class RecordingView : public Tfrmmap
{
public:
    using Tfrmmap::Tfrmmap;
    QStringList calls;
    void SelectRectangle() override { calls << QStringLiteral("select"); }
    void DrawCircle() override { calls << QStringLiteral("circle"); }
    void DrawLine() override { calls << QStringLiteral("line"); }
    void DrawPolygon() override { calls << QStringLiteral("polygon"); }
    void DrawRectangle() override { calls << QStringLiteral("rectangle"); }
    void ShowArea(int type, const QString &points, int id) override
    {
        calls << QStringLiteral("area %1 %2 %3").arg(type).arg(points).arg(id);
    }
    void AddMarker(const QString &key, const QString &title, double lon, double lat) override
    {
        calls << QStringLiteral("marker %1|%2|%3,%4").arg(key, title).arg(lon).arg(lat);
    }
};

// Three stored fences in Q022 form. Fence 12 is a rectangle, type 0, with the car 豫A3. Fence 15 is
// a polygon with start and end validity, a remark and mask 43. Fence 17 is a line, type 3, with
// one route speed rule and an empty speed.
const QString kFences = QStringLiteral(
    "<?xml version=\"1.0\" encoding=\"GBK\"?><root><resultCode>1</resultCode><body>"
    "<row><areaid>12</areaid><areatype>0</areatype><alarmtype>8</alarmtype><areaname>北站</areaname>"
    "<points>113.5,34.6;113.7,34.8</points><speed>60</speed><speedtime>30</speedtime>"
    "<starttime>000000000000</starttime><endtime>000000000000</endtime><car>豫A3</car></row>"
    "<row><areaid>15</areaid><areatype>2</areatype><alarmtype>43</alarmtype><areaname>南站</areaname>"
    "<points>113.1,34.1;113.2,34.1;113.2,34.2;</points><speed>40</speed><speedtime>20</speedtime>"
    "<starttime>240305083000</starttime><endtime>240310173000</endtime><remark>夜间</remark></row>"
    "<row><areaid>17</areaid><areatype>3</areatype><alarmtype>32</alarmtype><areaname>六路</areaname>"
    "<points>113.1,34.1;113.3,34.3;</points><speed></speed><speedtime>0</speedtime>"
    "<starttime>000000000000</starttime><endtime>000000000000</endtime><gdspeed>3,600,60,80,10;</gdspeed></row>"
    "</body></root>");

// A successful reply whose fid, 57, becomes the id of a newly saved fence.
const QString kOk = QStringLiteral("<root><resultCode>1</resultCode><msg></msg><fid>57</fid></root>");

void click(QAbstractButton *b)
{
    // QVERIFY in a helper returns from the helper only, but the failure is still recorded. The
    // enabled check makes a click on a disabled button fail instead of doing nothing.
    QVERIFY(b);
    QVERIFY2(b->isEnabled(), qPrintable(b->text()));
    QTest::mouseClick(b, Qt::LeftButton);
}

// A tool-bar item clicked on its button.
void clickAction(QAction *a)
{
    // Clicks the tool button that a tool bar shows for the action, so the click takes the
    // operator's path. An action with no tool-bar button fails the test.
    QVERIFY(a);
    for (QObject *o : a->associatedObjects()) {
        if (auto *bar = qobject_cast<QToolBar *>(o)) {
            if (auto *b = qobject_cast<QToolButton *>(bar->widgetForAction(a))) {
                QTest::mouseClick(b, Qt::LeftButton);
                return;
            }
        }
    }
    QFAIL("no button for the action");
}

// Ticks a row's check box the way a click on it does.
void tick(QTableWidget *t, int row)
{
    // Clicks 10 pixels inside the left edge of the first column, where the check box is drawn, and
    // then checks that the item really became checked.
    QTableWidgetItem *item = t->item(row, 0);
    QVERIFY(item);
    const QRect cell = t->visualItemRect(item);
    t->scrollToItem(item);
    // The check box sits at the left of the cell.
    QTest::mouseClick(t->viewport(), Qt::LeftButton, {}, QPoint(cell.left() + 10, cell.center().y()));
    QCOMPARE(item->checkState(), Qt::Checked);
}

// Members are built in declaration order and destroyed in reverse, and several hold references to
// earlier ones. The transport refers to the service, settings to endpoints and settingsList,
// addresses to the model and the transport, and the panel to config and the prompter. Moving a
// member above what it refers to would hand it an object not yet built.
struct Fixture
{
    FleetHarness h;
    ScriptedService service;
    ScriptedTransport transport{service};
    ScriptedPrompter prompter;
    Endpoints endpoints;
    // Holds only the "updata=" entry, so uploads go to this host. A test can clear the list to
    // take the address away, and settings sees the change.
    QStringList settingsList{QStringLiteral("updata=http://10.0.0.9:30001/dbserver/Upload")};
    ServerSettings settings{endpoints, settingsList};
    AddressWorker addresses{h.model, transport};
    ConfigStore config{h.folder.path(QStringLiteral("config.properties"))};
    MapPanel panel{config, h.options, h.folder.path(), prompter};
    // Set by the view factory whenever the panel creates a map view.
    RecordingView *view = nullptr;
    std::unique_ptr<MapTools> tools;

    Fixture()
    {
        // Vehicles 1 and 4 are ticked in the tree, so every command a window sends goes to T1 and
        // then T4.
        endpoints.currentQueryAddress = QStringLiteral("http://10.0.0.9:30001/dbserver/QueryServer");
        service.fences = kFences;
        loadCommandFleet(h);
        setCheck(h, "1", GroupNode::Check::Checked); // T1 豫A3
        setCheck(h, "4", GroupNode::Check::Checked); // T4 豫B5
        // The factory must be set before switchMapType(0), which creates the view through it and
        // so fills view.
        panel.setViewFactory([this](int, QWidget *parent) {
            view = new RecordingView(parent);
            return view;
        });
        panel.switchMapType(0);
        // The tools get user "75" and password "76", which appear as UserName=75&PassWord=76 in
        // upload addresses. Each worker asks for its own ScriptedTransport over the shared
        // service.
        tools = std::make_unique<MapTools>(
            MapToolsContext{h.model, settings, endpoints, h.cipher, prompter, h.sender, h.notifier, addresses,
                            [] { return QStringLiteral("75"); }, [] { return QStringLiteral("76"); },
                            [this] { return std::make_shared<ScriptedTransport>(service); }},
            panel, nullptr);
    }
    ~Fixture()
    {
        service.gate->release(100); // no upload stays waiting
        // The address worker stops here, while the transport it uses is still alive.
        addresses.stopAndEmpty();
    }

    // Opens the list and waits up to five seconds for the Q022 load. A timeout only warns, so the
    // test's own checks on the table report the failure.
    GeofenceListWindow *list()
    {
        GeofenceListWindow *w = tools->openGeofenceList();
        if (!QTest::qWaitFor([w] { return !w->isLoading(); }, 5000))
            qWarning("the fence list did not load");
        return w;
    }
    // Waits up to five seconds for at least n uploads not yet taken. takePost removes posts, so
    // the count starts again after each take.
    bool waitForPosts(int n)
    {
        return QTest::qWaitFor([&] { return service.postCount() >= n; }, 5000);
    }
};

} // namespace

class GeofenceUi : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void listShowsTheStoredFences()
    {
        Fixture f;
        GeofenceListWindow *w = f.list();
        QTableWidget *t = w->table();
        // Row 1 is fence 15, whose type 2 gets its type name. Its car column is empty, while row 0
        // shows the car from fence 12's record.
        QCOMPARE(t->rowCount(), 3);
        const QStringList second{"15", "南站", "多边形区域", "43", "40", "20", "240305083000", "240310173000", ""};
        for (int c = 0; c < second.size(); ++c)
            QCOMPARE(t->item(1, c)->text(), second[c]);
        QCOMPARE(t->item(0, 8)->text(), QStringLiteral("豫A3"));
        // Selecting a row shows its fence on the map.
        t->setCurrentCell(1, 1);
        QCOMPARE(f.view->calls.last(), QStringLiteral("area 2 113.1,34.1;113.2,34.1;113.2,34.2; 15"));
        // "下载围栏" empties the list and asks again.
        f.service.fences = QStringLiteral("<root><body/></root>");
        // The new reply has a body with no rows, so the reload must leave the table empty rather
        // than keep the old rows.
        clickAction(w->action(QStringLiteral("下载围栏")));
        QVERIFY(QTest::qWaitFor([w] { return !w->isLoading(); }, 5000));
        QCOMPARE(t->rowCount(), 0);
    }

    void drawnPolygonIsSavedThenUpdated()
    {
        Fixture f;
        GeofenceListWindow *w = f.list();
        f.panel.setPendingPurpose(1); // "区域查车" before: the fence's rectangle still goes to the editor
        clickAction(w->action(QStringLiteral("添加不规则区域")));
        // Choosing a shape asks the view for a polygon, hides the list and clears the pending
        // purpose, so the drawn result goes to the editor.
        QCOMPARE(f.view->calls.last(), QStringLiteral("polygon"));
        QVERIFY(!w->isVisible());
        QCOMPARE(f.panel.pendingPurpose(), 0);
        // The 51 map page's panel submits the polygon (code 7).
        f.view->shapeCallback(7, QStringLiteral("113.1,34.1;113.2,34.1;113.2,34.2;"));
        // A polygon result opens the editor with type 2 and an area reading.
        GeofenceEditor *e = f.tools->geofenceEditor();
        QVERIFY(e && e->isVisible());
        QCOMPARE(e->fence().areatype, 2);
        QVERIFY(e->measureLabel()->text().contains(QStringLiteral("区域面积")));

        // Saving runs the checks in the same order as CheckGeofence. The empty name comes first;
        // once there is a name, the missing alarm boxes are reported.
        click(e->button(QStringLiteral("保存")));
        QCOMPARE(f.prompter.asked.last(), QStringLiteral("提示|请输入区域名称！"));
        e->nameEdit()->setText(QStringLiteral("  A&B  "));
        click(e->button(QStringLiteral("保存")));
        QCOMPARE(f.prompter.asked.last(), QStringLiteral("提示|请至少选中一种报警开关选项！"));
        click(e->switchBox(3)); // 进区域报给平台
        click(e->switchBox(4)); // 出区域报给驾驶员
        // Two replies are queued. kOk gives the new fence id 57, and the second answers the
        // following save.
        f.service.uploadReplies = {kOk, QStringLiteral("<root><resultCode>1</resultCode></root>")};
        click(e->button(QStringLiteral("保存")));
        QVERIFY(f.waitForPosts(1));
        QVERIFY(QTest::qWaitFor([&] { return f.prompter.asked.last() == QStringLiteral("提示|信息保存成功！"); }, 5000));
        const QString first = f.service.takePost();
        // The expected body shows the trimmed name escaped, boxes 3 and 4 as 8 + 16 = 24, an empty
        // speed, and a duration of 60 that was never typed into the form.
        QCOMPARE(first, QStringLiteral("<?xml version=\"1.0\" encoding=\"GBK\"?><Root><head><type>U021</type></head>"
                                       "<body><row><areaid>0</areaid><areaname>A&amp;B</areaname><areatype>2</areatype>"
                                       "<points>113.1,34.1;113.2,34.1;113.2,34.2;</points><speed></speed>"
                                       "<speedtime>60</speedtime><starttime>000000000000</starttime>"
                                       "<endtime>000000000000</endtime><remark></remark><alarmtype>24</alarmtype>"
                                       "<gdspeed></gdspeed></row></body></Root>"));
        // postUrls keeps every upload address, so first() belongs to the first save.
        QCOMPARE(f.service.postUrls.first(),
                 QStringLiteral("http://10.0.0.9:30001/dbserver/Upload?UserName=75&PassWord=76"));
        // The list comes back and is asked again.
        QVERIFY(w->isVisible());
        // A second save updates the fence the first one made.
        click(e->button(QStringLiteral("保存")));
        // The first post was taken, so waiting for one post again means the second save.
        QVERIFY(f.waitForPosts(1));
        QVERIFY(f.service.takePost().contains(QStringLiteral("<areaid>57</areaid>")));
        QVERIFY(QTest::qWaitFor([e] { return !e->isSaving(); }, 5000));
        // The second save sent id 57 from the first reply's fid, and the editor keeps it.
        QCOMPARE(e->fence().areaid, 57);

        // A refused save says so; a transfer failure shows its error.
        f.service.uploadReplies = {QStringLiteral("<root><resultCode>0</resultCode><msg>重名</msg></root>")};
        // The refused save shows the fixed failure text, not the service's msg.
        click(e->button(QStringLiteral("保存")));
        QVERIFY(QTest::qWaitFor([&] { return f.prompter.asked.last() == QStringLiteral("提示|保存失败！"); }, 5000));
        // click checks that the button is enabled, so the next save must wait until this one has
        // ended.
        QVERIFY(QTest::qWaitFor([e] { return !e->isSaving(); }, 5000));
        // The script is now empty, so this upload throws HttpError and the prompt carries the
        // error title.
        click(e->button(QStringLiteral("保存")));
        QVERIFY(QTest::qWaitFor([&] { return f.prompter.asked.last().startsWith(QStringLiteral("错误|")); }, 5000));
    }

    void editingAStoredFenceFillsEveryField()
    {
        Fixture f;
        GeofenceListWindow *w = f.list();
        QTableWidget *t = w->table();
        QVERIFY(QTest::qWaitForWindowExposed(w));
        const QRect cell = t->visualItemRect(t->item(1, 1));
        // The single click selects the row, and the double click then opens fence 15 in the
        // editor.
        QTest::mouseClick(t->viewport(), Qt::LeftButton, {}, cell.center());
        QTest::mouseDClick(t->viewport(), Qt::LeftButton, {}, cell.center());
        GeofenceEditor *e = f.tools->geofenceEditor();
        QVERIFY(e && e->isVisible());
        QCOMPARE(e->nameEdit()->text(), QStringLiteral("南站"));
        QCOMPARE(e->speedEdit()->text(), QStringLiteral("40"));
        QCOMPARE(e->durationEdit()->text(), QStringLiteral("20"));
        QCOMPARE(e->remarkEdit()->text(), QStringLiteral("夜间"));
        // 43 = 1 + 2 + 8 + 32
        const bool expected[] = {true, true, false, true, false, true};
        for (int i = 0; i < 6; ++i)
            QCOMPARE(e->switchBox(i)->isChecked(), expected[i]);
        QCOMPARE(e->startDate()->date(), std::optional<QDate>(QDate(2024, 3, 5)));
        QCOMPARE(e->startTime()->time(), std::optional<QTime>(QTime(8, 30)));
        QCOMPARE(e->endDate()->date(), std::optional<QDate>(QDate(2024, 3, 10)));
        QCOMPARE(e->endTime()->time(), std::optional<QTime>(QTime(17, 30)));
        click(e->button(QStringLiteral("显示区域到地图")));
        QCOMPARE(f.view->calls.last(), QStringLiteral("area 2 113.1,34.1;113.2,34.1;113.2,34.2; 15"));
        // Fence 15 is a polygon, and the route speed button stays disabled for it.
        QVERIFY(!e->button(QStringLiteral("线路围栏请设置拐点速度"))->isEnabled());
        f.service.uploadReplies = {kOk};
        click(e->button(QStringLiteral("保存")));
        // The save keeps the stored id, validity and mask as they were loaded.
        QVERIFY(f.waitForPosts(1));
        const QString body = f.service.takePost();
        QVERIFY(body.contains(QStringLiteral("<areaid>15</areaid>")));
        QVERIFY(body.contains(QStringLiteral("<starttime>240305083000</starttime><endtime>240310173000</endtime>")));
        QVERIFY(body.contains(QStringLiteral("<alarmtype>43</alarmtype>")));
        QVERIFY(QTest::qWaitFor([e] { return !e->isSaving(); }, 5000));
    }

    void ticksGoToTheTickedVehicles()
    {
        Fixture f;
        GeofenceListWindow *w = f.list();
        // tick clicks at cell positions, so the window must be shown and laid out first.
        QVERIFY(QTest::qWaitForWindowExposed(w));
        using A = Prompter::Answer;
        // Nothing ticked: no question, no line.
        clickAction(w->action(QStringLiteral("配置围栏到车辆")));
        QVERIFY(f.prompter.asked.isEmpty());
        // Rows 0 and 1 are fences 12 and 15.
        tick(w->table(), 0);
        tick(w->table(), 1);
        QCOMPARE(w->checkedFenceIds(), (QList<int>{12, 15}));
        // With the answer No the question is asked, but nothing is sent.
        f.prompter.answers = {A::No};
        clickAction(w->action(QStringLiteral("删除车辆围栏")));
        QCOMPARE(f.prompter.asked.last(), QStringLiteral("提示|你是否确认对车辆列表选中车辆并且删除你选择区域吗？"));
        QVERIFY(f.h.sender.lines.isEmpty());
        // Yes answers are queued so each action's question is confirmed. Each action sends to T1
        // and then T4: code 3 with the list to remove, code 0 with the list to assign, and a bare
        // code 3 to remove all. Each send logs one line per vehicle.
        f.prompter.answers = {A::Yes, A::Yes, A::Yes};
        clickAction(w->action(QStringLiteral("删除车辆围栏")));
        clickAction(w->action(QStringLiteral("配置围栏到车辆")));
        clickAction(w->action(QStringLiteral("删除车辆所有围栏")));
        QCOMPARE(f.h.sender.lines,
                 (QStringList{"CS_SETAREAS T1,3,12;15;", "CS_SETAREAS T4,3,12;15;", "CS_SETAREAS T1,0,12;15;",
                              "CS_SETAREAS T4,0,12;15;", "CS_SETAREAS T1,3", "CS_SETAREAS T4,3"}));
        QCOMPARE(f.h.logTexts(),
                 (QStringList{"车辆:豫A3,设置围栏命令发送成功", "车辆:豫B5,设置围栏命令发送成功",
                              "车辆:豫A3,设置围栏命令发送成功", "车辆:豫B5,设置围栏命令发送成功",
                              "车辆:豫A3,删除围栏命令发送成功", "车辆:豫B5,删除围栏命令发送成功"}));
        // A link that is down sends and logs nothing.
        f.h.sender.up = false;
        // The log is emptied, so the check sees only this attempt.
        f.h.log.clear();
        f.prompter.answers = {A::Yes};
        clickAction(w->action(QStringLiteral("删除车辆所有围栏")));
        QVERIFY(f.h.log.lines().isEmpty());
    }

    void deleteAsksUploadsAndClearsVehicles()
    {
        Fixture f;
        using A = Prompter::Answer;
        GeofenceListWindow *w = f.list();
        // No row is current yet, so delete asks for a selection and posts nothing.
        clickAction(w->action(QStringLiteral("删除")));
        QCOMPARE(f.prompter.asked.last(), QStringLiteral("提示|请选择要删除的围栏！"));
        w->table()->setCurrentCell(1, 1);
        f.prompter.answers = {A::No};
        clickAction(w->action(QStringLiteral("删除")));
        QCOMPARE(f.prompter.asked.last(), QStringLiteral("提示|确认删除围栏“南站”吗？"));
        QCOMPARE(f.service.postCount(), 0);
        // The refusal's msg is shown as it stands. All three rows stay, and no vehicle line is
        // sent.
        f.service.uploadReplies = {QStringLiteral("<root><resultCode>0</resultCode><msg>无此围栏</msg></root>")};
        f.prompter.answers = {A::Yes};
        clickAction(w->action(QStringLiteral("删除")));
        QVERIFY(QTest::qWaitFor([&] { return f.prompter.asked.last() == QStringLiteral("提示|无此围栏"); }, 5000));
        QCOMPARE(f.service.takePost(),
                 QStringLiteral("<?xml version=\"1.0\" encoding=\"GBK\"?><Root><head><type>U022</type></head>"
                                "<body><areaid>15</areaid></body></Root>"));
        QCOMPARE(w->table()->rowCount(), 3);
        QVERIFY(f.h.sender.lines.isEmpty());
        // The delete action becomes enabled again once the refused upload has finished. A disabled
        // tool button would ignore the next click.
        QVERIFY(QTest::qWaitFor([w] { return w->action(QStringLiteral("删除"))->isEnabled(); }, 5000));
        f.service.uploadReplies = {kOk};
        f.prompter.answers = {A::Yes};
        clickAction(w->action(QStringLiteral("删除")));
        QVERIFY(QTest::qWaitFor([&] { return f.prompter.asked.last() == QStringLiteral("提示|信息删除成功"); }, 5000));
        // On success the row is removed, and each ticked vehicle gets a removal line for the plain
        // id "15", with no trailing ';'. The list then hides.
        QCOMPARE(w->table()->rowCount(), 2);
        QCOMPARE(f.h.sender.lines, (QStringList{"CS_SETAREAS T1,3,15", "CS_SETAREAS T4,3,15"}));
        QVERIFY(!w->isVisible());
        // Without "updata" nothing is asked.
        f.settingsList.clear();
        // Shown again because the successful delete hid it.
        w->show();
        clickAction(w->action(QStringLiteral("删除")));
        QCOMPARE(f.prompter.asked.last(), QStringLiteral("提示|无法访问服务器，更新地址错误"));
    }

    void routeSpeedsWriteBackToTheEditor()
    {
        Fixture f;
        // A line result, code 8, opens the editor with a length reading.
        f.view->shapeCallback(8, QStringLiteral("113.1,34.1;113.2,34.2;113.3,34.3;"));
        GeofenceEditor *e = f.tools->geofenceEditor();
        QVERIFY(e);
        QVERIFY(e->measureLabel()->text().contains(QStringLiteral("线路长度")));
        // One rule for three points, so every row of the route speed window inherits it.
        e->setGdspeed(QStringLiteral("3,600,60,80,10;"));
        click(e->button(QStringLiteral("线路围栏请设置拐点速度")));
        auto *w = e->findChild<RouteSpeedWindow *>();
        QVERIFY(w);
        QCOMPARE(w->table()->rowCount(), 3);
        QCOMPARE(w->table()->item(2, 2)->text(), QStringLiteral("3,600,60,80,10"));
        QCOMPARE(w->table()->item(2, 1)->text(),
                 QStringLiteral("行驶:开;限速:开;过长:600秒;不足:60秒;限速:80;持续时间:10秒"));
        w->table()->setCurrentCell(1, 0);
        // Row 1 is edited: travel is turned off with the speed limit still on, which gives code 2,
        // and " 70 " is trimmed into the fourth field, giving "2,600,60,70,10".
        w->editSelected([](SectionDialog &d) {
            d.travelBox()->setChecked(false);
            d.field(2)->setText(QStringLiteral(" 70 "));
            return true;
        });
        QCOMPARE(w->table()->item(1, 2)->text(), QStringLiteral("2,600,60,70,10"));
        QPointer<RouteSpeedWindow> alive(w);
        // OK joins every row's rule, each followed by ';', into the editor's gdspeed. Rows 0 and 2
        // keep the inherited rule.
        click(w->button(QStringLiteral("确定")));
        QCOMPARE(e->fence().gdspeed, QStringLiteral("3,600,60,80,10;2,600,60,70,10;3,600,60,80,10;"));
        QVERIFY(QTest::qWaitFor([&] { return alive.isNull(); }, 2000)); // destroyed when it closes
    }

    void areaAlarmDrawsThenSends()
    {
        Fixture f;
        AreaAlarmWindow *w = f.tools->openAreaAlarm();
        // OK without a drawn rectangle only prompts and sends nothing.
        click(w->button(QStringLiteral("确定")));
        QCOMPARE(f.prompter.asked.last(), QStringLiteral("提示|请在地图上绘制区域！"));
        // Pending purpose 2 sends the next selected rectangle to the area alarm, and the window
        // hides while drawing.
        click(w->button(QStringLiteral("绘制区域")));
        QCOMPARE(f.view->calls.last(), QStringLiteral("select"));
        QCOMPARE(f.panel.pendingPurpose(), 2);
        QVERIFY(!w->isVisible());
        // The rectangle shows the window again, with its corners in west, north, east, south
        // order.
        f.view->rectangleCallback(RectangleSelection{113.5, 34.8, 113.7, 34.6});
        QVERIFY(w->isVisible());
        QCOMPARE(w->rangeEdit()->text(), QStringLiteral("113.5,34.8,113.7,34.6"));
        w->numberBox()->setValue(5);
        // A trigger that is not a number falls back to 30 seconds in the lines, and kind O is the
        // default. The window is destroyed after sending.
        w->triggerEdit()->setText(QStringLiteral("x"));
        QPointer<AreaAlarmWindow> alive(w);
        click(w->button(QStringLiteral("确定")));
        QCOMPARE(f.h.sender.lines, (QStringList{"CS_SETAREA T1,5,O,113.5,34.8,113.7,34.6,30,sp",
                                                "CS_SETAREA T4,5,O,113.5,34.8,113.7,34.6,30,sp"}));
        QCOMPARE(f.h.logTexts().first(), QStringLiteral("车辆:豫A3,区域设置命令已发送成功"));
        QVERIFY(QTest::qWaitFor([&] { return alive.isNull(); }, 2000));
        // A new window starts without a rectangle; cancelling needs none.
        w = f.tools->openAreaAlarm();
        // The new window's area starts at zero.
        QCOMPARE(w->area().west, 0.0);
        click(w->choice(QStringLiteral("禁止驶入区域")));
        click(w->button(QStringLiteral("确定")));
        QCOMPARE(f.prompter.asked.last(), QStringLiteral("提示|请在地图上绘制区域！"));
        // Cancelling needs no rectangle. Its line has number 0 and zero corners, and the last line
        // sent is T4's.
        click(w->choice(QStringLiteral("取消区域报警")));
        click(w->button(QStringLiteral("确定")));
        QCOMPARE(f.h.sender.lines.last(), QStringLiteral("CS_SETAREA T4,0,D,0,0,0,0,30,sp"));
    }

    void searchListsTheVehiclesInsideAndDispatches()
    {
        Fixture f;
        f.h.model.findVehicle(u"T2")->longitude = 114.5; // outside
        // "区域查车" on a web map: the rectangle comes back as a shape result (code 2).
        f.panel.searchArea();
        QCOMPARE(f.view->calls.last(), QStringLiteral("select"));
        // A search result, code 2, is "lon,lat;lon,lat". Three vehicles lie inside, listed with a
        // running number and the plate.
        f.view->shapeCallback(2, QStringLiteral("113.5,34.8;113.7,34.6"));
        VehicleSearchWindow *w = f.tools->vehicleSearch();
        QVERIFY(w && w->isVisible());
        QCOMPARE(w->table()->rowCount(), 3);
        QCOMPARE(w->table()->item(0, 0)->text(), QStringLiteral("1"));
        QCOMPARE(w->table()->item(0, 1)->text(), QStringLiteral("豫A3"));
        QCOMPARE(w->table()->item(1, 1)->text(), QStringLiteral("京B9"));
        // Text that is no rectangle searches the last one again.
        f.view->shapeCallback(2, QStringLiteral("nonsense"));
        // Text that is not a rectangle searches the last rectangle again, so the table keeps its
        // three rows.
        QCOMPARE(w->table()->rowCount(), 3);
        click(w->button(QStringLiteral("短信调度")));
        QCOMPARE(f.prompter.asked.last(), QStringLiteral("提示|请输入短信内容！"));
        // Unticking row 1 leaves T1 and T4. Each gets a CS_GPRSMSG line and a log entry, and the
        // window then hides.
        w->table()->item(1, 0)->setCheckState(Qt::Unchecked);
        w->textEdit()->setText(QStringLiteral(" 请回站 "));
        click(w->button(QStringLiteral("短信调度")));
        QCOMPARE(f.h.sender.lines.size(), 2);
        QVERIFY(f.h.sender.lines[0].startsWith(QStringLiteral("CS_GPRSMSG T1,")));
        QVERIFY(f.h.sender.lines[1].startsWith(QStringLiteral("CS_GPRSMSG T4,")));
        QCOMPARE(f.h.logTexts(), (QStringList{"车辆:豫A3,调度短信发送成功", "车辆:豫B5,调度短信发送成功"}));
        QVERIFY(!w->isVisible());
    }

    void annotationSavesAndMarksTheMap()
    {
        Fixture f;
        // A point result, code 0, opens the annotation dialog with that point.
        f.view->shapeCallback(0, QStringLiteral("113.61,34.72"));
        AnnotationDialog *d = f.tools->annotation();
        QVERIFY(d && d->isVisible());
        QCOMPARE(d->pointEdit()->text(), QStringLiteral("113.61,34.72"));
        click(d->saveButton());
        QCOMPARE(f.prompter.asked.last(), QStringLiteral("提示|标注名称不能为空"));
        // The name keeps its leading blank in the upload and in the marker key, since only the
        // check trims it.
        d->nameEdit()->setText(QStringLiteral(" 仓库"));
        f.service.uploadReplies = {QStringLiteral("<root><resultCode>1</resultCode><fid>9</fid></root>")};
        QPointer<AnnotationDialog> alive(d);
        // A successful save deletes the dialog, which turns the QPointer null.
        click(d->saveButton());
        QVERIFY(QTest::qWaitFor([&] { return alive.isNull(); }, 5000));
        QCOMPARE(f.service.takePost(),
                 QStringLiteral("<?xml version=\"1.0\" encoding=\"GBK\"?><Root><head><type>UT003</type></head>"
                                "<body><fname> 仓库</fname><fpoint>113.61,34.72</fpoint></body></Root>"));
        QCOMPARE(f.prompter.asked.last(), QStringLiteral("提示|信息保存成功"));
        // The marker's key is the name, and its title is empty.
        QCOMPARE(f.view->calls.last(), QStringLiteral("marker  仓库||113.61,34.72"));
        // A refusal shows the service's words and closes the window.
        f.view->shapeCallback(0, QStringLiteral("1,2"));
        d = f.tools->annotation();
        alive = d;
        d->nameEdit()->setText(QStringLiteral("x"));
        // resultCode 0 with no msg gives the fixed failure text, and the dialog still closes.
        f.service.uploadReplies = {QStringLiteral("<root><resultCode>0</resultCode></root>")};
        click(d->saveButton());
        QVERIFY(QTest::qWaitFor([&] { return alive.isNull(); }, 5000));
        QCOMPARE(f.prompter.asked.last(), QStringLiteral("提示|保存失败"));
    }

    // A save's answer belongs to the fence it was sent for: another fence opened meanwhile
    // keeps its own number, so the next save does not overwrite the first fence.
    void saveAnswerStaysWithItsFence()
    {
        Fixture f;
        GeofenceListWindow *w = f.list();
        QTableWidget *t = w->table();
        QVERIFY(QTest::qWaitForWindowExposed(w));
        const auto open = [&](int row) {
            const QRect cell = t->visualItemRect(t->item(row, 1));
            QTest::mouseClick(t->viewport(), Qt::LeftButton, {}, cell.center());
            QTest::mouseDClick(t->viewport(), Qt::LeftButton, {}, cell.center());
        };
        open(1); // 南站, fence 15
        GeofenceEditor *e = f.tools->geofenceEditor();
        QVERIFY(e && e->isVisible());
        QCOMPARE(e->fence().areaid, 15);
        // Held uploads wait on the gate after they are recorded. This keeps fence 15's save
        // unanswered while fence 12 is opened.
        f.service.holdUploads = true;
        f.service.uploadReplies = {QStringLiteral("<root><resultCode>1</resultCode><fid>15</fid></root>")};
        click(e->button(QStringLiteral("保存")));
        QVERIFY(f.waitForPosts(1));
        QVERIFY(f.service.takePost().contains(QStringLiteral("<areaid>15</areaid>")));
        open(0); // 北站, fence 12, before the answer
        QCOMPARE(e->nameEdit()->text(), QStringLiteral("北站"));
        // A single release lets the held upload answer. Its fid 15 must not replace fence 12's id
        // in the editor.
        f.service.gate->release();
        QVERIFY(QTest::qWaitFor([&] { return !e->isSaving(); }, 5000));
        QCOMPARE(f.prompter.asked.last(), QStringLiteral("提示|信息保存成功！"));
        QCOMPARE(e->fence().areaid, 12);
        f.service.holdUploads = false;
        f.service.uploadReplies = {kOk};
        // The next save must post fence 12 under its own name.
        click(e->button(QStringLiteral("保存")));
        QVERIFY(f.waitForPosts(1));
        const QString second = f.service.takePost();
        QVERIFY2(second.contains(QStringLiteral("<areaid>12</areaid><areaname>北站</areaname>")),
                 qPrintable(second));
        QVERIFY(QTest::qWaitFor([&] { return !e->isSaving(); }, 5000));
    }

    void drawingShowsAHint_data()
    {
        // Each row gives the tool-bar item, the shape code returned, the shape text and the
        // expected hint. Polygon and line are drawn by clicks, rectangle and circle by dragging.
        QTest::addColumn<QString>("item");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("shape");
        QTest::addColumn<QString>("hint");
        const QString clicks = QStringLiteral("单击加点，双击结束");
        const QString drag = QStringLiteral("按住左键拖动，松开结束");
        QTest::newRow("polygon") << QStringLiteral("添加不规则区域") << 7
                                 << QStringLiteral("113.1,34.1;113.2,34.1;113.2,34.2;") << clicks;
        QTest::newRow("route line") << QStringLiteral("添加线路") << 8 << QStringLiteral("113.1,34.1;113.2,34.2;")
                                    << clicks;
        QTest::newRow("rectangle") << QStringLiteral("添加矩形区域") << 6 << QStringLiteral("113.5,34.6;113.7,34.8")
                                   << drag;
        QTest::newRow("circle") << QStringLiteral("添加圆形区域") << 9 << QStringLiteral("500;113.6,34.7") << drag;
    }

    // While a fence's shape is drawn the status bar says how; the hint goes with the shape.
    void drawingShowsAHint()
    {
        QFETCH(QString, item);
        QFETCH(int, code);
        QFETCH(QString, shape);
        QFETCH(QString, hint);
        // The frame is declared before the fixture, so the fixture and its panel are destroyed
        // first. The panel is then gone before the frame deletes its children.
        QMainWindow frame; // the main window around the map panel
        Fixture f;
        // statusBar() creates the bar now, before the panel is parented, so the hint has a bar to
        // appear in.
        frame.statusBar();
        f.panel.setParent(&frame);
        GeofenceListWindow *w = f.list();
        clickAction(w->action(item));
        QCOMPARE(frame.statusBar()->currentMessage(), hint);
        // Delivering the shape opens the editor and clears the hint.
        f.view->shapeCallback(quint8(code), shape);
        QVERIFY(f.tools->geofenceEditor() && f.tools->geofenceEditor()->isVisible());
        QCOMPARE(frame.statusBar()->currentMessage(), QString());
    }

    void assigningSaysWhatWasDone_data()
    {
        QTest::addColumn<QStringList>("ticked"); // vehicle ids ticked in the grouped tree
        QTest::addColumn<bool>("linkUp");
        QTest::addColumn<QString>("said");
        QTest::newRow("two vehicles") << QStringList{"1", "4"} << true
                                      << QStringLiteral("提示|已向2辆车发送配置围栏命令，围栏：12、15");
        // With the link down the question is still asked. The message counts 0 sent and reports
        // the 2 vehicles that could not be reached.
        QTest::newRow("link down") << QStringList{"1", "4"} << false
                                   << QStringLiteral("提示|已向0辆车发送配置围栏命令，围栏：12、15；2辆车因连接断开未能发送");
        QTest::newRow("no vehicle") << QStringList{} << true
                                    << QStringLiteral("提示|车辆列表中没有选中的车辆，未发送配置围栏命令");
    }

    // "配置围栏到车辆" ends with a word on what it did.
    void assigningSaysWhatWasDone()
    {
        QFETCH(QStringList, ticked);
        QFETCH(bool, linkUp);
        QFETCH(QString, said);
        Fixture f;
        // Both default ticks are cleared first, so only this row's vehicles are ticked.
        for (const char *id : {"1", "4"})
            setCheck(f.h, id, GroupNode::Check::Unchecked);
        for (const QString &id : ticked)
            setCheck(f.h, id.toLatin1().constData(), GroupNode::Check::Checked);
        // Set before the list opens, so the assignment sees the link state from its first send.
        f.h.sender.up = linkUp;
        GeofenceListWindow *w = f.list();
        QVERIFY(QTest::qWaitForWindowExposed(w));
        tick(w->table(), 0);
        tick(w->table(), 1);
        f.prompter.answers = {Prompter::Answer::Yes};
        clickAction(w->action(QStringLiteral("配置围栏到车辆")));
        QCOMPARE(f.prompter.asked.last(), said);
    }

    void closingWhileSavingDropsTheAnswer()
    {
        Fixture f;
        // A rectangle result, code 6, opens the editor.
        f.view->shapeCallback(6, QStringLiteral("113.5,34.6;113.7,34.8"));
        GeofenceEditor *e = f.tools->geofenceEditor();
        e->nameEdit()->setText(QStringLiteral("n"));
        // Box 2 alone, with a name, passes the checks.
        click(e->switchBox(2));
        f.service.uploadReplies = {kOk};
        click(e->button(QStringLiteral("保存")));
        f.tools->closeAll(); // logout while the upload is under way
        // closeAll drops the editor at once, while its upload is still running.
        QVERIFY(f.tools->geofenceEditor() == nullptr);
        // The wait gives the worker time to answer. The dropped answer must not produce the
        // success prompt.
        QTest::qWait(300);
        QVERIFY(!f.prompter.asked.contains(QStringLiteral("提示|信息保存成功！")));
    }
};

// QTEST_MAIN creates the application object and runs every private slot. The moc include is needed
// because GeofenceUi is a Q_OBJECT class defined in this .cpp file.
QTEST_MAIN(GeofenceUi)
#include "test_geofence_ui.moc"
