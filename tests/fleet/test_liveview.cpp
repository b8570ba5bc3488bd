/*
 * Tests LiveView's static helpers over a harness model loaded with three vehicles in two
 * companies. The helpers cover filtering by company and online state, wrap-round quick search,
 * showing only checked vehicles, CSV export, and restoring and storing the column layout through
 * ConfigStore. A further test checks that selecting a row queues an address look-up. OperatorLog
 * is tested for daily files and pruning. AddressWorker is run against a TableTransport that builds
 * its answer from the URL, counts its calls and can be held, to test tickets, the queue bound and
 * stopping.
 */
#include "app/appshell.h"
#include "app/cipher.h"
#include "app/configstore.h"
#include "app/gbk.h"
#include "fleet/addressworker.h"
#include "fleet/livelistmodel.h"
#include "fleet/liveview.h"
#include "fleet/operatorlog.h"
#include "net/http.h"
#include "support/fleetharness.h"

#include <QFile>
#include <QThread>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace {

class LiveViewTest : public ::testing::Test
{
protected:
    // T100 is 60 s old and so online, T200 is 20 minutes old and so offline, and X300 carries
    // video number V9. The last report gives T100 the position 1,1.
    void SetUp() override
    {
        h.login();
        h.line(h.vehicleLine("1", "0", "甲公司", "1", "豫A1", "T100", 60));
        h.line(h.vehicleLine("2", "0", "乙公司", "2", "豫A2", "T200", 20 * 60));
        h.line(h.vehicleLine("1", "0", "甲公司", "3", "豫B3", "X300", 30, "V9"));
        h.line("CS_LOGINEND");
        h.line("SS_GPSPOS 豫A1,T100,2026-03-02_09:29:00,1,1,0,东,1"); // 无效
    }
    // Sorted so that the checks do not depend on row order in the live list.
    QStringList visiblePlates() const
    {
        QStringList out;
        for (int i = 0; i < h.model.rowCount(); ++i)
            if (!h.model.row(i)->hidden)
                out << h.model.row(i)->plate;
        out.sort();
        return out;
    }
    FleetHarness h;
};

TEST_F(LiveViewTest, Filters)
{
    // Each case reads correctly on its own although the cases share one model, which shows that
    // ApplyFilters resets every row's hidden flag rather than narrowing the last result. 乙公司 has
    // only the offline 豫A2, so its online filter shows nothing.
    struct Case { const char *company; const char *online; QStringList plates; };
    const Case cases[] = {
        {"全部", "忽略过滤", {"豫A1", "豫A2", "豫B3"}},
        {"全部", "在线车辆", {"豫A1", "豫B3"}},          // "无效" rows stay
        {"全部", "离线车辆", {"豫A2"}},
        {"甲公司", "忽略过滤", {"豫A1", "豫B3"}},
        {"乙公司", "在线车辆", {}},
    };
    for (const Case &c : cases) {
        LiveView::ApplyFilters(h.model, QString::fromUtf8(c.company), QString::fromUtf8(c.online));
        EXPECT_EQ(visiblePlates(), c.plates) << c.company << " " << c.online;
    }
}

TEST_F(LiveViewTest, QuickSearchWrapsAndFindsHiddenColumnsAndRows)
{
    const int a1 = h.model.findVehicle(u"T100")->listIndex;
    const int b3 = h.model.findVehicle(u"X300")->listIndex;
    EXPECT_EQ(LiveView::FindNextRow(h.model, -1, "T100"), a1);              // terminal number
    EXPECT_EQ(LiveView::FindNextRow(h.model, -1, "V9"), b3);                // video number
    // A whole quick-search box item, which is plate, SIM, terminal and video number joined by
    // commas, also finds its row.
    EXPECT_EQ(LiveView::FindNextRow(h.model, -1, "豫B3,13800000000,X300,V9"), b3); // an item of the box
    const int first = LiveView::FindNextRow(h.model, -1, "豫A");
    const int second = LiveView::FindNextRow(h.model, first, "豫A");
    EXPECT_NE(first, second);
    // Two rows match "豫A"; searching on from the second wraps past the end back to the first.
    EXPECT_EQ(LiveView::FindNextRow(h.model, second, "豫A"), first); // wraps round
    EXPECT_EQ(LiveView::FindNextRow(h.model, b3, "X300"), b3);         // itself, after a full turn
    EXPECT_EQ(LiveView::FindNextRow(h.model, -1, "nothing"), -1);
    h.model.row(b3)->hidden = true;
    // Rows hidden by a filter are still searched and can be found.
    EXPECT_EQ(LiveView::FindNextRow(h.model, -1, "X300"), b3);
}

