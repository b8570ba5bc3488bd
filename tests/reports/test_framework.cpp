// The query window framework: row-list replies, range checks, chooser filtering, CSV export
// and the worker that hands rows back to its window.
#include "app/gbk.h"
#include "fleet/localtime.h"
#include "reports/addresspass.h"
#include "reports/csvexport.h"
#include "reports/queryframework.h"
#include "reports/querytask.h"
#include "reports/fastrowlist.h"
#include "reports/rowlistreader.h"
#include "support/scriptedprompter.h"
#include "support/tempdir.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

namespace {

using Outcome = RowListResult::Outcome;

// One reader case: the document text, the outcome expected, and the rows it should hand out, in
// order.
struct ReplyCase
{
    const char *name;
    const char *xml;
    Outcome outcome;
    QStringList rows; // each row's values joined by "|", a missing value as "-"
};

// The rows of a document given as text, or (bytes) as the GBK bytes a reply brings.
QStringList readRows(const QString &xml, RowListResult *result, bool bytes = false)
{
    QStringList rows;
    // The order of these fields gives the order of the cells in each joined row: plate first,
    // speed second.
    const QStringList fields = {QStringLiteral("车牌号"), QStringLiteral("速度")};
    // A null (missing) value is printed as "-" and an empty one as nothing. This lets the expected
    // rows tell a missing element from an empty one.
    const auto onRow = [&](const QStringList &v) {
        QStringList cells;
        for (const QString &s : v)
            cells.append(s.isNull() ? QStringLiteral("-") : s);
        rows.append(cells.join(QLatin1Char('|')));
    };
    *result = bytes ? ReadRowListBytes(Gbk::encode(xml), QStringLiteral("carlist"), fields, onRow)
                    : ReadRowList(xml, QStringLiteral("carlist"), fields, onRow);
    return rows;
}

TEST(RowListReader, GoodAndBrokenDocuments)
{
    // Together the cases fix these rules. Root and list names match in any case, and only a
    // lower-case item element counts. The first of two equal value elements wins. The list must be
    // Root's first child. A break after some items keeps the rows already read but still reports
    // NotXml.
    const ReplyCase cases[] = {
        {"two rows",
         "<?xml version=\"1.0\" encoding=\"GBK\"?><Root><carlist><item><车牌号>豫A1</车牌号><速度>12.5</速度>"
         "</item><item><速度>3</速度><车牌号>豫A2</车牌号></item></carlist></Root>",
         Outcome::Ok,
         {"豫A1|12.5", "豫A2|3"}},
        {"names of root and list ignore case",
         "<ROOT><CarList><item><车牌号>a</车牌号></item></CarList></ROOT>",
         Outcome::Ok,
         {"a|-"}},
        {"a missing value still gives a row",
         "<Root><carlist><item><车牌号>a</车牌号></item></carlist></Root>",
         Outcome::Ok,
         {"a|-"}},
        {"an empty value is not a missing one",
         "<Root><carlist><item><车牌号/><速度></速度></item></carlist></Root>",
         Outcome::Ok,
         {"|"}},
        {"items named Item are skipped",
         "<Root><carlist><Item><车牌号>a</车牌号></Item><x/><item><车牌号>b</车牌号>"
         "</item></carlist></Root>",
         Outcome::Ok,
         {"b|-"}},
        {"other value elements are ignored, the first of twins counts",
         "<Root><carlist><item><颜色>红</颜色><车牌号>a</车牌号><车牌号>b</车牌号></item></carlist></Root>",
         Outcome::Ok,
         {"a|-"}},
        {"a list of another name",
         "<Root><alarmlist><item><车牌号>a</车牌号></item></alarmlist></Root>",
         Outcome::WrongList,
         {}},
        {"the list must be the first child",
         "<Root><msg/><carlist><item><车牌号>a</车牌号></item></carlist></Root>",
         Outcome::WrongList,
         {}},
        {"the envelope root is not Root", "<root2><carlist/></root2>", Outcome::WrongRoot, {}},
        {"no list at all", "<Root/>", Outcome::WrongList, {}},
        {"empty text", "  \r\n", Outcome::Empty, {}},
        {"not XML", "服务器内部错误", Outcome::NotXml, {}},
        {"cut off inside an item keeps the rows before it",
         "<Root><carlist><item><车牌号>a</车牌号></item><item><车牌号>b</车",
         Outcome::NotXml,
         {"a|-"}},
        {"broken after the list",
         "<Root><carlist><item><车牌号>a</车牌号></item></carlist><x></Root>",
         Outcome::NotXml,
         {"a|-"}},
    };
    for (const ReplyCase &c : cases) {
        SCOPED_TRACE(c.name);
        RowListResult result;
        // With bytes false the text goes to ReadRowList. With bytes true it is first encoded to
        // GBK and goes to ReadRowListBytes, so both entries must meet the same expectations.
        for (const bool bytes : {false, true}) {
            const QStringList rows = readRows(QString::fromUtf8(c.xml), &result, bytes);
            EXPECT_EQ(result.outcome, c.outcome) << bytes;
            EXPECT_EQ(rows, c.rows) << bytes;
            // rowsRead must count exactly the rows handed out, including those read before a
            // break.
            EXPECT_EQ(result.rowsRead, c.rows.size());
            // In every outcome, ok() must hold exactly when describe() gives no message.
            EXPECT_EQ(result.ok(), result.describe().isEmpty());
        }
    }
}

// The fast path over plain GBK documents gives what the general reader gives, or hands the
// document over to it; the plain documents the services write never need the hand-over.
TEST(RowListReader, PlainDocumentsReadFastAndAlikeOthersFallBack)
{
    const QStringList fields = {QStringLiteral("车牌号"), QStringLiteral("速度")};
    // plain marks the documents the fast path must accept. For every other document it must
    // decline, so that the caller falls back to the general reader.
    const struct
    {
        const char *name;
        QByteArray doc; // GBK bytes
        bool plain;     // the fast path must take it
    } cases[] = {
        {"fleetd's form",
         Gbk::encode(QStringLiteral("<?xml version=\"1.0\" encoding=\"GBK\"?><Root><carlist><item><车牌号>豫A1</车牌号>"
                                    "<速度>12.5</速度><方向>东北</方向></item><item><速度/></item></carlist>"
                                    "<msg> 只返回了前2条 </msg></Root>")),
         true},
        {"white space between elements, no declaration",
         Gbk::encode(QStringLiteral("\n<ROOT>\n <CarList>\n  <item>\n   <车牌号> a b </车牌号>\n  </item>\n"
                                    "  <other>skipped</other>\n </CarList>\n</ROOT>\n")),
         true},
        {"references", Gbk::encode(QStringLiteral("<Root><carlist><item><车牌号>A&amp;B&lt;&gt;&quot;&apos;&#36;&#x4E2D;"
                                                  "</车牌号></item></carlist></Root>")),
         true},
        {"twins and unknown names", Gbk::encode(QStringLiteral("<Root><carlist><item><颜色>红</颜色><车牌号>a</车牌号>"
                                                               "<车牌号>b</车牌号></item></carlist></Root>")),
         true},
        {"a comment", Gbk::encode(QStringLiteral("<Root><carlist><!-- c --><item><车牌号>a</车牌号></item></carlist></Root>")),
         false},
        {"CDATA", Gbk::encode(QStringLiteral("<Root><carlist><item><车牌号><![CDATA[<a>]]></车牌号></item></carlist></Root>")),
         false},
        {"an attribute", Gbk::encode(QStringLiteral("<Root><carlist><item n=\"1\"><车牌号>a</车牌号></item></carlist></Root>")),
         false},
        {"a line end to normalise", Gbk::encode(QStringLiteral("<Root><carlist><item><车牌号>a\r\nb</车牌号></item></carlist></Root>")),
         false},
        {"a nested value", Gbk::encode(QStringLiteral("<Root><carlist><item><车牌号>a<b>c</b></车牌号></item></carlist></Root>")),
         false},
        {"an unknown entity", Gbk::encode(QStringLiteral("<Root><carlist><item><车牌号>&nbsp;</车牌号></item></carlist></Root>")),
         false},
        {"UTF-8 declared", QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?><Root><carlist><item><a>\xe4\xb8\xad</a>"
                                      "</item></carlist></Root>"),
         false},
        {"a broken GBK pair", QByteArray("<Root><carlist><item><x>\x81\x20</x></item></carlist></Root>"), false},
        {"a control character", QByteArray("<Root><carlist><item><x>\x01</x></item></carlist></Root>"), false},
        {"mismatched end tag", Gbk::encode(QStringLiteral("<Root><carlist><item><车牌号>a</速度></item></carlist></Root>")),
         false},
        {"cut off", Gbk::encode(QStringLiteral("<Root><carlist><item><车牌号>a</车牌号></item><item><车牌")), false},
        {"text after the document", Gbk::encode(QStringLiteral("<Root><carlist/></Root>x")), false},
        {"a second list name", Gbk::encode(QStringLiteral("<Root><alarmlist/></Root>")), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QStringList fast, general;
        // Builds a row callback that writes into the given list, with the same "-" rule for
        // missing values as readRows.
        const auto collect = [](QStringList &into) {
            return [&into](const QStringList &v) {
                QStringList cells;
                for (const QString &s : v)
                    cells.append(s.isNull() ? QStringLiteral("-") : s);
                into.append(cells.join(QLatin1Char('|')));
            };
        };
        // ReadPlainRowList works on the raw GBK bytes. An empty optional means it declined the
        // document.
        const std::optional<RowListResult> plain = ReadPlainRowList(c.doc, QStringLiteral("carlist"), fields, collect(fast));
        EXPECT_EQ(plain.has_value(), c.plain);
        // The general reader, run on the decoded text, is the reference the fast path is measured
        // against.
        const RowListResult slow = ReadRowList(Gbk::decode(c.doc), QStringLiteral("carlist"), fields, collect(general));
        // When the fast path accepted the document, its rows, outcome, row count and notice must
        // all equal the reference.
        if (plain) {
            EXPECT_EQ(fast, general);
            EXPECT_EQ(plain->outcome, slow.outcome);
            EXPECT_EQ(plain->rowsRead, slow.rowsRead);
            EXPECT_EQ(plain->notice, slow.notice);
        } else {
            // A declined document must not have handed out any row, so that the fallback never
            // delivers a row twice.
            EXPECT_TRUE(fast.isEmpty()); // nothing handed out before the hand-over
        }
        // Through the public entry the answer is the general reader's either way.
        QStringList viaBytes;
        // ReadRowListBytes is the entry that takes the bytes and chooses the fast or the general
        // path itself.
        const RowListResult r = ReadRowListBytes(c.doc, QStringLiteral("carlist"), fields, collect(viaBytes));
        // The reference decoded every document as GBK, which does not match a document declared as
        // UTF-8. That case is therefore left out of this comparison.
        if (!c.doc.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"")) {
            EXPECT_EQ(viaBytes, general);
            EXPECT_EQ(r.outcome, slow.outcome);
        }
    }
}

