#include "app/appshell.h"
#include "app/configstore.h"
#include "fleet/monitoroptions.h"
#include "session/consolesession.h"
#include "fleet/grouptreemodel.h"
#include "fleet/livelistmodel.h"
#include "session/logincontroller.h"
#include "session/loginwindow.h"
#include "monitor/mainwindow.h"
#include "monitor/popupalert.h"
#include "map/citypanel.h"
#include "map/mappanel.h"
#include "app/filtercombobox.h"
#include "monitor/quicksearchbox.h"
#include "map/tfrmmap.h"
#include "net/http.h"
#include "app/endpoints.h"
#include "app/gbk.h"
#include "support/scriptedprompter.h"
#include "support/tempdir.h"

#include "commands/commanddialogs.h"
#include "commands/stationcheck.h"
#include "commands/vehiclemenuwidget.h"
#include "fleet/alarmbook.h"
#include "monitor/alarmwindow.h"
#include "monitor/runningline.h"
#include "video/videowindow.h"

#include <QAction>
#include <QCheckBox>
#include <QMediaPlayer>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBrowser>
#include <QTextDocument>
#include <QScreen>
#include <QToolBar>
#include <QToolButton>

#include <QComboBox>
#include <QDateTimeEdit>
#include <QHeaderView>
#include <QLineEdit>
#include <QTableView>
#include <QTreeView>
#include <QAbstractItemView>
#include <QCompleter>
#include <QMenu>
#include <QTreeWidget>
#include <QMutex>
#include <QTcpServer>
#include <QtTest>

