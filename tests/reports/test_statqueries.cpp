// The mileage, driver-card, picture and operation log queries without their windows, and the
// workbook export read back from the file.
#include "app/gbk.h"
#include "reports/csvexport.h"
#include "reports/statqueries.h"
#include "support/scriptedprompter.h"
#include "support/tempdir.h"

#include <QDomDocument>
#include <QProcess>

#include <gtest/gtest.h>

namespace {

// Base address for the request tests; each expected address is this prefix with the query string
// from the case appended.
const QString kBase = QStringLiteral("http://h:1/dbserver/QueryServer");

// Prepends an XML declaration naming GBK, then encodes the whole text with Gbk::encode, so each
// reply reaches the readers as bytes rather than as a QString; the no-declaration case encodes
// directly to show GBK is still assumed.
QByteArray gbkDoc(const QString &body)
{
    return Gbk::encode(QStringLiteral("<?xml version=\"1.0\" encoding=\"GBK\"?>") + body);
}

// Each mode's address is compared whole: the car, group, user and password go in as given,
// followed by the mode's own fields and qtype, DAY, MONTH or TIME.
TEST(MileageRequest, TheThreeFormsByteForByte)
{
    using namespace MileageQuery;
    Parameters day;
    day.mode = Mode::Day;
    day.startDay = QDate(2010, 5, 1);
    day.endDay = QDate(2010, 5, 31);
    Parameters month;
    month.mode = Mode::Month;
    // The surrounding spaces are expected to be trimmed, since the address carries year1=2010.
    month.year1 = QStringLiteral(" 2010 ");
    month.year2 = QStringLiteral("2011");
    // Month fields are zero-based list indices: 2 is sent as month1=03 and 10 as month2=11, padded
    // to two digits.
    month.month1 = 2;  // 三月
    month.month2 = 10; // 十一月
    Parameters period;
    period.mode = Mode::Period;
    period.start = QDateTime(QDate(2010, 5, 31), QTime(8, 0));
    // Building the address does no range check, so the reversed period still yields st and et in
    // the given order, with the space and colons percent-encoded.
    period.end = QDateTime(QDate(2010, 5, 30), QTime(17, 30)); // reversed: sent all the same
    const struct
    {
        Parameters p;
        const char *url;
    } cases[] = {
        {day, "?QueryNum=Q008&car=aa&group=bb&UserName=cc&PassWord=dd&st=2010-05-01&et=2010-05-31&qtype=DAY"},
        {month, "?QueryNum=Q008&car=aa&group=bb&UserName=cc&PassWord=dd&year1=2010&year2=2011&month1=03&month2=11"
                "&qtype=MONTH"},
        {period, "?QueryNum=Q008&car=aa&group=bb&UserName=cc&PassWord=dd&st=2010-05-31%2008%3A00%3A00"
                 "&et=2010-05-30%2017%3A30%3A00&qtype=TIME"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(RequestAddress(kBase, c.p, "aa", "bb", "cc", "dd"), kBase + QString::fromLatin1(c.url));
}

TEST(MileageRequest, OnlyTheDayModeChecksItsRange)
{
    using namespace MileageQuery;
    const struct
    {
        Mode mode;
        QDate start, end;
        QString message;
    } cases[] = {
        {Mode::Day, QDate(2010, 5, 1), QDate(2010, 6, 1), QString()}, // 31 days
        {Mode::Day, QDate(2010, 5, 1), QDate(2010, 6, 2), QStringLiteral("抱歉！最多可查询一个月数据！")},
        {Mode::Day, QDate(2010, 5, 2), QDate(2010, 5, 1), QStringLiteral("抱歉！结束时间不能小于开始时间！")},
        {Mode::Day, QDate(2010, 5, 1), QDate(2010, 5, 1), QString()},
        {Mode::Month, QDate(2010, 5, 2), QDate(2010, 5, 1), QString()},
        {Mode::Period, QDate(2010, 5, 2), QDate(2010, 5, 1), QString()},
    };
    // The day pair and the date-time pair are filled from the same dates, so each mode sees the
    // same range; only Day turns a bad range into a message. 2010-05-01 to 2010-06-01 is 31 days
    // and passes, 06-02 fails, and equal days pass.
    for (const auto &c : cases) {
        Parameters p;
        p.mode = c.mode;
        p.startDay = c.start;
        p.endDay = c.end;
        p.start = QDateTime(c.start, QTime(0, 0));
        p.end = QDateTime(c.end, QTime(0, 0));
        EXPECT_EQ(CheckRange(p), c.message);
    }
    // kInitialMode indexes the mode list. MonthEntries holds twelve names, and index 10 is the
    // eleventh month, matching month2=10 being sent as 11.
    EXPECT_EQ(ModeEntries().at(kInitialMode), QStringLiteral("月统计"));
    EXPECT_EQ(MonthEntries().size(), 12);
    EXPECT_EQ(MonthEntries().at(10), QStringLiteral("十一月"));
}

// One list item with plate, company, two times and two readings; QString::arg(double) prints
// 149.99 as written. The trailing other element sits among the known fields without blocking the
// row.
QString item(const char *plate, double m1, double m2)
{
    return QStringLiteral("<item><cno>%1</cno><company>公交</company><time1>2020-03-01 08:00:00</time1>"
                          "<time2>2020-03-01 09:00:00</time2><mileage1>%2</mileage1><mileage2>%3</mileage2>"
                          "<other>x</other></item>")
        .arg(QString::fromUtf8(plate))
        .arg(m1)
        .arg(m2);
}

TEST(MileageReply, RowsErrorsAndTheMinimum)
{
    using namespace MileageQuery;
    // Distances are 49.99 and 50 km. The capital-I Item element yields no row, since only two
    // plates are expected, so the item tag is matched as written while root and list are matched
    // regardless of case.
    const QString two = QStringLiteral("<root><list>") + item("豫A1", 100, 149.99) + item("豫A2", 10, 60)
                        + QStringLiteral("<Item><cno>x</cno></Item></list></root>");
    const struct
    {
        const char *name;
        QByteArray reply;
        int minimum;
        QStringList plates;
        QString error;
    } cases[] = {
        {"two rows", gbkDoc(two), 0, {"豫A1", "豫A2"}, {}},
        {"under 50 skipped, exactly 50 kept", gbkDoc(two), 50, {"豫A2"}, {}},
        // The minimum is compared with the distance as it is shown: 1061.6 - 1011.6 is a hair
        // under 50 in floating point and shows "50.00公里", as does 49.996.
        {"50.00 shown is 50", gbkDoc(QStringLiteral("<root><list>") + item("豫A4", 1011.6, 1061.6)
                                     + item("豫A5", 0, 49.996) + item("豫A6", 0, 49.994)
                                     + QStringLiteral("</list></root>")),
         50, {"豫A4", "豫A5"}, {}},
        {"a minimum of 0 keeps a negative distance",
         gbkDoc(QStringLiteral("<root><list>") + item("豫A7", 100, 90) + QStringLiteral("</list></root>")), 0,
         {"豫A7"}, {}},
        {"root and list ignore case", gbkDoc(QStringLiteral("<ROOT><List>") + item("豫A1", 1, 2)
                                             + QStringLiteral("</List></ROOT>")),
         0, {"豫A1"}, {}},
        {"message", gbkDoc(QStringLiteral("<root><resultCode>0</resultCode><msg>没有这辆车</msg></root>")), 0, {},
         QStringLiteral("没有这辆车")},
        {"result code alone", gbkDoc(QStringLiteral("<root><resultCode>0</resultCode><msg></msg></root>")), 0, {},
         QStringLiteral("查询失败")},
        {"a message beside rows drops them",
         gbkDoc(QStringLiteral("<root><list>") + item("豫A1", 1, 2) + QStringLiteral("</list><msg>错</msg></root>")), 0,
         {}, QStringLiteral("错")},
        {"empty reply", QByteArray(), 0, {}, {}},
        {"list not first", gbkDoc(QStringLiteral("<root><x/><list>") + item("豫A1", 1, 2) + QStringLiteral("</list></root>")),
         0, {}, {}},
        {"broken", gbkDoc(QStringLiteral("<root><list>") + item("豫A1", 1, 2) + QStringLiteral("<item><cno>")), 0, {},
         {}},
        {"no declaration, GBK", Gbk::encode(QStringLiteral("<root><list>") + item("豫A3", 1, 2) + QStringLiteral("</list></root>")),
         0, {"豫A3"}, {}},
    };
    // Every case checks both the plates that came through and the error text; a row list and an
    // error are never both expected to be non-empty.
    for (const auto &c : cases) {
        const Reply r = ReadReply(c.reply, c.minimum);
        QStringList plates;
        for (const Row &row : r.rows)
            plates.append(row.plate);
        EXPECT_EQ(plates, c.plates) << c.name;
        EXPECT_EQ(r.error, c.error) << c.name;
    }
    // Distance is mileage2 minus mileage1, shown with two decimals and the km suffix: 149.99 - 100
    // gives "49.99公里". StartPlace has no element in the item, so its cell is empty.
    const Reply r = ReadReply(gbkDoc(two), 0);
    ASSERT_EQ(r.rows.size(), 2);
    EXPECT_EQ(CellText(r.rows[0], Distance), QStringLiteral("49.99公里"));
    EXPECT_EQ(CellText(r.rows[0], StartTime), QStringLiteral("2020-03-01 08:00:00"));
    EXPECT_EQ(CellText(r.rows[0], StartPlace), QString());
    EXPECT_EQ(CellText(r.rows[1], Company), QStringLiteral("公交"));
    // An item without a reading still gives a row, the reading zero.
    const Reply missing = ReadReply(
        gbkDoc(QStringLiteral("<root><list><item><cno>a</cno><mileage2>5</mileage2></item></list></root>")), 0);
    ASSERT_EQ(missing.rows.size(), 1);
    EXPECT_EQ(CellText(missing.rows[0], Distance), QStringLiteral("5.00公里"));
}

TEST(MileageReply, MinimumAndBars)
{
    using namespace MileageQuery;
    // MinimumKm accepts only a whole number after trimming; text, a decimal or an empty string all
    // give 0, which keeps every row.
    EXPECT_EQ(MinimumKm(QStringLiteral("50")), 50);
    EXPECT_EQ(MinimumKm(QStringLiteral(" 7 ")), 7);
    EXPECT_EQ(MinimumKm(QStringLiteral("abc")), 0);
    EXPECT_EQ(MinimumKm(QStringLiteral("5.5")), 0);
    EXPECT_EQ(MinimumKm(QString()), 0);

    // Builds a row whose distance is exactly km, with mileage1 fixed at 100 and mileage2 at 100 +
    // km.
    const auto row = [](const char *plate, const char *day, double km) {
        Row r;
        r.plate = QString::fromUtf8(plate);
        r.time1 = QString::fromUtf8(day);
        r.mileage1 = 100;
        r.mileage2 = 100 + km;
        return r;
    };
    // Several vehicles: a bar each, summed.
    const QVector<Bar> fleet =
        ChartBars({row("A", "2020-03-01 08:00:00", 5), row("B", "2020-03-01 08:00:00", 7), row("A", "2020-03-02 08:00:00", 1)},
                  Mode::Day);
    ASSERT_EQ(fleet.size(), 2);
    EXPECT_EQ(fleet[0].label, QStringLiteral("A"));
    EXPECT_DOUBLE_EQ(fleet[0].km, 6);
    // One vehicle: a bar per day (or month), in time order.
    const QVector<Bar> days =
        ChartBars({row("A", "2020-03-02 08:00:00", 3), row("A", "2020-03-01 08:00:00", 2)}, Mode::Day);
    ASSERT_EQ(days.size(), 2);
    EXPECT_EQ(days[0].label, QStringLiteral("2020-03-01"));
    // Month mode labels by year and month, the first seven characters of time1.
    const QVector<Bar> months = ChartBars({row("A", "2020-03-02 08:00:00", 3)}, Mode::Month);
    ASSERT_EQ(months.size(), 1);
    EXPECT_EQ(months[0].label, QStringLiteral("2020-03"));
    EXPECT_TRUE(ChartBars({}, Mode::Day).isEmpty());
}

TEST(DriverCards, RequestAndReply)
{
    using namespace DriverCardQuery;
    // The address comes from a template with three %s slots for car, start and end. The plate is
    // trimmed and percent-encoded, and the user name and password are appended after the template.
    EXPECT_EQ(RequestAddress(QStringLiteral("http://h:1/dbserver/DriverCard?car=%s&st=%s&et=%s"), QStringLiteral(" 豫A1 "),
                             QDateTime(QDate(2010, 5, 31), QTime(8, 0)), QDateTime(QDate(2010, 6, 1), QTime(9, 5)), "cc",
                             "dd"),
              QStringLiteral("http://h:1/dbserver/DriverCard?car=%D4%A5A1&st=2010-05-31%2008%3A00%3A00"
                             "&et=2010-06-01%2009%3A05%3A00&UserName=cc&PassWord=dd"));
    // The field elements have Chinese names. The second item has only a plate, so its other cells
    // come out empty rather than dropping the row.
    const Reply r = ReadReply(gbkDoc(QStringLiteral(
        "<Root><carPosition><item><车牌号>豫A1</车牌号><司机信息>张伟 41</司机信息><时间>2020-03-01 08:05:00</时间></item>"
        "<item><车牌号>豫A2</车牌号></item></carPosition></Root>")));
    ASSERT_EQ(r.rows.size(), 2);
    // The number column comes from the index passed to CellText plus one, not from the reply:
    // index 0 shows "1".
    EXPECT_EQ(CellText(r.rows[0], 0, Number), QStringLiteral("1"));
    EXPECT_EQ(CellText(r.rows[0], 0, Driver), QStringLiteral("张伟 41"));
    EXPECT_EQ(CellText(r.rows[1], 1, Time), QString());
    // An empty carPosition gives no rows, and so does an item under any other list element.
    EXPECT_TRUE(ReadReply(gbkDoc(QStringLiteral("<Root><carPosition></carPosition></Root>"))).rows.isEmpty());
    EXPECT_TRUE(ReadReply(gbkDoc(QStringLiteral("<Root><carlist><item/></carlist></Root>"))).rows.isEmpty());
}

TEST(Pictures, RequestAndReplyRules)
{
    using namespace PictureQuery;
    // The picture request takes car, group, user, password, start and end in that order, and sends
    // the times in the same encoded form as the mileage request.
    EXPECT_EQ(RequestAddress(kBase, "aa", "bb", "cc", "dd", QDateTime(QDate(2010, 5, 31), QTime(0, 0)),
                             QDateTime(QDate(2010, 5, 31), QTime(8, 0))),
              kBase + QStringLiteral("?QueryNum=Q007&car=aa&group=bb&UserName=cc&PassWord=dd&st=2010-05-31%2000%3A00%3A00"
                                     "&et=2010-05-31%2008%3A00%3A00"));
    // A null argument leaves its element out entirely, so an item can be built without st to test
    // the skip.
    const auto pic = [](const QString &car, const QString &st, const QString &url) {
        QString x = QStringLiteral("<item>");
        if (!car.isNull())
            x += QStringLiteral("<car>") + car + QStringLiteral("</car>");
        if (!st.isNull())
            x += QStringLiteral("<st>") + st + QStringLiteral("</st>");
        if (!url.isNull())
            x += QStringLiteral("<url>") + url + QStringLiteral("</url>");
        return x + QStringLiteral("</item>");
    };
    const QString t = QStringLiteral("2020-03-01 08:00:00");
    // Five items: a relative url, one with a %addr host placeholder, one without st, one whose url
    // holds a comma, and one starting with upper-case HTTP. A msg element follows the list.
    const QByteArray reply = gbkDoc(
        QStringLiteral("<root><piclist>") + pic(QStringLiteral("豫A1"), t, QStringLiteral("pic/a.jpg"))
        + pic(QStringLiteral("豫A2"), t, QStringLiteral("http://%addr:8080/b.jpg"))
        + pic(QStringLiteral("豫A3"), QString(), QStringLiteral("pic/c.jpg"))
        + pic(QStringLiteral("豫A4"), t, QStringLiteral("pic/d,1.jpg"))
        + pic(QStringLiteral("豫A5"), t, QStringLiteral("HTTP://x/e.jpg"))
        + QStringLiteral("</piclist><msg>图片超过</msg></root>"));
    // The picture address prefix joins a relative url with exactly one slash, whether or not the
    // prefix ends in one; an empty prefix leaves the url unchanged. Queue lines read
    // plate,url,time,0.
    const struct
    {
        const char *picaddr;
        const char *first;
    } prefixes[] = {{"http://s/pics", "豫A1,http://s/pics/pic/a.jpg,2020-03-01 08:00:00,0"},
                    {"http://s/pics/", "豫A1,http://s/pics/pic/a.jpg,2020-03-01 08:00:00,0"},
                    {"", "豫A1,pic/a.jpg,2020-03-01 08:00:00,0"}};
    for (const auto &p : prefixes) {
        const Reply r = ReadReply(reply, QStringLiteral("10.0.0.5"), QString::fromUtf8(p.picaddr));
        ASSERT_EQ(r.queue.size(), 4) << p.picaddr; // the item without "st" is skipped
        EXPECT_EQ(r.queue[0], QString::fromUtf8(p.first));
        // The %addr placeholder is replaced by the host passed as the second argument of
        // ReadReply, and an absolute url gets no prefix.
        EXPECT_EQ(r.queue[1], QStringLiteral("豫A2,http://10.0.0.5:8080/b.jpg,2020-03-01 08:00:00,0"));
        // "http" is looked for as it is written.
        EXPECT_TRUE(r.queue[3].startsWith(QStringLiteral("豫A5,") + QString::fromUtf8(p.picaddr))) << p.picaddr;
        // Unlike the mileage reply, a msg beside the list keeps the rows and becomes the notice.
        EXPECT_EQ(r.notice, QStringLiteral("图片超过"));
    }
    // A url with a comma is cut at the comma on its way to the page.
    const auto cut = SplitQueueLine(ReadReply(reply, QString(), QStringLiteral("http://s/")).queue[2]);
    ASSERT_TRUE(cut.has_value());
    EXPECT_EQ(cut->url, QStringLiteral("http://s/pic/d"));
    EXPECT_EQ(cut->time, QStringLiteral("1.jpg"));
    EXPECT_FALSE(SplitQueueLine(QStringLiteral("a,b")).has_value());

    // A result code with no msg gives the default failure notice and an empty queue.
    const Reply failed = ReadReply(gbkDoc(QStringLiteral("<root><resultCode>0</resultCode></root>")), QString(), QString());
    EXPECT_EQ(failed.notice, QStringLiteral("查询失败"));
    EXPECT_TRUE(failed.queue.isEmpty());
    EXPECT_TRUE(ReadReply(QByteArray(), QString(), QString()).queue.isEmpty());
    // The queue a reply fills is bounded.
    QString many = QStringLiteral("<root><piclist>");
    for (int i = 0; i < kMaxQueue + 3; ++i)
        many += pic(QStringLiteral("a"), t, QStringLiteral("u"));
    const Reply big = ReadReply(gbkDoc(many + QStringLiteral("</piclist></root>")), QString(), QString());
    EXPECT_EQ(big.queue.size(), kMaxQueue);
    EXPECT_TRUE(big.cut);
    // A piclist left unclosed is not well-formed XML, so nothing is queued, even from its complete
    // item.
    EXPECT_TRUE(ReadReply(gbkDoc(QStringLiteral("<root><piclist>") + pic("a", t, "u")), QString(), QString()).queue.isEmpty());
}

TEST(OperationLog, UserListParser)
{
    // Quoted entries keep their spaces and commas, and a doubled quote inside quotes is one quote.
    // Unquoted text splits on commas or spaces, with trimming. Empty fields between commas and
    // after a trailing comma are kept, blank text gives no entries, and an unclosed quote runs to
    // the end.
    const struct
    {
        const char *text;
        QStringList entries;
    } cases[] = {
        {"\"admin\",\"dispatch\",\"viewer\"", {"admin", "dispatch", "viewer"}},
        {"admin dispatch", {"admin", "dispatch"}},
        {"admin, dispatch ,viewer", {"admin", "dispatch", "viewer"}},
        {"\"张 三\",\"a,b\"", {"张 三", "a,b"}},
        {"\"say \"\"hi\"\"\"", {"say \"hi\""}},
        {"a,,b", {"a", "", "b"}},
        {"a,", {"a", ""}},
        {"", {}},
        {"   ", {}},
        {"\"unclosed", {"unclosed"}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(OpLogQuery::ReadUserList(QString::fromUtf8(c.text)), c.entries) << c.text;
}

TEST(OperationLog, RequestsRangeAndRights)
{
    using namespace OpLogQuery;
    // The user list has its own query number and carries only the credentials.
    EXPECT_EQ(UserListAddress(kBase, "cc", "dd"), kBase + QStringLiteral("?QueryNum=Q005A&UserName=cc&PassWord=dd"));
    const QDateTime s(QDate(2010, 5, 1), QTime(8, 0));
    const QDateTime e(QDate(2010, 5, 31), QTime(7, 0));
    const QString head = kBase + QStringLiteral("?QueryNum=Q019&UserName=cc&PassWord=dd&startDate=2010-05-01%2008%3A00%3A00"
                                                "&endDate=2010-05-31%2007%3A00%3A00");
    // An empty user adds no user field; any other user is percent-encoded and appended, so "a&b"
    // cannot start a new field.
    EXPECT_EQ(RequestAddress(kBase, "cc", "dd", s, e, QString()), head);
    EXPECT_EQ(RequestAddress(kBase, "cc", "dd", s, e, QStringLiteral("nobody")), head + QStringLiteral("&user=nobody"));
    EXPECT_EQ(RequestAddress(kBase, "cc", "dd", s, e, QStringLiteral("a&b")), head + QStringLiteral("&user=a%26b"));

    // Same 31-day limit and order check as the mileage Day mode, with its own wording for the
    // too-long message.
    EXPECT_EQ(CheckRange(QDate(2010, 5, 1), QDate(2010, 6, 2)), QStringLiteral("抱歉！最多可查询一个月报警数据！"));
    EXPECT_EQ(CheckRange(QDate(2010, 5, 1), QDate(2010, 6, 1)), QString());
    EXPECT_EQ(CheckRange(QDate(2010, 5, 2), QDate(2010, 5, 1)), QStringLiteral("抱歉！结束时间不能小于开始时间！"));
    EXPECT_EQ(CheckRange(QDate(2010, 5, 1), QDate(2010, 5, 1)), QString()); // the times take no part
    // Of the four values tried, only 1 and 2 allow export.
    EXPECT_TRUE(MayExport(1));
    EXPECT_TRUE(MayExport(2));
    EXPECT_FALSE(MayExport(3));
    EXPECT_FALSE(MayExport(0));

    // The msg beside the loginfo list lands in result.notice while the row is still read.
    const Reply r = ReadReply(gbkDoc(QStringLiteral(
        "<Root><loginfo><item><un>admin</un><dw>集团</dw><ms>登录</ms><tp>登录</tp><time>2020-03-01 08:00:00</time>"
        "<ad>127.0.0.1:5000</ad></item></loginfo><msg>x</msg></Root>")));
    ASSERT_EQ(r.rows.size(), 1);
    const QStringList cells = [&] {
        QStringList out;
        // ColumnCount is seven: the running number, then un, dw, ms, tp, time and ad in that
        // order.
        for (int c = 0; c < ColumnCount; ++c)
            out.append(CellText(r.rows[0], 0, c));
        return out;
    }();
    EXPECT_EQ(cells, (QStringList{"1", "admin", "集团", "登录", "登录", "2020-03-01 08:00:00", "127.0.0.1:5000"}));
    EXPECT_EQ(r.result.notice, QStringLiteral("x"));
}

// The cells of a workbook's first sheet, read back with unzip: reference -> (type, value).
struct SheetCell
{
    // A missing t attribute is read as "n", the spreadsheet default, so numbers and dates both
    // arrive as "n".
    QString type;  // "n" number (also dates), "s"/"str"/"inlineStr" text
    QString style; // the style index, empty when none
    // Already resolved: a shared-string index is replaced by its text, and an inline string is
    // taken from its is element.
    QString value;
};
// Runs unzip -p twice, first for the first sheet's XML and then for the shared strings, and
// returns the sheet's cells keyed by reference. Shared strings are indexed by the order of their
// si elements; if that part is missing, its output fails to parse and the list stays empty.
QHash<QString, SheetCell> readSheet(const QString &path)
{
    QProcess unzip;
    unzip.start(QStringLiteral("unzip"), {QStringLiteral("-p"), path, QStringLiteral("xl/worksheets/sheet1.xml")});
    // Waits up to ten seconds; an empty sheet output also fails the check below, naming the file.
    EXPECT_TRUE(unzip.waitForFinished(10000));
    const QByteArray xml = unzip.readAllStandardOutput();
    EXPECT_FALSE(xml.isEmpty()) << "unzip read nothing from " << path.toStdString();
    QProcess strings;
    strings.start(QStringLiteral("unzip"), {QStringLiteral("-p"), path, QStringLiteral("xl/sharedStrings.xml")});
    strings.waitForFinished(10000);
    QStringList shared;
    QDomDocument sdoc;
    if (sdoc.setContent(strings.readAllStandardOutput())) {
        const QDomNodeList si = sdoc.elementsByTagName(QStringLiteral("si"));
        for (int i = 0; i < si.size(); ++i)
            shared.append(si.at(i).toElement().text());
    }
    QHash<QString, SheetCell> out;
    QDomDocument doc;
    EXPECT_TRUE(doc.setContent(xml));
    const QDomNodeList cells = doc.elementsByTagName(QStringLiteral("c"));
    for (int i = 0; i < cells.size(); ++i) {
        const QDomElement c = cells.at(i).toElement();
        SheetCell cell;
        cell.type = c.attribute(QStringLiteral("t"), QStringLiteral("n"));
        cell.style = c.attribute(QStringLiteral("s"));
        cell.value = cell.type == QLatin1String("inlineStr") ? c.firstChildElement(QStringLiteral("is")).text()
                                                              : c.firstChildElement(QStringLiteral("v")).text();
        // An s cell holds an index into the shared list; an index out of range gives empty text
        // instead of failing.
        if (cell.type == QLatin1String("s"))
            cell.value = shared.value(cell.value.toInt());
        out.insert(c.attribute(QStringLiteral("r")), cell);
    }
    return out;
}

// Four typed columns and two rows supplied through a callback by row index. Row 0 matches its
// types; row 1 holds XML special characters and values that cannot be read as their column's type.
CsvTable sampleTable()
{
    CsvTable t;
    t.header = {QStringLiteral("序号"), QStringLiteral("车牌"), QStringLiteral("时间"), QStringLiteral("里程")};
    using T = CsvTable::CellType;
    t.types = {T::Number, T::Text, T::DateTime, T::Number};
    t.rowCount = 2;
    t.row = [](qsizetype r, QStringList &cells) {
        if (r == 0)
            cells << QStringLiteral("1") << QStringLiteral("豫A1") << QStringLiteral("2020-03-01 08:30:00")
                  << QStringLiteral("12.50公里");
        else
            cells << QStringLiteral("2") << QStringLiteral("\"<&>\"") << QStringLiteral("不是时间")
                  << QStringLiteral("无");
    };
    return t;
}

// Writes the sample as a workbook, reads the first sheet back, and checks each cell's stored type
// and value.
TEST(WorkbookExport, TypedCellsReadBack)
{
    TestFolder dir;
    const QString path = dir.path(QStringLiteral("t.xlsx"));
    QString error;
    ASSERT_TRUE(WriteXlsx(path, sampleTable(), &error)) << error.toStdString();
    const auto cells = readSheet(path);
    const auto text = [&](const char *ref) { return cells.value(QString::fromLatin1(ref)); };
    EXPECT_EQ(text("A1").value, QStringLiteral("序号"));
    EXPECT_NE(text("A1").type, QStringLiteral("n"));
    EXPECT_EQ(text("A2").type, QStringLiteral("n"));
    EXPECT_EQ(text("A2").value, QStringLiteral("1"));
    EXPECT_NE(text("B2").type, QStringLiteral("n"));
    EXPECT_EQ(text("B2").value, QStringLiteral("豫A1"));
    // 2020-03-01 08:30 as an Excel serial day number, with a date-time style.
    EXPECT_EQ(text("C2").type, QStringLiteral("n"));
    // 2020-03-01 is day 43891 in the 1900 date system, and 08:30 adds 8.5 / 24 ≈ 0.3541667.
    EXPECT_NEAR(text("C2").value.toDouble(), 43891.354166667, 1e-6);
    EXPECT_FALSE(text("C2").style.isEmpty());
    EXPECT_EQ(text("D2").type, QStringLiteral("n"));
    // The km suffix is stripped, so "12.50公里" is stored as the number 12.5.
    EXPECT_DOUBLE_EQ(text("D2").value.toDouble(), 12.5);
    // Cells that do not read as their column's type stay text, unchanged.
    EXPECT_EQ(text("B3").value, QStringLiteral("\"<&>\""));
    EXPECT_NE(text("C3").type, QStringLiteral("n"));
    EXPECT_EQ(text("C3").value, QStringLiteral("不是时间"));
    EXPECT_EQ(text("D3").value, QStringLiteral("无"));
}

TEST(WorkbookExport, TheDialogsFilterChoosesTheFormat)
{
    TestFolder dir;
    const struct
    {
        const char *chosen;
        int filter;
        const char *written;
        bool workbook;
    } cases[] = {
        {"a", 1, "a.xlsx", true},      {"b.xlsx", 1, "b.xlsx", true}, {"c", 0, "c.csv", false},
        {"d.xlsx", 0, "d.xlsx.csv", false}, {"e.xlsx", -1, "e.xlsx", true}, {"f", -1, "f.csv", false},
    };
    for (const auto &c : cases) {
        ScriptedPrompter prompter;
        prompter.fileName = dir.path(QString::fromUtf8(c.chosen));
        prompter.chosenFilter = c.filter;
        QString path;
        ASSERT_EQ(ExportCsv(prompter, sampleTable(), true, &path), ExportOutcome::Written) << c.chosen;
        EXPECT_EQ(path, dir.path(QString::fromUtf8(c.written)));
        // A workbook is a zip file, so it is recognised by its PK signature; a CSV does not start
        // with it.
        EXPECT_EQ(dir.read(QString::fromUtf8(c.written)).startsWith("PK"), c.workbook) << c.chosen;
        EXPECT_TRUE(prompter.filters.value(0).contains(QStringLiteral("*.xlsx")));
        EXPECT_EQ(prompter.asked.last(), QStringLiteral("提示|导出完成"));
    }
    // An existing workbook is kept on No and replaced on Yes.
    ScriptedPrompter refuse;
    refuse.fileName = dir.path(QStringLiteral("a.xlsx"));
    refuse.chosenFilter = 1;
    const QByteArray before = dir.read(QStringLiteral("a.xlsx"));
    refuse.answers = {Prompter::Answer::No};
    EXPECT_EQ(ExportCsv(refuse, sampleTable(), false), ExportOutcome::Kept);
    EXPECT_EQ(dir.read(QStringLiteral("a.xlsx")), before);
    // A folder that does not exist: a failure the operator hears of, no file left behind.
    ScriptedPrompter failing;
    failing.fileName = dir.path(QStringLiteral("missing/x"));
    failing.chosenFilter = 1;
    EXPECT_EQ(ExportCsv(failing, sampleTable(), false), ExportOutcome::Failed);
    EXPECT_TRUE(failing.asked.last().startsWith(QStringLiteral("提示|导出失败：")));
    EXPECT_EQ(QDir(dir.path()).entryList({QStringLiteral("export-*")}, QDir::Files).size(), 0);
}

} // namespace
