/*
 * Hosts one web map page in a QWebEngineView and drives it from C++. Commands reach the page only
 * as JavaScript calls built by callPage, which encodes each argument as JSON. The page answers in
 * two ways: through navigations to the callback schemes, which WebMapPage hands to
 * handleNavigation and ReadMapNavigation and which are always cancelled, and through document
 * titles starting with "fleetmap:", which onTitleChanged reads as the current zoom and centre.
 * Positions are WGS-84 on the C++ side; the 51 map, generic and Google pages (usesTable) get them
 * converted into the map datum, and their reported centre is converted back when saved.
 * RegisterMapSchemes has to run before the web engine starts, and the constructor loads the page,
 * after which onLoadFinished schedules the saved initial view.
 */
#include "map/webmapview.h"

#include "app/configstore.h"
#include "fleet/localtime.h"
#include "fleet/rgps.h"
#include "map/mappages.h"
#include "map/ntuwgs.h"

#include <QAction>
#include <QFileInfo>
#include <QPointer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QToolBar>
#include <QVBoxLayout>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include <cmath>

namespace {

// The same two names are registered as schemes and given refusing handlers.
const char *const kCallbackSchemes[] = {"maptoclient", "togpsclient"};

// Navigations to the callback schemes reach acceptNavigationRequest only when the schemes
// have a handler; the views cancel every such navigation, so a request that gets here
// anyway (a sub-resource, say) is simply refused.
class CallbackSchemeHandler : public QWebEngineUrlSchemeHandler
{
public:
    using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;
    void requestStarted(QWebEngineUrlRequestJob *job) override
    {
        // Any request that still reaches a callback scheme is denied with no content.
        job->fail(QWebEngineUrlRequestJob::RequestDenied);
    }
};

void installSchemeHandlers(QWebEngineProfile *profile)
{
    // Installed at most once per profile, since every view shares the default profile. Each
    // handler is parented to the profile, which owns it.
    for (const char *scheme : kCallbackSchemes)
        if (!profile->urlSchemeHandler(scheme))
            profile->installUrlSchemeHandler(scheme, new CallbackSchemeHandler(profile));
}

QString jsArgument(const QVariant &value)
{
    // Numbers are written with full precision; everything else as a JSON string or literal.
    const QJsonValue json = QJsonValue::fromVariant(value);
    // QJsonDocument cannot serialise a bare value, so the value is wrapped in a one-element array
    // and the brackets are stripped. The text He said "hi" becomes "He said \"hi\"", so no string
    // can break out of the generated call.
    const QByteArray text = QJsonDocument(QJsonArray{json}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(text.mid(1, text.size() - 2));
}

} // namespace

void RegisterMapSchemes()
{
    for (const char *name : kCallbackSchemes) {
        // Names already registered are skipped; an unknown name gives back a scheme whose name
        // does not match.
        if (QWebEngineUrlScheme::schemeByName(name).name() == name)
            continue;
        QWebEngineUrlScheme scheme(name);
        scheme.setSyntax(QWebEngineUrlScheme::Syntax::Path);
        scheme.setFlags(QWebEngineUrlScheme::LocalScheme | QWebEngineUrlScheme::LocalAccessAllowed);
        QWebEngineUrlScheme::registerScheme(scheme);
    }
}

// The page of a web map view: hands each navigation to the view before it happens.
class WebMapPage : public QWebEnginePage
{
public:
    // The page is a child of the view's QWebEngineView, which is a child of the TWebMapView, so
    // m_view outlives the page.
    WebMapPage(TWebMapView *view, QObject *parent)
        : QWebEnginePage(parent), m_view(view) {}

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType, bool isMainFrame) override
    {
        // Sub-frame navigations go ahead unchecked. For the main frame, returning false cancels
        // the navigation.
        return !isMainFrame || m_view->handleNavigation(url);
    }

    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString &message, int line,
                                  const QString &source) override
    {
        // Only script errors are logged; warnings and console output from the page are dropped.
        if (level == ErrorMessageLevel)
            qWarning("map page %s:%d: %s", qPrintable(source), line, qPrintable(message));
    }