TEST_F(LiveViewTest, MonitorCheckedVehicles)
{
    LiveView::MonitorCheckedVehicles(h.model); // nothing checked: everything shown
    EXPECT_EQ(visiblePlates().size(), 3);
    h.model.findVehicleNode(u"3")->check = GroupNode::Check::Checked;
    // Only vehicle nodes count, so a checked company with no checked vehicles under it adds
    // nothing.
    h.model.findCompany(u"2")->check = GroupNode::Check::Checked; // companies do not count
    LiveView::MonitorCheckedVehicles(h.model);
    EXPECT_EQ(visiblePlates(), QStringList{"豫B3"});
}

TEST_F(LiveViewTest, ExportBytes)
{
    // The embedded quotes test CSV quoting.
    h.model.findVehicle(u"T100")->address = "他说\"到了\"";
    LiveListModel list(h.model);
    TestFolder dir;
    ASSERT_TRUE(LiveView::ExportLiveList(list, dir.path("out.csv")));
    const QByteArray bytes = dir.read("out.csv");
    const QString text = Gbk::decode(bytes);
    const QStringList lines = text.split("\r\n");
    // Lines end in CR LF, so splitting three rows plus a header leaves an empty fifth piece.
    ASSERT_EQ(lines.size(), 5); // header, three rows, the empty rest after the last CR LF
    EXPECT_TRUE(lines[0].startsWith("\"车牌\",\"更新时间\",\"状态\","));
    // There are as many commas as columns, so every field, the last included, is followed by a
    // comma.
    EXPECT_EQ(lines[0].count(QLatin1Char(',')), LiveListModel::ColumnCount);
    // Each field is written as quote, space, text, space, quote, with inner quotes doubled, and
    // the whole file is encoded in GBK.
    EXPECT_TRUE(bytes.contains(Gbk::encode("\" 他说\"\"到了\"\" \",")));
    EXPECT_EQ(LiveView::CsvFileName("a.txt"), "a.txt.csv");
    // ".csv" is added unless the name already ends in it, in any letter case.
    EXPECT_EQ(LiveView::CsvFileName("a.CSV"), "a.CSV");
    EXPECT_EQ(LiveView::CsvFileName("a"), "a.csv");
    EXPECT_FALSE(LiveView::ExportLiveList(list, dir.path("missing/folder/out.csv")));
}

