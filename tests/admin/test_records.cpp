// The administration records without windows: the documents of Q004/U002/U005, Q005/Q006/
// U003/U004/UT001 and Q013, byte for byte; the vehicle editor's edit rules; the options'
// list rules.
#include "admin/optionsrules.h"
#include "admin/userrecord.h"
#include "admin/vehiclerecord.h"
#include "net/upload.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

// The same fixed document start as in the company tests; each test appends the type and the body.
const QString kHead = QStringLiteral("<?xml version=\"1.0\" encoding=\"GBK\"?><Root><head><type>");

// A record with every field set, so the document shows all of them in order.
VehicleRules::Record fullRecord()
{
    // Each field gets its element name in upper case, so a misplaced field shows up in the body;
    // fields whose values are limited are then given valid codes.
    VehicleRules::Record r;
    for (const VehicleRules::Field &f : VehicleRules::Fields())
        r.set(f.element, QString::fromLatin1(f.element).toUpper());
    r.set("pid", QStringLiteral("10"));
    r.set("bxlx", QStringLiteral("2"));
    r.set("jyqy", QStringLiteral("-1"));
    r.set("video", QStringLiteral("4"));
    // Voice 1 here is the opposite of the empty voice that EmptyChoicesAndCodes expects to come
    // out as 0.
    r.set("voice", QStringLiteral("1"));
    r.set("carcolor", QStringLiteral("91"));
    r.set("traffi", QStringLiteral("010"));
    r.set("insertdate", QStringLiteral("2026-12-01"));
    return r;
}

} // namespace

TEST(VehicleRecord, U002CarriesEveryFieldInOrderEscaped)
{
    VehicleRules::Record r = fullRecord();
    r.set("carno", QStringLiteral("豫A<1>&"));
    r.set("manname", QStringLiteral("O'Neil \"王\""));
    // The surrounding spaces are expected to be trimmed, so the body carries only the ten digits.
    r.set("f3gno", QStringLiteral("  0123456789  "));
    const QString expected =
        QStringLiteral("<pid>10</pid><carno>豫A&lt;1&gt;&amp;</carno><sim>SIM</sim><gpsno>GPSNO</gpsno>"
                       "<manname>O&#39;Neil &quot;王&quot;</manname><mantel>MANTEL</mantel>"
                       "<drivername>DRIVERNAME</drivername><drivertel>DRIVERTEL</drivertel>"
                       "<engineno>ENGINENO</engineno><frameno>FRAMENO</frameno><cartype>CARTYPE</cartype>"
                       "<qpsd>QPSD</qpsd><carsort>CARSORT</carsort><bxlx>2</bxlx><yszh>YSZH</yszh>"
                       "<xkzh>XKZH</xkzh><jyqy>-1</jyqy><cjd>CJD</cjd><zcrs>ZCRS</zcrs><hddw>HDDW</hddw>"
                       "<f3gno>0123456789</f3gno><fbjptid>FBJPTID</fbjptid><carcolor>91</carcolor>"
                       "<traffi>010</traffi><video>4</video><voice>1</voice><remark>REMARK</remark><xl>XL</xl>"
                       "<az>AZ</az><insertdate>2026-12-01</insertdate><FICdriverName>FICDRIVERNAME</FICdriverName>"
                       "<FICdriverCode>FICDRIVERCODE</FICdriverCode>"
                       "<FICdriverOrgCode>FICDRIVERORGCODE</FICdriverOrgCode>"
                       "<FICdriverOrgName>FICDRIVERORGNAME</FICdriverOrgName>");
    // A new vehicle has no <fid>; a saved one has it first.
    EXPECT_EQ(VehicleRules::U002Body(r), expected);
    // With id 501, <fid>501</fid> comes before the other fields, and Document wraps the whole
    // body.
    r.id = 501;
    EXPECT_EQ(Upload::Document(QStringLiteral("U002"), VehicleRules::U002Body(r)),
              kHead + QStringLiteral("U002</type></head><body><fid>501</fid>") + expected
                  + QStringLiteral("</body></Root>"));
    // The delete document holds only the fid.
    EXPECT_EQ(Upload::Document(QStringLiteral("U005"), VehicleRules::U005Body(501)),
              kHead + QStringLiteral("U005</type></head><body><fid>501</fid></body></Root>"));
}

