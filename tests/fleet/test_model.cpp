#include "app/clock.h"
#include "app/gbk.h"
#include "fleet/alarmbook.h"
#include "fleet/monitoroptions.h"
#include "fleet/textorder.h"
#include "support/fleetharness.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

class ModelTest : public ::testing::Test
{
protected:
    FleetHarness h;
    QStringList topNames() const
    {
        QStringList out;
        for (const auto &n : h.model.root()->children)
            out.append(n->name);
        return out;
    }
};

TEST_F(ModelTest, VehicleLineFillsRowNodeAndSearchItem)
{
    h.login();
    h.line(h.vehicleLine("10", "0", "公交一公司", "501", "豫A12345", "T001", 30, "V77"));
    const RGps *r = h.model.findVehicle(u"t001"); // terminal numbers ignore letter case
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->vehicleId, "501");
    EXPECT_EQ(r->plate, "豫A12345");
    EXPECT_EQ(r->simNumber, "13800000000");
    EXPECT_EQ(r->state, "正常");
    EXPECT_EQ(LocalStamp::format(r->gpsTime), h.timeAgo(30, " "));
    EXPECT_DOUBLE_EQ(r->speed, 35.5);
    EXPECT_EQ(r->direction, "东北(45)");
    EXPECT_EQ(r->mileage, "1234.5");
    EXPECT_EQ(r->cameraCount, 2);
    EXPECT_EQ(r->driverInfo, "13900000000");
    EXPECT_DOUBLE_EQ(r->longitude, 113.6);
    EXPECT_DOUBLE_EQ(r->latitude, 34.7);
    EXPECT_EQ(r->driverName, "张三");
    EXPECT_EQ(r->currentDriver, "张三");
    EXPECT_EQ(r->voiceFlag, 1);
    EXPECT_EQ(r->ownerName, "李四");
    EXPECT_EQ(r->ownerPhone, "13700000000");
    EXPECT_EQ(r->speedLimit, "80");
    EXPECT_EQ(r->routeLine, "6路");
    EXPECT_EQ(r->transportType, "1");
    EXPECT_EQ(r->videoNo, "V77");
    EXPECT_EQ(r->installDate, "2020-05-01");
    EXPECT_EQ(r->companyName, "公交一公司");

    const GroupNode *v = h.model.findVehicleNode(u"501");
    ASSERT_NE(v, nullptr);
    EXPECT_FALSE(v->isCompany);
    EXPECT_EQ(v->terminalNo, "T001");
    EXPECT_EQ(v->parentId, "0"); // the company's parent id, as the line carries it
    EXPECT_EQ(v->cameraCount, 2);
    EXPECT_EQ(v->videoNo, "V77");
    EXPECT_EQ(v->stateText, "正常");
    EXPECT_EQ(v->parent, h.model.findCompany(u"10"));
    EXPECT_EQ(h.model.quickSearchItems(), QStringList{"豫A12345,13800000000,T001,V77"});
}

TEST_F(ModelTest, ShortLinesAndCompanyOnlyLines)
{
    h.login();
    h.line("CS_INFO 1,0");                      // fewer than 3 fields: ignored
    h.line("CS_INFO 1,0,总公司,B");              // 4 fields: company with a sort key
    h.line("CS_INFO 1,0,改名不算,A");            // an existing company stays as it is
    h.line("CS_INFO 2,1,分公司,501,豫A1");       // 5 fields: company only, no vehicle
    EXPECT_EQ(h.model.rowCount(), 0);
    const GroupNode *c = h.model.findCompany(u"1");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->name, "总公司");
    EXPECT_EQ(c->sortKey, "B");
    EXPECT_EQ(h.model.findCompany(u"2")->parent, c);
    EXPECT_EQ(h.model.findCompany(u"2")->sortKey, "");
}

