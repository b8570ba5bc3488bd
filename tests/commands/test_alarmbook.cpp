/*
 * Exercises AlarmBook, a table model of received alarms. The tests cover which alarm texts it
 * accepts, merging of repeats by terminal and text, cell texts and headers, and cancelling through
 * CS_CANCELALARM/CS_CONFIRMALARM pairs on a NotifyingSender. They also cover ticks and dispatch,
 * GBK CSV export, sorting by header clicks, sound requests, address lookup on selection and
 * showing a row on the map. The fixture's book reads the harness's options and clock, so a test
 * changes behaviour by editing h.options between calls. Cases that need other settings build their
 * own book on a fresh harness.
 */
#include "app/gbk.h"
#include "commandfleet.h"
#include "commands/dispatchmessage.h"
#include "fleet/alarmbook.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

// Builds a position whose time, speed, phone, company and address are fixed, so only plate,
// terminal and alarm text vary. Speed 63.456 shows as "63.46" with two decimals.
RGps vehicle(const QString &plate, const QString &terminal, const QString &alarm)
{
    RGps r;
    r.plate = plate;
    r.terminalNo = terminal;
    r.alarmText = alarm;
    r.gpsTime = LocalStamp::fromDateTime(QDate(2026, 3, 2), QTime(9, 15, 7));
    r.driverInfo = "13900000000";
    r.companyName = "公交一公司";
    r.address = "郑州市金水路1号";
    r.speed = 63.456;
    r.longitude = 113.6;
    r.latitude = 34.7;
    return r;
}

// Members are initialised in declaration order, so the book receives a link and a notifier that
// already exist.
class AlarmBookTest : public ::testing::Test
{
protected:
    FleetHarness h;
    NotifyingSender link{h.notifier};
    AlarmBook book{h.options, h.clock, &link, &h.notifier};

    // Reads the displayed text of one column from top to bottom so a whole column can be compared
    // at once.
    QStringList column(int c) const
    {
        QStringList out;
        for (int r = 0; r < book.count(); ++r)
            out.append(book.cellText(r, c));
        return out;
    }
};

// This is the notice NotifyingSender posts for every send made while the link is down.
const QString kDown = QStringLiteral("连接已经断开系统将再次尝试连接！");

} // namespace

// An alarm is accepted only when some watched kind occurs as a substring of its text. Empty kinds
// never match.
TEST_F(AlarmBookTest, WatchedKindMustOccurInTheAlarmText)
{
    struct Case
    {
        QString kinds;
        QString alarm;
        bool accepted;
    };
    const QString defaults = QString::fromUtf8(kDefaultAlarmKinds);
    const Case cases[] = {
        {defaults, "盗警", true},
        {defaults, "超速报警", true},
        {defaults, "正常", false},
        {defaults, "报警", false}, // a part of several kinds, but no kind occurs in it
        {defaults, "", false},
        {defaults, "紧急超速报警(2)", true},
        {"超速报警,盗警", "盗警超速报警", true},
        {"超速报警,盗警", "手动报警", false},
        {",,盗警,", "正常", false}, // empty kinds match nothing
        {",,盗警,", "盗警", true},
        {"", "盗警", false},
    };
    // Each case gets its own harness and book so options and rows do not leak between cases.
    for (const Case &c : cases) {
        FleetHarness hh;
        hh.options.watchedAlarmKinds = c.kinds;
        AlarmBook b(hh.options, hh.clock, &link, &hh.notifier);
        const RGps r = vehicle("豫A1", "T1", c.alarm);
        // AddAlarm returns the entry on acceptance and null on rejection.
        EXPECT_EQ(b.AddAlarm(r) != nullptr, c.accepted)
            << c.kinds.toStdString() << " / " << c.alarm.toStdString();
        EXPECT_EQ(b.count(), c.accepted ? 1 : 0);
    }
}

// The book reads the watched kinds at each AddAlarm, not at construction, so a change made later
// takes effect at once.
TEST_F(AlarmBookTest, KindsFollowTheSettingAtRunTime)
{
    h.options.watchedAlarmKinds = "盗警";
    EXPECT_FALSE(book.AddAlarm(vehicle("豫A1", "T1", "断电报警")));
    h.options.watchedAlarmKinds = "断电报警";
    EXPECT_TRUE(book.AddAlarm(vehicle("豫A1", "T1", "断电报警")));
    EXPECT_EQ(book.watchedKinds(), QStringList{"断电报警"});
}

