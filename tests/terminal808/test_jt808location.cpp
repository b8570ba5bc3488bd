// Position reports: the 0x0200 body with its extra items, the location answer 0x0201 and the
// batch upload 0x0704, read from hand-written bytes and written back.
#include "jt808frames.h"
#include "jt808testutil.h"

#include "jt808frame.h"
#include "jt808location.h"

#include <QDateTime>

#include <gtest/gtest.h>

using namespace Jt808;
using namespace Jt808Test;

namespace {

// The fixed part of a report: at 30.581234 N 114.271234 E, standing, 2024-03-15 08:00:00.
const char *kFixedA = "00 00 00 00"  // no alarm
                      " 00 00 00 03" // ACC on, positioned
                      " 01 d2 a1 f2" // 30.581234
                      " 06 cf a4 02" // 114.271234
                      " 00 00 00 00 00 00"
                      " 24 03 15 08 00 00";

// Builds the report that kFixedA's 28 bytes decode to. Every field not set here stays at its
// default, so equality with a decoded kFixedA also checks that no extra item appears from nowhere.
LocationReport reportA()
{
    LocationReport r;
    // Status 00 00 00 03 in kFixedA is bit 0 (AccOn) and bit 1 (Positioned), the same bits
    // AlarmAndStatusBits pins down.
    r.status = Status::AccOn | Status::Positioned;
    // Coordinates are held as millionths of a degree: 30581234 is 30.581234 degrees, the value
    // latitudeDegrees() returns.
    r.latitude = 30581234;
    r.longitude = 114271234;
    r.time = BcdTime::fromFields(24, 3, 15, 8, 0, 0);
    return r;
}

} // namespace

// Reads a complete hand-made frame through parseFrame and checks each fixed field and each known
// extra item. Then encodeLocation must give back the body exactly.
TEST(Jt808Location, HandWrittenReport)
{
    Frame frame;
    const QByteArray content = onlyFrame(location2013Frame());
    ASSERT_TRUE(parseFrame(content, frame));
    LocationReport r;
    QString error;
    // The decoder's message is streamed only on failure, so a refused frame shows why.
    ASSERT_TRUE(decodeLocation(frame.body, r, &error)) << error.toStdString();

    EXPECT_EQ(r.alarm, Alarm::Overspeed);
    EXPECT_EQ(r.status, Status::AccOn | Status::Positioned | Status::UsesGps | Status::UsesBeidou);
    EXPECT_EQ(r.latitude, 30581234u);
    EXPECT_EQ(r.longitude, 114271234u);
    EXPECT_DOUBLE_EQ(r.latitudeDegrees(), 30.581234);
    EXPECT_DOUBLE_EQ(r.longitudeDegrees(), 114.271234);
    EXPECT_EQ(r.altitude, 35);
    EXPECT_EQ(r.speed, 625);
    EXPECT_EQ(r.direction, 90);
    // toUtcSeconds is compared with a UTC instant. The BCD fields are Beijing time, as the
    // 07:59:30 case below shows, so the expected value lies eight hours before the fields.
    EXPECT_EQ(r.time.toUtcSeconds(),
              QDateTime(QDate(2024, 3, 15), QTime(0, 30, 45), Qt::UTC).toSecsSinceEpoch());
    EXPECT_EQ(r.mileage, 12345u);
    EXPECT_EQ(r.fuel, 500);
    EXPECT_EQ(r.recorderSpeed, 620);
    EXPECT_EQ(r.extendedStatus, Signal::LowBeam | Signal::Brake);
    EXPECT_EQ(r.signalStrength, 31);
    EXPECT_EQ(r.satellites, 12);
    // The frame carries no 0x04 or 0x12 item, so these optionals must stay empty rather than hold
    // zero.
    EXPECT_FALSE(r.alarmEventId.has_value());
    EXPECT_FALSE(r.area.has_value());
    // The unknown id 0xe1 is kept whole in otherItems, id and length byte included, while
    // otherItem() returns just the 3-byte value.
    EXPECT_EQ(r.otherItems, hexBytes("e1 03 aa bb cc"));
    ASSERT_TRUE(r.otherItem(0xe1).has_value());
    EXPECT_EQ(r.otherItem(0xe1)->toByteArray(), hexBytes("aa bb cc"));
    // An id absent from the frame gives no value at all, not an empty array.
    EXPECT_FALSE(r.otherItem(0xe2).has_value());

    // Written back byte for byte (the items in the order of their ids, as the terminal sent them).
    QByteArray again;
    encodeLocation(r, again);
    EXPECT_EQ(again, frame.body.toByteArray());
}

