/*
 * Feeds single lines from the server link into a FleetHarness and checks what the dispatcher does
 * with them: the log texts it writes, the login state it records, the vehicle rows, picture list
 * and window calls it changes, and the signals it emits. DispatcherTest confirms a login and loads
 * one vehicle, terminal T1 with plate 豫A1, before each test. Tests that need no vehicle or need an
 * unconfirmed link build their own harness. The last tests cover the notifier's log limit and
 * pop-up, and the helpers that split a line into name, payload and comma fields and parse numbers.
 */
#include "support/fleetharness.h"

#include <QFile>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

class DispatcherTest : public ::testing::Test
{
protected:
    // The order matters: vehicle list lines count only after a confirmed login, so login() comes
    // before the list line, and CS_LOGINEND closes the list.
    void SetUp() override
    {
        h.login();
        h.line(h.vehicleLine("1", "0", "公交", "501", "豫A1", "T1"));
        h.line("CS_LOGINEND");
        // Setup writes log texts and sends lines of its own; emptying both leaves each test to see
        // only its own effects.
        h.log.clear();
        h.sender.lines.clear();
    }
    FleetHarness h;
};

TEST_F(DispatcherTest, NotificationsFromTheServer)
{
    // Each server line is paired with the single log text it must give; "SC_REPLAY T1,…" turns
    // terminal T1 into its plate 豫A1, while a one-field reply is logged as it stands.
    const std::pair<const char *, const char *> cases[] = {
        {"SS_INVALID_CMD 无效命令 because of blanks", "无效命令"}, // only the part before the blank
        {"SC_INSTATIONRES 巡检结果", "巡检结果"},
        {"SC_REPLAY T1,设置成功", "车辆：豫A1;设置成功"},
        {"SC_REPLAY 只有一段", "只有一段"},
        {"SC_DRIVERINFO 一段", "一段"},
        {"SC_GETPIC_ERROR T1_0", "图片回传错误"},
    };
    for (const auto &[line, text] : cases) {
        h.log.clear();
        h.line(QString::fromUtf8(line));
        EXPECT_EQ(h.logTexts(), QStringList{QString::fromUtf8(text)}) << line;
    }
    // Unknown vehicles and names: nothing at all.
    h.log.clear();
    // None of these may log: unknown terminal T404, unknown names, a name in lower case, empty or
    // blank lines, and names that take no log text.
    for (const char *line : {"SC_REPLAY T404,x", "SC_OTHER a,b", "sc_replay T1,x", "", " ", "CS_DOFFLINE T404",
                             "SC_GPSALARM 1,2", "SS_CUTOFF", "SC_LOGINUSERINFO a"})
        h.line(QString::fromUtf8(line));
    EXPECT_TRUE(h.logTexts().isEmpty());
}

// Vehicle list lines count only once the link login is confirmed: a list that comes before the
// login reply (or after the link dropped and before the relogin is confirmed) fills nothing.
TEST(Dispatcher, VehicleListLinesWaitForTheConfirmedLogin)
{
    FleetHarness h;
    // Nothing is confirmed before a login reply, so the list line below adds neither vehicle T7
    // nor company 1.
    EXPECT_FALSE(h.state.confirmed);
    h.line(h.vehicleLine("1", "0", "总公司", "7", "豫A7", "T7"));
    EXPECT_EQ(h.model.findVehicle(u"T7"), nullptr);
    EXPECT_EQ(h.model.findCompany(u"1"), nullptr);
    h.line("CS_LOGINREPLAY 2,1,0");
    EXPECT_TRUE(h.state.confirmed);
    h.line(h.vehicleLine("1", "0", "总公司", "8", "豫A8", "T8"));
    h.line("CS_LOGINEND");
    EXPECT_EQ(h.model.rowCount(), 1);
    EXPECT_NE(h.model.findVehicle(u"T8"), nullptr);
}

