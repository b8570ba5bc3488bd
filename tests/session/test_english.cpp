// The console in English: the whole ConsoleApp started with the English catalogue and logged
// in to a fleetd. Every caption of the main window (tool bars, tabs, labels, buttons, check
// boxes, list headers, menus, the status bar, the docked alarm window) reads English; only
// the service's data (company names, plates, addresses) stays Chinese. The Chinese console
// of the other tests is the same program without the catalogue.
#include "admin/adminactions.h"
#include "app/appshell.h"
#include "app/configstore.h"
#include "app/gbk.h"
#include "app/translations.h"
#include "commands/vehiclemenuwidget.h"
#include "fleet/fleetmodel.h"
#include "fleet/grouptreemodel.h"
#include "fleet/liveview.h"
#include "monitor/alarmwindow.h"
#include "monitor/mainwindow.h"
#include "monitor/runningline.h"
#include "serverfixture.h"
#include "session/consoleapp.h"
#include "session/consolesession.h"
#include "session/loginwindow.h"
#include "support/tempdir.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QGroupBox>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QRegularExpression>
#include <QSet>
#include <QTabBar>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QTreeView>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// Returns true if any character lies in CJK symbols and punctuation (U+3000–U+303F), the unified
// ideographs (U+4E00–U+9FFF) or the halfwidth and fullwidth forms (U+FF00–U+FFEF), so a fullwidth
// colon such as the one in "Speed：" is flagged even without a single ideograph.
bool hasChinese(const QString &text)
{
    // Static, so the pattern is compiled once and reused by every check.
    static const QRegularExpression cjk(QStringLiteral("[\\x{3000}-\\x{303f}\\x{4e00}-\\x{9fff}\\x{ff00}-\\x{ffef}]"));
    return text.contains(cjk);
}

// Collects the captions of a widget tree that still read Chinese, with where they are.
class CaptionWalk
{
public:
    // Takes the service's own strings; a caption equal to one of them, after trimming, is not
    // reported.
    explicit CaptionWalk(QSet<QString> data) : m_data(std::move(data)) {}

    // Reports a caption only when it is non-empty, is not wholly a service string and holds
    // Chinese; the match is on the whole string, so "豫A00001" alone passes but "Plate: 豫A00001" is
    // reported.
    void check(const QString &where, const QString &text)
    {
        if (!text.isEmpty() && !m_data.contains(text.trimmed()) && hasChinese(text))
            m_found.append(where + QStringLiteral(": ") + text);
    }

    // Walks one action: its text and both tips, then any submenu, whose location gets " > " and
    // the action's text appended; action() and menu() call each other, so nested menus of any
    // depth are covered.
    void action(const QString &where, QAction *a)
    {
        // Separators carry no caption.
        if (a->isSeparator())
            return;
        check(where + QStringLiteral(" action"), a->text());
        check(where + QStringLiteral(" tool tip"), a->toolTip());
        check(where + QStringLiteral(" status tip"), a->statusTip());
        // The local named menu hides the member function of the same name, hence the explicit
        // this->.
        if (QMenu *menu = a->menu())
            this->menu(where + QStringLiteral(" > ") + a->text(), menu);
    }

    void menu(const QString &where, QMenu *m)
    {
        // The menu's own title is checked under its location, then each of its actions under the
        // same location.
        check(where + QStringLiteral(" title"), m->title());
        for (QAction *a : m->actions())
            action(where, a);
    }