private:
    TWebMapView *m_view;
};

TWebMapView::TWebMapView(WebMapKind kind, ConfigStore &config, const TNtuWGS &converter, const QString &appFolder,
                         QWidget *parent)
    : Tfrmmap(parent), m_kind(kind), m_config(config), m_converter(converter),
      m_folder(MapPagesFolder(appFolder))
{
    setWindowTitle(kind == WebMapKind::Wyditu ? tr("51地图浏览") : tr("地图浏览"));
    // The handlers must be in place before the page exists, so that callback navigations reach
    // acceptNavigationRequest.
    installSchemeHandlers(QWebEngineProfile::defaultProfile());

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_toolbar = new QToolBar(this);
    m_toolbar->setVisible(false);
    layout->addWidget(m_toolbar);
    m_view = new QWebEngineView(this);
    m_view->setObjectName(QStringLiteral("mapview"));
    // Parented to the web view, so it is destroyed with it.
    m_page = new WebMapPage(this, m_view);
    // The pages are files of the application folder; the tile layers a deployment configures
    // are fetched from the tile servers, which a file page may only do when allowed.
    m_page->settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, true);
    m_view->setPage(m_page);
    layout->addWidget(m_view, 1);
    buildToolbar();

    m_tmr1.setSingleShot(true);
    m_tmr1.setInterval(10);
    // Single-shot after 10 ms. onLoadFinished starts it, and applyInitialView then pushes the
    // saved view into the page.
    connect(&m_tmr1, &QTimer::timeout, this, &TWebMapView::applyInitialView);
    connect(m_page, &QWebEnginePage::loadFinished, this, &TWebMapView::onLoadFinished);
    connect(m_page, &QWebEnginePage::titleChanged, this, &TWebMapView::onTitleChanged);

    // The saved view is read before the first load, so the timer that the load starts finds it
    // ready.
    readInitialView();
    loadPage(false);
}

TWebMapView::~TWebMapView() = default;

void TWebMapView::buildToolbar()
{
    auto add = [this](const QString &text, auto slot) {
        QAction *a = m_toolbar->addAction(text);
        connect(a, &QAction::triggered, this, slot);
        return a;
    };
    add(tr("放大"), [this] { ZoomIn(); });
    add(tr("缩小"), [this] { ZoomOut(); });
    // The move entry is kept but hidden and does nothing.
    add(tr("移动"), [] {})->setVisible(false);
    add(tr("全图"), [this] {
        // The Google page gets zoom 4 and the other pages zoom 12, around the same fixed centre as
        // ShowWholeMap.
        callPage(QStringLiteral("setCenterZoom"), {m_kind == WebMapKind::Google ? 4 : 12, 112.8516, 37.3702});
    });
    add(tr("清除"), [this] {
        if (m_kind != WebMapKind::Google)
            ClearOverlays();
    });
    add(tr("测距"), [this] { MeasureDistance(); });
    add(tr("保存"), [this] { SaveView(); });
    add(tr("刷新"), [this] { Reload(); });

    // The map's context menu; only the zoom items act.
    m_view->setContextMenuPolicy(Qt::ActionsContextMenu);
    // Context-menu items belong to the web view, so they replace its default menu.
    auto menuItem = [this](const QString &text, auto slot, bool visible = true) {
        auto *a = new QAction(text, m_view);
        a->setVisible(visible);
        connect(a, &QAction::triggered, this, slot);
        m_view->addAction(a);
    };
    menuItem(tr("放大"), [this] { ZoomIn(); });
    menuItem(tr("缩小"), [this] { ZoomOut(); });
    menuItem(tr("移动"), [] {});
    menuItem(tr("全图"), [] {});
    menuItem(tr("测距"), [] {}, false);
    menuItem(tr("清除"), [] {});
}