TEST(VehicleRecord, EmptyChoicesAndCodes)
{
    VehicleRules::Record r = fullRecord();
    // An empty parent is still written, as <pid></pid>.
    r.set("pid", QString());
    r.set("carcolor", QString());
    // A value of spaces only counts as empty, so traffi is left out like the empty carcolor.
    r.set("traffi", QStringLiteral("   "));
    r.set("bxlx", QString());
    r.set("voice", QString());
    const QString body = VehicleRules::U002Body(r);
    EXPECT_TRUE(body.startsWith(QStringLiteral("<pid></pid><carno>")));
    // An empty plate colour or industry is left out; an empty choice is -1; no voice is 0.
    EXPECT_FALSE(body.contains(QStringLiteral("<carcolor>")));
    EXPECT_FALSE(body.contains(QStringLiteral("<traffi>")));
    EXPECT_TRUE(body.contains(QStringLiteral("<bxlx>-1</bxlx>")));
    EXPECT_TRUE(body.contains(QStringLiteral("<voice>0</voice>")));

    // EntryOfCode gives the list index of a stored code, or -1 when there is none. "9" and "91"
    // map to different entries, and codes must match exactly: "10" does not find "010".
    const struct
    {
        const char *element, *code;
        int entry;
    } codes[] = {{"carcolor", "9", 8}, {"carcolor", "91", 4}, {"carcolor", "5", -1},
                 {"traffi", "010", 0}, {"traffi", "10", -1}, {"traffi", "032", 10}};
    for (const auto &c : codes)
        EXPECT_EQ(VehicleRules::EntryOfCode(QString::fromLatin1(c.element), QString::fromLatin1(c.code)), c.entry)
            << c.element << " " << c.code;
    // Entry 8 is the one that code "9" maps to above.
    EXPECT_EQ(VehicleRules::Entries(u"carcolor").value(8), QStringLiteral("其他"));
}

TEST(VehicleRecord, Q004ReadsPresentFieldsOnly)
{
    // Unlike Q003, the query address gets "_xy" before the '?'.
    EXPECT_EQ(VehicleRules::Q004Address(QStringLiteral("http://h/dbserver/QueryServer"), 501, QStringLiteral("aa"),
                                        QStringLiteral("bb")),
              QStringLiteral("http://h/dbserver/QueryServer_xy?QueryNum=Q004&fid=501&UserName=aa&PassWord=bb"));
    // Only known elements with non-empty text go into present; entities such as &amp; are decoded,
    // and an unknown element is dropped.
    const VehicleRules::Loaded l = VehicleRules::ReadQ004(QStringLiteral(
        "<ROOT><resultCode>1</resultCode><CarInfo><fid>501</fid><carno>豫A&amp;1</carno><sim></sim>"
        "<carcolor>5</carcolor><unknown>x</unknown></CarInfo></ROOT>"));
    EXPECT_TRUE(l.found);
    EXPECT_EQ(l.present.value(QStringLiteral("carno")), QStringLiteral("豫A&1"));
    EXPECT_EQ(l.present.value(QStringLiteral("fid")), QStringLiteral("501"));
    EXPECT_EQ(l.present.value(QStringLiteral("carcolor")), QStringLiteral("5"));
    EXPECT_FALSE(l.present.contains(QStringLiteral("sim"))); // empty: the control keeps its value
    EXPECT_FALSE(l.present.contains(QStringLiteral("unknown")));

    // Refused needs resultCode 0. A resultCode of 1 without CarInfo, lower-case carinfo, an
    // unclosed document that has CarInfo, and empty text are all neither refused nor found.
    const struct
    {
        const char *reply;
        bool refused, found;
    } cases[] = {{"<root><resultCode>0</resultCode><msg>无权查看</msg></root>", true, false},
                 {"<root><resultCode>1</resultCode></root>", false, false},
                 {"<root><carinfo><carno>x</carno></carinfo></root>", false, false},
                 {"<root><CarInfo><carno>x</carno>", false, false},
                 {"", false, false}};
    for (const auto &c : cases) {
        const VehicleRules::Loaded r = VehicleRules::ReadQ004(QString::fromUtf8(c.reply));
        EXPECT_EQ(r.refused, c.refused) << c.reply;
        EXPECT_EQ(r.found, c.found) << c.reply;
    }
}

