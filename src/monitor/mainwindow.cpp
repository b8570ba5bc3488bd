/*
 * Builds and runs the console's main window: a tool bar, tabs on the left (group tree, option
 * switches, city places), the map panel and running line in the centre, and tabs below (live list,
 * alarm panel, pictures, log, driver information). The group tree and the live list follow each
 * other's focus through selectRowFromTree and selectNodeFromRow; the m_linking flag keeps one from
 * echoing back into the other. Tool bar and context menu commands go through runMenuItem to
 * VehicleCommands. Placeholder actions, looked up by their untranslated captions in m_toolActions,
 * are switched on later by setExtraCommands, setAdminHooks and installMapPanel. The alarm window
 * is made when an alarm or a finished vehicle list asks for it and is deleted at logout; the
 * column layout is restored at construction and stored at close.
 */
#include "monitor/mainwindow.h"

#include "app/appinfo.h"
#include "app/appshell.h"
#include "app/translations.h"
#include "app/prompter.h"
#include "commands/commanddialogs.h"
#include "commands/stationcheck.h"
#include "commands/vehiclemenuwidget.h"
#include "fleet/alarmbook.h"
#include "monitor/alarmwindow.h"
#include "session/consolesession.h"
#include "fleet/grouptreemodel.h"
#include "fleet/livelistmodel.h"
#include "fleet/liveview.h"
#include "session/logincontroller.h"
#include "monitor/popupalert.h"
#include "monitor/quicksearchbox.h"
#include "monitor/runningline.h"
#include "map/citypanel.h"
#include "map/mappanel.h"
#include "map/tfrmmap.h"
#include "video/videowindow.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QShowEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QCursor>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QScrollBar>
#include <QSet>
#include <QSplitter>
#include <QScreen>
#include <QStatusBar>
#include <QStyledItemDelegate>
#include <QTabWidget>
#include <QTableView>
#include <QToolBar>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>

namespace {

// Tool tip of actions that have nothing to run yet; it is translated under the "MainWindow"
// context, the same context as the window's own tr() texts.
QString notYet()
{
    return QCoreApplication::translate("MainWindow", "该功能尚未提供");
}

// Column "序号": the ordinal and the status dot (10 x 10, 2 pixels from the right edge, 5 below
// the top).
class StatusDotDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // The base class paints the ordinal text first and the dot is painted over it. A cell 60 wide
    // starting at x 100 has right() 159, so the dot starts at x 147 and keeps 2 pixels clear of
    // the edge.
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        QStyledItemDelegate::paint(painter, option, index);
        // value<QColor>() gives an invalid colour when the role holds nothing, so rows without a
        // status get no dot.
        const QColor dot = index.data(LiveListModel::StatusDotRole).value<QColor>();
        if (!dot.isValid())
            return;
        // save/restore keeps the brush, pen and antialiasing from leaking into the next cells
        // drawn with the same painter.
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(Qt::NoPen);
        painter->setBrush(dot);
        painter->drawEllipse(QRect(option.rect.right() - 2 - 10, option.rect.top() + 5, 10, 10));
        painter->restore();
    }
};

// The focused row of the live list: red text, the focused cell in the inverse of its background.
class LiveRowDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // Only selected cells are changed. The current cell's text becomes the inverse of the active
    // highlight; for example, a highlight of (0, 120, 215) gives text of (255, 135, 40). The other
    // cells of the selected row get red text.
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        if (!(option->state & QStyle::State_Selected))
            return;
        // option->widget may be null or not an item view; in either case the cell takes the red
        // branch.
        const auto *view = qobject_cast<const QAbstractItemView *>(option->widget);
        if (view && view->currentIndex() == index) {
            const QColor back = option->palette.color(QPalette::Active, QPalette::Highlight);
            const QColor inverse(255 - back.red(), 255 - back.green(), 255 - back.blue());
            option->palette.setColor(QPalette::HighlightedText, inverse);
        } else {
            option->palette.setColor(QPalette::HighlightedText, Qt::red);
        }
    }
};

// The pictures in front of the tree's nodes: a company building, a lorry, a bus; vehicles off
// line in grey.
QIcon drawTreeIcon(int kind, bool online)
{
    // The icon gets a 16 and a 32 pixel image. Each one is drawn in 16-unit coordinates, and the
    // painter's scale of size/16 doubles the drawing for the 32 pixel image.
    QIcon icon;
    for (const int size : {16, 32}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        p.scale(size / 16.0, size / 16.0);
        // Kinds 0 and 2 each have their own colour and any other kind shares a third one; an
        // off-line node is grey whatever its kind.
        const QColor body = !online ? QColor(0x9a, 0x9a, 0x9a)
                                    : (kind == 0 ? QColor(0x4a, 0x6f, 0xa5) : (kind == 2 ? QColor(0x2e, 0x8b, 0x57) : QColor(0xd2, 0x69, 0x1e)));
        // The outline is the body colour darkened by 140 percent, a 1-pixel pen; the half-pixel
        // rectangle edges put that pen on whole pixels.
        p.setPen(QPen(body.darker(140), 1));
        p.setBrush(body);
        if (kind == 0) {
            p.drawRect(QRectF(3.5, 2.5, 9, 12));
            p.setPen(Qt::NoPen);
            p.setBrush(Qt::white);
            // Windows sit at y 4, 7 and 10 and at x 5 and 9, so the building has 3 rows of 2.
            for (int y = 4; y <= 10; y += 3)
                for (int x = 5; x <= 9; x += 4)
                    p.drawRect(QRectF(x, y, 2, 2));
        } else if (kind == 2) {
            p.drawRoundedRect(QRectF(1.5, 4.5, 13, 8), 2, 2);
            p.setPen(Qt::NoPen);
            p.setBrush(Qt::white);
            // x runs 3, 6, 9 (12 is past 11), giving three windows along the body.
            for (int x = 3; x <= 11; x += 3)
                p.drawRect(QRectF(x, 6, 2, 2.5));
            p.setBrush(Qt::black);
            p.drawEllipse(QRectF(3, 11.5, 3, 3));
            p.drawEllipse(QRectF(10, 11.5, 3, 3));
        } else {
            // Every kind other than 0 and 2 gets this shape: a box, a smaller box at its side and
            // two wheels.
            p.drawRect(QRectF(1.5, 4.5, 9, 7));
            p.drawRect(QRectF(10.5, 7.5, 4, 4));
            p.setPen(Qt::NoPen);
            p.setBrush(Qt::black);
            p.drawEllipse(QRectF(2.5, 11, 3, 3));
            p.drawEllipse(QRectF(10.5, 11, 3, 3));
        }
        // Painting on the pixmap is ended before the pixmap is copied into the icon.
        p.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

// The focused node of the tree is written red.
class TreeNodeDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // Either focus or selection turns the node red, in both the normal and the highlighted text
    // role, so it stays red whichever palette role the style paints with.
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        if (option->state & QStyle::State_HasFocus || option->state & QStyle::State_Selected) {
            option->palette.setColor(QPalette::Text, Qt::red);
            option->palette.setColor(QPalette::HighlightedText, Qt::red);
        }
    }
};

// A disabled action with the "not yet" tool tip. setExtraCommands, setAdminHooks and
// installMapPanel enable some of these later, found by their keys in m_toolActions.
QAction *pending(QToolBar *bar, const QString &text)
{
    QAction *a = bar->addAction(text);
    a->setEnabled(false);
    a->setToolTip(notYet());
    return a;
}

} // namespace