// HeaderColumns covers only columns 0 to 5. Its first four zeros are ignored, column 4 is shown,
// column 5 is hidden and column 6 keeps its design flag. In the geometry lists the empty entry for
// column 5 keeps the design width. Column 6's unreadable "x" skips the whole column, so its
// readable position "7" is not used either.
TEST(LiveViewColumns, RestoreAndStore)
{
    TestFolder dir;
    ConfigStore config(dir.path("config.properties"));
    // Short visibility text: only the columns it covers change; columns 0-3 never change.
    config.WriteConfig("HeaderColumns", "0,0,0,0,1,0");
    config.WriteConfig("gpsgridwidth", "9,9,9,9,77,,x,66");
    config.WriteConfig("gpsgridpos", "0,0,0,0,5,,7,");
    auto columns = LiveView::RestoreColumns(config);
    const auto design = LiveView::DesignColumns();
    for (int c = 0; c < 4; ++c) {
        EXPECT_TRUE(columns[size_t(c)].shown);
        EXPECT_EQ(columns[size_t(c)].width, design[size_t(c)].width);
    }
    EXPECT_TRUE(columns[4].shown);
    EXPECT_FALSE(columns[5].shown);
    EXPECT_EQ(columns[6].shown, design[6].shown);
    EXPECT_EQ(columns[4].width, 77);
    EXPECT_EQ(columns[4].position, 5);
    EXPECT_EQ(columns[5].width, design[5].width);   // empty entries keep the design
    EXPECT_EQ(columns[6].width, design[6].width);   // unreadable: the column is skipped
    EXPECT_EQ(columns[6].position, design[6].position);
    EXPECT_EQ(columns[7].width, 66);

    LiveView::StoreColumnGeometry(config, columns);
    // Stored geometry ends with a comma, one per column.
    EXPECT_TRUE(config.ReadConfig("gpsgridwidth").endsWith(","));
    EXPECT_EQ(config.ReadConfig("gpsgridwidth").count(','), LiveListModel::ColumnCount);
    auto again = LiveView::RestoreColumns(config);
    // The round trip is compared from column 4 on, because columns 0 to 3 are not taken from the
    // stored text.
    for (int c = 4; c < LiveListModel::ColumnCount; ++c) {
        EXPECT_EQ(again[size_t(c)].width, columns[size_t(c)].width);
        EXPECT_EQ(again[size_t(c)].position, columns[size_t(c)].position);
    }
    columns[0].shown = false;
    columns[2].shown = false;
    LiveView::StoreColumnVisibility(config, columns);
    // Column 0 is stored as shown although it was hidden, while column 2 is stored as hidden.
    // Columns 4 and 5 keep their restored 1 and 0.
    EXPECT_TRUE(config.ReadConfig("HeaderColumns").startsWith("1,1,0,1,1,0,"));
}

TEST(LiveView, SelectedRowWithoutAnAddressIsLookedUp)
{
    struct RecordingQueue : AddressQueue
    {
        void QueueAddress(const QString &terminalNo, RGps *) override { queued.append(terminalNo); }
        QStringList queued;
    };
    struct Case { const char *address; bool lookedUp; };
    // Only an empty or all-blank address queues a look-up for the row's terminal; any real address
    // is kept.
    for (const Case c : {Case{"", true}, Case{"   ", true}, Case{"郑州市金水路", false}}) {
        RecordingQueue queue;
        RGps row;
        row.terminalNo = QStringLiteral("T1");
        row.address = QString::fromUtf8(c.address);
        LiveView::RowSelected(row, queue);
        EXPECT_EQ(queue.queued, c.lookedUp ? QStringList{"T1"} : QStringList{}) << c.address;
    }
}

TEST(OperatorLog, DailyFilesAndPruning)
{
    TestFolder dir;
    // The clock starts one second before midnight, so the two appends fall on different days.
    ManualClock clock(QDateTime(QDate(2026, 3, 2), QTime(23, 59, 59)));
    TextLogModel panel;
    OperatorLog log(dir.path(), QString(), clock, panel);
    panel.append("23:59:59 第一行");
    clock.advanceSecs(2);
    panel.append("00:00:01 第二行");
    // Each line goes to a file named after the clock's day at the time of the append, in GBK with
    // CR LF.
    EXPECT_EQ(dir.read("2026-03-02.log"), Gbk::encode("23:59:59 第一行\r\n"));
    EXPECT_EQ(dir.read("2026-03-03.log"), Gbk::encode("00:00:01 第二行\r\n"));

    dir.write("2025-12-01.log", "old");
    dir.write("driver-2025-12-01.log", "old");
    dir.write("2025-12-04.log", "kept"); // 89 days before 2026-03-03
    dir.write("notes.txt", "not ours");
    // Pruning goes by the date in the file name, with or without a "driver-" prefix. The file 89
    // days back stays, and a name that is not a dated log is left alone.
    OperatorLog::RemoveOldFiles(dir.path(), clock);
    EXPECT_FALSE(dir.exists("2025-12-01.log"));
    EXPECT_FALSE(dir.exists("driver-2025-12-01.log"));
    EXPECT_TRUE(dir.exists("2025-12-04.log"));
    EXPECT_TRUE(dir.exists("notes.txt"));
}