// Merging is on by default. Three "盗警" alarms from T1 make one row with count 3, whose received
// time is the clock at the latest repeat. Its speed is the latest one, 10+2=12, shown as "12.00".
TEST_F(AlarmBookTest, MergingOnCountsRepeatsPerTerminalAndText)
{
    QSignalSpy inserted(&book, &QAbstractItemModel::rowsInserted);
    QSignalSpy changed(&book, &QAbstractItemModel::dataChanged);
    for (int i = 0; i < 3; ++i) {
        RGps r = vehicle("豫A1", "T1", "盗警");
        r.speed = 10 + i;
        // The clock is advanced so that each repeat has a distinct received time to check.
        h.clock.advanceSecs(60);
        const AlarmEntry *e = book.AddAlarm(r);
        ASSERT_TRUE(e);
        EXPECT_EQ(e->count, i + 1);
        EXPECT_EQ(e->received, h.clock.now());
    }
    book.AddAlarm(vehicle("豫A1", "T1", "断电报警"));
    EXPECT_EQ(column(AlarmBook::Count), (QStringList{"3", "1"}));
    EXPECT_EQ(column(AlarmBook::Speed), (QStringList{"12.00", "63.46"}));
    EXPECT_EQ(inserted.size(), 2);
    ASSERT_EQ(changed.size(), 2); // one row each time a repeat merged
    // topLeft and bottomRight both lie on row 0, so the signal covers only the merged row.
    EXPECT_EQ(changed[0][0].toModelIndex().row(), 0);
    EXPECT_EQ(changed[0][1].toModelIndex().row(), 0);

    // Terminal and text are kept apart in the key.
    book.AddAlarm(vehicle("豫A2", "T12", "盗警"));
    // "T1"+"2盗警" and "T12"+"盗警" join to the same text "T12盗警", yet they give separate rows, so the
    // key is more than a plain concatenation.
    book.AddAlarm(vehicle("豫A3", "T1", "2盗警"));
    EXPECT_EQ(book.count(), 4);
}

// With merging off, every alarm gets a row with count 1, and the Number column numbers the rows 1,
// 2, 3.
TEST_F(AlarmBookTest, MergingOffGivesARowPerAlarm)
{
    h.options.mergeAlarms = false;
    for (int i = 0; i < 3; ++i)
        book.AddAlarm(vehicle("豫A1", "T1", "盗警"));
    EXPECT_EQ(column(AlarmBook::Count), (QStringList{"1", "1", "1"}));
    EXPECT_EQ(column(AlarmBook::Number), (QStringList{"1", "2", "3"}));
}

// The location appears at both index 7 and index 9. Column 7 is hidden and display order puts the
// unit (8) after the plate, so the location is shown once, at the end.
TEST_F(AlarmBookTest, CellsAndHeaders)
{
    book.AddAlarm(vehicle("豫A1", "T1", "盗警"));
    const QStringList want{"1",           "豫A1",  "2026-03-02 09:15:07", "盗警",       "1",
                           "13900000000", "63.46", "郑州市金水路1号",     "公交一公司", "郑州市金水路1号"};
    const QStringList titles{"序号",     "车牌", "更新时间", "警情", "次数",
                             "随车电话", "速度", "位置",     "单位", "位置"};
    ASSERT_EQ(book.columnCount(), 10);
    for (int c = 0; c < 10; ++c) {
        EXPECT_EQ(book.data(book.index(0, c)).toString(), want[c]) << c;
        EXPECT_EQ(book.headerData(c, Qt::Horizontal).toString(), titles[c]) << c;
    }
    EXPECT_EQ(book.headerData(0, Qt::Horizontal, Qt::ToolTipRole).toString(), "绿行、红停、黄报警、灰离线");
    EXPECT_EQ(AlarmBook::kDisplayOrder, (QList<int>{0, 1, 8, 2, 3, 4, 5, 6, 7, 9}));
    EXPECT_TRUE(AlarmBook::isColumnHidden(7));
    EXPECT_FALSE(AlarmBook::isColumnHidden(9));
}

