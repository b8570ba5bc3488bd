#include "app/pinyin.h"

#include "app/gbk.h"

#include <array>

namespace {

constexpr char kLevel2[] =
#include "app/pinyin_table.inc"
    ;
static_assert(sizeof(kLevel2) == 3008 + 1, "the level-2 table holds 32 rows of 94 entries");

struct Range
{
    int firstP;
    char letter;
};

// Level-1 hanzi are ordered by pinyin: the first position code of each initial.
// R starts at 4027 (然, C8BB); without that entry 然 to 弱 would read as Q.
constexpr std::array<Range, 23> kLevel1{{
    {1601, 'A'}, {1637, 'B'}, {1833, 'C'}, {2078, 'D'}, {2274, 'E'}, {2302, 'F'},
    {2433, 'G'}, {2594, 'H'}, {2787, 'J'}, {3106, 'K'}, {3212, 'L'}, {3472, 'M'},
    {3635, 'N'}, {3722, 'O'}, {3730, 'P'}, {3858, 'Q'}, {4027, 'R'}, {4086, 'S'},
    {4390, 'T'}, {4558, 'W'}, {4684, 'X'}, {4925, 'Y'}, {5249, 'Z'},
}};

char level1Letter(int p)
{
    char letter = '?';
    for (const Range &r : kLevel1) {
        if (r.firstP > p)
            break;
        letter = r.letter;
    }
    return letter;
}

} // namespace

QByteArray PinyinInitial(const QByteArray &c)
{
    if (c.size() <= 1)
        return c;
    const int lead = static_cast<unsigned char>(c[0]);
    const int trail = static_cast<unsigned char>(c[1]);
    // Only GB2312 hanzi have an initial: lead 0xB0 to 0xF7, trail 0xA1 to 0xFE. Other GBK
    // characters (trail bytes from 0x40) would otherwise land on a neighbour's letter.
    if (lead < 0xB0 || lead > 0xF7 || trail < 0xA1 || trail > 0xFE)
        return QByteArrayLiteral("?");
    const int p = lead * 100 + trail - 16160;
    if (p > 1600 && p < 5590)
        return QByteArray(1, level1Letter(p));
    const int k = lead * 94 + trail - 20464;
    if (k >= 1 && k <= 3008)
        return QByteArray(1, kLevel2[k - 1]);
    return QByteArrayLiteral("?");
}

QByteArray PinyinInitials(const QByteArray &gbk)
{
    QByteArray bytes = gbk.trimmed();
    if (bytes.isEmpty())
        return QByteArray();
    bytes.append('0');
    QByteArray result;
    for (qsizetype i = 0; i + 1 < bytes.size(); i += 2) {
        if (static_cast<unsigned char>(bytes[i]) <= 0x7F)
            break;
        result += PinyinInitial(bytes.mid(i, 2));
    }
    return result;
}

QString PinyinInitials(const QString &text)
{
    return QString::fromLatin1(PinyinInitials(Gbk::encode(text.trimmed())));
}
