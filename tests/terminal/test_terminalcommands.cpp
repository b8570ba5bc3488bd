// The parameter and photo commands: targets, questions, lines and log lines.
#include "commands/commandfleet.h"
#include "terminal/capturelist.h"
#include "terminal/terminalcommands.h"

#include <gtest/gtest.h>

namespace {

// Question prefix for targets taken from ticked rows of the vehicle tree. The night-speed and
// forbidden-hours dialogs ask with it even when one focused row is the target; the expected
// question there is still c.question.
const QString kChecked = QStringLiteral("确定对“车辆列表”中选择车辆，");
// Question prefix the toolbar photo uses for the one focused row.
const QString kFocused = QStringLiteral("确定对“监控列表”中选择车辆，");
// Logged instead of the success line for each target whenever a command goes out while link.up is
// false. Three ticked targets give three of these lines.
const QString kDown = QStringLiteral("连接已经断开系统将再次尝试连接！");

// Keeps each capture request as "name key" so a test can compare the whole sequence at once. For
// example, channel 0 of T2 gives "豫A1_1路 T2_0" and channel 1 gives "豫A1_2路 T2_1": the name counts
// channels from 1, the key from 0.
struct RecordingCaptures : CaptureRequestSink
{
    void AddCaptureRequest(const QString &name, const QString &key) override
    {
        added.append(name + " " + key);
    }
    QStringList added;
};

class TerminalCommandTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The fleet must be loaded before any row() lookup. The photo commands report to the
        // recording sink unless a test points them at another one.
        loadCommandFleet(h);
        commands.setCaptureRequests(&captures);
    }
    // Looks a row up by terminal id, such as "T2", in the harness model; the returned row may be
    // changed in place (cameraCount).
    RGps *row(const char *terminal) { return h.model.findVehicle(QString::fromLatin1(terminal)); }
    // 豫A3 T1, 京B9 T3 and 豫B5 T4 ticked; 豫A1 T2 partly (does not count).
    void checkThree()
    {
        setCheck(h, "1", GroupNode::Check::Checked);
        // A partly ticked company is never a target. The checked-mode expectations rely on the
        // tree order of the three ticked rows, which is T3, T1, T4.
        setCheck(h, "2", GroupNode::Check::PartlyChecked);
        setCheck(h, "3", GroupNode::Check::Checked);
        setCheck(h, "4", GroupNode::Check::Checked);
    }
    // Replaces the scripted answers. Each question takes the next answer in order, so {No, Yes,
    // Yes} covers three questions in a row.
    void answer(std::initializer_list<Prompter::Answer> answers) { prompter.answers = answers; }

    FleetHarness h;
    NotifyingSender link{h.notifier};
    ScriptedPrompter prompter;
    RecordingCaptures captures;
    // Declared last because it binds references to the model, link, notifier, prompter and
    // dispatcher. Members are built in declaration order, so all of these already exist.
    TerminalCommands commands{h.model, link, h.notifier, prompter, h.dispatcher};
};

} // namespace

TEST_F(TerminalCommandTest, ParameterQuery)
{
    // A null row sends nothing and leaves no query pending, so a later SC_PARVALUE opens no
    // window.
    commands.QueryParameters(nullptr);
    EXPECT_TRUE(link.lines.isEmpty());
    EXPECT_FALSE(h.dispatcher.parameterQueryPending());

    // A query needs no confirmation: one CS_QUERYPAR line carrying the terminal id, one log line
    // carrying the plate, and no question.
    commands.QueryParameters(row("T2"));
    EXPECT_EQ(link.lines, QStringList{"CS_QUERYPAR T2"});
    EXPECT_EQ(h.logTexts(), QStringList{"车辆:豫A1,查询参数命令发送成功"});
    EXPECT_TRUE(prompter.asked.isEmpty());

    // The reply opens the result window once; a second reply finds the flag cleared.
    h.line("SC_PARVALUE T2,0055=80;0056=30;00AA=5");
    // The first reply cleared the pending flag, so this second reply for the same terminal is
    // ignored. Only one window call is recorded, and it holds the first reply's values.
    h.line("SC_PARVALUE T2,0055=81");
    EXPECT_EQ(h.windows.calls, QStringList{"parameters (豫A1,T2) 0055=80;0056=30;00AA=5"});

    // The link is down: nothing logged as sent, but the reply is still awaited.
    link.up = false;
    h.log.clear();
    // The failed send logs kDown instead of the success text. The dispatcher still marks the query
    // as pending, so a reply arriving after reconnecting would still open the window.
    commands.QueryParameters(row("T3"));
    EXPECT_EQ(h.logTexts(), QStringList{kDown});
    EXPECT_TRUE(h.dispatcher.parameterQueryPending());
}

