// The five web map views on their real pages (Qt WebEngine, off-screen): each page loads,
// each contract function the views call changes the page as it should, the callback
// navigations and the pages' own drawing tools arrive at MapCallBack with the right codes
// and texts, and the map panel switches, queues and routes.
#include "support/pagescript.h"
#include "app/configstore.h"
#include "app/prompter.h"
#include "fleet/localtime.h"
#include "fleet/monitoroptions.h"
#include "fleet/rgps.h"
#include "map/mappages.h"
#include "map/mappanel.h"
#include "map/tfrmmapx.h"
#include "map/webmapview.h"
#include "map/remotehostfilter.h"

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QBuffer>
#include <QImage>
#include <QSignalSpy>
#include <QTcpServer>
#include <QToolButton>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include <cmath>
#include <memory>

namespace {

// One callback as a view delivers it: the MapCallBack code and the text that goes with it, so a
// test can compare both against a "code|text" string.
struct Recorded
{
    quint8 code;
    QString text;
};

// Stands in for the panel's receivers; each override appends one readable line to calls, so a test
// can check which receiver a MapCallBack reached by comparing only the last entry.
class RecordingReceivers : public MapReceivers
{
public:
    QStringList calls;
    void openAnnotation(const QString &p) override { calls << "annotation " + p; }
    void openGeofenceEditor(Shape s, const QString &t, bool keep) override
    {
        // The shape is written as its integer value and " keep" is added only when keep is set;
        // for example Shape 0, text "r" and keep true give "geofence 0 r keep".
        calls << QStringLiteral("geofence %1 %2%3").arg(int(s)).arg(t, keep ? QStringLiteral(" keep") : QString());
    }
    void searchVehicles(const QString &r) override { calls << "search " + r; }
    void showAreaAlarm(const QString &r) override { calls << "areaalarm " + r; }
    void searchVehiclesIn(const RectangleSelection &r) override
    {
        // Five decimals, so a corner converted back from the page's integer form compares as text,
        // e.g. 113.60745.
        calls << QString::asprintf("searchIn %.5f,%.5f,%.5f,%.5f", r.x1, r.y1, r.x2, r.y2);
    }
    void setAreaAlarmRectangle(const RectangleSelection &r) override
    {
        calls << QString::asprintf("areaRect %.5f,%.5f,%.5f,%.5f", r.x1, r.y1, r.x2, r.y2);
    }
};

// Answers every dialog without showing one: inform only records the text, ask always says No, and
// the text and file prompts fail or return empty, so no panel action can block a test waiting for
// input.
class SilentPrompter : public Prompter
{
public:
    QStringList told;
    void inform(const QString &, const QString &text, Icon) override { told << text; }
    Answer ask(const QString &, const QString &, Icon, bool) override { return Answer::No; }
    bool askText(const QString &, const QString &, QString &) override { return false; }
    QString saveFileName(const QString &, const QString &, const QString &) override { return {}; }
    QString openFileName(const QString &, const QString &) override { return {}; }
};

// Runs a script on the view's page and returns its result; every page query below goes through
// here.
QVariant evaluate(TWebMapView *view, const QString &script)
{
    return RunPageScript(view->browser()->page(), script);
}

// A tile server on a free loopback port: every GET gets the same 256 x 256 PNG.
class TileServer : public QTcpServer
{
public:
    // The PNG is encoded once here; each request is then answered with the same bytes.
    TileServer()
    {
        QImage tile(256, 256, QImage::Format_RGB32);
        tile.fill(QColor(200, 220, 240));
        QBuffer buffer(&m_png);
        buffer.open(QIODevice::WriteOnly);
        tile.save(&buffer, "PNG");
        // Sockets are drained in a loop because one newConnection signal may stand for more than
        // one pending connection.
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *s = nextPendingConnection()) {
                connect(s, &QTcpSocket::readyRead, s, [this, s] {
                    // A chunk is answered only if it contains the blank line that ends the request
                    // headers; until then the socket waits for more data.
                    if (!s->readAll().contains("\r\n\r\n"))
                        return;
                    // Counted before replying, so a test can prove a host saw a request (or none)
                    // without reading its logs.
                    ++requests;
                    s->write("HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: "
                             + QByteArray::number(m_png.size()) + "\r\nConnection: close\r\n\r\n" + m_png);
                    // The reply declares "Connection: close" and the socket is closed after it, so
                    // each tile costs one connection.
                    s->disconnectFromHost();
                });
                // The socket deletes itself once the peer is gone; the server keeps no list of
                // them.
                connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            }
        });
        // Port 0 makes the system pick a free loopback port; tests read it back with serverPort()
        // to build the tile address.
        listen(QHostAddress::LocalHost, 0);
    }
    // Number of complete requests answered; tests read it directly.
    int requests = 0;

private:
    QByteArray m_png;
};

// The page hands back its state as a JSON string; text that does not parse gives an empty object,
// so a failed query fails the comparisons instead of crashing.
QJsonObject state(TWebMapView *view)
{
    return QJsonDocument::fromJson(evaluate(view, "JSON.stringify(FleetMap.state())").toString().toUtf8()).object();
}

// A vehicle the page does not hold comes back as JSON null, which yields an empty object; tests
// use isEmpty() to mean "not on the page".
QJsonObject vehicleState(TWebMapView *view, const QString &key)
{
    return QJsonDocument::fromJson(
               evaluate(view, QStringLiteral("JSON.stringify(FleetMap.vehicle('%1'))").arg(key)).toString().toUtf8())
        .object();
}

// The one vehicle record the tests start from: a terminal number, a plate, a WGS-84 position,
// speed 40 and a GPS time whose text also serves as a track point's key.
RGps vehicle()
{
    RGps r;
    r.terminalNo = QStringLiteral("T1001");
    r.plate = QStringLiteral("豫A12345");
    r.longitude = 113.60745;
    r.latitude = 34.76917;
    r.speed = 40;
    r.direction = QStringLiteral("东(90)");
    r.alarmText = QStringLiteral("正常");
    r.gpsTime = LocalStamp::fromDateTime(QDate(2024, 5, 13), QTime(8, 30, 5));
    return r;
}

} // namespace

class WebViewsTest : public QObject
{
    Q_OBJECT

private:
    // Holds the config file and the installed map pages for every test that does not make its own
    // directory.
    QTemporaryDir m_dir;
    std::unique_ptr<ConfigStore> m_config;
    std::unique_ptr<TNtuWGS> m_converter;

    // Builds a view of the given type, shows it at 800 x 600 and waits up to 30 s for pageLoaded;
    // it returns null if no signal came or its first argument is false, so callers check the
    // pointer with QVERIFY.
    std::unique_ptr<TWebMapView> loaded(int type)
    {
        std::unique_ptr<TWebMapView> view(CreateWebMapView(type, *m_config, *m_converter, m_dir.path()));
        QSignalSpy spy(view.get(), &TWebMapView::pageLoaded);
        view->resize(800, 600);
        view->show();
        if (!spy.wait(30000) || !spy.first().first().toBool())
            return nullptr;
        // The page may report loaded before its map has a zoom; this waits up to 10 s for a
        // positive zoom and carries on even if none comes.
        QTest::qWaitFor([&] { return view->GetZoom() > 0; }, 10000);
        return view;
    }