// The plate is checked first, then the card, then the terminal; the first problem found is
// reported, along with the element to focus, and a record that passes gives both empty.
TEST(VehicleRecord, SaveChecksInOrder)
{
    const struct
    {
        const char *plate, *sim, *terminal, *message, *focus;
    } cases[] = {
        {"  ", "1", "1", "车牌号不能为空", "carno"},
        {"", "", "", "车牌号不能为空", "carno"},
        {"豫A1", "", "", "卡号不能为空", "sim"},
        {"豫A1", " ", "", "终端号不能为空", "gpsno"}, // only the plate is trimmed
        {"豫A1", "1", "2", "", ""},
    };
    for (const auto &c : cases) {
        VehicleRules::Record r;
        r.set("carno", QString::fromUtf8(c.plate));
        r.set("sim", QString::fromUtf8(c.sim));
        r.set("gpsno", QString::fromUtf8(c.terminal));
        const VehicleRules::Problem p = VehicleRules::SaveProblem(r);
        EXPECT_EQ(p.message, QString::fromUtf8(c.message)) << c.plate << "|" << c.sim << "|" << c.terminal;
        EXPECT_EQ(p.element, QString::fromUtf8(c.focus));
    }
}

// The base fields are never disabled. The locked fields are disabled only under flag 1 without
// view-only, and the platform list is shown in every other case. With flag 0, levels 1 and 2 get
// the toolbar but 3 and 0 do not, and every level may delete and save as new. Flag 1 gives the
// toolbar even at level 3 but takes away delete and save as new. View-only takes away the toolbar,
// delete and save as new, and locks nothing.
TEST(VehicleRecord, EditRulesByLevelAndFlag)
{
    const QStringList base{QStringLiteral("manname"),  QStringLiteral("mantel"),  QStringLiteral("drivername"),
                           QStringLiteral("drivertel"), QStringLiteral("engineno"), QStringLiteral("frameno"),
                           QStringLiteral("bxlx")};
    const QStringList locked{QStringLiteral("pid"),    QStringLiteral("f3gno"),  QStringLiteral("carno"),
                             QStringLiteral("sim"),    QStringLiteral("gpsno"),  QStringLiteral("cartype"),
                             QStringLiteral("video"),  QStringLiteral("xl"),     QStringLiteral("carsort"),
                             QStringLiteral("carcolor"), QStringLiteral("traffi"), QStringLiteral("jyqy"),
                             QStringLiteral("zcrs"),   QStringLiteral("hddw"),   QStringLiteral("insertdate"),
                             QStringLiteral("cjd"),    QStringLiteral("az"),     QStringLiteral("remark"),
                             QStringLiteral("fbjptid")};
    const struct
    {
        int level, flag;
        bool viewOnly, toolBar, deleteAndNew, restricted;
    } cases[] = {
        {1, 0, false, true, true, false},  {2, 0, false, true, true, false}, {3, 0, false, false, true, false},
        {0, 0, false, false, true, false}, {3, 1, false, true, false, true}, {1, 1, false, true, false, true},
        {1, 0, true, false, false, false}, {1, 1, true, false, false, false},
    };
    for (const auto &c : cases) {
        const VehicleRules::EditRules r = VehicleRules::RulesFor(c.level, c.flag, c.viewOnly);
        SCOPED_TRACE(testing::Message() << "level " << c.level << " flag " << c.flag << " view " << c.viewOnly);
        EXPECT_EQ(r.toolBar, c.toolBar);
        EXPECT_EQ(r.deleteAndSaveNew, c.deleteAndNew);
        EXPECT_EQ(r.platformList, !c.restricted);
        for (const QString &e : locked)
            EXPECT_EQ(r.disabled.contains(e), c.restricted) << e.toStdString();
        for (const QString &e : base)
            EXPECT_FALSE(r.disabled.contains(e)) << e.toStdString();
    }
}