// Order matters here. m_commands and the station check exist before the vehicle menu can run
// items, buildToolBar and buildLiveListPanel fill m_toolActions, and buildLiveListPanel makes
// m_list, which restoreColumns needs at the end. The map is not installed here; installMapPanel
// adds it later.
MainWindow::MainWindow(ConsoleSession &session, LoginController &login, Prompter &prompter, QWidget *parent)
    : QMainWindow(parent), m_session(session), m_login(login), m_prompter(prompter),
      m_liveModel(new LiveListModel(session.model, this)), m_treeModel(new GroupTreeModel(session.model, this))
{
    setWindowTitle(QString::fromLatin1(kApplicationTitle));
    resize(1280, 800);
    m_commands = std::make_unique<VehicleCommands>(session.model, session.link, session.notifier, prompter,
                                                   session.positions, session.shell.cipher());
    m_stationCheck = new StationCheck(session.link, session.shell.cipher(), this);
    m_stationCheckWindow = new StationCheckWindow(*m_stationCheck, this);
    // The dispatcher and the alarm processor keep pointers to objects of this window; the
    // destructor hands them null before anything goes.
    session.dispatcher.setStationCheck(m_stationCheck);
    session.alarms.setWindow(this);
    // The vehicle menu asks menuItemAvailable about each caption and hands the chosen caption,
    // target mode and channel to runMenuItem.
    m_vehicleMenu = new VehicleMenuWidget(
        [this](const QString &caption, TargetMode mode, int channel) { runMenuItem(caption, mode, channel); },
        [this](const QString &caption) { return menuItemAvailable(caption); }, this);
    buildToolBar();

    // Stays an empty coloured panel until installMapPanel gives it a layout with the map.
    m_mapPanel = new QWidget(this);
    m_mapPanel->setObjectName(QStringLiteral("mapPanel"));
    m_mapPanel->setMinimumSize(400, 250);
    m_mapPanel->setStyleSheet(QStringLiteral("#mapPanel { background: #e8eef4; }"));
    m_running = new RunningLine(this);
    auto *centre = new QWidget(this);
    auto *centreLayout = new QVBoxLayout(centre);
    centreLayout->setContentsMargins(0, 0, 0, 0);
    centreLayout->addWidget(m_mapPanel, 1);
    centreLayout->addWidget(m_running);

    QWidget *left = buildLeftTabs();
    auto *bottom = new QTabWidget(this);
    bottom->addTab(buildLiveListPanel(), tr("车辆监控"));
    // Has an empty layout; ensureAlarmWindow adds a docked alarm window to it.
    m_alarmPanel = new QWidget(this);
    m_alarmPanel->setObjectName(QStringLiteral("alarmPanel"));
    auto *alarmLayout = new QVBoxLayout(m_alarmPanel);
    alarmLayout->setContentsMargins(0, 0, 0, 0);
    bottom->addTab(m_alarmPanel, tr("报警监控"));
    m_bottomTabs = bottom;
    // A plain table over the session's pictures, with column 2 hidden; setPicturePanel can replace
    // it in the same tab.
    auto *pictures = new QTableView(this);
    pictures->setModel(&session.pictures);
    pictures->setColumnHidden(2, true);
    m_picturePanel = pictures;
    bottom->addTab(pictures, tr("图片监控"));
    auto *log = new QListView(this);
    log->setObjectName(QStringLiteral("logPanel"));
    log->setModel(&session.log);
    bottom->addTab(log, tr("日志监控"));
    auto *drivers = new QListView(this);
    drivers->setModel(&session.driverPanel);
    // The panels follow new entries while the operator has not scrolled back. Their lines are
    // one text line each (uniform heights: no line is measured to lay the list out), and the
    // scroll to the end comes once after a burst of entries (a fleet reading driver cards
    // sends many a second), not once per entry.
    for (QListView *panel : {log, drivers}) {
        panel->setUniformItemSizes(true);
        // Each panel has its own pair of flags, shared by its two lambdas and kept alive by their
        // connections.
        auto atEnd = std::make_shared<bool>(true);
        auto scrollPending = std::make_shared<bool>(false);
        connect(panel->model(), &QAbstractItemModel::rowsAboutToBeInserted, panel,
                [panel, atEnd, scrollPending] {
                    if (*scrollPending)
                        return; // an entry of the same burst: the panel was at its end then
                    // The panel counts as at its end within 2 pixels: a maximum of 500 and a value
                    // of 498 still follows new entries.
                    QScrollBar *bar = panel->verticalScrollBar();
                    *atEnd = bar->value() >= bar->maximum() - 2;
                });
        // Only the first insertion of a burst queues a scroll; the later ones find scrollPending
        // set and return.
        connect(panel->model(), &QAbstractItemModel::rowsInserted, panel, [panel, atEnd, scrollPending] {
            if (!*atEnd || *scrollPending)
                return;
            *scrollPending = true;
            // The queued call runs once control is back in the event loop, after the rest of the
            // burst is in, and clears the flag so the next burst can queue again. It goes to the
            // panel, so a deleted panel gets no call.
            QMetaObject::invokeMethod(panel, [panel, scrollPending] {
                *scrollPending = false;
                panel->scrollToBottom();
            }, Qt::QueuedConnection);
        });
    }
    bottom->addTab(drivers, tr("司机信息"));

    // The map takes 3 parts of the height against 2 for the tabs; the left tabs start 260 wide and
    // only the right side stretches.
    auto *right = new QSplitter(Qt::Vertical, this);
    right->addWidget(centre);
    right->addWidget(bottom);
    right->setStretchFactor(0, 3);
    right->setStretchFactor(1, 2);
    auto *main = new QSplitter(Qt::Horizontal, this);
    main->addWidget(left);
    main->addWidget(right);
    main->setStretchFactor(1, 1);
    main->setSizes({260, 1000});
    setCentralWidget(main);

    // The link, the dispatcher and the login all write into this one label below; the latest text
    // wins.
    m_status = new QLabel(tr("状态：连接已断开"), this);
    m_status->setObjectName(QStringLiteral("linkStatus"));
    statusBar()->addWidget(m_status, 1);
    // Who is logged in, so a shared control-room screen says whose fleet it shows.
    m_userLabel = new QLabel(this);
    m_userLabel->setObjectName(QStringLiteral("loggedInUser"));
    statusBar()->addPermanentWidget(m_userLabel);
    connect(&login, &LoginController::loginSucceeded, m_userLabel,
            [this, &login] { m_userLabel->setText(tr("用户：%1").arg(login.user())); });
    connect(&login, &LoginController::loggedOut, m_userLabel, [this] { m_userLabel->clear(); });
    // The popup has no parent; the destructor deletes it.
    m_popup = new PopupAlert;

    connect(&session.link, &LinkSession::statusChanged, m_status, &QLabel::setText);
    connect(&session.dispatcher, &LinkDispatcher::statusChanged, m_status, &QLabel::setText);
    connect(&login, &LoginController::statusChanged, m_status, &QLabel::setText);
    connect(&session.notifier, &Notifier::popupRequested, m_popup, &PopupAlert::showMessage);
    connect(&session.alarms, &AlarmProcessor::runningLineChanged, m_running, &RunningLine::setText);
    connect(&session.dispatcher, &LinkDispatcher::vehicleListFinished, this, &MainWindow::vehicleListFinished);
    // After a reset of the live model each row's hidden flag is put on the view again.
    connect(m_liveModel, &QAbstractItemModel::modelReset, this, &MainWindow::refreshHiddenRows);
    connect(m_treeModel, &QAbstractItemModel::modelReset, this, [this] {
        // Companies without vehicles are hidden for most user levels.
        std::function<void(const QModelIndex &)> walk = [&](const QModelIndex &parent) {
            for (int r = 0; r < m_treeModel->rowCount(parent); ++r) {
                const QModelIndex i = m_treeModel->index(r, 0, parent);
                m_tree->setRowHidden(r, parent, i.data(GroupTreeModel::HiddenRole).toBool());
                walk(i);
            }
        };
        walk(QModelIndex());
        // With at least one top-level node, the first one is opened.
        if (m_treeModel->rowCount() > 0)
            m_tree->expand(m_treeModel->index(0, 0));
    });
    // At logout the alarm window and every video window go, since they show vehicles of the fleet
    // that was logged out.
    connect(&login, &LoginController::loggedOut, this, &MainWindow::destroyAlarmWindow);
    connect(&login, &LoginController::loggedOut, this, &MainWindow::closeVideoWindows);
    // The quick-search box names vehicles of the list that is gone.
    connect(&login, &LoginController::loggedOut, this, &MainWindow::emptyQuickSearch);
    connect(&login, &LoginController::reloadStarted, this, &MainWindow::emptyQuickSearch);
    // Vehicles added, removed or renamed after the list was read are found as well.
    m_searchRefill = new QTimer(this);
    m_searchRefill->setSingleShot(true);
    m_searchRefill->setInterval(500);
    connect(&m_session.model, &FleetModel::searchItemsChanged, m_searchRefill, [this] {
        if (!m_searchRefill->isActive())
            m_searchRefill->start();
    });
    connect(m_searchRefill, &QTimer::timeout, this, [this] {
        // No refill during a load; vehicleListFinished sets the choices when the list is complete.
        if (!m_session.model.isLoading())
            m_search->setChoices(m_session.model.quickSearchItems());
    });
    // A vehicle deleted by its editor: the tree and the list let go of it before it goes (they
    // would move their focus on to a neighbour, and the next command would go to a vehicle
    // nobody chose), and no map keeps drawing it.
    connect(&m_session.model, &FleetModel::vehicleAboutToBeDeleted, this,
            [this](const GroupNode *node, const RGps *row) {
                // The tree's focus is dropped only when it is on the vehicle going away, and the
                // list's likewise.
                if (node && m_treeModel->nodeAt(m_tree->currentIndex()) == node)
                    m_tree->selectionModel()->clear();
                if (row && focusedVehicle() == row)
                    m_list->selectionModel()->clear();
                if (row && m_map)
                    m_map->removeVehicle(*row);
            });
    // The address choice list comes with the login's server settings, before the vehicles.
    connect(&login, &LoginController::serverSettingsLoaded, this, [this] {
        // The editable box is refilled with the server's services and its text left empty, so no
        // service is chosen until the operator picks one.
        m_addressServices->clear();
        m_addressServices->addItems(m_session.settings.addressServices());
        m_addressServices->setCurrentText(QString());
    });
    // The stored hidden flags, widths and order are applied to the list built above.
    restoreColumns();
}

