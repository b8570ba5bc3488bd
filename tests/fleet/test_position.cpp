#include "app/configstore.h"
#include "support/fleetharness.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

class PositionTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        h.login();
        h.line(h.vehicleLine("1", "0", "公交", "501", "豫A1", "T1"));
        h.line("CS_LOGINEND");
        h.sender.lines.clear();
        row = h.model.findVehicle(u"T1");
    }
    void report(const QString &payload) { h.line(QStringLiteral("SS_GPSPOS ") + payload); }

    FleetHarness h;
    RGps *row = nullptr;
};

TEST_F(PositionTest, TimeForms)
{
    const std::pair<const char *, const char *> cases[] = {
        {"2026-03-02_09:20:01", "2026-03-02 09:20:01"},
        {"2026-03-02/09:20:02", "2026-03-02 09:20:02"},
        {"2026/03/02_09:20:03", "2026-03-02 09:20:03"}, // with "_" the "/" stay
        {"2026-03-02", "2026-03-02 00:00:00"},
        {"2026-3-2_9:20:04", "2026-03-02 09:20:04"},
        {"yesterday", "2026-03-02 09:20:04"},             // unreadable: unchanged
        {"2026-02-30_09:00:00", "2026-03-02 09:20:04"},   // no such day: unchanged
    };
    for (const auto &[field, expected] : cases) {
        report(QStringLiteral("豫A1,T1,%1,113.5,34.5,20,东,10").arg(QLatin1String(field)));
        EXPECT_EQ(LocalStamp::format(row->gpsTime), QLatin1String(expected)) << field;
    }
}

TEST_F(PositionTest, FieldsAndTheirOrder)
{
    report("豫A1,T1,2026-03-02_09:29:00,113.5,34.5,42.25,东北(45),998.1,1,0,GPS定位,京港澳高速,郑州市金水路");
    EXPECT_DOUBLE_EQ(row->longitude, 113.5);
    EXPECT_DOUBLE_EQ(row->latitude, 34.5);
    EXPECT_DOUBLE_EQ(row->speed, 42.25);
    EXPECT_EQ(row->direction, "东北(45)");
    EXPECT_EQ(row->mileage, "998.1");
    EXPECT_EQ(row->accText, "ACC开;GPS定位");
    EXPECT_EQ(row->alarmText, "正常");
    EXPECT_EQ(row->roadInfo, "京港澳高速");
    EXPECT_EQ(row->address, "郑州市金水路");
    EXPECT_EQ(row->state, "正常");
    EXPECT_EQ(h.model.findVehicleNode(u"501")->speed, 42.25);

    // "null" keeps road and address; ACC "0" is off; a bad latitude stops at the latitude.
    report("豫A1,T1,2026-03-02_09:29:10,114.0,north,50,东,999,0,0,x,null,null");
    EXPECT_DOUBLE_EQ(row->longitude, 114.0);
    EXPECT_DOUBLE_EQ(row->latitude, 34.5);
    EXPECT_DOUBLE_EQ(row->speed, 0);
    EXPECT_EQ(row->accText, "ACC关;x");
    EXPECT_EQ(row->roadInfo, "京港澳高速");
    EXPECT_EQ(row->address, "郑州市金水路");

    // A bad longitude leaves all three; other ACC texts are empty.
    report("豫A1,T1,2026-03-02_09:29:20,nan,35,60,东,999,2");
    EXPECT_DOUBLE_EQ(row->longitude, 114.0);
    EXPECT_DOUBLE_EQ(row->speed, 0);
    EXPECT_EQ(row->accText, "");
}

TEST_F(PositionTest, InvalidBelowThreeDegrees)
{
    const std::tuple<const char *, const char *, const char *> cases[] = {
        {"113.5", "34.5", "正常"}, {"2.99", "34.5", "无效"}, {"113.5", "0", "无效"}, {"0", "0", "无效"}};
    for (const auto &[lon, lat, state] : cases) {
        report(QStringLiteral("豫A1,T1,2026-03-02_09:29:00,%1,%2,1,东,1").arg(QLatin1String(lon), QLatin1String(lat)));
        EXPECT_EQ(row->state, QString::fromUtf8(state)) << lon << "," << lat;
        EXPECT_EQ(h.model.findVehicleNode(u"501")->stateText, QString::fromUtf8(state));
    }
}

