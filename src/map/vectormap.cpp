/*
 * Loads vector map files through GDAL/OGR into plain Qt geometry in WGS-84 degrees, and maps and
 * draws that geometry for a viewport. readDataset opens one dataset, reprojects each layer whose
 * reference system differs from WGS-84, flattens each feature's geometry into polygon parts with
 * addGeometry, and adds up feature and layer bounds. VectorMap::Open runs it for a single file, or
 * once per table of a geoset in table order. MapViewport converts between degrees and pixels with
 * a local equirectangular scale fixed at the centre latitude. RenderVectorMap folds that same
 * scale into a QTransform, draws areas and lines first, and draws point markers with
 * non-overlapping names last.
 */
#include "map/vectormap.h"

#include "map/geoset.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QDebug>
#include <QPainter>
#include <QPainterPath>
#include <QTransform>

#include <cmath>
#include <mutex>

#include <cpl_error.h>
#include <gdal_priv.h>
#include <ogr_spatialref.h>
#include <ogrsf_frmts.h>

namespace {

// Kilometres per degree of latitude, treated as the same at every latitude; it is the y scale in
// toScreen, toMap, fit and the render transform.
constexpr double kKmPerDegreeLat = 110.574;
// kmPerDegreeLon multiplies this by the cosine of the latitude to get the x scale.
constexpr double kKmPerDegreeLonAtEquator = 111.320;
// Mean earth radius, used only by GreatCircleMetres.
constexpr double kEarthRadiusMetres = 6371008.8;

// GDAL's own messages go to the program's log, not straight to the terminal.
void CPL_STDCALL logGdalMessage(CPLErr level, CPLErrorNum, const char *message)
{
    // CPLErr orders None, Debug, Warning, Failure, Fatal, so debug chatter is dropped and only
    // warnings and errors reach the log.
    if (level >= CE_Warning)
        qInfo().noquote() << "gdal:" << QString::fromUtf8(message);
}

void registerDrivers()
{
    // call_once installs the handler and registers the drivers exactly once, even when two views
    // open maps at the same moment. GDALAllRegister has to run before any GDALDataset::Open, or no
    // driver would recognise the files.
    static std::once_flag once;
    std::call_once(once, [] {
        CPLSetErrorHandler(logGdalMessage);
        GDALAllRegister();
    });
}

// Copies the curve's vertices in order as x = first axis, y = second axis; with the traditional
// GIS order set in readDataset that is x = longitude, y = latitude.
QPolygonF ring(const OGRSimpleCurve &curve)
{
    QPolygonF out;
    const int n = curve.getNumPoints();
    out.reserve(n);
    for (int i = 0; i < n; ++i)
        out.append(QPointF(curve.getX(i), curve.getY(i)));
    return out;
}

// Adds the parts of a geometry to `f`, keeping the kind of its first simple part.
void addGeometry(const OGRGeometry *g, VectorFeature &f, bool &kindSet)
{
    // A null or empty geometry adds nothing; a feature left with no parts is skipped by
    // readDataset.
    if (!g || g->IsEmpty())
        return;
    // Only the first simple part sets the kind. A collection holding a point and then a polygon
    // stays Kind::Point, so the renderer treats every part of it as point markers.
    const auto setKind = [&](VectorFeature::Kind k) {
        if (!kindSet) {
            f.kind = k;
            kindSet = true;
        }
    };
    switch (wkbFlatten(g->getGeometryType())) {
    case wkbPoint: {
        const auto *p = g->toPoint();
        setKind(VectorFeature::Kind::Point);
        // A point is stored as a one-vertex polygon, so points, lines and rings share the single
        // `parts` container.
        f.parts.append(QPolygonF{QPointF(p->getX(), p->getY())});
        break;
    }
    case wkbLineString:
    case wkbLinearRing:
        setKind(VectorFeature::Kind::Line);
        f.parts.append(ring(*g->toSimpleCurve()));
        break;
    // Each polygon becomes its exterior ring followed by its interior rings, each as its own part;
    // the odd-even fill in RenderVectorMap turns the inner rings into holes.
    case wkbPolygon: {
        setKind(VectorFeature::Kind::Area);
        const auto *poly = g->toPolygon();
        for (const OGRLinearRing *r : *poly)
            f.parts.append(ring(*r));
        break;
    }
    case wkbMultiPoint:
    case wkbMultiLineString:
    case wkbMultiPolygon:
    case wkbGeometryCollection:
        // Multi-geometries and collections recurse with the same kindSet, so nested collections
        // flatten into one feature with one kind.
        for (const OGRGeometry *part : *g->toGeometryCollection())
            addGeometry(part, f, kindSet);
        break;
    default: {
        // Curves and other kinds: their linear approximation.
        std::unique_ptr<OGRGeometry> linear(g->getLinearGeometry());
        // The recursion happens only when linearising changed the geometry type; a type that comes
        // back unchanged would otherwise recurse without end.
        if (linear && wkbFlatten(linear->getGeometryType()) != wkbFlatten(g->getGeometryType()))
            addGeometry(linear.get(), f, kindSet);
        break;
    }
    }
}

// Takes the first string field whose lower-cased name is one of the three label names; failing
// that, the first string field of any name; with no string field, an empty label. Fields (ID
// integer, CODE string, Name string) give Name's value; fields (ID, CODE) give CODE's.
QString labelOf(OGRFeature &feature)
{
    const OGRFeatureDefn *defn = feature.GetDefnRef();
    int fallback = -1;
    for (int i = 0; i < defn->GetFieldCount(); ++i) {
        const OGRFieldDefn *field = defn->GetFieldDefn(i);
        if (field->GetType() != OFTString)
            continue;
        const QString name = QString::fromUtf8(field->GetNameRef()).toLower();
        if (name == QLatin1String("name") || name == QLatin1String("n") || name == QLatin1String("名称"))
            return QString::fromUtf8(feature.GetFieldAsString(i));
        if (fallback < 0)
            fallback = i;
    }
    return fallback >= 0 ? QString::fromUtf8(feature.GetFieldAsString(fallback)) : QString();
}

void readDataset(const QString &path, VectorMap &map, QStringList &problems)
{
    // Opened read-only with vector drivers only. When no driver accepts the file, only its file
    // name is recorded, and Open uses it for the error text.
    GDALDatasetUniquePtr ds(GDALDataset::Open(path.toUtf8().constData(), GDAL_OF_VECTOR | GDAL_OF_READONLY));
    if (!ds) {
        problems.append(QFileInfo(path).fileName());
        return;
    }
    OGRSpatialReference wgs84;
    wgs84.SetWellKnownGeogCS("WGS84");
    // Traditional GIS order makes WGS-84 points come out as longitude then latitude, matching x =
    // lon in every QPointF here.
    wgs84.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    for (OGRLayer *layer : ds->GetLayers()) {
        VectorLayer out;
        out.name = QString::fromUtf8(layer->GetName());
        std::unique_ptr<OGRCoordinateTransformation> toWgs;
        if (const OGRSpatialReference *srs = layer->GetSpatialRef()) {
            // The layer's reference is copied, because the axis strategy can only be set on a
            // non-const object.
            OGRSpatialReference source(*srs);
            source.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
            // A layer already in WGS-84, or one with no reference system at all, is taken as
            // degrees and keeps its coordinates.
            if (!source.IsSame(&wgs84))
                toWgs.reset(OGRCreateCoordinateTransformation(&source, &wgs84));
        }
        for (const auto &feature : *layer) {
            OGRGeometry *g = feature->GetGeometryRef();
            if (!g)
                continue;
            // transform rewrites the feature's own geometry in place. A feature that fails to
            // transform is dropped, and the rest of the layer is still read.
            if (toWgs && g->transform(toWgs.get()) != OGRERR_NONE)
                continue;
            VectorFeature f;
            bool kindSet = false;
            addGeometry(g, f, kindSet);
            if (f.parts.isEmpty())
                continue;
            f.label = labelOf(*feature);
            // The feature's bounds are the union of its parts' bounding rectangles, starting from
            // the first part.
            for (const QPolygonF &part : std::as_const(f.parts))
                f.bounds = f.bounds.isNull() ? part.boundingRect() : f.bounds.united(part.boundingRect());
            // A point has an empty rectangle: give it a tiny one so that unions keep it.
            if (f.bounds.width() == 0 && f.bounds.height() == 0)
                f.bounds = QRectF(f.bounds.topLeft(), QSizeF(1e-9, 1e-9));
            // Layer bounds accumulate feature bounds the same way; a layer that kept no features
            // is not added to the map.
            out.bounds = out.bounds.isNull() ? f.bounds : out.bounds.united(f.bounds);
            out.features.push_back(std::move(f));
        }
        if (!out.features.empty())
            map.layers.push_back(std::move(out));
    }
}

} // namespace