// Back pointers are cleared first, so the alarm processor and the dispatcher stop reaching into
// this window while it is torn down. destroyAlarmWindow also removes a floating window, which has
// no parent.
MainWindow::~MainWindow()
{
    m_session.alarms.setWindow(nullptr);
    m_session.dispatcher.setStationCheck(nullptr);
    destroyAlarmWindow();
    delete m_popup;
}

// Captions marked with QT_TR_NOOP are shown through tr() but stored under their untranslated UTF-8
// text, so lookups work in any language.
void MainWindow::buildToolBar()
{
    QToolBar *bar = addToolBar(QStringLiteral("main"));
    bar->setMovable(false);
    // The actions are known by their Chinese captions (toolAction); they show the caption in
    // the window's language.
    auto add = [this, bar](const char *caption, std::function<void()> run) {
        QAction *a = bar->addAction(tr(caption));
        connect(a, &QAction::triggered, this, std::move(run));
        m_toolActions.insert(QString::fromUtf8(caption), a);
        return a;
    };
    // A placeholder registered under the same kind of key, to be enabled later.
    auto later = [this, bar](const char *caption) {
        QAction *a = pending(bar, tr(caption));
        m_toolActions.insert(QString::fromUtf8(caption), a);
        return a;
    };
    // focusedVehicle may be null when no row is current; VehicleCommands receives the null as it
    // is.
    add(QT_TR_NOOP("车辆定位"), [this] { m_commands->Locate(focusedVehicle()); });
    add(QT_TR_NOOP("车辆跟踪"), [this] {
        m_commands->Follow(TargetMode::Focused, focusedVehicle(), m_map && m_map->hasView(), true);
    });
    // Enabled by setExtraCommands when an extra handler claims "抓拍图像".
    later(QT_TR_NOOP("抓拍图像"));
    // Goes through runMenuItem, so this caption is run by the extra handler like the same menu
    // item.
    add(QT_TR_NOOP("语音调度"), [this] { runMenuItem(QStringLiteral("语音调度"), TargetMode::Focused, -1); });
    add(QT_TR_NOOP("解除警情"), [this] { m_commands->CancelAlarm(focusedVehicle()); });
    bar->addSeparator();
    later(QT_TR_NOOP("围栏管理"))->setStatusTip(tr("仅适用51地图"));
    // Kept under an untranslated key; installMapPanel enables it and connects it to the map's area
    // search.
    m_toolActions.insert(QStringLiteral("区域查车"), pending(bar, tr("区域查车")));
    // installMapPanel gives this action the map's menu.
    m_mapMenuAction = later(QT_TR_NOOP("切换地图"));
    later(QT_TR_NOOP("统计查询"));
    bar->addSeparator();
    later(QT_TR_NOOP("系统设置"));
    later(QT_TR_NOOP("更换外观"));
    // Logging out emits loggedOut, which among other things removes the alarm window and video
    // windows.
    add(QT_TR_NOOP("切换用户"), [this] { m_login.Logout(); });
    add(QT_TR_NOOP("关  闭"), [this] { close(); });
}

// Keys are the untranslated captions; actions on the live list's bar have the prefix "list:".
QAction *MainWindow::toolAction(const QString &caption) const
{
    return m_toolActions.value(caption);
}

// Uses the current index rather than the selection, so after a cleared selection the current row
// may still count; null with no current row.
RGps *MainWindow::focusedVehicle() const
{
    const QModelIndex current = m_list->selectionModel()->currentIndex();
    return current.isValid() ? m_liveModel->rowAt(current.row()) : nullptr;
}

// A caption is available when the menu rules know it, or when an extra handler has been set and
// claims it.
bool MainWindow::menuItemAvailable(const QString &caption) const
{
    return VehicleMenuRules::actionFor(caption) != VehicleMenuRules::Action::Other
           || (m_extraHandles && m_extraHandles(caption));
}

// Only when the handler claims "抓拍图像" are the main and list placeholders enabled. A missing action
// is skipped.
void MainWindow::setExtraCommands(std::function<bool(const QString &)> handles, ExtraHandler run)
{
    m_extraHandles = std::move(handles);
    m_extraRun = std::move(run);
    if (m_extraHandles && m_extraHandles(QStringLiteral("抓拍图像"))) {
        for (QAction *a : {m_toolActions.value(QStringLiteral("抓拍图像")),
                           m_toolActions.value(QStringLiteral("list:抓拍图像"))}) {
            if (!a)
                continue;
            a->setEnabled(true);
            a->setToolTip(tr("抓拍图像"));
            // Every earlier triggered connection to this window is removed, so a second call does
            // not make one click run the command twice.
            disconnect(a, &QAction::triggered, this, nullptr);
            connect(a, &QAction::triggered, this,
                    [this] { runMenuItem(QStringLiteral("抓拍图像"), TargetMode::Focused, -1); });
        }
    }
}