namespace {

struct NoTransport : HttpTransport
{
    // Every GET answers `reply` (empty: no answer), from any thread.
    QByteArray get(const QString &) override
    {
        QMutexLocker lock(&mutex);
        return reply;
    }
    QMutex mutex;
    QByteArray reply;
    QByteArray post(const QString &, const QByteArray &, const QByteArray &) override { return {}; }
    void cancelAll() override {}
};

// A main window over a session fed with link lines (no server needed).
struct Fixture
{
    Fixture() : shell(dir.path()), session(shell, clock, transport), login(session)
    {
        shell.initialiseStorage();
        window = std::make_unique<MainWindow>(session, login, prompter);
        session.link.state().confirmed = true;
        line("CS_LOGINREPLAY 2,1,0");
        line("CS_INFO 1,0,甲公司,A");
        line("CS_INFO 2,0,乙公司,B");
        int n = 0;
        for (const char *company : {"1", "2"}) {
            for (int i = 0; i < 3; ++i, ++n) {
                line(QStringLiteral("CS_INFO %1,0,%2,%3,豫A%3,S%3,T%3,%4,10,东,1,0,,113.5,34.5")
                         .arg(QLatin1String(company), QString::fromUtf8(company[0] == '1' ? "甲公司" : "乙公司"))
                         .arg(n)
                         .arg(clock.now().addSecs(n == 5 ? -3600 : -10).toString("yyyy-MM-dd_hh:mm:ss")));
            }
        }
        line("CS_LOGINEND");
    }
    void line(const QString &l) { session.dispatcher.DispatchLine(l); }
    // A report of vehicle n with an alarm text ("0": none).
    void report(int n, const QString &alarm, double speed = 30)
    {
        line(QStringLiteral("SS_GPSPOS 豫A%1,T%1,%2,113.6,34.7,%3,东(90),100,1,%4,正常,路,址")
                 .arg(n)
                 .arg(clock.now().toString("yyyy-MM-dd_hh:mm:ss"))
                 .arg(speed)
                 .arg(alarm));
    }
    // The alarm window plays `sound`; the window the end of the vehicle list made (with the
    // default sound) goes, so the next alarm makes one that uses it.
    void useSound(AlarmSound *sound)
    {
        window->setAlarmSound(sound);
        window->destroyAlarmWindow();
    }
    // "连接已经断开系统将再次尝试连接！" entries in the log (the fixture's login already made one).
    int linkDownNotices() const
    {
        return int(session.log.lines().filter(QStringLiteral("连接已经断开系统将再次尝试连接！")).size());
    }
    // Ticks a vehicle's box in the tree, as a click does.
    void check(const char16_t *vehicleId)
    {
        GroupTreeModel *tree = window->treeModel();
        tree->setData(tree->indexOf(session.model.findVehicleNode(QStringView(vehicleId))), Qt::Checked,
                      Qt::CheckStateRole);
    }
    void focus(int n)
    {
        const RGps *row = session.model.findVehicle(QStringLiteral("T%1").arg(n));
        window->liveList()->selectionModel()->setCurrentIndex(
            window->liveModel()->index(row->listIndex, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }

    TestFolder dir;
    ManualClock clock{QDateTime::currentDateTime()};
    NoTransport transport;
    AppShell shell;
    ConsoleSession session;
    LoginController login;
    ScriptedPrompter prompter;
    std::unique_ptr<MainWindow> window;
};

struct RecordingSound : AlarmSound
{
    void play(const QString &file) override { played.append(file); }
    void stop() override { ++stops; }
    QStringList played;
    int stops = 0;
};

} // namespace

class MainWindowTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void selectionLinksTreeAndList();
    void typingGoesToTheQuickSearch();
    void treeColumnFitsItsWidestNode();
    void filtersHideRows();
    void columnsPersist();
    void closeAsksFirst();
    void exportWritesTheFile();
    void alarmWindowDocksFloatsAndEndsAtLogout();
    void alarmSoundOncePerAcceptedAlarm();
    void mediaSoundSurvivesMissingAndForeignFiles();
    void alarmWindowToolBarAndMenu();
    void vehicleMenuFollowsHostAndLevel();
    void commandsWithTheLinkDown();
    void stationCheckWindowShowsAndHides();
    void dispatchDialogIsKeptWithItsTexts();
    void loginWindowKeys();
    void popupShowsTextAsItIs();
    void speedLimitDialogRefusesText();
    void smallScreenKeepsLogoutAndClose();
    void columnsWithoutAStoredWidthFitTheirContents();
    void headerClicksSortBothWays();
    void optionSwitchesShowTheLoadedOptions();
    void focusedCellAndTreeIcons();
    void loginListsAndTheQuickSearchBox();
    void mapWiring();
    void quickSearchFiltersAsTyped();
    void videoMonitoringOpensAWindowPerVehicle();
};

void MainWindowTest::optionSwitchesShowTheLoadedOptions()
{
    Fixture f;
    MainWindow &w = *f.window;
    ConfigStore &config = f.shell.config();
    config.WriteConfig("showtomap", "2"); // only "1" means on
    config.WriteConfig("autopos", "1");
    config.WriteConfig("alarmreplay", "0");
    f.session.options = MonitorOptions::LoadOptions(config);
    w.refreshOptionSwitches();
    const auto box = [&](const char *key) { return w.findChild<QCheckBox *>(QString::fromLatin1(key)); };
    QVERIFY(box("showtomap") && box("autopos") && box("alarmreplay"));
    QVERIFY(!box("showtomap")->isChecked());
    QVERIFY(box("autopos")->isChecked());
    QVERIFY(!box("alarmreplay")->isChecked());
    // Showing them wrote nothing back.
    QCOMPARE(config.ReadConfig("showtomap"), QStringLiteral("2"));
    // The operator's click writes the key and changes the option.
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    box("showtomap")->click();
    QCOMPARE(config.ReadConfig("showtomap"), QStringLiteral("1"));
    QVERIFY(f.session.options.drawAllVehicles);

    // One state with the map tool bar's box, whichever is clicked.
    auto *map = new MapPanel(config, f.session.options, f.shell.appFolder(), f.prompter); // the window keeps it
    w.installMapPanel(map);
    w.refreshOptionSwitches();
    QVERIFY(map->drawAllCheckBox()->isChecked());
    map->drawAllCheckBox()->click();
    QVERIFY(!box("showtomap")->isChecked());
    QVERIFY(!f.session.options.drawAllVehicles);
    QCOMPARE(config.ReadConfig("showtomap"), QStringLiteral("0"));
    box("showtomap")->click();
    QVERIFY(map->drawAllCheckBox()->isChecked());
    QVERIFY(f.session.options.drawAllVehicles);
}

void MainWindowTest::headerClicksSortBothWays()
{
    Fixture f;
    MainWindow &w = *f.window;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QTableView *list = w.liveList();
    QHeaderView *h = list->horizontalHeader();
    list->setColumnHidden(LiveListModel::Longitude, false);
    const auto click = [&](int column) {
        list->scrollTo(w.liveModel()->index(0, column));
        QTest::mouseClick(h->viewport(), Qt::LeftButton, {}, QPoint(h->sectionViewportPosition(column) + 5, 5));
    };
    const auto plates = [&] {
        QStringList out;
        for (int r = 0; r < w.liveModel()->rowCount(); ++r)
            out << w.liveModel()->index(r, LiveListModel::Plate).data().toString();
        return out;
    };
    click(LiveListModel::Plate);
    QCOMPARE(h->sortIndicatorSection(), int(LiveListModel::Plate));
    QCOMPARE(h->sortIndicatorOrder(), Qt::AscendingOrder);
    QStringList ascending = plates();
    QStringList sorted = ascending;
    std::sort(sorted.begin(), sorted.end());
    QCOMPARE(ascending, sorted);
    click(LiveListModel::Plate); // the same header again: the other way round
    QCOMPARE(h->sortIndicatorOrder(), Qt::DescendingOrder);
    std::reverse(sorted.begin(), sorted.end());
    QCOMPARE(plates(), sorted);

    // "序号" sorts nothing and leaves the indicator where it was.
    click(LiveListModel::Ordinal);
    QCOMPARE(h->sortIndicatorSection(), int(LiveListModel::Plate));
    QCOMPARE(h->sortIndicatorOrder(), Qt::DescendingOrder);
    // "东经" is taken (its rows count as equal and stay where they are).
    const QStringList before = plates();
    click(LiveListModel::Longitude);
    QCOMPARE(h->sortIndicatorSection(), int(LiveListModel::Longitude));
    QCOMPARE(plates(), before);

    // "序号" stays first.
    h->moveSection(h->visualIndex(LiveListModel::Ordinal), 3);
    QCOMPARE(h->visualIndex(LiveListModel::Ordinal), 0);
    h->moveSection(h->visualIndex(LiveListModel::Plate), 0);
    QCOMPARE(h->visualIndex(LiveListModel::Ordinal), 0);

    // A new vehicle list (after "刷新" or a new login) sorts the rows its own way but leaves
    // the header's sort column and direction alone; the next click goes on from them.
    click(LiveListModel::Plate);
    QCOMPARE(h->sortIndicatorOrder(), Qt::DescendingOrder);
    f.session.model.ClearModel();
    f.line(QStringLiteral("CS_INFO 1,0,甲公司,A"));
    f.line(QStringLiteral("CS_INFO 1,0,甲公司,7,豫B7,S7,T7,%1,10,东,1,0,,113.5,34.5")
               .arg(f.clock.now().toString("yyyy-MM-dd_hh:mm:ss")));
    f.line(QStringLiteral("CS_LOGINEND"));
    QCOMPARE(h->sortIndicatorSection(), int(LiveListModel::Plate));
    QCOMPARE(h->sortIndicatorOrder(), Qt::DescendingOrder);
    click(LiveListModel::Plate);
    QCOMPARE(h->sortIndicatorOrder(), Qt::AscendingOrder);
}

void MainWindowTest::columnsWithoutAStoredWidthFitTheirContents()
{
    Fixture f; // its vehicle list is in
    MainWindow &w = *f.window;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QTableView *list = w.liveList();
    for (const QString &title : {QStringLiteral("更新时间"), QStringLiteral("公司"), QStringLiteral("方向")}) {
        int c = -1;
        for (int i = 0; i < list->model()->columnCount(); ++i)
            if (list->model()->headerData(i, Qt::Horizontal).toString() == title)
                c = i;
        QVERIFY2(c >= 0, qPrintable(title));
        if (list->isColumnHidden(c))
            continue;
        // Every cell's text fits (up to the cap of 320 pixels).
        QVERIFY2(list->columnWidth(c) >= std::min(320, static_cast<QAbstractItemView *>(list)->sizeHintForColumn(c)),
                 qPrintable(QStringLiteral("%1: %2 < %3").arg(title).arg(list->columnWidth(c)).arg(static_cast<QAbstractItemView *>(list)->sizeHintForColumn(c))));
    }
}

void MainWindowTest::smallScreenKeepsLogoutAndClose()
{
    Fixture f;
    MainWindow &w = *f.window;
    // The off-screen platform's screen is 800x600 and nothing maximises: the window must fit it.
    const QRect free = w.screen()->availableGeometry();
    w.showOnScreen();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QVERIFY2(free.contains(w.frameGeometry()), qPrintable(QStringLiteral("%1x%2 on %3x%4")
                                                              .arg(w.width())
                                                              .arg(w.height())
                                                              .arg(free.width())
                                                              .arg(free.height())));
    // Each button is on screen, or reachable through its tool bar's extension button.
    for (const QString &caption : {QStringLiteral("切换用户"), QStringLiteral("关  闭")}) {
        QToolBar *bar = nullptr;
        QAction *action = nullptr;
        for (QToolBar *b : w.findChildren<QToolBar *>())
            for (QAction *a : b->actions())
                if (a->text() == caption) {
                    bar = b;
                    action = a;
                }
        QVERIFY2(action, qPrintable(caption));
        QWidget *button = bar->widgetForAction(action);
        const bool onScreen = button && button->isVisible()
                              && w.rect().contains(QRect(button->mapTo(&w, QPoint(0, 0)), button->size()));
        QToolButton *extension = bar->findChild<QToolButton *>(QStringLiteral("qt_toolbar_ext_button"));
        const bool viaExtension = extension && extension->isVisible();
        QVERIFY2(onScreen || viaExtension, qPrintable(caption));
    }
}

void MainWindowTest::speedLimitDialogRefusesText()
{
    SpeedLimitDialog dialog;
    dialog.show();
    QSignalSpy accepted(&dialog, &QDialog::accepted);
    QPushButton *ok = nullptr;
    for (QPushButton *b : dialog.findChildren<QPushButton *>())
        if (b->text() == QStringLiteral("确定"))
            ok = b;
    QVERIFY(ok);
    for (const auto &[speed, seconds, label] : {std::tuple{"fast", "0", "超速速度"}, std::tuple{"300", "0", "超速速度"},
                                                std::tuple{"80", "x", "超速时间"}, std::tuple{"80", "-1", "超速时间"}}) {
        dialog.speedField()->setText(QString::fromUtf8(speed));
        dialog.secondsField()->setText(QString::fromUtf8(seconds));
        ok->click();
        QMessageBox *box = nullptr;
        QTRY_VERIFY((box = dialog.findChild<QMessageBox *>(QStringLiteral("valueProblem"))));
        QVERIFY2(box->text().contains(QString::fromUtf8(label)), qPrintable(box->text()));
        QPointer<QMessageBox> guard(box);
        box->accept();
        QTRY_VERIFY(guard.isNull());
    }
    QCOMPARE(accepted.count(), 0);
    dialog.speedField()->setText(QStringLiteral("80.5"));
    dialog.secondsField()->setText(QStringLiteral("10"));
    ok->click();
    QCOMPARE(accepted.count(), 1);
}

void MainWindowTest::focusedCellAndTreeIcons()
{
    Fixture f;
    MainWindow &w = *f.window;
    QPalette palette = w.liveList()->palette();
    palette.setColor(QPalette::Highlight, QColor(0, 0, 255));
    w.liveList()->setPalette(palette);
    QFont big = w.liveList()->font();
    big.setPointSize(14);
    big.setBold(true);
    w.liveList()->setFont(big);
    w.liveList()->verticalHeader()->setDefaultSectionSize(30);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));

    // A click on the plate of the second row: that cell is written in the inverse of the blue
    // highlight (yellow), the other cells of the row red.
    const QRect plateCell = w.liveList()->visualRect(w.liveModel()->index(1, LiveListModel::Plate));
    QTest::mouseClick(w.liveList()->viewport(), Qt::LeftButton, {}, plateCell.center());
    QCOMPARE(w.liveList()->currentIndex().row(), 1);
    const QRect companyCell = w.liveList()->visualRect(w.liveModel()->index(1, LiveListModel::Company));
    const QImage shot = w.liveList()->viewport()->grab().toImage();
    const auto count = [&shot](const QRect &cell, auto test) {
        int n = 0;
        for (int y = cell.top(); y <= cell.bottom(); ++y)
            for (int x = cell.left(); x <= cell.right(); ++x)
                n += test(shot.pixelColor(x, y)) ? 1 : 0;
        return n;
    };
    const auto yellowish = [](const QColor &c) { return c.red() > 150 && c.green() > 150 && c.blue() < 110; };
    const auto reddish = [](const QColor &c) { return c.red() > 150 && c.green() < 90 && c.blue() < 140; };
    QVERIFY(count(plateCell, yellowish) > 10);
    QCOMPARE(count(plateCell, reddish), 0);
    QVERIFY(count(companyCell, reddish) > 10);
    QCOMPARE(count(companyCell, yellowish), 0);

    // The tree: a building for companies, a vehicle picture, grey when the vehicle is off line.
    GroupTreeModel *tree = w.treeModel();
    const auto picture = [tree](const GroupNode *node) {
        return tree->indexOf(node).data(Qt::DecorationRole).value<QIcon>().pixmap(16).toImage();
    };
    const QImage company = picture(f.session.model.findCompany(u"1"));
    const QImage online = picture(f.session.model.findVehicleNode(u"0"));
    const QImage offline = picture(f.session.model.findVehicleNode(u"5"));
    QVERIFY(!company.isNull() && !online.isNull() && !offline.isNull());
    QVERIFY(company != online);
    QVERIFY(online != offline);
    QCOMPARE(f.session.model.findVehicle(u"T5")->state, QStringLiteral("离线"));
}