TEST(VehicleRecord, PlatformTicksMakeTheAccessCodes)
{
    // Each entry is a caption and a code split at the comma; "丙" has no code and "戊," has an empty
    // one.
    const QStringList entries{QStringLiteral("甲,1001"), QStringLiteral("乙,2002"), QStringLiteral("丙"),
                              QStringLiteral("丁,4004"), QStringLiteral("戊,")};
    // Ticked entries give their codes, joined with commas: here 2002 and 4004.
    EXPECT_EQ(VehicleRules::AccessCodes(entries, {false, true, false, true, false}), QStringLiteral("2002,4004"));
    EXPECT_EQ(VehicleRules::AccessCodes(entries, {false, false, true, false, false}), QString()); // no comma
    // An empty code still takes its place in the list, which leaves "1001," with a trailing comma.
    EXPECT_EQ(VehicleRules::AccessCodes(entries, {true, false, false, false, true}), QStringLiteral("1001,"));
    EXPECT_EQ(VehicleRules::Platforms().size(), 5);
}

TEST(UserRecord, ListAndVehicleSetReplies)
{
    bool ok = false;
    // Each child of UserList is read as a user, whatever its element name; a missing fedit becomes
    // 0.
    const QList<UserRules::User> users = UserRules::ReadQ005(
        QStringLiteral("<Root><UserList><u><id>3</id><dw>10</dw><nm>zhang</nm><mm>******</mm><xm>张&amp;三</xm>"
                       "<lv>2</lv><fedit>1</fedit></u><anything><id>4</id><nm>li</nm><lv>x</lv></anything>"
                       "</UserList></Root>"),
        &ok);
    EXPECT_TRUE(ok);
    ASSERT_EQ(users.size(), 2);
    EXPECT_EQ(users[0].xm, QStringLiteral("张&三"));
    EXPECT_EQ(users[0].fedit, 1);
    EXPECT_EQ(users[1].nm, QStringLiteral("li"));
    EXPECT_EQ(users[1].fedit, 0);
    // Empty text, a refusal and an unclosed list all give no users and set ok to false.
    for (const char *bad : {"", "<root><resultCode>0</resultCode><msg>无权</msg></root>", "<root><UserList>"}) {
        EXPECT_TRUE(UserRules::ReadQ005(QString::fromUtf8(bad), &ok).isEmpty()) << bad;
        EXPECT_FALSE(ok) << bad;
    }
    // The text is split at commas, each piece is trimmed and empty pieces are dropped; the result
    // is a set.
    EXPECT_EQ(UserRules::ReadQ006(QStringLiteral(" 7, 9,,12,")),
              (QSet<QString>{QStringLiteral("7"), QStringLiteral("9"), QStringLiteral("12")}));
    EXPECT_TRUE(UserRules::ReadQ006(QString()).isEmpty());
    EXPECT_EQ(UserRules::Q006Address(QStringLiteral("http://h/Q"), QStringLiteral("3"), QStringLiteral("aa"),
                                     QStringLiteral("bb")),
              QStringLiteral("http://h/Q?QueryNum=Q006&key=3&UserName=aa&PassWord=bb"));
    EXPECT_EQ(UserRules::Q005Address(QStringLiteral("http://h/Q"), QStringLiteral("aa"), QStringLiteral("bb")),
              QStringLiteral("http://h/Q?QueryNum=Q005&UserName=aa&PassWord=bb"));

    const struct
    {
        const char *lv;
        int index;
    } roles[] = {{"0", 0}, {"1", 1}, {"3", 3}, {"5", 0}, {"-1", 0}, {"", 0}, {" 2 ", 2}};
    for (const auto &r : roles)
        EXPECT_EQ(UserRules::RoleIndex(QString::fromLatin1(r.lv)), r.index) << r.lv;
}

