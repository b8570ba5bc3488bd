// The coordinate converter: the cell rule, the built-in table, and the indexed lookup held
// against the linear scan.
#include "map/gcj02.h"
#include "map/ntuwgs.h"

#include <gtest/gtest.h>

#include <random>

namespace {

QByteArray table(const std::vector<OffsetRecord> &records)
{
    return TNtuWGS::serialise(records);
}

// A small table where the rule's corners show: two records in column 1136 far apart in
// latitude, a neighbour column, and a duplicate key whose later copy must never win.
const std::vector<OffsetRecord> kSmall = {
    {1136, 347, 0, 0, 605, -119},
    {1137, 347, 0, 0, 600, -110},
    {1136, 300, 0, 0, 500, -100},
    {1201, 400, 0, 0, 700, 50},
    {1136, 347, 0, 0, 1, 1},       // duplicate key: the earlier record serves it
    {1135, 349, 0, 0, 590, -118},
    {1135, 345, 0, 0, 591, -117},  // same lon and lat distance as the one above from 1135,347
};

TEST(NtuWgs, CellRule)
{
    const TNtuWGS c(table(kSmall));
    struct Case { qint32 kLon, kLat; int expected; const char *why; };
    const Case cases[] = {
        {1136, 347, 0, "exact key; the duplicate later record loses"},
        {1137, 347, 1, "exact key"},
        {1136, 310, 2, "same column, nearer latitude"},
        {1136, 330, 0, "same column, 17 vs 30 in latitude"},
        {1137, 0, 1, "right column beats a nearer cell one column away"},
        {1135, 347, 5, "full tie in distance: earlier record"},
        {1300, 347, 3, "longitude first, however far in latitude"},
        {0, 0, 6, "far west: column 1135, nearest latitude 345"},
        {1169, 400, 3, "1201 and 1137 are both 32 away: latitude 0 beats 53"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.why);
        EXPECT_EQ(c.findCellLinear(k.kLon, k.kLat), k.expected);
        EXPECT_EQ(c.findCell(k.kLon, k.kLat), k.expected);
    }
}

TEST(NtuWgs, BuiltInTable)
{
    const TNtuWGS c;
    ASSERT_GT(c.records().size(), 3000u);
    // The measured record, kept as measured.
    const int cell = c.findCell(1136, 347);
    ASSERT_GE(cell, 0);
    const OffsetRecord &r = c.records()[size_t(cell)];
    EXPECT_EQ(r.sampleLon, 11360745);
    EXPECT_EQ(r.sampleLat, 3476917);
    EXPECT_EQ(r.dLon, 605);
    EXPECT_EQ(r.dLat, -119);
    EXPECT_EQ(c.WgsToMapE5(113.60745, 34.76917), (PointE5{11361350, 3476798}));
    EXPECT_EQ(c.WgsToMap(113.60745, 34.76917), (PointDeg{113.6135, 34.76798}));
    EXPECT_EQ(c.MapToWgsE5(11361350, 3476798), (PointDeg{113.60745, 34.76917}));

    // Every other record is the published transform at its sample point, and its sample
    // lies in its cell; keys are unique.
    std::set<std::pair<qint32, qint32>> keys;
    for (const OffsetRecord &rec : c.records()) {
        EXPECT_TRUE(keys.insert({rec.lonKey, rec.latKey}).second) << rec.lonKey << "," << rec.latKey;
        if (rec.lonKey == 1136 && rec.latKey == 347)
            continue;
        EXPECT_EQ(rec.sampleLon / 10000, rec.lonKey);
        EXPECT_EQ(rec.sampleLat / 10000, rec.latKey);
        const Gcj02::LonLat d = Gcj02::offset(rec.sampleLon / 100000.0, rec.sampleLat / 100000.0);
        EXPECT_NEAR(rec.dLon, d.lon * 1e5, 0.5 + 1e-6);
        EXPECT_NEAR(rec.dLat, d.lat * 1e5, 0.5 + 1e-6);
    }
}

TEST(NtuWgs, Conversions)
{
    const TNtuWGS c(table(kSmall));
    // Negative values truncate toward zero: -0.05 has key 0, so (0, 0) is looked up.
    EXPECT_EQ(c.WgsToMapE5(-0.05, -0.05), (PointE5{-5000 + 591, -5000 - 117}));
    // Ties round to even: 0.000005 x 100000 = 0.5 rounds to 0, 0.000015 gives 2 (1.5).
    EXPECT_EQ(c.WgsToMapE5(113.600005, 34.700015).lon, 11360000 + 605);
    EXPECT_EQ(c.WgsToMapE5(113.600005, 34.700015).lat, 3470002 - 119);
    // The reverse keys on the shifted point: 113.6 + 0.00605 stays in cell 1136 here.
    const PointE5 there = c.WgsToMapE5(113.65, 34.75);
    EXPECT_EQ(c.MapToWgsE5(there.lon, there.lat), (PointDeg{113.65, 34.75}));
    // Near a border the shifted point falls into the next cell and the way back differs.
    const PointE5 edge = c.WgsToMapE5(113.6999, 34.75);
    EXPECT_EQ(edge.lon / 10000, 1137);
    EXPECT_NE(c.MapToWgsE5(edge.lon, edge.lat), (PointDeg{113.6999, 34.75}));
    // MapToWgs truncates degrees x 100000.
    EXPECT_EQ(c.MapToWgs(113.613509, 34.767989), c.MapToWgsE5(11361350, 3476798));
}

TEST(NtuWgs, EmptyAndBrokenTables)
{
    for (const QByteArray &bytes : {QByteArray(), QByteArray(23, '\x01')}) {
        const TNtuWGS c(bytes);
        EXPECT_TRUE(c.records().empty());
        EXPECT_EQ(c.findCell(1136, 347), -1);
        EXPECT_EQ(c.WgsToMapE5(113.60745, 34.76917), (PointE5{11360745, 3476917}));
        EXPECT_EQ(c.MapToWgsE5(11361350, 3476798), (PointDeg{113.6135, 34.76798}));
    }
    // A trailing partial record is ignored.
    QByteArray bytes = table(kSmall);
    bytes.append("xyz");
    EXPECT_EQ(TNtuWGS(bytes).records().size(), kSmall.size());
    // Absurd inputs saturate instead of overflowing.
    const TNtuWGS c(table(kSmall));
    const PointE5 far = c.WgsToMapE5(1e300, -1e300);
    EXPECT_EQ(far.lon, std::numeric_limits<qint32>::max());
    EXPECT_LT(far.lat, -2'000'000'000);
    EXPECT_EQ(c.WgsToMapE5(std::nan(""), 0), (PointE5{591, -117})); // read as 0, 0
    EXPECT_NO_FATAL_FAILURE(c.MapToWgsE5(std::numeric_limits<qint32>::min(), std::numeric_limits<qint32>::max()));
}

// Indexed and linear lookups agree: a million random points inside and outside the
// coverage, and every key of the table with its neighbours, on the built-in table (dense
// grid) and on a table spread so wide that the lookup searches the columns instead.
TEST(NtuWgs, IndexMatchesLinearScan)
{
    std::vector<OffsetRecord> wide = TNtuWGS().records();
    wide.push_back({-1800, -900, 0, 0, 1, 2});
    wide.push_back({1800, 900, 0, 0, 3, 4});
    wide.push_back({wide[10].lonKey, wide[10].latKey, 0, 0, 9, 9}); // a duplicate key
    for (const TNtuWGS &c : {TNtuWGS(), TNtuWGS(table(wide))}) {
        SCOPED_TRACE(c.usesGrid() ? "grid" : "columns");
        std::mt19937 random(20240513);
        std::uniform_real_distribution<double> lon(60.0, 150.0), lat(-5.0, 60.0), anywhere(-200.0, 200.0);
        int mismatches = 0;
        for (int i = 0; i < 1'000'000; ++i) {
            const bool inside = i % 4 != 0;
            const double x = inside ? lon(random) : anywhere(random), y = inside ? lat(random) : anywhere(random);
            const qint32 kx = TNtuWGS::truncKey(x, 10.0), ky = TNtuWGS::truncKey(y, 10.0);
            if (c.findCell(kx, ky) != c.findCellLinear(kx, ky) && ++mismatches <= 5)
                ADD_FAILURE() << "key " << kx << "," << ky;
        }
        for (const OffsetRecord &r : c.records())
            for (int dy = -2; dy <= 2; ++dy)
                for (int dx = -2; dx <= 2; ++dx)
                    if (c.findCell(r.lonKey + dx, r.latKey + dy) != c.findCellLinear(r.lonKey + dx, r.latKey + dy)
                        && ++mismatches <= 10)
                        ADD_FAILURE() << "key " << r.lonKey + dx << "," << r.latKey + dy;
        EXPECT_EQ(mismatches, 0);
    }
    EXPECT_TRUE(TNtuWGS().usesGrid());
    EXPECT_FALSE(TNtuWGS(table(wide)).usesGrid());
}

} // namespace