void MainWindowTest::selectionLinksTreeAndList()
{
    Fixture f;
    MainWindow &w = *f.window;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    const GroupNode *node = f.session.model.findVehicleNode(u"4");
    const QModelIndex nodeIndex = w.treeModel()->indexOf(node);
    w.tree()->selectionModel()->setCurrentIndex(nodeIndex, QItemSelectionModel::ClearAndSelect);
    const RGps *row = f.session.model.findVehicle(u"T4");
    QCOMPARE(w.liveList()->currentIndex().row(), row->listIndex);

    const RGps *other = f.session.model.findVehicle(u"T1");
    w.liveList()->selectionModel()->setCurrentIndex(w.liveModel()->index(other->listIndex, 0),
                                                    QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    QCOMPARE(w.treeModel()->nodeAt(w.tree()->currentIndex()), f.session.model.findVehicleNode(u"1"));
    // The row had no address: it was handed to the address worker.
    QVERIFY(f.session.addresses.isRunning());
}

// Node texts are never cut short: the tree's column takes the width of its widest node after
// the list, after a node grows (a new vehicle under a company) and after a company opens.
void MainWindowTest::treeColumnFitsItsWidestNode()
{
    Fixture f;
    MainWindow &w = *f.window;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QTreeView *tree = w.tree();
    const auto fits = [tree] {
        return tree->columnWidth(0) > 0
               && tree->columnWidth(0) >= static_cast<QAbstractItemView *>(tree)->sizeHintForColumn(0);
    };
    QTRY_VERIFY(fits());
    const int before = tree->columnWidth(0);
    f.line(QStringLiteral("CS_INFO 1,0,甲公司,99,豫A一个很长很长很长很长很长很长的车牌号,S99,T99,%1,10,东,1,0,,113.5,34.5")
               .arg(f.clock.now().toString("yyyy-MM-dd_hh:mm:ss")));
    tree->expandAll();
    QTRY_VERIFY(tree->columnWidth(0) > before);
    QTRY_VERIFY(fits());
}

void MainWindowTest::typingGoesToTheQuickSearch()
{
    Fixture f;
    MainWindow &w = *f.window;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    w.liveList()->setFocus();
    QTest::keyClick(w.liveList(), Qt::Key_T);
    QCOMPARE(w.quickSearch()->currentText(), QStringLiteral("t"));
    QVERIFY(w.quickSearch()->hasFocus() || w.quickSearch()->lineEdit()->hasFocus());
    w.quickSearch()->setEditText(QStringLiteral("T2"));
    w.searchNext();
    QCOMPARE(w.liveModel()->rowAt(w.liveList()->currentIndex().row())->terminalNo, QStringLiteral("T2"));
    QCOMPARE(w.quickSearch()->choices().size(), 6); // the items of the vehicle list
    QCOMPARE(w.quickSearch()->count(), 0);                  // none holds a small "t"
}

void MainWindowTest::filtersHideRows()
{
    Fixture f;
    MainWindow &w = *f.window;
    QCOMPARE(w.companyFilter()->count(), 3);
    w.companyFilter()->setCurrentText(QStringLiteral("乙公司"));
    w.applyFilters();
    int shown = 0;
    for (int r = 0; r < w.liveModel()->rowCount(); ++r)
        shown += w.liveList()->isRowHidden(r) ? 0 : 1;
    QCOMPARE(shown, 3);
    w.companyFilter()->setCurrentText(QStringLiteral("全部"));
    w.onlineFilter()->setCurrentText(QStringLiteral("离线车辆"));
    w.applyFilters();
    shown = 0;
    for (int r = 0; r < w.liveModel()->rowCount(); ++r)
        shown += w.liveList()->isRowHidden(r) ? 0 : 1;
    QCOMPARE(shown, 1);

    // Shown again (after a logout and a new login), the on-line filter is back at "忽略过滤".
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    w.onlineFilter()->setCurrentText(QStringLiteral("离线车辆"));
    w.applyFilters();
    w.hide();
    w.show();
    QCOMPARE(w.onlineFilter()->currentText(), QStringLiteral("忽略过滤"));
    shown = 0;
    for (int r = 0; r < w.liveModel()->rowCount(); ++r)
        shown += w.liveList()->isRowHidden(r) ? 0 : 1;
    QCOMPARE(shown, w.liveModel()->rowCount());
}

void MainWindowTest::columnsPersist()
{
    Fixture f;
    f.shell.config().WriteConfig("HeaderColumns", "1,1,1,1,1,0");
    {
        MainWindow w(f.session, f.login, f.prompter);
        QVERIFY(!w.liveList()->isColumnHidden(LiveListModel::Acc)); // "1" shows a hidden-by-design column
        QVERIFY(w.liveList()->isColumnHidden(LiveListModel::Address));
        QCOMPARE(w.liveList()->horizontalHeader()->visualIndex(LiveListModel::Ordinal), 0);
        w.liveList()->horizontalHeader()->resizeSection(LiveListModel::Company, 133);
        w.liveList()->horizontalHeader()->moveSection(w.liveList()->horizontalHeader()->visualIndex(LiveListModel::Company), 7);
        w.storeColumns();
    }
    QVERIFY(f.shell.config().ReadConfig("gpsgridwidth").endsWith(","));
    MainWindow again(f.session, f.login, f.prompter);
    QCOMPARE(again.liveList()->horizontalHeader()->sectionSize(LiveListModel::Company), 133);
    QCOMPARE(again.liveList()->horizontalHeader()->visualIndex(LiveListModel::Company), 7);

    // A column hidden when the window closes keeps a real width: shown later, it is visible.
    again.liveList()->setColumnHidden(LiveListModel::Company, true);
    again.storeColumns();
    MainWindow third(f.session, f.login, f.prompter);
    QVERIFY(!f.shell.config().ReadConfig("gpsgridwidth").split(',').contains("0"));
    third.liveList()->setColumnHidden(LiveListModel::Address, false);
    QVERIFY(third.liveList()->horizontalHeader()->sectionSize(LiveListModel::Address) > 0);
    QCOMPARE(third.liveList()->horizontalHeader()->sectionSize(LiveListModel::Company), 133);
}

void MainWindowTest::closeAsksFirst()
{
    Fixture f;
    MainWindow &w = *f.window;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    f.prompter.answers = {Prompter::Answer::Cancel};
    QVERIFY(!w.close());
    QVERIFY(w.isVisible());
    QCOMPARE(f.prompter.asked.last(), QStringLiteral("提示|确定退出系统吗？"));
    const ScriptedPrompter::Box *question = f.prompter.box(QStringLiteral("确定退出系统吗？"));
    QVERIFY(question && question->question && question->okCancel);
    // Yes is not on that box: the window stays.
    f.prompter.answers = {Prompter::Answer::Yes};
    QVERIFY(!w.close());
    QCOMPARE(f.prompter.unoffered.size(), 1);
    f.prompter.answers = {Prompter::Answer::Ok};
    QVERIFY(w.close());
    QCOMPARE(f.session.model.rowCount(), 0); // the model's lists are gone with the window
    QVERIFY(!f.shell.config().ReadConfig("gpsgridpos").isEmpty());
}

void MainWindowTest::exportWritesTheFile()
{
    Fixture f;
    f.prompter.fileName = f.dir.path("fleet"); // ".csv" is added
    f.window->exportLiveList();
    QVERIFY(QFile::exists(f.dir.path("fleet.csv")));
    QCOMPARE(f.prompter.asked.last(), QStringLiteral("提示|导出完成"));
    f.prompter.answers = {Prompter::Answer::No}; // do not overwrite
    QFile::remove(f.dir.path("fleet.csv"));
    f.dir.write("fleet.csv", "keep");
    f.window->exportLiveList();
    QCOMPARE(f.dir.read("fleet.csv"), QByteArray("keep"));
    QVERIFY(f.prompter.unoffered.isEmpty());
}

namespace {

// A map view that records what the main window and the map panel ask of it.
struct RecordingView : Tfrmmap
{
    RecordingView(int type, QStringList &log, QWidget *parent) : Tfrmmap(parent), type(type), log(log) {}
    bool ShowVehicle(const RGps &row, bool centre, bool replace) override
    {
        log.append(QStringLiteral("%1 ShowVehicle %2 %3 %4").arg(type).arg(row.plate).arg(centre).arg(replace));
        return true;
    }
    void ZoomIn() override { log.append(QStringLiteral("%1 ZoomIn").arg(type)); }
    void Reload() override { log.append(QStringLiteral("%1 Reload").arg(type)); }
    void SaveView() override { log.append(QStringLiteral("%1 SaveView").arg(type)); }
    void SetCenter(double lon, double lat) override
    {
        log.append(QStringLiteral("%1 SetCenter %2 %3").arg(type).arg(lon, 0, 'f', 1).arg(lat, 0, 'f', 1));
    }
    int type;
    QStringList &log;
};

void clickToolButton(QToolBar *bar, const QString &text)
{
    for (QAction *a : bar->actions()) {
        if (a->text() == text) {
            QWidget *button = bar->widgetForAction(a);
            QVERIFY(button);
            QTest::mouseClick(button, Qt::LeftButton);
            return;
        }
    }
    QFAIL(qPrintable(QStringLiteral("no tool button ") + text));
}

} // namespace

// What the main window hands to the map: clicks in the list and the tree, a double click,
// "保存" by map type, the map menu, the nudges of each view, reload or queue per type.
void MainWindowTest::mapWiring()
{
    Fixture f;
    MainWindow &w = *f.window;
    QStringList log;
    QHash<int, RecordingView *> views;
    auto *map = new MapPanel(f.shell.config(), f.session.options, f.shell.appFolder(), f.prompter);
    map->setViewFactory([&](int type, QWidget *parent) {
        auto *v = new RecordingView(type, log, parent);
        views.insert(type, v);
        return v;
    });
    w.installMapPanel(map);
    map->switchMapType(0);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QVERIFY(!log.contains(QStringLiteral("0 Reload")));
    QVERIFY(map->queueTimer().isActive());
    QCOMPARE(views.value(0)->nudgeEastWest, 600);
    QCOMPARE(views.value(0)->nudgeNorthSouth, 100);

    // A click on a live row shows its vehicle, centred, replacing the last one.
    const RGps *second = w.liveModel()->rowAt(1);
    log.clear();
    QTest::mouseClick(w.liveList()->viewport(), Qt::LeftButton, {},
                      w.liveList()->visualRect(w.liveModel()->index(1, LiveListModel::Plate)).center());
    QCOMPARE(log, QStringList{QStringLiteral("0 ShowVehicle %1 1 1").arg(second->plate)});

    // A click on another vehicle in the tree: the same for that vehicle.
    const RGps *fourth = w.liveModel()->rowAt(4);
    const QModelIndex node = w.treeModel()->indexOf(f.session.model.findVehicleNode(fourth->vehicleId));
    w.tree()->expand(node.parent());
    w.tree()->scrollTo(node);
    QVERIFY(w.tree()->visualRect(node).isValid());
    log.clear();
    QTest::mouseClick(w.tree()->viewport(), Qt::LeftButton, {}, w.tree()->visualRect(node).center());
    QCOMPARE(log, QStringList{QStringLiteral("0 ShowVehicle %1 1 1").arg(fourth->plate)});
    QCOMPARE(w.liveList()->currentIndex().row(), 4);

    // A double click on a live row: one step in, then shown.
    const QPoint third = w.liveList()->visualRect(w.liveModel()->index(2, LiveListModel::Plate)).center();
    QTest::mouseClick(w.liveList()->viewport(), Qt::LeftButton, {}, third);
    log.clear();
    QTest::mouseDClick(w.liveList()->viewport(), Qt::LeftButton, {}, third);
    QCOMPARE(log.mid(log.size() - 2), (QStringList{QStringLiteral("0 ZoomIn"),
                                                   QStringLiteral("0 ShowVehicle %1 1 1").arg(w.liveModel()->rowAt(2)->plate)}));

    // "保存" keeps the view of the 51 map; the Gaode map chosen from the menu keeps nothing.
    log.clear();
    clickToolButton(map->toolBar(), QStringLiteral("保存"));
    QCOMPARE(log, QStringList{QStringLiteral("0 SaveView")});
    QAction *gaode = nullptr;
    for (QAction *a : map->mapMenu()->actions())
        if (a->data().toInt() == 3)
            gaode = a;
    QVERIFY(gaode && gaode->isVisible());
    log.clear();
    gaode->trigger();
    QCOMPARE(f.shell.config().ReadConfig("maptype"), QStringLiteral("3"));
    QCOMPARE(log, QStringList{QStringLiteral("3 Reload")}); // web maps of types 3 to 5 load afresh
    log.clear();
    clickToolButton(map->toolBar(), QStringLiteral("保存"));
    QVERIFY(log.isEmpty());

    // The Google view takes its own nudges.
    map->switchMapType(1);
    QCOMPARE(views.value(1)->nudgeEastWest, f.session.options.googleMapLeftRight);
    QCOMPARE(views.value(1)->nudgeNorthSouth, -120);
    log.clear();
    clickToolButton(map->toolBar(), QStringLiteral("保存"));
    QCOMPARE(log, QStringList{QStringLiteral("1 SaveView")});

    // Back to the 51 map: its cached view, no reload, the queue running again.
    log.clear();
    map->switchMapType(0);
    QVERIFY(!log.contains(QStringLiteral("0 Reload")));
    QVERIFY(map->queueTimer().isActive());
    QCOMPARE(views.size(), 3);

    // "查询" for the focused row's own plate (the only match) still shows it on the map.
    const RGps *focused = w.liveModel()->rowAt(w.liveList()->currentIndex().row());
    w.quickSearch()->setEditText(focused->terminalNo);
    log.clear();
    QTest::keyClick(w.quickSearch()->lineEdit(), Qt::Key_Return);
    QCOMPARE(log, QStringList{QStringLiteral("0 ShowVehicle %1 1 1").arg(focused->plate)});

    // "城市地图": "bj" and Enter, or "确定", centres the map on 北京市; a click on a place too.
    CityPanel *cities = w.cityPanel();
    log.clear();
    cities->searchField()->setText(QStringLiteral("bj"));
    QTest::keyClick(cities->searchField(), Qt::Key_Return);
    QCOMPARE(log.size(), 1);
    QVERIFY2(log.first().startsWith(QStringLiteral("0 SetCenter 116.")), qPrintable(log.first()));
    QCOMPARE(cities->tree()->currentItem()->text(0), QStringLiteral("北京市"));
    log.clear();
    QTest::mouseClick(cities->searchButton(), Qt::LeftButton);
    QCOMPARE(log.size(), 1);
    QVERIFY(cities->tree()->currentItem()->text(0) != QStringLiteral("北京市"));

    // With several matches each Enter moves on by one ("豫A" is in every plate).
    w.quickSearch()->setEditText(QStringLiteral("豫A"));
    const int from = w.liveList()->currentIndex().row();
    for (int step = 1; step <= 3; ++step) {
        QTest::keyClick(w.quickSearch()->lineEdit(), Qt::Key_Enter);
        QCOMPARE(w.liveList()->currentIndex().row(), (from + step) % w.liveModel()->rowCount());
    }
}

// The quick search drops down the items that match what is typed, and finds the row.
void MainWindowTest::quickSearchFiltersAsTyped()
{
    Fixture f;
    MainWindow &w = *f.window;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QuickSearchBox *box = w.quickSearch();
    QCOMPARE(box->count(), 6);
    box->setFocus();
    QTest::keyClicks(box->lineEdit(), QStringLiteral("T3"));
    QCOMPARE(box->count(), 1);
    QCOMPARE(box->itemText(0), QStringLiteral("豫A3,S3,T3,"));
    QCOMPARE(box->currentText(), QStringLiteral("T3"));
    QCOMPARE(box->lineEdit()->cursorPosition(), 2);
    QTRY_VERIFY(box->completer()->popup()->isVisible());
    QVERIFY(box->completer()->popup()->minimumWidth() > box->fontMetrics().horizontalAdvance(QStringLiteral("豫A3,S3,T3")));
    box->completer()->popup()->hide();
    QTest::keyClick(box->lineEdit(), Qt::Key_Return);
    QCOMPARE(w.liveModel()->rowAt(w.liveList()->currentIndex().row())->terminalNo, QStringLiteral("T3"));

    // Rubbed out, the whole list is back.
    box->setFocus();
    QTest::keyClick(box->lineEdit(), Qt::Key_Backspace);
    QTest::keyClick(box->lineEdit(), Qt::Key_Backspace);
    QCOMPARE(box->count(), 6);

    // A letter typed in the live list starts a filtered search.
    w.liveList()->setFocus();
    QTest::keyClick(w.liveList(), Qt::Key_Y);
    QCOMPARE(box->currentText(), QStringLiteral("y"));
    QCOMPARE(box->count(), 6); // every plate starts with 豫 (Y)
    QTest::keyClick(box->lineEdit(), Qt::Key_Backspace);
    QTest::keyClicks(box->lineEdit(), QStringLiteral("S5"));
    QCOMPARE(box->count(), 1);

    // A vehicle added, renumbered or deleted after the list was read: the box follows, and
    // what is typed in it stays.
    FleetModel &model = f.session.model;
    model.UpsertVehicle(QStringLiteral("900"), QString(), QString(), 0, QString(), QString(), QString(),
                        QStringLiteral("T9"), QStringLiteral("T9"), QStringLiteral("豫A9"));
    QTRY_VERIFY(box->choices().contains(QStringLiteral("豫A9,,T9,")));
    QCOMPARE(box->currentText(), QStringLiteral("S5"));
    box->setEditText(QString());
    box->setFocus();
    QTest::keyClicks(box->lineEdit(), QStringLiteral("T9"));
    QCOMPARE(box->count(), 1);
    QTest::keyClick(box->lineEdit(), Qt::Key_Return);
    QCOMPARE(w.liveModel()->rowAt(w.liveList()->currentIndex().row())->plate, QStringLiteral("豫A9"));
    model.UpsertVehicle(QStringLiteral("900"), QString(), QString(), 0, QString(), QString(), QString(),
                        QStringLiteral("T10"), QStringLiteral("T9"), QStringLiteral("豫A10"));
    QTRY_VERIFY(box->choices().contains(QStringLiteral("豫A10,,T10,")));
    QVERIFY(!box->choices().contains(QStringLiteral("豫A9,,T9,")));
    model.DeleteVehicle(900, QStringLiteral("T10"));
    QTRY_COMPARE(box->choices().size(), 6);
    QVERIFY(!box->choices().join(QLatin1Char(';')).contains(QStringLiteral("T10")));
}

// The address choice list comes with the login's server settings (before any vehicle); the
// quick-search box is emptied by "刷新" and by a logout; the operator's address choice
// survives the end of a vehicle list.
void MainWindowTest::loginListsAndTheQuickSearchBox()
{
    Fixture f;
    MainWindow &w = *f.window;
    QComboBox *choices = w.findChild<QComboBox *>(QStringLiteral("addressServices"));
    QVERIFY(choices);
    // Nothing listens on the link port: the login stops after its Q001.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 dead = probe.serverPort();
    probe.close();
    f.shell.config().WriteConfig("serverip", "127.0.0.1");
    f.shell.config().WriteConfig("serverport", QString::number(dead));
    f.transport.reply = Gbk::encode(
        "<root><resultCode></resultCode><Setting><getaddrurl>http://a/%s</getaddrurl>"
        "<getpositionbyself>http://p/%s</getpositionbyself><getaddrurl>http://b/%s</getaddrurl></Setting></root>");
    QSignalSpy loaded(&f.login, &LoginController::serverSettingsLoaded);
    f.login.DoLogin(QStringLiteral("u"), QStringLiteral("pw1234"), false);
    QTRY_COMPARE(loaded.size(), 1);
    QCOMPARE(choices->count(), 2);
    QCOMPARE(choices->itemText(1), QStringLiteral("http://b/%s"));
    QVERIFY(choices->currentText().isEmpty());
    QCOMPARE(f.session.model.rowCount(), 0);

    choices->setCurrentIndex(1);
    f.line(QStringLiteral("CS_INFO 1,0,甲公司,A"));
    f.line(QStringLiteral("CS_LOGINEND"));
    QCOMPARE(choices->currentText(), QStringLiteral("http://b/%s"));

    Fixture g;
    QCOMPARE(g.window->quickSearch()->count(), 6);
    g.window->quickSearch()->setEditText(QStringLiteral("T2"));
    g.shell.config().WriteConfig("serverip", "127.0.0.1");
    g.shell.config().WriteConfig("serverport", QString::number(dead));
    LoadEndpoints(g.shell.config(), g.shell.endpoints());
    g.login.ReloadAll();
    QCOMPARE(g.window->quickSearch()->count(), 0);
    QVERIFY(g.window->quickSearch()->currentText().isEmpty());
    g.line(QStringLiteral("CS_LOGINEND"));
    g.window->quickSearch()->setEditText(QStringLiteral("T2"));
    g.login.Logout();
    QCOMPARE(g.window->quickSearch()->count(), 0);
    QVERIFY(g.window->quickSearch()->currentText().isEmpty());
}

void MainWindowTest::alarmWindowDocksFloatsAndEndsAtLogout()
{
    Fixture f;
    RecordingSound sound;
    MainWindow &w = *f.window;
    f.useSound(&sound);
    w.ensureAlarmWindow(true);
    QVERIFY(w.alarmWindow());
    QCOMPARE(w.alarmWindow()->parentWidget(), w.alarmPanel());
    QVERIFY(!w.alarmWindow()->isWindow());

    f.report(1, QStringLiteral("盗警"));
    QCOMPARE(w.alarmWindow()->book().count(), 1);
    QPointer<AlarmWindow> docked = w.alarmWindow();

    // Docking off: the docked window goes, a floating one on top takes the next alarm.
    f.session.options.dockedAlarmWindow = false;
    f.report(2, QStringLiteral("手动报警"));
    QVERIFY(docked.isNull());
    QVERIFY(w.alarmWindow()->isWindow());
    QVERIFY(w.alarmWindow()->windowFlags() & Qt::WindowStaysOnTopHint);
    QVERIFY(w.alarmWindow()->isVisible());
    QCOMPARE(w.alarmWindow()->book().count(), 1); // a fresh window
    QCOMPARE(w.alarmWindow()->windowTitle(), QStringLiteral("报警信息"));

    // Closing the floating window ends it; the next alarm opens a new one.
    QPointer<AlarmWindow> floating = w.alarmWindow();
    floating->close();
    QTRY_VERIFY(floating.isNull());
    f.report(3, QStringLiteral("断电报警"));
    QVERIFY(w.alarmWindow());
    QVERIFY(w.alarmWindow()->isVisible());

    // A text outside the watched kinds never reaches the window.
    f.report(4, QStringLiteral("正常"));
    QCOMPARE(w.alarmWindow()->book().count(), 1);

    f.login.Logout();
    QVERIFY(!w.alarmWindow());
}

void MainWindowTest::alarmSoundOncePerAcceptedAlarm()
{
    Fixture f;
    RecordingSound sound;
    MainWindow &w = *f.window;
    f.useSound(&sound);
    f.report(1, QStringLiteral("盗警"));
    f.report(1, QStringLiteral("盗警"));
    f.report(2, QStringLiteral("正常"));
    QCOMPARE(sound.played.size(), 2);
    QVERIFY(sound.played.first().endsWith(QStringLiteral("sound/alarm.wav")));
    QCOMPARE(w.alarmWindow()->book().count(), 1);
    QCOMPARE(w.alarmWindow()->book().entry(0).count, 2);

    // "警情声音提醒" off: silent, and what plays stops at once.
    QCheckBox *box = nullptr;
    for (QCheckBox *b : w.findChildren<QCheckBox *>())
        if (b->text() == QStringLiteral("警情声音提醒"))
            box = b;
    QVERIFY(box);
    if (!box->isChecked())
        box->click();
    box->click(); // the operator switches it off
    QVERIFY(!box->isChecked());
    QVERIFY(sound.stops >= 1);
    f.report(3, QStringLiteral("盗警"));
    QCOMPARE(sound.played.size(), 2);
    QCOMPARE(f.shell.config().ReadConfig("alarmreplay"), QStringLiteral("0"));

    // A sound file of another type plays nothing; the alarm is still listed.
    box->click(); // on again
    w.alarmWindow()->book().setSoundFile(f.dir.path("sound/alarm.txt"));
    f.dir.write("sound/alarm.txt", "not a sound");
    f.report(4, QStringLiteral("盗警"));
    QCOMPARE(sound.played.size(), 2);
    QCOMPARE(w.alarmWindow()->book().count(), 3);
}

void MainWindowTest::mediaSoundSurvivesMissingAndForeignFiles()
{
    // The real player: a missing file, a file that is no sound, and the built-in sound, in
    // quick succession and stopped in between, must neither crash nor block.
    TestFolder dir;
    dir.write("foreign.wav", QByteArray(4096, 'x'));
    AppShell shell(dir.path());
    shell.initialiseStorage();
    MediaAlarmSound sound;
    sound.play(dir.path("missing.wav"));
    sound.play(dir.path("foreign.wav"));
    sound.stop();
    sound.play(QDir(dir.path()).filePath("sound/alarm.wav"));
    QTest::qWait(300);
    if (sound.player()) { // only made when the machine has an audio output
        QMediaPlayer *player = sound.player();
        QCOMPARE(player->source(), QUrl::fromLocalFile(QDir(dir.path()).filePath("sound/alarm.wav")));
        // The built-in sound decodes and plays.
        QTRY_VERIFY_WITH_TIMEOUT(player->mediaStatus() == QMediaPlayer::BufferedMedia
                                     || player->mediaStatus() == QMediaPlayer::EndOfMedia,
                                 5000);
        QCOMPARE(player->error(), QMediaPlayer::NoError);
    }
    sound.stop();
}

void MainWindowTest::alarmWindowToolBarAndMenu()
{
    Fixture f;
    RecordingSound sound;
    MainWindow &w = *f.window;
    f.useSound(&sound);
    f.report(1, QStringLiteral("盗警"));
    f.report(2, QStringLiteral("手动报警"));
    AlarmWindow *a = w.alarmWindow();
    QVERIFY(a);
    for (const char *caption : {"导出", "停止声音", "全部解除", "单车解除", "全部清除", "语音调度"})
        QVERIFY2(a->action(QString::fromUtf8(caption)), caption);
    QCOMPARE(a->selectAllBox()->text(), QStringLiteral("全选"));
    // Columns shown in their order, the first address column hidden.
    QHeaderView *h = a->list()->horizontalHeader();
    QCOMPARE(h->logicalIndex(2), int(AlarmBook::Company));
    QVERIFY(a->list()->isColumnHidden(AlarmBook::HiddenAddress));

    // "全选" ticks every row; "停止声音" stops the player.
    a->selectAllBox()->setChecked(true);
    QVERIFY(a->book().entry(0).ticked && a->book().entry(1).ticked);
    const int stops = sound.stops;
    a->action(QStringLiteral("停止声音"))->trigger();
    QCOMPARE(sound.stops, stops + 1);

    // "车辆属性" waits for the vehicle editor; the hidden twins are there but not shown.
    QAction *editor = a->action(QStringLiteral("menu:车辆属性"));
    QVERIFY(editor && !editor->isEnabled());
    QCOMPARE(editor->toolTip(), QStringLiteral("该功能尚未提供"));
    QVERIFY(!a->action(QStringLiteral("menu:清楚全部"))->isVisible());

    // A header click sorts; "序号" does not, and its indicator stays where it was.
    QHeaderView *header = a->list()->horizontalHeader();
    const auto clickHeader = [&](int column) {
        a->list()->scrollTo(a->book().index(0, column));
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                          QPoint(header->sectionViewportPosition(column) + 5, 5));
    };
    clickHeader(AlarmBook::Plate);
    QCOMPARE(a->book().sortColumn(), int(AlarmBook::Plate));
    QCOMPARE(header->sortIndicatorSection(), int(AlarmBook::Plate));
    const Qt::SortOrder order = header->sortIndicatorOrder();
    clickHeader(AlarmBook::Number);
    QCOMPARE(a->book().sortColumn(), int(AlarmBook::Plate));
    QCOMPARE(header->sortIndicatorSection(), int(AlarmBook::Plate));
    QCOMPARE(header->sortIndicatorOrder(), order);

    // "全部解除" with the link down: rows handled, the running line emptied, no success line.
    const int down = f.linkDownNotices();
    w.runningLine()->setText(QStringLiteral("豫A1"));
    a->action(QStringLiteral("全部解除"))->trigger();
    QVERIFY(a->book().entry(0).handled && a->book().entry(1).handled);
    QVERIFY(w.runningLine()->text().isEmpty());
    QCOMPARE(f.session.log.lines().filter(QStringLiteral("发送解除报警成功")).size(), 0);
    QCOMPARE(f.linkDownNotices() - down, 4); // both lines of both vehicles were tried

    // "语音调度" to the ticked rows goes through the shared dispatch dialog.
    int asked = 0;
    w.setDispatchAsker([&](QString &text) {
        ++asked;
        text = QStringLiteral("请回电话");
        return true;
    });
    a->action(QStringLiteral("语音调度"))->trigger();
    QCOMPARE(asked, 1);
    QCOMPARE(f.linkDownNotices() - down, 6);

    // Double click without a map view does nothing; "全部清除" empties the list.
    a->action(QStringLiteral("全部清除"))->trigger();
    QCOMPARE(a->book().count(), 0);

    // A listed plate that keeps overspeeding after "全部解除" brings the running line back.
    f.report(1, QStringLiteral("超速报警"), 95);
    QVERIFY(w.runningLine()->text().contains(QStringLiteral("豫A1")));
    a->action(QStringLiteral("全部解除"))->trigger();
    QVERIFY(w.runningLine()->text().isEmpty());
    f.report(1, QStringLiteral("超速报警"), 96);
    QVERIFY(w.runningLine()->text().contains(QStringLiteral("豫A1")));
}

