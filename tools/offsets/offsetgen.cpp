// fleet-offsetgen: builds the offset table "mapoffset" (src/resources/files/mapoffset.bin).
//
//   fleet-offsetgen CITY_TXT OUT
//
// For every 0.1-degree cell that holds a place of the place table, and for the eight cells
// around each city (where its suburbs and roads are), the table records the GCJ-02 shift of
// the published transform at one sample point of the cell: the place's own position for a
// place's cell (the first place in file order), the cell's centre otherwise. Offsets are in
// 0.00001 degree, rounded half to even. Records are written in the order their cells are
// first met, 24 bytes each.
//
// One record is a measurement, not a formula value, and is kept as measured: the cell
// (1136, 347), sampled at 113.60745 E, 34.76917 N, carries the offsets 605 and -119.
#include "app/gbk.h"
#include "map/gcj02.h"
#include "map/ntuwgs.h"

#include <QCoreApplication>
#include <QFile>
#include <QHash>
#include <QSaveFile>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {


const OffsetRecord kMeasured[] = {
    {1136, 347, 11360745, 3476917, 605, -119},
};

qint32 e5(double degrees)
{
    return qint32(std::nearbyint(degrees * 100000.0));
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.size() != 2) {
        std::fputs("usage: fleet-offsetgen CITY_TXT OUT\n", stderr);
        return 2;
    }
    QFile in(args[0]);
    if (!in.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "fleet-offsetgen: cannot read %s\n", qPrintable(args[0]));
        return 1;
    }
    const QStringList lines = Gbk::decode(in.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);

    std::vector<OffsetRecord> records;
    QHash<quint64, size_t> cells;
    auto key = [](qint32 lonKey, qint32 latKey) { return (quint64(quint32(lonKey)) << 32) | quint32(latKey); };
    // The sample is stored in E5 units and the offset is taken at exactly the stored point;
    // a place a hair below a cell border keeps its sample inside its own cell.
    auto add = [&](qint32 lonKey, qint32 latKey, double sampleLon, double sampleLat) {
        if (cells.contains(key(lonKey, latKey)))
            return;
        const qint32 x = std::clamp(e5(sampleLon), lonKey * 10000, lonKey * 10000 + 9999);
        const qint32 y = std::clamp(e5(sampleLat), latKey * 10000, latKey * 10000 + 9999);
        const Gcj02::LonLat d = Gcj02::offset(x / 100000.0, y / 100000.0);
        cells.insert(key(lonKey, latKey), records.size());
        records.push_back({lonKey, latKey, x, y, e5(d.lon), e5(d.lat)});
    };

    struct Place { double lon, lat; int level; };
    std::vector<Place> places;
    for (const QString &line : lines) {
        const QStringList f = line.split(QLatin1Char(','));
        if (f.size() < 6)
            continue;
        const double lon = f[3].toDouble() / 360000.0, lat = f[4].toDouble() / 360000.0;
        if (lon <= 0 || lat <= 0)
            continue;
        places.push_back({lon, lat, f[5].toInt()});
    }
    // The places' own cells first, so each is sampled at its place.
    for (const Place &p : places)
        add(TNtuWGS::truncKey(p.lon, 10.0), TNtuWGS::truncKey(p.lat, 10.0), p.lon, p.lat);
    for (const Place &p : places) {
        if (p.level > 2)
            continue;
        const qint32 kLon = TNtuWGS::truncKey(p.lon, 10.0), kLat = TNtuWGS::truncKey(p.lat, 10.0);
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
                add(kLon + dx, kLat + dy, (kLon + dx + 0.5) / 10.0, (kLat + dy + 0.5) / 10.0);
    }
    for (const OffsetRecord &m : kMeasured) {
        const auto it = cells.constFind(key(m.lonKey, m.latKey));
        if (it != cells.constEnd())
            records[*it] = m;
        else
            records.push_back(m);
    }

    QSaveFile out(args[1]);
    const QByteArray bytes = TNtuWGS::serialise(records);
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size() || !out.commit()) {
        std::fprintf(stderr, "fleet-offsetgen: cannot write %s\n", qPrintable(args[1]));
        return 1;
    }
    std::printf("%zu records, %lld bytes\n", records.size(), static_cast<long long>(bytes.size()));
    return 0;
}