bool TWebMapView::usesTable() const
{
    // The pages that work in the map datum; positions sent to them go through WgsToMap first.
    return m_kind == WebMapKind::Wyditu || m_kind == WebMapKind::Generic || m_kind == WebMapKind::Google;
}

QString TWebMapView::zoomKey() const
{
    // Google keeps its own saved zoom; the other views share one key.
    return m_kind == WebMapKind::Google ? QStringLiteral("gmapzoom") : QStringLiteral("wymapzoom");
}

void TWebMapView::readInitialView()
{
    bool ok = false;
    // Each value is taken only when it parses and is finite; otherwise the previous value is kept.
    double v = m_config.ReadConfig(zoomKey(), QStringLiteral("10")).toDouble(&ok);
    if (ok && std::isfinite(v))
        initialZoom = v;
    v = m_config.ReadConfig(QStringLiteral("mapCenterX"), QStringLiteral("0")).toDouble(&ok);
    if (ok && std::isfinite(v))
        initialCentreX = v;
    v = m_config.ReadConfig(QStringLiteral("mapCenterY"), QStringLiteral("0")).toDouble(&ok);
    if (ok && std::isfinite(v))
        initialCentreY = v;
    // Centres are stored in WGS-84. A coordinate of 0 means none was saved, and then nothing is
    // converted.
    if (usesTable() && initialCentreX != 0 && initialCentreY != 0) {
        const PointDeg p = m_converter.WgsToMap(initialCentreX, initialCentreY);
        initialCentreX = p.lon;
        initialCentreY = p.lat;
    }
}

void TWebMapView::loadPage(bool reload)
{
    QString file;
    switch (m_kind) {
    case WebMapKind::Wyditu: file = QStringLiteral("51map.htm"); break;
    case WebMapKind::Google: file = QStringLiteral("gm.htm"); break;
    case WebMapKind::Gaode: file = QStringLiteral("gdmap.html"); break;
    case WebMapKind::Baidu: file = QStringLiteral("baidu.htm"); break;
    case WebMapKind::Generic:
        file = QStringLiteral("zaviri.htm");
        // The generic page falls back from .htm to .html, and loads nothing when neither exists. A
        // reload skips this check and always asks for .htm.
        if (!reload && !QFileInfo::exists(m_folder + file)) {
            file = QStringLiteral("zaviri.html");
            if (!QFileInfo::exists(m_folder + file))
                return;
        }
        break;
    }
    m_pageUrl = QUrl::fromLocalFile(m_folder + file);
    m_view->load(m_pageUrl);
}

void TWebMapView::onLoadFinished(bool ok)
{
    // A cancelled callback navigation ends as a failed load of its own; the page itself is
    // untouched, so that is no page load at all.
    if (m_cancelledNavigation) {
        // The flag set by handleNavigation absorbs exactly one failed load. A successful load that
        // follows it is still handled as normal.
        m_cancelledNavigation = false;
        if (!ok)
            return;
    }
    const QString url = m_page->url().toString();
    // Set by the first completed load and never cleared; only the generic, Baidu and Gaode
    // views hold drawing back until it is set.
    if (ok)
        m_pageReady = true;
    else
        qWarning("map page did not load: %s", qPrintable(m_pageUrl.toString()));
    // When the URL left after loading is itself a callback URL (a rectangle selection, or on Gaode
    // a shape result), the initial view is not reapplied, except on Google, which always reapplies
    // it.
    bool skip = url.contains(rectanglePrefix);
    if (m_kind == WebMapKind::Gaode && url.contains(QLatin1String("maptoclient")))
        skip = true;
    if (m_kind == WebMapKind::Google || !skip)
        m_tmr1.start();
    // Emitted for every real load, successful or not.
    Q_EMIT pageLoaded(ok);
}