// Rows of the same vehicle share one cancel/confirm pair. The cancel line uses the trimmed
// terminal while the confirm line keeps " T1 " as stored, which gives two spaces. A row with an
// empty terminal is marked but sends nothing and logs nothing.
TEST_F(AlarmBookTest, CancelAllSendsOnePairPerVehicleAndMarksEveryRow)
{
    QSignalSpy cleared(&book, &AlarmBook::overspeedLabelCleared);
    book.AddAlarm(vehicle("豫A1", " T1 ", "盗警"));
    book.AddAlarm(vehicle("豫A1", " T1 ", "断电报警"));
    book.AddAlarm(vehicle("豫A2", "T12", "盗警")); // holds "T1" but is a vehicle of its own
    book.AddAlarm(vehicle("豫A9", "", "盗警"));    // nobody to send to
    book.CancelAll();
    // The overspeed label signal fires once per CancelAll, however many rows were marked.
    EXPECT_EQ(cleared.size(), 1);
    EXPECT_EQ(link.lines, (QStringList{"CS_CANCELALARM T1", "CS_CONFIRMALARM  T1 ", "CS_CANCELALARM T12",
                                       "CS_CONFIRMALARM T12"}));
    EXPECT_EQ(h.logTexts(), (QStringList{"车辆 豫A1 发送解除报警成功", "车辆 豫A2 发送解除报警成功"}));
    EXPECT_EQ(column(AlarmBook::Alarm),
              (QStringList{"盗警_已解除", "断电报警_已解除", "盗警_已解除", "盗警_已解除"}));

    // A repeat on a handled entry stays handled and is not acknowledged again.
    link.lines.clear();
    // A repeat that merges into a handled row keeps the handled mark and raises the count to 2.
    const AlarmEntry *e = book.AddAlarm(vehicle("豫A1", " T1 ", "盗警"));
    EXPECT_EQ(e->count, 2);
    EXPECT_EQ(book.cellText(0, AlarmBook::Alarm), "盗警_已解除");
    book.CancelAll();
    EXPECT_TRUE(link.lines.isEmpty());
}

TEST_F(AlarmBookTest, CancelAllWithTheLinkDownStillMarksTheRows)
{
    book.AddAlarm(vehicle("豫A1", "T1", "盗警"));
    book.AddAlarm(vehicle("豫A2", "T2", "盗警"));
    // With the link down, each vehicle still gets both lines tried: 2 vehicles × 2 lines = 4
    // notices, and every row is marked handled anyway.
    link.up = false;
    book.CancelAll();
    EXPECT_EQ(h.logTexts(), (QStringList(4, kDown))); // both lines tried per vehicle, no success
    EXPECT_TRUE(book.entry(0).handled);
    EXPECT_TRUE(book.entry(1).handled);
}

// CancelFocused works on the vehicle of the given row. Row 2 is 豫A1, so both of its rows are
// marked and 豫A2 stays open. Already-handled and out-of-range rows send nothing.
TEST_F(AlarmBookTest, CancelFocusedActsOnTheFocusedVehicle)
{
    book.AddAlarm(vehicle("豫A1", "T1", "盗警"));
    book.AddAlarm(vehicle("豫A2", "T2", "盗警"));
    book.AddAlarm(vehicle("豫A1", "T1", "断电报警"));
    book.CancelFocused(2);
    EXPECT_EQ(link.lines, (QStringList{"CS_CANCELALARM T1", "CS_CONFIRMALARM T1"}));
    EXPECT_EQ(h.logTexts(), QStringList{"车辆 豫A1 发送解除报警成功"});
    EXPECT_EQ(column(AlarmBook::Alarm), (QStringList{"盗警_已解除", "盗警", "断电报警_已解除"}));

    link.lines.clear();
    book.CancelFocused(0); // already handled
    book.CancelFocused(-1);
    book.CancelFocused(7);
    EXPECT_TRUE(link.lines.isEmpty());
}

