#pragma once

#include <QColor>
#include <QImage>
#include <QPointF>
#include <QPolygonF>
#include <QRectF>
#include <QSize>
#include <QString>
#include <QVector>

#include <atomic>
#include <memory>
#include <optional>
#include <vector>

// The local vector map behind the view of map type 2: layers read once with GDAL/OGR into
// memory (WGS-84 degrees), drawn into an image off the user-interface thread.
struct VectorFeature
{
    enum class Kind { Point, Line, Area };
    Kind kind = Kind::Area;
    QVector<QPolygonF> parts; // points: one part with one point each
    QString label;
    QRectF bounds;
};

struct VectorLayer
{
    QString name;
    std::vector<VectorFeature> features;
    QRectF bounds; // lon/lat, x = longitude, y = latitude
};

class VectorMap
{
public:
    std::vector<VectorLayer> layers;
    QString source; // the file it was opened from

    QRectF bounds() const;
    size_t featureCount() const;

    // A geoset (".gst", its tables in order) or any single file OGR reads (MapInfo TAB/MIF,
    // Shapefile, GeoJSON, GeoPackage: every layer of it). Layers in another reference system
    // are turned into WGS-84. Nothing, with `error` set, when no layer could be read.
    static std::shared_ptr<const VectorMap> Open(const QString &path, QString *error = nullptr);
    // The demo map that comes with the program (installed beside it, or made by the build);
    // empty when there is none.
    static QString DemoMapFile();
};

// What part of the map the view shows: centre in degrees and the width of the view in
// kilometres ("Zoom"), on a screen of `size` pixels. The map is drawn in an equirectangular
// projection true to scale at the centre's latitude.
struct MapViewport
{
    double centreLon = 113.65;
    double centreLat = 34.76;
    double zoomKm = 1000;
    QSize size{800, 600};

    double pixelsPerKm() const;
    QPointF toScreen(double lon, double lat) const;
    QPointF toMap(QPointF screen) const; // x = lon, y = lat
    // The view moves by a screen offset (a pan drag of `delta` pixels).
    void panBy(QPointF delta);
    // Fits a lon/lat rectangle (the whole map).
    void fit(const QRectF &lonLat);
    QRectF visibleLonLat() const;
    bool operator==(const MapViewport &) const = default;
};

// The great-circle distance in metres between two WGS-84 points.
double GreatCircleMetres(double lon1, double lat1, double lon2, double lat2);

// The measuring label: above 1000 metres the whole metres divided by 1000 and " km"
// (1234.7 m: "1.234 km"), otherwise the whole metres and " m".
QString MeasureLabel(double metres);

// Draws the layers into an image the size of the viewport. `cancel` set by a newer request
// stops the drawing early (the image is then incomplete and not used).
QImage RenderVectorMap(const VectorMap &map, const MapViewport &view, const std::atomic<int> *generation = nullptr,
                       int myGeneration = 0);