// Union of all layer bounds; with no layers it stays a null rectangle, which MapViewport::fit
// ignores.
QRectF VectorMap::bounds() const
{
    QRectF all;
    for (const VectorLayer &l : layers)
        all = all.isNull() ? l.bounds : all.united(l.bounds);
    return all;
}

size_t VectorMap::featureCount() const
{
    size_t n = 0;
    for (const VectorLayer &l : layers)
        n += l.features.size();
    return n;
}

// Drivers are registered first. A geoset that cannot be read returns null, leaving the error text
// to Geoset::Read. Otherwise each table or the single file is read in turn, and unreadable tables
// are tolerated as long as at least one layer results.
std::shared_ptr<const VectorMap> VectorMap::Open(const QString &path, QString *error)
{
    registerDrivers();
    auto map = std::make_shared<VectorMap>();
    map->source = path;
    QStringList problems;
    if (path.endsWith(QLatin1String(".gst"), Qt::CaseInsensitive)) {
        const std::optional<Geoset> geoset = Geoset::Read(path, error);
        if (!geoset)
            return nullptr;
        for (const QString &table : geoset->tables)
            readDataset(table, *map, problems);
    } else {
        readDataset(path, *map, problems);
    }
    // There are two failure texts. If any file failed to open, the message lists those file names
    // joined by the separator. If every file opened but none gave a drawable feature, the message
    // names the path.
    if (map->layers.empty()) {
        if (error)
            *error = problems.isEmpty() ? QCoreApplication::translate("VectorMap", "地图文件中没有可显示的图形：%1").arg(QFileInfo(path).fileName())
                                        : QCoreApplication::translate("VectorMap", "无法打开地图文件：%1").arg(problems.join(QCoreApplication::translate("VectorMap", "、")));
        return nullptr;
    }
    return map;
}

