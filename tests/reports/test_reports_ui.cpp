// The history window, the alarm query window and the "统计查询" menu, clicked as an operator
// would, against a fleetd started in-process (real HTTP, real credentials).
#include "admin/companywindow.h"
#include "app/cipher.h"
#include "app/clock.h"
#include "app/configstore.h"
#include "app/endpoints.h"
#include "app/gbk.h"
#include "fleet/addressworker.h"
#include "fleet/fleetmodel.h"
#include "fleet/localtime.h"
#include "map/mappages.h"
#include "map/ntuwgs.h"
#include "map/tfrmmap.h"
#include "map/webmapview.h"
#include "net/http.h"
#include "net/queryclient.h"
#include "reports/alarmquerywindow.h"
#include "reports/historywindow.h"
#include "reports/mileagewindow.h"
#include "reports/statwindows.h"
#include "reports/reportsmenu.h"
#include "reports/speedchart.h"
#include "serverfixture.h"
#include "support/pagescript.h"
#include "support/scriptedprompter.h"
#include "support/tempdir.h"

#include <QAbstractItemView>
#include <QChartView>
#include <QDateTimeAxis>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSet>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTranslator>
#include <QWebEngineView>
#include <QImage>
#include <QStackedWidget>
#include <QTabWidget>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTcpServer>
#include <QTest>
#include <QToolBar>
#include <QToolButton>

#include <algorithm>
#include <future>

namespace {

// The window's own map view, recording the calls it gets.
class RecordingMapView : public Tfrmmap
{
public:
    using Tfrmmap::Tfrmmap;
    QStringList calls;
    bool ShowVehicle(const RGps &r, bool centre, bool replace) override
    {
        calls.append(QStringLiteral("vehicle %1 %2 %3").arg(r.speed).arg(centre).arg(replace));
        return true;
    }
    void ShowTrackPoint(const RGps &r, bool centre, bool) override
    {
        calls.append(QStringLiteral("point %1 %2").arg(r.speed).arg(centre));
    }
    void DrawTrackSegment(double, double, double, double, bool centre) override
    {
        calls.append(QStringLiteral("segment %1").arg(centre));
    }
    void DrawPolyline(const QString &lons, const QString &lats) override
    {
        calls.append(QStringLiteral("polyline %1 %2")
                         .arg(lons.count(QLatin1Char(',')) + 1)
                         .arg(lats.count(QLatin1Char(',')) + 1));
    }
    void ClearOverlays() override { calls.append(QStringLiteral("clear")); }
    int count(const QString &prefix) const
    {
        return int(std::count_if(calls.cbegin(), calls.cend(),
                                 [&](const QString &c) { return c.startsWith(prefix); }));
    }
};

const QDateTime kDay(QDate(2020, 3, 1), QTime(8, 0));

// A console's part that the report windows use, logged in to the in-process fleetd as admin.
struct Console
{
    TestFolder dir;
    ServerUnderTest &server;
    Endpoints endpoints;
    QStringList settingsList;
    ServerSettings settings{endpoints, settingsList};
    ManualClock clock;
    FleetModel model{clock};
    CurlTransport transport;
    AddressWorker addresses{model, transport};
    Cipher cipher;
    ConfigStore config{dir.path(QStringLiteral("config.properties"))};
    TNtuWGS converter; // the built-in table
    ScriptedPrompter prompter;
    QString user = QStringLiteral("admin");
    int level = 1;
    int mapType = 0;
    RecordingMapView *lastMap = nullptr;

    explicit Console(ServerUnderTest &s)
        : server(s)
    {
        endpoints.serverHost = QStringLiteral("127.0.0.1");
        endpoints.queryPort = s.server->httpPort();
        endpoints.currentQueryAddress =
            QStringLiteral("http://127.0.0.1:%1/dbserver/QueryServer").arg(s.server->httpPort());
        endpoints.appFolder = dir.path();
        // The server answers on this thread's event loop: the request goes from another one.
        const QString url =
            ServerSettings::q001Address(endpoints.currentQueryAddress, cipher.EncryptHex(user).value(),
                                        cipher.EncryptHex(password()).value());
        std::future<QString> answer =
            std::async(std::launch::async, [this, url] { return HttpGet(transport, url); });
        if (!QTest::qWaitFor(
                [&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 20000))
            qWarning("no Q001 answer from the fleetd under test");
        const QString reply = answer.get();
        QString message;
        settings.applyLoginReply(reply, &message);
        addresses.setTemplateSource(
            [this] { return settings.ServerSetting(QStringLiteral("getpositionbyself")); });
    }
    QString password() const { return server.password(user); }
    ReportsContext context()
    {
        return ReportsContext{model,
                              settings,
                              endpoints,
                              cipher,
                              config,
                              dir.path(),
                              converter,
                              addresses,
                              prompter,
                              [this] { return mapType; },
                              [this] { return user; },
                              [this] { return password(); },
                              [] { return std::make_shared<CurlTransport>(); },
                              [this] { return level; }};
    }
    TfrmhistorLocus *history()
    {
        auto *w = new TfrmhistorLocus(context(), [this](int, QWidget *parent) {
            lastMap = new RecordingMapView(parent);
            return lastMap;
        });
        w->resize(1200, 800);
        w->show();
        return w;
    }
    // The history window with the real view of the map type, on its page.
    TfrmhistorLocus *historyOnItsPage()
    {
        if (!QFileInfo::exists(MapPagesFolder(dir.path())))
            InstallMapPages(dir.path(), config);
        auto *w = new TfrmhistorLocus(context());
        w->resize(1200, 800);
        w->show();
        return w;
    }
};

// The state a map page reports of itself (FleetMap.state()).
QJsonObject PageState(Tfrmmap *view)
{
    auto *web = qobject_cast<TWebMapView *>(view);
    if (!web)
        return {};
    const QVariant json =
        RunPageScript(web->browser()->page(), QStringLiteral("JSON.stringify(FleetMap.state())"));
    return QJsonDocument::fromJson(json.toString().toUtf8()).object();
}

// Where the page's map is centred, in the datum the console talks to it in.
QPointF PageCentre(Tfrmmap *view)
{
    const QJsonArray c = PageState(view)[QStringLiteral("center")].toArray();
    return c.size() == 2 ? QPointF(c[0].toDouble(), c[1].toDouble()) : QPointF();
}

bool Near(const QPointF &a, const QPointF &b, double tolerance)
{
    return qAbs(a.x() - b.x()) <= tolerance && qAbs(a.y() - b.y()) <= tolerance;
}

// The whole text of a line edit can be seen (nothing scrolled out of its box).
bool ShowsWholeText(QLineEdit *e)
{
    QStyleOptionFrame option;
    option.initFrom(e);
    option.rect = e->rect();
    option.lineWidth = e->hasFrame() ? e->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, e) : 0;
    const QRect area = e->style()->subElementRect(QStyle::SE_LineEditContents, &option, e);
    const QMargins m = e->textMargins();
    return e->fontMetrics().horizontalAdvance(e->text()) <= area.width() - m.left() - m.right() - 2 * 2;
}

// A count in English written as a plural after the number 1 ("1 stops").
bool SaysOnePlural(const QString &text)
{
    static const QRegularExpression onePlural(QStringLiteral("(^|[^0-9.])1 [A-Za-z]+s\\b"));
    return text.contains(onePlural);
}

void click(QAbstractButton *b)
{
    QVERIFY(b);
    QVERIFY2(b->isEnabled(), qPrintable(b->text()));
    QTest::mouseClick(b, Qt::LeftButton);
}

void setRange(RangePicker &start, RangePicker &end, const QDateTime &from, const QDateTime &to)
{
    start.date->setDate(from.date());
    start.time->setTime(from.time());
    end.date->setDate(to.date());
    end.time->setTime(to.time());
}

// Plates are Chinese, which key events cannot carry: the text is put into the box as a paste
// would (the filtering while typing is clicked through in choosersFilterAsTheOperatorTypes).
void typeInto(QComboBox *box, const QString &text)
{
    box->setEditText(text);
}

bool hasChinese(const QString &text)
{
    static const QRegularExpression cjk(
        QStringLiteral("[\\x{3000}-\\x{303f}\\x{4e00}-\\x{9fff}\\x{ff00}-\\x{ffef}]"));
    return text.contains(cjk);
}

bool waitForEnd(const QPointer<QThread> &t)
{
    return QTest::qWaitFor([&] { return t.isNull() || t->isFinished(); }, 10000);
}

} // namespace