TEST_F(PositionTest, UnknownTerminalCreatesABareRow)
{
    report("豫B77,T77,2026-03-02_09:29:00,113.5,34.5,1,东,1");
    const RGps *r = h.model.findVehicle(u"T77");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->plate, "豫B77");
    EXPECT_TRUE(r->vehicleId.isEmpty());
    EXPECT_EQ(h.model.rowCount(), 2);
    // 4 to 7 fields: the row is made and nothing else is touched.
    report("豫B78,T78,x,y");
    const RGps *bare = h.model.findVehicle(u"T78");
    ASSERT_NE(bare, nullptr);
    EXPECT_TRUE(bare->alarmText.isEmpty());
    EXPECT_EQ(bare->gpsTime, 0);
    report("豫B79,T79,x"); // 3 fields: nothing
    EXPECT_EQ(h.model.findVehicle(u"T79"), nullptr);
}

TEST_F(PositionTest, AutomaticAddressByMovedDistance)
{
    h.options.autoAddress = true;
    report("豫A1,T1,2026-03-02_09:29:00,113.5,34.5,1,东,1,1,0,x,null,某地"); // has an address
    h.addresses.queued.clear();
    const std::pair<const char *, bool> moves[] = {
        {"113.5007,34.5007", false}, // 98
        {"113.5017,34.5007", false}, // 100 east of the last
        {"113.5028,34.5007", true},  // 110
    };
    for (const auto &[pos, queued] : moves) {
        report(QStringLiteral("豫A1,T1,2026-03-02_09:29:00,%1,1,东,1").arg(QLatin1String(pos)));
        EXPECT_EQ(h.addresses.queued.size(), queued ? 1 : 0) << pos;
        h.addresses.queued.clear();
    }
    EXPECT_EQ(PositionProcessor::MovedDistance(113.5007, 34.5007, 113.5, 34.5), 98);
    EXPECT_EQ(PositionProcessor::MovedDistance(113.501, 34.5, 113.5, 34.5), 100);
    // A report may carry any finite number: the distance saturates instead of overflowing.
    EXPECT_EQ(PositionProcessor::MovedDistance(1.4e35, 34.5, 113.5, 34.5), std::numeric_limits<qint64>::max());
    EXPECT_EQ(PositionProcessor::MovedDistance(-1e300, -1e300, 1e300, 1e300), std::numeric_limits<qint64>::max());
    EXPECT_EQ(PositionProcessor::MovedDistance(113.5011, 34.5, 113.5, 34.5), 110);

    // No address yet: always looked up; a hidden row never; the switch off: never.
    row->address.clear();
    report("豫A1,T1,2026-03-02_09:29:00,113.5028,34.5007,1,东,1");
    EXPECT_EQ(h.addresses.queued, QStringList{"T1"});
    row->hidden = true;
    report("豫A1,T1,2026-03-02_09:29:00,113.6,34.6,1,东,1");
    EXPECT_EQ(h.addresses.queued.size(), 1);
    row->hidden = false;
    h.options.autoAddress = false;
    report("豫A1,T1,2026-03-02_09:29:00,113.7,34.7,1,东,1");
    EXPECT_EQ(h.addresses.queued.size(), 1);
}

