// The administration windows open from the widgets an operator uses, in the whole console
// logged in to a fleetd: the tree's double click, the live list's "车辆信息" and menu item
// "属性", the tool bar's "系统设置" and the alarm window's "车辆属性".
#include "admin/adminactions.h"
#include "app/appshell.h"
#include "app/configstore.h"
#include "commands/vehiclemenuwidget.h"
#include "fleet/grouptreemodel.h"
#include "fleet/livelistmodel.h"
#include "monitor/alarmwindow.h"
#include "monitor/mainwindow.h"
#include "serverfixture.h"
#include "session/consoleapp.h"
#include "session/consolesession.h"
#include "support/tempdir.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QTimer>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>

#include <gtest/gtest.h>

namespace {

QToolButton *buttonOf(QAction *a)
{
    if (!a)
        return nullptr;
    for (QObject *o : a->associatedObjects())
        if (auto *bar = qobject_cast<QToolBar *>(o))
            if (auto *b = qobject_cast<QToolButton *>(bar->widgetForAction(a)))
                return b;
    return nullptr;
}

QString plateShown(Tfrmcarinfo *w)
{
    auto *edit = qobject_cast<QLineEdit *>(w->control(QStringLiteral("carno")));
    return edit ? edit->text() : QString();
}

} // namespace

