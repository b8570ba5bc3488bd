/*
 * Receives map results as the panel's MapReceivers and opens or reuses the matching window: the
 * geofence list and editor, the area alarm, the vehicle search and the annotation. All windows are
 * held through QPointer, so they may close themselves without leaving stale pointers. The windows
 * call back here to fetch fences, upload, and send lines to ticked vehicles. Running queries are
 * kept so that closeAll can cancel them before deleting the windows.
 */
#include "map/maptools.h"

#include "app/endpoints.h"
#include "app/prompter.h"
#include "commands/vehiclecommands.h"
#include "fleet/fleetmodel.h"
#include "map/geofencewindows.h"
#include "map/mappanel.h"
#include "map/tfrmmap.h"
#include "net/http.h"
#include "net/linksender.h"
#include "net/notifier.h"
#include "net/queryclient.h"

#include <QCoreApplication>
#include <QAction>
#include <QWidget>

namespace {
QString tipTitle()
{
    return QCoreApplication::translate("MapTools", "提示");
}
}

MapTools::MapTools(const MapToolsContext &context, MapPanel &map, QWidget *mainWindow)
    : QObject(nullptr), m_ctx(context), m_map(map), m_mainWindow(mainWindow)
{
    // Registering in the constructor and unregistering in the destructor keeps the panel from
    // routing to a destroyed MapTools.
    map.setReceivers(this);
}

MapTools::~MapTools()
{
    m_map.setReceivers(nullptr);
    closeAll();
}

void MapTools::closeAll()
{
    // Queries are cancelled before their windows are deleted.
    for (QueryHandle &q : m_queries)
        q.cancel();
    m_queries.clear();
    // The windows go with their transfers; a late answer finds no window and is dropped.
    delete m_list.data();
    delete m_editor.data();
    delete m_areaAlarm.data();
    delete m_search.data();
    delete m_annotation.data();
}

Tfrmmap *MapTools::currentView() const
{
    return m_map.currentView();
}

void MapTools::attach(QAction *geofenceAction)
{
    if (!geofenceAction)
        return;
    geofenceAction->setEnabled(true);
    geofenceAction->setToolTip(tr("仅适用51地图"));
    connect(geofenceAction, &QAction::triggered, this, [this] { openGeofenceList(); });
}

GeofenceListWindow *MapTools::openGeofenceList()
{
    if (!m_list) {
        m_list = new GeofenceListWindow(*this);
        m_list->refresh();
    }
    m_list->show();
    m_list->raise();
    m_list->activateWindow();
    return m_list;
}

AreaAlarmWindow *MapTools::openAreaAlarm()
{
    if (!m_areaAlarm)
        m_areaAlarm = new AreaAlarmWindow(*this);
    m_areaAlarm->show();
    m_areaAlarm->raise();
    return m_areaAlarm;
}

GeofenceEditor *MapTools::editor(bool fresh)
{
    // With fresh set, the old editor is destroyed and a new one replaces it, so no state from the
    // earlier fence carries over.
    if (fresh)
        destroyEditor();
    if (!m_editor)
        m_editor = new GeofenceEditor(*this);
    return m_editor;
}

void MapTools::destroyEditor()
{
    delete m_editor.data();
}

void MapTools::drawShape(Shape shape)
{
    Tfrmmap *view = currentView();
    if (!view)
        return;
    // A fence's rectangle goes to the editor, whatever "区域查车" or the area alarm asked for
    // before.
    m_map.setPendingPurpose(0);
    switch (shape) {
    case Shape::Rectangle:
        view->DrawRectangle();
        break;
    case Shape::Circle:
        view->DrawCircle();
        break;
    case Shape::Polygon:
        view->DrawPolygon();
        break;
    case Shape::Line:
        view->DrawLine();
        break;
    }
    // Until the shape comes back, the status bar says how it is drawn.
    const bool byClicks = shape == Shape::Polygon || shape == Shape::Line;
    m_map.showDrawingHint(byClicks ? tr("单击加点，双击结束") : tr("按住左键拖动，松开结束"));
}

void MapTools::openAnnotation(const QString &point)
{
    // Any earlier annotation dialog is removed first, so at most one exists. WA_DeleteOnClose
    // frees it when closed, which nulls the QPointer.
    delete m_annotation.data();
    m_annotation = new AnnotationDialog(*this, point, m_mainWindow);
    m_annotation->setAttribute(Qt::WA_DeleteOnClose);
    m_annotation->setWindowModality(Qt::ApplicationModal);
    m_annotation->show();
}

