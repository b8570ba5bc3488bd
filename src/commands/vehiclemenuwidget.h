#pragma once

#include "commands/vehiclemenu.h"

#include <QHash>
#include <QMenu>

#include <functional>

// The vehicle menu of the grouped tree and the live list as a QMenu. Before each opening it
// asks the rules which items to show; a chosen item goes to `run` with the target mode of the
// control it was opened over (and the channel for the photo sub-items, else -1). Items whose
// feature the console does not offer yet stay in the menu, disabled, with a tool tip saying so.
class VehicleMenuWidget : public QMenu
{
    Q_OBJECT
public:
    using Run = std::function<void(const QString &caption, TargetMode mode, int channel)>;
    using Available = std::function<bool(const QString &caption)>;

    VehicleMenuWidget(Run run, Available available, QWidget *parent = nullptr);

    // Opens the menu at `globalPos` over `host` for a user of `userLevel`.
    void openAt(VehicleMenuRules::Host host, int userLevel, const QPoint &globalPos);
    // Prepares the items as openAt does, without showing the menu (tests, screenshots).
    void prepare(VehicleMenuRules::Host host, int userLevel);

    QAction *item(const QString &caption) const { return m_items.value(caption); }
    const VehicleMenuRules &rules() const { return m_rules; }

private:
    void choose(const QString &caption, int channel);
    void applyAvailability();

    Run m_run;
    Available m_available;
    VehicleMenuRules m_rules;
    QHash<QString, QAction *> m_items;
};