// ClearAll also resets the merge index, so the next matching alarm starts again at count 1.
TEST_F(AlarmBookTest, ClearAllEmptiesRowsAndMergeIndex)
{
    book.AddAlarm(vehicle("豫A1", "T1", "盗警"));
    book.AddAlarm(vehicle("豫A1", "T1", "盗警"));
    book.ClearAll();
    EXPECT_EQ(book.rowCount(), 0);
    EXPECT_EQ(book.AddAlarm(vehicle("豫A1", "T1", "盗警"))->count, 1);
}

// A sound is requested for each accepted alarm, merged repeats included, so two here. That happens
// only with alarmSound on and a sound file that is an existing file with a wav extension in any
// case. An mp3 file, a missing file, a folder or an empty name give no sound.
TEST_F(AlarmBookTest, SoundIsDueOncePerAcceptedAlarmWhenPlayable)
{
    struct Case
    {
        QString file;
        bool soundOn;
        int plays;
    };
    TestFolder folder;
    folder.write("sound/alarm.wav", "RIFF");
    folder.write("sound/alarm.WAV", "RIFF");
    folder.write("sound/alarm.mp3", "ID3");
    const Case cases[] = {
        {folder.path("sound/alarm.wav"), true, 2},
        {folder.path("sound/alarm.WAV"), true, 2},
        {folder.path("sound/alarm.wav"), false, 0},
        {folder.path("sound/alarm.mp3"), true, 0},
        {folder.path("sound/missing.wav"), true, 0},
        {folder.path("sound"), true, 0},
        {QString(), true, 0},
    };
    for (const Case &c : cases) {
        FleetHarness hh;
        hh.options.alarmSound = c.soundOn;
        AlarmBook b(hh.options, hh.clock, &link, &hh.notifier);
        b.setSoundFile(c.file);
        QSignalSpy sound(&b, &AlarmBook::soundRequested);
        b.AddAlarm(vehicle("豫A1", "T1", "盗警"));
        b.AddAlarm(vehicle("豫A1", "T1", "盗警"));
        b.AddAlarm(vehicle("豫A1", "T1", "正常")); // not accepted: no sound
        EXPECT_EQ(sound.size(), c.plays) << c.file.toStdString() << c.soundOn;
        // The rejected "正常" alarm adds no row, so only the merged row remains.
        EXPECT_EQ(b.count(), 1);
    }
}

// Each row is merged from its repeats, giving b2 count 2, A1 count 1 and a3 count 3, with minutes
// 5, 9 and 1. The first click sorts ascending and a second click on the same column reverses the
// order. Plate order ignores case: A1 < a3 < b2.
TEST_F(AlarmBookTest, SortingByHeaderClicks)
{
    struct Row
    {
        const char *plate;
        const char *terminal;
        const char *alarm;
        int repeats;
        int minute;
        double speed;
    };
    const Row rows[] = {
        {"b2", "T1", "盗警", 2, 5, 30},
        {"A1", "T2", "断电报警", 1, 9, 10},
        {"a3", "T3", "超速报警", 3, 1, 20},
    };
    for (const Row &r : rows) {
        for (int i = 0; i < r.repeats; ++i) {
            RGps v = vehicle(r.plate, r.terminal, r.alarm);
            v.gpsTime = LocalStamp::fromDateTime(QDate(2026, 3, 2), QTime(9, r.minute));
            v.speed = r.speed;
            book.AddAlarm(v);
        }
    }
    book.CancelFocused(0); // "_已解除" does not take part in sorting by alarm text
    struct Click
    {
        int column;
        QStringList plates;
    };
    const Click clicks[] = {
        {AlarmBook::Plate, {"A1", "a3", "b2"}},   {AlarmBook::Plate, {"b2", "a3", "A1"}},
        {AlarmBook::Count, {"A1", "b2", "a3"}},   {AlarmBook::Count, {"a3", "b2", "A1"}},
        {AlarmBook::GpsTime, {"a3", "b2", "A1"}}, {AlarmBook::GpsTime, {"A1", "b2", "a3"}},
        {AlarmBook::Speed, {"A1", "b2", "a3"}},  // does not reorder
        {AlarmBook::Number, {"A1", "b2", "a3"}}, // not sortable
        {AlarmBook::Alarm, {"a3", "b2", "A1"}},  // GBK order: 超 (B3AC) < 盗 (B5C1) < 断 (B6CF)
    };
    for (const Click &c : clicks) {
        book.headerClicked(c.column);
        EXPECT_EQ(column(AlarmBook::Plate), c.plates) << c.column;
        // Number is the row's position, so it reads 1, 2, 3 after every sort.
        EXPECT_EQ(column(AlarmBook::Number), (QStringList{"1", "2", "3"}));
    }
}