// Pins each flag constant to its bit. For example Overspeed at bit 1 must equal 1 << 1 = 2, and
// AreaInOut at bit 20 must equal 0x00100000.
TEST(Jt808Location, AlarmAndStatusBitsSitWhereTerminalsPutThem)
{
    struct Bit
    {
        const char *name;
        quint32 value;
        int bit;
    };
    const Bit bits[] = {
        {"emergency", Alarm::Emergency, 0},
        {"overspeed", Alarm::Overspeed, 1},
        {"fatigue", Alarm::Fatigue, 2},
        {"danger warning", Alarm::DangerWarning, 3},
        {"GNSS module", Alarm::GnssModuleFault, 4},
        {"antenna open", Alarm::GnssAntennaOpen, 5},
        {"antenna short", Alarm::GnssAntennaShort, 6},
        {"power low", Alarm::MainPowerLow, 7},
        {"power off", Alarm::MainPowerOff, 8},
        {"area", Alarm::AreaInOut, 20},
        {"route", Alarm::RouteInOut, 21},
        {"route time", Alarm::RouteTime, 22},
        {"illegal ignition", Alarm::IllegalIgnition, 27},
        {"illegal move", Alarm::IllegalMove, 28},
        {"ACC", Status::AccOn, 0},
        {"positioned", Status::Positioned, 1},
        {"south", Status::South, 2},
        {"west", Status::West, 3},
        {"doors locked", Status::DoorsLocked, 12},
        {"GPS", Status::UsesGps, 18},
    };
    // The name is streamed on failure, so a flag on the wrong bit is reported by name.
    for (const Bit &b : bits)
        EXPECT_EQ(b.value, 1u << b.bit) << b.name;
}

// Checks both directions for a position south and west of zero. Negative degrees come from the
// South and West status bits, and setPosition derives those bits from the signs.
TEST(Jt808Location, SouthAndWestAreStatusBits)
{
    // 33.9376 S 70.655 W, 522 m, heading west, 07:59:30 Beijing time; one extra item.
    const QByteArray body = hexBytes("00 00 00 00"
                                     " 00 00 00 0f" // ACC, positioned, south, west
                                     " 02 05 d8 c0" // 33.937600
                                     " 04 36 1c 18" // 70.655000
                                     " 02 0a"       // 522 m
                                     " 00 00"
                                     " 01 0e" // 270
                                     " 24 03 15 07 59 30"
                                     " 30 01 14"); // signal 20
    LocationReport r;
    // No error pointer is passed here, so the pointer is optional.
    ASSERT_TRUE(decodeLocation(body, r));
    // The stored magnitude 33937600 is positive; the minus sign comes only from bit 2 (South) of
    // status 0x0f.
    EXPECT_DOUBLE_EQ(r.latitudeDegrees(), -33.9376);
    EXPECT_DOUBLE_EQ(r.longitudeDegrees(), -70.655);
    EXPECT_EQ(r.signalStrength, 20);

    LocationReport written;
    written.status = Status::AccOn | Status::Positioned | Status::South; // south is cleared first
    // Must store 33937600 and 70655000 and set West beside the South given above, turning status
    // into 0x0f to match the body.
    written.setPosition(-33.9376, -70.655);
    written.altitude = 522;
    written.direction = 270;
    written.time = BcdTime::fromFields(24, 3, 15, 7, 59, 30);
    written.signalStrength = 20;
    QByteArray out;
    // The unset fields (alarm, speed) encode as zeros, and the one optional value gives item 30 01
    // 14, so the output equals the hand-written body.
    encodeLocation(written, out);
    EXPECT_EQ(out, body);
    // Positive coordinates clear both sign bits that the previous call set.
    written.setPosition(1.5, 2.5);
    EXPECT_EQ(written.status & (Status::South | Status::West), 0u);
}