TEST_F(PositionTest, MapHandOver)
{
    // Followed vehicle: a segment from the old position, then centred without replacing.
    h.positions.setTrackedVehicles("T1,T9");
    report("豫A1,T1,2026-03-02_09:29:00,113.61,34.71,1,东,1");
    EXPECT_EQ(h.map.calls, (QStringList{"segment 113.6,34.7 113.61,34.71", "show T1 1 0"}));
    h.map.calls.clear();
    // No line from or to a report without a fix.
    report("豫A1,T1,2026-03-02_09:29:10,0,0,1,东,1");
    report("豫A1,T1,2026-03-02_09:29:20,113.62,34.72,1,东,1");
    for (const QString &call : h.map.calls)
        EXPECT_FALSE(call.startsWith("segment")) << call.toStdString();
    report("豫A1,T1,2026-03-02_09:29:30,113.63,34.73,1,东,1");
    EXPECT_TRUE(h.map.calls.contains("segment 113.62,34.72 113.63,34.73"));
    h.map.calls.clear();
    h.positions.setTrackedVehicles("");

    // Drawing all vehicles: queued when it moved, not again for an identical report.
    h.options.drawAllVehicles = true;
    report("豫A1,T1,2026-03-02_09:29:00,113.62,34.72,1,东,1");
    report("豫A1,T1,2026-03-02_09:29:00,113.62,34.72,1,东,1");
    EXPECT_EQ(h.map.calls, QStringList{"queue T1"});
    h.map.calls.clear();
    // A stopped vehicle (speed 0 last time) that did not move is not drawn either.
    report("豫A1,T1,2026-03-02_09:29:00,113.62,34.72,0,东,1");
    report("豫A1,T1,2026-03-02_09:29:00,113.62,34.72,0,东,1");
    EXPECT_TRUE(h.map.calls.isEmpty());
    // A new row is always queued; without a map view nothing is handed over.
    report("豫B2,T2,2026-03-02_09:29:00,113.62,34.72,0,东,1");
    EXPECT_EQ(h.map.calls, QStringList{"queue T2"});
    h.map.view = false;
    report("豫B2,T2,2026-03-02_09:29:00,113.7,34.8,0,东,1");
    EXPECT_EQ(h.map.calls.size(), 1);
    h.positions.redrawAll();
    EXPECT_EQ(h.map.calls.size(), 1); // no view, nothing to draw on
}

TEST_F(PositionTest, RedrawAfterTheMapWasCleared)
{
    // Vehicles standing still are drawn again when the map lost them; a followed vehicle is
    // shown in place, hidden rows and rows without a fix are not drawn.
    h.options.drawAllVehicles = true;
    report("豫A1,T1,2026-03-02_09:29:00,113.62,34.72,0,东,1");
    report("豫B2,T2,2026-03-02_09:29:00,113.63,34.73,0,东,1");
    report("豫B3,T3,2026-03-02_09:29:00,0,0,0,东,1");
    report("豫A1,T1,2026-03-02_09:29:00,113.62,34.72,0,东,1"); // standing still
    h.positions.setTrackedVehicles("T2");
    h.map.calls.clear();
    h.positions.redrawAll();
    QStringList expected;
    for (int i = 0; i < h.model.rowCount(); ++i) {
        const RGps *row = h.model.row(i);
        if (row->terminalNo == "T1")
            expected << "queue T1";
        else if (row->terminalNo == "T2")
            expected << "show T2 0 1";
    }
    EXPECT_EQ(h.map.calls, expected);
    EXPECT_TRUE(expected.contains("queue T1"));

    // Without "全车描点" only the followed vehicle comes back.
    h.options.drawAllVehicles = false;
    h.map.calls.clear();
    h.positions.redrawAll();
    EXPECT_EQ(h.map.calls, QStringList{"show T2 0 1"});
}

TEST_F(PositionTest, AlarmsAndTheRunningLine)
{
    QStringList running;
    QObject::connect(&h.alarms, &AlarmProcessor::runningLineChanged, [&](const QString &t) { running.append(t); });
    h.alarmWindow.calls.clear();
    const std::pair<const char *, bool> cases[] = {
        {"0", false},        // no alarm
        {"盗警", true},
        {"报警", true},        // a part of the watched kinds is watched too
        {"车门报警", false},    // not watched: the row changes, no window
        {"超速报警", true},
    };
    for (const auto &[alarm, raised] : cases) {
        h.alarmWindow.calls.clear();
        report(QStringLiteral("豫A1,T1,2026-03-02_09:29:00,113.6,34.7,1,东,1,1,%1").arg(QString::fromUtf8(alarm)));
        EXPECT_EQ(row->alarmText, QString::fromUtf8(alarm) == "0" ? QStringLiteral("正常") : QString::fromUtf8(alarm));
        EXPECT_EQ(h.alarmWindow.calls.size(), raised ? 1 : 0) << alarm;
    }
    EXPECT_EQ(h.alarmWindow.calls, QStringList{"alarm 豫A1 超速报警 1"});
    report("豫A1,T1,2026-03-02_09:29:00,113.6,34.7,1,东,1,1,超速报警");
    EXPECT_EQ(running, QStringList{"豫A1"}); // the same plate once

    // After "全部解除" emptied the line, a listed plate still overspeeding shows it again.
    h.alarms.lineCleared();
    report("豫A1,T1,2026-03-02_09:29:01,113.6,34.7,1,东,1,1,超速报警");
    EXPECT_EQ(running, (QStringList{"豫A1", "豫A1"}));
    report("豫A1,T1,2026-03-02_09:29:02,113.6,34.7,1,东,1,1,超速报警");
    EXPECT_EQ(running.size(), 2);

    for (int i = 2; i <= 51; ++i)
        report(QStringLiteral("豫X%1,X%1,2026-03-02_09:29:00,113.6,34.7,1,东,1,1,超速报警").arg(i));
    EXPECT_EQ(h.alarms.overspeedPlates().size(), 50);
    EXPECT_EQ(h.alarms.overspeedPlates().first(), "豫X2"); // the 51st pushed out the first
    EXPECT_EQ(h.alarms.overspeedPlates().last(), "豫X51");
}

