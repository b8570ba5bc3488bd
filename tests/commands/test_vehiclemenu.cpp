/*
 * Checks VehicleMenuRules, which decides the vehicle context menu's visible items and target mode
 * from the host it opens in and the user's level, and maps captions to actions. aboutToOpen sets
 * the state that visibleItems, isVisible and mode read, so the tests call it first each time.
 */
#include "commands/vehiclemenu.h"

#include <gtest/gtest.h>

using Host = VehicleMenuRules::Host;

// At level 1 the group tree shows every item, with "-" separators, and targets Checked vehicles.
// The live list drops 显示车辆 and the add and user items, adds 设置显示列, and targets the Focused row.
TEST(VehicleMenu, ItemsByHostAndLevel)
{
    const QStringList fullTree{"显示车辆",
                               "添加单位",
                               "添加车辆",
                               "用户管理",
                               "属性",
                               "-",
                               "参数查询",
                               "-",
                               "报警参数设置",
                               "疲劳驾驶设置",
                               "夜间限速设置",
                               "夜间禁行设置",
                               "自动拍照设置",
                               "-",
                               "自动回位",
                               "限速设置",
                               "抓拍图像",
                               "语音调度",
                               "-",
                               "跟踪",
                               "取消跟踪",
                               "-",
                               "设置监控车辆",
                               "-",
                               "刷新"};
    const QStringList adminList{"属性",
                                "-",
                                "参数查询",
                                "-",
                                "报警参数设置",
                                "疲劳驾驶设置",
                                "夜间限速设置",
                                "夜间禁行设置",
                                "自动拍照设置",
                                "-",
                                "自动回位",
                                "限速设置",
                                "抓拍图像",
                                "语音调度",
                                "-",
                                "跟踪",
                                "取消跟踪",
                                "-",
                                "设置显示列",
                                "-",
                                "刷新"};
    struct Case
    {
        Host host;
        int level;
        QStringList shown;
        TargetMode mode;
    };
    const Case cases[] = {
        {Host::GroupTree, 1, fullTree, TargetMode::Checked},
        {Host::LiveList, 1, adminList, TargetMode::Focused},
    };
    for (const Case &c : cases) {
        VehicleMenuRules menu;
        menu.aboutToOpen(c.host, c.level);
        EXPECT_EQ(menu.visibleItems(), c.shown);
        EXPECT_EQ(menu.mode(), c.mode);
    }
}

TEST(VehicleMenu, LowerLevelsNeverSeeTheAdministratorItems)
{
    for (int level : {0, 2, 3, 9}) {
        VehicleMenuRules menu;
        // One menu object is reused across hosts and ends on the group tree, so the checks after
        // this loop see the group tree's state for that level.
        for (Host host : {Host::GroupTree, Host::LiveList, Host::GroupTree}) {
            menu.aboutToOpen(host, level);
            for (const char *item : {"自动回位", "限速设置", "添加单位", "添加车辆", "用户管理"})
                EXPECT_FALSE(menu.isVisible(QString::fromUtf8(item))) << level << item;
        }
        EXPECT_TRUE(menu.isVisible("显示车辆"));
        EXPECT_TRUE(menu.isVisible("设置监控车辆"));
        EXPECT_FALSE(menu.isVisible("设置显示列"));
    }
    // Hidden once in a run, the two command items stay hidden even for level 1 afterwards.
    VehicleMenuRules menu;
    menu.aboutToOpen(Host::GroupTree, 2);
    // The later level 1 opening brings 添加单位 back, so that item is worked out afresh each time,
    // unlike the two command items.
    menu.aboutToOpen(Host::GroupTree, 1);
    EXPECT_FALSE(menu.isVisible("自动回位"));
    EXPECT_FALSE(menu.isVisible("限速设置"));
    EXPECT_TRUE(menu.isVisible("添加单位"));
}

// actionFor matches the caption exactly. 跟踪 with a trailing space, the separator, empty text and
// captions without a route all give Other.
TEST(VehicleMenu, CaptionsRouteToTheirActions)
{
    using Action = VehicleMenuRules::Action;
    const std::pair<const char *, Action> cases[] = {
        {"显示车辆", Action::ShowVehicles},   {"自动回位", Action::ReportInterval},
        {"限速设置", Action::SpeedLimit},     {"语音调度", Action::Dispatch},
        {"跟踪", Action::Follow},             {"取消跟踪", Action::StopFollow},
        {"设置监控车辆", Action::MonitorChecked}, {"设置显示列", Action::ChooseColumns},
        {"刷新", Action::Reload},             {"抓拍图像", Action::Other},
        {"参数查询", Action::Other},          {"跟踪 ", Action::Other},
        {"-", Action::Other},                 {"", Action::Other},
    };
    for (const auto &[caption, action] : cases)
        EXPECT_EQ(VehicleMenuRules::actionFor(QString::fromUtf8(caption)), action) << caption;
    // Every caption the main window runs is one of the menu's items.
    for (const auto &[caption, action] : cases)
        if (action != Action::Other)
            EXPECT_TRUE(VehicleMenuRules::items().contains(QString::fromUtf8(caption))) << caption;
}
