/*
 * Checks the vector map's file and geometry rules. It covers parsing geoset text into a name and
 * an ordered list of table paths, the distance label and great-circle formula behind the measure
 * tool, and the viewport's mapping between screen pixels and degrees. It also covers
 * VectorMap::Open on the demo map, on a lone GeoJSON file, and on files that must fail. Each test
 * builds its own input, and the file tests write theirs into a TestFolder.
 */
#include "app/gbk.h"
#include "map/geoset.h"
#include "map/vectormap.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

TEST(Geoset, ReadsTheTablesInOrder)
{
    // The text is GBK-encoded first, so Parse must decode GBK to return the name 河南 and the 省界
    // file name intact.
    const QByteArray text = Gbk::encode(QStringLiteral(
        "\r\n!GEOSET\r\n!VERSION 100\r\nbegin_metadata\r\n"
        "\"\\GEOSET\\NAME\" = \"河南\"\r\n"
        "\"\\TABLE\\2\\FILE\" = \"roads\\main.tab\"\r\n"
        "\"\\TABLE\\1\\FILE\" = \"省界.tab\"\r\n"
        "\"\\table\\3\\file\" = \"hidden.tab\"\r\n"
        "\"\\TABLE\\3\\ISVISIBLE\" = \"FALSE\"\r\n"
        "\"\\TABLE\\10\\FILE\" = \"/abs/poi.tab\"\r\n"
        "a line that is no pair\r\n"
        "end_metadata\r\n"));
    QString error;
    const auto g = Geoset::Parse(text, "/maps/henan", &error);
    ASSERT_TRUE(g.has_value()) << error.toStdString();
    EXPECT_EQ(g->name, "河南");
    // Tables come in number order 1, 2, 10, not in line order and not as text (as text, 10 would
    // sort before 2). Relative names are joined to the folder with backslashes made slashes, and
    // the absolute one is kept. Table 3, with lower-case keys and ISVISIBLE FALSE, is absent.
    EXPECT_EQ(g->tables, (QStringList{"/maps/henan/省界.tab", "/maps/henan/roads/main.tab", "/abs/poi.tab"}));
}

TEST(Geoset, RefusesWhatIsNoGeoset)
{
    struct Case { const char *text; const char *why; };
    // Each case must fail with a non-empty error: no header, a header without tables, a table only
    // marked invisible (lower-case false still counts), an empty file name, a non-numeric table
    // number, and bytes before the header.
    const Case cases[] = {
        {"", "没有 !GEOSET"},
        {"!TABLE\r\n\"\\TABLE\\1\\FILE\" = \"a.tab\"\r\n", "没有 !GEOSET"},
        {"!GEOSET\r\nbegin_metadata\r\nend_metadata\r\n", "没有图层"},
        {"!GEOSET\r\n\"\\TABLE\\1\\FILE\" = \"a.tab\"\r\n\"\\TABLE\\1\\ISVISIBLE\" = \"false\"\r\n", "没有图层"},
        {"!GEOSET\r\n\"\\TABLE\\1\\FILE\" = \"\"\r\n", "没有图层"},
        {"!GEOSET\r\n\"\\TABLE\\x\\FILE\" = \"a.tab\"\r\n", "没有图层"},
        {"\xff\xfe\x00\x01!GEOSET", "没有 !GEOSET"},
    };
    for (const Case &c : cases) {
        QString error;
        EXPECT_FALSE(Geoset::Parse(QByteArray(c.text), "/m", &error).has_value()) << c.text;
        EXPECT_FALSE(error.isEmpty()) << c.text;
    }
    QString error;
    EXPECT_FALSE(Geoset::Read("/nonexistent/map.gst", &error).has_value());
    EXPECT_TRUE(error.contains("无法读取"));
}

TEST(VectorMapTools, MeasureLabels)
{
    // Up to 1000 the label is whole metres rounded down, so 999.99 gives 999 m and 1000.9 still
    // gives 1000 m. From 1001.0 it is kilometres with at most three decimals, cut rather than
    // rounded (1234.7 gives 1.234 km), with trailing zeros dropped (1500 gives 1.5 km).
    const std::pair<double, const char *> cases[] = {
        {1234.7, "1.234 km"}, {1000.0, "1000 m"}, {1000.9, "1000 m"}, {1001.0, "1.001 km"},
        {999.99, "999 m"},    {0.4, "0 m"},       {1500.0, "1.5 km"}, {123456.0, "123.456 km"},
    };
    for (const auto &[metres, text] : cases)
        EXPECT_EQ(MeasureLabel(metres), QString::fromUtf8(text)) << metres;
}

TEST(VectorMapTools, GreatCircleDistances)
{
    // One degree of latitude, and 北京 to 上海 (about 1068 km).
    EXPECT_NEAR(GreatCircleMetres(113.0, 34.0, 113.0, 35.0), 111195, 50);
    EXPECT_NEAR(GreatCircleMetres(116.4074, 39.9042, 121.4737, 31.2304), 1067e3, 3e3);
    // Equal points must give exactly zero, with no rounding residue.
    EXPECT_DOUBLE_EQ(GreatCircleMetres(113.5, 34.5, 113.5, 34.5), 0);
}