// Decoding into an object that already holds items must clear them first. Otherwise values from an
// earlier body would leak into a report that carries none.
TEST(Jt808Location, AReusedReportForgetsTheLastFramesItems)
{
    LocationReport r;
    // Skips the 12-byte message head of the 2013 frame, so the view starts at the location body.
    ASSERT_TRUE(decodeLocation(QByteArrayView(onlyFrame(location2013Frame())).sliced(12), r));
    ASSERT_TRUE(r.mileage.has_value());
    ASSERT_FALSE(r.otherItems.isEmpty());
    // kFixedA ends after its 28 fixed bytes, so the mileage and other items from the first decode
    // must be gone and the result must equal reportA.
    ASSERT_TRUE(decodeLocation(hexBytes(kFixedA), r));
    EXPECT_EQ(r, reportA());
}

// Known ids with a length the decoder does not accept are not refused. They stay out of their
// typed fields and go into otherItems raw, in body order.
TEST(Jt808Location, ItemsOfAnUnexpectedLengthAreKeptAsTheyCame)
{
    const QByteArray body = hexBytes(kFixedA)
                            + hexBytes("01 02 00 05"             // mileage in 2 bytes, not 4
                                       " 31 01 09"               // 9 satellites
                                       " 30 00"                  // signal with no value
                                       " 11 05 00 00 00 00 01"); // overspeed, no place but an id
    LocationReport r;
    ASSERT_TRUE(decodeLocation(body, r));
    // Item 0x01 carries 2 bytes where mileage needs 4, so mileage stays empty.
    EXPECT_FALSE(r.mileage.has_value());
    EXPECT_FALSE(r.signalStrength.has_value());
    // Item 0x11 says place type 0, which carries no id, yet claims 5 bytes, so overspeed is not
    // filled.
    EXPECT_FALSE(r.overspeed.has_value());
    // Only the satellite item has the expected 1-byte length, so it alone is taken into a typed
    // field.
    EXPECT_EQ(r.satellites, 9);
    EXPECT_EQ(r.otherItems, hexBytes("01 02 00 05 30 00 11 05 00 00 00 00 01"));
    // otherItem returns the value after the id and length bytes: 00 05.
    EXPECT_EQ(r.otherItem(0x01)->toByteArray(), hexBytes("00 05"));
}

// Each alarm-related item is decoded into its typed field. The whole body, items in ascending id
// order, must then encode back byte for byte.
TEST(Jt808Location, AlarmItems)
{
    const QByteArray body = hexBytes(kFixedA)
                            + hexBytes("04 02 00 63"                 // alarm event 99
                                       " 11 05 02 00 00 01 00"       // overspeed in rectangle 256
                                       " 12 06 01 00 00 00 07 01"    // left circle 7
                                       " 13 07 00 00 00 09 00 3c 00" // section 9, 60 s, too short
                                       " 2a 02 00 81"                // IO status
                                       " 2b 04 00 02 00 01");        // AD1 2, AD0 1
    LocationReport r;
    ASSERT_TRUE(decodeLocation(body, r));
    EXPECT_EQ(r.alarmEventId, 99);
    // Item 0x11 here is place type 2, then a 4-byte id 00 00 01 00 = 256.
    EXPECT_EQ(r.overspeed, (OverspeedInfo{Place::Rectangle, 256}));
    EXPECT_EQ(r.area, (AreaInfo{Place::Circle, 7, 1}));
    // The item's 7 bytes split as a 4-byte section id, a 2-byte time (0x003c = 60) and a 1-byte
    // result.
    EXPECT_EQ(r.routeTime, (RouteTimeInfo{9, 60, 0}));
    EXPECT_EQ(r.ioStatus, 0x81);
    // The four bytes are read big-endian as one DWORD, so AD1's 2 lands in the high word:
    // 0x00020001.
    EXPECT_EQ(r.analog, 0x00020001u);
    QByteArray again;
    encodeLocation(r, again);
    EXPECT_EQ(again, body);
}

