/*
 * Checks dispatch messages: cutting text to 255 GBK bytes, building CS_GPRSMSG lines with ciphered
 * hex, and loading standard texts from res/info.txt. It also checks VehicleCommands' focused and
 * ticked dispatch flows with their prompter questions, and StationCheck's show, answer and cancel
 * states, both called directly and driven through LinkDispatcher lines. plainOf deciphers a line's
 * payload on its own so the checks do not depend on the line builder.
 */
#include "app/gbk.h"
#include "commandfleet.h"
#include "commands/dispatchmessage.h"
#include "commands/stationcheck.h"
#include "commands/vehiclecommands.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

// These are the exact "title|message" texts the scripted prompter records for each question.
const QString kFocusedQuestion = QStringLiteral("提示|确定对“监控列表”中选择车辆，发送调度短信吗？");
const QString kCheckedQuestion = QStringLiteral("提示|确定对“车辆列表”中选择车辆，发送调度短信吗？");
const QString kDown = QStringLiteral("连接已经断开系统将再次尝试连接！");

// The plain bytes a dispatch line carries, deciphered independently of the line builder.
QByteArray plainOf(const QString &line, const Cipher &cipher)
{
    // section(',', 1) keeps everything after the first comma, which is the hex after "CS_GPRSMSG
    // terminal,".
    const QString hex = line.section(QLatin1Char(','), 1);
    return cipher.decryptBytes(QByteArray::fromHex(hex.toLatin1()));
}

} // namespace

// "调" is 2 GBK bytes. So 130 of them make 260 bytes cut to 255, which splits the last character;
// 127 plus "a" makes exactly 255; 127 plus "ab" makes 256.
TEST(DispatchMessage, CutsTo255GbkBytes)
{
    struct Case
    {
        QString text;
        qsizetype bytes;
        bool cut;
    };
    const Case cases[] = {
        {QString(130, QChar(u'调')), 255, true},                     // 260 bytes, last character halved
        {QString(127, QChar(u'调')) + QLatin1Char('a'), 255, false}, // exactly 255
        {QString(127, QChar(u'调')) + QStringLiteral("ab"), 255, true},
        {QString(300, QLatin1Char('x')), 255, true},
        {QStringLiteral("到站请回电"), 10, false},
        {QString(), 0, false},
    };
    for (const Case &c : cases) {
        const QByteArray full = Gbk::encode(c.text);
        const QByteArray got = DispatchMessage::cutBytes(c.text);
        EXPECT_EQ(got.size(), c.bytes) << c.text.size();
        // The cut is simply the first 255 bytes of the full encoding, with no regard for character
        // boundaries.
        EXPECT_EQ(got, full.left(255));
        EXPECT_EQ(full.size() > 255, c.cut);
    }
    const QByteArray halved = DispatchMessage::cutBytes(QString(130, QChar(u'调')));
    EXPECT_EQ(halved.back(), Gbk::encode(QStringLiteral("调")).front());
}

TEST(DispatchMessage, LineCarriesTheCipherOfTheCutText)
{
    const Cipher cipher;
    const QString shortText = QStringLiteral("请到北站集合");
    EXPECT_EQ(DispatchMessage::line("T1", shortText, cipher),
              "CS_GPRSMSG T1," + *cipher.EncryptHex(shortText));

    const QString longText = QString(130, QChar(u'调'));
    const std::optional<QString> line = DispatchMessage::line("013912345678", longText, cipher);
    ASSERT_TRUE(line);
    EXPECT_TRUE(line->startsWith("CS_GPRSMSG 013912345678,"));
    const QString hex = line->section(QLatin1Char(','), 1);
    EXPECT_EQ(hex.size(), 512); // 255 bytes padded to 256
    // The hex is lowercase, and the padding byte after the 255 text bytes is '\0'.
    EXPECT_EQ(hex, hex.toLower());
    const QByteArray plain = plainOf(*line, cipher);
    EXPECT_EQ(plain.left(255), Gbk::encode(longText).left(255));
    EXPECT_EQ(plain.at(255), '\0');

    // Empty text gives a line ending at the comma. A blank terminal or text containing a NUL
    // character gives no line at all.
    EXPECT_EQ(DispatchMessage::line("T1", QString(), cipher), "CS_GPRSMSG T1,");
    EXPECT_FALSE(DispatchMessage::line("", "x", cipher));
    EXPECT_FALSE(DispatchMessage::line("  ", "x", cipher));
    EXPECT_FALSE(DispatchMessage::line("T1", QStringLiteral("abc") + QChar(0), cipher));
}

