#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <vector>

// One cell of the offset table: 24 bytes on disk, six little-endian signed 32-bit integers.
struct OffsetRecord
{
    qint32 lonKey = 0;    // cell longitude, degrees x 10
    qint32 latKey = 0;    // cell latitude, degrees x 10
    qint32 sampleLon = 0; // where the offset was measured, degrees x 100000 (not used by lookups)
    qint32 sampleLat = 0;
    qint32 dLon = 0;      // offset added going from WGS-84 to the map datum, 0.00001 degree
    qint32 dLat = 0;
};

struct PointE5
{
    qint32 lon = 0;
    qint32 lat = 0;
    bool operator==(const PointE5 &) const = default;
};

struct PointDeg
{
    double lon = 0;
    double lat = 0;
    bool operator==(const PointDeg &) const = default;
};

// The coordinate converter: corrects WGS-84 positions into the street maps' datum and back
// with the built-in table of measured offsets ("mapoffset") on a 0.1-degree grid. One
// instance for the whole program, created with the main window; it never changes after
// construction, so it may be read from any thread.
//
// A point takes the offsets of the cell whose longitude key is nearest to its own, the
// latitude key breaking ties in longitude, the earliest record breaking full ties. The
// lookup is indexed (a dense grid over the table's key range, or a per-column search when a
// hand-made table spreads too wide for a grid) and gives exactly the answers of a scan of
// the whole list, which `findCellLinear` keeps as the reference.
//
// With an empty table (no resource, or fewer than 24 bytes) every conversion returns its
// input unchanged. Inputs that are not finite or that lie outside any real coordinate are
// clamped into 32-bit integer range rather than overflowing.
class TNtuWGS
{
public:
    // Reads the built-in resource "mapoffset".
    TNtuWGS();
    // A table in the resource's format (tests, tools); a trailing partial record is ignored.
    explicit TNtuWGS(const QByteArray &table);

    PointE5 WgsToMapE5(double lon, double lat) const;
    PointDeg WgsToMap(double lon, double lat) const;
    PointDeg MapToWgsE5(qint32 xE5, qint32 yE5) const;
    PointDeg MapToWgs(double lon, double lat) const;

    // Index of the record that serves key (kLon, kLat); -1 with an empty table.
    int findCell(qint32 kLon, qint32 kLat) const;
    // The same by walking the whole list (the reference rule; slow).
    int findCellLinear(qint32 kLon, qint32 kLat) const;

    const std::vector<OffsetRecord> &records() const { return m_records; }
    bool usesGrid() const { return !m_grid.empty(); }

    static std::vector<OffsetRecord> parse(const QByteArray &table);
    static QByteArray serialise(const std::vector<OffsetRecord> &records);

    // Degrees x factor, truncated toward zero / rounded half to even, saturated to 32 bits.
    static qint32 truncKey(double degrees, double factor);
    static qint32 roundE5(double degrees);

private:
    struct Column
    {
        qint32 lonKey;
        std::vector<std::pair<qint32, int>> cells; // latKey, earliest record; sorted by latKey
    };

    void buildIndex();
    int searchColumns(qint32 kLon, qint32 kLat) const;
    static int bestInColumn(const Column &column, qint32 kLat, qint64 *latDistance);

    std::vector<OffsetRecord> m_records;
    std::vector<Column> m_columns; // sorted by lonKey
    // Dense answer grid over [m_minLon, m_maxLon] x [m_minLat, m_maxLat]; keys outside the
    // range clamp onto its border, which leaves the nearest-cell answer unchanged.
    std::vector<qint32> m_grid;
    qint32 m_minLon = 0, m_maxLon = 0, m_minLat = 0, m_maxLat = 0;
    qint64 m_gridWidth = 0;
};