TEST_F(ModelTest, VehicleLinesCountOnlyAfterTheLinkLogin)
{
    h.line(h.vehicleLine("1", "0", "A", "1", "P1", "T1"));
    EXPECT_EQ(h.model.rowCount(), 0);
    h.line("CS_LOGINREPLAY 2,1"); // two fields: confirms the link, result stays -1
    EXPECT_TRUE(h.state.confirmed);
    EXPECT_EQ(h.state.loginResult, -1);
    h.line(h.vehicleLine("1", "0", "A", "1", "P1", "T1"));
    EXPECT_EQ(h.model.rowCount(), 1);
}

TEST_F(ModelTest, OfflineAfterTenMinutesRounded)
{
    h.login();
    const std::pair<qint64, const char *> cases[] = {
        {10 * 60 + 29, "正常"}, {10 * 60 + 31, "离线"}, {10 * 60 + 30, "正常"}, {11 * 60, "离线"}, {0, "正常"}};
    int id = 0;
    for (const auto &[age, state] : cases) {
        ++id;
        h.line(h.vehicleLine("1", "0", "A", QString::number(id), "P", QStringLiteral("T%1").arg(id), age));
        EXPECT_EQ(h.model.findVehicle(QStringLiteral("T%1").arg(id))->state, QString::fromUtf8(state)) << age;
        EXPECT_EQ(h.model.findVehicleNode(QString::number(id))->stateText, QString::fromUtf8(state));
    }
    // Without a GPS time the vehicle is off line.
    h.line("CS_INFO 1,0,A,98,P,T98");   // 6 fields: no vehicle yet
    EXPECT_EQ(h.model.findVehicle(u"T98"), nullptr);
    h.line("CS_INFO 1,0,A,99,P,S,T99"); // 7 fields: a vehicle without a time
    ASSERT_NE(h.model.findVehicle(u"T99"), nullptr);
    EXPECT_EQ(h.model.findVehicle(u"T99")->state, "离线");
}

TEST_F(ModelTest, DuplicateTerminalNumbersShareOneRow)
{
    h.login();
    h.line(h.vehicleLine("1", "0", "A", "501", "豫A1", "T1"));
    h.line(h.vehicleLine("1", "0", "A", "502", "豫A2", "t1"));
    EXPECT_EQ(h.model.rowCount(), 1);
    EXPECT_EQ(h.model.findVehicle(u"T1")->plate, "豫A2");
    EXPECT_NE(h.model.findVehicleNode(u"501"), nullptr);
    EXPECT_NE(h.model.findVehicleNode(u"502"), nullptr);
}

TEST_F(ModelTest, FinishReparentsSortsCountsAndHides)
{
    h.login(3);
    h.line("CS_INFO 20,10,分公司,Z");                        // parent 10 not known yet
    h.line(h.vehicleLine("20", "10", "分公司", "1", "豫A3", "T1", 100));
    h.line(h.vehicleLine("20", "10", "分公司", "2", "豫A1", "T2", 50));
    h.line("CS_INFO 10,0,总公司,A");
    h.line("CS_INFO 30,10,空公司,B");
    h.line(h.vehicleLine("40", "0", "保安公司", "3", "京B9", "T3", 10));
    EXPECT_EQ(topNames(), (QStringList{"分公司", "总公司", "保安公司"}));

    h.line("CS_LOGINEND");
    const GroupNode *head = h.model.findCompany(u"10");
    ASSERT_EQ(h.model.findCompany(u"20")->parent, head);
    EXPECT_EQ(topNames(), (QStringList{"保安公司", "总公司"})); // sort keys "" and "A"
    EXPECT_EQ(head->vehicleCount, 2);
    EXPECT_EQ(h.model.findCompany(u"20")->vehicleCount, 2);
    EXPECT_TRUE(h.model.findCompany(u"30")->hidden);   // no vehicles, level 3
    EXPECT_FALSE(head->hidden);
    // Vehicles under a company by plate.
    const GroupNode *sub = h.model.findCompany(u"20");
    EXPECT_EQ(sub->children[0]->name, "豫A1");
    EXPECT_EQ(sub->children[1]->name, "豫A3");
    // Live list: company name descending, newest first within a company.
    QStringList plates;
    for (int i = 0; i < h.model.rowCount(); ++i)
        plates.append(h.model.row(i)->plate);
    // GBK order: 保 (B1A3) < 分 (B7D6): descending puts 分公司 first.
    EXPECT_EQ(plates, (QStringList{"豫A1", "豫A3", "京B9"}));
    EXPECT_EQ(h.sender.lines, QStringList{"CS_GETLOGINUSER demo"});
    EXPECT_EQ(h.alarmWindow.calls, QStringList{"ensure 1"});
}

