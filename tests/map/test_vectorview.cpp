#include "app/configstore.h"
#include "fleet/monitoroptions.h"
#include "fleet/rgps.h"
#include "map/mappanel.h"
#include "map/maprouting.h"
#include "map/tfrmmapx.h"
#include "support/scriptedprompter.h"
#include "support/tempdir.h"

#include <QAction>
#include <QSignalSpy>
#include <QToolBar>
#include <QtTest>

namespace {

RGps vehicle(const QString &plate, double lon, double lat, double speed = 30, const QString &alarm = QString())
{
    RGps r;
    r.plate = plate;
    r.terminalNo = plate;
    r.longitude = lon;
    r.latitude = lat;
    r.speed = speed;
    r.direction = QStringLiteral("东(90)");
    r.alarmText = alarm;
    return r;
}

struct Fixture
{
    Fixture() : config(dir.path("config.properties")) {}
    // A view on the demo map, drawn once, 800 x 600, in a known place.
    std::unique_ptr<Tfrmmapx> view()
    {
        auto v = std::make_unique<Tfrmmapx>(config, prompter);
        QSignalSpy opened(v.get(), &Tfrmmapx::mapOpened);
        v->resize(800, 600);
        v->show();
        if (!QTest::qWaitForWindowExposed(v.get()) || !opened.wait(10000) || !opened.first().first().toBool())
            return nullptr;
        return v;
    }
    TestFolder dir;
    ConfigStore config;
    ScriptedPrompter prompter;
};

// Count of pixels in an image that are not the sea colour.
int landPixels(const QImage &image)
{
    int n = 0;
    for (int y = 0; y < image.height(); y += 4)
        for (int x = 0; x < image.width(); x += 4)
            n += image.pixelColor(x, y) != QColor(0xc9, 0xdd, 0xec) ? 1 : 0;
    return n;
}

} // namespace

class VectorViewTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void drawsTheDemoMapOffTheUserInterfaceThread();
    void viewOperationsKeepTheirRules();
    void vehiclesByPlate();
    void measuringByClicks();
    void shapeTools();
    void wheelAndMissingFiles();
    void panelMakesTheVectorView();
    void eachVehicleOnceAndOnlyForItsUser();
};

void VectorViewTest::drawsTheDemoMapOffTheUserInterfaceThread()
{
    Fixture f;
    auto v = f.view();
    QVERIFY(v);
    QVERIFY(v->map());
    QSignalSpy rendered(v.get(), &Tfrmmapx::rendered);
    v->ShowWholeMap();
    QVERIFY(v->isRendering()); // the drawing runs on a worker; the call came back at once
    QVERIFY(rendered.wait(10000));
    QVERIFY(landPixels(v->grab().toImage()) > 1000);
    // The whole of China is in view.
    const QRectF shown = v->viewport().visibleLonLat();
    QVERIFY(shown.contains(QPointF(87.6, 43.8)));  // 乌鲁木齐
    QVERIFY(shown.contains(QPointF(126.6, 45.8))); // 哈尔滨
    QVERIFY(shown.contains(QPointF(110.3, 20.0))); // 海口
    // Three requests in a row: only the newest drawing arrives.
    rendered.clear();
    v->SetZoom(500);
    v->SetZoom(400);
    v->SetZoom(300);
    QVERIFY(rendered.wait(10000));
    QTest::qWait(300);
    QCOMPARE(rendered.size(), 1);
}

