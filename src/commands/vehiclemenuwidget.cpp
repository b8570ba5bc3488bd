/*
 * Builds the QMenu once from the fixed caption list and keeps one action per caption in m_items.
 * Before each popup it asks VehicleMenuRules which actions to show and the availability callback
 * which to enable. A chosen action reaches the run callback with the rules' current target mode,
 * so prepare or openAt must have run for that mode to match the control.
 */
#include "commands/vehiclemenuwidget.h"

#include "app/translations.h"

VehicleMenuWidget::VehicleMenuWidget(Run run, Available available, QWidget *parent)
    : QMenu(parent), m_run(std::move(run)), m_available(std::move(available))
{
    setToolTipsVisible(true);
    for (const QString &caption : VehicleMenuRules::items()) {
        if (caption == u"-") {
            addSeparator();
            continue;
        }
        QAction *a = nullptr;
        // The photo entry becomes a submenu with two channel actions. Their captions are keyed in
        // m_items too, but they are not in items(), so prepare never changes their visibility.
        if (caption == u"抓拍图像") {
            QMenu *sub = addMenu(TranslatedCaption("VehicleMenu", caption));
            sub->setToolTipsVisible(true);
            a = sub->menuAction();
            for (int channel = 0; channel < 2; ++channel) {
                QAction *c = sub->addAction(tr("%1路摄像头").arg(channel + 1));
                connect(c, &QAction::triggered, this, [this, caption, channel] { choose(caption, channel); });
                m_items.insert(QStringLiteral("%1路摄像头").arg(channel + 1), c);
            }
        } else {
            a = addAction(TranslatedCaption("VehicleMenu", caption));
            connect(a, &QAction::triggered, this, [this, caption] { choose(caption, -1); });
        }
        // For the photo entry this stores the submenu's own action, so hiding or disabling it
        // covers both channels.
        m_items.insert(caption, a);
    }
    applyAvailability();
}

void VehicleMenuWidget::applyAvailability()
{
    for (const QString &caption : VehicleMenuRules::items()) {
        QAction *a = m_items.value(caption);
        if (!a)
            continue;
        // Without an availability callback every item is enabled and its tool tip is cleared.
        const bool on = !m_available || m_available(caption);
        a->setEnabled(on);
        a->setToolTip(on ? QString() : tr("该功能尚未提供"));
    }
}

void VehicleMenuWidget::prepare(VehicleMenuRules::Host host, int userLevel)
{
    m_rules.aboutToOpen(host, userLevel);
    applyAvailability();
    for (auto it = m_items.cbegin(); it != m_items.cend(); ++it)
        if (VehicleMenuRules::items().contains(it.key()))
            it.value()->setVisible(m_rules.isVisible(it.key()));
}

void VehicleMenuWidget::openAt(VehicleMenuRules::Host host, int userLevel, const QPoint &globalPos)
{
    prepare(host, userLevel);
    popup(globalPos);
}

void VehicleMenuWidget::choose(const QString &caption, int channel)
{
    if (m_run)
        m_run(caption, m_rules.mode(), channel);
}