TEST_F(ModelTest, LevelOneAndTwoSeeEmptyCompanies)
{
    for (int level : {1, 2, 4}) {
        FleetHarness hh;
        hh.login(level);
        hh.line("CS_INFO 30,0,空公司,B");
        hh.line("CS_LOGINEND");
        EXPECT_EQ(hh.model.findCompany(u"30")->hidden, level == 4) << level;
    }
}

TEST_F(ModelTest, CompanyLoopDoesNotHang)
{
    h.login();
    h.line("CS_INFO 1,2,甲,A"); // parent 2 unknown: top level
    h.line("CS_INFO 2,1,乙,B"); // parent 1 known: under 甲
    h.line("CS_LOGINEND");      // 甲 names 乙 as parent, but 乙 is below 甲: stays
    ASSERT_EQ(h.model.root()->children.size(), 1u);
    EXPECT_EQ(h.model.root()->children[0]->name, "甲");
}

TEST_F(ModelTest, CountVehiclesAtAnyDepth)
{
    h.login();
    h.line("CS_INFO 1,0,顶,A");
    h.line("CS_INFO 2,1,中,A");
    h.line("CS_INFO 3,2,底,A");
    h.line("CS_INFO 4,1,空,A");
    h.line(h.vehicleLine("3", "2", "底", "1", "P1", "T1"));
    h.line(h.vehicleLine("3", "2", "底", "2", "P2", "T2"));
    h.line(h.vehicleLine("1", "0", "顶", "3", "P3", "T3"));
    h.line("CS_LOGINEND");
    EXPECT_EQ(h.model.findCompany(u"1")->vehicleCount, 3);
    EXPECT_EQ(h.model.findCompany(u"2")->vehicleCount, 2);
    EXPECT_EQ(h.model.findCompany(u"4")->vehicleCount, 0);
    EXPECT_EQ(h.model.CountVehicles(h.model.findVehicleNode(u"1")), 0);
}