// A transport that answers from a table and counts its calls; it can be held back.
struct TableTransport : HttpTransport
{
    QByteArray get(const QString &url) override
    {
        ++calls;
        // Spins while held, and stops early once cancelAll() is called, so a held request can be
        // released either way.
        while (hold.load() && !cancelled.load())
            QThread::msleep(1);
        // The answer is "地址:" followed by the URL's query part, so each test can see exactly which
        // coordinates were asked for.
        return Gbk::encode(QStringLiteral("地址:") + url.section('?', 1));
    }
    QByteArray post(const QString &, const QByteArray &, const QByteArray &) override { return {}; }
    void cancelAll() override { cancelled = true; }
    std::atomic<bool> cancelled{false};
    std::atomic<int> calls{0};
    std::atomic<bool> hold{false};
};

TEST_F(LiveViewTest, AddressWorker)
{
    TableTransport transport;
    AddressWorker worker(h.model, transport);
    // The template has four %s slots. The result below shows them filled with longitude, latitude,
    // "500" and "gettext".
    worker.setTemplateSource([] { return QStringLiteral("http://a/q?%s,%s,%s,%s"); });
    RGps *b3 = h.model.findVehicle(u"X300");
    worker.QueueAddress(b3->terminalNo, b3);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !b3->address.isEmpty(); }, 5000));
    EXPECT_EQ(b3->address, "地址:113.6,34.7,500,gettext");

    // A row without a position is not looked up and keeps its address.
    RGps *a1 = h.model.findVehicle(u"T100");
    a1->address = "原地址";
    // A longitude of 0.5 counts as having no position, so no request is made and the old address
    // stays.
    a1->longitude = 0.5;
    const int before = transport.calls;
    worker.QueueAddress(a1->terminalNo, a1);
    QTest::qWait(100);
    EXPECT_EQ(a1->address, "原地址");
    EXPECT_EQ(transport.calls, before);

    // A window's look-up comes back by ticket and writes no row; the rows still get theirs.
    {
        QSignalSpy looked(&worker, &AddressWorker::lookedUp);
        b3->address.clear();
        // The queue is stopped and emptied, then one row request and one ticketed LookUp are
        // queued, and run() starts the worker again.
        worker.stopAndEmpty();
        worker.QueueAddress(b3->terminalNo, b3);
        worker.LookUp(42, 114.5, 35.25);
        worker.run();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !looked.isEmpty() && !b3->address.isEmpty(); }, 5000));
        EXPECT_EQ(looked.first().at(0).toULongLong(), 42u);
        EXPECT_EQ(looked.first().at(1).toString(), "地址:114.5,35.25,500,gettext");
        // The ticketed answer only goes out through lookedUp with ticket 42; b3's address comes
        // from its own position.
        EXPECT_EQ(b3->address, "地址:113.6,34.7,500,gettext");
    }

    // The 501st request while 500 wait is dropped.
    transport.hold = true;
    // The worker takes this request out of the queue and blocks in get(), so the count of waiting
    // requests drops to 0.
    worker.QueueAddress(b3->terminalNo, b3); // taken by the worker and held
    ASSERT_TRUE(QTest::qWaitFor([&] { return worker.queued() == 0; }, 2000));
    for (int i = 0; i < 501; ++i)
        worker.QueueAddress(b3->terminalNo, b3);
    // With the worker blocked, 501 requests leave 500 in the queue: the last one is dropped.
    EXPECT_EQ(worker.queued(), 500u);

    // Stop and empty, then clear the model: the held look-up comes back and touches nothing.
    worker.stopAndEmpty();
    EXPECT_EQ(worker.queued(), 0u);
    // The model is cleared while the held request is still in get(); releasing it must write to no
    // row, and the model stays empty.
    h.model.ClearModel();
    transport.hold = false;
    QTest::qWait(100);
    EXPECT_EQ(h.model.rowCount(), 0);
}

} // namespace