TEST_F(DispatcherTest, HeartbeatAnswerAndServerOk)
{
    QSignalSpy status(&h.dispatcher, &LinkDispatcher::statusChanged);
    h.line("CS_CONTEST");
    EXPECT_EQ(h.logTexts(), QStringList{"链路保持应答"});
    // Clearing the flag first shows that SC_OK alone sets it again and emits one status change.
    h.state.confirmed = false;
    h.line("SC_OK");
    EXPECT_TRUE(h.state.confirmed);
    ASSERT_EQ(status.count(), 1);
    EXPECT_EQ(status.first().first().toString(), "状态：正常");
    // Every line renews the last line time.
    h.clock.advanceSecs(100);
    h.line("SC_SOMETHING_NEW");
    EXPECT_EQ(h.state.lastLineTime, h.clock.now());
}

TEST_F(DispatcherTest, LoginReplies)
{
    struct Case { const char *payload; int result; int level; int edit; bool fileDeleted; };
    // For example "2,1,0" gives result 2, level 1, edit 0; "2,1" and "9" confirm but leave the
    // result at -1; a reply starting with 3 deletes the saved user file.
    const Case cases[] = {
        {"2,1,0", 2, 1, 0, false},
        {"2,1", -1, 0, 0, false},   // two fields: confirmed, no result
        {"2,x,1", 2, 0, 1, false},  // a field that is no number stays
        {"3", 3, 0, 0, true},
        {"3,1,0", 3, 0, 0, true},
        {"9", -1, 0, 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.payload);
        // A fresh harness per case, since each reply changes the login state and may delete the
        // file that the next case checks.
        FleetHarness hh;
        QDir().mkpath(hh.folder.path("data"));
        // Saving settings for user "demo" gives the reply a file to delete, so that its deletion
        // can be seen.
        hh.userFiles.SaveUserSettings("demo", {"a=b"});
        QSignalSpy replied(&hh.dispatcher, &LinkDispatcher::loginReplied);
        hh.line(QStringLiteral("CS_LOGINREPLAY ") + QLatin1String(c.payload));
        EXPECT_TRUE(hh.state.confirmed);
        EXPECT_EQ(hh.state.loginResult, c.result);
        EXPECT_EQ(hh.state.userLevel, c.level);
        EXPECT_EQ(hh.state.editFlag, c.edit);
        EXPECT_EQ(QFile::exists(hh.userFiles.filePath("demo")), !c.fileDeleted);
        EXPECT_EQ(replied.count(), 1);
    }
}

TEST_F(DispatcherTest, RowUpdates)
{
    // The row pointer stays valid, and each later line changes this same row.
    const RGps *r = h.model.findVehicle(u"T1");
    h.line("$WZX T1,郑州市中原路");
    EXPECT_EQ(r->address, "郑州市中原路");
    // A $WZX line without an address keeps the old address.
    h.line("$WZX T1");
    EXPECT_EQ(r->address, "郑州市中原路");
    h.line("SC_DRIVERINFO T1,王五,驾驶证123");
    // The driver text is prefixed with the clock time, while the panel line adds the plate.
    EXPECT_EQ(r->currentDriver, "09:30:00:T1,王五,驾驶证123");
    ASSERT_EQ(h.driverPanel.lines().size(), 1);
    EXPECT_EQ(h.driverPanel.lines().first(), "09:30:00 豫A1;T1,王五,驾驶证123");
    // The terminal is matched without regard to case: "t1" still finds T1.
    h.line("CS_DOFFLINE t1");
    EXPECT_EQ(r->state, "离线");
}

TEST_F(DispatcherTest, ParameterValuesOnlyWhilePending)
{
    // With no query pending, a parameter reply is dropped without a log or a window call.
    h.line("SC_PARVALUE T1,1=2;3=4");
    EXPECT_TRUE(h.logTexts().isEmpty());
    EXPECT_TRUE(h.windows.calls.isEmpty());
    h.dispatcher.setParameterQueryPending(true);
    h.line("SC_PARVALUE T1,1=2;3=4");
    EXPECT_FALSE(h.dispatcher.parameterQueryPending());
    EXPECT_EQ(h.logTexts(), QStringList{"T1,1=2;3=4"});
    EXPECT_EQ(h.windows.calls, QStringList{"parameters (豫A1,T1) 1=2;3=4"});
    h.line("SC_PARVALUE T1,5=6"); // the flag is cleared by the first reply
    EXPECT_EQ(h.windows.calls.size(), 1);
}