// The notice is the trimmed text of a msg element after the list. A msg inside an item does not
// count.
TEST(RowListReader, NoticeAfterTheList)
{
    RowListResult result;
    readRows(QStringLiteral("<Root><carlist><item><车牌号>a</车牌号><msg>not this</msg></item></carlist>"
                            "<msg> 只返回了前1条 </msg></Root>"),
             &result);
    EXPECT_EQ(result.notice, QStringLiteral("只返回了前1条"));
}

TEST(RowListReader, DocumentDecodedFromGbkBytes)
{
    // Replies arrive as GBK bytes declaring encoding="GBK" and are decoded before reading.
    const QByteArray bytes = Gbk::encode(QStringLiteral(
        "<?xml version=\"1.0\" "
        "encoding=\"GBK\"?><Root><carlist><item><车牌号>鄂A·12345</车牌号></item></carlist></Root>"));
    RowListResult result;
    // The document is decoded by hand here before reading, unlike the bytes loop below.
    EXPECT_EQ(readRows(Gbk::decode(bytes), &result), QStringList{QStringLiteral("鄂A·12345|-")});
    EXPECT_TRUE(result.ok());
    // The bytes themselves: with the declaration the reader decodes GBK; without one the
    // text is taken as GBK all the same (these bytes are no UTF-8).
    for (const QByteArray &doc : {bytes, bytes.mid(bytes.indexOf("?>") + 2)}) {
        QStringList rows;
        const RowListResult r = ReadRowListBytes(doc, QStringLiteral("carlist"), {QStringLiteral("车牌号")},
                                                 [&](const QStringList &v) { rows.append(v[0]); });
        EXPECT_TRUE(r.ok()) << doc.left(20).toStdString();
        EXPECT_EQ(rows, QStringList{QStringLiteral("鄂A·12345")});
    }
}