    void widget(QWidget *root)
    {
        // findChildren searches all descendants, not the root itself, so the root is put at the
        // front by hand.
        QList<QWidget *> all = root->findChildren<QWidget *>();
        all.prepend(root);
        for (QWidget *w : all) {
            // Each finding is labelled with the widget's class and object name, so the message
            // points at the widget.
            const QString where = QString::fromLatin1(w->metaObject()->className()) + QLatin1Char(' ') + w->objectName();
            // Only windows show a title, so child widgets' titles are not checked.
            if (w->isWindow())
                check(where + QStringLiteral(" title"), w->windowTitle());
            check(where + QStringLiteral(" tool tip"), w->toolTip());
            if (auto *b = qobject_cast<QAbstractButton *>(w))
                check(where, b->text());
            if (auto *l = qobject_cast<QLabel *>(w))
                check(where, l->text());
            if (auto *g = qobject_cast<QGroupBox *>(w))
                check(where, g->title());
            if (auto *e = qobject_cast<QLineEdit *>(w))
                check(where + QStringLiteral(" placeholder"), e->placeholderText());
            if (auto *t = qobject_cast<QTabBar *>(w))
                for (int i = 0; i < t->count(); ++i)
                    check(where + QStringLiteral(" tab"), t->tabText(i));
            // Items are checked only in combo boxes that are not editable.
            if (auto *c = qobject_cast<QComboBox *>(w); c && !c->isEditable())
                for (int i = 0; i < c->count(); ++i)
                    check(where + QStringLiteral(" item"), c->itemText(i));
            // Every column of a view's model is checked, hidden or not; views without a model are
            // skipped.
            if (auto *v = qobject_cast<QAbstractItemView *>(w); v && v->model()) {
                for (int c = 0; c < v->model()->columnCount(); ++c)
                    check(where + QStringLiteral(" header"), v->model()->headerData(c, Qt::Horizontal).toString());
            }
            // Actions attached to the widget itself (menus, tool bars, context actions) are walked
            // too.
            for (QAction *a : w->actions())
                action(where, a);
        }
    }

    // The findings in the order they were met.
    QStringList found() const { return m_found; }

private:
    QSet<QString> m_data;
    QStringList m_found;
};

} // namespace