TEST_F(DispatcherTest, StationChecks)
{
    // Unit and text go out hex-encrypted with the harness cipher, as the server sends them.
    const QString unit = *h.cipher.EncryptHex("调度中心");
    const QString text = *h.cipher.EncryptHex("请回复");
    h.line(QStringLiteral("SC_CHECKSTATION 12,%1,%2").arg(unit, text));
    h.line(QStringLiteral("SC_CHECKSTATION x,%1").arg(unit));
    h.line("SC_CHECKSTATION");
    // A field that is missing or not a number reaches the window as "-".
    EXPECT_EQ(h.windows.calls, (QStringList{"station 12|调度中心|请回复", "station -|调度中心|-", "station -|-|-"}));
    h.line(QStringLiteral("SC_CHECKSTATIONRES admin,%1,%2").arg(unit, text));
    EXPECT_EQ(h.logTexts(), QStringList{"查岗应答信息：应答时间：09:30<br>用户：admin<br>单位：调度中心<br>内容：请回复"});
    h.log.clear();
    // The pop-up breaks the notice into lines and shows the answer's own markup as text.
    QStringList popups;
    QObject::connect(&h.notifier, &Notifier::popupRequested, [&](const QString &html) { popups.append(html); });
    h.notifier.setPopupEnabled(true);
    // Markup in the user and content fields must reach the pop-up escaped, not rendered.
    h.line(QStringLiteral("SC_CHECKSTATIONRES <i>x</i>,%1,%2").arg(unit, *h.cipher.EncryptHex("<b>收到</b>&<br>")));
    ASSERT_EQ(popups.size(), 1);
    EXPECT_TRUE(popups[0].endsWith(QStringLiteral("查岗应答信息：应答时间：09:30<br>用户：&lt;i&gt;x&lt;/i&gt;<br>"
                                                  "单位：调度中心<br>内容：&lt;b&gt;收到&lt;/b&gt;&amp;<br>")))
        << popups[0].toStdString();
    h.log.clear();
    // A result with too few fields logs nothing.
    h.line("SC_CHECKSTATIONRES admin,only");
    EXPECT_TRUE(h.logTexts().isEmpty());
}

TEST_F(DispatcherTest, Pictures)
{
    struct Case { const char *line; int entries; const char *name; const char *address; };
    const Case cases[] = {
        {"SC_GETPIC T1,x,0", 0, "", ""},                                      // 3 fields: nothing
        {"SC_GETPIC T1,x,1,pic/1.jpg", 1, "豫A1_2", "http://10.0.0.9:30001/dbserver/pic/1.jpg"},
        {"SC_GETPIC T9,x,y,http://%ADDR:8080/p.jpg", 1, "T9_1", "http://10.0.0.9:8080/p.jpg"},
    };
    for (const Case &c : cases) {
        const int before = h.pictures.count();
        // The log is emptied each pass, so the check after the loop sees only the T9 line.
        h.log.clear();
        h.line(QString::fromUtf8(c.line));
        ASSERT_EQ(h.pictures.count() - before, c.entries) << c.line;
        if (!c.entries)
            continue;
        const PictureEntry &e = h.pictures.entry(before);
        EXPECT_EQ(e.name, QString::fromUtf8(c.name));
        EXPECT_EQ(e.address, QString::fromUtf8(c.address));
        EXPECT_EQ(e.receptionTime, h.clock.now());
    }
    // Only the entry for the known vehicle T1 carries a longitude.
    EXPECT_EQ(h.pictures.entry(0).longitude, "113.6");
    EXPECT_TRUE(h.pictures.entry(1).longitude.isEmpty());
    EXPECT_EQ(h.logTexts(), QStringList{"收到“T9”1路图片"});

    // With the photo window open the window marks its request and gives the picture time.
    h.windows.photoOpen = true;
    h.line("SC_GETPIC T1,x,0,p.jpg");
    EXPECT_EQ(h.windows.calls, QStringList{"arrived T1 http://10.0.0.9:30001/dbserver/p.jpg 0"});
    EXPECT_EQ(h.pictures.entry(2).pictureTime, h.windows.pictureTime);
    // The window gets the server host in place of "%addr", as the list does.
    h.line("SC_GETPIC T1,x,1,http://%addr:8080/q.jpg");
    EXPECT_EQ(h.windows.calls.last(), "arrived T1 http://10.0.0.9:8080/q.jpg 1");
    h.line("SC_GETPIC_ERROR T1_0");
    EXPECT_EQ(h.windows.calls.last(), "status T1_0 图片接收错误");

    // A terminal sending pictures all day keeps only the newest rows.
    h.windows.photoOpen = false;
    // Four entries already exist, so MaxEntries+9 rows arrive in all and the newest MaxEntries are
    // kept: the oldest kept one is loop i=5, the newest i=MaxEntries+4.
    for (int i = 0; i < PictureListModel::MaxEntries + 5; ++i)
        h.line(QStringLiteral("SC_GETPIC T1,x,1,n%1.jpg").arg(i));
    ASSERT_EQ(h.pictures.count(), PictureListModel::MaxEntries);
    EXPECT_TRUE(h.pictures.entry(0).address.endsWith("/n5.jpg")) << h.pictures.entry(0).address.toStdString();
    EXPECT_TRUE(h.pictures.entry(PictureListModel::MaxEntries - 1)
                    .address.endsWith(QStringLiteral("/n%1.jpg").arg(PictureListModel::MaxEntries + 4)));
}