// Texts are read as GBK and split on CRLF or LF. Inner empty lines are kept, while the empty part
// after the final newline is dropped. A missing or empty file gives an empty list.
TEST(DispatchMessage, StandardTexts)
{
    TestFolder folder;
    EXPECT_TRUE(DispatchMessage::LoadStandardTexts(folder.path()).isEmpty()); // no file
    folder.write("res/info.txt", Gbk::encode("请减速慢行\r\n到站请回电\n\n注意安全\r\n"));
    EXPECT_EQ(DispatchMessage::LoadStandardTexts(folder.path()),
              (QStringList{"请减速慢行", "到站请回电", "", "注意安全"}));
    folder.write("res/info.txt", QByteArray());
    EXPECT_TRUE(DispatchMessage::LoadStandardTexts(folder.path()).isEmpty());
    folder.write("res/info.txt", QByteArray("\x81\xff ok", 5)); // odd bytes: read, no crash
    EXPECT_EQ(DispatchMessage::LoadStandardTexts(folder.path()).size(), 1);
}

// The ticked vehicles are ids 1, 3 and 4, which are terminals T1, T3 and T4 in the command fleet.
class DispatchFlowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        loadCommandFleet(h);
        setCheck(h, "1", GroupNode::Check::Checked);
        setCheck(h, "3", GroupNode::Check::Checked);
        setCheck(h, "4", GroupNode::Check::Checked);
    }
    FleetHarness h;
    NotifyingSender link{h.notifier};
    ScriptedPrompter prompter;
    // The commands object is declared last so the link and prompter it uses already exist.
    VehicleCommands commands{h.model, link, h.notifier, prompter, h.positions, h.cipher};
};

// DispatchFocused asks before sending: Yes sends one line, No sends none. A refused acceptance or
// empty text returns without asking, and a null row only logs a hint.
TEST_F(DispatchFlowTest, Focused)
{
    using A = Prompter::Answer;
    // T2 belongs to 豫A1 in the command fleet, which is why the log names 豫A1.
    const RGps *row = h.model.findVehicle(u"T2");
    struct Case
    {
        const RGps *focused;
        bool accepted;
        QString text;
        std::deque<A> answers;
        QStringList asked;
        int lines;
        QStringList log;
    };
    const QString text = QString(130, QChar(u'调'));
    const Case cases[] = {
        {row, true, text, {A::Yes}, {kFocusedQuestion}, 1, {"车辆:豫A1,调度短信发送成功"}},
        {row, true, text, {A::No}, {kFocusedQuestion}, 0, {}},
        {row, false, text, {A::Yes}, {}, 0, {}},
        {row, true, "", {A::Yes}, {}, 0, {}},
        {nullptr, true, text, {A::Yes}, {}, 0, {"请在监控列表中选择你要操作的车辆！"}},
    };
    for (const Case &c : cases) {
        h.log.clear();
        link.lines.clear();
        prompter.asked.clear();
        prompter.answers = c.answers;
        commands.DispatchFocused(c.focused, c.accepted, c.text);
        EXPECT_EQ(prompter.asked, c.asked);
        ASSERT_EQ(link.lines.size(), c.lines);
        EXPECT_EQ(h.logTexts(), c.log);
        if (c.lines) {
            EXPECT_TRUE(link.lines[0].startsWith("CS_GPRSMSG T2,"));
            EXPECT_EQ(plainOf(link.lines[0], h.cipher).left(255), Gbk::encode(text).left(255));
        }
    }
}

// One general question comes first, then one per ticked vehicle in tree order T3, T1, T4. With
// {Ok, Ok, Cancel}, T3 is sent and the Cancel at T1 ends the action, so T4 is never asked.
TEST_F(DispatchFlowTest, CheckedAsksPerVehicleAndCancelEndsTheAction)
{
    using A = Prompter::Answer;
    struct Case
    {
        std::deque<A> answers;
        QStringList terminals;
        int questions;
    };
    const Case cases[] = {
        {{A::Ok, A::Ok, A::Ok, A::Ok}, {"T3", "T1", "T4"}, 4},
        {{A::Ok, A::Ok, A::Cancel}, {"T3"}, 3},
        {{A::Ok, A::Cancel}, {}, 2},
        {{A::Cancel}, {}, 1},
    };
    for (const Case &c : cases) {
        link.lines.clear();
        prompter.asked.clear();
        prompter.answers = c.answers;
        commands.DispatchChecked(true, QStringLiteral("请回站"));
        QStringList terminals;
        for (const QString &l : link.lines)
            terminals.append(l.section(QLatin1Char(' '), 1).section(QLatin1Char(','), 0, 0));
        EXPECT_EQ(terminals, c.terminals);
        ASSERT_EQ(prompter.asked.size(), c.questions);
        EXPECT_EQ(prompter.asked[0], kCheckedQuestion);
        for (int i = 1; i < c.questions; ++i)
            EXPECT_EQ(prompter.asked[i], kFocusedQuestion);
    }
    link.lines.clear();
    prompter.asked.clear();
    // Empty text or a false first argument returns before any question is asked.
    commands.DispatchChecked(true, QString());
    commands.DispatchChecked(false, "x");
    EXPECT_TRUE(prompter.asked.isEmpty());
    EXPECT_TRUE(link.lines.isEmpty());
}