TEST(VectorMapTools, ScreenAndMapAgree)
{
    // zoomKm is the ground width across size.width(), so here 1000 pixels show 100 km, about 100 m
    // per pixel.
    MapViewport v;
    v.centreLon = 113.65;
    v.centreLat = 34.76;
    v.zoomKm = 100;
    v.size = QSize(1000, 500);
    // The centre is the middle of the screen; screen and map round-trip.
    const QPointF mid = v.toScreen(113.65, 34.76);
    EXPECT_DOUBLE_EQ(mid.x(), 500);
    EXPECT_DOUBLE_EQ(mid.y(), 250);
    for (const QPointF screen : {QPointF(0, 0), QPointF(1000, 500), QPointF(123.5, 456.25)}) {
        const QPointF m = v.toMap(screen);
        const QPointF back = v.toScreen(m.x(), m.y());
        EXPECT_NEAR(back.x(), screen.x(), 1e-6);
        EXPECT_NEAR(back.y(), screen.y(), 1e-6);
    }
    // The zoom is the width of the view: the two side edges are 100 km apart.
    const QPointF left = v.toMap(QPointF(0, 250));
    const QPointF right = v.toMap(QPointF(1000, 250));
    EXPECT_NEAR(GreatCircleMetres(left.x(), left.y(), right.x(), right.y()), 100e3, 500);
    // North is up.
    EXPECT_GT(v.toMap(QPointF(500, 0)).y(), v.toMap(QPointF(500, 500)).y());
    // A drag to the right shows what lay to the west.
    MapViewport dragged = v;
    // Moving the content 100 pixels right moves the centre west and leaves latitude unchanged.
    dragged.panBy(QPointF(100, 0));
    EXPECT_LT(dragged.centreLon, v.centreLon);
    EXPECT_NEAR(dragged.centreLat, v.centreLat, 1e-9);
    // Fitting a rectangle shows all of it.
    MapViewport fit = v;
    // QRectF takes x, y, width and height, so this box spans longitude 73.5 to 135 and latitude 18
    // to 53.5. fit must pick a centre and zoom whose visible box covers all of it.
    const QRectF china(73.5, 18.0, 61.5, 35.5);
    fit.fit(china);
    EXPECT_TRUE(fit.visibleLonLat().contains(china));
}

TEST(VectorMapFiles, DemoMapAndOtherFiles)
{
    const QString demo = VectorMap::DemoMapFile();
    ASSERT_FALSE(demo.isEmpty());
    QString error;
    const auto map = VectorMap::Open(demo, &error);
    ASSERT_TRUE(map) << error.toStdString();
    ASSERT_EQ(map->layers.size(), 3u);
    EXPECT_EQ(map->layers[0].name, "provinces");
    EXPECT_EQ(map->layers[0].features.size(), 34u);
    QStringList places;
    for (const VectorFeature &f : map->layers[2].features)
        places << f.label;
    EXPECT_TRUE(places.contains("郑州")) << places.mid(0, 5).join(",").toStdString(); // GBK names read back
    // This box covers longitude 70 to 140 and latitude 0 to 60.
    EXPECT_TRUE(QRectF(70, 0, 70, 60).contains(map->bounds()));

    // A single GeoJSON file, and files that do not open.
    TestFolder dir;
    dir.write("line.geojson", R"({"type":"FeatureCollection","features":[{"type":"Feature","properties":{"name":"路"},)"
                              R"("geometry":{"type":"LineString","coordinates":[[113.6,34.7],[113.7,34.8]]}}]})");
    // A lone GeoJSON file opens as one layer, and its LineString becomes a Line feature labelled
    // from properties.name.
    const auto line = VectorMap::Open(dir.path("line.geojson"), &error);
    ASSERT_TRUE(line) << error.toStdString();
    ASSERT_EQ(line->featureCount(), 1u);
    EXPECT_EQ(line->layers[0].features[0].kind, VectorFeature::Kind::Line);
    EXPECT_EQ(line->layers[0].features[0].label, "路");

    dir.write("broken.geojson", "{\"type\":\"FeatureCollection\",\"features\":[{");
    dir.write("nothing.tab", "!table\r\n");
    dir.write("missing.gst", "!GEOSET\r\n\"\\TABLE\\1\\FILE\" = \"gone.tab\"\r\n");
    // Each of these must return no map and set the error: truncated JSON, a .tab with only its
    // header, a geoset whose table file is absent, and a path that does not exist.
    for (const char *bad : {"broken.geojson", "nothing.tab", "missing.gst", "absent.shp"}) {
        error.clear();
        EXPECT_FALSE(VectorMap::Open(dir.path(bad), &error)) << bad;
        EXPECT_FALSE(error.isEmpty()) << bad;
    }
}

} // namespace