TEST(Notifier, LogLimitAndPopUp)
{
    // The clock is fixed at 08:05:09, which every log line starts with.
    ManualClock clock(QDateTime(QDate(2026, 1, 1), QTime(8, 5, 9)));
    TextLogModel log;
    Notifier notifier(clock, log);
    QSignalSpy popups(&notifier, &Notifier::popupRequested);
    // 1001 notes are all kept, and none pops up while pop-ups are off.
    for (int i = 0; i < 1001; ++i)
        notifier.Notify("提示", QString::number(i));
    EXPECT_EQ(log.lines().size(), 1001);
    EXPECT_EQ(popups.count(), 0);
    notifier.setPopupEnabled(true);
    // With more than 1000 lines held, the log is emptied before this note is added.
    notifier.Notify("提示", "满了");
    EXPECT_EQ(log.lines(), QStringList{"08:05:09 满了"}); // more than 1000: emptied first
    ASSERT_EQ(popups.count(), 1);
    // The pop-up text is the log line behind two breaks and four spaces.
    EXPECT_EQ(popups.first().first().toString(), "<br><br>    08:05:09 满了");
}

TEST(LinkLine, SplitRules)
{
    const LinkLineParts a = SplitLinkLine(u"CS_CONTEST");
    EXPECT_EQ(a.name, u"CS_CONTEST");
    EXPECT_TRUE(a.payload.isEmpty());
    // The payload ends at the first blank after the name.
    const LinkLineParts b = SplitLinkLine(u"SS_INVALID_CMD a,b c d");
    EXPECT_EQ(b.payload, u"a,b");
    // An empty payload has no fields, while a single comma makes two empty ones.
    EXPECT_EQ(LinkFields(u"").size(), 0);
    EXPECT_EQ(LinkFields(u",").size(), 2);
    const LinkFields f(u"a,,c");
    ASSERT_EQ(f.size(), 3);
    EXPECT_TRUE(f[1].isEmpty());
    // An index past the end gives an empty field.
    EXPECT_TRUE(f.at(7).isEmpty());
    int i = 5;
    double d = 1;
    // A failed parse leaves the target untouched; blanks around a number are accepted, while inf
    // and nan are refused.
    EXPECT_FALSE(ParseLinkInt(u"5x", i));
    EXPECT_EQ(i, 5);
    EXPECT_TRUE(ParseLinkInt(u" 42 ", i));
    EXPECT_EQ(i, 42);
    EXPECT_FALSE(ParseLinkDouble(u"inf", d));
    EXPECT_FALSE(ParseLinkDouble(u"nan", d));
    EXPECT_TRUE(ParseLinkDouble(u"-3.5", d));
    EXPECT_EQ(d, -3.5);
}

} // namespace