    // Navigates the page to a callback address as the page's own scripts do.
    void navigate(TWebMapView *view, const QString &url)
    {
        // The address is wrapped in a one-element JSON array and the brackets are cut off, which
        // leaves a quoted and escaped script string literal; for example a"b becomes "a\"b".
        evaluate(view, QStringLiteral("location.href = %1; true").arg(QString::fromUtf8(
                                                                 QJsonDocument(QJsonArray{url}).toJson(QJsonDocument::Compact)).mid(1).chopped(1)));
    }

private Q_SLOTS:
    // Runs once: the pages are installed next to the config before any view is created, and a
    // failed install stops the whole run.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_config = std::make_unique<ConfigStore>(m_dir.filePath("config.properties"));
        QVERIFY(InstallMapPages(m_dir.path(), *m_config).ok());
        m_converter = std::make_unique<TNtuWGS>();
    }

    void init()
    {
        // Every test starts from a stored centre of 0, 0, which pagesLoad expects the pages to
        // ignore, and from zoom 10 for both zoom keys.
        for (const char *key : {"mapCenterX", "mapCenterY", "wymapzoom", "gmapzoom"})
            m_config->WriteConfig(key, "0");
        m_config->WriteConfig("wymapzoom", "10");
        m_config->WriteConfig("gmapzoom", "10");
    }

    void pagesLoad_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("page");
        QTest::addColumn<int>("zoom");
        QTest::addColumn<double>("lon");
        // Each row gives the view type, the page name the page reports, its start zoom and the
        // longitude of its start centre.
        QTest::newRow("51map") << 0 << "51map" << 12 << 113.60745;
        QTest::newRow("google") << 1 << "gm" << 4 << 112.8516;
        QTest::newRow("gaode") << 3 << "gdmap" << 7 << 113.60745;
        QTest::newRow("generic") << 4 << "zaviri" << 11 << 116.40969;
        QTest::newRow("baidu") << 5 << "baidu" << 7 << 113.60745;
    }

    // Each page loads offline with its base map and start view; a stored centre of 0, 0 is
    // not applied.
    void pagesLoad()
    {
        QFETCH(int, type);
        QFETCH(QString, page);
        QFETCH(int, zoom);
        QFETCH(double, lon);
        auto view = loaded(type);
        QVERIFY(view);
        QVERIFY(view->pageReady());
        // The page's own report is compared with the view's getters, so both sides of the contract
        // agree.
        const QJsonObject s = state(view.get());
        QCOMPARE(s["page"].toString(), page);
        QVERIFY(s["base"].toBool());
        QCOMPARE(s["zoom"].toInt(), zoom);
        QCOMPARE(view->GetZoom(), double(zoom));
        // Compares the longitude only, within 1e-5 degree.
        QVERIFY(qAbs(view->GetCenterX() - lon) < 1e-5);
    }

    // A configured tile address is drawn under the vehicles: the file page may fetch the
    // tiles from the tile server.
    void configuredTilesLoad()
    {
        // A local tile server, so the page's tile requests can be counted without any outside
        // network.
        TileServer tiles;
        QVERIFY(tiles.isListening());
        QTemporaryDir dir;
        ConfigStore config(dir.filePath("config.properties"));
        // The tile address template carries the server's port; the pages are installed after this
        // write so the installed page can pick the address up.
        config.WriteConfig("maptiles0", QStringLiteral("http://127.0.0.1:%1/{z}/{x}/{y}.png").arg(tiles.serverPort()));
        QVERIFY(InstallMapPages(dir.path(), config).ok());
        std::unique_ptr<TWebMapView> view(CreateWebMapView(0, config, *m_converter, dir.path()));
        QSignalSpy spy(view.get(), &TWebMapView::pageLoaded);
        view->resize(800, 600);
        view->show();
        QVERIFY(spy.wait(30000));
        QVERIFY(state(view.get())["tiles"].toBool());
        // Polls the page's counter of loaded tiles for up to 15 s, because tiles arrive after
        // pageLoaded.
        QTRY_VERIFY_WITH_TIMEOUT(state(view.get())["tileLoads"].toInt() > 0, 15000);
        QCOMPARE(state(view.get())["tileErrors"].toInt(), 0);
        QVERIFY(tiles.requests > 0);
    }

    // Only configured hosts are reached: with the filter installed, the configured tile host
    // serves the tiles and a host named nowhere sees no request, even when a page asks for it.
    void onlyConfiguredHostsAreReached()
    {
        // Two servers: tiles is the configured host, other is a host the config never names.
        TileServer tiles, other;
        QTemporaryDir dir;
        ConfigStore config(dir.filePath("config.properties"));
        config.WriteConfig("maptiles0", QStringLiteral("http://localhost:%1/{z}/{x}/{y}.png").arg(tiles.serverPort()));
        QVERIFY(InstallMapPages(dir.path(), config).ok());
        RemoteHostFilter filter;
        filter.rules().setHosts(RemoteAccessRules::TileHosts(config));
        // The filter is installed on the default profile that every view here shares, which is why
        // it is removed again at the end of the test.
        filter.install(QWebEngineProfile::defaultProfile());
        std::unique_ptr<TWebMapView> view(CreateWebMapView(0, config, *m_converter, dir.path()));
        QSignalSpy spy(view.get(), &TWebMapView::pageLoaded);
        view->resize(800, 600);
        view->show();
        QVERIFY(spy.wait(30000));
        // The configured host must be reached first; otherwise a zero count on the other server
        // would prove nothing.
        QTRY_VERIFY_WITH_TIMEOUT(tiles.requests > 0, 15000);
        evaluate(view.get(), QStringLiteral("var i = new Image(); i.src = 'http://127.0.0.1:%1/leak?x=1'; "
                                            "document.body.appendChild(i); true")
                                 .arg(other.serverPort()));
        // An absent request cannot be waited for, so the test waits a fixed half second before
        // counting.
        QTest::qWait(500);
        QCOMPARE(other.requests, 0);
        // Removes the interceptor from the shared default profile so views in later tests are not
        // filtered.
        QWebEngineProfile::defaultProfile()->setUrlRequestInterceptor(nullptr);
    }

    // Text from outside shows as text on every page, and a script slipped into a page does
    // not run (the pages' Content-Security-Policy).
    // Markers kept as a trail ("全车描点" without replacing) stay bounded on the pages that keep one.
    void trailIsBounded()
    {
        // Only types 3 and 5 are checked.
        for (int type : {3, 5}) {
            auto view = loaded(type);
            const QVariant kept = evaluate(view.get(),
                "for (var i = 0; i < 5100; ++i)"
                "  FleetMap.addpoiLableisdel('K', 113.6 + i * 1e-4, 34.7, 'x', 'car1.png', 'K', false, false);"
                "FleetMap.state().trail");
            // 5100 markers are added without replacing and 5000 remain, so the trail keeps at most
            // 5000 points.
            QCOMPARE(kept.toInt(), 5000);
        }
    }

    void hostileTextStaysText_data()
    {
        QTest::addColumn<int>("type");
        QTest::newRow("51map") << 0;
        QTest::newRow("google") << 1;
        QTest::newRow("gaode") << 3;
        QTest::newRow("generic") << 4;
        QTest::newRow("baidu") << 5;
    }

    void hostileTextStaysText()
    {
        QFETCH(int, type);
        auto view = loaded(type);
        QVERIFY(view);
        // Markup whose error handler would set window.pwned if it were ever parsed as HTML.
        const QString hostile = QStringLiteral("<img src=x onerror=\"window.pwned=1\">");
        RGps row = vehicle();
        row.address = hostile;
        row.alarmText = hostile;
        row.plate = QStringLiteral("豫A<b>1</b>");
        // The same text goes into the address, the alarm text and the marker text; the plate
        // carries markup as well.
        view->ShowVehicle(row, false, true);
        view->AddMarker("m1", hostile, 113.6, 34.7);
        // The bubble as the page would show it, and every tooltip on the page.
        const QString check = QStringLiteral(
            "(function () { var keys = FleetMap.state().keys; var out = [];"
            " keys.forEach(function (k) { var d = document.createElement('div');"
            "   d.innerHTML = FleetMap.vehicle(k).html; document.body.appendChild(d);"
            "   out.push(d.querySelectorAll('img,b,script').length + ':' + (d.textContent.indexOf('<img') >= 0)); });"
            " document.querySelectorAll('.leaflet-tooltip').forEach(function (t) {"
            "   out.push(t.querySelectorAll('img').length + ':' + (t.textContent.indexOf('<img') >= 0)); });"
            " return JSON.stringify(out); })()");
        // Waits until the check script returns a string at all before parsing it.
        QTRY_VERIFY(!evaluate(view.get(), check).toString().isEmpty());
        const QJsonArray results = QJsonDocument::fromJson(evaluate(view.get(), check).toString().toUtf8()).array();
        // At least one entry is required, so a page that draws no bubble and no tooltip fails
        // instead of passing with nothing checked.
        QVERIFY(!results.isEmpty());
        // "0:true" means no img, b or script element was made from the text and the literal "<img"
        // still shows as visible text.
        for (const QJsonValue &r : results)
            QCOMPARE(r.toString(), QStringLiteral("0:true"));
        // Gives any handler parsed from the markup a moment to fire before window.pwned is read.
        QTest::qWait(100);
        QVERIFY(!evaluate(view.get(), "window.pwned === 1").toBool());

        // A script or handler put into the page by markup is refused.
        evaluate(view.get(), "var s = document.createElement('script'); s.textContent = 'window.ran = 1';"
                             "document.body.appendChild(s); var d = document.createElement('div');"
                             "d.innerHTML = '<img src=\"data:,x\" onerror=\"window.ran = 2\">';"
                             "document.body.appendChild(d); true");
        QTest::qWait(200);
        // String(undefined) is "undefined": neither the inline script (which would set 1) nor the
        // error handler (which would set 2) ran.
        QCOMPARE(evaluate(view.get(), "String(window.ran)").toString(), QStringLiteral("undefined"));
    }

    void contractCalls_data()
    {
        QTest::addColumn<int>("type");
        QTest::newRow("51map") << 0;
        QTest::newRow("google") << 1;
        QTest::newRow("gaode") << 3;
        QTest::newRow("generic") << 4;
        QTest::newRow("baidu") << 5;
    }

    // Every operation the view supports reaches its page function with the right datum.
    void contractCalls()
    {
        QFETCH(int, type);
        auto view = loaded(type);
        QVERIFY(view);
        const WebMapKind kind = view->kind();
        // On these kinds the view converts WGS-84 to the map datum itself; on the others the page
        // gets WGS-84 and converts on its own.
        const bool mapDatum = kind == WebMapKind::Wyditu || kind == WebMapKind::Generic || kind == WebMapKind::Google;
        // Nudges of 600 and 100 shift a map-datum centre by 0.006 and 0.001 degree, as checked
        // after SetCenter below.
        view->nudgeEastWest = 600;
        view->nudgeNorthSouth = 100;
        QStringList failures;
        // Any page call the view reports as failed is collected and checked at the end, so one bad
        // call does not hide behind later passes.
        connect(view.get(), &TWebMapView::pageCallFailed, this,
                [&](const QString &f, const QString &m) { failures << f + ": " + m; });

        const RGps row = vehicle();
        view->ShowVehicle(row, true, true);
        // The Google kind keys vehicles by plate, the others by terminal number.
        const QString key = kind == WebMapKind::Google ? row.plate : row.terminalNo;
        QJsonObject v = vehicleState(view.get(), key);
        QVERIFY2(!v.isEmpty(), "vehicle drawn");
        // The expected position is where the page should hold the vehicle: converted for map-datum
        // kinds, unchanged otherwise.
        const PointDeg onMap = mapDatum ? m_converter->WgsToMap(row.longitude, row.latitude)
                                        : PointDeg{row.longitude, row.latitude};
        QVERIFY(qAbs(v["lon"].toDouble() - onMap.lon) < 1e-6);
        QVERIFY(qAbs(v["lat"].toDouble() - onMap.lat) < 1e-6);
        QCOMPARE(v["icon"].toString(), QStringLiteral("car4.png"));
        QCOMPARE(v["label"].toString(), row.plate);
        QTRY_VERIFY(qAbs(view->GetCenterX() - onMap.lon) < 1e-5); // centred on it

        // No fix, no marker; a broken record does not stop drawing.
        RGps nofix = row;
        nofix.terminalNo = "T0";
        nofix.plate = "P0";
        // Longitude 0 counts as no fix, so no marker may appear under key T0 (or P0).
        nofix.longitude = 0;
        view->ShowVehicle(nofix, false, false);
        QVERIFY(vehicleState(view.get(), kind == WebMapKind::Google ? "P0" : "T0").isEmpty());

        view->ShowTrackPoint(row, false, false);
        // A track point is keyed by the GPS time text and not by the vehicle.
        const QJsonArray keys = state(view.get())["keys"].toArray();
        QVERIFY(keys.contains(QStringLiteral("2024-05-13 08:30:05")));
        const QJsonObject point = vehicleState(view.get(), "2024-05-13 08:30:05");
        QCOMPARE(point["icon"].toString(), QStringLiteral("poi.ico"));
        // Only the Google kind labels a track point, with the time and the speed to two decimals.
        QCOMPARE(point["label"].toString(),
                 kind == WebMapKind::Google ? QStringLiteral("2024-05-13 08:30:05；40.00 Km/h") : QString());

        view->DrawSegment(113.6, 34.7, 113.61, 34.71);
        // One longitude is empty.
        view->DrawPolyline("113.6,113.7,,113.9", "34.7,34.8,34.9,35");
        QJsonObject s = state(view.get());
        QCOMPARE(s["segments"].toInt(), 1);
        // Only these three kinds draw polylines; on the others the call leaves no polyline.
        const bool polylines = kind == WebMapKind::Wyditu || kind == WebMapKind::Baidu || kind == WebMapKind::Gaode;
        QCOMPARE(s["polylines"].toInt(), polylines ? 1 : 0);

        view->SetZoom(9.7);
        // A zoom of 9.7 becomes 9, not 10, so the view drops the fraction instead of rounding.
        QTRY_COMPARE(view->GetZoom(), 9.0);
        view->SetCenter(113.0, 34.0);
        // With the nudges set above, 113.0, 34.0 ends up at 113.006, 34.001 on map-datum kinds and
        // unshifted on the others.
        const double east = mapDatum ? 0.006 : 0, north = mapDatum ? 0.001 : 0;
        QTRY_VERIFY(qAbs(view->GetCenterX() - (113.0 + east)) < 1e-5);
        QTRY_VERIFY(qAbs(view->GetCenterY() - (34.0 + north)) < 1e-5);

        view->MeasureDistance();
        QCOMPARE(state(view.get())["tool"].toString(), QStringLiteral("measure"));
        view->SelectRectangle();
        // The Google kind has no rectangle tool, so its tool stays "measure".
        QCOMPARE(state(view.get())["tool"].toString(), kind == WebMapKind::Google ? QStringLiteral("measure") : QStringLiteral("rect"));
        view->DrawCircle();
        // Kinds without a circle tool keep whatever tool was set last: "measure" on the Google
        // kind, "rect" elsewhere.
        QCOMPARE(state(view.get())["tool"].toString(), polylines ? QStringLiteral("circle")
                                                                 : kind == WebMapKind::Google ? QStringLiteral("measure")
                                                                                              : QStringLiteral("rect"));
        if (polylines) {
            view->DrawLine();
            QCOMPARE(state(view.get())["tool"].toString(), QStringLiteral("line"));
            view->DrawPolygon();
            QCOMPARE(state(view.get())["tool"].toString(), QStringLiteral("polygon"));
            view->DrawRectangle();
            QCOMPARE(state(view.get())["tool"].toString(), QStringLiteral("rect"));
        }

        if (kind == WebMapKind::Gaode) {
            // Each area is given a shape number, its text and an id; the page lists its overlays
            // by those ids as strings.
            view->ShowArea(1, "500;113.6,34.7", 7);
            view->ShowArea(2, "113.6,34.7;113.7,34.7;113.7,34.8", 8);
            view->AddMarker("k1", QStringLiteral("站点"), 113.6, 34.7);
            s = state(view.get());
            QCOMPARE(s["overlays"].toArray(), (QJsonArray{"7", "8"}));
            QCOMPARE(s["pois"].toArray(), QJsonArray{"k1"});
            // The page's own global function removes the named marker, as the page's scripts
            // would.
            evaluate(view.get(), "deletelable('k1'); true");
            QCOMPARE(state(view.get())["pois"].toArray(), QJsonArray());
        }

        view->ClearOverlays();
        s = state(view.get());
        if (kind == WebMapKind::Google) {
            QCOMPARE(s["vehicles"].toInt(), 2); // the Google view has no clearing
            view->ShowWholeMap();
            // On the Google kind the whole-map call returns to its start zoom 4 and the start
            // centre from pagesLoad.
            QTRY_COMPARE(view->GetZoom(), 4.0);
            QTRY_VERIFY(qAbs(view->GetCenterX() - 112.8516) < 1e-5);
        } else {
            QCOMPARE(s["vehicles"].toInt(), 0);
            QCOMPARE(s["segments"].toInt(), 0);
            QCOMPARE(s["polylines"].toInt(), 0);
            QCOMPARE(s["tool"].toString(), QString());
        }
        view->ZoomIn();
        // Non-Google views are still at zoom 9, so one step gives 10; the Google view was reset to
        // 4 and goes to 5.
        QTRY_COMPARE(view->GetZoom(), kind == WebMapKind::Google ? 5.0 : 10.0);
        QVERIFY2(failures.isEmpty(), qPrintable(failures.join('\n')));
    }

    void removedVehicleLeavesThePage_data()
    {
        QTest::addColumn<int>("type");
        QTest::newRow("51map") << 0;
        QTest::newRow("google") << 1;
        QTest::newRow("gaode") << 3;
        QTest::newRow("generic") << 4;
        QTest::newRow("baidu") << 5;
    }

    // A deleted vehicle leaves the page with its label and trail; other vehicles stay.
    void removedVehicleLeavesThePage()
    {
        QFETCH(int, type);
        auto view = loaded(type);
        QVERIFY(view);
        const bool google = view->kind() == WebMapKind::Google;
        const RGps row = vehicle();
        RGps other = row;
        other.terminalNo = QStringLiteral("T2002");
        other.plate = QStringLiteral("豫B2002");
        RGps moved = row;
        moved.longitude += 0.01;
        view->ShowVehicle(row, false, true);
        view->ShowVehicle(other, false, true);
        // Moved by 0.01 degree and shown without replacing, so the pages that keep a trail have
        // one to drop.
        view->ShowVehicle(moved, false, false); // a trail point on the pages that keep one
        const QString key = google ? row.plate : row.terminalNo;
        QVERIFY(!vehicleState(view.get(), key).isEmpty());
        // Removing the first vehicle must take its trail with it: the trail count below is 0
        // although the second vehicle stays.
        view->RemoveVehicle(row);
        QVERIFY(vehicleState(view.get(), key).isEmpty());
        QVERIFY(!vehicleState(view.get(), google ? other.plate : other.terminalNo).isEmpty());
        QCOMPARE(state(view.get())["trail"].toInt(), 0);
    }

    void vehicleLayerDrawsTheStore_data()
    {
        QTest::addColumn<int>("type");
        QTest::newRow("51map") << 0;
        QTest::newRow("gaode") << 3;
        // Only types 0, 3 and 5 are checked.
        QTest::newRow("baidu") << 5;
    }

    // The vehicle layer draws what the page holds: a vehicle shown is drawn at its pixel,
    // moved it is drawn at the new one and gone from the old, removed it is gone.
    void vehicleLayerDrawsTheStore()
    {
        QFETCH(int, type);
        auto view = loaded(type);
        QVERIFY(view);
        // Asks the page where it drew a vehicle, as pixel x and y; an empty object means it is not
        // drawn.
        const auto drawn = [&](const QString &key) {
            return QJsonDocument::fromJson(
                       evaluate(view.get(), QStringLiteral("JSON.stringify(FleetMap.drawnVehicle('%1'))").arg(key))
                           .toString()
                           .toUtf8())
                .object();
        };
        // Reads the alpha of the vehicle layer at a pixel; 0 means nothing is painted there.
        const auto alpha = [&](const QJsonObject &at) {
            return evaluate(view.get(), QStringLiteral("FleetMap.vehicleLayerAlpha(%1, %2)")
                                            .arg(at["x"].toDouble())
                                            .arg(at["y"].toDouble()))
                .toInt();
        };
        RGps row = vehicle();
        view->ShowVehicle(row, true, true);
        // Waits until the vehicle has a pixel and something is painted at it.
        QTRY_VERIFY(!drawn(row.terminalNo).isEmpty() && alpha(drawn(row.terminalNo)) > 0);
        const QJsonObject first = drawn(row.terminalNo);
        QJsonObject v = vehicleState(view.get(), row.terminalNo);
        // The speed of 40 gives state 0.
        QCOMPARE(v["state"].toInt(), 0);   // moving
        // The direction text of the vehicle() record gives heading 4.
        QCOMPARE(v["heading"].toInt(), 4); // east

        // Sixty pixels east at the page's zoom: clear of the icon's old pixels, still in view.
        row.longitude += 60 * 360 / (256 * std::pow(2.0, view->GetZoom()));
        row.speed = 0;
        view->ShowVehicle(row, false, true);
        QTRY_VERIFY(!drawn(row.terminalNo).isEmpty()
                    && drawn(row.terminalNo)["x"].toDouble() > first["x"].toDouble() + 20);
        const QJsonObject second = drawn(row.terminalNo);
        // The old pixel must be cleared, not just the new one painted, so the layer repaints from
        // what the page holds.
        QTRY_COMPARE(alpha(first), 0);
        QVERIFY(alpha(second) > 0);
        v = vehicleState(view.get(), row.terminalNo);
        // With speed 0 the state becomes 2.
        QCOMPARE(v["state"].toInt(), 2); // stopped
        // Still one vehicle: a second ShowVehicle with the same key replaced the first.
        QCOMPARE(state(view.get())["vehicles"].toInt(), 1);

        view->RemoveVehicle(row);
        QVERIFY(drawn(row.terminalNo).isEmpty());
        QTRY_COMPARE(alpha(second), 0);
        QCOMPARE(state(view.get())["vehicles"].toInt(), 0);
    }

    // A click on a vehicle's icon opens that vehicle's bubble, not its neighbour's.
    void clickOnTheLayerSelectsTheVehicle()
    {
        auto view = loaded(3);
        QVERIFY(view);
        RGps a = vehicle();
        RGps b = a;
        b.terminalNo = QStringLiteral("T2002");
        b.plate = QStringLiteral("豫B2002");
        // 0.2 degree east of the first vehicle, so the two icons cannot overlap at the page's
        // zoom.
        b.longitude += 0.2;
        view->ShowVehicle(a, true, true);
        view->ShowVehicle(b, false, true);
        const auto drawn = [&](const QString &key) {
            return QJsonDocument::fromJson(
                       evaluate(view.get(), QStringLiteral("JSON.stringify(FleetMap.drawnVehicle('%1'))").arg(key))
                           .toString()
                           .toUtf8())
                .object();
        };
        QTRY_VERIFY(!drawn(a.terminalNo).isEmpty() && !drawn(b.terminalNo).isEmpty());
        // No bubble is open before the first click.
        QVERIFY(state(view.get())["bubble"].isNull());
        // b is clicked first and then a, so the bubble has to change vehicles between clicks.
        for (const RGps &target : {b, a}) {
            const QJsonObject at = drawn(target.terminalNo);
            // Mouse events go to the browser's focus proxy, and the pixel from the page is mapped
            // from browser coordinates to that widget.
            QWidget *surface = view->browser()->focusProxy();
            QVERIFY(surface);
            const QPoint pixel = surface->mapFrom(view->browser(), QPoint(qRound(at["x"].toDouble()),
                                                                           qRound(at["y"].toDouble())));
            QTest::mouseClick(surface, Qt::LeftButton, {}, pixel);
            QTRY_COMPARE(state(view.get())["bubble"].toString(), target.terminalNo);
            // The newest bubble (a closed one fades out for a moment before it goes).
            const QString newest = QStringLiteral(
                "(function () { var b = document.querySelectorAll('.leaflet-popup-content');"
                " return b.length ? b[b.length - 1].textContent : ''; })()");
            // Among the popups still on the page, the newest must name the clicked vehicle's
            // plate.
            QTRY_VERIFY2(evaluate(view.get(), newest).toString().contains(target.plate),
                         qPrintable(evaluate(view.get(), newest).toString()));
        }
    }

    void platesThinnedWhenCrowded_data()
    {
        QTest::addColumn<int>("zoom");
        QTest::addColumn<bool>("thinned");
        // Each row gives a zoom and whether plates should be thinned there.
        QTest::newRow("wide: one spot") << 7 << true;
        QTest::newRow("close: apart") << 18 << false;
    }

    // Twenty-five vehicles a hundred metres apart: at a wide zoom their plates would lie on
    // each other, so only some are drawn and the map says so; close in, every plate shows.
    void platesThinnedWhenCrowded()
    {
        QFETCH(int, zoom);
        QFETCH(bool, thinned);
        auto view = loaded(3);
        QVERIFY(view);
        // A 5 x 5 grid 0.001 degree apart; the last argument set to true asks for a plate label on
        // each vehicle.
        evaluate(view.get(), "for (var i = 0; i < 25; ++i)"
                             "  FleetMap.addpoiLableisdel('G' + i, 113.6 + (i % 5) * 0.001, 34.7 + Math.floor(i / 5) * 0.001,"
                             "                            'x', 'car0.png', '豫G' + i, false, true);"
                             "true");
        view->SetZoom(zoom);
        // 113.602, 34.702 is the middle of the grid, because the offsets run from 0 to 0.004.
        view->SetCenter(113.602, 34.702);
        QTRY_COMPARE(view->GetZoom(), double(zoom));
        // Waits until the page has counted its drawn labels at the new zoom.
        QTRY_VERIFY(state(view.get())["labelsShown"].toInt() > 0);
        const QJsonObject s = state(view.get());
        const QString noteShown = QStringLiteral(
            "(function () { var n = document.querySelector('.fleet-label-note');"
            " return n && getComputedStyle(n).display !== 'none' ? n.textContent : ''; })()");
        if (thinned) {
            QVERIFY(s["labelsHidden"].toInt() > 0);
            QVERIFY(s["labelsShown"].toInt() < 25);
            // At the wide zoom the hidden-plate note must be visible with this exact text.
            QCOMPARE(evaluate(view.get(), noteShown).toString(), QStringLiteral("车辆过多，已隐藏部分车牌"));
        } else {
            QCOMPARE(s["labelsHidden"].toInt(), 0);
            QCOMPARE(evaluate(view.get(), noteShown).toString(), QString());
        }
    }

    // The annotation's marker carries its name.
    void annotationMarkerShowsItsName()
    {
        auto view = loaded(3);
        QVERIFY(view);
        // A name and empty text: the tooltip must show the name.
        view->AddMarker(QStringLiteral("仓库"), QString(), 113.6, 34.7);
        const QString tooltips = QStringLiteral(
            "Array.prototype.map.call(document.querySelectorAll('.leaflet-tooltip'),"
            " function (t) { return t.textContent; }).join('|')");
        // The tooltips are joined with '|', so a second tooltip would change the string and fail.
        QTRY_COMPARE(evaluate(view.get(), tooltips).toString(), QStringLiteral("仓库"));
    }

    void callbackNavigations_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<quint8>("drawMode");
        QTest::addColumn<QString>("url");
        // Each row gives the view type, the drawMode set before navigating, the address the page
        // would open and the expected callback.
        QTest::addColumn<QString>("expected"); // "code|text", empty: nothing
        const TNtuWGS c;
        // Expected text for pages that report map-datum coordinates: the view converts them back
        // to WGS-84 and prints them with FloatText.
        auto wgs = [&](double lon, double lat) {
            const PointDeg p = c.MapToWgs(lon, lat);
            return FloatText(p.lon) + "," + FloatText(p.lat);
        };
        // Page code 1 (a radius, then a centre) becomes code 9 with the radius kept and the centre
        // converted.
        QTest::newRow("51 circle") << 0 << quint8(2) << "maptoclient:1;120.5;113.6,34.7" << "9|120.5;" + wgs(113.6, 34.7);
        // A rectangle with one point gives no callback.
        QTest::newRow("51 rectangle one point") << 0 << quint8(2) << "maptoclient:0;113.6,34.7" << "";
        // On type 0 a picked point gives no callback; on types 3 and 5 it gives code 0.
        QTest::newRow("51 picked point") << 0 << quint8(2) << "maptoclient:4;113.6,34.7" << "";
        QTest::newRow("51 line") << 0 << quint8(2) << "maptoclient:3;113.6,34.7;113.7,34.8"
                                 << "8|" + wgs(113.6, 34.7) + ";" + wgs(113.7, 34.8) + ";";
        // Page code 2 becomes 7 and the empty pairs are dropped; type 3 coordinates are passed on
        // unconverted.
        QTest::newRow("gaode polygon gaps") << 3 << quint8(2) << "maptoclient:2;113.6,34.7;;113.7,34.7;;113.7,34.8"
                                            << "7|113.6,34.7;113.7,34.7;113.7,34.8;";
        QTest::newRow("gaode picked point") << 3 << quint8(2) << "maptoclient:4;113.6,34.7" << "0|113.6,34.7";
        QTest::newRow("baidu picked point") << 5 << quint8(2) << "maptoclient:4;113.6,34.7" << "0|113.6,34.7";
        // Page code 0 with two corners becomes code 2 on type 5.
        QTest::newRow("baidu rectangle") << 5 << quint8(2) << "maptoclient:0;113.6,34.7;113.7,34.8"
                                         << "2|113.6,34.7;113.7,34.8";
        // togpsclient on type 4 reports with the current drawMode as the code; in mode 3 a
        // map-datum centre and radius come back as WGS-84 to six decimals and a radius to two.
        QTest::newRow("generic mode 3") << 4 << quint8(3) << "togpsclient:113.6135,34.76798,300"
                                        << "3|113.607450,34.769170,300.00";
        // In any other mode the text is passed on unchanged under the mode's number.
        QTest::newRow("generic other mode") << 4 << quint8(5) << "togpsclient:a,b" << "5|a,b";
        // The Google kind reports nothing for togpsclient.
        QTest::newRow("google rectangle ignored") << 1 << quint8(2) << "togpsclient:1,2,3,4" << "";
    }

    // Navigations the page makes are cancelled and read into MapCallBack codes; the page
    // stays on the map.
    void callbackNavigations()
    {
        QFETCH(int, type);
        QFETCH(quint8, drawMode);
        QFETCH(QString, url);
        QFETCH(QString, expected);
        auto view = loaded(type);
        QVERIFY(view);
        view->drawMode = drawMode;
        QList<Recorded> got;
        view->shapeCallback = [&](quint8 code, const QString &text) { got.append({code, text}); };
        // Sent with the row's drawMode in place.
        navigate(view.get(), url);
        // A sentinel the view always answers, so "nothing" is observed, not assumed.
        const QString sentinel = type == 4 ? "togpsclient:sentinel" : "maptoclient:1;1;113.6,34.7";
        // drawMode 99 makes a type 4 sentinel report as code 99; the other types report the circle
        // sentinel as code 9.
        view->drawMode = 99;
        navigate(view.get(), sentinel);
        if (type == 1) {
            QTest::qWait(200); // the Google view answers nothing at all; give it the chance
        } else {
            QTRY_VERIFY(!got.isEmpty() && got.last().code == (type == 4 ? 99 : 9));
            // The sentinel's own callback is removed, leaving only what the row's address
            // produced.
            got.removeLast();
        }
        if (expected.isEmpty()) {
            QVERIFY(got.isEmpty());
        } else {
            QCOMPARE(got.size(), 1);
            QCOMPARE(QString::number(got.first().code) + "|" + got.first().text, expected);
        }
        // The page address is unchanged and the map script still answers, so the callback
        // navigation was cancelled.
        QCOMPARE(view->browser()->page()->url(), view->pageUrl());
        QCOMPARE(evaluate(view.get(), "typeof FleetMap.state").toString(), QStringLiteral("function"));
    }

    // The pages' own tools, driven with map events, produce those navigations.
    void drawingTools()
    {
        // code is the expected "code|text"; one that ends in '|' is checked only as a prefix,
        // because its text holds a computed value.
        struct Case { int type; const char *start; const char *gesture; QString code; };
        // Gestures fire Leaflet events at points given in WGS-84 (converted by the page for
        // the Baidu and Gaode maps, corrected by the table for the map-datum pages).
        const QString fire = QStringLiteral(
            "function at(lon, lat) { var d = FleetMap.toDisplay(lon, lat); return {latlng: L.latLng(d[1], d[0]),"
            " originalEvent: {preventDefault: function () {}}}; }");
        // Each case names the page tool to start, the gesture as Leaflet events and the expected
        // callback.
        const Case cases[] = {
            {5, "createRect", "m.fire('mousedown', at(113.6, 34.7)); m.fire('mousemove', at(113.7, 34.8));"
                              "m.fire('mouseup', at(113.7, 34.8));", "2|113.6,34.7;113.7,34.8"},
            {3, "createPolygon", "m.fire('click', at(113.6, 34.7)); m.fire('click', at(113.7, 34.7));"
                                 "m.fire('click', at(113.7, 34.8)); m.fire('click', at(113.7, 34.8));"
                                 "m.fire('dblclick', at(113.7, 34.8));", "7|113.6,34.7;113.7,34.7;113.7,34.8;"},
            {3, "createLine", "m.fire('click', at(113.6, 34.7)); m.fire('click', at(113.7, 34.8));"
                              "m.fire('dblclick', at(113.7, 34.8));", "8|113.6,34.7;113.7,34.8;"},
            {5, "createPoint", "m.fire('click', at(113.612345, 34.712345));", "0|113.612345,34.712345"},
            {0, "createCircle", "m.fire('mousedown', at(113.6, 34.7)); m.fire('mousemove', at(113.61, 34.7));"
                                "m.fire('mouseup', at(113.61, 34.7)); document.querySelector('.fp-submit').click();", "9|"},
            {4, "drawrect", "m.fire('mousedown', at(113.6, 34.8)); m.fire('mousemove', at(113.7, 34.7));"
                            "m.fire('mouseup', at(113.7, 34.7));", "2|"},
        };
        for (const Case &c : cases) {
            auto view = loaded(c.type);
            QVERIFY(view);
            QList<Recorded> got;
            view->shapeCallback = [&](quint8 code, const QString &text) { got.append({code, text}); };
            view->drawMode = 2;
            // Starts the page's own drawing tool, then fires the gesture on the page's map object.
            evaluate(view.get(), QStringLiteral("FleetMap.%1(); true").arg(QLatin1String(c.start)));
            evaluate(view.get(), fire + QStringLiteral("var m = FleetMap.map; %1 true").arg(QLatin1String(c.gesture)));
            // Exactly one callback per gesture.
            QTRY_COMPARE(got.size(), 1);
            const QString result = QString::number(got.first().code) + "|" + got.first().text;
            if (c.code.endsWith('|')) {
                QVERIFY2(result.startsWith(c.code), qPrintable(result));
            } else {
                QCOMPARE(result, c.code);
            }
            if (c.type == 0) {
                // Radius of 0.01 degree of longitude at 34.7 N, then the corrected centre.
                const QStringList f = got.first().text.split(';');
                QCOMPARE(f.size(), 2);
                // 0.01 degree of longitude at 34.7 N is about 111.3 km times cos 34.7 degrees
                // (about 0.822) times 0.01, roughly 915 m, hence 914.5 with 2 m of slack.
                QVERIFY(qAbs(f[0].toDouble() - 914.5) < 2);
                // The page reports the map datum; the view corrects it back.
                const PointDeg expected = m_converter->MapToWgs(113.6, 34.7);
                QCOMPARE(f[1], FloatText(expected.lon) + "," + FloatText(expected.lat));
            }
            if (c.type == 4) {
                // Type 4 reports four fields; the first two are the corner where the drag began
                // (113.6, 34.8), converted back to WGS-84 at six decimals.
                const QStringList f = got.first().text.split(',');
                QCOMPARE(f.size(), 4);
                const PointDeg west = m_converter->MapToWgs(113.6, 34.8);
                QCOMPARE(f[0] + "," + f[1], QString::asprintf("%0.6f,%0.6f", west.lon, west.lat));
            }
        }
    }

    // The Baidu view draws nothing before its page has loaded.
    void notReadyYet()
    {
        // Type 5 is created without waiting, so the first ShowVehicle runs before the page has
        // loaded.
        std::unique_ptr<TWebMapView> view(CreateWebMapView(5, *m_config, *m_converter, m_dir.path()));
        QSignalSpy spy(view.get(), &TWebMapView::pageLoaded);
        QVERIFY(!view->pageReady());
        view->ShowVehicle(vehicle(), false, true);
        QVERIFY(spy.wait(30000));
        // The early call left nothing behind; it was not queued for later.
        QCOMPARE(state(view.get())["vehicles"].toInt(), 0);
        // The same call after the load draws.
        view->ShowVehicle(vehicle(), false, true);
        QCOMPARE(state(view.get())["vehicles"].toInt(), 1);
    }

    // The stored view is applied after the load and saved back in WGS-84.
    void initialAndSavedView()
    {
        m_config->WriteConfig("mapCenterX", "113.60745");
        m_config->WriteConfig("mapCenterY", "34.76917");
        // Stored WGS-84 centre and zoom 9, applied once the page loads.
        m_config->WriteConfig("wymapzoom", "9");
        for (int type : {0, 3}) {
            auto view = loaded(type);
            QVERIFY(view);
            // Type 0 shows the stored WGS-84 point in the map datum (113.6135, 34.76798); type 3
            // shows it as stored.
            const double lon = type == 0 ? 113.6135 : 113.60745, lat = type == 0 ? 34.76798 : 34.76917;
            QTRY_COMPARE(view->GetZoom(), 9.0);
            QTRY_VERIFY(qAbs(view->GetCenterX() - lon) < 1e-5 && qAbs(view->GetCenterY() - lat) < 1e-5);
            view->SetZoom(11);
            QTRY_COMPARE(view->GetZoom(), 11.0);
            view->SaveView();
            // SaveView writes the zoom and writes the centre back in WGS-84, within 2e-5 degree of
            // the stored point.
            QCOMPARE(m_config->ReadConfig("wymapzoom"), QStringLiteral("11"));
            QVERIFY(qAbs(m_config->ReadConfig("mapCenterX").toDouble() - 113.60745) < 2e-5);
            QVERIFY(qAbs(m_config->ReadConfig("mapCenterY").toDouble() - 34.76917) < 2e-5);
            // Puts zoom 9 back, because SaveView just overwrote it and the next type must start
            // from 9 too.
            m_config->WriteConfig("wymapzoom", "9");
        }
    }

    // A page that is missing: a clear load failure, no ready flag, and calls do no harm.
    void missingPage()
    {
        QTemporaryDir other;
        ConfigStore config(other.filePath("config.properties"));
        QVERIFY(InstallMapPages(other.path(), config).ok());
        // Only the type 3 page is deleted after installing.
        QVERIFY(QFile::remove(MapPagesFolder(other.path()) + "gdmap.html"));
        std::unique_ptr<TWebMapView> view(CreateWebMapView(3, config, *m_converter, other.path()));
        QSignalSpy spy(view.get(), &TWebMapView::pageLoaded);
        QVERIFY(spy.wait(30000));
        // pageLoaded still fires, with false.
        QCOMPARE(spy.first().first().toBool(), false);
        QVERIFY(!view->pageReady());
        view->ShowVehicle(vehicle(), true, true);
        view->ZoomIn();
        // Calls on an unloaded page do nothing, and the zoom reads as 0.
        QCOMPARE(view->GetZoom(), 0.0);
    }

    // The panel: view cache, fallbacks, the vehicle queue and MapCallBack routing.
    // The panel's "全图" acts on every map type, "保存" answers, "切换地图" opens on a click.
    void toolBarControlsAct()
    {
        MonitorOptions options;
        SilentPrompter prompter;
        MapPanel panel(*m_config, options, m_dir.path(), prompter);
        panel.resize(800, 600);
        panel.show();
        // Finds a panel tool button by its text, or null.
        const auto button = [&](const QString &text) {
            for (QToolButton *b : panel.findChildren<QToolButton *>())
                if (b->text() == text)
                    return b;
            return static_cast<QToolButton *>(nullptr);
        };
        QSignalSpy notices(&panel, &MapPanel::notice);
        // Each map type and the zoom its "全图" button returns to: 4 on type 1, 12 on the others.
        for (const auto &[type, zoom] : {std::pair{0, 12.0}, std::pair{1, 4.0}, std::pair{3, 12.0}, std::pair{5, 12.0}}) {
            panel.switchMapType(type);
            auto *view = static_cast<TWebMapView *>(panel.currentView());
            // Waits until the new view's page is ready and reports its page name.
            QTRY_VERIFY_WITH_TIMEOUT(view->pageReady() && !state(view)["page"].toString().isEmpty(), 30000);
            QTest::mouseClick(button(QStringLiteral("全图")), Qt::LeftButton);
            QTRY_COMPARE_WITH_TIMEOUT(view->GetZoom(), zoom, 10000);
            const int before = notices.count();
            QTest::mouseClick(button(QStringLiteral("保存")), Qt::LeftButton);
            // Each "保存" click emits exactly one notice.
            QCOMPARE(notices.count(), before + 1);
        }
        QToolButton *switcher = button(QStringLiteral("切换地图"));
        QVERIFY(switcher);
        // The switcher opens its menu on a plain click.
        QCOMPARE(switcher->popupMode(), QToolButton::InstantPopup);
    }

    // The map asks for its vehicles again whenever it lost them: "清除", "刷新", another type.
    void clearAndReloadAskForARedraw()
    {
        MonitorOptions options;
        SilentPrompter prompter;
        MapPanel panel(*m_config, options, m_dir.path(), prompter);
        panel.resize(800, 600);
        panel.show();
        QSignalSpy redraw(&panel, &MapPanel::redrawRequested);
        panel.switchMapType(0);
        auto *view = static_cast<TWebMapView *>(panel.currentView());
        QTRY_VERIFY_WITH_TIMEOUT(view->pageReady(), 30000);
        // The first page load asks for one redraw.
        QTRY_COMPARE(redraw.count(), 1); // the first load

        const auto button = [&](const QString &text) {
            for (QToolButton *b : panel.findChildren<QToolButton *>())
                if (b->text() == text)
                    return b;
            return static_cast<QToolButton *>(nullptr);
        };
        QVERIFY(button(QStringLiteral("清除")));
        QTest::mouseClick(button(QStringLiteral("清除")), Qt::LeftButton);
        // "清除" asks at once, without waiting for a load.
        QCOMPARE(redraw.count(), 2);
        QTest::mouseClick(button(QStringLiteral("刷新")), Qt::LeftButton);
        // "刷新" asks only after the page has reloaded, so the count is polled.
        QTRY_COMPARE_WITH_TIMEOUT(redraw.count(), 3, 30000);
        panel.switchMapType(5);
        // Switching to a new type asks once its page has loaded.
        QTRY_COMPARE_WITH_TIMEOUT(redraw.count(), 4, 30000);
        panel.switchMapType(0);
        // Switching back to the existing type 0 view asks at once, with no load to wait for.
        QCOMPARE(redraw.count(), 5);
    }

    // Logout: every view made so far forgets its vehicles, not only the one shown.
    void clearAllEmptiesEveryView()
    {
        MonitorOptions options;
        SilentPrompter prompter;
        MapPanel panel(*m_config, options, m_dir.path(), prompter);
        panel.resize(800, 600);
        panel.show();
        QList<TWebMapView *> views;
        // A view of type 0 and one of type 5 each get the vehicle, so two views hold data when
        // clearAll runs.
        for (int type : {0, 5}) {
            panel.switchMapType(type);
            auto *view = static_cast<TWebMapView *>(panel.currentView());
            QTRY_VERIFY_WITH_TIMEOUT(view->pageReady() && !state(view)["page"].toString().isEmpty(), 30000);
            view->ShowVehicle(vehicle(), false, true);
            QTRY_VERIFY(state(view)["keys"].toArray().contains(QStringLiteral("T1001")));
            views << view;
        }
        // The spies are made after both views have loaded, so they see only the reloads that
        // clearAll starts.
        QList<std::shared_ptr<QSignalSpy>> reloads;
        for (TWebMapView *view : views)
            reloads << std::make_shared<QSignalSpy>(view, &TWebMapView::pageLoaded);
        panel.clearAll();
        for (int i = 0; i < views.size(); ++i) {
            // Each view, shown or hidden, must reload and come back with no vehicle keys.
            QTRY_VERIFY_WITH_TIMEOUT(!reloads[i]->isEmpty(), 30000);
            QTRY_VERIFY_WITH_TIMEOUT(!state(views[i])["page"].toString().isEmpty(), 30000);
            QVERIFY(state(views[i])["keys"].toArray().isEmpty());
        }
        // The panel's vehicle queue is emptied too.
        QCOMPARE(panel.queue().size(), 0);
    }

    void mapPanel()
    {
        MonitorOptions options;
        SilentPrompter prompter;
        RecordingReceivers receivers;
        MapPanel panel(*m_config, options, m_dir.path(), prompter);
        panel.setReceivers(&receivers);
        panel.resize(800, 600);
        panel.show();
        // No view exists until a type is chosen.
        QVERIFY(!panel.hasView());

        panel.switchMapType(5);
        Tfrmmap *baidu = panel.currentView();
        QVERIFY(baidu && panel.hasView());
        // Type 7 falls back to the Wyditu kind.
        panel.switchMapType(7); // unknown types show the 51 map
        Tfrmmap *wy = panel.currentView();
        QCOMPARE(static_cast<TWebMapView *>(wy)->kind(), WebMapKind::Wyditu);
        // Only the current view is visible; the previous one is hidden.
        QVERIFY(!baidu->isVisible());
        panel.switchMapType(2); // the vector view, no browser
        QVERIFY(qobject_cast<Tfrmmapx *>(panel.currentView()));
        QVERIFY(!wy->isVisible());
        panel.switchMapType(5);
        // Same pointer: the type 5 view was kept and not rebuilt.
        QCOMPARE(panel.currentView(), baidu); // switching back reuses the view
        // The panel gives the type 0 view an east-west nudge of 600.
        QCOMPARE(static_cast<TWebMapView *>(wy)->nudgeEastWest, 600);

        // The queue: one vehicle per tick, emptied past 1000.
        panel.switchMapType(0);
        QSignalSpy loaded(static_cast<TWebMapView *>(wy), &TWebMapView::pageLoaded);
        RGps row = vehicle();
        // 1002 entries, past the 1000 limit, so the queue must be emptied.
        for (int i = 0; i < 1002; ++i)
            panel.QueueVehicle(&row);
        QTRY_COMPARE(panel.queue().size(), 0);
        // The 51 map view does not hold drawing back until its page has loaded (calls made
        // before that are lost, as with the page it replaces): wait for the page first.
        QTRY_VERIFY_WITH_TIMEOUT(static_cast<TWebMapView *>(wy)->pageReady(), 30000);
        for (int i = 0; i < 3; ++i) {
            row.terminalNo = QStringLiteral("Q%1").arg(i);
            panel.QueueVehicle(&row);
        }
        QTRY_COMPARE(panel.queue().size(), 0);
        // Q2 was queued last; its key on the page shows the three queued vehicles were drawn in
        // turn.
        QTRY_VERIFY(state(static_cast<TWebMapView *>(wy))["keys"].toArray().contains(QStringLiteral("Q2")));

        // "区域查车": purpose 1 and a rectangle selection on the 51 map page.
        panel.searchArea();
        QCOMPARE(panel.pendingPurpose(), 1);
        // The search sets the view's drawMode to 2.
        QCOMPARE(wy->drawMode, quint8(2));
        // The page reports corners as integers of 1e-5 degree in the map datum: 11361350, 3476798
        // is 113.61350, 34.76798, which the view turns into WGS-84 113.60745, 34.76917.
        navigate(static_cast<TWebMapView *>(wy), "togpsclient:x1=11361350,y1=3476798,x2=11361350,y2=3476798");
        QTRY_COMPARE(receivers.calls.size(), 1);
        QCOMPARE(receivers.calls.last(), QStringLiteral("searchIn 113.60745,34.76917,113.60745,34.76917"));
        // The purpose stays 1: the next rectangle result goes to the search as well.
        panel.MapCallBack(2, "113.6,34.7;113.7,34.8");
        QCOMPARE(receivers.calls.last(), QStringLiteral("search 113.6,34.7;113.7,34.8"));
        panel.setPendingPurpose(0);
        navigate(static_cast<TWebMapView *>(wy), "togpsclient:x1=11361350,y1=3476798,x2=11361350,y2=3476798");
        // Each route gives a callback code, its text, the pending purpose and the receiver line it
        // must produce.
        const struct { quint8 code; const char *text; int purpose; const char *call; } routes[] = {
            {0, "113.6,34.7", 0, "annotation 113.6,34.7"},
            {2, "r", 0, "geofence 0 r"},
            {2, "r", 2, "areaalarm r"},
            {2, "r", 3, "geofence 0 r"},
            {3, "c", 0, "geofence 1 c"},
            {4, "p", 0, "geofence 2 p"},
            {6, "r", 1, "geofence 0 r keep"},
            {7, "p", 0, "geofence 2 p keep"},
            {8, "l", 0, "geofence 3 l keep"},
            {9, "c", 0, "geofence 1 c keep"},
        };
        for (const auto &r : routes) {
            panel.setPendingPurpose(r.purpose);
            panel.MapCallBack(r.code, QLatin1String(r.text));
            QCOMPARE(receivers.calls.last(), QString::fromUtf8(r.call));
        }
        const int before = receivers.calls.size();
        // Codes 5 and 1 reach no receiver.
        panel.MapCallBack(5, "x");
        panel.MapCallBack(1, "x");
        QCOMPARE(receivers.calls.size(), before); // the earlier purpose-0 rectangle went nowhere too

        // "全车描点" is stored at once.
        panel.drawAllCheckBox()->click();
        // One click writes showtomap as "1" and sets the option at once.
        QCOMPARE(m_config->ReadConfig("showtomap"), QStringLiteral("1"));
        QVERIFY(options.drawAllVehicles);
    }
};

int main(int argc, char **argv)
{
    // Called before the QApplication is constructed.
    RegisterMapSchemes();
    // Qt WebEngine needs context sharing set before the QApplication exists.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    WebViewsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_webviews.moc"