TEST(EnglishConsole, MainWindowHasNoChineseCaption)
{
    // The catalogue goes into qApp before the console builds any window, so captions looked up
    // when widgets are constructed come out English; the test stops here if it cannot be
    // installed.
    ASSERT_TRUE(InstallTranslations(*qApp, UiLanguage::English));
    ServerUnderTest server;
    TestFolder folder;
    {
        // The store is scoped so it is gone before the console starts and reads the same file.
        ConfigStore config(folder.path(QStringLiteral("config.properties")));
        config.WriteConfig(QStringLiteral("serverip"), QStringLiteral("127.0.0.1"));
        // The console reaches the fixture's server: dbserverport gets its HTTP port and serverport
        // its link port.
        config.WriteConfig(QStringLiteral("dbserverport"), QString::number(server.server->httpPort()));
        config.WriteConfig(QStringLiteral("serverport"), QString::number(server.server->linkPort()));
        config.WriteConfig(QStringLiteral("maptype"), QStringLiteral("2"));
    }
    ConsoleApp::Options options{folder.path(), false, QStringLiteral("admin"), server.password(QStringLiteral("admin"))};
    options.language = UiLanguage::English;
    ConsoleApp console(*qApp, options);
    ASSERT_TRUE(console.start());
    MainWindow &main = console.mainWindow();
    FleetModel &fleet = console.session().model;
    // Waits up to 20 s until the window shows and the fleet has loaded at least one row, so the
    // tree, list and menus built from the fleet exist when walked.
    ASSERT_TRUE(QTest::qWaitFor([&] { return main.isVisible() && fleet.rowCount() > 0 && !fleet.isLoading(); }, 20000));
    // The docked alarm window is created, and the short wait lets queued events lay it out.
    main.ensureAlarmWindow(true);
    QTest::qWait(200);

    // What the service sent may be Chinese: company names, plates, address services.
    QSet<QString> data;
    // Company names, plates and address services come from the service and may be Chinese, so they
    // are exempt.
    for (const QString &c : fleet.companyNames())
        data.insert(c);
    for (int i = 0; i < fleet.rowCount(); ++i)
        data.insert(fleet.row(i)->plate);
    for (const QString &s : console.session().settings.addressServices())
        data.insert(s);

    CaptionWalk walk(data);
    walk.widget(&main);
    // The vehicle menu is walked on its own, under the label "vehicle menu".
    walk.menu(QStringLiteral("vehicle menu"), main.vehicleMenu());
    if (AlarmWindow *alarms = main.alarmWindow())
        walk.widget(alarms);
    // The tree shows names with the console's own words around them ("[34 vehicles]", "[Normal]").
    QTreeView *tree = main.tree();
    // indexBelow only steps through expanded rows, so without expanding everything the loop would
    // skip children.
    tree->expandAll();
    for (QModelIndex i = tree->model()->index(0, 0); i.isValid(); i = tree->indexBelow(i)) {
        const GroupNode *node = main.treeModel()->nodeAt(i);
        ASSERT_NE(node, nullptr);
        // The node's name is cut out of the shown text, leaving only the console's words; "公司A [34
        // vehicles]" becomes " [34 vehicles]", which is then checked.
        walk.check(QStringLiteral("tree node"), i.data().toString().remove(node->name));
    }
    // Each finding goes on its own line of the failure message.
    EXPECT_TRUE(walk.found().isEmpty()) << walk.found().join(QLatin1Char('\n')).toStdString();

    // The longer English words are not cut short: the tree's column is as wide as its widest
    // node (the panel scrolls sideways), and the plates of the running line run right of its
    // whole label.
    const auto widest = [tree] { return static_cast<QAbstractItemView *>(tree)->sizeHintForColumn(0); };
    // Polled for up to 5 s, as the column may be widened after the tree fills; the cast reaches
    // the public base declaration of sizeHintForColumn, while the call still dispatches to the
    // tree's override.
    EXPECT_TRUE(QTest::qWaitFor([&] { return tree->columnWidth(0) >= widest(); }, 5000))
        << tree->columnWidth(0) << " < " << widest();
    RunningLine *running = main.runningLine();
    // With the plates cleared, only the fixed label is drawn, so any ink in the image is the
    // label.
    running->setText(QString());
    const QImage line = running->grab().toImage();
    int inkUntil = -1; // the label's last column with ink
    // Every pixel darker than mid-grey counts as ink; inkUntil ends as the rightmost such column,
    // or -1 if none.
    for (int y = 0; y < line.height(); ++y)
        for (int x = 0; x < line.width(); ++x)
            if (qGray(line.pixel(x, y)) < 128)
                inkUntil = std::max(inkUntil, x);
    // The label is looked up through the catalogue by its Chinese source text, giving the English
    // label that is actually drawn.
    const QString label = RunningLine::tr("超速报警车辆：");
    // A label cut short would end early; with a 200 px label the last ink must reach at least x =
    // 194, the 6 px leaving room for the glyph's own side bearing.
    EXPECT_GE(inkUntil, running->fontMetrics().horizontalAdvance(label) - 6) << label.toStdString();

    // A few captions as an operator reads them (the catalogue itself is what is checked here,
    // not a copy of it).
    ASSERT_NE(main.toolAction(QStringLiteral("车辆定位")), nullptr);
    // Tool actions are found by their Chinese source key while their shown text is the English
    // translation.
    EXPECT_EQ(main.toolAction(QStringLiteral("车辆定位"))->text(), QStringLiteral("Locate"));
    EXPECT_EQ(main.liveList()->model()->headerData(0, Qt::Horizontal).toString(), QStringLiteral("Plate"));

    // The login window, shown by "切换用户", reads English too.
    CaptionWalk login(data);
    // A fresh walk, so the main window's findings do not mix into this report.
    login.widget(&console.loginWindow());
    EXPECT_TRUE(login.found().isEmpty()) << login.found().join(QLatin1Char('\n')).toStdString();

    // Files do not change with the language: the exported list has the Chinese column names
    // and the console's Chinese words in its cells.
    const QString exported = folder.path(QStringLiteral("list.csv"));
    QString error;
    // Exports the live list model to a CSV file, with the reason given in error when it fails.
    ASSERT_TRUE(LiveView::ExportLiveList(*main.liveModel(), exported, &error)) << error.toStdString();
    QFile file(exported);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The file is written in GBK, so it is decoded from GBK before comparing.
    const QString csv = Gbk::decode(file.readAll());
    EXPECT_TRUE(csv.startsWith(QStringLiteral("\"车牌\",\"更新时间\",\"状态\","))) << csv.left(80).toStdString();
    // Status cells are quoted with a space on either side of the Chinese word.
    EXPECT_TRUE(csv.contains(QStringLiteral("\" 正常 \"")) || csv.contains(QStringLiteral("\" 离线 \""))) << csv.left(400).toStdString();
    EXPECT_FALSE(csv.contains(QStringLiteral("Normal")) || csv.contains(QStringLiteral("Offline")));
    // Close confirmation is switched off before the console is torn down.
    main.setConfirmClose(false);
}

