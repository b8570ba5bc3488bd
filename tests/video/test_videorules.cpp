/*
 * Checks the pure rules behind the video views: which device numbers mean N9m and their type code,
 * how the panes split an area and inset their pictures, the timer that closes open panes after the
 * play length, how history result text becomes rows, and how server settings are read from and
 * written to conf.ini. CloseRule reads time only from a ManualClock fixture, so time moves only
 * when a test advances it.
 */
#include "app/clock.h"
#include "support/tempdir.h"
#include "video/videorules.h"

#include <gtest/gtest.h>

using namespace video;

// Only a length of exactly ten selects N9m (code 124). Eleven, seven and zero characters give 123.
// The last case is ten CJK characters but thirty UTF-8 bytes, so the length is counted after
// decoding, not in bytes.
TEST(VideoDeviceType, TenCharactersMeanN9m)
{
    const struct
    {
        const char *videoNo;
        bool n9m;
        int code;
    } cases[] = {
        {"0123456789", true, 124}, {"V100001", false, 123}, {"01234567890", false, 123}, {"", false, 123},
        {"视频号视频号视频号视", true, 124},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.videoNo);
        EXPECT_EQ(IsN9m(QString::fromUtf8(c.videoNo)), c.n9m);
        EXPECT_EQ(DeviceTypeCode(QString::fromUtf8(c.videoNo)), c.code);
    }
}

TEST(VideoLayout, FourPanesHalveTheAreaRoundingDown)
{
    // 801 by 601 halves to 400 by 300 with rounding down, so the odd last column and row belong to
    // no pane.
    const auto panes = LayoutPanes(QSize(801, 601), false, 2);
    const QRect expected[] = {QRect(0, 0, 400, 300), QRect(400, 0, 400, 300), QRect(0, 300, 400, 300),
                              QRect(400, 300, 400, 300)};
    for (int i = 0; i < PaneCount; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(panes[i].rect, expected[i]);
        EXPECT_TRUE(panes[i].visible);
    }
}

TEST(VideoLayout, SinglePaneShowsOnlyTheSelectedOneFillingTheArea)
{
    const struct
    {
        int selected;
        int shown;
    } cases[] = {{0, 0}, {3, 3}, {7, 3}, {-1, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.selected);
        const auto panes = LayoutPanes(QSize(640, 480), true, c.selected);
        for (int i = 0; i < PaneCount; ++i)
            EXPECT_EQ(panes[i].visible, i == c.shown);
        EXPECT_EQ(panes[c.shown].rect, QRect(0, 0, 640, 480));
    }
}

TEST(VideoLayout, PictureSitsThreePixelsInside)
{
    // The inset is 3 pixels on every side: 400 + 3 = 403, and 400 - 6 = 394 wide, 300 - 6 = 294
    // high.
    EXPECT_EQ(PictureRect(QRect(400, 300, 400, 300)), QRect(403, 303, 394, 294));
    // A pane too small for a picture gets an empty one, not a negative one.
    EXPECT_TRUE(PictureRect(QRect(0, 0, 4, 4)).isEmpty());
    // A 1 by 1 area halves to zero, so even the last pane is an empty rect at the origin.
    const auto tiny = LayoutPanes(QSize(1, 1), false, 0);
    EXPECT_EQ(tiny[3].rect, QRect(0, 0, 0, 0));
}

class CloseRuleTest : public ::testing::Test
{
protected:
    ManualClock clock{QDateTime(QDate(2026, 5, 1), QTime(9, 0))};
    // The rule takes its time from the fixture's clock, so each test controls every step of time.
    CloseRule rule{clock};
};

TEST_F(CloseRuleTest, ClosesAfterThePlayLengthAndNotBefore)
{
    rule.opened(0);
    clock.advanceSecs(2);
    rule.opened(1);
    clock.advanceSecs(59); // pane 1: 61 s, pane 2: 59 s
    // tick returns only the panes past their length and marks them closed, so a later tick does
    // not report them again.
    EXPECT_EQ(rule.tick(), QList<int>{0});
    EXPECT_FALSE(rule.isOpen(0));
    EXPECT_TRUE(rule.isOpen(1));
    EXPECT_TRUE(rule.anyOpen());
    clock.advanceSecs(2);
    EXPECT_EQ(rule.tick(), QList<int>{1});
    EXPECT_FALSE(rule.anyOpen());
    EXPECT_TRUE(rule.tick().isEmpty());
}

TEST_F(CloseRuleTest, PlayLengthIsOneToFiveMinutes)
{
    const struct
    {
        int set;
        int kept;
    } cases[] = {{3, 3}, {0, 1}, {9, 5}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.set);
        // Out-of-range minutes are clamped to 1..5: 0 keeps 1 and 9 keeps 5.
        rule.setPlayMinutes(c.set);
        EXPECT_EQ(rule.playMinutes(), c.kept);
        // Pane 2 was closed by the previous round's tick, so opening it again starts its timer at
        // the current clock time.
        rule.opened(2);
        clock.advanceSecs(c.kept * 60);
        // The close is strictly after the length: at exactly kept * 60 s the pane stays open, and
        // one second later it closes.
        EXPECT_TRUE(rule.tick().isEmpty()); // exactly the length: still open
        clock.advanceSecs(1);
        EXPECT_EQ(rule.tick(), QList<int>{2});
    }
}