// Each conversion writes the field only when it succeeds; failing input leaves the -1 in place.
// Empty text, letters, "nan", "inf" and an overflowing "1e400" all count as failures.
TEST(ValueConversion, LeavesTheFieldWhenTheValueDoesNotConvert)
{
    const struct
    {
        const char *text;
        bool ok;
        double value;
    } numbers[] = {{"12.5", true, 12.5}, {" 7 ", true, 7},   {"", false, -1},     {"abc", false, -1},
                   {"nan", false, -1},   {"inf", false, -1}, {"1e400", false, -1}};
    for (const auto &n : numbers) {
        double field = -1;
        EXPECT_EQ(ReadNumber(QString::fromUtf8(n.text), field), n.ok) << n.text;
        EXPECT_EQ(field, n.value) << n.text;
    }
    // ReadDateTime likewise keeps 42 when the month, day and hour are out of range. A valid time
    // formats back through LocalStamp::format to the same text.
    qint64 stamp = 42;
    EXPECT_FALSE(ReadDateTime(QStringLiteral("2010-13-45 99:00:00"), stamp));
    EXPECT_EQ(stamp, 42);
    EXPECT_TRUE(ReadDateTime(QStringLiteral("2010-05-31 08:00:01"), stamp));
    EXPECT_EQ(LocalStamp::format(stamp), QStringLiteral("2010-05-31 08:00:01"));
}