void TWebMapView::applyInitialView()
{
    m_tmr1.stop();
    // Applied only when both coordinates exceed 1, so an unset centre of 0 is never sent.
    if (!(initialCentreX > 1 && initialCentreY > 1))
        return;
    if (m_kind == WebMapKind::Wyditu || m_kind == WebMapKind::Google) {
        callPage(QStringLiteral("setCenterZoom"), {initialZoom, initialCentreX, initialCentreY});
    } else {
        // These pages take separate calls, with the zoom cut to an integer: 12.7 is sent as 12.
        callPage(QStringLiteral("setZoom"), {std::trunc(initialZoom)});
        callPage(QStringLiteral("setCenter"), {initialCentreX, initialCentreY});
    }
}

void TWebMapView::onTitleChanged(const QString &title)
{
    static const QString prefix = QStringLiteral("fleetmap:");
    if (!title.startsWith(prefix))
        return;
    // "fleetmap:12,116.4,39.9" gives zoom 12, longitude 116.4, latitude 39.9. Any other field
    // count, or a field that is not a number, is ignored.
    const QStringList f = title.mid(prefix.size()).split(QLatin1Char(','));
    if (f.size() != 3)
        return;
    bool a = false, b = false, c = false;
    const double zoom = f[0].toDouble(&a), lon = f[1].toDouble(&b), lat = f[2].toDouble(&c);
    if (!a || !b || !c)
        return;
    if (!m_scriptsRunning) {
        // The first report of the page's own script: the browser engine runs.
        m_scriptsRunning = true;
        qInfo("map page running: %s", qPrintable(QFileInfo(m_pageUrl.toLocalFile()).fileName()));
    }
    // Stored as the page reports it, in the page's own datum; SaveView converts it back where
    // needed.
    m_zoom = zoom;
    m_centreX = lon;
    m_centreY = lat;
    Q_EMIT viewReported(zoom, lon, lat);
}

void TWebMapView::callPage(const QString &function, const QVariantList &args, bool guarded)
{
    QStringList list;
    for (const QVariant &a : args)
        list << jsArgument(a);
    // setCenter with (116.4, 39.9) becomes "setCenter(116.4,39.9)".
    const QString call = function + QLatin1Char('(') + list.join(QLatin1Char(',')) + QLatin1Char(')');
    if (guarded) {
        // Guarded calls swallow page errors, and nothing reports them.
        m_page->runJavaScript(QStringLiteral("try { %1; } catch (e) {}").arg(call));
        return;
    }
    // The error text comes back asynchronously; nothing waits for it.
    QPointer<TWebMapView> self(this);
    // Unguarded calls return the error text. The QPointer keeps the late callback from touching a
    // view that has since been destroyed.
    m_page->runJavaScript(QStringLiteral("(function () { try { %1; return ''; } catch (e) { return String(e); } })()").arg(call),
                          [self, function](const QVariant &result) {
                              const QString error = result.toString();
                              if (self && !error.isEmpty()) {
                                  qWarning("map page call %s failed: %s", qPrintable(function),
                                           qPrintable(error.left(200)));
                                  Q_EMIT self->pageCallFailed(function, error);
                              }
                          });
}

bool TWebMapView::handleNavigation(const QUrl &url)
{
    // The whole URL is percent-decoded first, so encoded commas and semicolons parse as
    // separators.
    const QString text = QUrl::fromPercentEncoding(url.toEncoded());
    const NavigationOutcome out = ReadMapNavigation(m_kind, text, m_converter, drawMode);
    if (!out.cancel)
        return true;
    // The cancelled navigation will end in a failed load; this flag lets onLoadFinished ignore it.
    m_cancelledNavigation = true;
    if (out.result && shapeCallback)
        shapeCallback(out.result->code, out.result->text);
    if (out.rectangle && rectangleCallback)
        rectangleCallback(*out.rectangle);
    return false;
}

void TWebMapView::ZoomIn()
{
    // The generic, Baidu and Gaode views wait for the first completed load; the 51 map and Google
    // views call at once.
    if (m_kind == WebMapKind::Wyditu || m_kind == WebMapKind::Google || m_pageReady)
        callPage(QStringLiteral("zoomIn"));
}

