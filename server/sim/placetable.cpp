/*
 * Loads a table of places from GBK text with comma-separated fields and answers position queries
 * against it. fromText keeps each accepted place in m_places and indexes it by id in m_index.
 * Places with coordinates are also listed in m_located and in m_grid, keyed by one-degree cell.
 * nearest and within search that grid around a position. describe joins nearest, fullName, bearing
 * and directionName into readable text. Positions are in degrees and distances in kilometres on a
 * sphere.
 */
#include "sim/placetable.h"

#include "app/gbk.h"

#include <QFile>

#include <cmath>

namespace {

// Coordinates in the file are in units of 1/360000 degree, so 41904000 reads as 116.4°.
constexpr double kUnits = 360000.0;
constexpr double kEarthRadiusKm = 6371.0;
constexpr double kPi = 3.14159265358979323846;

double rad(double deg) { return deg * kPi / 180.0; }

} // namespace

PlaceTable PlaceTable::fromText(const QByteArray &gbkText)
{
    PlaceTable t;
    const QString text = Gbk::decode(gbkText);
    const auto lines = QStringView(text).split(QLatin1Char('\n'));
    for (QStringView line : lines) {
        line = line.trimmed();
        const auto f = line.split(QLatin1Char(','));
        // Lines with fewer than five fields, blank lines included, are skipped.
        if (f.size() < 5)
            continue;
        Place p;
        bool ok = false;
        p.parent = f[0].toInt();
        p.id = f[1].toInt(&ok);
        // An id that does not read, or one already seen, skips the line, so the first record of an
        // id wins.
        if (!ok || t.m_index.contains(p.id))
            continue;
        p.name = f[2].toString();
        p.lng = f[3].toDouble() / kUnits;
        p.lat = f[4].toDouble() / kUnits;
        // The sixth field is optional; without it the level is 0.
        p.level = f.size() > 5 ? f[5].toInt() : 0;
        t.m_index.insert(p.id, int(t.m_places.size()));
        t.m_places.append(p);
        // Only places with both coordinates at least 1 are searchable. Others stay reachable by
        // id, for example as parents in fullName.
        if (p.lng >= 1 && p.lat >= 1) {
            const int pos = int(t.m_places.size()) - 1;
            t.m_located.append(pos);
            t.m_grid[cellKey(int(std::floor(p.lng)), int(std::floor(p.lat)))].append(pos);
        }
    }
    return t;
}

std::optional<PlaceTable> PlaceTable::load(const QString &file)
{
    // An empty name reads the resource table. A table with no located place counts as a failure.
    QFile f(file.isEmpty() ? QStringLiteral(":/MYDB/city") : file);
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    PlaceTable t = fromText(f.readAll());
    if (t.m_located.isEmpty())
        return std::nullopt;
    return t;
}

const PlaceTable::Place *PlaceTable::byId(int id) const
{
    const auto it = m_index.constFind(id);
    return it == m_index.cend() ? nullptr : &m_places[*it];
}

double PlaceTable::distanceKm(double lng1, double lat1, double lng2, double lat2)
{
    const double dlat = rad(lat2 - lat1);
    const double dlng = rad(lng2 - lng1);
    const double a = std::sin(dlat / 2) * std::sin(dlat / 2)
                     + std::cos(rad(lat1)) * std::cos(rad(lat2)) * std::sin(dlng / 2) * std::sin(dlng / 2);
    return 2 * kEarthRadiusKm * std::asin(std::min(1.0, std::sqrt(a)));
}

double PlaceTable::bearing(double lng1, double lat1, double lng2, double lat2)
{
    const double y = std::sin(rad(lng2 - lng1)) * std::cos(rad(lat2));
    const double x = std::cos(rad(lat1)) * std::sin(rad(lat2))
                     - std::sin(rad(lat1)) * std::cos(rad(lat2)) * std::cos(rad(lng2 - lng1));
    const double deg = std::atan2(y, x) * 180.0 / kPi;
    // atan2 gives −180..180; adding 360 and taking fmod maps it to 0 up to 360, with 0 north and
    // 90 east.
    return std::fmod(deg + 360.0, 360.0);
}