void MainWindowTest::vehicleMenuFollowsHostAndLevel()
{
    Fixture f;
    VehicleMenuWidget *menu = f.window->vehicleMenu();
    menu->prepare(VehicleMenuRules::Host::LiveList, 1);
    QVERIFY(menu->item(QStringLiteral("设置显示列"))->isVisible());
    QVERIFY(!menu->item(QStringLiteral("显示车辆"))->isVisible());
    QVERIFY(menu->item(QStringLiteral("自动回位"))->isVisible());
    // Items of features still to come are there, disabled, with a tool tip.
    for (const char *caption : {"属性", "添加单位"}) {
        QAction *a = menu->item(QString::fromUtf8(caption));
        QVERIFY2(a && !a->isEnabled(), caption);
        QCOMPARE(a->toolTip(), QStringLiteral("该功能尚未提供"));
    }
    for (const char *caption : {"语音调度", "跟踪", "取消跟踪", "限速设置", "刷新"})
        QVERIFY2(menu->item(QString::fromUtf8(caption))->isEnabled(), caption);
    QVERIFY(menu->item(QStringLiteral("1路摄像头")) && menu->item(QStringLiteral("2路摄像头")));

    menu->prepare(VehicleMenuRules::Host::GroupTree, 2);
    QVERIFY(menu->item(QStringLiteral("显示车辆"))->isVisible());
    QVERIFY(!menu->item(QStringLiteral("自动回位"))->isVisible());
    QVERIFY(!menu->item(QStringLiteral("用户管理"))->isVisible());
    menu->prepare(VehicleMenuRules::Host::LiveList, 1);
    QVERIFY(!menu->item(QStringLiteral("限速设置"))->isVisible()); // gone for the run

    // Follow over the tree takes the checked vehicles; "取消跟踪" empties the text.
    f.check(u"1");
    f.check(u"4");
    f.window->runMenuItem(QStringLiteral("跟踪"), TargetMode::Checked, -1);
    QCOMPARE(f.session.positions.trackedVehicles(), QStringLiteral(",T1,T4,"));
    f.window->runMenuItem(QStringLiteral("取消跟踪"), TargetMode::Checked, -1);
    QCOMPARE(f.session.positions.trackedVehicles(), QString());

    // Extra commands (parameters, photos) are taken once something handles them.
    QStringList ran;
    f.window->setExtraCommands([](const QString &c) { return c == QStringLiteral("参数查询") || c == QStringLiteral("抓拍图像"); },
                               [&](const QString &c, TargetMode, const RGps *, int channel) {
                                   ran.append(c + QString::number(channel));
                                   return true;
                               });
    menu->prepare(VehicleMenuRules::Host::LiveList, 1);
    QVERIFY(menu->item(QStringLiteral("参数查询"))->isEnabled());
    menu->item(QStringLiteral("2路摄像头"))->trigger();
    QVERIFY(f.window->toolAction(QStringLiteral("抓拍图像"))->isEnabled());
    f.window->toolAction(QStringLiteral("抓拍图像"))->trigger();
    QCOMPARE(ran, QStringList({QStringLiteral("抓拍图像1"), QStringLiteral("抓拍图像-1")}));
}