class ReportsUi : public QObject
{
    Q_OBJECT

    ServerUnderTest *m_server = nullptr;
    Store::Vehicle m_bus, m_other;

private Q_SLOTS:
    void initTestCase()
    {
        m_server = new ServerUnderTest([](FleetServer::Options &o) { o.simulation.alarmsPerMinute = 0; });
        Store &store = m_server->server->store();
        const QVector<Store::Vehicle> vehicles = store.vehicles();
        m_bus = vehicles[0];
        // The other vehicle belongs to a company without companies below it, so asking for
        // that company finds no alarm of the first vehicle.
        QSet<int> parents;
        for (const Store::Company &co : store.companies())
            parents.insert(co.parent);
        for (const Store::Vehicle &v : vehicles) {
            if (v.companyId != m_bus.companyId && !parents.contains(v.companyId)) {
                m_other = v;
                break;
            }
        }
        QVERIFY(m_other.id != 0);
        // Half an hour: standing at first, then driving east; the last point moves.
        QVector<Store::Position> batch;
        for (int i = 0; i < 30; ++i) {
            Store::Position p;
            p.vehicleId = m_bus.id;
            p.time = kDay.addSecs(i * 60);
            p.lng = 113.5 + i * 0.002;
            p.lat = 34.5;
            p.speed = i < 5 ? 0 : 40 + i;
            batch.append(p);
        }
        QVERIFY(store.appendPositions(batch));
        QVERIFY(store.addAlarm(m_bus.id, kDay.addSecs(60), QStringLiteral("手动报警"), 113.5, 34.5, 0, 0));
        QVERIFY(store.addAlarm(m_bus.id, kDay.addSecs(120), QStringLiteral("超速报警"), 113.6, 34.5, 95, 90));
        QVERIFY(
            store.addAlarm(m_other.id, kDay.addSecs(180), QStringLiteral("断电报警"), 113.7, 34.5, 10, 0));
        // Four more vehicles drive different distances that morning (the mileage query's fleet).
        QVector<Store::Position> more;
        for (int v = 1; v <= 4; ++v) {
            for (int i = 0; i < 10; ++i) {
                Store::Position p;
                p.vehicleId = vehicles[v].id;
                p.time = kDay.addSecs(i * 60);
                p.lng = 113.5 + i * (v == 4 ? 0.02 : 0.003 * v); // the last one over 10 km
                p.lat = 34.6;
                more.append(p);
            }
        }
        QVERIFY(store.appendPositions(more));
        for (int i = 0; i < 3; ++i)
            QVERIFY(store.addPicture(m_bus.id, 1, kDay.addSecs(60 * (i + 1)), QStringLiteral("pic/p%1.jpg").arg(i)));
        QVERIFY(store.addPicture(m_other.id, 1, kDay.addSecs(300), QStringLiteral("pic/other.jpg")));
        QVERIFY(store.addDriverCardEvent(m_bus.id, kDay.addSecs(300), QStringLiteral("张伟"), QStringLiteral("4100001")));
        QVERIFY(store.addOpLog({kDay.addSecs(60), QStringLiteral("admin"), QStringLiteral("命令"),
                                QStringLiteral("CS_GETPIC"), QStringLiteral("x"), QStringLiteral("10.1.1.1:5000")}));
        QVERIFY(store.addOpLog({kDay.addSecs(120), QStringLiteral("dispatch"), QStringLiteral("登录"),
                                QStringLiteral("登录"), QString(), QStringLiteral("10.1.1.2:5001")}));
    }
    void cleanupTestCase() { delete m_server; }