// CheckRange gives an empty string for an accepted range and ReversedText when the end comes
// before the start. It gives the tooLong text passed in when the span is longer than maxDays. The
// limit is inclusive: exactly 31 days passes, one minute more fails.
TEST(RangeCheck, EdgesOfTheMonthAndTenDayRules)
{
    const QDateTime start(QDate(2010, 5, 1), QTime(8, 0));
    const struct
    {
        const char *name;
        QDateTime end;
        int maxDays;
        QString expected;
    } cases[] = {
        {"start equal to end", start, 31, QString()},
        {"exactly 31 days", start.addDays(31), 31, QString()},
        {"31 days and a minute", start.addDays(31).addSecs(60), 31, QueryRules::MonthAlarmsText()},
        {"one minute before the start", start.addSecs(-60), 31, QueryRules::ReversedText()},
        {"ten days", QDateTime(QDate(2010, 5, 11), QTime(8, 0)), 10, QString()},
        {"ten days and a minute", QDateTime(QDate(2010, 5, 11), QTime(8, 1)), 10, QueryRules::TenDaysText()},
    };
    for (const auto &c : cases) {
        // The tooLong text is chosen to match each limit, so the text returned shows which rule
        // was applied.
        const QString tooLong = c.maxDays == 10 ? QueryRules::TenDaysText() : QueryRules::MonthAlarmsText();
        EXPECT_EQ(QueryRules::CheckRange(start, c.end, c.maxDays, tooLong), c.expected) << c.name;
    }
    // Pickers: the time picker's hours and minutes replace the date's time of day.
    EXPECT_EQ(QueryRules::Instant(QDate(2010, 5, 31), QTime(8, 7, 59)),
              QDateTime(QDate(2010, 5, 31), QTime(8, 7)));
    // The instant text always includes the seconds, even when they are zero.
    EXPECT_EQ(QueryRules::InstantText(QDateTime(QDate(2010, 5, 31), QTime(8, 0))),
              QStringLiteral("2010-05-31 08:00:00"));
}

// Rows come from a callback. Row r gets the number r+1 and a plate: row 0 holds double quotes and
// row 1 a comma, so both need quoting.
CsvTable table(CsvTable::RowStyle style)
{
    CsvTable t;
    t.header = {QStringLiteral("序号"), QStringLiteral("车牌")};
    t.rowCount = 2;
    t.style = style;
    t.row = [](qsizetype r, QStringList &cells) {
        cells << QString::number(r + 1) << (r == 0 ? QStringLiteral("豫A\"1\"") : QStringLiteral("a,b"));
    };
    return t;
}