void MainWindowTest::commandsWithTheLinkDown()
{
    Fixture f;
    MainWindow &w = *f.window;
    // No row focused: "车辆定位" asks to choose one and sends nothing.
    w.liveList()->selectionModel()->clearCurrentIndex();
    f.prompter.answers = {Prompter::Answer::Ok};
    w.toolAction(QStringLiteral("车辆定位"))->trigger();
    QCOMPARE(f.prompter.asked.last(), QStringLiteral("提示|请选择车辆"));

    f.focus(2);
    const int down = f.linkDownNotices();
    f.prompter.answers = {Prompter::Answer::Ok};
    w.toolAction(QStringLiteral("解除警情"))->trigger();
    QCOMPARE(f.prompter.asked.last(), QStringLiteral("提示|确定对“监控列表”中选择车辆，执行取消报警操作吗？"));
    // Both lines failed; only the link's notice, no success line.
    QCOMPARE(f.linkDownNotices() - down, 2);
    QCOMPARE(f.session.log.lines().filter(QStringLiteral("取消报警命令发送成功")).size(), 0);

    // The speed limit dialog over two checked vehicles: one notice each.
    f.check(u"0");
    f.check(u"3");
    w.setSpeedLimitAsker([](QString &speed, QString &seconds) {
        speed = QStringLiteral("85.5");
        seconds = QStringLiteral("x");
        return true;
    });
    w.runMenuItem(QStringLiteral("限速设置"), TargetMode::Checked, -1);
    QCOMPARE(f.linkDownNotices() - down, 4);
    QCOMPARE(f.session.log.lines().filter(QStringLiteral("报警速度命令发送成功")).size(), 0);

    // "车辆跟踪" always tells the operator, map or not.
    w.toolAction(QStringLiteral("车辆跟踪"))->trigger();
    QVERIFY(f.session.log.lines().last().endsWith(QStringLiteral("已成功设置监控列表中选中的车辆为跟踪车辆。")));
}

