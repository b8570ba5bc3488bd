/*
 * Builds the reports menu and opens its query windows. Each choice creates a new top-level window,
 * fills its choosers where it has them, shows it and records it in m_windows as a QPointer. A
 * window deleted elsewhere therefore reads as null. closeAll deletes the windows still alive, and
 * the destructor calls it before deleting the menu it owns.
 */
#include "reports/reportsmenu.h"

#include "reports/alarmquerywindow.h"
#include "reports/historywindow.h"
#include "reports/mileagewindow.h"
#include "reports/statwindows.h"

#include <QAction>
#include <QGuiApplication>
#include <QMenu>
#include <QScreen>
#include <QToolBar>
#include <QToolButton>

#include <algorithm>
#include <utility>

namespace {

// Windows of their own (own task-bar button): sized to the screen's free area before the
// request to maximise, which does nothing without a window manager.
void ShowMaximised(QWidget *w)
{
    // Without a primary screen, only the request to maximise is made.
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        w->setGeometry(screen->availableGeometry());
    w->showMaximized();
}

} // namespace

ReportsMenu::ReportsMenu(const ReportsContext &context, QObject *parent)
    : QObject(parent)
    , m_ctx(context)
    , m_menu(new QMenu)
{
    m_menu->setObjectName(QStringLiteral("reportsMenu"));
    // Makes a disabled placeholder item that carries an explanatory tool tip.
    const auto later = [this](const QString &caption) {
        QAction *a = m_menu->addAction(caption);
        a->setEnabled(false);
        a->setToolTip(tr("该功能尚未提供"));
        return a;
    };
    connect(m_menu->addAction(tr("轨迹回放")), &QAction::triggered, this,
            [this] { openHistory(); });
    connect(m_menu->addAction(tr("历史图片")), &QAction::triggered, this,
            [this] { openPictureQuery(); });
    connect(m_menu->addAction(tr("里程统计")), &QAction::triggered, this,
            [this] { openMileageQuery(); });
    connect(m_menu->addAction(tr("警情查询")), &QAction::triggered, this,
            [this] { openAlarmQuery(); });
    connect(m_menu->addAction(tr("日志查询")), &QAction::triggered, this, [this] { openLogQuery(); });
    connect(m_menu->addAction(tr("司机插卡查询")), &QAction::triggered, this,
            [this] { openDriverCardQuery(); });
    // Two items the menu has always carried but never shows.
    later(tr("违章统计"))->setVisible(false);
    later(tr("警情统计"))->setVisible(false);
    // Needed for the placeholders' tool tips to appear inside a menu at all.
    m_menu->setToolTipsVisible(true);
}

ReportsMenu::~ReportsMenu()
{
    closeAll();
    // The menu has no Qt parent, so it is detached from the action, if that action still exists,
    // before it is deleted.
    if (m_action)
        m_action->setMenu(nullptr);
    delete m_menu;
}

void ReportsMenu::attach(QAction *toolAction)
{
    if (!toolAction)
        return;
    m_action = toolAction;
    toolAction->setMenu(m_menu);
    toolAction->setEnabled(true);
    toolAction->setToolTip(toolAction->text());
    // On each tool bar that shows the action, its button is switched to instant pop-up, so a click
    // opens the menu instead of triggering the action.
    for (QObject *owner : toolAction->associatedObjects()) {
        if (auto *bar = qobject_cast<QToolBar *>(owner)) {
            if (auto *button = qobject_cast<QToolButton *>(bar->widgetForAction(toolAction)))
                button->setPopupMode(QToolButton::InstantPopup);
        }
    }
}

QWidget *ReportsMenu::openHistory()
{
    // The history window takes the map factory and is shown maximised by the same steps that
    // opened() uses.
    auto *w = new TfrmhistorLocus(m_ctx, m_makeMap);
    w->fillChooser();
    ShowMaximised(w);
    m_windows.append(w);
    Q_EMIT windowOpened(w);
    return w;
}

QWidget *ReportsMenu::openAlarmQuery()
{
    auto *w = new Tfrmalarminfoqy(m_ctx);
    w->fillChoosers();
    return opened(w, true);
}

QWidget *ReportsMenu::openPictureQuery()
{
    auto *w = new Tfrmpicinfoqy(m_ctx);
    w->fillChoosers();
    return opened(w, true);
}

QWidget *ReportsMenu::openMileageQuery()
{
    auto *w = new Tfrmmileageqy(m_ctx);
    w->fillChoosers();
    // The one query window that does not open maximised.
    w->resize(1200, 720);
    return opened(w, false);
}

QWidget *ReportsMenu::openLogQuery()
{
    return opened(new Tfrmloginfoqy(m_ctx), true);
}

QWidget *ReportsMenu::openDriverCardQuery()
{
    return opened(new Tfrmqdivinfo(m_ctx), true);
}

QWidget *ReportsMenu::opened(QWidget *w, bool maximised)
{
    if (maximised)
        ShowMaximised(w);
    else
        w->show();
    m_windows.append(w);
    Q_EMIT windowOpened(w);
    return w;
}

void ReportsMenu::closeAll()
{
    // Deleted at once, not later: at exit no event loop is left to do it.
    const QList<QPointer<QWidget>> windows = std::exchange(m_windows, {});
    for (const QPointer<QWidget> &w : windows)
        delete w.data();
}

int ReportsMenu::openWindows() const
{
    // Only pointers that are still non-null count, so windows deleted elsewhere drop out.
    return int(std::count_if(m_windows.cbegin(), m_windows.cend(),
                             [](const QPointer<QWidget> &w) { return !w.isNull(); }));
}