// Each case names the offset or shortfall its error must mention. The fixed part is
// 4+4+4+4+2+2+2+6 = 28 bytes, so 27 bytes is one short.
TEST(Jt808Location, ShortOrCutBodiesAreRefused)
{
    struct Case
    {
        const char *what;
        QByteArray body;
        const char *reason;
    };
    const QByteArray fixed = hexBytes(kFixedA);
    // Worked offsets for the last case: the 3-byte item 30 01 1f fills bytes 28 to 30, so item
    // 0x31 starts at byte 31 and claims 5 bytes while only 0c remains.
    const Case cases[] = {
        {"empty", {}, "0 bytes, fewer than the 28"},
        {"one byte short", fixed.first(27), "27 bytes, fewer than the 28"},
        {"item head cut", fixed + hexBytes("01"), "ends in the head of an extra item at byte 28"},
        {"item value cut", fixed + hexBytes("01 04 00 00 30"), "item 0x01 at byte 28 claims 4 bytes, 3 left"},
        {"second item cut", fixed + hexBytes("30 01 1f 31 05 0c"),
         "item 0x31 at byte 31 claims 5 bytes, 1 left"},
    };
    for (const Case &c : cases) {
        LocationReport r;
        QString error;
        EXPECT_FALSE(decodeLocation(c.body, r, &error)) << c.what;
        // A missing reason fails with the actual error text attached.
        EXPECT_TRUE(error.contains(QLatin1String(c.reason))) << c.what << ": " << error.toStdString();
    }
    // A cut item still leaves the position that came before it.
    LocationReport r;
    // A fresh report is used, so the latitude read afterwards can only have come from this partly
    // decoded body.
    EXPECT_FALSE(decodeLocation(fixed + hexBytes("01"), r));
    EXPECT_EQ(r.latitude, 30581234u);
}

// Round-trips a default report, reportA, a report with every optional item set and one with a
// place-typed overspeed. Each is encoded as 2013 and decoded as 2019, so equality also shows that
// the location body is the same in both editions.
TEST(Jt808Location, RoundTrips)
{
    LocationReport everything = reportA();
    everything.alarm = Alarm::Emergency | Alarm::AreaInOut | Alarm::IllegalDoorOpen;
    everything.speed = 1200;
    // Extreme values check full widths: mileage 0xffffffff, satellites 255, and signal 0, an item
    // with value zero as opposed to an absent one.
    everything.mileage = 0xffffffff;
    everything.fuel = 1;
    everything.recorderSpeed = 1190;
    everything.alarmEventId = 7;
    // Place::None carries no id, so this overspeed item is shorter than the Polygon one below,
    // which adds the 4-byte id 12.
    everything.overspeed = OverspeedInfo{Place::None, 0};
    // 0x7e and 0x7d are the JT/T 808 frame flag and escape bytes. In a body they must pass through
    // raw, because escaping belongs to the frame layer.
    everything.area = AreaInfo{Place::Route, 0x7e7d7e7d, 0};
    everything.routeTime = RouteTimeInfo{1, 2, 1};
    everything.extendedStatus = Signal::Horn;
    everything.ioStatus = 3;
    everything.analog = 4;
    everything.signalStrength = 0;
    everything.satellites = 255;
    // An item's length is one byte, so 255 bytes is the longest value accepted, and an empty value
    // is allowed too.
    ASSERT_TRUE(everything.addOtherItem(0xe0, QByteArray(255, 'v')));
    ASSERT_TRUE(everything.addOtherItem(0xe5, {}));
    // 256 cannot be written in the one-byte length, so addOtherItem returns false.
    EXPECT_FALSE(everything.addOtherItem(0xe6, QByteArray(256, 'v')));

    LocationReport placeOverspeed = reportA();
    placeOverspeed.overspeed = OverspeedInfo{Place::Polygon, 12};

    // A default-constructed report, with no items at all, must survive the round trip as well.
    const LocationReport cases[] = {LocationReport(), reportA(), everything, placeOverspeed};
    for (const LocationReport &c : cases) {
        QByteArray body;
        ASSERT_TRUE(encode(c, Edition::V2013, body));
        LocationReport back;
        QString error;
        ASSERT_TRUE(decode(body, Edition::V2019, back, &error)) << error.toStdString();
        EXPECT_EQ(back, c);
    }
}