void MainWindowTest::stationCheckWindowShowsAndHides()
{
    Fixture f;
    MainWindow &w = *f.window;
    const Cipher &cipher = f.shell.cipher();
    const int down = f.linkDownNotices();
    f.line(QStringLiteral("SC_CHECKSTATION 7,%1,%2")
               .arg(*cipher.EncryptHex(QStringLiteral("值班长")),
                    *cipher.EncryptHex(QStringLiteral("请看 http://example.com/duty 并回复"))));
    StationCheckWindow *win = w.stationCheckWindow();
    QVERIFY(win->isVisible());
    QCOMPARE(win->windowTitle(), QStringLiteral("查岗应答"));
    QCOMPARE(win->askerField()->text(), QStringLiteral("值班长"));
    QVERIFY(win->questionView()->toHtml().contains(QStringLiteral("href=\"http://example.com/duty\"")));
    win->answerBox()->setPlainText(QStringLiteral("在岗"));
    win->answerButton()->click();
    QVERIFY(!win->isVisible()); // closed although the link is down
    QCOMPARE(f.linkDownNotices() - down, 1);

    // The next check reuses the window with an empty answer box; the title bar closes it.
    f.line(QStringLiteral("SC_CHECKSTATION 8"));
    QVERIFY(win->isVisible());
    QCOMPARE(w.stationCheck().checkNo().value_or(0), 8);
    QCOMPARE(win->askerField()->text(), QStringLiteral("值班长"));
    QVERIFY(win->answerBox()->toPlainText().isEmpty());
    win->close();
    QVERIFY(!win->isVisible());
    QCOMPARE(w.stationCheckWindow(), win);
}