// Ticks live in column 0 under CheckStateRole. DispatchToTicked sends one line per ticked row, so
// the two ticked 豫A1 rows send the same message twice and the unticked 豫A2 row sends none.
TEST_F(AlarmBookTest, TicksAndDispatchToTickedRows)
{
    book.AddAlarm(vehicle("豫A1", "T1", "盗警"));
    book.AddAlarm(vehicle("豫A2", "T2", "盗警"));
    book.AddAlarm(vehicle("豫A1", "T1", "断电报警"));
    book.setAllTicked(true);
    ASSERT_TRUE(book.setData(book.index(1, 0), Qt::Unchecked, Qt::CheckStateRole));
    EXPECT_EQ(book.data(book.index(0, 0), Qt::CheckStateRole).toInt(), Qt::Checked);
    EXPECT_EQ(book.data(book.index(1, 0), Qt::CheckStateRole).toInt(), Qt::Unchecked);
    EXPECT_TRUE(book.flags(book.index(0, 0)) & Qt::ItemIsUserCheckable);

    // A false first argument or empty text returns false before anything is sent.
    EXPECT_FALSE(book.DispatchToTicked(false, "x", h.cipher));
    EXPECT_FALSE(book.DispatchToTicked(true, "", h.cipher));
    EXPECT_TRUE(link.lines.isEmpty());

    // 130 two-byte characters exceed the 255-byte limit. The expected line is built by
    // DispatchMessage::line, whose cut is checked in the dispatch tests.
    const QString text = QString(130, QChar(u'调'));
    EXPECT_TRUE(book.DispatchToTicked(true, text, h.cipher));
    const QString want = *DispatchMessage::line("T1", text, h.cipher);
    EXPECT_EQ(link.lines, (QStringList{want, want})); // one vehicle, two ticked rows: twice
    EXPECT_EQ(h.logTexts(), QStringList(2, "车辆:豫A1,调度短信发送成功"));
}

// Export asks for a file name and adds ".csv" when it is missing. It asks before overwriting an
// existing file. The file is GBK text in which every cell is quoted and followed by a comma, rows
// end in CRLF, and inner quotes are doubled.
TEST_F(AlarmBookTest, ExportWritesGbkCsv)
{
    TestFolder folder;
    ScriptedPrompter p;
    p.fileName = folder.path("alarms");
    // With no rows, only the header line is written, to "alarms.csv".
    EXPECT_TRUE(book.Export(p)); // no rows: header only
    EXPECT_EQ(p.asked, QStringList{"导出..."});
    const QByteArray header = Gbk::encode("\"序号\",\"车牌\",\"更新时间\",\"警情\",\"次数\",\"随车电话\","
                                          "\"速度\",\"位置\",\"单位\",\"位置\",\r\n");
    EXPECT_EQ(folder.read("alarms.csv"), header);

    RGps v = vehicle("豫A1", "T1", "盗警");
    v.address = "路口\"东\"侧";
    book.AddAlarm(v);
    book.CancelAll();
    p.asked.clear();
    p.answers = {Prompter::Answer::No};
    EXPECT_FALSE(book.Export(p)); // exists, not overwritten
    EXPECT_EQ(p.asked, (QStringList{"导出...", "提示|文件已经存在，确认覆盖吗？"}));
    EXPECT_EQ(folder.read("alarms.csv"), header);

    // A name that already ends in ".CSV" is used as given. That file does not exist yet, so no
    // overwrite question is asked.
    p.fileName = folder.path("alarms.CSV");
    p.answers = {};
    EXPECT_TRUE(book.Export(p));
    EXPECT_EQ(
        folder.read("alarms.CSV"),
        header
            + Gbk::encode("\"1\",\"豫A1\",\"2026-03-02 09:15:07\",\"盗警_已解除\",\"1\",\"13900000000\","
                          "\"63.46\",\"路口\"\"东\"\"侧\",\"公交一公司\",\"路口\"\"东\"\"侧\",\r\n"));

    p.fileName.clear(); // cancelled
    EXPECT_FALSE(book.Export(p));
    p.fileName = folder.path("no/such/folder/x.csv");
    EXPECT_FALSE(book.Export(p)); // cannot be written: no message
}