// The hooks are kept for later use as well: the tree's double click reads treeVehicle, and alarm
// windows made after this call get vehicleByPlate.
void MainWindow::setAdminHooks(AdminHooks hooks)
{
    m_adminHooks = std::move(hooks);
    auto activate = [this](const QString &key, std::function<void()> run) {
        QAction *a = m_toolActions.value(key);
        if (!a || !run)
            return;
        a->setEnabled(true);
        // The tool tip becomes the action's own caption, replacing the "not yet" text.
        a->setToolTip(a->text());
        disconnect(a, &QAction::triggered, this, nullptr);
        connect(a, &QAction::triggered, this, std::move(run));
    };
    if (m_adminHooks.options)
        activate(QStringLiteral("系统设置"), m_adminHooks.options);
    if (m_adminHooks.vehicleInfo)
        activate(QStringLiteral("list:车辆信息"), [this] { m_adminHooks.vehicleInfo(focusedVehicle()); });
}

void MainWindow::runMenuItem(const QString &caption, TargetMode mode, int channel)
{
    using Action = VehicleMenuRules::Action;
    // The focused vehicle is read once, before any dialog opens, and that pointer is used for the
    // command.
    RGps *focused = focusedVehicle();
    switch (VehicleMenuRules::actionFor(caption)) {
    case Action::ShowVehicles:
        showTreeVehicles();
        break;
    case Action::ReportInterval:
        m_commands->ReportInterval(mode, focused);
        break;
    case Action::SpeedLimit: {
        QString speed, seconds;
        bool accepted = false;
        // A set asker replaces the dialog; without one the dialog's fields are read even when it
        // was cancelled, but they are used only on accept.
        if (m_speedLimitAsker) {
            accepted = m_speedLimitAsker(speed, seconds);
        } else {
            SpeedLimitDialog dialog(this);
            accepted = dialog.exec() == QDialog::Accepted;
            speed = dialog.speedField()->text();
            seconds = dialog.secondsField()->text();
        }
        if (accepted)
            m_commands->SpeedLimit(mode, focused, speed, seconds);
        break;
    }
    case Action::Dispatch: {
        QString text;
        // The dispatch commands receive the accepted flag as well, also on cancel; for the focused
        // mode they also receive the focused vehicle.
        const bool accepted = askDispatchText(text);
        if (mode == TargetMode::Focused)
            m_commands->DispatchFocused(focused, accepted, text);
        else
            m_commands->DispatchChecked(accepted, text);
        break;
    }
    case Action::Follow:
        m_commands->Follow(mode, focused, m_map && m_map->hasView(), false);
        break;
    case Action::StopFollow:
        m_commands->StopFollow();
        break;
    case Action::MonitorChecked:
        monitorCheckedVehicles();
        break;
    case Action::ChooseColumns:
        chooseColumns();
        break;
    case Action::Reload:
        m_login.ReloadAll();
        break;
    // Unknown captions run only when an extra handler claims them and a runner is set.
    case Action::Other:
        if (m_extraHandles && m_extraHandles(caption) && m_extraRun)
            m_extraRun(caption, mode, focused, channel);
        break;
    }
}

// Needs a map and a current tree node. A vehicle node queues itself; a company queues only its
// direct vehicle children, not vehicles of companies below it. Nodes with no vehicle in the fleet
// model are skipped.
void MainWindow::showTreeVehicles()
{
    if (!m_map)
        return;
    const GroupNode *node = m_treeModel->nodeAt(m_tree->selectionModel()->currentIndex());
    if (!node)
        return;
    auto queue = [this](const GroupNode &vehicle) {
        if (RGps *row = m_session.model.findVehicle(vehicle.terminalNo))
            m_map->QueueVehicle(row);
    };
    if (!node->isCompany) {
        queue(*node);
        return;
    }
    for (const auto &child : node->children)
        if (!child->isCompany)
            queue(*child);
}

DispatchDialog *MainWindow::dispatchDialog()
{
    // Made on first use with the application folder and kept as a child of this window for later
    // asks.
    if (!m_dispatchDialog)
        m_dispatchDialog = new DispatchDialog(m_session.shell.appFolder(), this);
    return m_dispatchDialog;
}

bool MainWindow::askDispatchText(QString &text)
{
    // A set asker replaces the dialog; the alarm window's dispatch hook comes here too.
    if (m_dispatchAsker)
        return m_dispatchAsker(text);
    return dispatchDialog()->ask(text);
}

// Not owned. An alarm window that already exists keeps the sound it was given; only windows made
// afterwards use this one.
void MainWindow::setAlarmSound(AlarmSound *sound)
{
    m_sound = sound;
}

void MainWindow::ensureAlarmWindow(bool docked)
{
    // A window in the other mode is deleted and a new one made, with a new alarm book, so the
    // earlier entries are not carried over.
    if (m_alarmWindow && m_alarmWindow->isDocked() != docked)
        destroyAlarmWindow();
    if (m_alarmWindow)
        return;
    // Without a sound from outside, a media sound is made once and owned by this window.
    if (!m_sound) {
        m_ownSound = std::make_unique<MediaAlarmSound>();
        m_sound = m_ownSound.get();
    }
    auto *book = new AlarmBook(m_session.options, m_session.clock, &m_session.link, &m_session.notifier);
    // The alarm sound is "sound/alarm.wav" under the application folder.
    book->setSoundFile(QDir(m_session.shell.appFolder()).filePath(QStringLiteral("sound/alarm.wav")));
    AlarmWindow::Hooks hooks;
    hooks.vehicleEditor = m_adminHooks.vehicleByPlate;
    // The hook reads m_map at each call, so a map installed after the window was made is still
    // found.
    hooks.map = [this]() -> MapSink * { return m_map; };
    hooks.dispatchDialog = [this](QString &text) { return askDispatchText(text); };
    // A docked window is a child of the alarm panel; a floating one has no parent.
    m_alarmWindow = new AlarmWindow(book, m_prompter, m_session.shell.cipher(), *m_sound, &m_session.addresses,
                                    docked, std::move(hooks), docked ? m_alarmPanel : nullptr);
    // When the book clears its overspeed label the running line is emptied and the alarm processor
    // is told, in that order.
    connect(book, &AlarmBook::overspeedLabelCleared, m_running, [this] {
        m_running->setText(QString());
        m_session.alarms.lineCleared();
    });
    if (docked) {
        m_alarmPanel->layout()->addWidget(m_alarmWindow);
        m_alarmWindow->show();
    } else {
        // Closing the floating window ends it with its entries; the next alarm makes a new one.
        m_alarmWindow->setAttribute(Qt::WA_DeleteOnClose);
    }
}

void MainWindow::AddAlarm(RGps &row, bool docked)
{
    // Makes or swaps the window first, so m_alarmWindow is never null below.
    ensureAlarmWindow(docked);
    m_alarmWindow->book().AddAlarm(row);
    // A docked window is made visible for each alarm; a floating one is shown only when it is
    // hidden.
    if (docked)
        m_alarmWindow->setVisible(true);
    else if (!m_alarmWindow->isVisible())
        m_alarmWindow->show();
}

