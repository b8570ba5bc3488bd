/*
 * Loads the offset table as 24-byte little-endian records and converts points between WGS-84 and
 * the map datum by adding or subtracting the offsets of one chosen cell. Construction parses the
 * table, then buildIndex sorts the key pairs into columns and, when the key range is small enough,
 * fills a dense grid with the column search's answers. findCell reads that grid, or falls back to
 * searchColumns when there is no grid. Both conversion directions derive a 0.1-degree key by
 * truncation, look up one record and apply its dLon and dLat in 0.00001-degree units, saturated to
 * 32 bits.
 */
#include "map/ntuwgs.h"

#include "app/resources.h"

#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// A grid over the built-in table's range is 592 x 437 cells (about 1 MB); a hand-edited
// table with keys all over the globe would need tens of megabytes, so beyond this size the
// lookup searches the columns instead.
constexpr qint64 kMaxGridCells = 4 * 1024 * 1024;

// Clamps a double into qint32: NaN becomes 0, and infinities or out-of-range values become the
// nearest bound, so the final cast only sees values that fit and truncates them toward zero.
qint32 saturate(double v)
{
    if (std::isnan(v))
        return 0;
    if (v >= double(std::numeric_limits<qint32>::max()))
        return std::numeric_limits<qint32>::max();
    if (v <= double(std::numeric_limits<qint32>::min()))
        return std::numeric_limits<qint32>::min();
    return qint32(v);
}

// Used after an offset is added to an E5 value, where the sum can pass the 32-bit range; e.g.
// 2147483000 + 1000 gives 2147483647.
qint32 saturate64(qint64 v)
{
    return qint32(std::clamp<qint64>(v, std::numeric_limits<qint32>::min(), std::numeric_limits<qint32>::max()));
}

// Widened to 64 bits so keys at the two 32-bit extremes give 4294967295 instead of overflowing.
qint64 distance(qint32 a, qint32 b)
{
    return std::abs(qint64(a) - qint64(b));
}

} // namespace

TNtuWGS::TNtuWGS()
{
    QByteArray table;
    // When the resource cannot be read, m_records stays empty and buildIndex leaves both indexes
    // empty, so every conversion passes its input through.
    if (ExtractResourceToStream(QStringLiteral("mapoffset"), QLatin1String(kResourceType), table))
        m_records = parse(table);
    buildIndex();
}

TNtuWGS::TNtuWGS(const QByteArray &table)
    : m_records(parse(table))
{
    buildIndex();
}

std::vector<OffsetRecord> TNtuWGS::parse(const QByteArray &table)
{
    std::vector<OffsetRecord> records;
    // Integer division drops a trailing partial record: 50 bytes give 2 records, and the last 2
    // bytes are ignored.
    const qsizetype count = table.size() / 24;
    records.reserve(size_t(count));
    // Fields are read byte by byte with qFromLittleEndian, so neither the alignment of the buffer
    // nor the host byte order matters.
    const uchar *p = reinterpret_cast<const uchar *>(table.constData());
    for (qsizetype i = 0; i < count; ++i, p += 24) {
        OffsetRecord r;
        r.lonKey = qFromLittleEndian<qint32>(p);
        r.latKey = qFromLittleEndian<qint32>(p + 4);
        r.sampleLon = qFromLittleEndian<qint32>(p + 8);
        r.sampleLat = qFromLittleEndian<qint32>(p + 12);
        r.dLon = qFromLittleEndian<qint32>(p + 16);
        r.dLat = qFromLittleEndian<qint32>(p + 20);
        records.push_back(r);
    }
    return records;
}

QByteArray TNtuWGS::serialise(const std::vector<OffsetRecord> &records)
{
    // Writes the same layout that parse reads; the buffer can start uninitialised because every
    // byte is written below.
    QByteArray out(qsizetype(records.size() * 24), Qt::Uninitialized);
    uchar *p = reinterpret_cast<uchar *>(out.data());
    for (const OffsetRecord &r : records) {
        for (qint32 v : {r.lonKey, r.latKey, r.sampleLon, r.sampleLat, r.dLon, r.dLat}) {
            qToLittleEndian<qint32>(v, p);
            p += 4;
        }
    }
    return out;
}

// Truncation goes toward zero, not down: 117.35 with factor 10 gives 1173, and -0.05 gives 0.
qint32 TNtuWGS::truncKey(double degrees, double factor)
{
    // The product is formed in floating point first, so 117.3 x 10 may land just below 1173.
    return saturate(std::trunc(degrees * factor));
}