// SelectRow looks up an address only when the row has none and a resolver is given. The resolver
// gets longitude and latitude, and one dataChanged follows. ShowOnMap needs a map whose view flag
// is set.
TEST_F(AlarmBookTest, SelectionResolvesMissingAddressAndDoubleClickShowsOnMap)
{
    RGps v = vehicle("豫A1", "T1", "盗警");
    v.address.clear();
    book.AddAlarm(v);
    book.AddAlarm(vehicle("豫A2", "T2", "盗警"));
    QStringList asked;
    // The resolver records each coordinate pair it receives so the number of lookups can be
    // counted.
    const auto resolve = [&](double lon, double lat) {
        asked.append(QStringLiteral("%1,%2").arg(lon).arg(lat));
        return QStringLiteral("郑州市中原路");
    };
    QSignalSpy changed(&book, &QAbstractItemModel::dataChanged);
    EXPECT_TRUE(book.SelectRow(0, resolve));
    EXPECT_EQ(asked, QStringList{"113.6,34.7"});
    EXPECT_EQ(book.cellText(0, AlarmBook::Address), "郑州市中原路");
    EXPECT_EQ(changed.size(), 1);
    EXPECT_FALSE(book.SelectRow(0, resolve)); // has an address now
    EXPECT_FALSE(book.SelectRow(1, resolve));
    EXPECT_FALSE(book.SelectRow(5, resolve));
    EXPECT_FALSE(book.SelectRow(0, nullptr));
    EXPECT_EQ(asked.size(), 1);

    RecordingMap map;
    EXPECT_TRUE(book.ShowOnMap(1, &map));
    EXPECT_EQ(map.calls, QStringList{"show T2 1 1"});
    map.view = false;
    EXPECT_FALSE(book.ShowOnMap(1, &map));
    EXPECT_FALSE(book.ShowOnMap(1, nullptr));
    EXPECT_EQ(map.calls.size(), 1);
    // vehicleOf returns the stored position of the row, coordinates included.
    EXPECT_EQ(book.vehicleOf(1).plate, "豫A2");
    EXPECT_EQ(book.vehicleOf(1).longitude, 113.6);
}

// The handled mark belongs to each row, not to the vehicle. A new row for an acknowledged vehicle
// makes the next CancelAll send a fresh pair.
TEST_F(AlarmBookTest, NewAlarmOfAnAcknowledgedVehicleIsAcknowledgedAgain)
{
    book.AddAlarm(vehicle("豫A1", "T1", "盗警"));
    book.CancelAll();
    book.AddAlarm(vehicle("豫A1", "T1", "断电报警")); // a new row, not yet acknowledged
    link.lines.clear();
    book.CancelAll();
    EXPECT_EQ(link.lines, (QStringList{"CS_CANCELALARM T1", "CS_CONFIRMALARM T1"}));

    // The same through "单车解除" on the older, acknowledged row.
    book.AddAlarm(vehicle("豫A1", "T1", "超速报警"));
    link.lines.clear();
    // Row 0 is already handled, but its vehicle has an open row (row 2), so the pair goes out
    // again and that row is marked.
    book.CancelFocused(0);
    EXPECT_EQ(link.lines, (QStringList{"CS_CANCELALARM T1", "CS_CONFIRMALARM T1"}));
    EXPECT_TRUE(book.entry(2).handled);
    link.lines.clear();
    book.CancelFocused(0); // everything acknowledged: nothing goes out
    EXPECT_TRUE(link.lines.isEmpty());
}