int MainWindow::pictureSizeIndex() const
{
    // 0 to 3 for "小", "中", "大", "最大"; the window starts at 2 and showEvent sets 2 again.
    return m_pictureSize->currentIndex();
}

void MainWindow::setPicturePanel(QWidget *panel)
{
    // The new panel takes the old one's tab index, and the old panel is deleted after its tab is
    // removed.
    const int at = m_bottomTabs->indexOf(m_picturePanel);
    m_bottomTabs->removeTab(at);
    delete m_picturePanel;
    m_picturePanel = panel;
    m_bottomTabs->insertTab(at, panel, tr("图片监控"));
}

AlarmWindow *MainWindow::alarmWindow() const
{
    // Null when no window exists, including after a floating window was closed.
    return m_alarmWindow.data();
}

void MainWindow::destroyAlarmWindow()
{
    // With no window, delete gets null and nothing happens, so logout and the destructor can both
    // call this.
    delete m_alarmWindow.data();
    m_alarmWindow.clear();
}

QWidget *MainWindow::buildLeftTabs()
{
    auto *tabs = new QTabWidget(this);
    m_tree = new QTreeView(this);
    m_tree->setObjectName(QStringLiteral("groupTree"));
    m_tree->setHeaderHidden(true);
    m_tree->setModel(m_treeModel);
    // Node texts are never cut short (a translated "[34辆]" is longer): the column is as wide
    // as its widest node and the tree scrolls sideways when that is wider than the panel.
    // The width is measured a moment after the tree changed, not by the header's contents
    // mode, which measures up to a thousand rows again at every changed node.
    m_tree->header()->setStretchLastSection(false);
    m_tree->header()->setSectionResizeMode(0, QHeaderView::Interactive);
    // One resize per burst: the timer is started only when idle, so a burst of changes within 100
    // ms costs one measurement.
    m_treeFit = new QTimer(this);
    m_treeFit->setSingleShot(true);
    m_treeFit->setInterval(100);
    connect(m_treeFit, &QTimer::timeout, this, [this] { m_tree->resizeColumnToContents(0); });
    const auto fitTree = [this] {
        if (!m_treeFit->isActive())
            m_treeFit->start();
    };
    connect(m_treeModel, &QAbstractItemModel::modelReset, m_treeFit, fitTree);
    connect(m_treeModel, &QAbstractItemModel::rowsInserted, m_treeFit, fitTree);
    connect(m_treeModel, &QAbstractItemModel::rowsRemoved, m_treeFit, fitTree);
    connect(m_treeModel, &QAbstractItemModel::rowsMoved, m_treeFit, fitTree);
    connect(m_treeModel, &QAbstractItemModel::layoutChanged, m_treeFit, fitTree);
    connect(m_treeModel, &QAbstractItemModel::dataChanged, m_treeFit, fitTree);
    connect(m_tree, &QTreeView::expanded, m_treeFit, fitTree);
    connect(m_tree, &QTreeView::collapsed, m_treeFit, fitTree);
    // Scrolling also refits the column, so nodes that come into view are measured.
    connect(m_tree->verticalScrollBar(), &QScrollBar::valueChanged, m_treeFit, fitTree);
    // The first set is for on-line nodes and the second for off-line ones; the company picture is
    // the coloured one in both, only vehicles turn grey.
    m_treeModel->setIcons({drawTreeIcon(0, true), drawTreeIcon(1, true), drawTreeIcon(2, true)},
                          {drawTreeIcon(0, true), drawTreeIcon(1, false), drawTreeIcon(2, false)});
    // All rows have the same height, so the tree does not measure each row to lay itself out.
    m_tree->setUniformRowHeights(true);
    m_tree->setItemDelegate(new TreeNodeDelegate(m_tree));
    connect(m_tree->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex &current) { selectRowFromTree(current); });
    // A double click on a vehicle opens its record.
    connect(m_tree, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex &index) {
        const GroupNode *node = m_treeModel->nodeAt(index);
        // Only vehicle nodes open a record, and only once setAdminHooks has given a treeVehicle
        // hook.
        if (node && !node->isCompany && m_adminHooks.treeVehicle)
            m_adminHooks.treeVehicle(node);
    });
    m_tree->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_tree, &QWidget::customContextMenuRequested, this, [this](const QPoint &pos) {
        // The host and the user level from the link state decide which items the menu offers.
        m_vehicleMenu->openAt(VehicleMenuRules::Host::GroupTree, m_session.link.state().userLevel,
                              m_tree->viewport()->mapToGlobal(pos));
    });
    tabs->addTab(m_tree, tr("分组"));
    tabs->addTab(buildOptionsPanel(), tr("功能选项"));
    m_cities = new CityPanel(this);
    m_cities->LoadPlaces();
    // A place centres the current map view; with none nothing happens.
    connect(m_cities, &CityPanel::centreRequested, this, [this](double lon, double lat) {
        // Both a map and a current view are needed; otherwise the request is dropped.
        if (m_map && m_map->currentView())
            m_map->currentView()->SetCenter(lon, lat);
    });
    tabs->addTab(m_cities, tr("城市地图"));
    return tabs;
}

QWidget *MainWindow::buildOptionsPanel()
{
    auto *panel = new QWidget(this);
    auto *layout = new QVBoxLayout(panel);
    layout->addWidget(new QLabel(tr("抓拍图像大小："), panel));
    m_pictureSize = new QComboBox(panel);
    m_pictureSize->addItems({tr("小"), tr("中"), tr("大"), tr("最大")});
    // Index 2 is "大", the default size.
    m_pictureSize->setCurrentIndex(2);
    layout->addWidget(m_pictureSize);
    layout->addWidget(new QLabel(tr("位置解析服务列表："), panel));
    m_addressServices = new QComboBox(panel);
    m_addressServices->setEditable(true);
    m_addressServices->setObjectName(QStringLiteral("addressServices"));
    layout->addWidget(m_addressServices);
    // The session reads the box's text each time it needs the address service, so edits take
    // effect without any signal.
    m_session.setAddressChoice([this] { return m_addressServices->currentText(); });

    for (const MonitorOptions::Switch &s : MonitorOptions::Switches()) {
        // The object name is the switch key, and the box starts from the stored options.
        auto *box = new QCheckBox(TranslatedCaption("MonitorOptions", s.caption), panel);
        const QString key = s.key;
        box->setObjectName(key);
        box->setChecked(m_session.options.switchOn(key));
        m_optionSwitches.insert(key, box);
        // Only the operator's click writes the key; refreshing the boxes never does.
        connect(box, &QCheckBox::clicked, this, [this, key](bool on) {
            MonitorOptions &options = m_session.options;
            options.SetSwitch(key, on, m_session.shell.config());
            // Any switch click applies the popup option again and, with alarm sound off, stops a
            // sound that is playing.
            m_session.notifier.setPopupEnabled(options.popupMessages);
            if (!options.alarmSound && m_sound)
                m_sound->stop();
        });
        layout->addWidget(box);
    }
    layout->addStretch();
    // Each successful login reloads the options, and the boxes are then set from them.
    connect(&m_login, &LoginController::loginSucceeded, this, &MainWindow::refreshOptionSwitches);
    return panel;
}