void TWebMapView::ZoomOut()
{
    if (m_kind == WebMapKind::Wyditu || m_kind == WebMapKind::Google || m_pageReady)
        callPage(QStringLiteral("zoomOut"));
}

void TWebMapView::MeasureDistance()
{
    callPage(QStringLiteral("ceju"));
}

void TWebMapView::SetZoom(double zoom)
{
    if (!std::isfinite(zoom))
        return;
    // Fractional zoom levels are cut off, not rounded.
    callPage(QStringLiteral("setZoom"), {std::trunc(zoom)});
}

void TWebMapView::SetCenter(double lon, double lat)
{
    if (m_kind == WebMapKind::Baidu || m_kind == WebMapKind::Gaode) {
        callPage(QStringLiteral("setCenter"), {lon, lat});
        return;
    }
    // The nudge fields are added in units of 1e-5 degree: a nudge of 50 moves the centre by
    // 0.0005°.
    callPage(QStringLiteral("setCenter"), {lon + nudgeEastWest / 100000.0, lat + nudgeNorthSouth / 100000.0});
}

bool TWebMapView::ShowVehicle(const RGps &row, bool centre, bool replace)
{
    double lon = row.longitude, lat = row.latitude;
    // A zero or non-finite coordinate counts as no position. Every path in this method returns
    // true, also when nothing is drawn.
    if (lon == 0 || lat == 0 || !std::isfinite(lon) || !std::isfinite(lat))
        return true; // no fix: nothing to draw
    const QString icon = VehicleIcon(m_kind, row);
    switch (m_kind) {
    case WebMapKind::Wyditu:
    case WebMapKind::Generic:
    case WebMapKind::Google: {
        // The generic page must have finished loading; the 51 map and Google pages are called
        // straight away.
        if (m_kind == WebMapKind::Generic && !m_pageReady)
            return true;
        const PointDeg p = m_converter.WgsToMap(lon, lat);
        if (p.lon < 3 || p.lat < 3)
            return true;
        // Google markers are keyed by plate and the others by terminal number, which is the key
        // RemoveVehicle uses.
        if (m_kind == WebMapKind::Google)
            callPage(QStringLiteral("AddOrMoveCarObject"),
                     {row.plate, p.lon, p.lat, p.lon, p.lat, QString::asprintf("%.2f", row.speed), row.alarmText,
                      row.address, icon, LocalStamp::format(row.gpsTime), 0},
                     true);
        else
            callPage(QStringLiteral("addpoiLable"),
                     {row.terminalNo, p.lon, p.lat, VehicleBubble(m_kind, row), icon, row.plate}, true);
        if (centre)
            callPage(QStringLiteral("setCenter"), {p.lon, p.lat}, true);
        return true;
    }
    case WebMapKind::Baidu:
    case WebMapKind::Gaode:
        if (!m_pageReady || lon < 3 || lat < 3)
            return true;
        // Baidu and Gaode take WGS-84 directly, together with the centre and replace flags, in one
        // call.
        callPage(QStringLiteral("addpoiLableisdel"),
                 {row.terminalNo, lon, lat, VehicleBubble(m_kind, row), icon, row.plate, centre, replace}, true);
        return true;
    }
    return true;
}

void TWebMapView::RemoveVehicle(const RGps &row)
{
    // The key ShowVehicle gave the marker: the plate on the Google page, else the terminal.
    const QString key = m_kind == WebMapKind::Google ? row.plate : row.terminalNo;
    callPage(QStringLiteral("removeVehicle"), {key}, true);
}