// The windows an operator opens from the main window read English too: every report window
// of "统计查询", the user list and editor, the system options and the vehicle editor.
TEST(EnglishConsole, OtherWindowsHaveNoChineseCaption)
{
    // Same set-up as the first test; only company names and plates are exempt here.
    ASSERT_TRUE(InstallTranslations(*qApp, UiLanguage::English));
    ServerUnderTest server;
    TestFolder folder;
    {
        ConfigStore config(folder.path(QStringLiteral("config.properties")));
        config.WriteConfig(QStringLiteral("serverip"), QStringLiteral("127.0.0.1"));
        config.WriteConfig(QStringLiteral("dbserverport"), QString::number(server.server->httpPort()));
        config.WriteConfig(QStringLiteral("serverport"), QString::number(server.server->linkPort()));
        config.WriteConfig(QStringLiteral("maptype"), QStringLiteral("2"));
    }
    ConsoleApp::Options options{folder.path(), false, QStringLiteral("admin"), server.password(QStringLiteral("admin"))};
    options.language = UiLanguage::English;
    ConsoleApp console(*qApp, options);
    ASSERT_TRUE(console.start());
    MainWindow &main = console.mainWindow();
    FleetModel &fleet = console.session().model;
    ASSERT_TRUE(QTest::qWaitFor([&] { return main.isVisible() && fleet.rowCount() > 0 && !fleet.isLoading(); }, 20000));
    QSet<QString> data;
    for (const QString &c : fleet.companyNames())
        data.insert(c);
    for (int i = 0; i < fleet.rowCount(); ++i)
        data.insert(fleet.row(i)->plate);

    // A message box waits for a click: each one is checked and closed.
    QStringList boxes;
    // A modal message box blocks in its own loop, so a timer checks every 100 ms for visible
    // boxes, records title and text for the check at the end, and answers each with No.
    QTimer boxWatch;
    QObject::connect(&boxWatch, &QTimer::timeout, [&] {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *box = qobject_cast<QMessageBox *>(w); box && box->isVisible()) {
                boxes.append(box->windowTitle() + QLatin1Char(' ') + box->text());
                box->done(QMessageBox::No);
            }
    });
    boxWatch.start(100);

    QStringList found;
    // Gives new windows 500 ms to appear, then walks every visible top-level window that was not
    // open before and is not a message box, labels findings with what opened it, and closes it so
    // the next step starts from the same set.
    const auto walkNewWindows = [&](const QString &opened, const QSet<QWidget *> &before) {
        QTest::qWait(500);
        for (QWidget *w : QApplication::topLevelWidgets()) {
            if (before.contains(w) || !w->isVisible() || qobject_cast<QMessageBox *>(w))
                continue;
            CaptionWalk walk(data);
            walk.widget(w);
            for (const QString &f : walk.found())
                found.append(opened + QStringLiteral(" > ") + f);
            w->close();
        }
    };
    // A snapshot of the current top-level widgets, taken before each action to tell new windows
    // apart.
    const auto topLevels = [] {
        const QWidgetList list = QApplication::topLevelWidgets();
        return QSet<QWidget *>(list.begin(), list.end());
    };

    QAction *reports = main.toolAction(QStringLiteral("统计查询"));
    ASSERT_TRUE(reports && reports->menu());
    int opened = 0;
    // Hidden, disabled and separator entries are skipped; each remaining report is opened and its
    // windows walked.
    for (QAction *a : reports->menu()->actions()) {
        if (a->isSeparator() || !a->isVisible() || !a->isEnabled())
            continue;
        const QSet<QWidget *> before = topLevels();
        a->trigger();
        walkNewWindows(a->text(), before);
        ++opened;
    }
    // At least five report windows must open, so an empty or disabled menu cannot pass the caption
    // check by opening nothing.
    EXPECT_GE(opened, 5);
    for (const char *caption : {"用户管理", "添加车辆"}) {
        const QSet<QWidget *> before = topLevels();
        // The admin actions are run by their Chinese captions, with no parent widget.
        console.admin().run(QString::fromUtf8(caption), nullptr);
        walkNewWindows(QString::fromUtf8(caption), before);
    }
    {
        const QSet<QWidget *> before = topLevels();
        console.admin().openOptions();
        walkNewWindows(QStringLiteral("options"), before);
    }
    EXPECT_TRUE(found.isEmpty()) << found.join(QLatin1Char('\n')).toStdString();
    for (const QString &b : boxes)
        EXPECT_FALSE(hasChinese(QString(b).remove(QRegularExpression(QStringLiteral("“[^”]*”"))))) << b.toStdString();
    main.setConfirmClose(false);
}