TEST(UserRecord, UploadDocuments)
{
    UserRules::User u;
    u.dw = QStringLiteral("10");
    u.nm = QStringLiteral("zhang<");
    u.mm = QStringLiteral("p&w");
    u.xm = QStringLiteral("张三");
    u.dh = QStringLiteral("138");
    u.ml = QStringLiteral("a@b.cn");
    u.mo = QStringLiteral("r\"");
    // sm is written trimmed, as "调度".
    u.sm = QStringLiteral("  调度  ");
    u.fedit = 1;
    // A monitoring user carries its vehicles as ",7,9"; other roles carry none.
    EXPECT_EQ(Upload::Document(QStringLiteral("U003"),
                               UserRules::U003Body(u, 0, {QStringLiteral("7"), QStringLiteral("9")})),
              kHead
                  + QStringLiteral("U003</type></head><body><dw>10</dw><nm>zhang&lt;</nm><mm>p&amp;w</mm>"
                                   "<xm>张三</xm><dh>138</dh><ml>a@b.cn</ml><lv>0</lv><mo>r&quot;</mo><sm>调度</sm>"
                                   "<cids>,7,9</cids><fedit>1</fedit></body></Root>"));
    // An existing user opens with <id>, not <fid>; U004 below uses fid.
    u.id = QStringLiteral("3");
    u.fedit = 0;
    u.dw.clear();
    // At role 1, no <cids> is written even though vehicles are given.
    EXPECT_EQ(UserRules::U003Body(u, 1, {QStringLiteral("7")}),
              QStringLiteral("<id>3</id><dw></dw><nm>zhang&lt;</nm><mm>p&amp;w</mm><xm>张三</xm><dh>138</dh>"
                             "<ml>a@b.cn</ml><lv>1</lv><mo>r&quot;</mo><sm>调度</sm><fedit>0</fedit>"));
    // A monitoring user with no vehicles still sends an empty <cids>.
    EXPECT_EQ(UserRules::U003Body(u, 0, {}).contains(QStringLiteral("<cids></cids>")), true);
    // A set the editor never read is not sent, so the service keeps the one it has.
    EXPECT_EQ(UserRules::U003Body(u, 0, {QStringLiteral("7")}, false),
              QStringLiteral("<id>3</id><dw></dw><nm>zhang&lt;</nm><mm>p&amp;w</mm><xm>张三</xm><dh>138</dh>"
                             "<ml>a@b.cn</ml><lv>0</lv><mo>r&quot;</mo><sm>调度</sm><fedit>0</fedit>"));
    EXPECT_EQ(Upload::Document(QStringLiteral("U004"), UserRules::U004Body(QStringLiteral("3"))),
              kHead + QStringLiteral("U004</type></head><body><fid>3</fid></body></Root>"));
    // All three values are escaped like the other bodies: the '&' in the company name becomes
    // &amp;.
    EXPECT_EQ(Upload::Document(QStringLiteral("UT001"), UserRules::UT001Body(QStringLiteral("客运&公司"),
                                                                            QStringLiteral("李四"),
                                                                            QStringLiteral("00-1A-2B-3C-4D-5E"))),
              kHead
                  + QStringLiteral("UT001</type></head><body><cname>客运&amp;公司</cname><uname>李四</uname>"
                                   "<mac>00-1A-2B-3C-4D-5E</mac></body></Root>"));

    const struct
    {
        const char *nm, *mm, *message, *field;
    } checks[] = {{" ", "x", "用户名不能为空", "nm"}, {"a", "  ", "密码不能为空", "mm"}, {"a", "x", "", ""}};
    for (const auto &c : checks) {
        UserRules::User v;
        v.nm = QString::fromUtf8(c.nm);
        v.mm = QString::fromUtf8(c.mm);
        EXPECT_EQ(UserRules::SaveProblem(v).message, QString::fromUtf8(c.message));
        EXPECT_EQ(UserRules::SaveProblem(v).field, QString::fromUtf8(c.field));
    }
    // Each local address must be six upper-case hex pairs joined by '-'; with no addresses, the
    // loop checks nothing.
    for (const QString &mac : UserRules::LocalMacAddresses())
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^([0-9A-F]{2}-){5}[0-9A-F]{2}$")).match(mac).hasMatch()) << mac.toStdString();
}

