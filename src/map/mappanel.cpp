/*
 * Holds the main window's map area: a tool bar, a map menu, and a stacked layout showing one
 * Tfrmmap at a time, taken from a cache keyed by view type. switchMapType picks or builds the
 * view, rebinds its callbacks, and either reloads it or starts the 100 ms queue timer, whose ticks
 * feed queued vehicle rows to the current view. Drawn shapes and rectangles come back through the
 * view callbacks and are routed by the pending purpose to the receivers, if any are set. The
 * redrawRequested signal asks the fleet owner to redraw whenever the shown view has lost its
 * markers.
 */
#include "map/mappanel.h"

#include "map/tfrmmapx.h"

#include "app/configstore.h"
#include "app/prompter.h"
#include "fleet/monitoroptions.h"
#include "fleet/rgps.h"
#include "map/webmapview.h"

#include <QToolButton>
#include <QAction>
#include <QActionGroup>
#include <QCheckBox>
#include <QCoreApplication>
#include <QMenu>
#include <QStatusTipEvent>
#include <QStackedLayout>
#include <QToolBar>
#include <QVBoxLayout>

namespace {

// The vector map view (type 2) is built by a later part of the program; until then its type
// shows the 51 map view.
constexpr int kVectorType = 2;

int viewTypeFor(int type)
{
    return NormaliseMapType(type);
}

} // namespace

QString MapPanel::menuCaption(int type)
{
    switch (type) {
    case 0: return tr("51地图");
    case 1: return tr("谷歌地图");
    case 2: return tr("MapInfo地图");
    case 3: return tr("高德地图");
    case 4: return QStringLiteral("MapAbc");
    case 5: return tr("百度地图");
    }
    return QString();
}

MapPanel::MapPanel(ConfigStore &config, MonitorOptions &options, const QString &appFolder, Prompter &prompter,
                   QWidget *parent)
    : QWidget(parent), m_config(config), m_options(options), m_appFolder(appFolder), m_prompter(prompter)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_toolBar = new QToolBar(this);
    layout->addWidget(m_toolBar);
    auto *area = new QWidget(this);
    m_stack = new QStackedLayout(area);
    layout->addWidget(area, 1);
    buildMenu();
    buildToolBar();

    // Each tick runs onQueueTick. The timer is started by switchMapType for non-reloading types
    // and by QueueVehicle, and stopped on a switch or on clearAll.
    m_queueTimer.setInterval(100);
    connect(&m_queueTimer, &QTimer::timeout, this, &MapPanel::onQueueTick);
}

MapPanel::~MapPanel() = default;

void MapPanel::buildMenu()
{
    m_menu = new QMenu(tr("切换地图"), this);
    m_menuGroup = new QActionGroup(this);
    // Each action carries its type as data, which switchMapType compares against to tick the
    // matching entry.
    for (int type = 0; type <= 5; ++type) {
        QAction *a = m_menu->addAction(menuCaption(type));
        a->setData(type);
        a->setCheckable(true);
        a->setVisible(type != 1 && type != 4); // Google and MapAbc are not offered
        m_menuGroup->addAction(a);
        connect(a, &QAction::triggered, this, [this, type] {
            // The type is stored before switching, so the next start opens the same map even if
            // building the view fails.
            m_config.WriteConfig(QStringLiteral("maptype"), QString::number(type));
            switchMapType(type);
        });
    }
}