TEST_F(CloseRuleTest, ClosedByHandIsNotClosedAgain)
{
    rule.opened(0);
    rule.opened(3);
    rule.reset(0);
    // Opening a pane index that does not exist is ignored, so the tick below reports only pane 3.
    rule.opened(9); // no such pane
    clock.advanceSecs(120);
    EXPECT_EQ(rule.tick(), QList<int>{3});
    rule.opened(1);
    rule.resetAll();
    EXPECT_FALSE(rule.anyOpen());
}

// The countdown a pane shows: whole seconds, rounded up, never 0 while the pane is open.
TEST_F(CloseRuleTest, SecondsLeftCountDownToTheClose)
{
    // -1 means "no countdown", both for a pane that is not open and for an index out of range.
    EXPECT_EQ(rule.secondsLeft(0), -1);
    EXPECT_EQ(rule.secondsLeft(7), -1);
    rule.setPlayMinutes(2);
    rule.opened(1);
    const struct
    {
        qint64 afterMs;
        int left;
        bool closes;
    } cases[] = {
        {0, 120, false},    {1, 120, false},    {109500, 11, false}, {110000, 10, false},
        {119001, 1, false}, {120000, 1, false}, {120001, 1, true},
    };
    qint64 at = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.afterMs);
        // The clock moves by the difference, so each case's afterMs is the time since the pane was
        // opened.
        clock.advanceMSecs(c.afterMs - at);
        at = c.afterMs;
        EXPECT_EQ(rule.secondsLeft(1), c.left);
        EXPECT_EQ(rule.tick().contains(1), c.closes);
    }
    // Once a tick has closed the pane, it no longer has a countdown.
    EXPECT_EQ(rule.secondsLeft(1), -1);
}

TEST(VideoHistory, ResultTextBecomesRows)
{
    const struct
    {
        const char *text;
        QList<HistoryRow> rows;
    } cases[] = {
        {"a.vdo,1,100,08:00:00-08:01:00;b.vdo,2,200,08:01:00-08:02:00;",
         {{"1", "08:00:00-08:01:00", "a.vdo"}, {"2", "08:01:00-08:02:00", "b.vdo"}}},
        {"a.vdo,1,100,08:00:00-08:01:00", {{"1", "08:00:00-08:01:00", "a.vdo"}}},
        {"", {}},
        {";", {}},
        // A record cut short is skipped; the others stay.
        {"a.vdo,1;b.vdo,2,3,09:00:00-09:01:00,extra;", {{"2", "09:00:00-09:01:00", "b.vdo"}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        // Records are separated by ';' and hold name, channel, size and time range. A row keeps
        // the channel, the range and the name, and drops the size. The trailing ';' is optional, a
        // record with fewer than four fields is skipped, and fields past the fourth are ignored.
        EXPECT_EQ(ParseHistoryResult(QString::fromUtf8(c.text)), c.rows);
    }
}

TEST(VideoSettings, ConfIniSectionWithBracketsAndDefaults)
{
    TestFolder dir;
    // An empty folder has no conf.ini, so the defaults apply and the recording folder is the
    // folder itself.
    ServerSettings s = ReadServerSettings(dir.path());
    EXPECT_EQ(s.host, QLatin1String(DefaultServerHost));
    EXPECT_EQ(s.port, DefaultServerPort);
    EXPECT_EQ(s.recordFolder, dir.path());

    // The section header is literally "[[sys]]". A plain "[sys]" later in the file is another
    // section and is not read.
    dir.write("conf.ini", "[YJCS]\r\nspeed=60\r\n[[sys]]\r\n3GServerIp=10.1.2.3\r\n3GServerPort=18000\r\n"
                          "3Gpath=/data/video\r\n[sys]\r\n3GServerIp=wrong\r\n");
    s = ReadServerSettings(dir.path());
    EXPECT_EQ(s.host, QStringLiteral("10.1.2.3"));
    EXPECT_EQ(s.port, 18000);
    EXPECT_EQ(s.recordFolder, QStringLiteral("/data/video"));

    // The recording folder is written into the same section; other sections stay.
    ASSERT_TRUE(WriteRecordFolder(dir.path(), QStringLiteral("/tmp/rec")));
    EXPECT_EQ(ReadServerSettings(dir.path()).recordFolder, QStringLiteral("/tmp/rec"));
    EXPECT_TRUE(dir.read("conf.ini").contains("speed=60"));

    dir.write("conf.ini", "[[sys]]\r\n3GServerPort=99999\r\n");
    // A port outside the valid range falls back to the default.
    EXPECT_EQ(ReadServerSettings(dir.path()).port, DefaultServerPort);

    SetServerOverride(QStringLiteral("127.0.0.1"), 20000);
    EXPECT_EQ(ReadServerSettings(dir.path()).port, 20000);
    // The override is process-wide state, so it is cleared with an empty host and port 0 to keep
    // it out of other tests.
    SetServerOverride(QString(), 0);
}

TEST(VideoSettings, ExtensionsOfTheMenuFiles)
{
    const struct
    {
        const char *path, *ext, *result;
    } cases[] = {
        {"/a/b", "bmp", "/a/b.bmp"}, {"/a/b.BMP", "bmp", "/a/b.BMP"}, {"/a/b.jpg", "bmp", "/a/b.jpg.bmp"},
        {"/a/rec", "vdo", "/a/rec.vdo"}, {"/a/rec.vdo", "vdo", "/a/rec.vdo"},
    };
    // The extension is appended unless the path already ends with it, compared without case. A
    // different extension stays and the new one follows it.
    for (const auto &c : cases)
        EXPECT_EQ(WithExtension(QString::fromUtf8(c.path), QString::fromUtf8(c.ext)), QString::fromUtf8(c.result));
}