void TWebMapView::ShowTrackPoint(const RGps &point, bool centre, bool replace)
{
    double lon = point.longitude, lat = point.latitude;
    if (lon == 0 || lat == 0 || !std::isfinite(lon) || !std::isfinite(lat))
        return;
    const QString time = LocalStamp::format(point.gpsTime);
    const QString poi = QStringLiteral("poi.ico");
    if (m_kind == WebMapKind::Baidu || m_kind == WebMapKind::Gaode) {
        if (!m_pageReady || lon < 3 || lat < 3)
            return;
        // Track points are keyed by their time text. Only the Gaode page takes the extra replace
        // argument.
        QVariantList args{time, lon, lat, TrackPointBubble(m_kind, point), poi, QString(), centre};
        if (m_kind == WebMapKind::Gaode)
            args << replace;
        callPage(QStringLiteral("addpoiLableisdel"), args, true);
        return;
    }
    const PointDeg p = m_converter.WgsToMap(lon, lat);
    if (p.lon < 3 || p.lat < 3)
        return;
    // Only Google shows a label: the time, a separator and the speed in km/h.
    const QString label = m_kind == WebMapKind::Google
                              ? time + tr("；") + QString::asprintf("%.2f", point.speed) + QStringLiteral(" Km/h")
                              : QString();
    callPage(QStringLiteral("addpoiLable"), {time, p.lon, p.lat, TrackPointBubble(m_kind, point), poi, label}, true);
    if (centre)
        callPage(QStringLiteral("setCenter"), {p.lon, p.lat}, true);
}

void TWebMapView::DrawSegment(double lon1, double lat1, double lon2, double lat2)
{
    DrawTrackSegment(lon1, lat1, lon2, lat2, true);
}

void TWebMapView::DrawTrackSegment(double lon1, double lat1, double lon2, double lat2, bool centre)
{
    QVariantList args;
    if (usesTable()) {
        const PointDeg a = m_converter.WgsToMap(lon1, lat1), b = m_converter.WgsToMap(lon2, lat2);
        args = {a.lon, a.lat, b.lon, b.lat};
    } else {
        args = {lon1, lat1, lon2, lat2};
    }
    // The pages centre on the line's end unless told not to.
    if (!centre)
        args.append(false);
    callPage(QStringLiteral("addLine"), args, true);
}

void TWebMapView::DrawPolyline(const QString &lons, const QString &lats)
{
    DrawTrackPolyline(lons, lats, true);
}

void TWebMapView::DrawTrackPolyline(const QString &lons, const QString &lats, bool fit)
{
    // Only the 51 map, Baidu and Gaode pages draw polylines. The coordinate strings are sent as
    // given, with no datum conversion.
    if (m_kind != WebMapKind::Wyditu && m_kind != WebMapKind::Baidu && m_kind != WebMapKind::Gaode)
        return;
    // The pages bring the line into view unless told not to.
    if (fit)
        callPage(QStringLiteral("addPLine"), {lons, lats});
    else
        callPage(QStringLiteral("addPLine"), {lons, lats, false});
}

void TWebMapView::ClearOverlays()
{
    if (m_kind != WebMapKind::Google)
        callPage(QStringLiteral("clearOverlays"));
}

void TWebMapView::ShowWholeMap()
{
    // The main tool bar's "全图" does what the view's own "全图" does (the web views other than
    // Google had nothing behind it, a button that did nothing).
    callPage(QStringLiteral("setCenterZoom"), {m_kind == WebMapKind::Google ? 4 : 12, 112.8516, 37.3702});
}

void TWebMapView::SelectRectangle()
{
    // Each page family names its rectangle tool differently; the Google view has none.
    if (m_kind == WebMapKind::Wyditu || m_kind == WebMapKind::Generic)
        callPage(QStringLiteral("drawrect"));
    else if (m_kind == WebMapKind::Baidu || m_kind == WebMapKind::Gaode)
        callPage(QStringLiteral("createRect"));
}

void TWebMapView::Reload()
{
    // The saved view is read again, so the reloaded page opens at the last saved position.
    readInitialView();
    loadPage(true);
}

void TWebMapView::SetToolbarVisible(bool visible)
{
    m_toolbar->setVisible(visible);
}

