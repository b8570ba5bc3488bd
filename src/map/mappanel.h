#pragma once

#include "fleet/sinks.h"
#include "map/maprouting.h"
#include "map/ntuwgs.h"
#include "map/vehiclequeue.h"

#include <QHash>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>

class ConfigStore;
class Prompter;
class QAction;
class QActionGroup;
class QCheckBox;
class QMenu;
class QStackedLayout;
class QToolBar;
class TWebMapView;
class Tfrmmap;
struct MonitorOptions;

// The map panel of the main window: the current map view, chosen by map type, with a cache
// of views ("map" + type) so that switching back keeps a view's page and markers; the map
// tool bar and the "切换地图" menu; the 100 ms vehicle queue; and MapCallBack, which hands
// what the operator draws to the receiving windows.
//
// The panel owns the program's coordinate converter (one TNtuWGS for all views).
class MapPanel : public QWidget, public MapSink
{
    Q_OBJECT
public:
    MapPanel(ConfigStore &config, MonitorOptions &options, const QString &appFolder, Prompter &prompter,
             QWidget *parent = nullptr);
    ~MapPanel() override;

    // MapSink (position processing).
    bool hasView() const override { return m_current != nullptr; }
    void ShowVehicle(const RGps &row, bool centre, bool replace) override;
    void DrawSegment(double lon1, double lat1, double lon2, double lat2) override;
    void QueueVehicle(RGps *row) override;

    // Selecting a vehicle in the live list or the tree, or finding it by search.
    void showSelectedVehicle(const RGps &row);
    // A double click in the live list: one zoom step in, then as a selection.
    void showDoubleClickedVehicle(const RGps &row);

    // Switches the map type (at start with "mapType", and from the menu).
    void switchMapType(int type);
    // Logout: the queue empties and every view made so far reloads its page, so nothing of
    // the user who leaves stays drawn on any map type.
    void clearAll();
    // A vehicle deleted from the fleet leaves every view made so far and the queue.
    void removeVehicle(const RGps &row);
    // A word on how to draw the shape being drawn, in the main window's status bar until the
    // shape comes back to MapCallBack.
    void showDrawingHint(const QString &text);
    int mapType() const { return m_mapType; }
    Tfrmmap *currentView() const { return m_current; }
    Tfrmmap *cachedView(int type) const;

    // Makes the view of a view type (0 51 map, 1 Google, 3 Gaode, 4 generic, 5 Baidu); the
    // web views and the vector view unless replaced (tests record what the panel asks of its
    // views); a factory that returns nullptr leaves that type to the usual view.
    using ViewFactory = std::function<Tfrmmap *(int viewType, QWidget *parent)>;
    void setViewFactory(ViewFactory factory) { m_factory = std::move(factory); }

    // The receivers of map results (windows of later parts); none: results are dropped.
    void setReceivers(MapReceivers *receivers) { m_receivers = receivers; }
    void MapCallBack(quint8 code, const QString &text);
    int pendingPurpose() const { return m_purpose; }
    void setPendingPurpose(int purpose) { m_purpose = purpose; }

    // "区域查车": the next rectangle goes to the vehicle search.
    void searchArea();
    // The main window's "保存".
    void saveView();

    const TNtuWGS &converter() const { return m_converter; }
    QToolBar *toolBar() const { return m_toolBar; }
    QMenu *mapMenu() const { return m_menu; }
    QCheckBox *drawAllCheckBox() const { return m_drawAll; }
    const VehicleQueue &queue() const { return m_queue; }
    QTimer &queueTimer() { return m_queueTimer; }

    static QString menuCaption(int type);

Q_SIGNALS:
    // A view has been shown in the panel (the address worker may start resolving).
    void viewShown(int mapType);
    // The map shown lost its vehicles (cleared, its page loaded again, another map type):
    // whoever holds the fleet draws it again.
    void redrawRequested();
    // A short word for the operator (the main window shows it in its status bar).
    void notice(const QString &text);
    // The Google view has just been made (it needs the server setting "gmapurl").
    void googleViewCreated();

private:
    void buildToolBar();
    void buildMenu();
    void onQueueTick();
    void clearDrawingHint();

    ConfigStore &m_config;
    MonitorOptions &m_options;
    QString m_appFolder;
    Prompter &m_prompter;
    TNtuWGS m_converter;
    MapReceivers *m_receivers = nullptr;

    QStackedLayout *m_stack = nullptr;
    QToolBar *m_toolBar = nullptr;
    QMenu *m_menu = nullptr;
    QActionGroup *m_menuGroup = nullptr;
    QAction *m_openAction = nullptr;
    QCheckBox *m_drawAll = nullptr;

    QHash<QString, Tfrmmap *> m_cache;
    ViewFactory m_factory;
    Tfrmmap *m_current = nullptr;
    int m_mapType = 0;
    int m_purpose = 0;
    bool m_hintShown = false;
    VehicleQueue m_queue;
    QTimer m_queueTimer;
};
