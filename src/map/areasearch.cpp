/*
 * Helpers behind map annotations and the rectangle search. They build and check the body of a
 * UT003 upload, parse the rectangle text the map pages send, and copy out the FleetModel vehicles
 * that lie strictly inside that rectangle.
 */
#include "map/areasearch.h"

#include "fleet/fleetmodel.h"
#include "fleet/rgps.h"
#include "net/upload.h"

#include <cmath>

QString UT003Body(int fid, const QString &name, const QString &point)
{
    QString body;
    // An fid of 0 or below stands for a new annotation, so its body starts with fname.
    if (fid > 0)
        body += Upload::Element(QStringLiteral("fid"), QString::number(fid));
    return body + Upload::Element(QStringLiteral("fname"), name) + Upload::Element(QStringLiteral("fpoint"), point);
}

// The checks run name, point, then upload address, and the first failing one wins, so an empty
// name with an empty point reports only the name.
QString AnnotationProblem(const QString &name, const QString &point, const QString &uploadAddress)
{
    if (name.trimmed().isEmpty())
        return QString::fromUtf8(kAnnotationNameEmpty);
    if (point.trimmed().isEmpty())
        return QString::fromUtf8(kAnnotationPointEmpty);
    if (uploadAddress.isEmpty())
        return QString::fromUtf8(kNoUploadAddress);
    return QString();
}

std::optional<SearchRectangle> ParseSearchRectangle(const QString &text)
{
    QString t = text;
    // The web pages' two-corner form reads the same once the corners are joined.
    if (t.count(QLatin1Char(';')) == 1 && t.count(QLatin1Char(',')) == 2)
        t.replace(QLatin1Char(';'), QLatin1Char(','));
    // E.g. "116.1,39.8;116.5,40.1" has one ';' and two ',', so it arrives here as
    // "116.1,39.8,116.5,40.1" and splits into four fields.
    const QStringList f = t.split(QLatin1Char(','));
    if (f.size() != 4)
        return std::nullopt;
    double v[4];
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        v[i] = f[i].trimmed().toDouble(&ok);
        // A field that is not a number or is infinite rejects the whole text.
        if (!ok || !std::isfinite(v[i]))
            return std::nullopt;
    }
    return SearchRectangle{v[0], v[1], v[2], v[3]};
}

QList<SearchHit> VehiclesInside(const FleetModel &model, const SearchRectangle &r)
{
    const double west = std::min(r.x1, r.x2), east = std::max(r.x1, r.x2);
    const double south = std::min(r.y1, r.y2), north = std::max(r.y1, r.y2);
    QList<SearchHit> hits;
    for (const RGps *row : model.vehiclesInIndexOrder()) {
        if (!row)
            continue;
        // The comparisons are strict, so a rectangle with x1 == x2 or y1 == y2 finds nothing.
        if (!(west < row->longitude && row->longitude < east && south < row->latitude && row->latitude < north))
            continue;
        hits.append(SearchHit{row->plate, row->gpsTime, row->companyName, row->speed, row->direction, row->address,
                              row->simNumber, row->terminalNo, true});
    }
    return hits;
}

std::pair<double, double> CentreOf(const SearchRectangle &r)
{
    return {(r.x1 + r.x2) / 2, (r.y1 + r.y2) / 2};
}
