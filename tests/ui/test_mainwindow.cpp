/*
 * Drives the fleet console's main window over a ConsoleSession that takes protocol lines straight
 * from its dispatcher, so no server is involved. Fixture builds the storage, session, login
 * controller and window, then replays a login of two companies and six vehicles, three per
 * company. Each test slot makes its own Fixture and checks the window through its accessors: tree
 * and list selection, quick search, filters, the saved column layout, the close prompt and CSV
 * export. Prompt answers and chosen file names come from the ScriptedPrompter, which also records
 * what was asked.
 */
#include "app/appshell.h"
#include "fleet/consolesession.h"
#include "fleet/grouptreemodel.h"
#include "fleet/livelistmodel.h"
#include "fleet/logincontroller.h"
#include "fleet/mainwindow.h"
#include "net/http.h"
#include "support/scriptedprompter.h"
#include "support/tempdir.h"

#include <QComboBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QTableView>
#include <QTreeView>
#include <QtTest>

namespace {

// Answers every GET and POST with an empty body, so the session sends nothing over a network.
struct NoTransport : HttpTransport
{
    QByteArray get(const QString &) override { return {}; }
    QByteArray post(const QString &, const QByteArray &, const QByteArray &) override { return {}; }
};

// A main window over a session fed with link lines (no server needed).
struct Fixture
{
    // Members are built in declaration order, so dir, clock and transport exist before shell,
    // session and login take them; the window is made before any line is dispatched.
    Fixture() : shell(dir.path()), session(shell, clock, transport), login(session)
    {
        shell.initialiseStorage();
        window = std::make_unique<MainWindow>(session, login, prompter);
        session.link.state().confirmed = true;
        line("CS_LOGINREPLAY 2,1,0");
        line("CS_INFO 1,0,甲公司,A");
        line("CS_INFO 2,0,乙公司,B");
        // n runs from 0 to 5 across both companies: vehicles 0–2 go to company 1 and 3–5 to
        // company 2. The field after the company name is n and the terminal is "T" plus n, and the
        // tests treat node "4" and terminal T4 as one vehicle.
        int n = 0;
        for (const char *company : {"1", "2"}) {
            for (int i = 0; i < 3; ++i, ++n) {
                // The first arg() fills %1 and %2, the next fills every %3 with n, and the last
                // fills %4 with the time stamp. Only vehicle 5 is stamped an hour back; the other
                // five are ten seconds old.
                line(QStringLiteral("CS_INFO %1,0,%2,%3,豫A%3,S%3,T%3,%4,10,东,1,0,,113.5,34.5")
                         .arg(QLatin1String(company), QString::fromUtf8(company[0] == '1' ? "甲公司" : "乙公司"))
                         .arg(n)
                         .arg(clock.now().addSecs(n == 5 ? -3600 : -10).toString("yyyy-MM-dd_hh:mm:ss")));
            }
        }
        line("CS_LOGINEND");
    }
    // Hands one line to the session's dispatcher as if it had been received.
    void line(const QString &l) { session.dispatcher.DispatchLine(l); }

    TestFolder dir;
    // Starts at the current time, so the stamps above are relative to the moment the fixture is
    // built.
    ManualClock clock{QDateTime::currentDateTime()};
    NoTransport transport;
    AppShell shell;
    ConsoleSession session;
    LoginController login;
    ScriptedPrompter prompter;
    std::unique_ptr<MainWindow> window;
};

} // namespace

class MainWindowTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void selectionLinksTreeAndList();
    void typingGoesToTheQuickSearch();
    void filtersHideRows();
    void columnsPersist();
    void closeAsksFirst();
    void exportWritesTheFile();
};