qint32 TNtuWGS::roundE5(double degrees)
{
    // nearbyint rounds in the default mode, to nearest with ties to even.
    return saturate(std::nearbyint(degrees * 100000.0));
}

// Keeps the best record seen so far, judged by longitude-key distance first and latitude-key
// distance second. Replacement needs a strict improvement, so among full ties the lowest index
// stays. An exact key match returns at once.
int TNtuWGS::findCellLinear(qint32 kLon, qint32 kLat) const
{
    int best = -1;
    for (int i = 0; i < int(m_records.size()); ++i) {
        const OffsetRecord &r = m_records[size_t(i)];
        if (r.lonKey == kLon && r.latKey == kLat)
            return i;
        // The first record seeds best, so a non-empty table never yields -1.
        if (best < 0) {
            best = i;
            continue;
        }
        const OffsetRecord &b = m_records[size_t(best)];
        const qint64 dl = distance(r.lonKey, kLon), bl = distance(b.lonKey, kLon);
        if (dl < bl || (dl == bl && distance(r.latKey, kLat) < distance(b.latKey, kLat)))
            best = i;
    }
    return best;
}

void TNtuWGS::buildIndex()
{
    // Clearing both indexes leaves findCell returning -1 for a table with no records.
    m_columns.clear();
    m_grid.clear();
    if (m_records.empty())
        return;

    // Columns of distinct longitude keys, each with its distinct latitude keys and the
    // earliest record of each key pair (later duplicates can never win).
    std::vector<std::pair<std::pair<qint32, qint32>, int>> keys;
    keys.reserve(m_records.size());
    for (int i = 0; i < int(m_records.size()); ++i)
        keys.push_back({{m_records[size_t(i)].lonKey, m_records[size_t(i)].latKey}, i});
    // Sorting (key pair, index) orders by lonKey, then latKey, then record index, so within one
    // key pair the earliest record comes first and is the one kept below.
    std::sort(keys.begin(), keys.end());
    for (const auto &[key, index] : keys) {
        if (m_columns.empty() || m_columns.back().lonKey != key.first)
            m_columns.push_back({key.first, {}});
        auto &cells = m_columns.back().cells;
        if (cells.empty() || cells.back().first != key.second)
            cells.push_back({key.second, index});
    }

    // Columns are sorted, so their ends give the longitude range; the latitude range needs a pass
    // over every record.
    m_minLon = m_columns.front().lonKey;
    m_maxLon = m_columns.back().lonKey;
    m_minLat = std::numeric_limits<qint32>::max();
    m_maxLat = std::numeric_limits<qint32>::min();
    for (const OffsetRecord &r : m_records) {
        m_minLat = std::min(m_minLat, r.latKey);
        m_maxLat = std::max(m_maxLat, r.latKey);
    }
    // Computed in 64 bits: with keys at both 32-bit extremes, maxLon - minLon + 1 is 4294967296.
    m_gridWidth = qint64(m_maxLon) - m_minLon + 1;
    const qint64 height = qint64(m_maxLat) - m_minLat + 1;
    // Too large a range leaves m_grid empty, so usesGrid is false and findCell searches the
    // columns on each call.
    if (m_gridWidth * height > kMaxGridCells)
        return;
    m_grid.resize(size_t(m_gridWidth * height));
    // Row y and column x hold the answer for key (m_minLon + x, m_minLat + y), taken from
    // searchColumns, so the grid and the column search agree inside the range.
    for (qint64 y = 0; y < height; ++y)
        for (qint64 x = 0; x < m_gridWidth; ++x)
            m_grid[size_t(y * m_gridWidth + x)] = searchColumns(qint32(m_minLon + x), qint32(m_minLat + y));
}

// Keys within a column are distinct, so only the lower_bound cell and its predecessor can be
// nearest; e.g. with cells 300 and 305 and kLat 303, 305 wins at distance 2 over 300 at distance
// 3. The winning distance goes out through latDistance so searchColumns can compare across
// columns.
int TNtuWGS::bestInColumn(const Column &column, qint32 kLat, qint64 *latDistance)
{
    const auto &cells = column.cells;
    auto it = std::lower_bound(cells.begin(), cells.end(), kLat,
                               [](const std::pair<qint32, int> &c, qint32 k) { return c.first < k; });
    int best = -1;
    qint64 bestDistance = std::numeric_limits<qint64>::max();
    // The nearest key is the first at or above kLat or the last below it; on equal distance
    // the earlier record wins.
    auto consider = [&](const std::pair<qint32, int> &c) {
        const qint64 d = distance(c.first, kLat);
        if (d < bestDistance || (d == bestDistance && c.second < best)) {
            bestDistance = d;
            best = c.second;
        }
    };
    if (it != cells.end())
        consider(*it);
    if (it != cells.begin())
        consider(*(it - 1));
    *latDistance = bestDistance;
    return best;
}