TEST(MonitorOptions, LoadOptions)
{
    TestFolder dir;
    ConfigStore config(dir.path("config.properties"));
    MonitorOptions o = MonitorOptions::LoadOptions(config);
    EXPECT_EQ(o.watchedAlarmKinds, QString::fromUtf8(kDefaultAlarmKinds));
    EXPECT_TRUE(o.dockedAlarmWindow && o.alarmSound && o.mergeAlarms);
    EXPECT_FALSE(o.autoAddress || o.drawAllVehicles);
    EXPECT_EQ(o.googleMapTopBottom, -120);

    config.WriteConfig("alarmtype", "盗警");
    config.WriteConfig("alarmshow", "0");
    config.WriteConfig("alarmreplay", "no");
    config.WriteConfig("autopos", " 1 ");
    config.WriteConfig("showtomap", "true");
    config.WriteConfig("mapType", "9");
    config.WriteConfig("wymapleftright", "abc");
    config.WriteConfig("googlemaptopbotton", "-50");
    o = MonitorOptions::LoadOptions(config);
    EXPECT_EQ(o.watchedAlarmKinds, "盗警");
    EXPECT_FALSE(o.dockedAlarmWindow);
    EXPECT_TRUE(o.alarmSound); // only "0" switches it off
    EXPECT_TRUE(o.autoAddress);
    EXPECT_FALSE(o.drawAllVehicles);
    EXPECT_EQ(o.mapType, 0);
    EXPECT_EQ(o.wyMapLeftRight, 600);
    EXPECT_EQ(o.googleMapTopBottom, -50);
}

// The boxes of "功能选项": what each shows after loading, and what a click writes and changes.
TEST(MonitorOptions, Switches)
{
    struct Case { const char *key; const char *stored; bool shown; };
    const Case cases[] = {
        {"showtomap", "1", true},   {"showtomap", "2", false},  {"showtomap", "", false},
        {"autopos", " 1 ", true},   {"autopos", "yes", false},
        {"alarmreplay", "0", false}, {"alarmreplay", "no", true}, {"alarmreplay", "", true},
        {"showdlg", "1", true},     {"showdlg", "2", false},    {"showdlg", "", false},
    };
    for (const Case &c : cases) {
        TestFolder dir;
        ConfigStore config(dir.path("config.properties"));
        if (*c.stored)
            config.WriteConfig(c.key, c.stored);
        MonitorOptions o = MonitorOptions::LoadOptions(config);
        EXPECT_EQ(o.switchOn(c.key), c.shown) << c.key << "=" << c.stored;
        EXPECT_EQ(config.ReadConfig(c.key).trimmed(), QString::fromUtf8(c.stored).trimmed()) << "loading writes nothing";

        o.SetSwitch(c.key, !c.shown, config);
        EXPECT_EQ(o.switchOn(c.key), !c.shown);
        EXPECT_EQ(config.ReadConfig(c.key), c.shown ? "0" : "1");
        EXPECT_EQ(MonitorOptions::LoadOptions(config).switchOn(c.key), !c.shown) << "the next login agrees";
    }
    TestFolder dir;
    ConfigStore config(dir.path("config.properties"));
    MonitorOptions o;
    o.SetSwitch("mapType", true, config);
    EXPECT_TRUE(config.ReadConfig("mapType").isEmpty());
    QStringList keys;
    for (const auto &s : MonitorOptions::Switches())
        keys.append(s.key);
    EXPECT_EQ(keys, (QStringList{"showtomap", "alarmreplay", "showdlg", "autopos"}));
}

} // namespace