void MainWindow::refreshOptionSwitches()
{
    // The loaded options decide; nothing is written back.
    for (auto it = m_optionSwitches.cbegin(); it != m_optionSwitches.cend(); ++it) {
        // The blocker keeps the box's signals quiet while it is set from the loaded options.
        const QSignalBlocker quiet(it.value());
        it.value()->setChecked(m_session.options.switchOn(it.key()));
    }
    if (m_map) {
        // The map's "draw all" box follows the loaded option as well, when a map is installed.
        const QSignalBlocker quiet(m_map->drawAllCheckBox());
        m_map->drawAllCheckBox()->setChecked(m_session.options.drawAllVehicles);
    }
}

QWidget *MainWindow::buildLiveListPanel()
{
    auto *panel = new QWidget(this);
    auto *bar = new QToolBar(panel);
    bar->addWidget(new QLabel(tr("快速查询："), panel));
    // Filters its items as the operator types (substring or pinyin initials).
    m_search = new QuickSearchBox(panel);
    m_search->setObjectName(QStringLiteral("quickSearch"));
    m_search->setMinimumWidth(180);
    bar->addWidget(m_search);
    QAction *find = bar->addAction(tr("查询"));
    connect(find, &QAction::triggered, this, &MainWindow::searchNext);
    // Enter searches once: the line edit's returnPressed comes twice per key (the combo box
    // hands the key it ignored back to its line edit), which would skip every other match.
    m_search->lineEdit()->installEventFilter(this);
    bar->addWidget(new QLabel(tr("单位栏："), panel));
    m_company = new QComboBox(panel);
    // The item data keeps the untranslated text, which applyFilters passes on.
    m_company->addItem(tr("全部"), QStringLiteral("全部"));
    bar->addWidget(m_company);
    bar->addWidget(new QLabel(tr("过滤栏："), panel));
    m_online = new QComboBox(panel);
    // The filters go by the Chinese texts in the items' data; the items show them translated.
    for (const char *filter : {QT_TR_NOOP("在线车辆"), QT_TR_NOOP("离线车辆"), QT_TR_NOOP("忽略过滤")})
        m_online->addItem(tr(filter), QString::fromUtf8(filter));
    // Index 2 is "忽略过滤", which filters nothing.
    m_online->setCurrentIndex(2);
    bar->addWidget(m_online);
    // activated comes only from the operator's choice, so setting the index in code does not
    // refilter; showEvent calls applyFilters itself.
    connect(m_company, &QComboBox::activated, this, &MainWindow::applyFilters);
    connect(m_online, &QComboBox::activated, this, &MainWindow::applyFilters);
    QAction *locate = bar->addAction(tr("车辆定位"));
    connect(locate, &QAction::triggered, this, [this] { m_commands->Locate(focusedVehicle()); });
    // These list-bar placeholders carry the "list:" prefix so they do not clash with the main
    // bar's actions of the same caption.
    m_toolActions.insert(QStringLiteral("list:抓拍图像"), pending(bar, tr("抓拍图像")));
    m_toolActions.insert(QStringLiteral("list:车辆信息"), pending(bar, tr("车辆信息")));
    QAction *videoAction = bar->addAction(tr("视频监控"));
    connect(videoAction, &QAction::triggered, this, &MainWindow::openVideoWindow);
    m_toolActions.insert(QStringLiteral("list:视频监控"), videoAction);
    QAction *exportAction = bar->addAction(tr("导出"));
    connect(exportAction, &QAction::triggered, this, &MainWindow::exportLiveList);

    m_list = new QTableView(panel);
    m_list->setObjectName(QStringLiteral("liveList"));
    m_list->setModel(m_liveModel);
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    // Every other row on the tooltip background.
    m_list->setAlternatingRowColors(true);
    // AlternateBase takes the palette's tool-tip background colour.
    QPalette listPalette = m_list->palette();
    listPalette.setColor(QPalette::AlternateBase, listPalette.color(QPalette::ToolTipBase));
    m_list->setPalette(listPalette);
    m_list->verticalHeader()->hide();
    m_list->verticalHeader()->setDefaultSectionSize(20);
    m_list->horizontalHeader()->setSectionsMovable(true);
    m_list->horizontalHeader()->setSortIndicatorShown(true);
    m_list->setItemDelegate(new LiveRowDelegate(m_list));
    // The column delegate replaces LiveRowDelegate for the ordinal column, so that column keeps
    // normal selected colours with its dot.
    m_list->setItemDelegateForColumn(LiveListModel::Ordinal, new StatusDotDelegate(m_list));
    // The filter sends letters and digits typed in the list to the quick search.
    m_list->installEventFilter(this);
    m_list->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_list, &QWidget::customContextMenuRequested, this, [this](const QPoint &pos) {
        m_vehicleMenu->openAt(VehicleMenuRules::Host::LiveList, m_session.link.state().userLevel,
                              m_list->viewport()->mapToGlobal(pos));
    });
    // A click on a header: the model keeps the sort rule. The header has already moved its
    // indicator by the time the click arrives; it is set back to the model's state.
    connect(m_list->horizontalHeader(), &QHeaderView::sectionClicked, this, [this](int column) {
        m_liveModel->headerClicked(column);
        // The model changes its sort on a click and the header indicator is set to the model's
        // column and order; the hidden flags are applied again because rows moved.
        m_list->horizontalHeader()->setSortIndicator(m_liveModel->sortColumn(), m_liveModel->sortOrder());
        refreshHiddenRows();
    });
    // "序号" stays the first column: it cannot be moved, and nothing moves before it.
    connect(m_list->horizontalHeader(), &QHeaderView::sectionMoved, this, [this] {
        QHeaderView *h = m_list->horizontalHeader();
        if (h->visualIndex(LiveListModel::Ordinal) != 0) {
            // The correcting move is done under the blocker so it does not run this slot again.
            const QSignalBlocker quiet(h);
            h->moveSection(h->visualIndex(LiveListModel::Ordinal), 0);
        }
    });
    // Column -1 shows no sort indicator until the operator clicks a header.
    m_list->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
    connect(m_list->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex &current) { selectNodeFromRow(current); });

    auto *layout = new QVBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(bar);
    layout->addWidget(m_list, 1);
    return panel;
}

// Called once after construction; many slots test m_map and do nothing until it is set here.
void MainWindow::installMapPanel(MapPanel *map)
{
    m_map = map;
    auto *layout = new QVBoxLayout(m_mapPanel);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(map->toolBar());
    layout->addWidget(map, 1);
    // Enabled only when the placeholder exists; a click runs the map's area search.
    if (QAction *area = m_toolActions.value(QStringLiteral("区域查车"))) {
        area->setEnabled(true);
        area->setToolTip(tr("仅适用51地图"));
        connect(area, &QAction::triggered, map, &MapPanel::searchArea);
    }
    m_mapMenuAction->setMenu(map->mapMenu());
    m_mapMenuAction->setEnabled(true);
    m_mapMenuAction->setToolTip(QString());
    // A click on the action itself also pops up the map menu at the mouse position.
    connect(m_mapMenuAction, &QAction::triggered, this, [map] { map->mapMenu()->popup(QCursor::pos()); });
    // Vehicle positions are drawn to this map from now on; closeEvent unsets it.
    m_session.positions.setMapSink(map);
    connect(map, &MapPanel::viewShown, this, [this] { m_session.addresses.run(); });
    connect(map, &MapPanel::redrawRequested, this, [this] { m_session.positions.redrawAll(); });
    connect(map, &MapPanel::notice, this, [this](const QString &text) { statusBar()->showMessage(text, 5000); });
    connect(map, &MapPanel::googleViewCreated, this, [this] {
        // A new Google view with no "gmapurl" setting makes the login fetch the server settings
        // again.
        if (m_session.settings.ServerSetting(QStringLiteral("gmapurl")).isEmpty())
            m_login.RefreshServerSettings();
    });
    // One "全车描点": the map tool bar's box and the one in "功能选项" show the same state.
    if (QCheckBox *options = m_optionSwitches.value(QStringLiteral("showtomap"))) {
        QCheckBox *onMap = map->drawAllCheckBox();
        // Each box mirrors a click on the other under a blocker. A click on the options box also
        // writes the key through buildOptionsPanel's handler.
        connect(onMap, &QCheckBox::clicked, options, [options](bool on) {
            const QSignalBlocker quiet(options);
            options->setChecked(on);
        });
        connect(options, &QCheckBox::clicked, onMap, [onMap](bool on) {
            const QSignalBlocker quiet(onMap);
            onMap->setChecked(on);
        });
    }
    // Connected here because it needs the map; a row the model does not return is ignored.
    connect(m_list, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex &index) {
        if (const RGps *row = m_liveModel->rowAt(index.row()))
            m_map->showDoubleClickedVehicle(*row);
    });
}