// The 0x0201 answer is a 2-byte reply flow followed by a location body; 00 2a gives flow 42.
TEST(Jt808Location, LocationAnswer)
{
    const QByteArray body = hexBytes("00 2a") + hexBytes(kFixedA); // answer to flow 42
    LocationAnswer answer;
    ASSERT_TRUE(decode(body, Edition::V2013, answer));
    EXPECT_EQ(answer.replyFlow, 42);
    EXPECT_EQ(answer.location, reportA());
    QByteArray again;
    ASSERT_TRUE(encode(answer, Edition::V2013, again));
    EXPECT_EQ(again, body);

    QString error;
    // One byte cannot hold the 2-byte reply flow.
    EXPECT_FALSE(decode(hexBytes("00"), Edition::V2013, answer, &error));
    EXPECT_TRUE(error.contains(QLatin1String("reply flow number"))) << error.toStdString();
    // first(20) leaves 18 bytes for the location, and the error carries both the outer and the
    // inner context, "location answer: location:".
    EXPECT_FALSE(decode(body.first(20), Edition::V2013, answer, &error));
    EXPECT_TRUE(error.startsWith(QLatin1String("location answer: location: 18 bytes")))
        << error.toStdString();
}

// The body is a 2-byte count and a 1-byte type, then each report as a 2-byte length followed by
// that many bytes. Here 00 1c = 28 and 00 1f = 31, giving 5 + 30 + 33 = 68 bytes in all.
TEST(Jt808Location, BatchUpload)
{
    const QByteArray body = hexBytes("00 02"   // two reports
                                     " 01"     // blind-area supplement
                                     " 00 1c") // 28 bytes
                            + hexBytes(kFixedA)
                            + hexBytes("00 1f" // 31 bytes
                                       " 00 00 00 00 00 00 00 0f 02 05 d8 c0 04 36 1c 18 02 0a 00 00 01 0e"
                                       " 24 03 15 07 59 30"
                                       " 30 01 14");
    LocationBatch batch;
    QString error;
    ASSERT_TRUE(decode(body, Edition::V2013, batch, &error)) << error.toStdString();
    EXPECT_EQ(batch.type, LocationBatch::BlindArea);
    // ASSERT, so the indexing below never runs on a short list.
    ASSERT_EQ(batch.reports.size(), 2);
    EXPECT_EQ(batch.reports[0], reportA());
    EXPECT_DOUBLE_EQ(batch.reports[1].latitudeDegrees(), -33.9376);
    EXPECT_EQ(batch.reports[1].signalStrength, 20);
    QByteArray again;
    ASSERT_TRUE(encode(batch, Edition::V2013, again));
    EXPECT_EQ(again, body);

    struct Case
    {
        const char *what;
        QByteArray body;
        const char *reason;
    };
    // Worked numbers: after the 3-byte head, 2+28+2+31 = 63 bytes remain. With count 1 the first
    // report uses 30 of the 63 after the type, leaving 33 over. A length of 0x00ff at byte 5
    // overruns the 28 bytes that follow. Length 2 hands the report decoder only 00 00.
    const Case cases[] = {
        {"no type", hexBytes("00 01"), "ends in batch type"},
        {"count over what the body holds", hexBytes("ff ff 00") + body.sliced(3),
         "65535 reports cannot fit in 63 bytes"},
        {"count below the reports", hexBytes("00 01") + body.sliced(2), "33 bytes left over"},
        {"report longer than the body", hexBytes("00 01 00 00 ff") + hexBytes(kFixedA),
         "ends in report at byte 5"},
        {"report too short", hexBytes("00 01 00 00 02 00 00") + hexBytes(kFixedA),
         "report 1 of 1: location: 2 bytes, fewer than the 28"},
    };
    for (const Case &c : cases) {
        // batch and error are reused across the cases; only the result and the message are
        // checked.
        EXPECT_FALSE(decode(c.body, Edition::V2013, batch, &error)) << c.what;
        EXPECT_TRUE(error.contains(QLatin1String(c.reason))) << c.what << ": " << error.toStdString();
    }
}