// Prefers the map installed relative to the executable, then a path compiled in through
// FLEET_DEMO_MAP; an empty string when neither exists.
QString VectorMap::DemoMapFile()
{
    const QString installed = QDir(QCoreApplication::applicationDirPath())
                                  .absoluteFilePath(QStringLiteral("../share/fleet-console/maps/demo/china.gst"));
    if (QFileInfo::exists(installed))
        return QDir::cleanPath(installed);
#ifdef FLEET_DEMO_MAP
    if (QFileInfo::exists(QStringLiteral(FLEET_DEMO_MAP)))
        return QStringLiteral(FLEET_DEMO_MAP);
#endif
    return QString();
}

// zoomKm is the view width in km: an 800-pixel view at 1000 km gives 0.8 px/km. A zoom of zero or
// less falls back to 1.
double MapViewport::pixelsPerKm() const
{
    return zoomKm > 0 ? size.width() / zoomKm : 1;
}

namespace {
// The cosine is clamped at 0.01, so near the poles the x scale never reaches zero and toMap never
// divides by it. At 60° the result is 111.32 × 0.5 = 55.66 km per degree.
double kmPerDegreeLon(double lat)
{
    return kKmPerDegreeLonAtEquator * std::max(0.01, std::cos(lat * M_PI / 180.0));
}
} // namespace

// The y axis is negated because screen y grows downward. With the default viewport (centre 113.65,
// 34.76; zoom 1000; 800×600), k = 0.8 and one degree east is about 91.46 km, or 73.2 px, so the
// point lands at x ≈ 473.2.
QPointF MapViewport::toScreen(double lon, double lat) const
{
    const double k = pixelsPerKm();
    return QPointF(size.width() / 2.0 + (lon - centreLon) * kmPerDegreeLon(centreLat) * k,
                   size.height() / 2.0 - (lat - centreLat) * kKmPerDegreeLat * k);
}

