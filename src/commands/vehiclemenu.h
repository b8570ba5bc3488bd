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