TEST_F(ModelTest, EditorsUpsertAndDelete)
{
    h.login();
    h.line("CS_INFO 1,0,总公司,A");
    h.line(h.vehicleLine("1", "0", "总公司", "501", "豫A1", "T1"));
    h.line("CS_LOGINEND");
    h.sender.lines.clear();

    // A new company is found by id afterwards; a vehicle added under it lands there.
    h.model.UpsertCompany("7", "1", "新公司");
    GroupNode *fresh = h.model.findCompany(u"7");
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(fresh->parent, h.model.findCompany(u"1"));
    h.model.UpsertVehicle("900", "7", "", 0, "1", "139", "新公司", "T900", "T900", "豫A900");
    EXPECT_EQ(h.sender.lines, QStringList{"CS_GETDISTANCE T900"});
    ASSERT_NE(h.model.findVehicleNode(u"900"), nullptr);
    EXPECT_EQ(h.model.findVehicleNode(u"900")->parent, fresh);
    EXPECT_EQ(h.model.findVehicleNode(u"900")->terminalNo, "T900");
    EXPECT_EQ(h.model.findVehicle(u"T900")->plate, "豫A900");
    // The counts follow at once, up the tree.
    EXPECT_EQ(fresh->vehicleCount, 1);
    EXPECT_EQ(h.model.findCompany(u"1")->vehicleCount, 2);

    // Re-keying a terminal number.
    h.model.UpsertVehicle("501", "7", "V1", 1, "x", "138", "新公司", "T2", "T1", "豫A1");
    EXPECT_EQ(h.model.findVehicle(u"T1"), nullptr);
    ASSERT_NE(h.model.findVehicle(u"T2"), nullptr);
    EXPECT_EQ(h.model.findVehicle(u"T2")->videoNo, "V1");
    EXPECT_EQ(h.model.findVehicle(u"T2")->cameraCount, 2); // "x" is no number: unchanged
    EXPECT_EQ(h.model.findVehicleNode(u"501")->parent, fresh);

    // The link announced a new vehicle before the editor's save came back: one row, not two.
    h.line(h.vehicleLine("7", "1", "新公司", "901", "豫A901", "T901"));
    const int rows = h.model.rowCount();
    h.model.UpsertVehicle("901", "7", "", 0, "1", "", "新公司", "T901", "", "豫A901");
    EXPECT_EQ(h.model.rowCount(), rows);
    EXPECT_EQ(h.model.findVehicle(u"T901")->vehicleId, "901");
    EXPECT_EQ(h.model.findCompany(u"7")->vehicleCount, 3); // 900, 501 (moved there) and 901
    // The same when a new terminal number was announced first: the older row is kept.
    h.line(h.vehicleLine("7", "1", "新公司", "901", "豫A901", "T902"));
    EXPECT_EQ(h.model.rowCount(), rows + 1);
    RGps *older = h.model.findVehicle(u"T901");
    h.model.UpsertVehicle("901", "7", "", 0, "1", "", "新公司", "T902", "T901", "豫A901");
    EXPECT_EQ(h.model.rowCount(), rows);
    EXPECT_EQ(h.model.findVehicle(u"T902"), older);
    EXPECT_EQ(h.model.findVehicle(u"T901"), nullptr);
    h.model.DeleteVehicle(901, "T902");
    EXPECT_EQ(h.model.rowCount(), rows - 1);
    EXPECT_EQ(h.model.findCompany(u"7")->vehicleCount, 2);
    EXPECT_EQ(h.model.findCompany(u"1")->vehicleCount, 2);

    // Moving a company under its own descendant is refused.
    h.model.UpsertCompany("1", "7", "总公司");
    EXPECT_EQ(h.model.findCompany(u"1")->parent, h.model.root());

    // Deleting a company forgets every node below it; rows stay in the live list.
    h.model.DeleteCompany(7);
    EXPECT_EQ(h.model.findCompany(u"7"), nullptr);
    EXPECT_EQ(h.model.findVehicleNode(u"900"), nullptr);
    EXPECT_EQ(h.model.findVehicleNode(u"501"), nullptr);
    EXPECT_NE(h.model.findVehicle(u"T900"), nullptr);
    h.model.DeleteCompany(7); // unknown: nothing happens

    h.model.DeleteVehicle(900, "T900");
    EXPECT_EQ(h.model.findVehicle(u"T900"), nullptr);
    EXPECT_EQ(h.model.rowCount(), 1);
    EXPECT_EQ(h.model.row(0)->listIndex, 0);
    // Lines for deleted vehicles find nothing and change nothing.
    h.line("SS_GPSPOS 豫A900,T2,2026-03-02_09:29:00,113.1,34.1,10,东,1,1,0");
    EXPECT_EQ(h.model.findVehicle(u"T2")->speed, 10);

    h.model.ClearModel();
    EXPECT_EQ(h.model.rowCount(), 0);
    EXPECT_EQ(h.model.findVehicle(u"T2"), nullptr);
    EXPECT_EQ(h.model.findCompany(u"1"), nullptr);
    EXPECT_TRUE(h.model.root()->children.empty());
    EXPECT_TRUE(h.model.quickSearchItems().isEmpty());
}