void MapPanel::buildToolBar()
{
    auto add = [this](const QString &text, auto slot) {
        QAction *a = m_toolBar->addAction(text);
        connect(a, &QAction::triggered, this, slot);
        return a;
    };
    // Wraps a view operation so that it does nothing while no view is current.
    auto onView = [this](auto op) {
        return [this, op] {
            if (m_current)
                op(m_current);
        };
    };
    add(tr("放大"), onView([](Tfrmmap *v) { v->ZoomIn(); }));
    add(tr("缩小"), onView([](Tfrmmap *v) { v->ZoomOut(); }));
    add(tr("移动"), onView([](Tfrmmap *v) { v->PanMode(); }))->setVisible(false);
    add(tr("全图"), onView([](Tfrmmap *v) { v->ShowWholeMap(); }));
    add(QString(), onView([](Tfrmmap *v) { v->MeasureDistance(); }))->setToolTip(tr("测距"));
    m_toolBar->actions().last()->setText(tr("测距"));
    // Clearing removes the overlays together with the vehicles, so a redraw is requested to bring
    // the vehicles back.
    add(QString(), [this] {
        if (!m_current)
            return;
        clearDrawingHint(); // a shape being drawn goes too
        m_current->ClearOverlays();
        Q_EMIT redrawRequested();
    })->setToolTip(tr("清除"));
    m_toolBar->actions().last()->setText(tr("清除"));
    add(tr("保存"), [this] { saveView(); });
    add(tr("刷新"), onView([](Tfrmmap *v) { v->Reload(); }));
    add(tr("区域查车"), [this] { searchArea(); });
    m_openAction = add(tr("打开"), [this] {
        if (auto *vector = qobject_cast<Tfrmmapx *>(m_current))
            vector->chooseMap();
    });
    m_openAction->setVisible(false);
    m_toolBar->addSeparator();
    m_drawAll = new QCheckBox(tr("全车描点"), m_toolBar);
    m_drawAll->setChecked(m_options.drawAllVehicles);
    // clicked fires only on user action, so setting the initial state on the line above writes no
    // setting.
    connect(m_drawAll, &QCheckBox::clicked, this, [this](bool on) {
        m_options.SetSwitch(QStringLiteral("showtomap"), on, m_config);
    });
    m_toolBar->addWidget(m_drawAll);
    m_toolBar->addSeparator();
    QAction *menuAction = m_toolBar->addAction(tr("切换地图"));
    menuAction->setMenu(m_menu);
    // A click opens the menu, as the main tool bar's copy does (not press-and-hold).
    if (auto *b = qobject_cast<QToolButton *>(m_toolBar->widgetForAction(menuAction)))
        b->setPopupMode(QToolButton::InstantPopup);
}

Tfrmmap *MapPanel::cachedView(int type) const
{
    // The key uses the view type, so map types that share a view type also share one cached view.
    return m_cache.value(QStringLiteral("map%1").arg(viewTypeFor(type)), nullptr);
}

void MapPanel::switchMapType(int type)
{
    clearDrawingHint(); // the new view draws nothing yet
    m_mapType = type;
    // Rows queued for the previous view are dropped, so they are not drawn on the new one.
    m_queue.clear();
    m_queueTimer.stop();
    for (Tfrmmap *v : std::as_const(m_cache))
        v->hide();

    const int viewType = viewTypeFor(type);
    const QString key = QStringLiteral("map%1").arg(viewType);
    Tfrmmap *view = m_cache.value(key, nullptr);
    // The view comes from the factory first, then the vector view for type 2, then a web view. A
    // factory returning nullptr falls through to these defaults.
    if (!view) {
        if (m_factory)
            view = m_factory(viewType, this);
        if (!view && viewType == kVectorType)
            view = new Tfrmmapx(m_config, m_prompter, this);
        else if (!view)
            view = CreateWebMapView(viewType, m_config, m_converter, m_appFolder, this);
        // The offsets are copied only once, when the view is created. Later option changes do not
        // reach an already cached view.
        if (viewType == 1) {
            view->nudgeEastWest = m_options.googleMapLeftRight;
            view->nudgeNorthSouth = m_options.googleMapTopBottom;
        } else if (viewType == 0 || viewType == 4) {
            view->nudgeEastWest = m_options.wyMapLeftRight;
            view->nudgeNorthSouth = m_options.wyMapTopBottom;
        }
        m_cache.insert(key, view);
        m_stack->addWidget(view);
        // Every load of the page shown (first load, "刷新", a reload) leaves it empty.
        connect(view, &Tfrmmap::pageLoaded, this, [this, view](bool ok) {
            if (ok && view == m_current)
                Q_EMIT redrawRequested();
        });
        if (viewType == 1)
            Q_EMIT googleViewCreated();
    }
    m_current = view;

    const int t = NormaliseMapType(type);
    // Types 3 to 5 reload their page on every switch, and their redraw then comes from pageLoaded.
    // Other types keep their page; they redraw at once only if the page is already loaded,
    // otherwise pageLoaded does it.
    if (t == 3 || t == 4 || t == 5) {
        view->Reload();
    } else {
        m_queueTimer.start();
        if (view->pageReady())
            Q_EMIT redrawRequested(); // shown again: its vehicles are as old as when it was hidden
    }
    m_openAction->setVisible(t == kVectorType);

    // The callbacks are reassigned on every switch so that they route with the current purpose.
    // viewType is captured by value so the vector view always targets purpose 1.
    view->shapeCallback = [this](quint8 code, const QString &text) { MapCallBack(code, text); };
    // The vector view's rectangle always goes to the vehicle search.
    view->rectangleCallback = [this, viewType](const RectangleSelection &r) {
        clearDrawingHint();
        if (m_receivers)
            RouteRectangleSelection(r, viewType == kVectorType ? 1 : m_purpose, *m_receivers);
    };
    m_stack->setCurrentWidget(view);
    view->show();

    for (QAction *a : m_menuGroup->actions())
        a->setChecked(a->data().toInt() == t);
    Q_EMIT viewShown(type);
}