TEST_F(TerminalCommandTest, ParameterDialogsPerMode)
{
    checkThree();
    // One row per dialog: its question, the line and log for focused row T2, the log for 豫A3 in
    // checked mode, and the command prefix. Fatigue goes out as CS_SETPAR_PUB, the others as
    // CS_SETPAR. The checked logs of the last two rows have no comma after the plate, unlike their
    // focused logs.
    struct Case
    {
        ParameterDialog dialog;
        QString string;
        QString question;
        QString focusedLine; // for T2
        QString focusedLog;
        QString checkedLog; // for 豫A3
        QString command;
    } cases[] = {
        {ParameterDialog::Alarm, "0056=30;0028=30", "确认参数设置吗？", "CS_SETPAR T2,0056=30;0028=30",
         "车辆:豫A1,参数设置发送成功", "车辆:豫A3,参数设置发送成功", "CS_SETPAR "},
        {ParameterDialog::Fatigue, ";0057|4=3840", "确认进行疲劳驾驶参数设置吗？",
         "CS_SETPAR_PUB T2,;0057|4=3840", "车辆:豫A1,疲劳驾驶参数设置发送成功",
         "车辆:豫A3,疲劳驾驶参数设置发送成功", "CS_SETPAR_PUB "},
        {ParameterDialog::NightSpeed, "F0D6|0=0150220000060000;55|4=0064", kChecked + "夜间行驶参数设置吗？",
         "CS_SETPAR T2,F0D6|0=0150220000060000;55|4=0064", "车辆:豫A1,夜间行驶参数设置发送成功",
         "车辆:豫A3夜间行驶参数设置发送成功", "CS_SETPAR "},
        {ParameterDialog::ForbiddenHours, "F0D7|0=00020000050000", kChecked + "禁行时段参数设置吗？",
         "CS_SETPAR T2,F0D7|0=00020000050000", "车辆:豫A1,禁行时段参数设置发送成功",
         "车辆:豫A3禁行时段参数设置发送成功", "CS_SETPAR "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.question.toStdString());
        // Clears every recorder at the start of each case, so the expectations see only this
        // dialog's traffic.
        link.lines.clear();
        h.log.clear();
        prompter.asked.clear();

        answer({Prompter::Answer::Yes});
        commands.SetParameters(c.dialog, TargetMode::Focused, row("T2"), c.string);
        EXPECT_EQ(prompter.asked, QStringList{"提示|" + c.question});
        EXPECT_EQ(link.lines, QStringList{c.focusedLine});
        EXPECT_EQ(h.logTexts(), QStringList{c.focusedLog});

        // Over the tree: every ticked vehicle in tree order.
        link.lines.clear();
        h.log.clear();
        answer({Prompter::Answer::Yes});
        // In checked mode the focused row T2 is passed but not used. Lines go to the ticked rows
        // T3, T1, T4 in tree order, each as prefix, terminal id, comma and the parameter string.
        commands.SetParameters(c.dialog, TargetMode::Checked, row("T2"), c.string);
        EXPECT_EQ(link.lines, (QStringList{c.command + "T3," + c.string, c.command + "T1," + c.string,
                                           c.command + "T4," + c.string}));
        ASSERT_EQ(h.logTexts().size(), 3);
        // The middle log belongs to T1, whose plate is 豫A3.
        EXPECT_EQ(h.logTexts()[1], c.checkedLog);

        // No, an empty string, or no focused row: nothing goes out.
        link.lines.clear();
        prompter.asked.clear();
        // The single No is taken by the first call. The empty-string call asks nothing, so it
        // takes no answer.
        answer({Prompter::Answer::No});
        commands.SetParameters(c.dialog, TargetMode::Checked, nullptr, c.string);
        commands.SetParameters(c.dialog, TargetMode::Focused, row("T2"), QString());
        answer({Prompter::Answer::Yes});
        // Without a focused row, the prompter receives a notice instead of a question, and the Yes
        // is never used.
        commands.SetParameters(c.dialog, TargetMode::Focused, nullptr, c.string);
        EXPECT_TRUE(link.lines.isEmpty());
        // The empty string asks nothing; without a focused row the operator is told so
        // instead of being asked.
        EXPECT_EQ(prompter.asked.size(), 2);
        EXPECT_EQ(prompter.asked.last(), "提示|请在监控列表中选择你要操作的车辆！");
    }
}