// The exact inverse of toScreen, using the same centre-latitude scale.
QPointF MapViewport::toMap(QPointF screen) const
{
    const double k = pixelsPerKm();
    return QPointF(centreLon + (screen.x() - size.width() / 2.0) / (kmPerDegreeLon(centreLat) * k),
                   centreLat - (screen.y() - size.height() / 2.0) / (kKmPerDegreeLat * k));
}

void MapViewport::panBy(QPointF delta)
{
    // Dragging the content by delta moves the centre the opposite way: the new centre is the map
    // point that lay at the screen centre minus delta. Latitude is clamped to ±89 so the cosine
    // scale stays usable.
    const QPointF c = toMap(QPointF(size.width() / 2.0 - delta.x(), size.height() / 2.0 - delta.y()));
    centreLon = c.x();
    centreLat = std::clamp(c.y(), -89.0, 89.0);
}

void MapViewport::fit(const QRectF &r)
{
    // A null rectangle, or one with negative width or height, leaves the viewport unchanged.
    if (r.isNull() || !r.isValid())
        return;
    centreLon = r.center().x();
    centreLat = r.center().y();
    const double widthKm = r.width() * kmPerDegreeLon(centreLat);
    const double heightKm = r.height() * kKmPerDegreeLat;
    const double aspect = size.height() > 0 ? double(size.width()) / size.height() : 1;
    // The height is scaled by the aspect ratio so it can be compared as a width. On 800×600, a
    // 10°×10° box at 30° N gives widthKm 964 and heightKm 1105.7 × 1.333 = 1474.3, so zoomKm =
    // 1474.3 × 1.05 ≈ 1548. The 0.1 km floor keeps a single point from giving zero zoom.
    zoomKm = std::max({widthKm, heightKm * aspect, 0.1}) * 1.05;
}

QRectF MapViewport::visibleLonLat() const
{
    const QPointF a = toMap(QPointF(0, 0));
    const QPointF b = toMap(QPointF(size.width(), size.height()));
    // The top-left pixel gives the west longitude and north latitude, and the bottom-right gives
    // east and south. The rectangle is built with y increasing northward, the same orientation as
    // the feature bounds it is tested against.
    return QRectF(QPointF(a.x(), b.y()), QPointF(b.x(), a.y()));
}

double GreatCircleMetres(double lon1, double lat1, double lon2, double lat2)
{
    const double r = M_PI / 180.0;
    const double dLat = (lat2 - lat1) * r;
    const double dLon = (lon2 - lon1) * r;
    const double a = std::sin(dLat / 2) * std::sin(dLat / 2)
                     + std::cos(lat1 * r) * std::cos(lat2 * r) * std::sin(dLon / 2) * std::sin(dLon / 2);
    // Haversine formula. Clamping sqrt(a) at 1 keeps asin in its domain when rounding pushes a
    // just above 1 for nearly antipodal points.
    return 2 * kEarthRadiusMetres * std::asin(std::min(1.0, std::sqrt(a)));
}

QString MeasureLabel(double metres)
{
    // Negative distances show as 0 m, and fractions are cut off, not rounded.
    const qint64 whole = qint64(std::floor(std::max(0.0, metres)));
    // The test is strictly greater, so exactly 1000 m stays "1000 m". 'g' with 12 digits drops
    // trailing zeros, so 2000 m becomes "2 km".
    if (whole > 1000)
        return QString::number(double(whole) / 1000.0, 'g', 12) + QStringLiteral(" km");
    return QString::number(whole) + QStringLiteral(" m");
}