void MainWindowTest::dispatchDialogIsKeptWithItsTexts()
{
    Fixture f;
    f.dir.write("res/info.txt", QByteArray("\xc7\xeb\xbb\xd8\xb5\xe7\r\n\r\nback\r\n")); // 请回电 (GBK)
    MainWindow &w = *f.window;
    DispatchDialog *d = w.dispatchDialog();
    QCOMPARE(w.dispatchDialog(), d);
    QCOMPARE(d->windowTitle(), QStringLiteral("调度信息"));
    QVERIFY(d->standardTexts()->count() >= 2);
    QCOMPARE(d->standardTexts()->itemText(0), QStringLiteral("请回电"));
    d->setText(QStringLiteral("自己写的"));
    // "天气" has no data behind it: disabled, saying so, and the text stays.
    QVERIFY(!d->weatherButton()->isEnabled());
    QVERIFY(!d->weatherButton()->toolTip().isEmpty());
    d->weatherButton()->click();
    QCOMPARE(d->text(), QStringLiteral("自己写的"));
    d->standardTexts()->activated(0);
    QCOMPARE(d->text(), QStringLiteral("请回电"));
    // Without info.txt the list is empty.
    TestFolder other;
    DispatchDialog empty(other.path());
    QCOMPARE(empty.standardTexts()->count(), 0);
}

