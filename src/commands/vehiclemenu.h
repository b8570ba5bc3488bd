#pragma once

#include "commands/vehiclecommands.h"

#include <QSet>
#include <QString>
#include <QStringList>

// The vehicle menu shared by the grouped tree and the live list: which items it shows,
// decided each time it is about to open, and in which target mode its commands run.
class VehicleMenuRules
{
public:
    enum class Host { LiveList, GroupTree };

    // Captions in menu order; "-" stands for a separator.
    static const QStringList &items();

    // What a caption does in the main window. Captions of other windows' commands (parameter
    // settings, photos, editors) are `Other`: the window that registered them runs them.
    enum class Action {
        ShowVehicles,   // "显示车辆"
        ReportInterval, // "自动回位"
        SpeedLimit,     // "限速设置"
        Dispatch,       // "语音调度"
        Follow,         // "跟踪"
        StopFollow,     // "取消跟踪"
        MonitorChecked, // "设置监控车辆"
        ChooseColumns,  // "设置显示列"
        Reload,         // "刷新"
        Other,
    };
    static Action actionFor(const QString &caption);

    // The menu is about to open over `host` for a user of `userLevel` (1: administrator).
    void aboutToOpen(Host host, int userLevel);
    bool isVisible(const QString &caption) const { return !m_hidden.contains(caption); }
    // The visible captions (separators included) in menu order.
    QStringList visibleItems() const;

    Host host() const { return m_host; }
    // Commands run on the focused row over the live list, on the ticked vehicles over the tree.
    TargetMode mode() const { return m_host == Host::LiveList ? TargetMode::Focused : TargetMode::Checked; }

private:
    Host m_host = Host::GroupTree;
    QSet<QString> m_hidden;
    // Once hidden for a user below administrator, "自动回位" and "限速设置" stay hidden for
    // the rest of the run.
    bool m_commandItemsGone = false;
};