    void historySearchOverviewPlaybackAndExport()
    {
        Console c(*m_server);
        QPointer<TfrmhistorLocus> w = c.history();
        QCOMPARE(w->windowTitle(), QStringLiteral("历史轨迹查询"));
        // At creation only the parameter buttons are enabled.
        for (const char *b : {"播放", "暂停", "继续", "重播"})
            QVERIFY(!w->button(QString::fromUtf8(b))->isEnabled());
        typeInto(w->plateChooser(), m_bus.plate);
        setRange(w->startPicker(), w->endPicker(), kDay, kDay.addSecs(3600));
        click(w->button(QStringLiteral("检索")));
        QCOMPARE(w->button(QStringLiteral("检索"))->text(), QStringLiteral("请等待"));
        QVERIFY(!w->button(QStringLiteral("检索"))->isEnabled());
        QTRY_COMPARE_WITH_TIMEOUT(w->rows()->rowCount(), 30, 10000);
        QCOMPARE(w->button(QStringLiteral("检索"))->text(), QStringLiteral("检索"));
        QVERIFY(w->button(QStringLiteral("检索"))->isEnabled());
        QVERIFY(w->button(QStringLiteral("播放"))->isEnabled());
        QVERIFY(w->lastRequest().contains(
            QStringLiteral("&st=2020-03-01%2008%3A00%3A00&et=2020-03-01%2009%3A00%3A00")));
        QCOMPARE(w->rows()->cellText(29, Track::Speed), QStringLiteral("69.00"));

        // The overview: first vehicle, the polyline of all points, last vehicle; then the
        // stop of the first five minutes, the summary and the chart.
        QTRY_VERIFY_WITH_TIMEOUT(c.lastMap->count(QStringLiteral("polyline")) == 1, 3000);
        // (A new search first clears what the map showed of the last one.)
        // (The line brings the track into view; the last vehicle is not centred away from it.)
        QCOMPARE(c.lastMap->calls.mid(0, 4),
                 (QStringList{"clear", "vehicle 0 1 0", "polyline 30 30", "vehicle 69 0 0"}));
        QCOMPARE(w->stops().size(), 1);
        QVERIFY(w->summaryLabel()->text().startsWith(QStringLiteral("里程 ")));
        QCOMPARE(w->chart()->drawnPoints(), 30);

        // Playback at 5 ms a point to the end (it ends moving: no message box).
        c.lastMap->calls.clear();
        w->speedField()->setText(QStringLiteral("5"));
        click(w->button(QStringLiteral("播放")));
        QCOMPARE(w->playbackTimer().interval(), 5);
        QVERIFY(!w->button(QStringLiteral("播放"))->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(w->button(QStringLiteral("重播"))->isEnabled(), 5000);
        QVERIFY(!w->playbackTimer().isActive());
        QCOMPARE(c.lastMap->count(QStringLiteral("segment 1")), 25); // the standing start is one jump
        QCOMPARE(w->chart()->cursorRow(), 29);
        QVERIFY(!c.prompter.asked.contains(QStringLiteral("提示|轨迹播放完成！")));
        // "跟随": every point centred; the vehicle moved along with the list's row, and at the
        // end it stands on the last row, centred.
        QCOMPARE(c.lastMap->calls.filter(QRegularExpression(QStringLiteral("^point .* 1$"))).size(), 25);
        QCOMPARE(c.lastMap->calls.mid(c.lastMap->calls.size() - 4),
                 (QStringList{"segment 1", "point 69 1", "vehicle 69 0 1", "vehicle 69 1 1"}));
        QCOMPARE(w->list()->currentIndex().row(), 29);
        QVERIFY(w->list()->selectionModel()->isRowSelected(29, {}));

        // "重播" without "跟随": nothing is centred, neither the points nor the segments. Then
        // "暂停"; a click on the chart moves playback, the list's row and the vehicle there.
        click(w->followBox());
        w->speedField()->setText(QStringLiteral("300"));
        click(w->button(QStringLiteral("重播")));
        QTRY_VERIFY_WITH_TIMEOUT(c.lastMap->calls.filter(QStringLiteral("point")).size() >= 27, 5000);
        click(w->button(QStringLiteral("暂停")));
        QVERIFY(!w->playbackTimer().isActive());
        const QStringList replayed =
            c.lastMap->calls.mid(c.lastMap->calls.lastIndexOf(QStringLiteral("clear")));
        QCOMPARE(replayed.filter(QStringLiteral("segment 0")).size(),
                 replayed.filter(QStringLiteral("segment")).size());
        QCOMPARE(replayed.filter(QRegularExpression(QStringLiteral("^point .* 1$"))), QStringList());
        QCOMPARE(w->list()->currentIndex().row(), w->player().cursor());
        QTest::mouseClick(w->chart()->viewport(), Qt::LeftButton, {}, w->chart()->positionOfRow(20));
        QCOMPARE(w->player().cursor(), 20);
        QCOMPARE(w->chart()->cursorRow(), 20);
        QCOMPARE(w->list()->currentIndex().row(), 20);
        QCOMPARE(c.lastMap->calls.last(), QStringLiteral("vehicle 60 0 1"));

        // A double click on a row shows that vehicle centred and looks its address up.
        c.lastMap->calls.clear();
        w->list()->scrollTo(w->rows()->index(2, Track::Plate));
        const QRect cell = w->list()->visualRect(w->rows()->index(2, Track::Plate));
        // (An item view takes a double click as the second click after a press on the row.)
        QTest::mouseClick(w->list()->viewport(), Qt::LeftButton, {}, cell.center());
        QTest::mouseDClick(w->list()->viewport(), Qt::LeftButton, {}, cell.center());
        QCOMPARE(c.lastMap->calls, QStringList{"vehicle 0 1 0"});
        QTRY_VERIFY_WITH_TIMEOUT(!w->rows()->cellText(2, Track::Address).isEmpty(), 10000);

        // "获取位置" shows how far it has come; "取消" stops it where it is.
        AddressProgress *progress = w->addressProgress();
        QVERIFY(!progress->isVisible());
        click(w->button(QStringLiteral("获取位置")));
        QVERIFY(progress->isVisible());
        QCOMPARE(progress->bar()->maximum(), 30);
        QTRY_VERIFY_WITH_TIMEOUT(progress->bar()->value() >= 3, 10000);
        click(progress->cancelButton());
        QVERIFY(!progress->isVisible());
        QVERIFY(!w->addressPass()->isRunning());
        QVERIFY(w->rows()->cellText(29, Track::Address).isEmpty());
        // Again, to the end: the bar goes when every row has its address.
        click(w->button(QStringLiteral("获取位置")));
        QTRY_VERIFY_WITH_TIMEOUT(!progress->isVisible(), 20000);
        QCOMPARE(progress->bar()->value(), 30);
        QVERIFY(!w->rows()->cellText(29, Track::Address).isEmpty());

        // Export: CSV (all columns, "导出完成") and GPX.
        c.prompter.fileName = c.dir.path(QStringLiteral("track"));
        click(w->button(QStringLiteral("导出")));
        const QStringList lines =
            Gbk::decode(c.dir.read(QStringLiteral("track.csv"))).split(QStringLiteral("\r\n"));
        QCOMPARE(lines.size(), 32); // header, 30 rows, the empty rest after the last CR LF
        QCOMPARE(lines[0], QStringLiteral("\"序号\",\"车牌\",\"时间\",\"状态\",\"速度\",\"方向\",\"位置\","
                                          "\"警情\",\"经度\",\"纬度\","));
        QVERIFY(lines[30].startsWith(QStringLiteral("\"30\",\"") + m_bus.plate
                                     + QStringLiteral("\",\"2020-03-01 08:29:00\"")));
        QCOMPARE(c.prompter.asked.last(), QStringLiteral("提示|导出完成"));
        c.prompter.fileName = c.dir.path(QStringLiteral("track.gpx"));
        click(w->button(QStringLiteral("导出GPX")));
        QCOMPARE(c.dir.read(QStringLiteral("track.gpx")).count("<trkpt "), 30);

        // "清除": the list empties and only the parameter buttons stay.
        click(w->button(QStringLiteral("清除")));
        QCOMPARE(w->rows()->rowCount(), 0);
        for (const char *b : {"播放", "暂停", "继续", "重播"})
            QVERIFY(!w->button(QString::fromUtf8(b))->isEnabled());
        w->close();
        QTRY_VERIFY(w.isNull());
    }

    void historyChecksBeforeAnyRequest_data()
    {
        QTest::addColumn<int>("extraSecs");
        QTest::addColumn<QString>("message");
        QTest::newRow("ten days and a minute")
            << 10 * 86400 + 60 << QStringLiteral("提示|抱歉！最多可查询十天数据！");
        QTest::newRow("end before start") << -60 << QStringLiteral("提示|抱歉！结束时间不能小于开始时间！");
    }
    void historyChecksBeforeAnyRequest()
    {
        QFETCH(int, extraSecs);
        QFETCH(QString, message);
        Console c(*m_server);
        std::unique_ptr<TfrmhistorLocus> w(c.history());
        typeInto(w->plateChooser(), m_bus.plate);
        setRange(w->startPicker(), w->endPicker(), kDay, kDay.addSecs(extraSecs));
        click(w->button(QStringLiteral("检索")));
        QCOMPARE(c.prompter.asked, QStringList{message});
        QVERIFY(w->lastRequest().isEmpty());
        QVERIFY(w->button(QStringLiteral("检索"))->isEnabled());
    }

    void historyWholeDayAndMissingSetting()
    {
        Console c(*m_server);
        std::unique_ptr<TfrmhistorLocus> w(c.history());
        typeInto(w->plateChooser(), m_bus.plate);
        setRange(w->startPicker(), w->endPicker(), kDay, kDay);
        click(w->button(QStringLiteral("检索")));
        QVERIFY(w->lastRequest().contains(
            QStringLiteral("&st=2020-03-01%2000%3A00%3A00&et=2020-03-01%2023%3A59%3A00")));
        QTRY_COMPARE_WITH_TIMEOUT(w->rows()->rowCount(), 30, 10000);

        c.settingsList.clear(); // no "historyurl"
        click(w->button(QStringLiteral("检索")));
        QCOMPARE(c.prompter.asked.last(), QStringLiteral("提示|无法获取到查询轨迹地址！"));
        QCOMPARE(w->rows()->rowCount(), 0);
    }

    void historyFailedRequestsSayWhatFailed_data()
    {
        QTest::addColumn<QString>("templ");
        QTest::addColumn<QString>("status");
        // Nothing listens on port 1; the address service answers plain text.
        QTest::newRow("no answer") << QStringLiteral("http://127.0.0.1:1/History?car=%s&st=%s&et=%s")
                                   << QStringLiteral("轨迹查询失败：服务器没有应答");
        QTest::newRow("an HTTP error")
            << QStringLiteral("http://%addr:%port/dbserver/nothing?car=%s&st=%s&et=%s")
            << QStringLiteral("轨迹查询失败：服务器没有应答");
        QTest::newRow("a reply that is no track")
            << QStringLiteral("http://%addr:%port/dbserver/QueryServer?QueryNum=Q001&car=%s&st=%s&et=%s")
            << QStringLiteral("轨迹查询失败：应答中没有数据列表");
    }
    void historyFailedRequestsSayWhatFailed()
    {
        QFETCH(QString, templ);
        QFETCH(QString, status);
        Console c(*m_server);
        c.settingsList = {QStringLiteral("historyurl=") + templ};
        std::unique_ptr<TfrmhistorLocus> w(c.history());
        typeInto(w->plateChooser(), m_bus.plate);
        setRange(w->startPicker(), w->endPicker(), kDay, kDay.addSecs(60));
        click(w->button(QStringLiteral("检索")));
        QTRY_VERIFY_WITH_TIMEOUT(w->button(QStringLiteral("检索"))->isEnabled(), 15000);
        QCOMPARE(w->button(QStringLiteral("检索"))->text(), QStringLiteral("检索"));
        QCOMPARE(w->statusLabel()->text(), status);
        QCOMPARE(c.prompter.asked.last(), QStringLiteral("提示|") + status);
        QVERIFY(!w->button(QStringLiteral("播放"))->isEnabled());
    }

    void closingWhileQueryingDropsTheRows()
    {
        // A server that accepts and never answers.
        QTcpServer stalling;
        QVERIFY(stalling.listen(QHostAddress::LocalHost));
        Console c(*m_server);
        c.settingsList = {
            QStringLiteral("historyurl=http://127.0.0.1:%1/h?car=%s&st=%s&et=%s").arg(stalling.serverPort()),
            QStringLiteral("statalarmurl=http://127.0.0.1:%1/a?car=%s&st=%s&et=%s&user=%s")
                .arg(stalling.serverPort())};
        QPointer<TfrmhistorLocus> h = c.history();
        setRange(h->startPicker(), h->endPicker(), kDay, kDay.addSecs(60));
        click(h->button(QStringLiteral("检索")));
        QVERIFY(h->isQuerying());
        QPointer<QThread> historyThread = h->queryThread();
        QPointer<Tfrmalarminfoqy> a = new Tfrmalarminfoqy(c.context());
        a->show();
        click(a->searchButton());
        QVERIFY(a->isQuerying());
        QPointer<QThread> alarmThread = a->queryThread();
        h->close();
        a->close();
        QTRY_VERIFY(h.isNull() && a.isNull());
        // Closing cancelled the transfers: the workers end long before the server would answer.
        QVERIFY(waitForEnd(historyThread));
        QVERIFY(waitForEnd(alarmThread));
        QCoreApplication::processEvents();
    }

    void alarmQueryTypesRequestAndRows()
    {
        Console c(*m_server);
        std::unique_ptr<Tfrmalarminfoqy> w(new Tfrmalarminfoqy(c.context()));
        w->resize(1200, 600);
        w->show();
        QCOMPARE(w->windowTitle(), QStringLiteral("报警信息查询"));
        QTRY_VERIFY_WITH_TIMEOUT(w->typesLoaded(), 10000);
        QCOMPARE(w->typeBox()->count(), 9);
        QCOMPARE(w->typeBox()->itemText(0), QStringLiteral("全部类型"));
        setRange(w->startPicker(), w->endPicker(), kDay, kDay.addSecs(3600));

        // The second type ("断电报警", code 2) for the whole fleet.
        w->typeBox()->setCurrentIndex(2);
        click(w->searchButton());
        QCOMPARE(w->searchButton()->text(), QStringLiteral("请等待"));
        QTRY_COMPARE_WITH_TIMEOUT(w->searchButton()->text(), QStringLiteral("检索"), 10000);
        QVERIFY(w->lastRequest().contains(QStringLiteral("&cname=") + c.cipher.EncryptHex(QString()).value()
                                          + QStringLiteral("&alarmtype=2&")));
        QCOMPARE(w->rows()->rowCount(), 1);
        QCOMPARE(w->rows()->cellText(0, AlarmQuery::Alarm), QStringLiteral("断电报警"));

        // "只统计超速" wins over the chosen type.
        click(w->overspeedBox());
        click(w->searchButton());
        QTRY_COMPARE_WITH_TIMEOUT(w->searchButton()->text(), QStringLiteral("检索"), 10000);
        QVERIFY(w->lastRequest().contains(QStringLiteral("&alarmtype=100&")));
        QCOMPARE(w->rows()->rowCount(), 1);
        QCOMPARE(w->rows()->cellText(0, AlarmQuery::Speed), QStringLiteral("95.00"));

        // Export: the definition order, while the screen shows "公司" before "位置".
        QHeaderView *header = w->grid()->horizontalHeader();
        QVERIFY(header->visualIndex(AlarmQuery::Company) < header->visualIndex(AlarmQuery::Address));
        c.prompter.fileName = c.dir.path(QStringLiteral("alarms.CSV"));
        w->toolBar()->widgetForAction(w->exportAction())->setFocus();
        QTest::mouseClick(w->toolBar()->widgetForAction(w->exportAction()), Qt::LeftButton);
        const QStringList lines =
            Gbk::decode(c.dir.read(QStringLiteral("alarms.CSV"))).split(QStringLiteral("\r\n"));
        QCOMPARE(lines[0],
                 QStringLiteral("\"序号\",\"车牌\",\"时间\",\"报警\",\"速度\",\"方向\",\"位置\",\"公司\","));
        QVERIFY(lines[1].startsWith(QStringLiteral("\"1\",\"") + m_bus.plate
                                    + QStringLiteral("\",\"2020-03-01 08:02:00\",\"超速报警\",\"95.00\",")));
        QVERIFY(!c.prompter.asked.contains(QStringLiteral("提示|导出完成"))); // no completion box here

        // A range over a month is refused before any request; the grid is empty afterwards.
        setRange(w->startPicker(), w->endPicker(), kDay, kDay.addDays(31).addSecs(60));
        click(w->searchButton());
        QCOMPARE(c.prompter.asked.last(), QStringLiteral("提示|抱歉！最多可查询一个月报警数据！"));
        QCOMPARE(w->rows()->rowCount(), 0);
    }

    void twoAlarmWindowsQueriedAtOnceShowTheirOwnRows()
    {
        Console c(*m_server);
        std::unique_ptr<Tfrmalarminfoqy> a(new Tfrmalarminfoqy(c.context())),
            b(new Tfrmalarminfoqy(c.context()));
        a->show();
        b->show();
        for (Tfrmalarminfoqy *w : {a.get(), b.get()})
            setRange(w->startPicker(), w->endPicker(), kDay, kDay.addSecs(3600));
        typeInto(a->plateChooser(), m_bus.plate);
        // The second window asks for the other vehicle's company, by name.
        QString company;
        for (const Store::Company &co : m_server->server->store().companies())
            if (co.id == m_other.companyId)
                company = co.name;
        typeInto(b->companyChooser(), company);
        click(a->searchButton());
        click(b->searchButton());
        QTRY_VERIFY_WITH_TIMEOUT(!a->isQuerying() && !b->isQuerying(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(a->searchButton()->isEnabled() && b->searchButton()->isEnabled(), 10000);
        QVERIFY2(a->rows()->rowCount() == 2, qPrintable(a->statusLabel()->text() + a->lastRequest()));
        QCOMPARE(b->rows()->rowCount(), 1);
        QCOMPARE(b->rows()->cellText(0, AlarmQuery::Plate), m_other.plate);
        QCOMPARE(b->rows()->cellText(0, AlarmQuery::Company), company);
        QVERIFY(b->lastRequest().contains(QStringLiteral("&cname=") + c.cipher.EncryptHex(company).value()
                                          + QLatin1Char('&')));
        // Each reply went through a file of its own, and none is left.
        QVERIFY(QDir(c.dir.path(QStringLiteral("res"))).entryList(QDir::Files).isEmpty());
    }

    void choosersFilterAsTheOperatorTypes()
    {
        FilterComboBox chooser;
        chooser.setEntries(
            {QStringLiteral("中原客运公司"), QStringLiteral("中原货运公司"), QStringLiteral("城郊公交公司")});
        chooser.show();
        QVERIFY(QTest::qWaitForWindowExposed(&chooser));
        // Typing goes on into the box while the matches narrow under it.
        QTest::keyClicks(chooser.lineEdit(), QStringLiteral("zy"));
        QCOMPARE(chooser.shownItems(),
                 (QStringList{QStringLiteral("中原客运公司"), QStringLiteral("中原货运公司")}));
        QVERIFY(chooser.matchList()->popup()->isVisible());
        QTest::keyClicks(chooser.lineEdit(), QStringLiteral("h"));
        QCOMPARE(chooser.shownItems(), QStringList{QStringLiteral("中原货运公司")});
        QCOMPARE(chooser.currentText(), QStringLiteral("zyh"));
        QCOMPARE(chooser.lineEdit()->cursorPosition(), 3);
        // A click on the match takes it.
        QAbstractItemView *popup = chooser.matchList()->popup();
        QTest::mouseClick(popup->viewport(), Qt::LeftButton, {},
                          popup->visualRect(popup->model()->index(0, 0)).center());
        QCOMPARE(chooser.currentText(), QStringLiteral("中原货运公司"));
        // An empty text shows the whole list again.
        chooser.lineEdit()->selectAll();
        QTest::keyClick(chooser.lineEdit(), Qt::Key_Backspace);
        QCOMPARE(chooser.shownItems().size(), 3);
        QVERIFY(!chooser.matchList()->popup()->isVisible());
    }

    void mileageModesQuerySortChartAndExport()
    {
        Console c(*m_server);
        std::unique_ptr<Tfrmmileageqy> w(new Tfrmmileageqy(c.context()));
        w->resize(1400, 700);
        w->show();
        QCOMPARE(w->windowTitle(), QStringLiteral("里程查询"));
        QCOMPARE(w->modeBox()->currentText(), QStringLiteral("月统计"));
        QCOMPARE(w->rangePages()->currentIndex(), 1);
        QCOMPARE(w->minimumEdit()->text(), QStringLiteral("0"));
        QCOMPARE(w->yearStart()->text(), QString::number(QDate::currentDate().year()));
        QCOMPARE(w->monthStart()->currentText(), QStringLiteral("一月"));
        QVERIFY(w->grid()->isColumnHidden(MileageQuery::StartPlace));

        // Day mode for the bus: one day, driven east for half an hour.
        w->modeBox()->setCurrentIndex(0);
        QCOMPARE(w->rangePages()->currentIndex(), 0);
        typeInto(w->plateChooser(), m_bus.plate);
        w->dayStart()->setDate(kDay.date());
        w->dayEnd()->setDate(kDay.date());
        click(w->searchButton());
        QCOMPARE(w->searchButton()->text(), QStringLiteral("请等待"));
        QTRY_COMPARE_WITH_TIMEOUT(w->searchButton()->text(), QStringLiteral("检索"), 10000);
        QVERIFY(w->lastRequest().contains(QStringLiteral("&st=2020-03-01&et=2020-03-01&qtype=DAY")));
        QCOMPARE(w->model()->rowCount(), 1);
        QCOMPARE(w->model()->cellText(0, MileageQuery::Plate), m_bus.plate);
        QVERIFY(w->rows()[0].distance() > 5 && w->rows()[0].distance() < 5.5);
        QCOMPARE(w->bars().size(), 1);
        QCOMPARE(w->bars()[0].label, QStringLiteral("2020-03-01"));

        // A day range over a month: refused before any request.
        w->dayEnd()->setDate(kDay.date().addDays(32));
        click(w->searchButton());
        QCOMPARE(c.prompter.asked.last(), QStringLiteral("提示|抱歉！最多可查询一个月数据！"));
        QCOMPARE(w->model()->rowCount(), 0);

        // An error reply: its message in a box, no rows.
        typeInto(w->plateChooser(), QStringLiteral("没有的车"));
        w->dayEnd()->setDate(kDay.date());
        click(w->searchButton());
        QTRY_COMPARE_WITH_TIMEOUT(w->searchButton()->text(), QStringLiteral("检索"), 10000);
        QCOMPARE(c.prompter.asked.last(), QStringLiteral("提示|没有这辆车"));
        QCOMPARE(w->model()->rowCount(), 0);

        // March 2020 for the whole fleet: the five vehicles that drove then.
        typeInto(w->plateChooser(), QString());
        w->modeBox()->setCurrentIndex(1);
        QCOMPARE(w->rangePages()->currentIndex(), 1);
        w->yearStart()->setText(QStringLiteral("2020"));
        w->yearEnd()->setText(QStringLiteral(" 2020"));
        w->monthStart()->setCurrentIndex(2);
        w->monthEnd()->setCurrentIndex(2);
        click(w->searchButton());
        QTRY_COMPARE_WITH_TIMEOUT(w->searchButton()->text(), QStringLiteral("检索"), 10000);
        QVERIFY(w->lastRequest().contains(QStringLiteral("&year1=2020&year2=2020&month1=03&month2=03&qtype=MONTH")));
        const int fleet = w->model()->rowCount();
        QCOMPARE(fleet, 5);
        QCOMPARE(w->bars().size(), 5);

        // A header click sorts, a second one the other way round: the distance by its value
        // (16.x km after 9.x km), the other columns by their text.
        QHeaderView *header = w->grid()->horizontalHeader();
        const auto column = [&](int c) {
            QStringList texts;
            for (int r = 0; r < w->model()->rowCount(); ++r)
                texts.append(w->model()->cellText(r, c));
            return texts;
        };
        const auto clickHeader = [&](int c) {
            QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(header->sectionViewportPosition(c) + 5, 5));
        };
        clickHeader(MileageQuery::Distance);
        QStringList distances = column(MileageQuery::Distance);
        QVERIFY2(distances.last().startsWith(QStringLiteral("16.")), qPrintable(distances.join(' ')));
        for (int r = 1; r < distances.size(); ++r)
            QVERIFY(distances[r - 1].chopped(2).toDouble() <= distances[r].chopped(2).toDouble());
        clickHeader(MileageQuery::Distance);
        std::reverse(distances.begin(), distances.end());
        QCOMPARE(column(MileageQuery::Distance), distances);
        clickHeader(MileageQuery::Plate);
        QStringList plates = column(MileageQuery::Plate);
        QStringList expected = plates;
        std::sort(expected.begin(), expected.end(),
                  [](const QString &a, const QString &b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
        QCOMPARE(plates, expected);

        // Export: all seven columns, each cell quoted and followed by a comma, then "导出完成".
        c.prompter.fileName = c.dir.path(QStringLiteral("mileage"));
        auto *tools = w->findChild<QToolBar *>();
        QTest::mouseClick(tools->widgetForAction(w->exportAction()), Qt::LeftButton);
        const QStringList lines = Gbk::decode(c.dir.read(QStringLiteral("mileage.csv"))).split(QStringLiteral("\r\n"));
        QCOMPARE(lines[0], QStringLiteral("\"车牌\",\"单位\",\"开始时间\",\"开始位置\",\"结束时间\",\"结束位置\",\"里程\","));
        QCOMPARE(lines.size(), fleet + 2); // the last line ends too
        QVERIFY(lines[1].endsWith(QStringLiteral("公里\",")));
        QCOMPARE(c.prompter.asked.last(), QStringLiteral("提示|导出完成"));

        // The chart as a picture.
        w->tabs()->setCurrentIndex(1);
        c.prompter.fileName = c.dir.path(QStringLiteral("chart"));
        click(w->chartExportButton());
        QImage png(c.dir.path(QStringLiteral("chart.png")));
        QVERIFY(!png.isNull());
        QVERIFY(png.width() >= 640);

        // The minimum leaves out the shorter drives; "清空数据" empties the grid.
        w->minimumEdit()->setText(QStringLiteral("100000"));
        click(w->searchButton());
        QTRY_COMPARE_WITH_TIMEOUT(w->searchButton()->text(), QStringLiteral("检索"), 10000);
        QCOMPARE(w->model()->rowCount(), 0);
        w->minimumEdit()->setText(QStringLiteral("abc"));
        click(w->searchButton());
        QTRY_COMPARE_WITH_TIMEOUT(w->searchButton()->text(), QStringLiteral("检索"), 10000);
        QCOMPARE(w->model()->rowCount(), fleet);
        QTest::mouseClick(tools->widgetForAction(w->clearAction()), Qt::LeftButton);
        QCOMPARE(w->model()->rowCount(), 0);
        QVERIFY(w->bars().isEmpty());
    }

    void driverCardsCountAndWorkbookExport()
    {
        Console c(*m_server);
        std::unique_ptr<Tfrmqdivinfo> w(new Tfrmqdivinfo(c.context()));
        w->resize(1200, 600);
        w->show();
        QCOMPARE(w->windowTitle(), QStringLiteral("司机插卡信息查询"));
        setRange(w->startPicker(), w->endPicker(), kDay, kDay.addSecs(3600));
        w->plateEdit()->setText(QStringLiteral(" ") + m_bus.plate + QStringLiteral(" "));
        click(w->searchButton());
        QTRY_COMPARE_WITH_TIMEOUT(w->searchButton()->text(), QStringLiteral("检索"), 10000);
        QCOMPARE(w->model()->rowCount(), 1);
        QCOMPARE(w->model()->cellText(0, DriverCardQuery::Driver), QStringLiteral("张伟 4100001"));
        QCOMPARE(c.prompter.asked.last(), QStringLiteral("提示|检索完成记录数：1"));

        // The workbook, chosen by the dialog's filter: typed cells.
        c.prompter.fileName = c.dir.path(QStringLiteral("cards"));
        c.prompter.chosenFilter = 1;
        auto *tools = w->findChild<QToolBar *>();
        QTest::mouseClick(tools->widgetForAction(w->exportAction()), Qt::LeftButton);
        QVERIFY(c.dir.read(QStringLiteral("cards.xlsx")).startsWith("PK"));
        QVERIFY(c.prompter.asked.last() != QStringLiteral("提示|导出完成")); // no completion box here
        // The CSV form: fields separated by commas, none at the end.
        c.prompter.chosenFilter = 0;
        QTest::mouseClick(tools->widgetForAction(w->exportAction()), Qt::LeftButton);
        const QStringList lines = Gbk::decode(c.dir.read(QStringLiteral("cards.csv"))).split(QStringLiteral("\r\n"));
        QCOMPARE(lines[0], QStringLiteral("\"序号\",\"车牌号\",\"司机信息\",\"时间\","));
        QCOMPARE(lines[1], QStringLiteral("\"1\",\"") + m_bus.plate + QStringLiteral("\",\"张伟 4100001\",\"2020-03-01 08:05:00\""));

        w->plateEdit()->setText(QStringLiteral("没有的车"));
        click(w->searchButton());
        QTRY_COMPARE_WITH_TIMEOUT(w->searchButton()->text(), QStringLiteral("检索"), 10000);
        QCOMPARE(w->model()->rowCount(), 0);
        QCOMPARE(c.prompter.asked.last(), QStringLiteral("提示|检索完成记录数：0"));
    }

    void operationLogUsersRangeAndToolBar()
    {
        Console c(*m_server);
        std::unique_ptr<Tfrmloginfoqy> w(new Tfrmloginfoqy(c.context()));
        w->resize(1200, 600);
        w->show();
        QCOMPARE(w->windowTitle(), QStringLiteral("操作日志查询"));
        QVERIFY(w->toolBar()->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(w->usersLoaded(), 10000);
        QStringList users;
        for (int i = 0; i < w->userBox()->count(); ++i)
            users.append(w->userBox()->itemText(i));
        QCOMPARE(users, (QStringList{"admin", "dispatch", "viewer"}));
        QCOMPARE(w->userBox()->currentText(), QString());

        // All users: no "&user=".
        setRange(w->startPicker(), w->endPicker(), kDay, kDay.addSecs(3600));
        click(w->searchButton());
        QTRY_COMPARE_WITH_TIMEOUT(w->searchButton()->text(), QStringLiteral("检索"), 10000);
        QVERIFY(!w->lastRequest().contains(QStringLiteral("&user=")));
        QCOMPARE(w->model()->rowCount(), 2);
        QCOMPARE(w->model()->cellText(1, OpLogQuery::Address), QStringLiteral("10.1.1.2:5001"));
        QCOMPARE(c.prompter.asked.last(), QStringLiteral("提示|检索完成记录数：2"));
        // One user, and a typed name that is no entry, sent as typed.
        w->userBox()->setCurrentIndex(1);
        click(w->searchButton());
        QTRY_COMPARE_WITH_TIMEOUT(w->searchButton()->text(), QStringLiteral("检索"), 10000);
        QVERIFY(w->lastRequest().endsWith(QStringLiteral("&user=dispatch")));
        QCOMPARE(w->model()->rowCount(), 1);
        w->userBox()->setEditText(QStringLiteral("nobody"));
        click(w->searchButton());
        QTRY_COMPARE_WITH_TIMEOUT(w->searchButton()->text(), QStringLiteral("检索"), 10000);
        QVERIFY(w->lastRequest().endsWith(QStringLiteral("&user=nobody")));
        QCOMPARE(w->model()->rowCount(), 0);

        // The dates alone are checked: equal dates with the end time first go through.
        setRange(w->startPicker(), w->endPicker(), kDay.addSecs(3600), kDay);
        w->userBox()->setEditText(QString());
        click(w->searchButton());
        QTRY_COMPARE_WITH_TIMEOUT(w->searchButton()->text(), QStringLiteral("检索"), 10000);
        QVERIFY(w->lastRequest().contains(QStringLiteral("startDate=2020-03-01%2009%3A00%3A00")));
        setRange(w->startPicker(), w->endPicker(), kDay, kDay.addDays(32));
        click(w->searchButton());
        QCOMPARE(c.prompter.asked.last(), QStringLiteral("提示|抱歉！最多可查询一个月报警数据！"));

        // Export (levels 1 and 2): the seven columns.
        setRange(w->startPicker(), w->endPicker(), kDay, kDay.addSecs(3600));
        click(w->searchButton());
        QTRY_COMPARE_WITH_TIMEOUT(w->searchButton()->text(), QStringLiteral("检索"), 10000);
        c.prompter.fileName = c.dir.path(QStringLiteral("log.csv"));
        QTest::mouseClick(w->toolBar()->widgetForAction(w->exportAction()), Qt::LeftButton);
        const QStringList lines = Gbk::decode(c.dir.read(QStringLiteral("log.csv"))).split(QStringLiteral("\r\n"));
        QCOMPARE(lines[0], QStringLiteral("\"序号\",\"用户\",\"单位\",\"操作信息\",\"类型\",\"时间\",\"客户地址\","));
        QVERIFY(lines[1].startsWith(QStringLiteral("\"1\",\"admin\",")));
        QVERIFY(lines[1].endsWith(QStringLiteral("\"10.1.1.1:5000\"")));

        // An operator sees no tool bar.
        c.level = 3;
        std::unique_ptr<Tfrmloginfoqy> operatorWindow(new Tfrmloginfoqy(c.context()));
        operatorWindow->show();
        QVERIFY(!operatorWindow->toolBar()->isVisible());
        QVERIFY(!operatorWindow->exportAction()->isEnabled());
    }

    void picturesFeedThePageOneATick()
    {
        Console c(*m_server);
        std::unique_ptr<Tfrmpicinfoqy> w(new Tfrmpicinfoqy(c.context()));
        w->resize(1200, 700);
        w->show();
        QCOMPARE(w->windowTitle(), QStringLiteral("图像查询"));
        QCOMPARE(w->startPicker().time->time(), QTime(0, 0));
        QCOMPARE(w->startPicker().date->date(), QDate::currentDate());
        w->feedTimer().stop(); // the test ticks itself
        setRange(w->startPicker(), w->endPicker(), kDay, kDay.addSecs(3600));
        typeInto(w->plateChooser(), m_bus.plate);
        click(w->searchButton());
        QVERIFY(!w->searchButton()->isEnabled());
        QVERIFY(waitForEnd(w->queryThread()));
        QTRY_COMPARE_WITH_TIMEOUT(w->queue().size(), 3, 10000);
        QVERIFY(w->lastRequest().contains(QStringLiteral("QueryNum=Q007&car=") + c.cipher.EncryptHex(m_bus.plate).value()));
        // One picture a tick; the button returns once the queue is empty.
        const QString prefix = QStringLiteral("http://127.0.0.1:%1/dbserver/").arg(m_server->server->httpPort());
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(w->searchButton()->text(), QStringLiteral("请等待"));
            w->feed();
            QCOMPARE(w->shown().size(), i + 1);
        }
        QCOMPARE(w->shown()[0], m_bus.plate + QLatin1Char(',') + prefix + QStringLiteral("pic/p0.jpg,2020-03-01 08:01:00,0"));
        QVERIFY(!w->searchButton()->isEnabled());
        w->feed();
        QVERIFY(w->searchButton()->isEnabled());
        QCOMPARE(w->searchButton()->text(), QStringLiteral("检索"));

        // The running timer does the same at its own pace; a new search starts afresh.
        w->feedTimer().setInterval(50);
        w->feedTimer().start();
        typeInto(w->plateChooser(), QString());
        click(w->searchButton());
        QTRY_COMPARE_WITH_TIMEOUT(w->searchButton()->text(), QStringLiteral("检索"), 10000);
        QCOMPARE(w->shown().size(), 4);
        setRange(w->startPicker(), w->endPicker(), kDay, kDay.addDays(32));
        click(w->searchButton());
        QCOMPARE(c.prompter.asked.last(), QStringLiteral("提示|抱歉！最多可查询一个月数据！"));
        QVERIFY(w->shown().isEmpty());
    }

    // The window's own view by the main window's map type: 2 the vector map, 3 Gaode, 4 the
    // generic web map, 5 Baidu and every other type the 51 map.
    void historyMakesTheViewOfItsMapType_data()
    {
        QTest::addColumn<int>("mapType");
        QTest::addColumn<QString>("view");
        QTest::addColumn<bool>("table");
        QTest::newRow("0") << 0 << "Tfrmwyditu" << true;
        QTest::newRow("1, the Google view's number") << 1 << "Tfrmwyditu" << true;
        QTest::newRow("2") << 2 << "Tfrmmapx" << false;
        QTest::newRow("3") << 3 << "Tfrmwebgdmap" << false;
        QTest::newRow("4") << 4 << "Tfrmwebmap" << true;
        QTest::newRow("5") << 5 << "Tfrmwebbaidumap" << false;
        QTest::newRow("7") << 7 << "Tfrmwyditu" << true;
    }
    void historyMakesTheViewOfItsMapType()
    {
        QFETCH(int, mapType);
        QFETCH(QString, view);
        QFETCH(bool, table);
        Console c(*m_server);
        c.mapType = mapType;
        ReportsMenu menu(c.context());
        QPointer<QWidget> opened = menu.openHistory();
        auto *w = qobject_cast<TfrmhistorLocus *>(opened.data());
        QVERIFY(w);
        QCOMPARE(QString::fromLatin1(w->mapView()->metaObject()->className()), view);
        // Whether the overview line is handed over corrected by the offset table.
        QCOMPARE(w->mapView()->UsesOffsetTable(), table);
        menu.closeAll();
        QTRY_VERIFY(opened.isNull());
    }

    // On the real pages: the overview line lies on the track in each page's datum (the Gaode
    // and Baidu pages correct WGS-84 themselves) and brings the whole track into view; without
    // "跟随" the replay leaves the map where it is, with it the replay ends centred on the
    // track's end; "清除" empties the map.
    void historyOverviewAndFollowOnThePage_data()
    {
        QTest::addColumn<int>("mapType");
        QTest::newRow("51 map") << 0;
        QTest::newRow("type 1 shows the 51 map") << 1;
        QTest::newRow("Gaode") << 3;
        QTest::newRow("Baidu") << 5;
    }
    void historyOverviewAndFollowOnThePage()
    {
        QFETCH(int, mapType);
        Console c(*m_server);
        c.mapType = mapType;
        std::unique_ptr<TfrmhistorLocus> w(c.historyOnItsPage());
        Tfrmmap *view = w->mapView();
        QTRY_VERIFY_WITH_TIMEOUT(view->pageReady() && !PageState(view).isEmpty(), 30000);
        typeInto(w->plateChooser(), m_bus.plate);
        setRange(w->startPicker(), w->endPicker(), kDay, kDay.addSecs(3600));
        click(w->button(QStringLiteral("检索")));
        QTRY_COMPARE_WITH_TIMEOUT(w->rows()->rowCount(), 30, 10000);

        // The track runs east along 34.5 N from 113.5 E, 0.002 degrees a minute.
        const bool table = mapType == 0 || mapType == 1;
        const auto onPage = [&](double lon, double lat) {
            const PointDeg p = table ? c.converter.WgsToMap(lon, lat) : PointDeg{lon, lat};
            return QPointF(p.lon, p.lat);
        };
        const QPointF west = onPage(113.5, 34.5), east = onPage(113.5 + 29 * 0.002, 34.5);
        const QPointF middle = (west + east) / 2;
        QTRY_COMPARE_WITH_TIMEOUT(PageState(view)[QStringLiteral("polylines")].toInt(), 1, 5000);
        QTRY_VERIFY2_WITH_TIMEOUT(Near(PageCentre(view), middle, 0.0005),
                                  qPrintable(QStringLiteral("centre %1,%2, the track's middle %3,%4")
                                                 .arg(PageCentre(view).x(), 0, 'f', 6)
                                                 .arg(PageCentre(view).y(), 0, 'f', 6)
                                                 .arg(middle.x(), 0, 'f', 6)
                                                 .arg(middle.y(), 0, 'f', 6)),
                                  5000);

        // Not followed: the map stays put while the whole track is replayed.
        click(w->followBox());
        QVERIFY(!w->followBox()->isChecked());
        const QPointF before = PageCentre(view);
        w->speedField()->setText(QStringLiteral("5"));
        click(w->button(QStringLiteral("播放")));
        QTRY_VERIFY_WITH_TIMEOUT(!w->playbackTimer().isActive(), 10000);
        const QJsonObject played = PageState(view); // (after every call the replay made)
        QCOMPARE(played[QStringLiteral("segments")].toInt(), mapType == 5 ? 0 : 25);
        QVERIFY(Near(PageCentre(view), before, 1e-9));

        // Followed: the replay ends on the track's end.
        click(w->followBox());
        click(w->button(QStringLiteral("重播")));
        QTRY_VERIFY_WITH_TIMEOUT(!w->playbackTimer().isActive(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(Near(PageCentre(view), east, 0.0005), 5000);

        click(w->button(QStringLiteral("清除")));
        const QJsonObject cleared = PageState(view);
        QCOMPARE(cleared[QStringLiteral("vehicles")].toInt(), 0);
        QCOMPARE(cleared[QStringLiteral("segments")].toInt(), 0);
        QCOMPARE(cleared[QStringLiteral("polylines")].toInt(), 0);
    }

    // Each label of the speed chart's time axis names another time, also on short tracks.
    void speedChartTimeLabelsTellTicksApart_data()
    {
        QTest::addColumn<int>("spanSecs");
        QTest::newRow("one point") << 0;
        QTest::newRow("20 seconds") << 20;
        QTest::newRow("90 seconds") << 90;
        QTest::newRow("ten minutes") << 600;
        QTest::newRow("three hours") << 3 * 3600;
        QTest::newRow("over midnight") << 5 * 3600;
        QTest::newRow("a day and a half") << 36 * 3600;
        QTest::newRow("ten days") << 10 * 86400;
    }
    void speedChartTimeLabelsTellTicksApart()
    {
        QFETCH(int, spanSecs);
        SpeedChart chart;
        chart.resize(900, 220);
        chart.show();
        const QDateTime first(QDate(2024, 5, 13), QTime(21, 7, 10));
        const QDateTime last = first.addSecs(spanSecs);
        QVector<RGps> rows;
        for (const QDateTime &t : {first, last}) {
            RGps r;
            r.speed = 30;
            r.gpsTime = LocalStamp::fromDateTime(t.date(), t.time());
            rows.append(r);
        }
        chart.setTrack(spanSecs == 0 ? rows.mid(0, 1) : rows);
        const QDateTimeAxis *axis = chart.timeAxis();
        const int ticks = axis->tickCount();
        QVERIFY(ticks >= 2 && ticks <= 10);
        QVERIFY(axis->min() <= first && axis->max() >= last);
        // The axis spaces its ticks evenly from its start to its end.
        const qint64 from = axis->min().toMSecsSinceEpoch(), to = axis->max().toMSecsSinceEpoch();
        QStringList labels;
        for (int i = 0; i < ticks; ++i)
            labels.append(
                QDateTime::fromMSecsSinceEpoch(from + (to - from) * i / (ticks - 1)).toString(axis->format()));
        QVERIFY2(QSet<QString>(labels.cbegin(), labels.cend()).size() == labels.size(),
                 qPrintable(labels.join(' ')));
    }

    // A picture query that gets no answer says that it failed, as the other windows do.
    void picturesSayWhenTheQueryFailed()
    {
        Console c(*m_server);
        c.endpoints.currentQueryAddress = QStringLiteral("http://127.0.0.1:1/dbserver/QueryServer");
        std::unique_ptr<Tfrmpicinfoqy> w(new Tfrmpicinfoqy(c.context()));
        w->show();
        setRange(w->startPicker(), w->endPicker(), kDay, kDay.addSecs(3600));
        click(w->searchButton());
        QTRY_COMPARE_WITH_TIMEOUT(w->searchButton()->text(), QStringLiteral("检索"), 15000);
        QCOMPARE(w->statusLabel()->text(), QStringLiteral("查询失败：服务器没有应答"));
        QVERIFY(w->shown().isEmpty());
    }

    // The windows in English show their whole texts.
    void englishWindowsShowTheirWholeTexts()
    {
        QTranslator english;
        QVERIFY(english.load(QStringLiteral(":/i18n/fleet_en.qm")));
        QCoreApplication::installTranslator(&english);
        const auto uninstall = qScopeGuard([&] { QCoreApplication::removeTranslator(&english); });
        Console c(*m_server);
        ReportsMenu menu(c.context());
        menu.setMapFactory([](int, QWidget *parent) { return new RecordingMapView(parent); });
        const auto closeAll = qScopeGuard([&] { menu.closeAll(); });

        // The alarm query's "every type" is the console's own word, before and after the
        // service's types arrive.
        auto *alarms = qobject_cast<Tfrmalarminfoqy *>(menu.openAlarmQuery());
        QVERIFY(alarms);
        QVERIFY2(!hasChinese(alarms->typeBox()->itemText(0)), qPrintable(alarms->typeBox()->itemText(0)));
        QTRY_VERIFY_WITH_TIMEOUT(alarms->typesLoaded(), 10000);
        QVERIFY2(!hasChinese(alarms->typeBox()->itemText(0)), qPrintable(alarms->typeBox()->itemText(0)));

        // The mileage window as it opens: the years and the minimum are shown whole.
        auto *mileage = qobject_cast<Tfrmmileageqy *>(menu.openMileageQuery());
        QVERIFY(mileage);
        QVERIFY(QTest::qWaitForWindowExposed(mileage));
        for (QLineEdit *e : {mileage->yearStart(), mileage->yearEnd(), mileage->minimumEdit()})
            QVERIFY2(ShowsWholeText(e),
                     qPrintable(e->objectName() + QLatin1Char(' ') + QString::number(e->width())));

        // The company editor: every tool-bar item on the bar, none in its overflow menu.
        std::unique_ptr<Tfrmcompanyinfo> editor(new Tfrmcompanyinfo(c.context()));
        editor->show();
        QVERIFY(QTest::qWaitForWindowExposed(editor.get()));
        for (QAction *a : editor->toolBar()->actions())
            QVERIFY2(editor->toolBar()->widgetForAction(a)->isVisible(), qPrintable(a->text()));

        // Counts read as English counts: one of them is not followed by a plural.
        const struct
        {
            const char *context, *source;
        } counts[] = {
            {"TfrmhistorLocus", "  停车 %1 次（3分钟以上）"}, {"TfrmhistorLocus", "共%1个轨迹点"},
            {"Tfrmpicinfoqy", "共%1张图片"},                 {"Tfrmmileageqy", "共%1条记录"},
            {"Tfrmalarminfoqy", "共%1条记录"},                {"StatWindows", "共%1条记录"},
            {"VideoWindow", "已播放 %1 分钟，视频已关闭"},
        };
        for (const auto &t : counts) {
            const QString text = QCoreApplication::translate(t.context, t.source).arg(1);
            QVERIFY2(!hasChinese(text) && !SaysOnePlural(text), qPrintable(text));
        }
    }

    void menuOpensTheWindowsInItsOrder()
    {
        Console c(*m_server);
        QToolBar bar;
        QAction *action = bar.addAction(QStringLiteral("统计查询"));
        action->setEnabled(false);
        bar.show();
        ReportsMenu menu(c.context());
        menu.setMapFactory([](int, QWidget *parent) { return new RecordingMapView(parent); });
        menu.attach(action);
        QVERIFY(action->isEnabled());
        QStringList shown;
        for (QAction *a : menu.menu()->actions())
            if (a->isVisible())
                shown.append(a->text());
        QCOMPARE(shown,
                 (QStringList{"轨迹回放", "历史图片", "里程统计", "警情查询", "日志查询", "司机插卡查询"}));

        // A click on the tool button drops the menu; a click on an item opens its window.
        QSignalSpy opened(&menu, &ReportsMenu::windowOpened);
        QTimer::singleShot(0, this, [&] {
            QTRY_VERIFY(menu.menu()->isVisible());
            QAction *history = menu.menu()->actions().first();
            QTest::mouseClick(menu.menu(), Qt::LeftButton, {}, menu.menu()->actionGeometry(history).center());
        });
        QTest::mouseClick(bar.widgetForAction(action), Qt::LeftButton);
        QTRY_COMPARE(opened.size(), 1);
        auto *w = opened.first().first().value<QWidget *>();
        QCOMPARE(w->windowTitle(), QStringLiteral("历史轨迹查询"));
        QVERIFY(w->isWindow());
        QVERIFY(w->parentWidget() == nullptr); // a window of its own, not owned by the main window
        // Logout (and exit) closes every window the menu opened, queries and all.
        QPointer<QWidget> alarms = menu.openAlarmQuery();
        QCOMPARE(menu.openWindows(), 2);
        // The statistics windows, by their items.
        const QStringList titles = {"图像查询", "里程查询", "操作日志查询", "司机插卡信息查询"};
        const QStringList items = {"历史图片", "里程统计", "日志查询", "司机插卡查询"};
        for (int i = 0; i < items.size(); ++i) {
            for (QAction *a : menu.menu()->actions()) {
                if (a->text() == items[i]) {
                    QVERIFY(a->isEnabled());
                    a->trigger();
                }
            }
            QCOMPARE(opened.last().first().value<QWidget *>()->windowTitle(), titles[i]);
        }
        QCOMPARE(menu.openWindows(), 6);
        menu.closeAll();
        QVERIFY(alarms.isNull());
        QCOMPARE(menu.openWindows(), 0);
    }
};

QTEST_MAIN(ReportsUi)
#include "test_reports_ui.moc"
