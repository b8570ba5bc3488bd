// The history window, the alarm query window and the "统计查询" menu, clicked as an operator
// would, against a fleetd started in-process (real HTTP, real credentials).
#include "app/cipher.h"
#include "app/clock.h"
#include "app/configstore.h"
#include "app/endpoints.h"
#include "app/gbk.h"
#include "fleet/addressworker.h"
#include "fleet/fleetmodel.h"
#include "map/ntuwgs.h"
#include "map/tfrmmap.h"
#include "net/http.h"
#include "net/queryclient.h"
#include "reports/alarmquerywindow.h"
#include "reports/historywindow.h"
#include "reports/reportsmenu.h"
#include "reports/speedchart.h"
#include "serverfixture.h"
#include "support/scriptedprompter.h"
#include "support/tempdir.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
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
    void DrawSegment(double, double, double, double) override { calls.append(QStringLiteral("segment")); }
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
    TNtuWGS converter{QByteArray()};
    ScriptedPrompter prompter;
    QString user = QStringLiteral("admin");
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
                              [] { return 0; },
                              [this] { return user; },
                              [this] { return password(); },
                              [] { return std::make_shared<CurlTransport>(); }};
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
};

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
        QCOMPARE(c.lastMap->calls.mid(0, 4),
                 (QStringList{"clear", "vehicle 0 1 0", "polyline 30 30", "vehicle 69 1 0"}));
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
        QCOMPARE(c.lastMap->count(QStringLiteral("segment")), 25); // the standing start is one jump
        QCOMPARE(w->chart()->cursorRow(), 29);
        QVERIFY(!c.prompter.asked.contains(QStringLiteral("提示|轨迹播放完成！")));

        QCOMPARE(c.lastMap->calls.last(), QStringLiteral("point 69 1")); // "跟随": centred

        // "重播" without "跟随": the points come without centring. Then "暂停"; a click on
        // the chart moves playback to that point.
        click(w->followBox());
        w->speedField()->setText(QStringLiteral("300"));
        click(w->button(QStringLiteral("重播")));
        QTRY_VERIFY_WITH_TIMEOUT(c.lastMap->calls.last().startsWith(QStringLiteral("point")), 5000);
        QCOMPARE(c.lastMap->calls.last(), QStringLiteral("point 45 0"));
        click(w->button(QStringLiteral("暂停")));
        QVERIFY(!w->playbackTimer().isActive());
        QTest::mouseClick(w->chart()->viewport(), Qt::LeftButton, {}, w->chart()->positionOfRow(20));
        QCOMPARE(w->player().cursor(), 20);
        QCOMPARE(w->chart()->cursorRow(), 20);

        // A double click on a row shows that vehicle centred and looks its address up.
        c.lastMap->calls.clear();
        w->list()->scrollTo(w->rows()->index(2, Track::Plate));
        const QRect cell = w->list()->visualRect(w->rows()->index(2, Track::Plate));
        // (An item view takes a double click as the second click after a press on the row.)
        QTest::mouseClick(w->list()->viewport(), Qt::LeftButton, {}, cell.center());
        QTest::mouseDClick(w->list()->viewport(), Qt::LeftButton, {}, cell.center());
        QCOMPARE(c.lastMap->calls, QStringList{"vehicle 0 1 0"});
        QTRY_VERIFY_WITH_TIMEOUT(!w->rows()->cellText(2, Track::Address).isEmpty(), 10000);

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
        menu.closeAll();
        QVERIFY(alarms.isNull());
        QCOMPARE(menu.openWindows(), 0);
    }
};

QTEST_MAIN(ReportsUi)
#include "test_reports_ui.moc"
