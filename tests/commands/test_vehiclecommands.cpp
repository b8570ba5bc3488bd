/*
 * Checks the CommandText helpers and VehicleCommands against a small loaded fleet. CommandText's
 * formatting, rounding, parsing and range checks are tested as plain functions over tables of
 * inputs. The CommandTest fixture builds a FleetHarness, a NotifyingSender that records every line
 * sent and can be switched down, a ScriptedPrompter that replays queued texts and answers and
 * records each prompt, and a VehicleCommands wired to all of them. Each command then runs in
 * Checked mode, which visits the ticked vehicles of the group tree, or in Focused mode, which acts
 * on the one row passed in. The tests compare the sent lines, log texts and prompts.
 */
#include "commandfleet.h"
#include "commands/vehiclecommands.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// Each test gets a fresh fixture, so ticks, log lines and scripted answers never carry over from
// one test to the next.
class CommandTest : public ::testing::Test
{
protected:
    // Runs after the members below are built, so VehicleCommands already holds references into the
    // harness, but the model only gets its vehicles here.
    void SetUp() override { loadCommandFleet(h); }

    // Finds a vehicle row by its terminal number; tests pass nullptr instead when no vehicle is
    // focused.
    RGps *row(const char *terminal) { return h.model.findVehicle(QString::fromLatin1(terminal)); }
    // Ticks vehicles 1, 3 and 4 and leaves 2 partly ticked, so Checked mode must reach exactly T1,
    // T3 and T4. The tests expect them as T3, T1, T4, which is the tree's order and not the order
    // of the node ids.
    void checkThreeInTwoCompanies()
    {
        setCheck(h, "1", GroupNode::Check::Checked);       // 豫A3 T1
        setCheck(h, "2", GroupNode::Check::PartlyChecked); // 豫A1 T2: does not count
        setCheck(h, "3", GroupNode::Check::Checked);       // 京B9 T3
        setCheck(h, "4", GroupNode::Check::Checked);       // 豫B5 T4
        h.model.findCompany(u"30")->check = GroupNode::Check::Checked;
        h.model.findCompany(u"10")->check = GroupNode::Check::PartlyChecked;
    }

    // Declaration order matters here: h is built first because link and commands take references
    // to its notifier, model, positions and cipher in their initialisers.
    FleetHarness h;
    NotifyingSender link{h.notifier};
    // Answers prompts from its queued texts and answers in order, and appends each prompt it is
    // shown to asked in the form caption|text.
    ScriptedPrompter prompter;
    VehicleCommands commands{h.model, link, h.notifier, prompter, h.positions, h.cipher};
};

// Prompt prefixes for the two target modes. A confirmation is expected as "提示|" followed by the
// prefix and then the command's own question.
const QString kChecked = QStringLiteral("确定对“车辆列表”中选择车辆，");
const QString kFocused = QStringLiteral("确定对“监控列表”中选择车辆，");
// The reporting-interval input box as the prompter records it: the caption, a '|', then the text.
const QString kInput = QStringLiteral("设置定时回传时间间隔...|请输入时间（秒）：");
// Logged once for each line that fails to go out because the link is down.
const QString kDown = QStringLiteral("连接已经断开系统将再次尝试连接！");

} // namespace

