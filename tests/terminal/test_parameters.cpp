// Parameter strings of the four dialogs, the result window's rows and "conf.ini".
#include "support/tempdir.h"
#include "terminal/nightsettings.h"
#include "terminal/parameterstrings.h"

#include <gtest/gtest.h>

using namespace ParameterText;

namespace {

// One row of a string table: the label printed on failure, the text produced and the text
// expected.
struct StringCase
{
    const char *what;
    QString got;
    QString want;
};

// EXPECT rather than ASSERT, so every row of a table is checked and each mismatch names its row.
void expectAll(std::initializer_list<StringCase> cases)
{
    for (const StringCase &c : cases)
        EXPECT_EQ(c.got, c.want) << c.what;
}

// The defaults tick continuous, daily and rest driving but not warning or night (see the defaults
// case below); this turns all five off so a test can tick just one.
FatigueValues nothingTicked()
{
    FatigueValues v;
    v.continuousOn = v.dailyOn = v.restOn = v.warningOn = v.nightOn = false;
    return v;
}

} // namespace

TEST(ParameterText, HexFieldsGrowWhenNeeded)
{
    // hex pads to the width but never truncates: 72000 is 0x11940, five digits in a four-digit
    // field. timeField keeps hours and minutes and writes the seconds as 00.
    expectAll({
        {"padded", hex(10, 8), "0000000A"},
        {"upper case", hex(0xE100, 4), "E100"},
        {"exact width", hex(255, 2), "FF"},
        {"one digit more", hex(256, 2), "100"},
        {"zero", hex(0, 4), "0000"},
        {"72000 s", hex(72000, 4), "11940"},
        {"time field", timeField(QTime(23, 45, 59)), "234500"},
        {"midnight", timeField(QTime(0, 0)), "000000"},
    });
}

TEST(ParameterText, AlarmDialog)
{
    // Values go out as typed apart from trimming and removed line breaks; no range or number check
    // is made, and an empty field stays empty after the equals sign.
    expectAll({
        {"unchanged", alarmString({}), "0056=30;0028=30"},
        {"trimmed", alarmString({" 45 ", "\t10"}), "0056=45;0028=10"},
        {"empty fields", alarmString({"", " "}), "0056=;0028="},
        {"not checked", alarmString({"abc", "-1"}), "0056=abc;0028=-1"},
        {"no line breaks", alarmString({"4\r\nCS_X 5", "1\n"}), "0056=4CS_X 5;0028=1"},
    });
}

TEST(ParameterText, FatigueDialog)
{
    // 1200 minutes become 72000 seconds, so the 0057 field widens to five hex digits.
    FatigueValues continuousOnly = nothingTicked();
    continuousOnly.continuousOn = true;
    continuousOnly.continuousMinutes = 1200;

    FatigueValues warning = nothingTicked();
    warning.warningOn = true;

    FatigueValues zeros;
    zeros.continuousMinutes = zeros.dailyMinutes = zeros.restMinutes = 0;

    FatigueValues night = nothingTicked();
    night.nightOn = true;

    // Night item: switch as 00 or 01, start and end as HHMMSS, then the two durations as eight hex
    // digits of the value itself, so 0x1234567 prints as 01234567.
    FatigueValues nightOff = night;
    nightOff.nightSwitch = false;
    nightOff.nightStart = QTime(21, 5);
    nightOff.nightEnd = QTime(5, 30);
    nightOff.nightContinuousMinutes = 0x1234567;
    nightOff.nightRestMinutes = 0;

    FatigueValues all;
    all.warningOn = true;
    all.nightOn = true;

    // Item order is fixed as 0057, 0058, 0059, 005C, F0DB, each led by a semicolon, so nothing
    // ticked gives an empty string; the defaults 3840, E100 and 04B0 are 14400, 57600 and 1200
    // seconds.
    expectAll({
        {"defaults", fatigueString({}), ";0057|4=3840;0058|4=E100;0059|4=04B0"},
        {"nothing ticked", fatigueString(nothingTicked()), ""},
        {"1200 minutes", fatigueString(continuousOnly), ";0057|4=11940"},
        {"warning only", fatigueString(warning), ";005C|4=0708"},
        {"zero minutes", fatigueString(zeros), ";0057|4=0000;0058|4=0000;0059|4=0000"},
        {"night defaults", fatigueString(night),
         ";F0DB|0=01220000060000"
         "00000078"
         "00000014"},
        {"night switch off", fatigueString(nightOff),
         ";F0DB|0=00210500053000"
         "01234567"
         "00000000"},
        {"everything, in order", fatigueString(all),
         ";0057|4=3840;0058|4=E100;0059|4=04B0;005C|4=0708;F0DB|0=01220000060000"
         "00000078"
         "00000014"},
    });
}