void MapPanel::ShowVehicle(const RGps &row, bool centre, bool replace)
{
    if (m_current)
        m_current->ShowVehicle(row, centre, replace);
}

void MapPanel::DrawSegment(double lon1, double lat1, double lon2, double lat2)
{
    if (m_current)
        m_current->DrawSegment(lon1, lat1, lon2, lat2);
}

void MapPanel::QueueVehicle(RGps *row)
{
    if (!row)
        return;
    // Rows are keyed by terminal number, which lets removeVehicle drop a vehicle's pending row.
    m_queue.append(row->terminalNo, *row);
    if (!m_queueTimer.isActive())
        m_queueTimer.start();
}

// Every cached view reloads, not only the current one. The current view's pageLoaded then requests
// the redraw.
void MapPanel::clearAll()
{
    clearDrawingHint();
    m_queue.clear();
    m_queueTimer.stop();
    for (Tfrmmap *view : std::as_const(m_cache))
        view->Reload();
}

void MapPanel::removeVehicle(const RGps &row)
{
    m_queue.remove(row.terminalNo);
    for (Tfrmmap *view : std::as_const(m_cache))
        view->RemoveVehicle(row);
}

void MapPanel::showDrawingHint(const QString &text)
{
    // A status tip travels up to the main window, which shows it in its status bar until the
    // next one; the map panel needs no hold on the window for it.
    QStatusTipEvent tip(text);
    QCoreApplication::sendEvent(this, &tip);
    // The flag lets clearDrawingHint skip sending an empty tip when no hint is shown.
    m_hintShown = !text.isEmpty();
}

void MapPanel::clearDrawingHint()
{
    if (m_hintShown)
        showDrawingHint(QString());
}

void MapPanel::onQueueTick()
{
    // The callback reports whether the current view accepted the row, and returns false when there
    // is no view.
    m_queue.tick(window()->isVisible(), [this](const RGps &row) {
        return m_current && m_current->ShowVehicle(row, false, false);
    });
}

void MapPanel::showSelectedVehicle(const RGps &row)
{
    if (m_current)
        m_current->ShowVehicle(row, true, true);
}

void MapPanel::showDoubleClickedVehicle(const RGps &row)
{
    if (!m_current)
        return;
    // The zoom comes first, so centring happens at the new zoom level.
    m_current->ZoomIn();
    m_current->ShowVehicle(row, true, true);
}

void MapPanel::MapCallBack(quint8 code, const QString &text)
{
    clearDrawingHint();
    if (m_receivers)
        RouteMapResult(code, text, m_purpose, *m_receivers);
}

void MapPanel::searchArea()
{
    if (!m_current)
        return;
    clearDrawingHint(); // the fence's shape is no longer drawn
    // Purpose 1 sends the next rectangle to the vehicle search. drawMode is set before
    // SelectRectangle starts the selection.
    m_purpose = 1;
    m_current->drawMode = 2;
    m_current->SelectRectangle();
}

void MapPanel::saveView()
{
    // Only the 51 map, Google and vector views keep their view from the main window's "保存".
    const int t = viewTypeFor(m_mapType);
    // The check uses the normalised view type, so any map type that maps to 0, 1 or 2 may save its
    // view.
    if (m_current && (t == 0 || t == 1 || t == kVectorType)) {
        m_current->SaveView();
        Q_EMIT notice(tr("地图的中心和缩放级别已保存，下次启动时按此显示。"));
    } else {
        Q_EMIT notice(tr("当前地图不保存显示位置（只有51地图、Google地图和MapInfo地图保存）。"));
    }
}