TEST_F(DispatchFlowTest, CheckedWithLinkDownTriesEveryVehicle)
{
    link.up = false;
    prompter.answers = {Prompter::Answer::Ok, Prompter::Answer::Ok, Prompter::Answer::Ok,
                        Prompter::Answer::Ok};
    commands.DispatchChecked(true, QStringLiteral("请回站"));
    // Every ticked vehicle is still tried, so each failed send posts its own notice.
    EXPECT_EQ(h.logTexts(), (QStringList(3, kDown)));
}

// Before any check there is nothing to answer. A field passed as nullopt keeps its earlier value,
// while the answer box is always emptied. Answers are trimmed and then encrypted. Cancel and a
// failed send both close the window.
TEST(StationCheck, AnswerLineAndWindowState)
{
    FleetHarness h;
    NotifyingSender link(h.notifier);
    StationCheck check(link, h.cipher);
    QSignalSpy shown(&check, &StationCheck::shown);
    QSignalSpy closed(&check, &StationCheck::closed);

    // No check yet: nothing to answer to.
    EXPECT_FALSE(check.answerLine());
    EXPECT_FALSE(check.Answer());
    EXPECT_TRUE(link.lines.isEmpty());

    check.ShowStationCheck(7, QStringLiteral("admin"), QStringLiteral("是否在岗？"));
    EXPECT_TRUE(check.isShown());
    EXPECT_EQ(check.asker(), "admin");
    EXPECT_EQ(check.question(), "是否在岗？");
    // An empty answer sends the check number followed only by a comma.
    EXPECT_TRUE(check.Answer()); // empty answer
    EXPECT_EQ(link.lines, QStringList{"CS_CHECKSTATIONRES 7,"});
    EXPECT_FALSE(check.isShown());

    // A check with fewer fields keeps the texts it does not carry; the answer box is emptied.
    check.setAnswer("old");
    check.ShowStationCheck(8, std::nullopt, std::nullopt);
    EXPECT_EQ(check.asker(), "admin");
    EXPECT_EQ(check.answer(), "");
    // Leading and trailing spaces are trimmed before the answer is encrypted.
    check.setAnswer(QStringLiteral("  我在岗，一切正常 "));
    link.lines.clear();
    EXPECT_TRUE(check.Answer());
    EXPECT_EQ(link.lines, QStringList{"CS_CHECKSTATIONRES 8,"
                                      + *h.cipher.EncryptHex(QStringLiteral("我在岗，一切正常"))});

    // "取消": closes and sends nothing.
    check.ShowStationCheck(std::nullopt, QStringLiteral("值班"), std::nullopt);
    // A nullopt number keeps the earlier check number, 8.
    EXPECT_EQ(check.checkNo(), 8);
    link.lines.clear();
    check.Cancel();
    EXPECT_TRUE(link.lines.isEmpty());
    EXPECT_FALSE(check.isShown());

    // Link down: the window closes all the same.
    check.ShowStationCheck(9, std::nullopt, std::nullopt);
    link.up = false;
    EXPECT_FALSE(check.Answer());
    EXPECT_FALSE(check.isShown());
    EXPECT_EQ(h.logTexts(), QStringList{kDown});
    EXPECT_EQ(shown.size(), 4);
    EXPECT_EQ(closed.size(), 5);
}

// The dispatcher is wired from harness pieces plus this check. An SC_CHECKSTATION line carries the
// number, the encrypted asker and the encrypted question, separated by commas.
TEST(StationCheck, DrivenByTheDispatcherLine)
{
    FleetHarness h;
    NotifyingSender link(h.notifier);
    StationCheck check(link, h.cipher);
    LinkDispatcher::Parts p;
    p.state = &h.state;
    p.model = &h.model;
    p.positions = &h.positions;
    p.notifier = &h.notifier;
    p.driverPanel = &h.driverPanel;
    p.pictures = &h.pictures;
    p.sender = &link;
    p.cipher = &h.cipher;
    p.clock = &h.clock;
    p.options = &h.options;
    p.userFiles = &h.userFiles;
    p.alarmWindow = &h.alarmWindow;
    p.stationCheck = &check;
    p.parameterResult = &h.windows;
    p.photoWindow = &h.windows;
    LinkDispatcher dispatcher(p);

    dispatcher.DispatchLine("SC_CHECKSTATION 12," + *h.cipher.EncryptHex(QStringLiteral("调度中心")) + ","
                            + *h.cipher.EncryptHex(QStringLiteral("请回复")));
    EXPECT_TRUE(check.isShown());
    EXPECT_EQ(check.checkNo(), 12);
    EXPECT_EQ(check.asker(), "调度中心");
    EXPECT_EQ(check.question(), "请回复");
    check.setAnswer(QStringLiteral("在"));
    EXPECT_TRUE(check.Answer());
    EXPECT_EQ(link.lines, QStringList{"CS_CHECKSTATIONRES 12," + *h.cipher.EncryptHex(QStringLiteral("在"))});

    // A line without fields keeps the last check.
    dispatcher.DispatchLine("SC_CHECKSTATION ");
    // A line without fields shows the window again with the earlier number and texts.
    EXPECT_TRUE(check.isShown());
    EXPECT_EQ(check.checkNo(), 12);
    EXPECT_EQ(check.asker(), "调度中心");
}