// Every cell is quoted with inner quotes doubled, lines end with CR LF, and the bytes are GBK.
// Cells style leaves a comma after the last cell of every line. Fields style does so only after
// the header.
TEST(CsvExport, BothRowStylesInGbkWithCrLf)
{
    const struct
    {
        CsvTable::RowStyle style;
        QString expected;
    } cases[] = {
        {CsvTable::RowStyle::Cells,
         QStringLiteral("\"序号\",\"车牌\",\r\n\"1\",\"豫A\"\"1\"\"\",\r\n\"2\",\"a,b\",\r\n")},
        {CsvTable::RowStyle::Fields,
         QStringLiteral("\"序号\",\"车牌\",\r\n\"1\",\"豫A\"\"1\"\"\"\r\n\"2\",\"a,b\"\r\n")},
    };
    for (const auto &c : cases) {
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        ASSERT_TRUE(WriteCsv(buffer, table(c.style)));
        EXPECT_EQ(buffer.data(), Gbk::encode(c.expected));
    }
}

// A chosen name without a ".csv" ending, in any case, gets ".csv" appended: "a.txt" becomes
// "a.txt.csv" and "b.CSV" stays as it is.
TEST(CsvExport, NamesQuestionsAndFiles)
{
    TestFolder dir;
    const struct
    {
        const char *chosen;
        const char *written;
    } names[] = {{"plain", "plain.csv"}, {"a.txt", "a.txt.csv"}, {"b.CSV", "b.CSV"}, {"c.csv", "c.csv"}};
    for (const auto &n : names) {
        ScriptedPrompter prompter;
        prompter.fileName = dir.path(QString::fromUtf8(n.chosen));
        QString path;
        EXPECT_EQ(ExportCsv(prompter, table(CsvTable::RowStyle::Cells), true, &path), ExportOutcome::Written);
        EXPECT_EQ(path, dir.path(QString::fromUtf8(n.written)));
        EXPECT_TRUE(
            dir.read(QString::fromUtf8(n.written)).startsWith(Gbk::encode(QStringLiteral("\"序号\""))));
        // The prompter records each question: first the file dialog's title, then the completion
        // box as "title|text".
        EXPECT_EQ(prompter.asked, (QStringList{QStringLiteral("导出..."), QStringLiteral("提示|导出完成")}));
    }

    // An existing file: No keeps it as it was, Yes replaces it; no completion box when not asked for.
    dir.write(QStringLiteral("old.csv"), "old");
    // Answering No to the overwrite question keeps the old contents and reports Kept.
    ScriptedPrompter refuse;
    refuse.fileName = dir.path(QStringLiteral("old.csv"));
    refuse.answers = {Prompter::Answer::No};
    EXPECT_EQ(ExportCsv(refuse, table(CsvTable::RowStyle::Cells), false), ExportOutcome::Kept);
    EXPECT_EQ(dir.read(QStringLiteral("old.csv")), QByteArray("old"));
    EXPECT_EQ(refuse.asked.last(), QStringLiteral("提示|文件已经存在，确认覆盖吗？"));
    ScriptedPrompter accept;
    accept.fileName = refuse.fileName;
    accept.answers = {Prompter::Answer::Yes};
    // Answering Yes replaces the file. With completion boxes turned off, the overwrite question is
    // the last one asked.
    EXPECT_EQ(ExportCsv(accept, table(CsvTable::RowStyle::Cells), false), ExportOutcome::Written);
    EXPECT_NE(dir.read(QStringLiteral("old.csv")), QByteArray("old"));
    EXPECT_EQ(accept.asked.last(), QStringLiteral("提示|文件已经存在，确认覆盖吗？"));

    // A folder that cannot be written: the operator hears of it, no success is claimed.
    ScriptedPrompter failing;
    // The folders in this path do not exist, so the file cannot be opened. The test expects Failed
    // and a failure message.
    failing.fileName = dir.path(QStringLiteral("missing/folder/x.csv"));
    EXPECT_EQ(ExportCsv(failing, table(CsvTable::RowStyle::Cells), true), ExportOutcome::Failed);
    EXPECT_TRUE(failing.asked.last().startsWith(QStringLiteral("提示|导出失败：")));

    // The scripted dialog returns no name, which counts as a cancel.
    ScriptedPrompter cancelled; // empty file name
    EXPECT_EQ(ExportCsv(cancelled, table(CsvTable::RowStyle::Cells), true), ExportOutcome::Cancelled);
}