void MapTools::openGeofenceEditor(Shape shape, const QString &text, bool keepNumber)
{
    const int type = shape == Shape::Rectangle ? 0 : shape == Shape::Circle ? 1 : shape == Shape::Polygon ? 2 : 3;
    GeofenceEditor *e = editor();
    e->setShape(type, text, keepNumber);
    e->show();
    e->raise();
    e->activateWindow();
}

VehicleSearchWindow *MapTools::search()
{
    if (!m_search)
        m_search = new VehicleSearchWindow(*this);
    return m_search;
}

void MapTools::searchVehicles(const QString &rectangle)
{
    search()->search(rectangle);
}

void MapTools::searchVehiclesIn(const RectangleSelection &r)
{
    search()->search(SearchRectangle{r.x1, r.y1, r.x2, r.y2});
}

void MapTools::showAreaAlarm(const QString &rectangle)
{
    AreaAlarmWindow *w = openAreaAlarm();
    // The web pages' rectangle ("lon,lat;lon,lat") is taken as the area too.
    if (const std::optional<SearchRectangle> r = ParseSearchRectangle(rectangle))
        w->setRectangle(std::min(r->x1, r->x2), std::max(r->y1, r->y2), std::max(r->x1, r->x2),
                        std::min(r->y1, r->y2));
}

void MapTools::setAreaAlarmRectangle(const RectangleSelection &r)
{
    // Only an open area alarm window takes a rectangle.
    if (!m_areaAlarm)
        return;
    // The corners are passed through as given.
    m_areaAlarm->setRectangle(r.x1, r.y1, r.x2, r.y2);
    m_areaAlarm->show();
    m_areaAlarm->raise();
}

QueryHandle MapTools::fetchFences(QObject *window,
                                  std::function<void(const QList<Geofence> &, bool answered)> deliver)
{
    const QString url = Q022Address(m_ctx.endpoints.currentQueryAddress, m_ctx.userHex(), m_ctx.passwordHex());
    struct Result
    {
        QList<Geofence> fences;
        bool answered = false;
    };
    QueryHandle h = StartQuery<Result>(
        window, m_ctx.makeTransport,
        [url](HttpTransport &t) {
            const QString reply = HttpGet(t, url);
            // An empty reply counts as unanswered, so callers can tell a failed transfer apart
            // from an empty fence list.
            return Result{ReadGeofences(reply), !reply.isEmpty()};
        },
        [deliver = std::move(deliver)](Result &r) { deliver(r.fences, r.answered); });
    // Finished handles are pruned before each append, so the list holds only queries that can
    // still be cancelled.
    m_queries.removeIf([](const QueryHandle &q) { return !q.isRunning(); });
    m_queries.append(h);
    return h;
}

QString MapTools::uploadAddress() const
{
    return Upload::Address(m_ctx.settings, m_ctx.userHex(), m_ctx.passwordHex());
}

QueryHandle MapTools::upload(QObject *window, const QString &type, const QString &body,
                             std::function<void(const Upload::Reply &, const QString &error)> deliver)
{
    const QString address = uploadAddress();
    const QString document = Upload::Document(type, body);
    struct Result
    {
        Upload::Reply reply;
        QString error;
    };
    QueryHandle h = StartQuery<Result>(
        window, m_ctx.makeTransport,
        [address, document](HttpTransport &t) {
            Result r;
            // An empty upload address produces an error with no request being made.
            if (address.isEmpty())
                r.error = tr("无法访问服务器，更新地址错误");
            else
                r.reply = Upload::Post(t, address, document, &r.error);
            return r;
        },
        [deliver = std::move(deliver)](Result &r) { deliver(r.reply, r.error); });
    m_queries.removeIf([](const QueryHandle &q) { return !q.isRunning(); });
    m_queries.append(h);
    return h;
}

MapTools::Sent MapTools::sendToChecked(const std::function<QString(const QString &terminalNo)> &line,
                                       const char *successText)
{
    Sent sent;
    // vehicles counts every ticked target. lines counts only those SendLine accepted, and only
    // those are announced.
    for (const CommandTarget &t : CommandTargets(m_ctx.model, TargetMode::Checked, nullptr)) {
        ++sent.vehicles;
        if (m_ctx.link.SendLine(line(t.terminalNo))) {
            ++sent.lines;
            m_ctx.notifier.Notify(tipTitle(), CommandText::successLine(t.name, QString::fromUtf8(successText)));
        }
    }
    return sent;
}