void MainWindowTest::selectionLinksTreeAndList()
{
    Fixture f;
    MainWindow &w = *f.window;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    // Making the tree node current must move the list's current row to the same vehicle's row.
    const GroupNode *node = f.session.model.findVehicleNode(u"4");
    const QModelIndex nodeIndex = w.treeModel()->indexOf(node);
    w.tree()->selectionModel()->setCurrentIndex(nodeIndex, QItemSelectionModel::ClearAndSelect);
    const RGps *row = f.session.model.findVehicle(u"T4");
    QCOMPARE(w.liveList()->currentIndex().row(), row->listIndex);

    // The other way round: making T1's row current in the list makes node "1" current in the tree.
    const RGps *other = f.session.model.findVehicle(u"T1");
    w.liveList()->selectionModel()->setCurrentIndex(w.liveModel()->index(other->listIndex, 0),
                                                    QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    QCOMPARE(w.treeModel()->nodeAt(w.tree()->currentIndex()), f.session.model.findVehicleNode(u"1"));
    // The row had no address: it was handed to the address worker.
    QVERIFY(f.session.addresses.isRunning());
}

void MainWindowTest::typingGoesToTheQuickSearch()
{
    Fixture f;
    MainWindow &w = *f.window;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    w.liveList()->setFocus();
    // A printable key typed into the list lands in the quick-search box, which then holds the
    // letter and has the focus, either itself or through its line edit.
    QTest::keyClick(w.liveList(), Qt::Key_T);
    QCOMPARE(w.quickSearch()->currentText(), QStringLiteral("t"));
    QVERIFY(w.quickSearch()->hasFocus() || w.quickSearch()->lineEdit()->hasFocus());
    // searchNext() moves the list's current row to the vehicle that matches the box's text.
    w.quickSearch()->setEditText(QStringLiteral("T2"));
    w.searchNext();
    QCOMPARE(w.liveModel()->rowAt(w.liveList()->currentIndex().row())->terminalNo, QStringLiteral("T2"));
    QCOMPARE(w.quickSearch()->count(), 6); // the items of the vehicle list
}

void MainWindowTest::filtersHideRows()
{
    Fixture f;
    MainWindow &w = *f.window;
    // Three entries: the fixture's two companies and the "全部" choice used below.
    QCOMPARE(w.companyFilter()->count(), 3);
    w.companyFilter()->setCurrentText(QStringLiteral("乙公司"));
    w.applyFilters();
    int shown = 0;
    for (int r = 0; r < w.liveModel()->rowCount(); ++r)
        shown += w.liveList()->isRowHidden(r) ? 0 : 1;
    // Company 乙公司 holds vehicles 3, 4 and 5.
    QCOMPARE(shown, 3);
    w.companyFilter()->setCurrentText(QStringLiteral("全部"));
    w.onlineFilter()->setCurrentText(QStringLiteral("离线车辆"));
    w.applyFilters();
    shown = 0;
    for (int r = 0; r < w.liveModel()->rowCount(); ++r)
        shown += w.liveList()->isRowHidden(r) ? 0 : 1;
    // Across all companies only vehicle 5 is offline, since its stamp is an hour old.
    QCOMPARE(shown, 1);
}

void MainWindowTest::columnsPersist()
{
    Fixture f;
    f.shell.config().WriteConfig("HeaderColumns", "1,1,1,1,1,0");
    {
        // HeaderColumns was written before this window exists. The inner scope ends the window
        // before the configuration is checked and a second window reads it.
        MainWindow w(f.session, f.login, f.prompter);
        QVERIFY(!w.liveList()->isColumnHidden(LiveListModel::Acc)); // "1" shows a hidden-by-design column
        QVERIFY(w.liveList()->isColumnHidden(LiveListModel::Address));
        QCOMPARE(w.liveList()->horizontalHeader()->visualIndex(LiveListModel::Ordinal), 0);
        // Company gets width 133 and visual position 7; storeColumns() writes both out.
        w.liveList()->horizontalHeader()->resizeSection(LiveListModel::Company, 133);
        w.liveList()->horizontalHeader()->moveSection(w.liveList()->horizontalHeader()->visualIndex(LiveListModel::Company), 7);
        w.storeColumns();
    }
    QVERIFY(f.shell.config().ReadConfig("gpsgridwidth").endsWith(","));
    // A new window over the same session must restore that width and position.
    MainWindow again(f.session, f.login, f.prompter);
    QCOMPARE(again.liveList()->horizontalHeader()->sectionSize(LiveListModel::Company), 133);
    QCOMPARE(again.liveList()->horizontalHeader()->visualIndex(LiveListModel::Company), 7);
}

void MainWindowTest::closeAsksFirst()
{
    Fixture f;
    MainWindow &w = *f.window;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    f.prompter.answers = {Prompter::Answer::Cancel};
    // A Cancel answer refuses the close and leaves the window shown.
    QVERIFY(!w.close());
    QVERIFY(w.isVisible());
    QCOMPARE(f.prompter.asked.last(), QStringLiteral("提示|确定退出系统吗？"));
    f.prompter.answers = {Prompter::Answer::Ok};
    // With Ok the window closes.
    QVERIFY(w.close());
    QCOMPARE(f.session.model.rowCount(), 0); // the model's lists are gone with the window
    // Closing also writes gpsgridpos to the configuration.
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
    // This time fleet.csv already exists, and the No answer leaves its content untouched.
    f.window->exportLiveList();
    QCOMPARE(f.dir.read("fleet.csv"), QByteArray("keep"));
}

QTEST_MAIN(MainWindowTest)
#include "test_mainwindow.moc"