// The line builders write their arguments exactly as given: zero and negative numbers appear
// unchanged, with no range check. successLine puts "车辆:" and the plate in front of a suffix that
// brings its own leading comma.
TEST(CommandText, LinesAndPrefixes)
{
    EXPECT_EQ(CommandText::prefix(TargetMode::Checked), kChecked);
    EXPECT_EQ(CommandText::prefix(TargetMode::Focused), kFocused);
    struct Case
    {
        QString got;
        QString want;
    };
    const Case cases[] = {
        {CommandText::locateLine("T1"), "CS_GETDISTANCE T1"},
        {CommandText::intervalLine("T1", 30), "SS_GPSINTERVAL T1,30"},
        {CommandText::intervalLine("T1", 0), "SS_GPSINTERVAL T1,0"},
        {CommandText::intervalLine("T1", -5), "SS_GPSINTERVAL T1,-5"},
        {CommandText::speedLimitLine("013912345678", 86, 0), "CS_LIMITSPEED 013912345678,86,0"},
        {CommandText::speedLimitLine("T9", -4, 120), "CS_LIMITSPEED T9,-4,120"},
        {CommandText::successLine("豫A1", QStringLiteral(",定位、查询里程命令发送成功")),
         "车辆:豫A1,定位、查询里程命令发送成功"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.got, c.want);
}

// A tie goes to the even neighbour, so 29.5 and 30.5 both give 30 and -2.5 gives -2; every other
// value rounds to the nearest int. Anything outside int range or not finite gives nullopt, so
// 2147483647.0 is kept but 2147483648.0, one past the largest int, is not.
TEST(CommandText, RoundHalfToEven)
{
    struct Case
    {
        double in;
        std::optional<int> out;
    };
    // The lowest int is written as -2147483647 - 1 because the literal 2147483648 does not fit in
    // an int, so negating it would not produce an int.
    const Case cases[] = {
        {29.5, 30},
        {30.5, 30},
        {31.5, 32},
        {30.49, 30},
        {30.51, 31},
        {0.5, 0},
        {1.5, 2},
        {-0.5, 0},
        {-1.5, -2},
        {-2.5, -2},
        {-2.6, -3},
        {0, 0},
        {2147483647.0, 2147483647},
        {2147483648.0, std::nullopt},
        {-2147483648.0, -2147483647 - 1},
        {1e300, std::nullopt},
        {std::numeric_limits<double>::infinity(), std::nullopt},
        {std::nan(""), std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(CommandText::roundHalfEven(c.in), c.out) << c.in;
}

// Parsing trims surrounding spaces and accepts only a complete decimal number written with a dot.
// Empty or blank text, trailing letters, a comma as the decimal mark, the words inf and nan, and
// the overflowing 1e999 all give nullopt, so every accepted value is finite.
TEST(CommandText, ParseDecimal)
{
    struct Case
    {
        QString in;
        std::optional<double> out;
    };
    const Case cases[] = {
        {"30", 30.0},          {" 29.5 ", 29.5},      {"-7", -7.0},          {"0.25", 0.25},
        {"", std::nullopt},    {"   ", std::nullopt}, {"abc", std::nullopt}, {"12a", std::nullopt},
        {"1,5", std::nullopt}, {"inf", std::nullopt}, {"nan", std::nullopt}, {"1e999", std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(CommandText::parseDecimal(c.in), c.out) << c.in.toStdString();
}

// Focused locate needs no confirmation: it sends one CS_GETDISTANCE line for the row's terminal
// and logs one success line naming its plate.
TEST_F(CommandTest, LocateFocusedSendsAndLogs)
{
    commands.Locate(row("T1"));
    EXPECT_EQ(link.lines, QStringList{"CS_GETDISTANCE T1"});
    EXPECT_EQ(h.logTexts(), QStringList{"车辆:豫A3,定位、查询里程命令发送成功"});
    EXPECT_TRUE(prompter.asked.isEmpty()); // no confirmation
}

// Without a focused row the user is only told to choose a vehicle. That message is recorded as a
// prompt, and nothing is sent or logged.
TEST_F(CommandTest, LocateWithoutFocusAsksToChooseAndSendsNothing)
{
    commands.Locate(nullptr);
    EXPECT_EQ(prompter.asked, QStringList{"提示|请选择车辆"});
    EXPECT_TRUE(link.lines.isEmpty());
    EXPECT_TRUE(h.logTexts().isEmpty());
}

// The interval is asked first and the confirmation second. After Ok, one line and one success
// entry follow for each fully ticked vehicle, in tree order; the partly ticked T2 is left out.
TEST_F(CommandTest, CheckedModeVisitsTickedVehiclesInTreeOrder)
{
    checkThreeInTwoCompanies();
    prompter.texts = {"60"};
    prompter.answers = {Prompter::Answer::Ok};
    commands.ReportInterval(TargetMode::Checked, nullptr);
    EXPECT_EQ(prompter.asked, (QStringList{kInput, "提示|" + kChecked + "执行设置时间间隔操作吗？"}));
    EXPECT_EQ(link.lines,
              (QStringList{"SS_GPSINTERVAL T3,60", "SS_GPSINTERVAL T1,60", "SS_GPSINTERVAL T4,60"}));
    EXPECT_EQ(h.logTexts(),
              (QStringList{"车辆:京B9,设置时间间隔命令发送成功", "车辆:豫A3,设置时间间隔命令发送成功",
                           "车辆:豫B5,设置时间间隔命令发送成功"}));
}

TEST_F(CommandTest, ReportIntervalAnswersInCheckedMode)
{
    struct Case
    {
        std::optional<QString> typed; // nullopt: input box cancelled
        Prompter::Answer confirmation;
        QStringList lines;
        QStringList log;
        // Despite its name, this flag records whether any second prompt follows the input box. For
        // refused values that second prompt is the error message, not the confirmation.
        bool confirmAsked;
    };
    const QString err = QStringLiteral("输入的时间格式错误，请重新设置");
    const Case cases[] = {
        {"29.5",
         Prompter::Answer::Ok,
         {"SS_GPSINTERVAL T1,30"},
         {"车辆:豫A3,设置时间间隔命令发送成功"},
         true},
        {"30.5",
         Prompter::Answer::Ok,
         {"SS_GPSINTERVAL T1,30"},
         {"车辆:豫A3,设置时间间隔命令发送成功"},
         true},
        {" 31.5 ",
         Prompter::Answer::Ok,
         {"SS_GPSINTERVAL T1,32"},
         {"车辆:豫A3,设置时间间隔命令发送成功"},
         true},
        {"-10", Prompter::Answer::Ok, {}, {err}, true},  // no negative interval
        {"0", Prompter::Answer::Ok, {"SS_GPSINTERVAL T1,0"}, {"车辆:豫A3,设置时间间隔命令发送成功"}, true},
        {"abc", Prompter::Answer::Ok, {}, {err}, true}, // the error is shown in a box too
        {"99999999999", Prompter::Answer::Ok, {}, {err}, true},
        {"65536", Prompter::Answer::Ok, {}, {err}, true},
        {"  ", Prompter::Answer::Ok, {}, {err}, true},
        {"", Prompter::Answer::Ok, {}, {}, false},
        {std::nullopt, Prompter::Answer::Ok, {}, {}, false},
        {"30", Prompter::Answer::Cancel, {}, {}, true},
    };
    // Each case builds its own harness and prompter, because scripts are consumed and log lines
    // pile up. Only vehicle 1 is ticked, so an accepted value yields a single T1 line.
    for (const Case &c : cases) {
        FleetHarness hh;
        loadCommandFleet(hh);
        setCheck(hh, "1", GroupNode::Check::Checked);
        NotifyingSender l(hh.notifier);
        ScriptedPrompter p;
        if (c.typed)
            p.texts = {*c.typed};
        p.answers = {c.confirmation};
        VehicleCommands cmd(hh.model, l, hh.notifier, p, hh.positions, hh.cipher);
        cmd.ReportInterval(TargetMode::Checked, nullptr);
        const QString label = c.typed.value_or("<cancel>");
        EXPECT_EQ(l.lines, c.lines) << label.toStdString();
        EXPECT_EQ(hh.logTexts(), c.log) << label.toStdString();
        EXPECT_EQ(p.asked.size(), c.confirmAsked ? 2 : 1) << label.toStdString();
        // Only the refused cases check that the final prompt is the error box.
        if (!c.log.isEmpty() && c.log.first() == err)
            EXPECT_EQ(p.asked.last(), "提示|" + err) << label.toStdString(); // said, not asked
    }
}

// In Focused mode the value is also checked before the confirmation. 45.5 rounds to 46 because 46
// is the even neighbour, and the question ends in 执行时间间隔吗？ rather than the Checked-mode wording.
TEST_F(CommandTest, ReportIntervalFocusedChecksTheAnswerBeforeAsking)
{
    prompter.texts = {"45.5"};
    prompter.answers = {Prompter::Answer::Ok};
    commands.ReportInterval(TargetMode::Focused, row("T2"));
    EXPECT_EQ(prompter.asked, (QStringList{kInput, "提示|" + kFocused + "执行时间间隔吗？"}));
    EXPECT_EQ(link.lines, QStringList{"SS_GPSINTERVAL T2,46"});

    // An empty answer does nothing and asks nothing more.
    ScriptedPrompter p2;
    p2.texts = {""};
    p2.answers = {Prompter::Answer::Ok};
    VehicleCommands c2(h.model, link, h.notifier, p2, h.positions, h.cipher);
    c2.ReportInterval(TargetMode::Focused, row("T2"));
    EXPECT_EQ(p2.asked, QStringList{kInput});
    // The same link is reused, so its count stays at the one line from the first run.
    EXPECT_EQ(link.lines.size(), 1);

    // Letters: the error at once, no question, no line.
    ScriptedPrompter p3;
    p3.texts = {"x"};
    p3.answers = {Prompter::Answer::Ok};
    VehicleCommands c3(h.model, link, h.notifier, p3, h.positions, h.cipher);
    // Cleared so that only this run's error is left in the log.
    h.log.clear();
    c3.ReportInterval(TargetMode::Focused, row("T2"));
    EXPECT_EQ(link.lines.size(), 1);
    EXPECT_EQ(p3.asked, (QStringList{kInput, "提示|输入的时间格式错误，请重新设置"}));
    EXPECT_EQ(h.logTexts(), QStringList{"输入的时间格式错误，请重新设置"});
}

TEST(CommandText, NumberProblems)
{
    struct Case { const char *text; qint64 min, max; bool decimals, emptyAllowed, ok; };
    const Case cases[] = {
        {"30", 0, 65535, false, false, true},   {" 30 ", 0, 65535, false, false, true},
        {"0", 0, 65535, false, false, true},    {"65535", 0, 65535, false, false, true},
        {"65536", 0, 65535, false, false, false}, {"-5", 0, 65535, false, false, false},
        {"abc", 0, 65535, false, false, false}, {"3.5", 0, 65535, false, false, false},
        {"3.5", 0, 255, true, false, true},     {"fast", 0, 255, true, false, false},
        {"1e3", 0, 255, true, false, false},    {"nan", 0, 255, true, false, false},
        {"", 0, 65535, false, true, true},      {"", 0, 65535, false, false, false},
    };
    for (const Case &c : cases) {
        const QString problem = CommandText::numberProblem("超速时间(秒）", c.text, c.min, c.max, c.decimals, c.emptyAllowed);
        EXPECT_EQ(problem.isEmpty(), c.ok) << c.text;
        if (!c.ok)
            EXPECT_TRUE(problem.startsWith("“超速时间(秒）”应为")) << problem.toStdString();
    }
}

// A missing row is caught before the input box, so the queued 30 is never asked for and only the
// choose-a-vehicle message appears.
TEST_F(CommandTest, ReportIntervalFocusedWithoutRowAsksNothingElse)
{
    prompter.texts = {"30"};
    prompter.answers = {Prompter::Answer::Ok};
    commands.ReportInterval(TargetMode::Focused, nullptr);
    EXPECT_EQ(prompter.asked, QStringList{"提示|请选择车辆"});
    EXPECT_TRUE(link.lines.isEmpty());
}

// With the link down, each ticked vehicle gets one down notice and no success line. Once the link
// is back up, lines go to T3 and then T1 in tree order, with one success line each.
TEST_F(CommandTest, LinkDownGivesOneNoticePerVehicleAndNoSuccessLine)
{
    setCheck(h, "1", GroupNode::Check::Checked);
    setCheck(h, "3", GroupNode::Check::Checked);
    link.up = false;
    commands.SpeedLimit(TargetMode::Checked, nullptr, "80", "10");
    EXPECT_EQ(h.logTexts(), (QStringList{kDown, kDown}));

    h.log.clear();
    link.up = true;
    commands.SpeedLimit(TargetMode::Checked, nullptr, "80", "10");
    EXPECT_EQ(link.lines, (QStringList{"CS_LIMITSPEED T3,80,10", "CS_LIMITSPEED T1,80,10"}));
    EXPECT_EQ(h.logTexts(),
              (QStringList{"车辆:京B9,报警速度命令发送成功", "车辆:豫A3,报警速度命令发送成功"}));
}

// SpeedLimit sends without any prompt, even when fields are bad. Speed is parsed as a decimal and
// rounded half to even: 85.5 gives 86, 84.5 gives 84 and -2.5 gives -2. Text that does not parse
// or does not fit an int, such as abc, empty text or 1e20, becomes 0. Seconds take whole numbers
// only: x, 7.5 and 99999999999 become 0, while -3 is kept.
TEST_F(CommandTest, SpeedLimitFields)
{
    struct Case
    {
        QString speed;
        QString seconds;
        QString line;
    };
    const Case cases[] = {
        {"85.5", "x", "CS_LIMITSPEED T1,86,0"},
        {"100", "0", "CS_LIMITSPEED T1,100,0"},
        {" 60 ", " 30 ", "CS_LIMITSPEED T1,60,30"},
        {"abc", "5", "CS_LIMITSPEED T1,0,5"},
        {"", "", "CS_LIMITSPEED T1,0,0"},
        {"84.5", "-3", "CS_LIMITSPEED T1,84,-3"},
        {"1e20", "99999999999", "CS_LIMITSPEED T1,0,0"},
        {"-2.5", "7.5", "CS_LIMITSPEED T1,-2,0"},
    };
    for (const Case &c : cases) {
        // Cleared each round so that every case expects exactly its own line.
        link.lines.clear();
        commands.SpeedLimit(TargetMode::Focused, row("T1"), c.speed, c.seconds);
        EXPECT_EQ(link.lines, QStringList{c.line}) << c.speed.toStdString() << "|" << c.seconds.toStdString();
    }
    EXPECT_TRUE(prompter.asked.isEmpty());
    link.lines.clear();
    // A Focused call without a row sends nothing.
    commands.SpeedLimit(TargetMode::Focused, nullptr, "80", "0");
    EXPECT_TRUE(link.lines.isEmpty());
}

// With nothing ticked, neither command sends or logs anything, even though an interval and an Ok
// are queued.
TEST_F(CommandTest, CheckedModeWithNothingTickedSendsNothing)
{
    prompter.answers = {Prompter::Answer::Ok};
    prompter.texts = {"30"};
    commands.ReportInterval(TargetMode::Checked, nullptr);
    commands.SpeedLimit(TargetMode::Checked, nullptr, "80", "0");
    EXPECT_TRUE(link.lines.isEmpty());
    EXPECT_TRUE(h.logTexts().isEmpty());
}

// A vehicle whose terminal number is only blanks is skipped, so only T1 gets the speed-limit line.
TEST_F(CommandTest, NodeWithoutTerminalIsPassedOver)
{
    setCheck(h, "1", GroupNode::Check::Checked);
    setCheck(h, "3", GroupNode::Check::Checked);
    h.model.findVehicleNode(u"3")->terminalNo = "  ";
    commands.SpeedLimit(TargetMode::Checked, nullptr, "80", "0");
    EXPECT_EQ(link.lines, QStringList{"CS_LIMITSPEED T1,80,0"});
}

// With the third flag false, a focused follow changes nothing. With nullptr and the fourth flag
// true, the success line is still logged although the tracked text stays as it was. With a row and
// the third flag true, the text becomes that row's terminal.
TEST_F(CommandTest, FollowSetsTheTrackedVehicleText)
{
    h.positions.setTrackedVehicles("old");
    commands.Follow(TargetMode::Focused, row("T1"), false, false);
    EXPECT_EQ(h.positions.trackedVehicles(), "old"); // no map view
    EXPECT_TRUE(h.logTexts().isEmpty());
    commands.Follow(TargetMode::Focused, nullptr, true, true);
    EXPECT_EQ(h.positions.trackedVehicles(), "old"); // no row
    EXPECT_EQ(h.logTexts(), QStringList{"已成功设置监控列表中选中的车辆为跟踪车辆。"});
    commands.Follow(TargetMode::Focused, row("T1"), true, false);
    EXPECT_EQ(h.positions.trackedVehicles(), "T1");

    // Checked mode writes the ticked terminals in tree order wrapped in commas, and just "," when
    // nothing is ticked, even with both flags false. StopFollow empties the text. No lines are
    // sent, nothing is asked, and the only log entry is the one success line.
    commands.Follow(TargetMode::Checked, nullptr, false, false);
    EXPECT_EQ(h.positions.trackedVehicles(), ",");
    checkThreeInTwoCompanies();
    commands.Follow(TargetMode::Checked, nullptr, false, false);
    EXPECT_EQ(h.positions.trackedVehicles(), ",T3,T1,T4,");
    commands.StopFollow();
    EXPECT_EQ(h.positions.trackedVehicles(), "");
    EXPECT_TRUE(link.lines.isEmpty());
    EXPECT_TRUE(prompter.asked.isEmpty());
    EXPECT_EQ(h.logTexts().size(), 1);
}

// Without a row, the request to choose a vehicle is logged rather than prompted. Each call with a
// row asks for confirmation: the first answer, Cancel, sends nothing. The second, Ok, sends
// CS_CANCELALARM and then CS_CONFIRMALARM and logs one success line. With the link down, both
// lines are still tried, giving two down notices and no success line.
TEST_F(CommandTest, MainWindowCancelAlarm)
{
    commands.CancelAlarm(nullptr);
    EXPECT_EQ(h.logTexts(), QStringList{"请在监控列表中选择你要操作的车辆！"});
    EXPECT_TRUE(prompter.asked.isEmpty());

    h.log.clear();
    prompter.answers = {Prompter::Answer::Cancel, Prompter::Answer::Ok};
    commands.CancelAlarm(row("T2"));
    EXPECT_TRUE(link.lines.isEmpty());
    commands.CancelAlarm(row("T2"));
    EXPECT_EQ(prompter.asked, (QStringList(2, "提示|" + kFocused + "执行取消报警操作吗？")));
    EXPECT_EQ(link.lines, (QStringList{"CS_CANCELALARM T2", "CS_CONFIRMALARM T2"}));
    EXPECT_EQ(h.logTexts(), QStringList{"车辆:豫A1,取消报警命令发送成功"});

    h.log.clear();
    link.up = false;
    prompter.answers = {Prompter::Answer::Ok};
    commands.CancelAlarm(row("T2"));
    EXPECT_EQ(h.logTexts(), (QStringList{kDown, kDown})); // both lines tried, no success line
}