static bool drawsShapes(WebMapKind kind)
{
    // The pages that offer interactive drawing tools; DrawCircle, DrawLine, DrawPolygon and
    // DrawRectangle do nothing in any other view.
    return kind == WebMapKind::Wyditu || kind == WebMapKind::Baidu || kind == WebMapKind::Gaode;
}

void TWebMapView::DrawCircle()
{
    if (drawsShapes(m_kind))
        callPage(QStringLiteral("createCircle"));
}

void TWebMapView::DrawLine()
{
    if (drawsShapes(m_kind))
        callPage(QStringLiteral("createLine"));
}

void TWebMapView::DrawPolygon()
{
    if (drawsShapes(m_kind))
        callPage(QStringLiteral("createPolygon"));
}

void TWebMapView::DrawRectangle()
{
    if (drawsShapes(m_kind))
        callPage(QStringLiteral("createRect"));
}

void TWebMapView::ShowArea(int type, const QString &points, int id)
{
    // The Gaode page takes the stored text as it is. The fence list also shows its fences on
    // the 51 map and Baidu pages; the 51 map page works in the map datum.
    if (m_kind == WebMapKind::Gaode || m_kind == WebMapKind::Baidu) {
        // These pages take the stored WGS-84 text unchanged.
        callPage(QStringLiteral("addOverlay"), {id, points, type});
    } else if (m_kind == WebMapKind::Wyditu) {
        QStringList entries = points.split(QLatin1Char(';'));
        // Each "lon,lat" entry is converted into the map datum. For type 1 the first entry is left
        // as it is, and entries that do not parse as two numbers are passed on untouched.
        for (qsizetype i = (type == 1 ? 1 : 0); i < entries.size(); ++i) {
            const QStringList f = entries[i].split(QLatin1Char(','));
            bool okLon = false, okLat = false;
            const double lon = f.value(0).toDouble(&okLon), lat = f.value(1).toDouble(&okLat);
            if (f.size() != 2 || !okLon || !okLat)
                continue;
            const PointDeg p = m_converter.WgsToMap(lon, lat);
            entries[i] = FloatText(p.lon) + QLatin1Char(',') + FloatText(p.lat);
        }
        callPage(QStringLiteral("addOverlay"), {id, entries.join(QLatin1Char(';')), type});
    }
}

void TWebMapView::AddMarker(const QString &key, const QString &title, double lon, double lat)
{
    // Only the Gaode page has free markers; the call is ignored elsewhere.
    if (m_kind == WebMapKind::Gaode)
        callPage(QStringLiteral("addpoi"), {key, lon, lat, title});
}

void TWebMapView::SaveView()
{
    // The map-datum pages report their centre in that datum and are corrected back; the
    // Baidu and Gaode pages report WGS-84 already.
    double lon = m_centreX, lat = m_centreY;
    if (usesTable()) {
        const PointDeg p = m_converter.MapToWgs(lon, lat);
        lon = p.lon;
        lat = p.lat;
    }
    // The zoom uses QString::number's default precision, and the centre is written with 6
    // decimals, in the form readInitialView reads back.
    m_config.WriteConfig(zoomKey(), QString::number(m_zoom));
    m_config.WriteConfig(QStringLiteral("mapCenterX"), QString::number(lon, 'f', 6));
    m_config.WriteConfig(QStringLiteral("mapCenterY"), QString::number(lat, 'f', 6));
}

TWebMapView *CreateWebMapView(int mapType, ConfigStore &config, const TNtuWGS &converter, const QString &appFolder,
                              QWidget *parent)
{
    // Types 0 and 2, and anything NormaliseMapType turns into 0, create the 51 map view.
    switch (NormaliseMapType(mapType)) {
    case 1: return new Tgmap(config, converter, appFolder, parent);
    case 3: return new Tfrmwebgdmap(config, converter, appFolder, parent);
    case 4: return new Tfrmwebmap(config, converter, appFolder, parent);
    case 5: return new Tfrmwebbaidumap(config, converter, appFolder, parent);
    default: return new Tfrmwyditu(config, converter, appFolder, parent);
    }
}
