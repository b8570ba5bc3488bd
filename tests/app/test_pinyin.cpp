#include "app/gbk.h"
#include "app/chooserlist.h"
#include "app/pinyin.h"

#include <gtest/gtest.h>

namespace {

QByteArray bytes(const char *hex)
{
    return QByteArray::fromHex(hex);
}

TEST(Pinyin, Level1RangeBoundaries)
{
    // The first character of each initial and the last one before it.
    const std::pair<const char *, const char *> cases[] = {
        {"b0a1", "A"}, {"b0c4", "A"}, {"b0c5", "B"}, {"b2c0", "B"}, {"b2c1", "C"}, {"b4ee", "D"},
        {"b6ea", "E"}, {"b7a2", "F"}, {"b8c1", "G"}, {"b9fe", "H"}, {"bbf7", "J"}, {"bfa6", "K"},
        {"c0ac", "L"}, {"c2e8", "M"}, {"c4c3", "N"}, {"c5b6", "O"}, {"c5be", "P"}, {"c6da", "Q"},
        {"c8ba", "Q"}, {"c8bb", "R"}, {"c8f5", "R"}, {"c8f6", "S"}, {"cbfa", "T"}, {"cdda", "W"},
        {"cef4", "X"}, {"d1b9", "Y"}, {"d4d1", "Z"}, {"d7f9", "Z"},
    };
    for (const auto &[hex, letter] : cases)
        EXPECT_EQ(PinyinInitial(bytes(hex)), QByteArray(letter)) << hex;
}

TEST(Pinyin, Level2TableEntries)
{
    // First and last entries of several rows, and the "[" entries (丨 D8AD, 丿 D8AF).
    const std::pair<const char *, const char *> cases[] = {
        {"d8a1", "C"}, {"d8fe", "G"}, {"d8ad", "["}, {"d8af", "["}, {"e0a1", "Y"},
        {"e0fe", "G"}, {"eaa1", "C"}, {"eafe", "B"}, {"f7a1", "A"}, {"f7fe", "Z"},
    };
    for (const auto &[hex, letter] : cases)
        EXPECT_EQ(PinyinInitial(bytes(hex)), QByteArray(letter)) << hex;
}

TEST(Pinyin, OutsideBothRanges)
{
    // GBK characters outside GB2312 (trail bytes below 0xA1, leads beyond the table) and the
    // edges of the byte ranges from both sides.
    const char *outside[] = {
        "e946" /* 镕 */, "c880" /* 葊 */, "d690" /* 謵 */, "f840" /* 鳣 */, "d850" /* 豍 */,
        "b040", "b0a0", "b0ff", "afa1", "aefe", "f7a0", "f7ff", "f8fe", "fea1", "8140",
    };
    for (const char *hex : outside)
        EXPECT_EQ(PinyinInitial(bytes(hex)), "?") << hex;
    for (const char *hex : {"b0a1", "b0fe", "f7a1", "f7fe"})
        EXPECT_NE(PinyinInitial(bytes(hex)), "?") << hex;
    EXPECT_EQ(PinyinInitials(QStringLiteral("镕郑")), "?Z");

    EXPECT_EQ(PinyinInitial(bytes("a1a1")), "?");  // full-width punctuation
    EXPECT_EQ(PinyinInitial(bytes("d7fa")), "?");  // empty slots at the end of level 1
    EXPECT_EQ(PinyinInitial(bytes("f8a1")), "?");  // past the level-2 table
    EXPECT_EQ(PinyinInitial(QByteArray("A")), "A"); // one byte comes back as it is
    EXPECT_EQ(PinyinInitial(bytes("c8")), bytes("c8"));
}

TEST(Pinyin, Initials)
{
    const std::pair<const char *, const char *> cases[] = {
        {"郑州", "ZZ"},
        {"  北京市  ", "BJS"},
        {"豫A12345", "Y"},          // the walk stops at the first ASCII byte
        {"A郑州", ""},
        {"", ""},
        {"   ", ""},
        {"人民路", "RML"},
        {"郑州，开封", "ZZ?KF"},      // full-width comma
        {"亍佝", "CG"},
    };
    for (const auto &[text, initials] : cases)
        EXPECT_EQ(PinyinInitials(QString::fromUtf8(text)), QLatin1String(initials)) << text;
    EXPECT_EQ(PinyinInitials(Gbk::encode(QStringLiteral("郑州"))), QByteArray("ZZ"));
}

} // namespace

// The auto-filtering drop-down rule, on a company list and the quick-search items.
TEST(ChooserList, FiltersByTextOrPinyinInitials)
{
    const ChooserList list({"郑州公交公司", "开封物流", "郑州货运", "ZZ快运", "豫A12345,139,T77,"});
    const QStringList all = list.items();
    struct Case
    {
        const char *text;
        QStringList shown;                   // what the box shows before the change
        std::optional<QStringList> expected; // nothing: the shown items stay
    };
    const Case cases[] = {
        {"", {"开封物流"}, all},                                            // empty text: the whole list
        {"郑州", all, QStringList{"郑州公交公司", "郑州货运"}},                 // substring
        {"zz", all, QStringList{"郑州公交公司", "郑州货运"}},                   // initials (none for ASCII-led)
        {"ZZ", all, QStringList{"郑州公交公司", "郑州货运", "ZZ快运"}},         // initials, and the text itself
        {"zzgj", all, QStringList{"郑州公交公司"}},
        {"kf", all, QStringList{"开封物流"}},
        {"T77", all, QStringList{"豫A12345,139,T77,"}},                       // inside an item
        {"t77", all, QStringList{}},                                          // the text itself counts letter case
        {"开封物流", all, std::nullopt},                                      // the operator picked an item
        {"zz快运", all, std::nullopt},                                        // ... ignoring letter case
        {"开封物流", {"郑州货运"}, QStringList{"开封物流"}},                    // not among the shown: filtered
        {"无此项", all, QStringList{}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(list.filter(c.shown, QString::fromUtf8(c.text)), c.expected) << c.text;
    EXPECT_EQ(ChooserList().filter({}, "zz"), std::nullopt); // an empty list never changes

    // Latin names: their own letters count, with letter case; their initials are empty.
    const ChooserList latin({"郑州公交", "洛阳货运", "Zhengzhou Bus", "豫A12345"});
    const std::pair<const char *, QStringList> more[] = {
        {"Bus", {"Zhengzhou Bus"}},
        {"bus", {}},
        {"ZZGJ", {"郑州公交"}},
        {"y", {"洛阳货运", "豫A12345"}},
        {"公", {"郑州公交"}},
    };
    for (const auto &[typed, expected] : more)
        EXPECT_EQ(latin.filter({}, QString::fromUtf8(typed)), std::optional<QStringList>(expected)) << typed;
    EXPECT_EQ(latin.filter({"Zhengzhou Bus"}, "zhengzhou bus"), std::nullopt); // picked already
}