TEST(AdminConsole, WindowsOpenFromTheirWidgets)
{
    ServerUnderTest server;
    TestFolder folder;
    {
        ConfigStore config(folder.path(QStringLiteral("config.properties")));
        config.WriteConfig(QStringLiteral("serverip"), QStringLiteral("127.0.0.1"));
        config.WriteConfig(QStringLiteral("dbserverport"), QString::number(server.server->httpPort()));
        config.WriteConfig(QStringLiteral("serverport"), QString::number(server.server->linkPort()));
        config.WriteConfig(QStringLiteral("maptype"), QStringLiteral("2")); // no web page needed here
    }
    ConsoleApp console(*qApp, {folder.path(), false, QStringLiteral("admin"), server.password(QStringLiteral("admin"))});
    ASSERT_TRUE(console.start());
    MainWindow &main = console.mainWindow();
    ASSERT_TRUE(QTest::qWaitFor([&] { return main.isVisible() && console.session().model.rowCount() > 0
                                             && !console.session().model.isLoading(); },
                                20000));
    AdminActions &admin = console.admin();
    // A message box would wait for a click: each one is noted and closed.
    QStringList boxes;
    QTimer boxWatch;
    QObject::connect(&boxWatch, &QTimer::timeout, [&boxes] {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *box = qobject_cast<QMessageBox *>(w); box && box->isVisible()) {
                boxes.append(box->text());
                box->done(QMessageBox::No);
            }
    });
    boxWatch.start(100);

    // A double click on a vehicle node opens its record.
    QTreeView *tree = main.tree();
    tree->expandAll();
    QModelIndex vehicle;
    for (QModelIndex i = tree->model()->index(0, 0); i.isValid() && !vehicle.isValid(); i = tree->indexBelow(i)) {
        const GroupNode *node = main.treeModel()->nodeAt(i);
        if (node && !node->isCompany)
            vehicle = i;
    }
    ASSERT_TRUE(vehicle.isValid());
    // The node column widens to its widest node a moment after the tree changed.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return tree->visualRect(vehicle).width() >= tree->sizeHintForIndex(vehicle).width(); }, 5000));
    const QString plate = main.treeModel()->nodeAt(vehicle)->name;
    tree->scrollTo(vehicle);
    const QPoint at = tree->visualRect(vehicle).center();
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(tree->viewport(), Qt::LeftButton, {}, at);
    ASSERT_TRUE(QTest::qWaitFor([&] { return admin.vehicleWindow() && !admin.vehicleWindow()->isBusy(); }, 10000));
    EXPECT_EQ(plateShown(admin.vehicleWindow()), plate);
    EXPECT_TRUE(admin.vehicleWindow()->toolBar()->isVisible()); // an administrator edits
    admin.vehicleWindow()->close();

    // "车辆信息" shows the focused live vehicle's record without a tool bar.
    QTableView *list = main.liveList();
    list->setCurrentIndex(list->model()->index(0, 1));
    const RGps *focused = main.liveModel()->rowAt(0);
    ASSERT_NE(focused, nullptr);
    QToolButton *info = buttonOf(main.toolAction(QStringLiteral("list:车辆信息")));
    ASSERT_NE(info, nullptr);
    ASSERT_TRUE(info->isEnabled());
    QTest::mouseClick(info, Qt::LeftButton);
    auto *shown = qobject_cast<Tfrmcarinfo *>(admin.lastWindow());
    ASSERT_NE(shown, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !shown->isBusy() && !plateShown(shown).isEmpty(); }, 10000));
    EXPECT_EQ(plateShown(shown), focused->plate);
    EXPECT_FALSE(shown->toolBar()->isVisible());
    shown->close();

    // The live list's menu item "属性" does the same; over the tree it opens the editor.
    VehicleMenuWidget *menu = main.vehicleMenu();
    menu->prepare(VehicleMenuRules::Host::LiveList, 1);
    ASSERT_TRUE(menu->item(QStringLiteral("属性"))->isEnabled());
    menu->item(QStringLiteral("属性"))->trigger();
    shown = qobject_cast<Tfrmcarinfo *>(admin.lastWindow());
    ASSERT_NE(shown, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !shown->isBusy() && !plateShown(shown).isEmpty(); }, 10000));
    EXPECT_FALSE(shown->toolBar()->isVisible());
    shown->close();
    tree->setCurrentIndex(vehicle);
    menu->prepare(VehicleMenuRules::Host::GroupTree, 1);
    menu->item(QStringLiteral("属性"))->trigger();
    shown = qobject_cast<Tfrmcarinfo *>(admin.lastWindow());
    ASSERT_NE(shown, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !shown->isBusy() && !plateShown(shown).isEmpty(); }, 10000));
    EXPECT_EQ(plateShown(shown), plate);
    EXPECT_TRUE(shown->toolBar()->isVisible());
    shown->close();
    // "用户管理" lists the users.
    menu->item(QStringLiteral("用户管理"))->trigger();
    ASSERT_NE(admin.userList(), nullptr);
    EXPECT_TRUE(QTest::qWaitFor([&] { return admin.userList()->users().size() > 1; }, 10000));
    admin.userList()->close();

    // "系统设置": the service's alarm texts; applying changes the running console at once.
    QToolButton *options = buttonOf(main.toolAction(QStringLiteral("系统设置")));
    ASSERT_NE(options, nullptr);
    ASSERT_TRUE(options->isEnabled());
    QTest::mouseClick(options, Qt::LeftButton);
    Tfrmoptions *o = admin.optionsWindow();
    ASSERT_NE(o, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return o->alarmList()->count() > 0; }, 10000));
    for (int i = 0; i < o->alarmList()->count(); ++i)
        o->alarmList()->item(i)->setCheckState(i == 0 ? Qt::Checked : Qt::Unchecked);
    const QString first = o->alarmList()->item(0)->text();
    QTest::mouseClick(o->button(QStringLiteral("应用")), Qt::LeftButton);
    EXPECT_EQ(console.session().options.watchedAlarmKinds, first + QLatin1Char(','));
    EXPECT_EQ(console.shell().config().ReadConfig(QStringLiteral("alarmtype")), first + QLatin1Char(','));
    o->close();

    // The alarm window's "车辆属性" is offered.
    main.ensureAlarmWindow(false);
    QAction *props = main.alarmWindow()->action(QStringLiteral("menu:车辆属性"));
    ASSERT_NE(props, nullptr);
    EXPECT_TRUE(props->isEnabled());
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join(QLatin1Char('|')).toStdString();
    main.setConfirmClose(false);
}

int main(int argc, char **argv)
{
    ConsoleApp::PrepareProcess();
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