TEST(EnglishConsole, LanguageChoice)
{
    // One row: the language option given, the system locale, the language expected and whether the
    // option is expected to be recognised.
    struct Case
    {
        const char *option;
        QLocale system;
        UiLanguage expected;
        bool known;
    };
    // The rows trace the rules: an explicit "en" or "zh" wins over the system locale, with case
    // and region ignored ("en_GB", "ZH-cn"); an empty option follows the system, English only for
    // an English locale and Chinese for Taiwan, C or German; the unknown "fr" clears known and
    // then falls back as an empty option would.
    const Case cases[] = {
        {"en", QLocale(QLocale::Chinese, QLocale::China), UiLanguage::English, true},
        {"zh", QLocale(QLocale::English, QLocale::UnitedStates), UiLanguage::Chinese, true},
        {"en_GB", QLocale::c(), UiLanguage::English, true},
        {"ZH-cn", QLocale::c(), UiLanguage::Chinese, true},
        {"", QLocale(QLocale::English, QLocale::UnitedKingdom), UiLanguage::English, true},
        {"", QLocale(QLocale::Chinese, QLocale::Taiwan), UiLanguage::Chinese, true},
        {"", QLocale::c(), UiLanguage::Chinese, true},
        {"", QLocale(QLocale::German, QLocale::Germany), UiLanguage::Chinese, true},
        {"fr", QLocale(QLocale::English, QLocale::UnitedStates), UiLanguage::English, false},
        {"fr", QLocale::c(), UiLanguage::Chinese, false},
    };
    for (const Case &c : cases) {
        // Reset each round, so a row expecting true passes only if the call itself sets it.
        bool known = false;
        EXPECT_EQ(ChooseUiLanguage(QString::fromLatin1(c.option), c.system, &known), c.expected)
            << c.option << " " << c.system.name().toStdString();
        EXPECT_EQ(known, c.known) << c.option;
    }
}

int main(int argc, char **argv)
{
    // Process-wide preparation runs before the QApplication is created; widgets need a
    // QApplication, not just a core application.
    ConsoleApp::PrepareProcess();
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