// Views hear of a deleted vehicle before its node or row goes, with both still readable, so
// that they can let go of it instead of moving on to a neighbour.
TEST_F(ModelTest, DeleteVehicleAnnouncesItFirst)
{
    h.login();
    h.line(h.vehicleLine("10", "0", "公交一公司", "501", "豫A1", "T1"));
    h.line(h.vehicleLine("10", "0", "公交一公司", "502", "豫A2", "T2"));
    h.line("CS_LOGINEND");
    QStringList heard;
    QObject::connect(&h.model, &FleetModel::vehicleAboutToBeDeleted,
                     [&](const GroupNode *node, const RGps *row) {
                         heard << QStringLiteral("deleting %1 %2")
                                      .arg(node ? node->name : "-", row ? row->terminalNo : "-");
                     });
    QObject::connect(&h.model, &FleetModel::nodeAboutToBeRemoved, [&] { heard << "node"; });
    QObject::connect(&h.model, &FleetModel::rowAboutToBeRemoved, [&] { heard << "row"; });
    h.model.DeleteVehicle(501, "T1");
    EXPECT_EQ(heard, (QStringList{"deleting 豫A1 T1", "node", "row"}));
    heard.clear();
    h.model.DeleteVehicle(999, "T9"); // unknown: nothing to announce
    EXPECT_TRUE(heard.isEmpty());
}

TEST_F(ModelTest, CompanyFilterInIndexOrder)
{
    h.login();
    QStringList filter;
    QObject::connect(&h.dispatcher, &LinkDispatcher::vehicleListFinished,
                     [&](const QStringList &f) { filter = f; });
    h.line("CS_INFO 5,0,乙公司,B");
    h.line("CS_INFO 3,0,甲公司,A");
    h.line("CS_LOGINEND");
    EXPECT_EQ(filter, (QStringList{"全部", "乙公司", "甲公司"}));
}

// The sort key is the GBK bytes of the whole text with every byte from "a" to "z" raised to
// "A" to "Z" (trail bytes of double-byte characters too), however it is put together.
TEST(TextOrderTest, KeysAreTheTextsGbkBytesWithLettersRaised)
{
    const auto reference = [](const QString &text) {
        QByteArray key = Gbk::encode(text);
        for (char &b : key) {
            if (b >= 'a' && b <= 'z')
                b = char(b - 'a' + 'A');
        }
        return key;
    };
    const QString texts[] = {
        QString(), QStringLiteral("abcXYZ019,._"), QStringLiteral("豫A12345"), QStringLiteral("郑州公交一公司"),
        // GBK trail bytes 0x61 and 0x7A, which are "a" and "z" as single bytes.
        Gbk::decode(QByteArray("\x81\x61\x81\x7a")), QStringLiteral("车辆a豫b"),
        QStringLiteral("€"), QStringLiteral("𠀀x"), // beyond the basic plane
    };
    for (const QString &t : texts)
        EXPECT_EQ(TextSortKey(t), reference(t)) << t.toStdString();
    EXPECT_LT(CompareText(QStringLiteral("豫a1"), QStringLiteral("豫B1")), 0);
    EXPECT_EQ(CompareText(QStringLiteral("豫a1"), QStringLiteral("豫A1")), 0);
}