TEST(SystemOptions, AlarmListRules)
{
    // The text is split into lines, with "\r\n" also treated as a break; each line is trimmed and
    // blank lines are dropped.
    EXPECT_EQ(OptionsRules::ReadQ013(QStringLiteral("  超速报警\r\n盗警\n\n 断电报警 \n")),
              (QStringList{QStringLiteral("超速报警"), QStringLiteral("盗警"), QStringLiteral("断电报警")}));
    EXPECT_TRUE(OptionsRules::ReadQ013(QStringLiteral(" \n ")).isEmpty());

    // Commas and spaces both split fields outside quotes. A quoted field keeps its spaces, and a
    // doubled quote inside it becomes one. An empty field between commas is kept, a trailing comma
    // adds one, empty text gives no fields, and an unclosed quote takes the rest of the text.
    const struct
    {
        const char *text;
        QStringList entries;
    } splits[] = {
        {"超速报警,盗警", {QStringLiteral("超速报警"), QStringLiteral("盗警")}},
        {"\"a b\",c d", {QStringLiteral("a b"), QStringLiteral("c"), QStringLiteral("d")}},
        {"\"x\"\"y\",z", {QStringLiteral("x\"y"), QStringLiteral("z")}},
        {"a,,b", {QStringLiteral("a"), QString(), QStringLiteral("b")}},
        {"a,", {QStringLiteral("a"), QString()}},
        {"", {}},
        {"\"open", {QStringLiteral("open")}},
    };
    for (const auto &s : splits)
        EXPECT_EQ(OptionsRules::SplitDelimited(QString::fromUtf8(s.text)), s.entries) << s.text;

    // "超速报警," ticks 超速报警 and whatever is part of it, nothing else.
    const QString stored = QStringLiteral("超速报警,");
    EXPECT_TRUE(OptionsRules::IsTicked(QStringLiteral("超速报警"), stored));
    EXPECT_TRUE(OptionsRules::IsTicked(QStringLiteral("超速"), stored));
    EXPECT_FALSE(OptionsRules::IsTicked(QStringLiteral("盗警"), stored));
    EXPECT_FALSE(OptionsRules::IsTicked(QString(), stored));
    const QStringList list{QStringLiteral("超速报警"), QStringLiteral("手动报警"), QStringLiteral("盗警")};
    // Each ticked entry is followed by a comma; with nothing ticked, or an empty list, the value
    // is empty.
    EXPECT_EQ(OptionsRules::AlarmTypeValue(list, {true, false, true}), QStringLiteral("超速报警,盗警,"));
    EXPECT_EQ(OptionsRules::AlarmTypeValue(list, {false, false, false}), QString());
    EXPECT_EQ(OptionsRules::AlarmTypeValue({}, {}), QString());
}