void VectorViewTest::viewOperationsKeepTheirRules()
{
    Fixture f;
    auto v = f.view();
    QVERIFY(v);
    v->SetCenter(113.65, 34.76);
    v->SetZoom(200);
    // Zero and negative values are not applied.
    v->SetCenter(0, 34.7);
    v->SetCenter(113.0, -1);
    v->SetZoom(0);
    QCOMPARE(v->GetCenterX(), 113.65);
    QCOMPARE(v->GetCenterY(), 34.76);
    QCOMPARE(v->GetZoom(), 200.0);
    v->ZoomIn();
    QCOMPARE(v->GetZoom(), 160.0);
    QCOMPARE(v->currentTool(), int(Tfrmmapx::ZoomInTool));
    v->ZoomOut();
    QCOMPARE(v->GetZoom(), 192.0);
    QCOMPARE(v->currentTool(), int(Tfrmmapx::ZoomOutTool));
    v->PanMode();
    QCOMPARE(v->currentTool(), int(Tfrmmapx::PanTool));
    // A drag with the pan tool moves the map with the mouse.
    const double lonBefore = v->GetCenterX();
    QTest::mousePress(v.get(), Qt::LeftButton, {}, QPoint(400, 300));
    QMouseEvent move(QEvent::MouseMove, QPointF(500, 300), v->mapToGlobal(QPointF(500, 300)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(v.get(), &move);
    QTest::mouseRelease(v.get(), Qt::LeftButton, {}, QPoint(500, 300));
    QVERIFY(v->GetCenterX() < lonBefore);
    // "保存" keeps zoom and centre unconverted; a new view starts there.
    v->SaveView();
    QCOMPARE(f.config.ReadConfig("mapinfozoom").toDouble(), v->GetZoom());
    QCOMPARE(f.config.ReadConfig("mapCenterX").toDouble(), v->GetCenterX());
    auto again = f.view();
    QVERIFY(again);
    QCOMPARE(again->GetZoom(), v->GetZoom());
    QCOMPARE(again->GetCenterY(), v->GetCenterY());
}

void VectorViewTest::vehiclesByPlate()
{
    Fixture f;
    auto v = f.view();
    QVERIFY(v);
    v->ShowVehicle(vehicle("豫A1", 113.6, 34.7), false, true);
    v->ShowVehicle(vehicle("豫A1", 113.7, 34.8, 0), false, true); // replaced, standing now
    QCOMPARE(v->symbols().size(), size_t(1));
    QCOMPARE(v->symbols()[0].lon, 113.7);
    QCOMPARE(v->symbols()[0].icon, 32 + 4); // standing, heading east
    v->ShowVehicle(vehicle("豫A1", 113.8, 34.9), false, false);   // a trail point more
    v->ShowVehicle(vehicle("豫A2", 2.0, 34.9), false, true);      // no fix: nothing
    v->ShowVehicle(vehicle("豫A3", 114.0, 35.0, 50, "超速报警"), true, true);
    QCOMPARE(v->symbols().size(), size_t(3));
    QCOMPARE(v->symbols()[2].icon, 48 + 4);
    QCOMPARE(v->GetCenterX(), 114.0); // centred
    // Drawn again where it stands (a redraw of the fleet), a vehicle stays one symbol.
    v->ShowVehicle(vehicle("豫A3", 114.0, 35.0, 50, "超速报警"), false, false);
    QCOMPARE(v->symbols().size(), size_t(3));
    // A deleted vehicle goes with its trail; the others stay.
    v->RemoveVehicle(vehicle("豫A1", 113.8, 34.9));
    QCOMPARE(v->symbols().size(), size_t(1));
    QCOMPARE(v->symbols()[0].plate, QStringLiteral("豫A3"));
    v->ShowVehicle(vehicle("豫A1", 113.6, 34.7), false, true);
    QCOMPARE(v->symbols().size(), size_t(2));
    v->DrawSegment(113.6, 34.7, 113.7, 34.8);
    v->ClearOverlays();
    QVERIFY(v->symbols().empty());
}

void VectorViewTest::measuringByClicks()
{
    Fixture f;
    auto v = f.view();
    QVERIFY(v);
    v->SetCenter(113.65, 34.76);
    v->SetZoom(100);
    v->MeasureDistance();
    QCOMPARE(v->currentTool(), int(Tfrmmapx::MeasureTool));
    const QPoint a(100, 300), b(500, 300), c(500, 100);
    QTest::mouseClick(v.get(), Qt::LeftButton, {}, a);
    QCOMPARE(v->measuredMetres(), 0.0);
    QTest::mouseClick(v.get(), Qt::LeftButton, {}, b);
    const QPointF ma = v->viewport().toMap(a), mb = v->viewport().toMap(b), mc = v->viewport().toMap(c);
    const double ab = GreatCircleMetres(ma.x(), ma.y(), mb.x(), mb.y());
    QVERIFY(std::abs(v->measuredMetres() - ab) < 1e-6);
    QVERIFY(ab > 40e3 && ab < 60e3); // half the 100 km view
    QVERIFY(v->measureLabel().endsWith(" km"));
    QTest::mouseClick(v.get(), Qt::LeftButton, {}, c);
    QTest::mouseDClick(v.get(), Qt::LeftButton, {}, c); // ends the measurement
    QCOMPARE(v->measurePoints().size(), 3);
    QCOMPARE(v->measuredMetres(), 0.0);
    Q_UNUSED(mc);
    // The next click starts a new one.
    QTest::mouseClick(v.get(), Qt::LeftButton, {}, a);
    QCOMPARE(v->measurePoints().size(), 1);
}

void VectorViewTest::shapeTools()
{
    Fixture f;
    auto v = f.view();
    QVERIFY(v);
    v->SetCenter(113.65, 34.76);
    v->SetZoom(100);
    std::vector<RectangleSelection> rectangles;
    QStringList shapes;
    v->rectangleCallback = [&](const RectangleSelection &r) { rectangles.push_back(r); };
    v->shapeCallback = [&](quint8 code, const QString &text) { shapes << QStringLiteral("%1:%2").arg(code).arg(text); };

    // Rectangle selection: a drag; the corners in degrees, west-north then east-south.
    v->SelectRectangle();
    QTest::mousePress(v.get(), Qt::LeftButton, {}, QPoint(200, 200));
    QTest::mouseRelease(v.get(), Qt::LeftButton, {}, QPoint(600, 400));
    QCOMPARE(rectangles.size(), size_t(1));
    const QPointF nw = v->viewport().toMap(QPointF(200, 200));
    QVERIFY(std::abs(rectangles[0].x1 - nw.x()) < 1e-9 && std::abs(rectangles[0].y1 - nw.y()) < 1e-9);
    QVERIFY(rectangles[0].x2 > rectangles[0].x1 && rectangles[0].y2 < rectangles[0].y1);
    QVERIFY(shapes.isEmpty());

    // A circle: centre, then the radius in metres.
    v->DrawCircle();
    QTest::mousePress(v.get(), Qt::LeftButton, {}, QPoint(400, 300));
    QTest::mouseRelease(v.get(), Qt::LeftButton, {}, QPoint(500, 300));
    QCOMPARE(shapes.size(), 1);
    QVERIFY2(shapes[0].startsWith("9:"), qPrintable(shapes[0]));
    const double radius = shapes[0].mid(2).section(';', 0, 0).toDouble();
    QVERIFY(radius > 12e3 && radius < 13e3); // 100 of the 800 pixels that show 100 km

    // A polygon: three clicks and a double click; a route line: two clicks and a double click.
    v->DrawPolygon();
    for (const QPoint p : {QPoint(100, 100), QPoint(300, 100)})
        QTest::mouseClick(v.get(), Qt::LeftButton, {}, p);
    QTest::mouseClick(v.get(), Qt::LeftButton, {}, QPoint(300, 300));
    QTest::mouseDClick(v.get(), Qt::LeftButton, {}, QPoint(300, 300));
    QCOMPARE(shapes.size(), 2);
    QVERIFY(shapes[1].startsWith("7:"));
    QCOMPARE(shapes[1].count(';'), 3);
    v->DrawLine();
    QTest::mouseClick(v.get(), Qt::LeftButton, {}, QPoint(100, 100));
    QTest::mouseClick(v.get(), Qt::LeftButton, {}, QPoint(200, 200));
    QTest::mouseDClick(v.get(), Qt::LeftButton, {}, QPoint(200, 200));
    QCOMPARE(shapes.size(), 3);
    QVERIFY(shapes[2].startsWith("8:"));
    QCOMPARE(v->shapeCount(), 4);
}

void VectorViewTest::wheelAndMissingFiles()
{
    Fixture f;
    auto v = f.view();
    QVERIFY(v);
    v->SetZoom(300);
    QWheelEvent wheel(QPointF(400, 300), v->mapToGlobal(QPointF(400, 300)), QPoint(), QPoint(0, 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(v.get(), &wheel);
    QVERIFY(wheel.isAccepted());
    QCOMPARE(v->GetZoom(), 300.0);

    // A file that does not open: said so, the map stays; one that does not exist: said too.
    const auto before = v->map();
    f.dir.write("broken.geojson", "{\"type\":");
    QSignalSpy opened(v.get(), &Tfrmmapx::mapOpened);
    f.prompter.fileName = f.dir.path("broken.geojson");
    v->chooseMap();
    QVERIFY(opened.wait(10000));
    QCOMPARE(opened.first().first().toBool(), false);
    QVERIFY(f.prompter.asked.last().startsWith("提示|无法打开地图文件"));
    QCOMPARE(v->map(), before);
    QVERIFY(f.config.ReadConfig("MapFilename").isEmpty());
    f.prompter.fileName = f.dir.path("absent.gst");
    v->chooseMap();
    QVERIFY(f.prompter.asked.last().startsWith("提示|地图文件不存在"));

    // A good file is remembered.
    f.dir.write("line.geojson", R"({"type":"FeatureCollection","features":[{"type":"Feature","properties":{},)"
                                R"("geometry":{"type":"LineString","coordinates":[[113.6,34.7],[113.7,34.8]]}}]})");
    opened.clear();
    f.prompter.fileName = f.dir.path("line.geojson");
    v->chooseMap();
    QVERIFY(opened.wait(10000));
    QVERIFY(opened.first().first().toBool());
    QCOMPARE(f.config.ReadConfig("MapFilename"), f.dir.path("line.geojson"));

    // A remembered file that has gone leaves the map empty, without a message.
    QFile::remove(f.dir.path("line.geojson"));
    const qsizetype asked = f.prompter.asked.size();
    Tfrmmapx gone(f.config, f.prompter);
    QTest::qWait(200);
    QVERIFY(!gone.map());
    QCOMPARE(f.prompter.asked.size(), asked);
}

void VectorViewTest::panelMakesTheVectorView()
{
    Fixture f;
    MonitorOptions options;
    MapPanel panel(f.config, options, f.dir.path(), f.prompter);
    // Web maps are tested with their pages elsewhere; here a plain view stands in for them.
    panel.setViewFactory([](int type, QWidget *parent) { return type == 2 ? nullptr : new Tfrmmap(parent); });
    panel.resize(800, 600);
    panel.show();
    panel.switchMapType(2);
    auto *v = qobject_cast<Tfrmmapx *>(panel.currentView());
    QVERIFY(v);
    QAction *open = nullptr;
    for (QAction *a : panel.toolBar()->actions())
        if (a->text() == QStringLiteral("打开"))
            open = a;
    QVERIFY(open && open->isVisible());
    panel.switchMapType(0);
    QVERIFY(!open->isVisible());
}

// The vector view in the map panel, fed as the console feeds it with "全车描点" on: every
// time the panel asks, the fleet is queued again. "刷新", switching away and back, and a
// logout leave one symbol per vehicle of the user who is logged in, and none of another.
void VectorViewTest::eachVehicleOnceAndOnlyForItsUser()
{
    Fixture f;
    MonitorOptions options;
    MapPanel panel(f.config, options, f.dir.path(), f.prompter);
    panel.setViewFactory([](int type, QWidget *parent) { return type == 2 ? nullptr : new Tfrmmap(parent); });
    panel.resize(800, 600);
    panel.show();
    QVERIFY(QTest::qWaitForWindowExposed(&panel));
    panel.switchMapType(2);
    auto *v = qobject_cast<Tfrmmapx *>(panel.currentView());
    QVERIFY(v);
    QTRY_VERIFY_WITH_TIMEOUT(v->map(), 10000);
    std::vector<RGps> fleet{vehicle("豫A1", 113.6, 34.7), vehicle("豫A2", 113.7, 34.8)};
    const auto drawFleet = [&] {
        for (RGps &row : fleet)
            panel.QueueVehicle(&row);
    };
    connect(&panel, &MapPanel::redrawRequested, &panel, drawFleet);
    drawFleet();
    QTRY_VERIFY(panel.queue().isEmpty());
    QCOMPARE(v->symbols().size(), fleet.size());

    QAction *reload = nullptr;
    for (QAction *a : panel.toolBar()->actions())
        if (a->text() == QStringLiteral("刷新"))
            reload = a;
    QVERIFY(reload);
    QSignalSpy loaded(v, &Tfrmmap::pageLoaded);
    QTest::mouseClick(panel.toolBar()->widgetForAction(reload), Qt::LeftButton);
    QVERIFY(loaded.wait(10000));
    QTRY_VERIFY(panel.queue().isEmpty());
    QCOMPARE(v->symbols().size(), fleet.size());

    panel.switchMapType(0);
    panel.switchMapType(2);
    QTRY_VERIFY(panel.queue().isEmpty());
    QCOMPARE(v->symbols().size(), fleet.size());

    // Logout: the fleet is gone and so is every symbol, at once.
    fleet.clear();
    loaded.clear();
    panel.clearAll();
    QVERIFY(v->symbols().empty());
    QVERIFY(loaded.wait(10000));
    QVERIFY(v->symbols().empty());
}

QTEST_MAIN(VectorViewTest)
#include "test_vectorview.moc"
