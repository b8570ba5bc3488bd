#pragma once

#include "map/tfrmmap.h"

#include <QTimer>
#include <QUrl>
#include <QVariantList>

class ConfigStore;
class QToolBar;
class QWebEngineView;
class TNtuWGS;
class WebMapPage;

// Registers the callback schemes "maptoclient:" and "togpsclient:" with the browser engine.
// Must run before the application object is created; the web map views then receive the
// pages' callback navigations and cancel them.
void RegisterMapSchemes();

// A web map view: one map page from "res/map/" in an embedded browser, the page calls of
// each operation, the reading of the page's callback navigations, the page-ready flag and
// the 10 ms initial-view timer. The five views differ only in their page, datum and rules
// (WebMapKind), so they share this class; each has its own class name below.
//
// Page calls are asynchronous script calls; a view never waits for one. The page publishes
// its zoom and centre in its document title, which the view keeps, so GetZoom and the
// centre getters answer at once from the last reported values and can never re-enter the
// caller through a nested event loop.
class TWebMapView : public Tfrmmap
{
    Q_OBJECT
public:
    TWebMapView(WebMapKind kind, ConfigStore &config, const TNtuWGS &converter, const QString &appFolder,
                QWidget *parent = nullptr);
    ~TWebMapView() override;

    WebMapKind kind() const { return m_kind; }
    bool pageReady() const override { return m_pageReady; }
    bool UsesOffsetTable() const override { return usesTable(); }
    QWebEngineView *browser() const { return m_view; }
    QUrl pageUrl() const { return m_pageUrl; }

    void ZoomOut() override;
    void ZoomIn() override;
    void MeasureDistance() override;
    double GetZoom() const override { return m_zoom; }
    void SetZoom(double zoom) override;
    void SetCenter(double lon, double lat) override;
    bool ShowVehicle(const RGps &row, bool centre, bool replace) override;
    void RemoveVehicle(const RGps &row) override;
    void ShowTrackPoint(const RGps &point, bool centre, bool replace) override;
    void DrawSegment(double lon1, double lat1, double lon2, double lat2) override;
    void DrawTrackSegment(double lon1, double lat1, double lon2, double lat2, bool centre) override;
    void DrawPolyline(const QString &lons, const QString &lats) override;
    void DrawTrackPolyline(const QString &lons, const QString &lats, bool fit) override;
    void ClearOverlays() override;
    void ShowWholeMap() override;
    double GetCenterX() const override { return m_centreX; }
    double GetCenterY() const override { return m_centreY; }
    void SelectRectangle() override;
    void Reload() override;
    void SetToolbarVisible(bool visible) override;
    void DrawCircle() override;
    void DrawLine() override;
    void DrawPolygon() override;
    void DrawRectangle() override;
    void ShowArea(int type, const QString &points, int id) override;
    void AddMarker(const QString &key, const QString &title, double lon, double lat) override;
    void SaveView() override;

    // Calls a global function of the page. A guarded call catches script errors inside the
    // page (drawing calls: one bad record must not stop drawing); an unguarded one reports
    // them through pageCallFailed.
    void callPage(const QString &function, const QVariantList &args = {}, bool guarded = false);

    // Reads a navigation of the page; true lets it through.
    bool handleNavigation(const QUrl &url);

Q_SIGNALS:
    void viewReported(double zoom, double lon, double lat);
    void pageCallFailed(const QString &function, const QString &message);

private:
    void readInitialView();
    void loadPage(bool reload);
    void onLoadFinished(bool ok);
    void applyInitialView();
    void onTitleChanged(const QString &title);
    bool usesTable() const;
    QString zoomKey() const;
    void buildToolbar();

    WebMapKind m_kind;
    ConfigStore &m_config;
    const TNtuWGS &m_converter;
    QString m_folder;
    QWebEngineView *m_view = nullptr;
    WebMapPage *m_page = nullptr;
    QToolBar *m_toolbar = nullptr;
    QTimer m_tmr1;
    QUrl m_pageUrl;
    bool m_pageReady = false;
    bool m_scriptsRunning = false;
    bool m_cancelledNavigation = false;
    double m_zoom = 0;
    double m_centreX = 0;
    double m_centreY = 0;
};

// The five web map views by their established names.
class Tfrmwyditu : public TWebMapView
{
    Q_OBJECT
public:
    Tfrmwyditu(ConfigStore &config, const TNtuWGS &converter, const QString &appFolder, QWidget *parent = nullptr)
        : TWebMapView(WebMapKind::Wyditu, config, converter, appFolder, parent) {}
};

class Tgmap : public TWebMapView
{
    Q_OBJECT
public:
    Tgmap(ConfigStore &config, const TNtuWGS &converter, const QString &appFolder, QWidget *parent = nullptr)
        : TWebMapView(WebMapKind::Google, config, converter, appFolder, parent) {}
};

class Tfrmwebgdmap : public TWebMapView
{
    Q_OBJECT
public:
    Tfrmwebgdmap(ConfigStore &config, const TNtuWGS &converter, const QString &appFolder, QWidget *parent = nullptr)
        : TWebMapView(WebMapKind::Gaode, config, converter, appFolder, parent) {}
};

class Tfrmwebmap : public TWebMapView
{
    Q_OBJECT
public:
    Tfrmwebmap(ConfigStore &config, const TNtuWGS &converter, const QString &appFolder, QWidget *parent = nullptr)
        : TWebMapView(WebMapKind::Generic, config, converter, appFolder, parent) {}
};

class Tfrmwebbaidumap : public TWebMapView
{
    Q_OBJECT
public:
    Tfrmwebbaidumap(ConfigStore &config, const TNtuWGS &converter, const QString &appFolder, QWidget *parent = nullptr)
        : TWebMapView(WebMapKind::Baidu, config, converter, appFolder, parent) {}
};

// The view of a map type (type 2, the vector view, is not built yet: the 51 map view stands
// in for it; numbers outside 0-5 act as 0).
TWebMapView *CreateWebMapView(int mapType, ConfigStore &config, const TNtuWGS &converter, const QString &appFolder,
                              QWidget *parent = nullptr);