// Applies the same two-neighbour rule to columns: only the first column with lonKey >= kLon and
// the one before it can be nearest in longitude. For kLon 1175 with columns 1173 and 1177, both
// are at distance 2, so the column whose best cell is nearer in latitude wins, then the lower
// record index, as in findCellLinear.
int TNtuWGS::searchColumns(qint32 kLon, qint32 kLat) const
{
    auto it = std::lower_bound(m_columns.begin(), m_columns.end(), kLon,
                               [](const Column &c, qint32 k) { return c.lonKey < k; });
    int best = -1;
    qint64 bestLon = std::numeric_limits<qint64>::max(), bestLat = bestLon;
    auto consider = [&](const Column &c) {
        qint64 latDistance = 0;
        const int index = bestInColumn(c, kLat, &latDistance);
        const qint64 lonDistance = distance(c.lonKey, kLon);
        if (lonDistance < bestLon || (lonDistance == bestLon && latDistance < bestLat)
            || (lonDistance == bestLon && latDistance == bestLat && index < best)) {
            bestLon = lonDistance;
            bestLat = latDistance;
            best = index;
        }
    };
    if (it != m_columns.end())
        consider(*it);
    if (it != m_columns.begin())
        consider(*(it - 1));
    return best;
}

int TNtuWGS::findCell(qint32 kLon, qint32 kLat) const
{
    if (m_grid.empty())
        return m_columns.empty() ? -1 : searchColumns(kLon, kLat);
    // Clamping onto the border and subtracting the minimum gives x in [0, width - 1]; a key 5
    // below m_minLon reads column 0.
    const qint64 x = std::clamp(kLon, m_minLon, m_maxLon) - qint64(m_minLon);
    const qint64 y = std::clamp(kLat, m_minLat, m_maxLat) - qint64(m_minLat);
    return m_grid[size_t(y * m_gridWidth + x)];
}

PointE5 TNtuWGS::WgsToMapE5(double lon, double lat) const
{
    // The output keeps the rounded E5 position, while the cell key comes separately from the
    // unrounded degrees, truncated to 0.1 degree.
    const qint32 x = roundE5(lon), y = roundE5(lat);
    const int cell = findCell(truncKey(lon, 10.0), truncKey(lat, 10.0));
    if (cell < 0)
        return {x, y};
    const OffsetRecord &r = m_records[size_t(cell)];
    // The sum is formed in 64 bits and then saturated, so an extreme input plus an offset cannot
    // wrap.
    return {saturate64(qint64(x) + r.dLon), saturate64(qint64(y) + r.dLat)};
}

PointDeg TNtuWGS::WgsToMap(double lon, double lat) const
{
    const PointE5 p = WgsToMapE5(lon, lat);
    // The result is exact only to 0.00001 degree, since it comes from the E5 values.
    return {p.lon / 100000.0, p.lat / 100000.0};
}

PointDeg TNtuWGS::MapToWgsE5(qint32 xE5, qint32 yE5) const
{
    // The key is taken from the shifted (map-datum) point: the caller only has that one.
    const int cell = findCell(xE5 / 10000, yE5 / 10000);
    if (cell < 0)
        return {xE5 / 100000.0, yE5 / 100000.0};
    const OffsetRecord &r = m_records[size_t(cell)];
    // This undoes WgsToMap's shift when the map point's key finds the same cell as the WGS-84
    // point did; a shifted point that falls in another cell takes that cell's offsets.
    return {double(qint64(xE5) - r.dLon) / 100000.0, double(qint64(yE5) - r.dLat) / 100000.0};
}

PointDeg TNtuWGS::MapToWgs(double lon, double lat) const
{
    // Truncates to E5 instead of rounding, so 117.123459 becomes 11712345.
    return MapToWgsE5(truncKey(lon, 100000.0), truncKey(lat, 100000.0));
}
