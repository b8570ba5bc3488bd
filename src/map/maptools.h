#pragma once

#include "map/areasearch.h"
#include "map/geofence.h"
#include "map/geofencewindows.h"
#include "map/maprouting.h"
#include "net/upload.h"
#include "reports/querytask.h"

#include <QObject>
#include <QPointer>

#include <functional>

class AddressWorker;
class QAction;
class Cipher;
class FleetModel;
class LinkSender;
class MapPanel;
class Notifier;
class Prompter;
class QWidget;
class ServerSettings;
class Tfrmmap;
struct Endpoints;

// What the map tools need of the running console.
struct MapToolsContext
{
    FleetModel &model;
    ServerSettings &settings;
    const Endpoints &endpoints; // currentQueryAddress is the base of the numbered queries
    const Cipher &cipher;
    Prompter &prompter;
    LinkSender &link;
    Notifier &notifier;
    AddressWorker &addresses;
    std::function<QString()> userHex; // the logged-in credentials, enciphered
    std::function<QString()> passwordHex;
    TransportFactory makeTransport;
};

// The windows that work on what the operator draws on the map: the geofence list "围栏管理"
// and editor "区域编辑", the route-line speeds, the area alarm "区域报警设置", the annotation
// "添加标注" and the vehicle search "车辆搜索". The map panel hands its results here
// (MapCallBack); the windows send their lines to the vehicles ticked in the grouped tree.
class MapTools : public QObject, public MapReceivers
{
    Q_OBJECT
public:
    MapTools(const MapToolsContext &context, MapPanel &map, QWidget *mainWindow);
    ~MapTools() override;

    // Enables the main tool bar's "围栏管理" and makes it open the list.
    void attach(QAction *geofenceAction);
    // The main tool bar's "围栏管理".
    GeofenceListWindow *openGeofenceList();
    // The vehicle menu's "区域报警".
    AreaAlarmWindow *openAreaAlarm();
    // Logout and exit: every window of the user who leaves closes, its transfers dropped.
    void closeAll();

    GeofenceListWindow *geofenceList() const { return m_list; }
    GeofenceEditor *geofenceEditor() const { return m_editor; }
    AreaAlarmWindow *areaAlarm() const { return m_areaAlarm; }
    VehicleSearchWindow *vehicleSearch() const { return m_search; }
    AnnotationDialog *annotation() const { return m_annotation; }

    // MapReceivers.
    void openAnnotation(const QString &point) override;
    void openGeofenceEditor(Shape shape, const QString &text, bool keepNumber) override;
    void searchVehicles(const QString &rectangle) override;
    void showAreaAlarm(const QString &rectangle) override;
    void searchVehiclesIn(const RectangleSelection &rectangle) override;
    void setAreaAlarmRectangle(const RectangleSelection &rectangle) override;

    // For the windows.
    const MapToolsContext &context() const { return m_ctx; }
    Tfrmmap *currentView() const;
    MapPanel &map() const { return m_map; }
    // The editor, made when needed; `fresh` destroys an existing one first.
    GeofenceEditor *editor(bool fresh = false);
    void destroyEditor();
    // Starts drawing a fence shape on the current view (the list's "添加..." items).
    void drawShape(Shape shape);
    // Q022 on a worker; `deliver` gets the fences on `window`'s thread unless it is gone.
    QueryHandle fetchFences(QObject *window, std::function<void(const QList<Geofence> &, bool answered)> deliver);
    // An upload on a worker; `deliver` gets the reply, or the transfer error, on `window`'s thread.
    QueryHandle upload(QObject *window, const QString &type, const QString &body,
                       std::function<void(const Upload::Reply &, const QString &error)> deliver);
    QString uploadAddress() const;
    // Sends `line(terminal)` to every vehicle ticked in the grouped tree, in tree order; each
    // line sent is logged as "车辆:" + plate + success text (title "提示").
    struct Sent
    {
        int vehicles = 0; // ticked
        int lines = 0;    // taken by the link
    };
    Sent sendToChecked(const std::function<QString(const QString &terminalNo)> &line,
                       const char *successText);

private:
    VehicleSearchWindow *search();

    MapToolsContext m_ctx;
    MapPanel &m_map;
    QPointer<QWidget> m_mainWindow;
    QPointer<GeofenceListWindow> m_list;
    QPointer<GeofenceEditor> m_editor;
    QPointer<AreaAlarmWindow> m_areaAlarm;
    QPointer<VehicleSearchWindow> m_search;
    QPointer<AnnotationDialog> m_annotation;
    QList<QueryHandle> m_queries;
};