TEST_F(TerminalCommandTest, NoTickedVehicleMeansNoQuestion)
{
    // Over the tree with nothing ticked (a partly ticked company does not count).
    setCheck(h, "2", GroupNode::Check::PartlyChecked);
    // One command of each kind in checked mode. Each must show the "tick a vehicle" notice once
    // and send nothing, even with Yes scripted.
    const std::function<void()> actions[] = {
        [&] { commands.SetParameters(ParameterDialog::Alarm, TargetMode::Checked, row("T2"), "0056=30;0028=30"); },
        [&] { commands.PhotoFromMenu(TargetMode::Checked, row("T2"), 0, 0); },
        [&] { commands.SetPhotoStrategy(TargetMode::Checked, row("T2"), "64|4=724741;"); },
    };
    for (const auto &action : actions) {
        prompter.asked.clear();
        answer({Prompter::Answer::Yes});
        action();
        EXPECT_EQ(prompter.asked, QStringList{"提示|请在车辆列表中勾选你要操作的车辆！"});
    }
    EXPECT_TRUE(link.lines.isEmpty());
    // With no target, no photo request reaches the capture sink either.
    EXPECT_TRUE(captures.added.isEmpty());
}

TEST_F(TerminalCommandTest, ParameterSendsWhileTheLinkIsDown)
{
    checkThree();
    link.up = false;
    answer({Prompter::Answer::Yes});
    commands.SetParameters(ParameterDialog::Alarm, TargetMode::Checked, nullptr, "0056=30;0028=30");
    // A failed send does not stop the loop over targets: each of the three ticked rows logs its
    // own kDown.
    EXPECT_EQ(h.logTexts(), (QStringList{kDown, kDown, kDown}));
}

TEST_F(TerminalCommandTest, ToolBarPhoto)
{
    // No focused row.
    commands.PhotoFromToolBar(nullptr, 2);
    EXPECT_EQ(h.logTexts(), QStringList{"请在监控列表中选择你要操作的车辆！"});
    EXPECT_TRUE(prompter.asked.isEmpty());

    // No camera: said, and the picture is asked for all the same.
    h.log.clear();
    // With no camera, the toolbar logs a notice before the question's result, yet still sends
    // channel 0 with size 2 and adds a capture request.
    row("T2")->cameraCount = 0;
    answer({Prompter::Answer::Yes});
    commands.PhotoFromToolBar(row("T2"), 2);
    EXPECT_EQ(prompter.asked, QStringList{"提示|" + kFocused + "执行拍照操作吗？"});
    EXPECT_EQ(link.lines, QStringList{"CS_GETPIC T2,0,2"});
    EXPECT_EQ(h.logTexts(), (QStringList{"车辆：豫A1 不支持 1 路摄像头", "车辆:豫A1,拍照命令发送成功"}));
    EXPECT_EQ(captures.added, QStringList{"豫A1_1路 T2_0"});

    // No: nothing. No size selected: size 0. Link down: no request.
    link.lines.clear();
    h.log.clear();
    // The three answers are for the three calls below. No on T3 does nothing, -1 is sent as size
    // 0, and with the link down T4 sends no line and adds no request.
    answer({Prompter::Answer::No, Prompter::Answer::Yes, Prompter::Answer::Yes});
    commands.PhotoFromToolBar(row("T3"), 2);
    commands.PhotoFromToolBar(row("T3"), -1);
    link.up = false;
    commands.PhotoFromToolBar(row("T4"), 3);
    EXPECT_EQ(link.lines, QStringList{"CS_GETPIC T3,0,0"});
    // captures is not cleared after the first part, so T2's earlier request stays first.
    EXPECT_EQ(captures.added, (QStringList{"豫A1_1路 T2_0", "京B9_1路 T3_0"}));
    EXPECT_EQ(h.logTexts(), (QStringList{"车辆:京B9,拍照命令发送成功", kDown}));
}