void MainWindow::vehicleListFinished(const QStringList &companies)
{
    // The alarm window is made in the mode the loaded options choose, and replaced if an earlier
    // one was in the other mode.
    ensureAlarmWindow(m_session.options.dockedAlarmWindow);
    m_company->clear();
    for (const QString &company : companies)
        m_company->addItem(company == u"全部" ? tr("全部") : company, company);
    // The search gets a full list of choices and an empty text; the hidden flags and column widths
    // follow the new list.
    m_search->setChoices(m_session.model.quickSearchItems());
    m_search->setEditText(QString());
    refreshHiddenRows();
    fitUnstoredColumns();
}

void MainWindow::emptyQuickSearch()
{
    // A refill waiting in the timer is cancelled so it cannot fill the box again after a logout or
    // during a reload.
    m_searchRefill->stop();
    m_search->clearChoices();
}

// Runs once, at the first non-empty list. Column 0 is skipped. The fitted width is kept between
// the design width and 320: with a design of 80, contents of 150 give 150, contents of 40 give 80,
// and contents of 500 give 320.
void MainWindow::fitUnstoredColumns()
{
    // Once the first list is in: shown columns that have no stored width take the width of
    // their contents (the design widths cut times, directions and names at the usual font).
    if (m_columnsFitted || m_liveModel->rowCount() == 0)
        return;
    m_columnsFitted = true;
    // The rows on screen and a hundred more tell the width well enough; the default thousand
    // per column costs a tenth of a second at the end of a big list.
    m_list->horizontalHeader()->setResizeContentsPrecision(100);
    const std::vector<LiveView::ColumnState> columns = LiveView::RestoreColumns(m_session.shell.config());
    for (int c = 1; c < LiveListModel::ColumnCount; ++c) {
        if (m_list->isColumnHidden(c) || columns[size_t(c)].storedWidth)
            continue;
        const int design = columns[size_t(c)].width;
        m_list->resizeColumnToContents(c);
        m_list->setColumnWidth(c, std::clamp(m_list->columnWidth(c), design, 320));
    }
}

// Each row's own hidden flag decides, so this follows whatever LiveView last set on the rows.
void MainWindow::refreshHiddenRows()
{
    for (int r = 0; r < m_liveModel->rowCount(); ++r)
        m_list->setRowHidden(r, m_liveModel->rowAt(r)->hidden);
}

void MainWindow::focusRow(int row)
{
    // Setting the current index with ClearAndSelect on rows emits currentRowChanged, so
    // selectNodeFromRow runs unless m_linking is set.
    const QModelIndex index = m_liveModel->index(row, 0);
    m_list->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    m_list->scrollTo(index);
}

// m_linking is set around focusRow, so the list's change does not move the tree back. With the
// flag set, selectNodeFromRow returns early, so LiveView::RowSelected does not run for a selection
// made in the tree.
void MainWindow::selectRowFromTree(const QModelIndex &index)
{
    if (m_linking)
        return;
    const GroupNode *node = m_treeModel->nodeAt(index);
    // Companies and invalid nodes select nothing in the list.
    if (!index.isValid() || !node || node->isCompany)
        return;
    const RGps *row = m_session.model.findVehicle(node->terminalNo);
    if (!row)
        return;
    m_linking = true;
    // listIndex is the vehicle's row in the live list.
    focusRow(row->listIndex);
    m_linking = false;
    if (m_map)
        m_map->showSelectedVehicle(*row);
}

void MainWindow::selectNodeFromRow(const QModelIndex &index)
{
    if (m_linking || !index.isValid())
        return;
    RGps *row = m_liveModel->rowAt(index.row());
    if (!row)
        return;
    // LiveView handles the newly selected row with the address worker before the map and tree
    // follow.
    LiveView::RowSelected(*row, m_session.addresses);
    if (m_map)
        m_map->showSelectedVehicle(*row);
    const GroupNode *node = m_session.model.findVehicleNode(row->vehicleId);
    if (!node)
        return;
    const QModelIndex nodeIndex = m_treeModel->indexOf(node);
    // The flag keeps the tree's currentChanged from calling selectRowFromTree back.
    m_linking = true;
    m_tree->selectionModel()->setCurrentIndex(nodeIndex, QItemSelectionModel::ClearAndSelect);
    m_tree->scrollTo(nodeIndex);
    m_linking = false;
}

void MainWindow::searchNext()
{
    // With no current row the search starts from -1, and LiveView::FindNextRow decides where that
    // begins.
    const int focused = m_list->currentIndex().isValid() ? m_list->currentIndex().row() : -1;
    const int row = LiveView::FindNextRow(m_session.model, focused, m_search->currentText());
    if (row < 0)
        return;
    if (row != focused) {
        focusRow(row); // the selection shows the vehicle on the map and in the tree
        return;
    }
    // The match is the focused row already: no selection change, but the map still shows it.
    m_list->scrollTo(m_liveModel->index(row, 0));
    if (m_map)
        m_map->showSelectedVehicle(*m_liveModel->rowAt(row));
}

void MainWindow::applyFilters()
{
    // Both filters pass their untranslated item data, not the shown texts.
    LiveView::ApplyFilters(m_session.model, m_company->currentData().toString(), m_online->currentData().toString());
    refreshHiddenRows();
}

void MainWindow::monitorCheckedVehicles()
{
    // The rows' hidden flags change in the model, so the view is brought in step right after.
    LiveView::MonitorCheckedVehicles(m_session.model);
    refreshHiddenRows();
}

void MainWindow::openVideoWindow()
{
    const RGps *r = focusedVehicle();
    if (!r)
        return;
    // A blank video number, spaces included, stops here with a warning.
    if (r->videoNo.trimmed().isEmpty()) {
        m_prompter.inform(tr("提示"), tr("该车辆不支持3G视频播放，请添加“3G视频号”！"),
                          Prompter::Icon::Warning);
        return;
    }
    // Each one is a new window; they live as long as the main window, or until the logout.
    auto *w = new VideoWindow(m_session.shell.appFolder(), m_session.clock, m_prompter, this);
    w->setVehicle(r->plate, r->videoNo);
    w->showCentered();
}

void MainWindow::closeVideoWindows()
{
    // Only direct children are deleted, which are the windows openVideoWindow makes with this
    // window as parent.
    qDeleteAll(findChildren<VideoWindow *>(QString(), Qt::FindDirectChildrenOnly));
}

