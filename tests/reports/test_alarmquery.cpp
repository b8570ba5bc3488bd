// The alarm query: its type list, request address, reply and grid.
#include "app/cipher.h"
#include "fleet/localtime.h"
#include "reports/alarmquery.h"
#include "support/tempdir.h"

#include <QDir>

#include <gtest/gtest.h>

namespace {

// ReadTypeList trims every line and drops the blank ones, whatever their line ends. TypeEntries
// puts an all-types entry in front and then takes the text after "=" of each line. As a result,
// combo entry n stands for line n-1.
TEST(AlarmTypes, ListEntriesAndCodes)
{
    const QStringList lines =
        AlarmQuery::ReadTypeList(QStringLiteral("\r\n 1=手动报警\r\n2=断电报警\r\n\r\n3=盗警 \n"));
    EXPECT_EQ(lines, (QStringList{"1=手动报警", "2=断电报警", "3=盗警"}));
    EXPECT_EQ(AlarmQuery::TypeEntries(lines), (QStringList{"全部类型", "手动报警", "断电报警", "盗警"}));
    EXPECT_EQ(AlarmQuery::TypeCode(lines, 2), QStringLiteral("2")); // the third entry: the second line
    // The all-types entry 0 gives a null code, and so do indices outside 0..3 such as -1 and 4.
    // The request test expects such a null code to add no alarmtype parameter.
    EXPECT_EQ(AlarmQuery::TypeCode(lines, 0), QString());
    EXPECT_EQ(AlarmQuery::TypeCode(lines, -1), QString());
    EXPECT_EQ(AlarmQuery::TypeCode(lines, 4), QString());
    EXPECT_EQ(AlarmQuery::TypeEntries(AlarmQuery::ReadTypeList(QString())), QStringList{"全部类型"});
    // The type-list address appends "_xy" to the server path, then adds the query number and the
    // credentials as parameters.
    EXPECT_EQ(AlarmQuery::TypeListAddress(QStringLiteral("http://h:1/dbserver/QueryServer"), "aa", "bb"),
              QStringLiteral("http://h:1/dbserver/QueryServer_xy?QueryNum=QA013&UserName=aa&PassWord=bb"));
}

TEST(AlarmRequest, AddressBytes)
{
    const QString templ = QStringLiteral("http://h:1/dbserver/StatAlarm?car=%s&st=%s&et=%s&user=%s");
    const QStringList types = {QStringLiteral("1=手动报警"), QStringLiteral("2=断电报警")};
    // The expected cname is whatever Cipher makes of an empty company. The test therefore holds
    // whatever the cipher's output is.
    const QString emptyCompany = Cipher().EncryptHex(QString()).value();
    AlarmQuery::Parameters base;
    base.plate = QStringLiteral(" 豫A1 ");
    base.start = QDateTime(QDate(2010, 5, 1), QTime(8, 0));
    base.end = QDateTime(QDate(2010, 5, 31), QTime(8, 0));
    // The head expects the plate trimmed and percent-encoded, both times written with seconds and
    // encoded, and the user name encoded. These fill the template's %s slots in order.
    const QString head =
        QStringLiteral("http://h:1/dbserver/StatAlarm?car=%D4%A5A1&st=2010-05-01%2008%3A00%3A00"
                       "&et=2010-05-31%2008%3A00%3A00&user=%B5%F7%B6%C8");
    // Each case changes only the overspeed flag and the chosen entry. The tail is the text
    // expected between cname and the credentials.
    const struct
    {
        const char *name;
        bool overspeed;
        int entry;
        QString tail;
    } cases[] = {
        {"all types: no alarmtype; an empty company still sends cname", false, 0, QString()},
        {"typed text that is no entry", false, -1, QString()},
        {"the third entry sends the second line's code", false, 2, QStringLiteral("&alarmtype=2")},
        {"overspeed wins over a chosen type", true, 2, QStringLiteral("&alarmtype=100")},
    };
    for (const auto &c : cases) {
        AlarmQuery::Parameters p = base;
        p.onlyOverspeed = c.overspeed;
        p.typeEntry = c.entry;
        EXPECT_EQ(
            AlarmQuery::RequestAddress(templ, p, types, QStringLiteral("调度"), emptyCompany, "aa", "bb"),
            head + QStringLiteral("&cname=") + emptyCompany + c.tail
                + QStringLiteral("&UserName=aa&PassWord=bb"))
            << c.name;
    }
}

TEST(AlarmReply, RowsFromTheChineseFields)
{
    const QString xml = QStringLiteral(
        "<?xml version=\"1.0\" encoding=\"GBK\"?><Root><carlist>"
        "<item><车牌号>豫A1</车牌号><报警时间>2010-05-02 "
        "09:10:11</报警时间><速度>88.126</速度><方向>北(0)</方向>"
        "<警情>超速报警</警情><单位>一队</单位><东经>113.6</东经><北纬>34.7</北纬><其他>x</其他></item>"
        "<item><车牌号>豫A2</车牌号></item></carlist></Root>");
    const AlarmQuery::Reply reply = AlarmQuery::ReadReply(xml);
    ASSERT_EQ(reply.rows.size(), 2);
    QStringList cells;
    for (int c = 0; c < AlarmQuery::ColumnCount; ++c)
        cells.append(AlarmQuery::CellText(reply.rows[0], 0, c));
    EXPECT_EQ(cells,
              (QStringList{"1", "豫A1", "2010-05-02 09:10:11", "超速报警", "88.13", "北(0)", "", "一队"}));
    EXPECT_EQ(reply.rows[0].longitude, 113.6);
    EXPECT_EQ(reply.rows[0].latitude, 34.7);
    // A row with only a plate leaves its time cell empty and formats its missing speed as zero.
    EXPECT_EQ(AlarmQuery::CellText(reply.rows[1], 1, AlarmQuery::Time), QString()); // no time: empty
    EXPECT_EQ(AlarmQuery::CellText(reply.rows[1], 1, AlarmQuery::Speed), QStringLiteral("0.00"));

    // Unlike the row-list reader's cut-off case, this document, cut off inside the list, gives no
    // rows at all. So do a list of another name, items spelled Item and empty text.
    for (const char *broken : {"<Root><carlist><item><车牌号>a</车牌号></item>", "<Root><alarms/></Root>",
                               "<Root><carlist><Item><车牌号>a</车牌号></Item></carlist></Root>", ""})
        EXPECT_TRUE(AlarmQuery::ReadReply(QString::fromUtf8(broken)).rows.isEmpty()) << broken;
}

// Column numbers follow definition order, as the titles show. On screen, Company (index 7) is
// moved before Address (index 6), and Speed keeps place 4.
TEST(AlarmGrid, DefinitionOrderAndScreenOrder)
{
    QStringList titles;
    for (int c = 0; c < AlarmQuery::ColumnCount; ++c)
        titles.append(AlarmQuery::ColumnTitle(c));
    EXPECT_EQ(titles, (QStringList{"序号", "车牌", "时间", "报警", "速度", "方向", "位置", "公司"}));
    EXPECT_EQ(AlarmQuery::VisualPosition(AlarmQuery::Company), 6); // "公司" shows 7th
    EXPECT_EQ(AlarmQuery::VisualPosition(AlarmQuery::Address), 7); // "位置" 8th
    EXPECT_EQ(AlarmQuery::VisualPosition(AlarmQuery::Speed), 4);
}

// Returns the same body for every GET. An empty body stands for a failed download.
struct FixedTransport : HttpTransport
{
    QByteArray body;
    QByteArray get(const QString &) override { return body; }
    QByteArray post(const QString &, const QByteArray &, const QByteArray &) override { return {}; }
    void cancelAll() override {}
};

// Whether the download works or fails, the test checks that the folder is left with no files.
TEST(AlarmDownload, ThroughAFileOfItsOwnThatIsRemoved)
{
    TestFolder dir;
    FixedTransport t;
    t.body = "<Root><carlist/></Root>";
    QString error;
    EXPECT_EQ(AlarmQuery::DownloadThroughFile(t, QStringLiteral("http://x/"), dir.path(QStringLiteral("res")),
                                              &error),
              t.body);
    EXPECT_TRUE(error.isEmpty());
    EXPECT_TRUE(QDir(dir.path(QStringLiteral("res"))).entryList(QDir::Files).isEmpty());
    t.body.clear(); // a failed download gives nothing and leaves no file
    EXPECT_TRUE(
        AlarmQuery::DownloadThroughFile(t, QStringLiteral("http://x/"), dir.path(QStringLiteral("res")))
            .isEmpty());
    EXPECT_TRUE(QDir(dir.path(QStringLiteral("res"))).entryList(QDir::Files).isEmpty());
}

} // namespace