TEST(ParameterText, NightDialogs)
{
    // Night speed text: switch, two-digit hex night per cent, start and end, then the day speed as
    // 55|4; this off case gives 05 for 5 per cent and 03E7 for 999.
    NightSpeedValues off;
    off.nightSwitch = false;
    off.nightPercent = 5;
    off.daySpeed = 999;
    off.start = QTime(23, 45);
    off.end = QTime(4, 0);

    ForbiddenHoursValues forbiddenOff;
    forbiddenOff.nightSwitch = false;

    // The defaults are 0x50 = 80 per cent and 0x64 = 100 for the day speed; forbidden hours
    // default to 02:00 to 05:00.
    expectAll({
        {"night speed defaults", nightSpeedString({}), "F0D6|0=0150220000060000;55|4=0064"},
        {"night speed switch off", nightSpeedString(off), "F0D6|0=0005234500040000;55|4=03E7"},
        {"percent 100", nightSpeedString({true, QTime(22, 0), QTime(6, 0), 100, 100}),
         "F0D6|0=0164220000060000;55|4=0064"},
        {"forbidden defaults, switch off", forbiddenHoursString(forbiddenOff), "F0D7|0=00020000050000"},
        {"forbidden switch on", forbiddenHoursString({true, QTime(21, 30), QTime(4, 5)}),
         "F0D7|0=01213000040500"},
    });
}