// The alarm list is bounded: past the bound the entries whose last alarm is the oldest go (a
// tenth of the bound at a time), whether merged or not; the merge index forgets them too, and
// the rows that stay keep their order and are found again by their next alarm.
TEST(AlarmBoundTest, TheEntriesWithTheOldestAlarmsGoPastTheBound)
{
    for (const bool merge : {true, false}) {
        MonitorOptions options;
        options.mergeAlarms = merge;
        options.alarmSound = false;
        ManualClock clock;
        AlarmBook book(options, clock, nullptr, nullptr);
        book.setMaxEntries(10);
        const auto alarm = [&](int vehicle) {
            RGps row;
            row.terminalNo = QStringLiteral("T%1").arg(vehicle);
            row.plate = QStringLiteral("豫A%1").arg(vehicle);
            row.alarmText = QStringLiteral("超速报警");
            return book.AddAlarm(row);
        };
        for (int v = 1; v <= 10; ++v)
            alarm(v);
        ASSERT_EQ(book.count(), 10);
        alarm(1); // T1 alarms again: with merging its entry is now the newest
        if (!merge)
            ASSERT_EQ(book.count(), 9); // 11 rows, down to 9: T1's first and T2's went
        AlarmEntry *newest = alarm(11);
        ASSERT_NE(newest, nullptr);
        QStringList terminals;
        for (int r = 0; r < book.count(); ++r)
            terminals.append(book.entry(r).terminalNo);
        if (merge) {
            // 11 entries, down to 9: T2 and T3 (the oldest last alarms) went; T1 stays in its place.
            EXPECT_EQ(terminals, (QStringList{"T1", "T4", "T5", "T6", "T7", "T8", "T9", "T10", "T11"}));
            EXPECT_EQ(book.entry(0).count, 2);
            // Found again through the merge index; T2 makes a new entry.
            alarm(4);
            EXPECT_EQ(book.entry(1).count, 2);
            alarm(2);
            EXPECT_EQ(book.entry(book.count() - 1).terminalNo, "T2");
            EXPECT_EQ(book.entry(book.count() - 1).count, 1);
        } else {
            EXPECT_EQ(terminals, (QStringList{"T3", "T4", "T5", "T6", "T7", "T8", "T9", "T10", "T1", "T11"}));
        }
        for (int r = 0; r < book.count(); ++r)
            EXPECT_EQ(book.index(r, AlarmBook::Plate).data().toString(), book.entry(r).plate);
        EXPECT_LE(book.count(), 10);
    }
}

// Old entries scattered over the list (a storm over many vehicles) go as well, all at once.
TEST(AlarmBoundTest, ScatteredOldEntriesGoTogether)
{
    MonitorOptions options;
    options.alarmSound = false;
    ManualClock clock;
    AlarmBook book(options, clock, nullptr, nullptr);
    book.setMaxEntries(200);
    QSignalSpy reset(&book, &QAbstractItemModel::modelReset);
    const auto alarm = [&](int vehicle) {
        RGps row;
        row.terminalNo = QStringLiteral("T%1").arg(vehicle);
        row.plate = QStringLiteral("豫A%1").arg(vehicle);
        row.alarmText = QStringLiteral("盗警");
        return book.AddAlarm(row);
    };
    for (int v = 1; v <= 200; ++v)
        alarm(v);
    for (int v = 1; v <= 200; v += 2)
        alarm(v); // the odd ones alarm again: the even ones are the oldest now
    alarm(201);
    // Down to 180: the 21 oldest, T2, T4, ... T42, went.
    ASSERT_EQ(book.count(), 180);
    EXPECT_EQ(reset.count(), 1);
    QStringList terminals;
    for (int r = 0; r < book.count(); ++r) {
        terminals.append(book.entry(r).terminalNo);
        EXPECT_EQ(book.index(r, AlarmBook::Plate).data().toString(), book.entry(r).plate);
    }
    for (int v = 2; v <= 42; v += 2)
        EXPECT_FALSE(terminals.contains(QStringLiteral("T%1").arg(v))) << v;
    EXPECT_EQ(terminals.first(), "T1");
    EXPECT_EQ(terminals.last(), "T201");
    EXPECT_TRUE(terminals.contains("T44"));
    // Merged again where they stay, new where they went.
    alarm(1);
    EXPECT_EQ(book.entry(0).count, 3);
    alarm(2);
    EXPECT_EQ(book.entry(book.count() - 1).terminalNo, "T2");
    EXPECT_EQ(book.entry(book.count() - 1).count, 1);
}

} // namespace