QString PlaceTable::directionName(double degrees)
{
    static const char16_t *const kNames[] = {u"北", u"东北", u"东", u"东南", u"南", u"西南", u"西", u"西北"};
    // Sectors are 45° wide and centred on each name. 350° gives 372.5 mod 360 = 12.5, sector 0,
    // north; 100° gives 122.5 / 45, sector 2, east.
    const int sector = int(std::floor(std::fmod(degrees + 22.5 + 360.0, 360.0) / 45.0)) % 8;
    return QString::fromUtf16(kNames[sector]);
}

const PlaceTable::Place *PlaceTable::nearest(double lng, double lat) const
{
    if (m_located.isEmpty())
        return nullptr;
    // Search the one-degree cells in growing rings until a hit is found, then one ring more
    // (a nearer place may sit just across a cell border).
    const int cx = int(std::floor(lng));
    const int cy = int(std::floor(lat));
    const Place *best = nullptr;
    double bestKm = 0;
    int foundAtRing = -1;
    // At most 60 rings are searched; if none has a hit, the loop below scans every located place.
    for (int r = 0; r <= 60; ++r) {
        for (int dx = -r; dx <= r; ++dx) {
            for (int dy = -r; dy <= r; ++dy) {
                if (std::max(std::abs(dx), std::abs(dy)) != r)
                    continue;
                const auto it = m_grid.constFind(cellKey(cx + dx, cy + dy));
                if (it == m_grid.cend())
                    continue;
                for (int pos : *it) {
                    const Place &p = m_places[pos];
                    const double km = distanceKm(lng, lat, p.lng, p.lat);
                    // Districts are preferred to the city that holds them at equal distance.
                    if (!best || km < bestKm || (km == bestKm && p.level > best->level)) {
                        best = &p;
                        bestKm = km;
                    }
                }
            }
        }
        // Records the first ring with a hit; the loop then runs one ring further and stops.
        if (best && foundAtRing < 0)
            foundAtRing = r;
        if (foundAtRing >= 0 && r >= foundAtRing + 1)
            break;
    }
    if (!best) {
        for (int pos : m_located) {
            const Place &p = m_places[pos];
            const double km = distanceKm(lng, lat, p.lng, p.lat);
            if (!best || km < bestKm) {
                best = &p;
                bestKm = km;
            }
        }
    }
    return best;
}

QString PlaceTable::fullName(const Place &p) const
{
    QStringList names;
    const Place *cur = &p;
    // Walks up through parents while the level is above 0, for at most 8 steps. Names are joined
    // from the top down with no separator, and a level-0 place gives an empty name.
    for (int guard = 0; cur && cur->level > 0 && guard < 8; ++guard) {
        names.prepend(cur->name);
        cur = byId(cur->parent);
    }
    return names.join(QString());
}

QString PlaceTable::describe(double lng, double lat) const
{
    const Place *p = nearest(lng, lat);
    if (!p)
        return QString();
    const double km = distanceKm(p->lng, p->lat, lng, lat);
    const QString name = fullName(*p);
    // Within 0.5 km only the name and a nearness suffix are given. Otherwise the text gives the
    // direction from the place to the position and the distance to one decimal.
    if (km < 0.5)
        return name + QStringLiteral("附近");
    return name + directionName(bearing(p->lng, p->lat, lng, lat)) + QStringLiteral("方向约")
           + QString::number(km, 'f', 1) + QStringLiteral("公里");
}

QVector<int> PlaceTable::within(double lng, double lat, double radiusKm) const
{
    QVector<int> out;
    // A degree of longitude is at least 60 km south of 57°N, which holds all of China.
    const int r = int(std::ceil(radiusKm / 60.0)) + 1;
    const int cx = int(std::floor(lng));
    const int cy = int(std::floor(lat));
    for (int dx = -r; dx <= r; ++dx) {
        for (int dy = -r; dy <= r; ++dy) {
            const auto it = m_grid.constFind(cellKey(cx + dx, cy + dy));
            if (it == m_grid.cend())
                continue;
            for (int pos : *it) {
                const Place &p = m_places[pos];
                if (distanceKm(lng, lat, p.lng, p.lat) <= radiusKm)
                    out.append(pos);
            }
        }
    }
    return out;
}