// Builds a row with only its coordinates set.
RGps at(double lon, double lat)
{
    RGps r;
    r.longitude = lon;
    r.latitude = lat;
    return r;
}

// AddressPass handles one row per timer tick, with at most one look-up outstanding. With reuse on,
// a row standing where the last resolved row stood takes that row's address without asking.
TEST(AddressPass, OneRowAtATimeReusingEqualNeighbours)
{
    QStringList asked;
    QVector<quint64> tickets;
    const auto lookUp = [&](quint64 ticket, double lon, double) {
        asked.append(QString::number(lon));
        tickets.append(ticket);
    };
    QVector<RGps> rows = {at(1, 1), at(1, 1), at(2, 2), at(1, 1)};
    AddressPass pass(lookUp, true);
    QSignalSpy changed(&pass, &AddressPass::rowChanged);
    pass.start(&rows);
    EXPECT_TRUE(pass.isRunning());
    // The pass ticks every 100 ms.
    EXPECT_EQ(pass.timer().interval(), 100);
    pass.tick();
    pass.tick(); // waiting for the answer: nothing new is asked
    EXPECT_EQ(asked, QStringList{"1"});
    // Answers are matched by ticket; one whose ticket this pass did not issue is ignored.
    pass.lookedUp(tickets[0] + 1, QStringLiteral("not mine")); // another window's ticket
    pass.lookedUp(tickets[0], QStringLiteral("甲路"));
    pass.tick(); // the second row stands where the first did: copied, no look-up
    EXPECT_EQ(rows[1].address, QStringLiteral("甲路"));
    EXPECT_EQ(asked.size(), 1);
    pass.tick();
    // lookUpDropped ends the wait for that ticket and leaves the row without an address.
    pass.lookUpDropped(tickets[1]); // a failing look-up leaves the address empty and goes on
    EXPECT_EQ(rows[2].address, QString());
    pass.tick(); // back at (1, 1) but the last row resolved was (2, 2): asked again
    EXPECT_EQ(asked, (QStringList{"1", "2", "1"}));
    pass.lookedUp(tickets[2], QStringLiteral("甲路"));
    EXPECT_FALSE(pass.isRunning()); // after the last row
    // rowChanged fires once per row: four rows give four signals, counting the copied row and the
    // dropped one.
    EXPECT_EQ(changed.size(), 4);

    // Without reuse (the query windows) every row is looked up.
    QVector<RGps> twins = {at(5, 5), at(5, 5)};
    asked.clear();
    tickets.clear();
    AddressPass plain(lookUp, false);
    plain.start(&twins);
    plain.tick();
    plain.lookedUp(tickets[0], QStringLiteral("乙路"));
    plain.tick();
    // The twin rows each get their own look-up, two in all.
    EXPECT_EQ(asked.size(), 2);

    // An empty grid stops the timer at the first tick; pressing again restarts from the top.
    QVector<RGps> none;
    AddressPass empty(lookUp, true);
    empty.start(&none);
    empty.tick();
    EXPECT_FALSE(empty.isRunning());
    // start moves the cursor back to row 0 even for a pass that has already run.
    plain.start(&twins);
    EXPECT_EQ(plain.cursor(), 0);
    // A restart forgets an answer still under way for the old pass.
    const quint64 stale = tickets.last();
    plain.lookedUp(stale, QStringLiteral("旧"));
    EXPECT_NE(twins[0].address, QStringLiteral("旧"));
}

// A transport that answers after the test lets it, so a window can close while it waits.
struct GatedTransport : HttpTransport
{
    // The mutex and condition variable guard open. get blocks until release() opens the gate or
    // cancelAll() sets cancelled, and then returns the answer or nothing.
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    std::atomic<bool> cancelled{false};
    QByteArray answer = "rows";
    QByteArray get(const QString &) override
    {
        std::unique_lock lock(m);
        cv.wait(lock, [this] { return open || cancelled.load(); });
        return cancelled ? QByteArray() : answer;
    }
    QByteArray post(const QString &, const QByteArray &, const QByteArray &) override { return {}; }
    void cancelAll() override
    {
        cancelled = true;
        cv.notify_all();
    }
    void release()
    {
        std::lock_guard lock(m);
        open = true;
        cv.notify_all();
    }
};