QImage RenderVectorMap(const VectorMap &map, const MapViewport &view, const std::atomic<int> *generation,
                       int myGeneration)
{
    // expandedTo keeps the image at least 1×1, so a zero-size viewport still yields a valid image.
    QImage image(view.size.expandedTo(QSize(1, 1)), QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(0xc9, 0xdd, 0xec)); // sea
    // A newer request bumps the shared counter. The check runs before each feature, and a stale
    // render returns a null QImage.
    const auto stale = [&] { return generation && generation->load() != myGeneration; };
    const QRectF visible = view.visibleLonLat();
    const double k = view.pixelsPerKm();
    const double sx = kmPerDegreeLon(view.centreLat) * k;
    const double sy = kKmPerDegreeLat * k;
    // MapViewport::toScreen as an affine matrix: x = sx·lon + (w/2 − centreLon·sx) and y = −sy·lat
    // + (h/2 + centreLat·sy). This lets the painter map whole polygons at once.
    const QTransform toScreen(sx, 0, 0, -sy, view.size.width() / 2.0 - view.centreLon * sx,
                              view.size.height() / 2.0 + view.centreLat * sy);
    // Area fills cycle through these four colours by layer index.
    static const QColor fills[] = {QColor(0xf1, 0xec, 0xdc), QColor(0xf7, 0xf4, 0xea, 160), QColor(0xdd, 0xe8, 0xd5),
                                   QColor(0xe5, 0xdc, 0xe8)};
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    std::vector<std::pair<QPointF, QString>> labels;
    for (size_t li = 0; li < map.layers.size(); ++li) {
        const VectorLayer &layer = map.layers[li];
        // Whole layers outside the visible rectangle are skipped before their features are looked
        // at.
        if (!layer.bounds.intersects(visible) && !visible.contains(layer.bounds))
            continue;
        // The first layer gets a heavier outline. The cosmetic pen keeps widths in pixels despite
        // the degree-scaled transform.
        QPen outline(QColor(0x99, 0x90, 0x88), li == 0 ? 1.2 : 0.7);
        outline.setCosmetic(true);
        for (const VectorFeature &f : layer.features) {
            if (stale())
                return {};
            if (!f.bounds.intersects(visible))
                continue;
            switch (f.kind) {
            case VectorFeature::Kind::Area: {
                // The transform is set again for each feature because the label pass later resets
                // it.
                p.setTransform(toScreen);
                p.setPen(outline);
                p.setBrush(fills[li % 4]);
                QPainterPath path;
                path.setFillRule(Qt::OddEvenFill);
                for (const QPolygonF &part : f.parts)
                    path.addPolygon(part);
                p.drawPath(path);
                break;
            }
            case VectorFeature::Kind::Line:
                p.setTransform(toScreen);
                p.setPen(outline);
                p.setBrush(Qt::NoBrush);
                for (const QPolygonF &part : f.parts)
                    p.drawPolyline(part);
                break;
            // Points are not painted here. Their screen positions and labels are collected and
            // drawn after all areas and lines, so no fill covers them.
            case VectorFeature::Kind::Point:
                for (const QPolygonF &part : f.parts)
                    for (const QPointF &pt : part)
                        labels.emplace_back(toScreen.map(pt), f.label);
                break;
            }
        }
    }
    // Places and their names on top of every area.
    p.resetTransform();
    // The label pass draws in pixels, with no transform.
    p.setPen(QColor(0x55, 0x4e, 0x48));
    p.setBrush(QColor(0x55, 0x4e, 0x48));
    QFont font = p.font();
    font.setPixelSize(12);
    p.setFont(font);
    const QFontMetrics metrics(font);
    std::vector<QRect> taken;
    // Labels keep collection order, so the first one placed wins a collision. The marker dot is
    // drawn even when its name is left out.
    for (const auto &[at, text] : labels) {
        p.drawEllipse(at, 2, 2);
        if (text.isEmpty())
            continue;
        // boundingRect is relative to the text baseline, so shifting it by the same (4, −4) as
        // drawText gives the box the name will occupy.
        const QRect box = metrics.boundingRect(text).translated(at.toPoint() + QPoint(4, -4));
        // A name that would cover another is left out at this zoom.
        if (std::any_of(taken.begin(), taken.end(), [&](const QRect &r) { return r.intersects(box); }))
            continue;
        taken.push_back(box);
        p.drawText(at + QPointF(4, -4), text);
    }
    return image;
}