// parameterRows names only known plain identifiers, compared without regard to case, keeps reply
// order and everything after the first equals sign, and drops empty items, items without '=',
// typed ids such as 0057|4 and ids with blanks.
TEST(ParameterText, ResultRows)
{
    using Rows = QList<QPair<QString, QString>>;
    struct Case
    {
        const char *what;
        QString values;
        Rows rows;
    } cases[] = {
        {"known and unknown", "0055=80;0056=30;00AA=5", {{"超速速度km/h", "80"}, {"超速持续时间s", "30"}}},
        {"every name, reply order",
         "005C=1800;0059=1200;0058=57600;0057=14400;0056=10;0055=100;0028=10;0029=30;0001=30",
         {{"疲劳驾驶预警差值s", "1800"},
          {"最小休息时间s", "1200"},
          {"当天累计驾驶时间s", "57600"},
          {"连续驾驶时间s", "14400"},
          {"超速持续时间s", "10"},
          {"超速速度km/h", "100"},
          {"紧急报警时汇报时间间隔s", "10"},
          {"位置汇报策略s", "30"},
          {"终端心跳", "30"}}},
        {"case ignored", "005c=60", {{"疲劳驾驶预警差值s", "60"}}},
        {"value as received", "0001= 7 ;0029=a=b", {{"终端心跳", " 7 "}, {"位置汇报策略s", "a=b"}}},
        {"empty value", "0028=", {{"紧急报警时汇报时间间隔s", ""}}},
        {"empty items", ";;0001=5;", {{"终端心跳", "5"}}},
        {"no equals sign", "0001;0055", {}},
        {"typed and night items", "0057|4=3840;F0D6=0150220000060000", {}},
        {"blank identifier", " 0001=5", {}},
        {"nothing", "", {}},
        {"odd text", "終端=1;\xEF\xBF\xBD=2;0056=\xE2\x80\x8B", {{"超速持续时间s", "\xE2\x80\x8B"}}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(parameterRows(c.values), c.rows) << c.what;
}

class ConfIniTest : public ::testing::Test
{
protected:
    QByteArray file() const { return folder.read("conf.ini"); }
    TestFolder folder;
    // Declared after folder, so the folder exists when its path is read here; members are built in
    // declaration order.
    NightSettings settings{folder.path()};
};

TEST_F(ConfIniTest, MissingFileGivesDefaultsAndFirstSaveCreatesIt)
{
    const NightSpeedValues speed = settings.loadNightSpeed();
    EXPECT_EQ(nightSpeedString(speed), "F0D6|0=0150220000060000;55|4=0064");
    const ForbiddenHoursValues forbidden = settings.loadForbiddenHours();
    EXPECT_EQ(forbidden.start, QTime(2, 0));
    EXPECT_EQ(forbidden.end, QTime(5, 0));
    EXPECT_TRUE(forbidden.nightSwitch);
    EXPECT_FALSE(folder.exists("conf.ini"));

    // A first save writes only its own [JXSD] section, with CRLF line ends and times as HH:MM; the
    // switch is not written.
    ASSERT_TRUE(settings.saveForbiddenHours({false, QTime(1, 15), QTime(4, 45)}));
    EXPECT_EQ(file(), "[JXSD]\r\ntime1=01:15\r\ntime2=04:45\r\n");
}

TEST_F(ConfIniTest, RoundTrip)
{
    // Saving the night speed first puts [YJCS] at the top; the forbidden-hours save appends its
    // section after a blank line.
    ASSERT_TRUE(settings.saveNightSpeed({false, QTime(23, 5), QTime(5, 0), 120, 60}));
    ASSERT_TRUE(settings.saveForbiddenHours({true, QTime(0, 30), QTime(4, 0)}));
    EXPECT_EQ(file(), "[YJCS]\r\ntime1=23:05\r\ntime2=05:00\r\nnum1=120\r\nnum2=60\r\n"
                      "\r\n[JXSD]\r\ntime1=00:30\r\ntime2=04:00\r\n");

    // A fresh reader (the next opening of a dialog) sees what was written; the switch is
    // not kept.
    const NightSettings again(folder.path());
    // num1 is the day speed and num2 the per cent: 120 comes back as 0078 and 60 as 3C, while the
    // switch saved as off reads back as on (01).
    EXPECT_EQ(nightSpeedString(again.loadNightSpeed()), "F0D6|0=013C230500050000;55|4=0078");
    EXPECT_EQ(forbiddenHoursString(again.loadForbiddenHours()), "F0D7|0=01003000040000");

    // A second save replaces the values in place.
    ASSERT_TRUE(settings.saveNightSpeed({true, QTime(22, 0), QTime(6, 0), 90, 80}));
    EXPECT_EQ(file(), "[YJCS]\r\ntime1=22:00\r\ntime2=06:00\r\nnum1=90\r\nnum2=80\r\n"
                      "\r\n[JXSD]\r\ntime1=00:30\r\ntime2=04:00\r\n");
}

TEST_F(ConfIniTest, HandEditedFile)
{
    const QByteArray junk = "\xff\xfe\x81 not gbk at all";
    // Lower-case section and key names, blanks around values and a line that does not decode all
    // appear here; only the [yjcs] and [JXSD] entries are read.
    folder.write("conf.ini", "; written by hand\r\n"
                             "[yjcs]\r\n"
                             "TIME1 = 7:05 \r\n"
                             "time2=25:00\r\n"
                             "num1=abc\r\n"
                             "num2=150\r\n"
                                 + junk
                                 + "\r\n"
                                   "[JXSD]\r\n"
                                   "time1=22:00:30\r\n"
                                   "time2=\r\n"
                                   "[other]\r\n"
                                   "time1=09:00\r\n");
    // Each value falls back to its own default when it cannot be read, without affecting the
    // others in the section.
    const NightSpeedValues speed = settings.loadNightSpeed();
    EXPECT_EQ(speed.start, QTime(7, 5)); // one-digit hour, blanks
    EXPECT_EQ(speed.end, QTime(6, 0));   // no such hour: default
    EXPECT_EQ(speed.daySpeed, 100u);     // letters: default
    EXPECT_EQ(speed.nightPercent, 80u);  // over 100 per cent: default
    const ForbiddenHoursValues forbidden = settings.loadForbiddenHours();
    EXPECT_EQ(forbidden.start, QTime(22, 0)); // seconds dropped
    EXPECT_EQ(forbidden.end, QTime(5, 0));    // empty: default

    struct Case
    {
        const char *text;
        QTime want;
    } times[] = {
        {"00:00", QTime(0, 0)}, {"23:59", QTime(23, 59)},  {"24:00", QTime(1, 1)},
        {"12:60", QTime(1, 1)}, {"12:5", QTime(1, 1)},     {"1230", QTime(1, 1)},
        {"-1:30", QTime(1, 1)}, {"12:30:61", QTime(1, 1)}, {"１２:３０", QTime(1, 1)},
        {"", QTime(1, 1)},      {"12:30:", QTime(1, 1)},
    };
    // readTime takes H:MM or HH:MM with an optional two-digit seconds part that is dropped;
    // anything else, including full-width digits or a trailing colon, gives the fallback passed
    // in.
    for (const Case &c : times)
        EXPECT_EQ(NightSettings::readTime(QString::fromUtf8(c.text), QTime(1, 1)), c.want) << c.text;

    // Writing keeps every other line byte for byte and the key's own spelling.
    ASSERT_TRUE(settings.saveNightSpeed(speed));
    // Rewritten values lose their blanks and gain a leading zero, under the key's own spelling
    // TIME1.
    EXPECT_EQ(file(), "; written by hand\r\n"
                      "[yjcs]\r\n"
                      "TIME1=07:05\r\n"
                      "time2=06:00\r\n"
                      "num1=100\r\n"
                      "num2=80\r\n"
                          + junk
                          + "\r\n"
                            "[JXSD]\r\n"
                            "time1=22:00:30\r\n"
                            "time2=\r\n"
                            "[other]\r\n"
                            "time1=09:00\r\n");
}

TEST_F(ConfIniTest, UnwritablePlaceReportsFailure)
{
    // The program folder is a plain file: nothing can be written below it, even as root.
    folder.write("app", "not a folder");
    // Points the settings at the plain file, so conf.ini would have to go below something that is
    // not a folder.
    NightSettings broken(folder.path("app"));
    EXPECT_FALSE(broken.saveForbiddenHours({true, QTime(1, 0), QTime(2, 0)}));
    EXPECT_FALSE(broken.saveNightSpeed({}));
    // A failed save leaves loading on the defaults and the file named app unchanged.
    EXPECT_EQ(broken.loadForbiddenHours().start, QTime(2, 0));
    EXPECT_EQ(folder.read("app"), "not a folder");
}