TEST_F(TerminalCommandTest, MenuPhoto)
{
    // Over the live list: channel by item, no camera check.
    row("T2")->cameraCount = 0;
    answer({Prompter::Answer::Yes});
    commands.PhotoFromMenu(TargetMode::Focused, row("T2"), 1, 3);
    EXPECT_EQ(link.lines, QStringList{"CS_GETPIC T2,1,3"});
    EXPECT_EQ(h.logTexts(), QStringList{"车辆:豫A1,拍照命令发送成功"});
    EXPECT_EQ(captures.added, QStringList{"豫A1_2路 T2_1"});

    link.lines.clear();
    h.log.clear();
    // A null focused row from the menu is reported in the log, as on the toolbar.
    commands.PhotoFromMenu(TargetMode::Focused, nullptr, 0, 2);
    EXPECT_EQ(h.logTexts(), QStringList{"请在监控列表中选择你要操作的车辆！"});

    // Over the tree: three lines, three requests, the tree's own success text.
    checkThree();
    h.log.clear();
    captures.added.clear();
    prompter.asked.clear();
    answer({Prompter::Answer::Yes});
    commands.PhotoFromMenu(TargetMode::Checked, nullptr, 0, 2);
    EXPECT_EQ(prompter.asked, QStringList{"提示|" + kChecked + "执行拍照操作吗？"});
    EXPECT_EQ(link.lines, (QStringList{"CS_GETPIC T3,0,2", "CS_GETPIC T1,0,2", "CS_GETPIC T4,0,2"}));
    EXPECT_EQ(captures.added, (QStringList{"京B9_1路 T3_0", "豫A3_1路 T1_0", "豫B5_1路 T4_0"}));
    // The tree's success text differs by one character from the focused text checked earlier in
    // this test.
    EXPECT_EQ(h.logTexts(), (QStringList{"车辆:京B9,拍照命令已发送成功", "车辆:豫A3,拍照命令已发送成功",
                                         "车辆:豫B5,拍照命令已发送成功"}));
}

// A real CaptureList on the harness clock replaces the recorder. Both calls target T2 channel 0
// and so share the key "T2_0": the second one updates the same entry, whose status then reads
// "重新抓拍", while both CS_GETPIC lines still go out.
TEST_F(TerminalCommandTest, TwoPhotosOfOneCameraMakeOneRequest)
{
    CaptureList list(h.clock);
    // Forwards each request into the list. It lives in the test's scope, so it outlives both photo
    // calls.
    struct ListSink : CaptureRequestSink
    {
        CaptureList &list;
        explicit ListSink(CaptureList &l)
            : list(l)
        {}
        void AddCaptureRequest(const QString &name, const QString &key) override
        {
            list.AddCaptureRequest(name, key);
        }
    } sink(list);
    commands.setCaptureRequests(&sink);
    answer({Prompter::Answer::Yes, Prompter::Answer::Yes});
    commands.PhotoFromToolBar(row("T2"), 2);
    commands.PhotoFromMenu(TargetMode::Focused, row("T2"), 0, 2);
    ASSERT_EQ(list.count(), 1);
    EXPECT_EQ(list.request(0).status, "重新抓拍");
    EXPECT_EQ(link.lines.size(), 2);
}

TEST_F(TerminalCommandTest, PhotoStrategy)
{
    answer({Prompter::Answer::Yes});
    commands.SetPhotoStrategy(TargetMode::Focused, row("T2"), "64|4=724741;");
    EXPECT_EQ(prompter.asked, QStringList{"提示|确认进行自动拍照设置吗？"});
    // Automatic photo settings go out as CS_SETPAR_PUB, like the fatigue parameters.
    EXPECT_EQ(link.lines, QStringList{"CS_SETPAR_PUB T2,64|4=724741;"});
    EXPECT_EQ(h.logTexts(), QStringList{"车辆:豫A1,自动拍照设置发送成功"});

    checkThree();
    link.lines.clear();
    prompter.asked.clear();
    // Yes is used by the first checked call, which sends three lines. No is used by the second,
    // which sends none. The third call has an empty string, so it asks nothing, which keeps asked
    // at two.
    answer({Prompter::Answer::Yes, Prompter::Answer::No});
    commands.SetPhotoStrategy(TargetMode::Checked, nullptr, "65|4=327682");
    commands.SetPhotoStrategy(TargetMode::Checked, nullptr, "65|4=327682");
    commands.SetPhotoStrategy(TargetMode::Checked, nullptr, QString()); // cancelled: not asked
    EXPECT_EQ(link.lines, (QStringList{"CS_SETPAR_PUB T3,65|4=327682", "CS_SETPAR_PUB T1,65|4=327682",
                                       "CS_SETPAR_PUB T4,65|4=327682"}));
    EXPECT_EQ(prompter.asked.size(), 2);
}