// Counts deliveries over all windows, so that a test can show none reached a deleted window.
int g_deliveries = 0;

// The QObject a query is tied to. delivered collects the rows and deliveredOn records the thread
// the callback ran on.
struct Window : QObject
{
    QStringList delivered;
    QThread *deliveredOn = nullptr;
};

// StartQuery is given the window as context, a factory for the transport, work that prefixes the
// tag to the body, and a delivery callback that records the result on the window.
QueryHandle start(Window *w, std::shared_ptr<GatedTransport> transport, const QString &tag)
{
    return StartQuery<QString>(
        w, [transport] { return transport; },
        [tag](HttpTransport &t) { return tag + QString::fromLatin1(t.get(QStringLiteral("http://x/"))); },
        [w](QString &rows) {
            ++g_deliveries;
            w->delivered.append(rows);
            w->deliveredOn = QThread::currentThread();
        });
}

// Returns true at once for a thread already gone or finished. Otherwise it waits up to 5 s for
// finished.
bool waitForEnd(QThread *thread)
{
    if (!thread)
        return true;
    QSignalSpy finished(thread, &QThread::finished);
    return thread->isFinished() || finished.wait(5000);
}

TEST(QueryWorker, RowsReachTheWindowThatStartedTheQuery)
{
    Window a, b;
    auto ta = std::make_shared<GatedTransport>(), tb = std::make_shared<GatedTransport>();
    QueryHandle qa = start(&a, ta, QStringLiteral("a:")), qb = start(&b, tb, QStringLiteral("b:"));
    EXPECT_TRUE(qa.isRunning());
    // The transports are released in the reverse of start order, yet each window still gets its
    // own tagged rows.
    tb->release();
    ta->release();
    // qWaitFor runs the event loop while it waits, so queued deliveries get the chance to run.
    EXPECT_TRUE(QTest::qWaitFor([&] { return a.delivered.size() + b.delivered.size() == 2; }, 5000));
    EXPECT_EQ(a.delivered, QStringList{QStringLiteral("a:rows")});
    EXPECT_EQ(b.delivered, QStringList{QStringLiteral("b:rows")});
    // The delivery ran on the test's thread, the one that owns the window, not on the worker.
    EXPECT_EQ(a.deliveredOn, QThread::currentThread());
    EXPECT_FALSE(qa.isRunning());
}

TEST(QueryWorker, AClosedWindowIsNeverTouched)
{
    auto transport = std::make_shared<GatedTransport>();
    const int before = g_deliveries;
    auto *w = new Window;
    QueryHandle q = start(w, transport, QStringLiteral("x:"));
    // The QPointer becomes null once the thread object is deleted, which the last check waits for.
    QPointer<QThread> thread = q.thread();
    delete w; // closed while its query runs
    transport->release();
    ASSERT_TRUE(waitForEnd(thread));
    QCoreApplication::processEvents(); // a delivery, if one were queued, would run here
    // An unchanged counter shows the callback never ran for the deleted window.
    EXPECT_EQ(g_deliveries, before);
    EXPECT_TRUE(QTest::qWaitFor([&] { return thread.isNull(); }, 5000)); // the thread object goes too
}

TEST(QueryWorker, CancelStopsTheTransferAndDropsTheResult)
{
    auto transport = std::make_shared<GatedTransport>();
    Window w;
    QueryHandle q = start(&w, transport, QStringLiteral("x:"));
    QPointer<QThread> thread = q.thread();
    q.cancel(); // the transfer waits for release(), which never comes: cancel must end it
    // cancel reaches the transport's cancelAll, which wakes the blocked get.
    EXPECT_TRUE(transport->cancelled);
    ASSERT_TRUE(waitForEnd(thread));
    QCoreApplication::processEvents();
    // The cancelled query delivers nothing, and its handle no longer reports it as running.
    EXPECT_TRUE(w.delivered.isEmpty());
    EXPECT_FALSE(q.isRunning());
}

} // namespace
