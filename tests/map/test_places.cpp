#include "app/gbk.h"
#include "map/placetree.h"

#include <gtest/gtest.h>

namespace {

// A small table in the built-in form: a province without coordinates, a city without them
// either, districts with; a line too short; a place whose parent comes later.
const char *const kTable =
    "0,1,中国,0,0,0,zhongguo\r\n"
    "1,2,北京市,41910998,14467502,1,beijing\r\n"
    "2,3,东城区,41910172,14368822,3\r\n"
    "1,10,河南省,0,0,1\r\n"
    "10,11,郑州市,0,0,2\r\n"
    "11,12,金水区,40943000,12474000,3\r\n"
    "11,13,中原区,40900000,12470000,3\r\n"
    "10,14,开封市,41086800,12463200,2\r\n"
    "1,20,宝鸡市,38498400,12373200,2\r\n"
    "broken,line\r\n"
    "99,30,孤岛,1,x\r\n"
    "1,40,深层,0,0\r\n40,41,一层,0,0\r\n41,42,二层,0,0\r\n42,43,三层,0,0\r\n43,44,四层,1,1\r\n";

class PlaceTreeTest : public ::testing::Test
{
protected:
    void SetUp() override { tree.load(Gbk::encode(QString::fromUtf8(kTable))); }
    int find(const char *name) const
    {
        for (int i = 0; i < tree.size(); ++i)
            if (tree.place(i).name == QString::fromUtf8(name))
                return i;
        return -1;
    }
    PlaceTree tree;
};

TEST_F(PlaceTreeTest, LoadsInTreeOrder)
{
    EXPECT_EQ(tree.size(), 15); // the short line is skipped
    ASSERT_EQ(tree.topLevel().size(), 2u);  // 中国, and 孤岛 whose parent never came
    QStringList order;
    for (int i : tree.treeOrder())
        order << tree.place(i).name;
    EXPECT_EQ(order.mid(0, 9), (QStringList{"中国", "北京市", "东城区", "河南省", "郑州市", "金水区", "中原区", "开封市", "宝鸡市"}));
    EXPECT_EQ(order.last(), "孤岛");
}

TEST_F(PlaceTreeTest, CentreDescendsToAChildWithCoordinates)
{
    struct Case { const char *place; std::optional<std::pair<double, double>> centre; };
    const Case cases[] = {
        {"北京市", std::pair{41910998 / 360000.0, 14467502 / 360000.0}},
        {"郑州市", std::pair{40943000 / 360000.0, 12474000 / 360000.0}},  // its first district
        {"河南省", std::pair{40943000 / 360000.0, 12474000 / 360000.0}},  // two levels down
        {"金水区", std::pair{40943000 / 360000.0, 12474000 / 360000.0}},
        {"深层", std::nullopt},                                            // more than three levels
        {"一层", std::pair{1 / 360000.0, 1 / 360000.0}},                   // exactly three
        {"四层", std::pair{1 / 360000.0, 1 / 360000.0}},
        {"孤岛", std::pair{1 / 360000.0, 0.0}},                            // not a number: 0
    };
    for (const Case &c : cases) {
        const auto centre = tree.centreOf(find(c.place));
        ASSERT_EQ(centre.has_value(), c.centre.has_value()) << c.place;
        if (centre) {
            EXPECT_DOUBLE_EQ(centre->lon, c.centre->first) << c.place;
            EXPECT_DOUBLE_EQ(centre->lat, c.centre->second) << c.place;
        }
    }
    PlaceTree leafless;
    leafless.load(Gbk::encode(QStringLiteral("0,1,空省,0,0\r\n")));
    EXPECT_FALSE(leafless.centreOf(0).has_value());
    EXPECT_FALSE(tree.centreOf(-1).has_value());
}

TEST_F(PlaceTreeTest, SearchGoesOnAfterTheLastHitThenStartsAgain)
{
    // "bj": 北京市 by its initials, then 宝鸡市; past the end nothing, then 北京市 again.
    EXPECT_EQ(tree.searchNext("bj"), find("北京市"));
    EXPECT_EQ(tree.searchNext(" BJ "), find("宝鸡市"));
    EXPECT_EQ(tree.searchNext("bj"), -1);
    EXPECT_EQ(tree.searchNext("bj"), find("北京市"));
    // By name, and the next search starts after the hit.
    EXPECT_EQ(tree.searchNext("区"), find("东城区"));
    EXPECT_EQ(tree.searchNext("区"), find("金水区"));
    // Nothing matches: the next search begins at the top.
    EXPECT_EQ(tree.searchNext("不存在"), -1);
    EXPECT_EQ(tree.searchNext("区"), find("东城区"));
    // An empty text matches nothing.
    EXPECT_EQ(tree.searchNext("   "), -1);
    EXPECT_EQ(tree.searchNext(""), -1);
}

TEST(PlaceTree, BuiltInTable)
{
    PlaceTree tree;
    ASSERT_TRUE(tree.loadBuiltIn());
    EXPECT_GT(tree.size(), 2000);
    ASSERT_FALSE(tree.topLevel().empty());
    EXPECT_EQ(tree.place(tree.topLevel().front()).name, "中国");
    const int beijing = tree.searchNext("bj");
    ASSERT_GE(beijing, 0);
    EXPECT_EQ(tree.place(beijing).name, "北京市");
    const auto centre = tree.centreOf(beijing);
    ASSERT_TRUE(centre.has_value());
    EXPECT_NEAR(centre->lon, 116.4, 0.3);
    EXPECT_NEAR(centre->lat, 39.9, 0.3);
    // 河南省 has no coordinates of its own: a city of it gives the centre.
    int henan = -1;
    for (int i = 0; i < tree.size(); ++i)
        if (tree.place(i).name == QStringLiteral("河南省"))
            henan = i;
    ASSERT_GE(henan, 0);
    const auto inHenan = tree.centreOf(henan);
    ASSERT_TRUE(inHenan.has_value());
    EXPECT_NEAR(inHenan->lon, 113.6, 1.5);
    EXPECT_NEAR(inHenan->lat, 34.0, 1.5);
}

} // namespace