void MainWindow::exportLiveList()
{
    // An empty file name means the operator cancelled.
    QString file = m_prompter.saveFileName(tr("导出..."), QString(), tr("文件(*.csv)"));
    if (file.isEmpty())
        return;
    file = LiveView::CsvFileName(file);
    // An existing file is overwritten only after a Yes; any other answer stops the export.
    if (QFile::exists(file)
        && m_prompter.ask(tr("提示"), tr("文件已经存在，确认覆盖吗？"), Prompter::Icon::Question)
               != Prompter::Answer::Yes)
        return;
    QString error;
    // On failure the error text from ExportLiveList is shown.
    if (!LiveView::ExportLiveList(*m_liveModel, file, &error)) {
        m_prompter.inform(tr("提示"), tr("导出失败：%1").arg(error), Prompter::Icon::Warning);
        return;
    }
    m_prompter.inform(tr("提示"), tr("导出完成"), Prompter::Icon::Question);
}

void MainWindow::chooseColumns()
{
    QDialog dialog(this);
    dialog.setWindowTitle(tr("设置"));
    auto *list = new QListWidget(&dialog);
    // One checkable item per column, checked when the column is shown now; the item index equals
    // the column number.
    for (int c = 0; c < LiveListModel::ColumnCount; ++c) {
        auto *item = new QListWidgetItem(QCoreApplication::translate("LiveListModel", LiveListModel::columnSpec(c).title), list);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(m_list->isColumnHidden(c) ? Qt::Unchecked : Qt::Checked);
    }
    auto *all = new QCheckBox(tr("全选"), &dialog);
    // The box sets every item at once; items can still be changed one by one afterwards.
    connect(all, &QCheckBox::clicked, &dialog, [list](bool on) {
        for (int i = 0; i < list->count(); ++i)
            list->item(i)->setCheckState(on ? Qt::Checked : Qt::Unchecked);
    });
    auto *buttons = new QDialogButtonBox(&dialog);
    buttons->addButton(tr("确定"), QDialogButtonBox::AcceptRole);
    buttons->addButton(tr("取消"), QDialogButtonBox::RejectRole);
    connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    auto *layout = new QVBoxLayout(&dialog);
    layout->addWidget(list);
    layout->addWidget(all);
    layout->addWidget(buttons);
    // A cancel leaves the columns and the stored settings as they were.
    if (dialog.exec() != QDialog::Accepted)
        return;
    // The design columns are the base; only the shown flags are set from the dialog and stored.
    std::vector<LiveView::ColumnState> columns = LiveView::DesignColumns();
    for (int c = 0; c < LiveListModel::ColumnCount; ++c)
        columns[size_t(c)].shown = list->item(c)->checkState() == Qt::Checked;
    LiveView::StoreColumnVisibility(m_session.shell.config(), columns);
    for (int c = 0; c < LiveListModel::ColumnCount; ++c)
        m_list->setColumnHidden(c, !columns[size_t(c)].shown);
}

void MainWindow::showOnScreen()
{
    // The normal geometry is set to the screen's free area before maximizing, so leaving the
    // maximized state keeps that size.
    if (const QScreen *s = screen()) {
        const QRect free = s->availableGeometry();
        setGeometry(free);
    }
    showMaximized();
}

void MainWindow::restoreColumns()
{
    const std::vector<LiveView::ColumnState> columns = LiveView::RestoreColumns(m_session.shell.config());
    QHeaderView *h = m_list->horizontalHeader();
    // Hidden flags and widths come first, then the order.
    for (int c = 0; c < LiveListModel::ColumnCount; ++c) {
        m_list->setColumnHidden(c, !columns[size_t(c)].shown);
        h->resizeSection(c, columns[size_t(c)].width);
    }
    // Move the columns to their positions, lowest position first.
    std::vector<int> order(LiveListModel::ColumnCount);
    for (int c = 0; c < LiveListModel::ColumnCount; ++c)
        order[size_t(c)] = c;
    // The stable sort keeps column order for equal positions. Positions 0, 2, 1 for columns 0, 1,
    // 2 give the order 0, 2, 1: column 2 moves from visual 2 to 1, and column 1 ends at 2.
    std::stable_sort(order.begin(), order.end(),
                     [&](int a, int b) { return columns[size_t(a)].position < columns[size_t(b)].position; });
    for (int target = 0; target < int(order.size()); ++target)
        h->moveSection(h->visualIndex(order[size_t(target)]), target);
}

void MainWindow::storeColumns()
{
    std::vector<LiveView::ColumnState> columns = LiveView::DesignColumns();
    // A hidden column's section is 0 wide: it keeps the width it had (stored, or the design
    // width), so showing it later through "设置显示列" shows it at that width.
    const std::vector<LiveView::ColumnState> kept = LiveView::RestoreColumns(m_session.shell.config());
    QHeaderView *h = m_list->horizontalHeader();
    for (int c = 0; c < LiveListModel::ColumnCount; ++c) {
        const int width = h->sectionSize(c);
        // A visible section gives its own width. A hidden one, 0 wide, keeps its stored width, or
        // the design width when the stored one is 0.
        columns[size_t(c)].width = width > 0 ? width
                                   : kept[size_t(c)].width > 0 ? kept[size_t(c)].width
                                                               : columns[size_t(c)].width;
        // The position stored is the column's visual index, which restoreColumns sorts by.
        columns[size_t(c)].position = h->visualIndex(c);
    }
    LiveView::StoreColumnGeometry(m_session.shell.config(), columns);
}

bool MainWindow::eventFilter(QObject *watched, QEvent *event)
{
    // Typing a letter or digit in the live list goes to the quick search.
    if (watched == m_list && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        const QString text = key->text();
        // Only a single letter or digit goes to the search; arrows, Enter and the like reach the
        // list as usual.
        if (text.size() == 1 && text[0].isLetterOrNumber()) {
            m_search->setFocus();
            m_search->setEditText(text);
            // The cursor is put after the typed character so the next key is appended, and the
            // filter runs at once.
            m_search->lineEdit()->setCursorPosition(int(text.size()));
            m_search->filterNow();
            // The key is consumed so the list does not also jump by it.
            return true;
        }
    }
    if (watched == m_search->lineEdit() && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        // Enter is consumed here, so searchNext runs once per key.
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            searchNext();
            return true;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::showEvent(QShowEvent *event)
{
    // Each showing starts with the picture size "大" and the on-line filter "忽略过滤" (every
    // vehicle listed again).
    if (!event->spontaneous()) {
        m_pictureSize->setCurrentIndex(2);
        // The filter is applied again only when the operator had changed it; index 2 lists every
        // vehicle.
        if (m_online->currentIndex() != 2) {
            m_online->setCurrentIndex(2);
            applyFilters();
        }
    }
    QMainWindow::showEvent(event);
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    // With confirmation on, anything but Ok keeps the window open and nothing below runs.
    if (m_confirmClose
        && m_prompter.ask(tr("提示"), tr("确定退出系统吗？"), Prompter::Icon::Question, true)
               != Prompter::Answer::Ok) {
        event->ignore();
        return;
    }
    // Column geometry is stored at every accepted close.
    storeColumns();
    // The map's view is saved by its "保存" only: closing never writes a view the operator did
    // not choose (a page that never reported would store zoom 0 near 0,0).
    m_session.positions.setMapSink(nullptr);
    // The login shuts down after positions stop going to the map; then the popup is hidden and
    // closed is emitted last.
    m_login.Shutdown();
    m_popup->hide();
    event->accept();
    Q_EMIT closed();
}