void MainWindowTest::loginWindowKeys()
{
    Fixture f;
    f.login.Logout();
    LoginWindow w(f.shell, f.login, f.prompter);
    QSignalSpy closed(&w, &LoginWindow::closedWithoutLogin);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    w.activateWindow();

    // Enter in the user name box moves on to the password box and logs nobody in.
    w.userEdit()->setText(QStringLiteral("admin"));
    w.passwordEdit()->clear();
    w.userEdit()->setFocus();
    QTest::keyClick(w.userEdit(), Qt::Key_Return);
    QTRY_VERIFY(w.passwordEdit()->hasFocus());
    QVERIFY(f.prompter.asked.isEmpty());
    QVERIFY(!f.login.isBusy());
    QVERIFY(w.okButton()->isEnabled());

    // Enter in the password box acts as "确定" once: a short password is refused once.
    w.passwordEdit()->setText(QStringLiteral("ab"));
    QTest::keyClick(w.passwordEdit(), Qt::Key_Enter);
    QCOMPARE(f.prompter.asked, QStringList{QStringLiteral("提示|请输入您的密码")});
    QVERIFY(f.prompter.boxes.back().okCancel && f.prompter.boxes.back().question);
    QVERIFY(w.passwordEdit()->hasFocus());
    QVERIFY(!f.login.isBusy());

    // Esc closes the window as "取消" does: the program ends while the main window is hidden.
    QTest::keyClick(&w, Qt::Key_Escape);
    QTRY_COMPARE(closed.size(), 1);
    QVERIFY(!w.isVisible());
}

void MainWindowTest::popupShowsTextAsItIs()
{
    Fixture f;
    f.session.notifier.setPopupEnabled(true);
    f.session.notifier.Notify(QStringLiteral("提示"), QStringLiteral("限速<60 <b>&amp;</b>"));
    QTRY_VERIFY(f.window->popup()->isVisible());
    QTextDocument shown;
    shown.setHtml(f.window->popup()->text());
    QVERIFY2(shown.toPlainText().contains(QStringLiteral("限速<60 <b>&amp;</b>")), qPrintable(shown.toPlainText()));
}

QTEST_MAIN(MainWindowTest)
#include "test_mainwindow.moc"

// "视频监控": nothing without a focused row, a warning for a vehicle without a video number,
// otherwise a new window "视频播放" each time, "n9m" for a video number of 10 characters.
void MainWindowTest::videoMonitoringOpensAWindowPerVehicle()
{
    Fixture f;
    MainWindow &w = *f.window;
    f.line(QStringLiteral("CS_INFO 1,0,甲公司,9,豫A00009,S9,T9,%1,10,东,1,4,,113.5,34.5,司机,0,车主,电话,80,线路,1,,"
                          "0123456789,2026-01-01")
               .arg(f.clock.now().toString("yyyy-MM-dd_hh:mm:ss")));
    QAction *video = w.toolAction(QStringLiteral("list:视频监控"));
    QVERIFY(video);
    auto windows = [&w] { return w.findChildren<VideoWindow *>(); };

    w.liveList()->selectionModel()->clearCurrentIndex();
    video->trigger();
    QVERIFY(windows().isEmpty());
    QVERIFY(f.prompter.asked.isEmpty());

    f.focus(2);
    video->trigger();
    QVERIFY(windows().isEmpty());
    const ScriptedPrompter::Box *box = f.prompter.box(QStringLiteral("该车辆不支持3G视频播放，请添加“3G视频号”！"));
    QVERIFY(box);
    QCOMPARE(box->title, QStringLiteral("提示"));
    QCOMPARE(box->icon, Prompter::Icon::Warning);

    f.focus(9);
    video->trigger();
    video->trigger();
    const QList<VideoWindow *> opened = windows();
    QCOMPARE(opened.size(), 2);
    for (VideoWindow *v : opened) {
        QVERIFY(v->isVisible());
        QCOMPARE(v->windowTitle(), QStringLiteral("视频播放"));
        QCOMPARE(v->deviceTypeBox()->currentText(), QStringLiteral("n9m"));
        QCOMPARE(v->historyDate()->date(), f.clock.now().date());
        QVERIFY(v->windowFlags() & Qt::WindowStaysOnTopHint);
    }
    // Closing hides the window; it stays for the rest of the run.
    opened.first()->close();
    QVERIFY(!opened.first()->isVisible());
    QCOMPARE(windows().size(), 2);

    // "切换用户": the windows go with the user (the next one may not see this vehicle).
    const QPointer<VideoWindow> shown = opened.last();
    w.showOnScreen();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QToolBar *bar = nullptr;
    QAction *logout = nullptr;
    for (QToolBar *b : w.findChildren<QToolBar *>())
        for (QAction *a : b->actions())
            if (a->text() == QStringLiteral("切换用户")) {
                bar = b;
                logout = a;
            }
    QVERIFY(logout);
    QWidget *logoutButton = bar->widgetForAction(logout);
    QVERIFY(logoutButton);
    // On the small screen the button sits behind the tool bar's extension button.
    if (!logoutButton->isVisible()) {
        auto *extension = bar->findChild<QToolButton *>(QStringLiteral("qt_toolbar_ext_button"));
        QVERIFY(extension && extension->isVisible());
        QTest::mouseClick(extension, Qt::LeftButton);
        QTRY_VERIFY(logoutButton->isVisible());
    }
    QTest::mouseClick(logoutButton, Qt::LeftButton);
    QVERIFY(shown.isNull());
    QVERIFY(windows().isEmpty());
}
