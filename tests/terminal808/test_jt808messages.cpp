// Message bodies other than positions and areas: hand-written bodies of each edition read field
// by field, refusals with their reasons, and every encoder read back by its decoder.
#include "jt808frames.h"
#include "jt808testutil.h"

#include "jt808frame.h"
#include "jt808messages.h"

#include <gtest/gtest.h>

using namespace Jt808;
using namespace Jt808Test;

namespace {

// Decodes the body and records any failure with the decoder's message, yet still returns out, so
// the comparison that follows reports a mismatch too.
template <typename T> T decoded(const QByteArray &body, Edition edition)
{
    T out;
    QString error;
    EXPECT_TRUE(decode(body, edition, out, &error)) << error.toStdString();
    return out;
}

// Encoding counterpart: a failed encode is recorded and whatever bytes were written are still
// returned for comparison.
template <typename T> QByteArray encoded(const T &msg, Edition edition)
{
    QByteArray out;
    QString error;
    EXPECT_TRUE(encode(msg, edition, out, &error)) << error.toStdString();
    return out;
}

// 2011 layout: 2+2+5+8+7+1 = 25 fixed bytes, then the plate runs to the end of the body.
const char *kRegistration2011 = "00 0b"                     // province 11 (Beijing)
                                " 00 65"                    // city 101
                                " 5a 4b 4a 30 31"           // manufacturer "ZKJ01" (5)
                                " 54 38 30 38 41 00 00 00"  // model "T808A" (8)
                                " 30 30 30 30 31 32 33"     // terminal id "0000123" (7)
                                " 02"                       // yellow plate
                                " be a9 41 31 32 33 34 35"; // "京A12345"

// The 2013 layout widens only the model to 20 bytes, so its fixed part is 37 bytes. Plate colour 0
// makes the trailing bytes a VIN.
const char *kRegistration2013 =
    "00 0b 00 65"
    " 5a 4b 4a 30 31"
    " 54 38 30 38 41 2d 32 30 31 33 00 00 00 00 00 00 00 00 00 00" // "T808A-2013" (20)
    " 30 30 30 30 31 32 33"
    " 00"                                                  // no plate: the VIN follows
    " 4c 53 56 41 55 32 31 38 30 4e 32 31 32 33 34 35 36"; // "LSVAU2180N2123456"

} // namespace

// registrationEdition must pick 2019 for this frame, and the body decoded with that edition must
// encode back unchanged.
TEST(Jt808Registration, HandWritten2019Frame)
{
    Frame frame;
    const QByteArray content = onlyFrame(registration2019Frame());
    ASSERT_TRUE(parseFrame(content, frame));
    const Edition edition = registrationEdition(frame.head, frame.body);
    EXPECT_EQ(edition, Edition::V2019);
    const auto r = decoded<Registration>(frame.body.toByteArray(), edition);
    EXPECT_EQ(r.province, 44);
    EXPECT_EQ(r.city, 304);
    EXPECT_EQ(r.manufacturer, "44030012345");
    EXPECT_EQ(r.model, "ZK-T808");
    EXPECT_EQ(r.terminalId, "T000123");
    EXPECT_EQ(r.plateColor, 1);
    // The plate is compared as raw bytes, not as text.
    EXPECT_EQ(r.plate, hexBytes("d4 c1 42 31 32 33 34 35"));
    EXPECT_EQ(encoded(r, edition), frame.body.toByteArray());
}

// Both bodies share one pre-2019 head, so registrationEdition must tell them apart from the body
// alone. The model widths of 8 and 20 bytes make the fixed parts 25 and 37 bytes long.
TEST(Jt808Registration, TheBodyTellsA2011TerminalFromA2013One)
{
    struct Case
    {
        const char *body;
        Edition edition;
        Registration want;
    };
    const Case cases[] = {
        {kRegistration2011,
         Edition::V2011,
         {11, 101, "ZKJ01", "T808A", "0000123", 2, hexBytes("be a9 41 31 32 33 34 35")}},
        {kRegistration2013,
         Edition::V2013,
         {11, 101, "ZKJ01", "T808A-2013", "0000123", 0, "LSVAU2180N2123456"}},
    };
    Head head; // a 2011/2013 head
    for (const Case &c : cases) {
        const QByteArray body = hexBytes(c.body);
        EXPECT_EQ(registrationEdition(head, body), c.edition) << c.body;
        EXPECT_EQ(decoded<Registration>(body, c.edition), c.want) << c.body;
        // Encoding pads each fixed field with zeros to its width; "T808A", for example, gains
        // three zero bytes to fill 8.
        EXPECT_EQ(encoded(c.want, c.edition), body) << c.body;
    }
}

// Refusal messages name the field, its byte offset and how many bytes were needed against how many
// were left.
TEST(Jt808Registration, Refusals)
{
    // Worked: the 2011 body has 33 bytes. Read as 2019, province, city and an 11-byte manufacturer
    // take 15 bytes, leaving 18 where the model needs 30. first(24) stops just after the 7-byte
    // terminal id.
    expectRefused({
        refusal<Registration>("2011 body read as 2019", hexBytes(kRegistration2011), Edition::V2019,
                              "body ends in terminal model at byte 15: 30 bytes needed, 18 left"),
        refusal<Registration>("no plate colour", hexBytes(kRegistration2011).first(24), Edition::V2011,
                              "ends in plate colour at byte 24"),
        refusal<Registration>("province only", hexBytes("00"), Edition::V2013, "ends in province"),
        refusal<RegistrationReply>("result 0 without code", hexBytes("00 01 00"), Edition::V2013,
                                   "result 0 without an authentication code"),
    });
    Registration tooLong;
    tooLong.model = "T808A-2013"; // 10 bytes: fits 2013's 20, not 2011's 8
    QByteArray out;
    QString error;
    // A value too long for its fixed field makes the encoder return false with a message, rather
    // than writing a cut value.
    EXPECT_FALSE(encode(tooLong, Edition::V2011, out, &error));
    EXPECT_TRUE(error.contains(QLatin1String("terminal model of 10 bytes does not fit its 8-byte field")))
        << error.toStdString();
    EXPECT_TRUE(encode(tooLong, Edition::V2013, out, &error));
}

// Hand-written bodies of many messages, each decoded field by field for the edition named beside
// it.
TEST(Jt808Messages, HandWrittenBodies)
{
    // Registration replies: success with its code, a refusal.
    EXPECT_EQ(decoded<RegistrationReply>(hexBytes("00 01 00 41 42 43"), Edition::V2013),
              (RegistrationReply{1, RegistrationResult::Ok, "ABC"}));
    EXPECT_EQ(decoded<RegistrationReply>(hexBytes("00 01 03"), Edition::V2013),
              (RegistrationReply{1, RegistrationResult::TerminalTaken, {}}));
    // Bytes after a refusal are no code.
    EXPECT_EQ(decoded<RegistrationReply>(hexBytes("00 01 03 41"), Edition::V2013),
              (RegistrationReply{1, RegistrationResult::TerminalTaken, {}}));

    // Authentication: the code alone before 2019; with length, IMEI and software version after.
    EXPECT_EQ(decoded<Authentication>(hexBytes("61 62 63 31 32 33"), Edition::V2013),
              (Authentication{"abc123", {}, {}}));
    EXPECT_EQ(
        decoded<Authentication>(hexBytes("06 61 62 63 31 32 33"
                                         " 38 36 30 31 32 33 34 35 36 37 38 39 30 31 32" // IMEI
                                         " 56 31 2e 32 2e 33 00 00 00 00 00 00 00 00 00 00 00 00 00 00"),
                                Edition::V2019),
        (Authentication{"abc123", "860123456789012", "V1.2.3"}));

    // General replies.
    EXPECT_EQ(decoded<PlatformReply>(hexBytes("00 07 02 00 00"), Edition::V2013),
              (PlatformReply{7, Msg::Location, Result::Ok}));
    EXPECT_EQ(decoded<TerminalReply>(hexBytes("00 08 83 00 03"), Edition::V2019),
              (TerminalReply{8, Msg::TextMessage, Result::Unsupported}));

    // Retransmission request: packages 2 and 5 of the message that began with flow 16; the
    // count is a BYTE before 2019, a WORD in 2019.
    const RetransmissionRequest again{16, {2, 5}};
    // 2013: flow 0x0010, count byte 02, then two WORD ids. The 2019 body differs only in its WORD
    // count 00 02.
    EXPECT_EQ(decoded<RetransmissionRequest>(hexBytes("00 10 02 00 02 00 05"), Edition::V2013), again);
    EXPECT_EQ(decoded<RetransmissionRequest>(hexBytes("00 10 00 02 00 02 00 05"), Edition::V2019), again);

    // Alarm confirmation of the emergency alarm reported with flow 7.
    EXPECT_EQ(decoded<AlarmConfirmation>(hexBytes("00 07 00 00 00 01"), Edition::V2013),
              (AlarmConfirmation{7, Alarm::Emergency}));

    // Text "测试" shown and read aloud; 2019 adds the type.
    EXPECT_EQ(decoded<TextMessage>(hexBytes("0c b2 e2 ca d4"), Edition::V2013),
              (TextMessage{TextFlag::Display | TextFlag::Tts, TextMessage::Notice, hexBytes("b2 e2 ca d4")}));
    EXPECT_EQ(
        decoded<TextMessage>(hexBytes("0c 02 b2 e2 ca d4"), Edition::V2019),
        (TextMessage{TextFlag::Display | TextFlag::Tts, TextMessage::Service, hexBytes("b2 e2 ca d4")}));

    // Query two parameters.
    EXPECT_EQ(decoded<QueryParameters>(hexBytes("02 00 00 00 01 00 00 00 13"), Edition::V2013),
              (QueryParameters{{Param::HeartbeatInterval, Param::MainServerAddress}}));

    // Camera: three photos, 5 s apart, uploaded, 800x600, quality 2.
    EXPECT_EQ(decoded<CameraCommand>(hexBytes("01 00 03 00 05 00 03 02 80 40 40 80"), Edition::V2013),
              (CameraCommand{1, 3, 5, 0, Resolution::R800x600, 2, 128, 64, 64, 128}));
    // Flow 42, result 0, WORD count 2, then the DWORD ids 123 and 124.
    EXPECT_EQ(decoded<CameraReply>(hexBytes("00 2a 00 00 02 00 00 00 7b 00 00 00 7c"), Edition::V2013),
              (CameraReply{42, CameraResult::Ok, {123, 124}}));
    // After a failure the count and ids mean nothing (some terminals send them anyway).
    EXPECT_EQ(decoded<CameraReply>(hexBytes("00 2a 02"), Edition::V2013),
              (CameraReply{42, CameraResult::NoSuchChannel, {}}));
    // A failed reply followed by count bytes decodes the same as the bare one; those bytes are not
    // refused as left over.
    EXPECT_EQ(decoded<CameraReply>(hexBytes("00 2a 01 00 00"), Edition::V2013),
              (CameraReply{42, CameraResult::Failed, {}}));

    // Multimedia: event, and the reply that all (or packages 3 and 7) must come again.
    EXPECT_EQ(decoded<MediaEvent>(hexBytes("00 00 00 7b 00 00 01 01"), Edition::V2013),
              (MediaEvent{123, Media::Image, Media::Jpeg, Media::Timed, 1}));
    // With nothing after the id the list is empty, meaning every package arrived. Otherwise a
    // count byte and WORD ids follow.
    EXPECT_EQ(decoded<MediaDataReply>(hexBytes("00 00 00 7b"), Edition::V2013), (MediaDataReply{123, {}}));
    EXPECT_EQ(decoded<MediaDataReply>(hexBytes("00 00 00 7b 02 00 03 00 07"), Edition::V2013),
              (MediaDataReply{123, {3, 7}}));

    // Empty bodies.
    EXPECT_EQ(decoded<Heartbeat>({}, Edition::V2013), Heartbeat());
}

// From 2013 on, the 28-byte fixed location part sits between the 8-byte media head and the data. A
// 2011 body goes straight from the head to the data.
TEST(Jt808Messages, MediaDataCarriesALocationFrom2013On)
{
    const QByteArray head = hexBytes("00 00 00 7b 00 00 00 02"); // media 123, JPEG photo, channel 2
    const QByteArray location = hexBytes("00 00 00 00 00 00 00 03 01 d2 a1 f2 06 cf a4 02"
                                         " 00 00 00 00 00 00 24 03 15 08 00 00");
    // The data includes 7e and 7d, which must come out unchanged, since only the frame layer
    // escapes them.
    const QByteArray jpeg = hexBytes("ff d8 ff e0 7e 7d");

    // Everything after the head and the 28 location bytes is taken as data.
    const auto m2013 = decoded<MediaData>(head + location + jpeg, Edition::V2013);
    EXPECT_EQ(m2013.mediaId, 123u);
    EXPECT_EQ(m2013.channel, 2);
    EXPECT_EQ(m2013.location.latitude, 30581234u);
    EXPECT_EQ(m2013.location.time, BcdTime::fromFields(24, 3, 15, 8, 0, 0));
    EXPECT_EQ(m2013.data, jpeg);

    const auto m2011 = decoded<MediaData>(head + jpeg, Edition::V2011);
    // A 2011 body has no location, so the field stays default.
    EXPECT_EQ(m2011.location, LocationReport());
    EXPECT_EQ(m2011.data, jpeg);

    // The location starts at byte 8 and gets 27 of its 28 bytes.
    expectRefused({refusal<MediaData>("location cut", head + location.first(27), Edition::V2013,
                                      "ends in location at byte 8: 28 bytes needed, 27 left")});
}

// Decodes driver identity bodies of 2011, 2013 and 2019, and refuses cut or overlong ones with the
// offset at which they fail.
TEST(Jt808Messages, DriverIdentityOfEachEdition)
{
    const QByteArray name = hexBytes("d5 c5 c8 fd");            // 张三
    const QByteArray authority = hexBytes("bd bb cd a8 be d6"); // 交通局
    const QByteArray certificate = "123456789012345678";
    const QByteArray idCard = "11010119900101123X";
    // 2013 layout: state, BCD time, read result, length-prefixed name, 20-byte certificate,
    // length-prefixed authority and BCD validity date.
    const char *onDuty2013 =
        "01"                                                           // card inserted
        " 24 03 15 08 00 00"                                           // 2024-03-15 08:00:00
        " 00"                                                          // card read
        " 04 d5 c5 c8 fd"                                              // name
        " 31 32 33 34 35 36 37 38 39 30 31 32 33 34 35 36 37 38 00 00" // certificate (20)
        " 06 bd bb cd a8 be d6"                                        // authority
        " 20 30 12 31";                                                // valid until 2030-12-31
    // The 18-character ID card padded with two zeros to its 20-byte field.
    const QByteArray idCardField = hexBytes("31 31 30 31 30 31 31 39 39 30 30 31 30 31 31 32 33 58 00 00");

    // onDuty never sets state or readResult yet must match the bytes 01 and 00, so the defaults
    // stand for an inserted card read without error.
    DriverIdentity onDuty;
    onDuty.time = BcdTime::fromFields(24, 3, 15, 8, 0, 0);
    onDuty.name = name;
    // The 18-byte certificate must equal the decoded 20-byte field, so decoding drops the two
    // padding zeros.
    onDuty.certificate = certificate;
    onDuty.authority = authority;
    onDuty.validUntil = {0x20, 0x30, 0x12, 0x31};
    EXPECT_EQ(decoded<DriverIdentity>(hexBytes(onDuty2013), Edition::V2013), onDuty);

    DriverIdentity onDuty2019 = onDuty;
    onDuty2019.idCard = idCard;
    // 2019 appends only the 20-byte ID card to the 2013 layout.
    EXPECT_EQ(decoded<DriverIdentity>(hexBytes(onDuty2013) + idCardField, Edition::V2019), onDuty2019);

    DriverIdentity offDuty;
    offDuty.state = DriverState::CardRemoved;
    offDuty.time = BcdTime::fromFields(24, 3, 15, 18, 0, 0);
    // A removed card carries only state and time: 7 bytes.
    EXPECT_EQ(decoded<DriverIdentity>(hexBytes("02 24 03 15 18 00 00"), Edition::V2013), offDuty);
    // With the card removed no driver fields exist, so hasDriver is false.
    EXPECT_FALSE(offDuty.hasDriver(Edition::V2013));

    DriverIdentity locked;
    locked.time = onDuty.time;
    locked.readResult = CardRead::CardLocked;
    // A non-zero read result ends the body after 8 bytes, and the driver fields stay empty.
    EXPECT_EQ(decoded<DriverIdentity>(hexBytes("01 24 03 15 08 00 00 02"), Edition::V2013), locked);

    DriverIdentity old;
    old.name = name;
    old.idCard = idCard;
    old.certificate = certificate;
    old.authority = "ABC";
    // 2011 layout: length-prefixed name, 20-byte ID card, 40-byte certificate (18 characters plus
    // 22 zeros) and length-prefixed authority, with no state or time.
    EXPECT_EQ(decoded<DriverIdentity>(hexBytes("04 d5 c5 c8 fd") + idCardField + certificate + zeros(22)
                                          + hexBytes("03 41 42 43"),
                                      Edition::V2011),
              old);
    EXPECT_TRUE(old.hasDriver(Edition::V2011));

    // Worked offsets: 1+6+1+5+20+7+4 = 44 bytes come before the ID card. In the last case the name
    // length 09 sits at byte 8, leaving 2 bytes from byte 9.
    expectRefused({
        refusal<DriverIdentity>("2019 without the ID card", hexBytes(onDuty2013), Edition::V2019,
                                "ends in ID card number at byte 44: 20 bytes needed, 0 left"),
        refusal<DriverIdentity>("removed card with more", hexBytes("02 24 03 15 18 00 00 00"), Edition::V2013,
                                "1 bytes left over after the last field at byte 7"),
        refusal<DriverIdentity>("name longer than the body", hexBytes("01 24 03 15 08 00 00 00 09 d5 c5"),
                                Edition::V2013, "ends in driver name at byte 9: 9 bytes needed, 2 left"),
    });
}

// Body: a count byte, then for each parameter a DWORD id, a length byte and the value.
TEST(Jt808Parameters, SetParametersBody)
{
    const QByteArray body =
        hexBytes("06"                                                        // six parameters
                 " 00 00 00 01 04 00 00 00 1e"                               // heartbeat every 30 s
                 " 00 00 00 29 04 00 00 00 0a"                               // report every 10 s
                 " 00 00 00 55 04 00 00 00 50"                               // top speed 80 km/h
                 " 00 00 00 56 04 00 00 00 0f"                               // for 15 s
                 " 00 00 00 13 0e 67 70 73 2e 65 78 61 6d 70 6c 65 2e 63 6e" // "gps.example.cn"
                 " 00 00 f0 01 02 ab cd");                                   // a vendor id: bytes
    // An id with no known type keeps its raw bytes in a brace-built Parameter and encodes back as
    // given.
    const SetParameters want{{
        Parameter::fromDword(Param::HeartbeatInterval, 30),
        Parameter::fromDword(Param::DefaultReportInterval, 10),
        Parameter::fromDword(Param::TopSpeed, 80),
        Parameter::fromDword(Param::OverspeedDuration, 15),
        Parameter::fromText(Param::MainServerAddress, "gps.example.cn"),
        {0xf001, hexBytes("ab cd")},
    }};
    EXPECT_EQ(decoded<SetParameters>(body, Edition::V2013), want);
    EXPECT_EQ(encoded(want, Edition::V2013), body);

    // Flow 42 and count 1, then the same id, length and value layout as SetParameters.
    const auto answer =
        decoded<ParameterAnswer>(hexBytes("00 2a 01 00 00 00 01 04 00 00 00 3c"), Edition::V2013);
    EXPECT_EQ(answer.replyFlow, 42);
    ASSERT_EQ(answer.parameters.size(), 1);
    EXPECT_EQ(answer.parameters[0].toDword(), 60u);

    // Each parameter takes at least 5 bytes for its id and length, so 2 need 10 where 9 are left.
    // In the under-count case one 6-byte parameter is read, leaving 6 bytes over.
    expectRefused({
        refusal<SetParameters>("count over the parameters", hexBytes("02 00 00 00 01 04 00 00 00 1e"),
                               Edition::V2013, "2 parameters cannot fit in 9 bytes"),
        refusal<SetParameters>("value cut", hexBytes("01 00 00 00 01 04 00 00 1e"), Edition::V2013,
                               "ends in parameter value at byte 6: 4 bytes needed, 3 left"),
        refusal<SetParameters>("count under the parameters",
                               hexBytes("01 00 00 00 01 01 05 00 00 00 02 01 06"), Edition::V2013,
                               "6 bytes left over"),
        refusal<ParameterAnswer>("no count", hexBytes("00 2a"), Edition::V2013, "ends in parameter count"),
    });
}

// These cases pin width rules: a known id's value counts as a number only at its declared width,
// an unknown id's at 1, 2 or 4 bytes, and text has no number but still fits its type.
TEST(Jt808Parameters, TypedValues)
{
    struct Case
    {
        Parameter p;
        std::optional<quint32> number;
        bool fits;
    };
    const Case cases[] = {
        {Parameter::fromDword(Param::HeartbeatInterval, 30), 30, true},
        {Parameter::fromWord(Param::HeartbeatInterval, 30), std::nullopt, false}, // a DWORD sent in 2 bytes
        {Parameter::fromWord(Param::FenceRadius, 500), 500, true},
        {Parameter::fromByte(Param::PlateColor, 2), 2, true},
        {Parameter::fromText(Param::MainServerAddress, "1.2.3.4"), std::nullopt, true},
        {{0xf001, hexBytes("01 02")}, 0x0102, true},          // unknown id: any width
        {{0xf002, hexBytes("01 02 03")}, std::nullopt, true}, // no number of 3 bytes
    };
    // The id is printed on failure to tell the cases apart.
    for (const Case &c : cases) {
        EXPECT_EQ(c.p.toNumber(), c.number) << c.p.id;
        EXPECT_EQ(c.p.fitsType(), c.fits) << c.p.id;
    }
    EXPECT_EQ(parameterType(Param::TopSpeed), ParamType::Dword);
    EXPECT_EQ(parameterType(Param::MainServerAddress), ParamType::Text);
    // An id outside the known table reports Unknown.
    EXPECT_EQ(parameterType(0xf001), ParamType::Unknown);
}

// Each refusal names where the body ran out or how much was left over.
TEST(Jt808Messages, RefusalsOfShortAndInconsistentBodies)
{
    // Worked: TerminalReply needs 2+2+1 bytes, so a 4-byte body ends in the result. Read as 2019,
    // the count bytes 02 00 make 512 ids with 3 bytes left.
    expectRefused({
        refusal<TerminalReply>("reply cut", hexBytes("00 07 02 00"), Edition::V2013,
                               "ends in result at byte 4"),
        refusal<PlatformReply>("reply with more", hexBytes("00 07 02 00 00 00"), Edition::V2013,
                               "1 bytes left over"),
        refusal<Heartbeat>("heartbeat with a body", hexBytes("00"), Edition::V2013,
                           "message 0x0002: a body of 1 bytes where none belongs"),
        refusal<Authentication>("2019 code longer than the body", hexBytes("09 61 62"), Edition::V2019,
                                "ends in authentication code"),
        refusal<Authentication>(
            "2019 without software version", hexBytes("01 61 38 36 30 31 32 33 34 35 36 37 38 39 30 31 32"),
            Edition::V2019, "ends in software version at byte 17: 20 bytes needed, 0 left"),
        refusal<RetransmissionRequest>("2013 body read as 2019", hexBytes("00 10 02 00 02 00 05"),
                                       Edition::V2019, "512 package ids cannot fit in 3 bytes"),
        refusal<RetransmissionRequest>("count over the ids", hexBytes("00 10 03 00 02 00 05"), Edition::V2013,
                                       "3 package ids cannot fit in 4 bytes"),
        refusal<AlarmConfirmation>("types cut", hexBytes("00 07 00 00 01"), Edition::V2013,
                                   "ends in alarm types"),
        refusal<TextMessage>("2019 without type", hexBytes("0c"), Edition::V2019, "ends in text type"),
        refusal<QueryParameters>("ids cut", hexBytes("02 00 00 00 01 00 00"), Edition::V2013,
                                 "2 parameter ids cannot fit in 6 bytes"),
        refusal<MediaEvent>("event cut", hexBytes("00 00 00 7b 00 00 01"), Edition::V2013, "ends in channel"),
        refusal<MediaDataReply>("ids cut", hexBytes("00 00 00 7b 02 00 03"), Edition::V2013,
                                "2 package ids cannot fit in 2 bytes"),
        refusal<CameraCommand>("command cut", hexBytes("01 00 03 00 05 00 03 02 80 40 40"), Edition::V2013,
                               "ends in chroma"),
        refusal<CameraReply>("ids cut", hexBytes("00 2a 00 00 02 00 00 00 7b"), Edition::V2013,
                             "2 media ids cannot fit in 4 bytes"),
    });
}

// Encoders refuse values wider than their field or count and name the field and sizes in the
// message.
TEST(Jt808Messages, EncodersRefuseWhatAFieldCannotHold)
{
    struct Case
    {
        const char *what;
        std::function<bool(QString *)> encode;
        const char *reason;
    };
    // Captures the message and edition by value, so each case's function holds its own copy.
    auto encodes = [](auto msg, Edition edition) {
        return [msg, edition](QString *error) {
            QByteArray out;
            return encode(msg, edition, out, error);
        };
    };
    // 256 ids, one more than a one-byte count holds; their values, all zero, do not matter here.
    QList<quint16> ids256(256);
    SetParameters many;
    // 256 one-byte parameters: every value fits, but the count overflows.
    many.parameters.fill(Parameter::fromByte(0xf000, 1), 256);
    DriverIdentity longName;
    longName.name = QByteArray(256, 'x');
    const Case cases[] = {
        {"2019 manufacturer", encodes(Registration{0, 0, QByteArray(12, 'M'), {}, {}, 0, {}}, Edition::V2019),
         "manufacturer id of 12 bytes does not fit its 11-byte field"},
        {"2013 terminal id", encodes(Registration{0, 0, {}, {}, "12345678", 0, {}}, Edition::V2013),
         "terminal id of 8 bytes does not fit its 7-byte field"},
        {"registration reply", encodes(RegistrationReply{1, RegistrationResult::Ok, {}}, Edition::V2013),
         "result 0 needs an authentication code"},
        {"IMEI", encodes(Authentication{"a", QByteArray(16, '8'), {}}, Edition::V2019),
         "IMEI of 16 bytes does not fit its 15-byte field"},
        {"2013 retransmission", encodes(RetransmissionRequest{1, ids256}, Edition::V2013),
         "256 package ids do not fit a one-byte count"},
        {"256 parameters", encodes(many, Edition::V2013), "256 parameters do not fit a one-byte count"},
        {"parameter value", encodes(SetParameters{{{1, QByteArray(256, 'v')}}}, Edition::V2013),
         "parameter value of 256 bytes is longer than 255"},
        {"driver name", encodes(longName, Edition::V2013), "driver name of 256 bytes is longer than 255"},
        {"media ids", encodes(MediaDataReply{1, ids256}, Edition::V2013), "256 package ids do not fit"},
    };
    for (const Case &c : cases) {
        QString error;
        EXPECT_FALSE(c.encode(&error)) << c.what;
        EXPECT_TRUE(error.contains(QLatin1String(c.reason))) << c.what << ": " << error.toStdString();
    }
    // WORD count in 2019.
    EXPECT_TRUE(encodes(RetransmissionRequest{1, ids256}, Edition::V2019)(nullptr));
}

// Each message built below must compare equal after being encoded and decoded with its edition.
// Widths are pushed to their edges, such as full 255-byte strings and all-ones ids.
TEST(Jt808Messages, EveryEncoderReadsBack)
{
    // 300 ids need a WORD count, so only the 2019 retransmission uses them.
    QList<quint16> ids300;
    for (int i = 0; i < 300; ++i)
        ids300.append(quint16(i * 3 + 1));

    DriverIdentity on2013;
    on2013.time = BcdTime::fromFields(24, 3, 15, 8, 0, 0);
    on2013.name = hexBytes("d5 c5 c8 fd");
    on2013.certificate = QByteArray(20, '9');
    // 255 is the most a one-byte length can declare.
    on2013.authority = QByteArray(255, 'a');
    on2013.validUntil = {0x20, 0x30, 0x12, 0x31};
    DriverIdentity on2019 = on2013;
    on2019.idCard = QByteArray(20, 'X');
    // Only the read result is set: a failed read carries no driver fields.
    DriverIdentity failed;
    failed.readResult = CardRead::ChecksumError;
    DriverIdentity removed;
    removed.state = DriverState::CardRemoved;
    DriverIdentity old;
    old.name = "n";
    old.idCard = "1";
    old.certificate = QByteArray(40, 'c');

    LocationReport location;
    location.latitude = 1;
    // Year 99 and 12-31 23:59:59, the largest values the BCD fields take.
    location.time = BcdTime::fromFields(99, 12, 31, 23, 59, 59);
    location.satellites = 4;
    // 300 bytes of 0x7e as data: the body keeps frame-flag bytes raw.
    MediaData media{0xffffffff, Media::Video, Media::Wmv, Media::DoorSpeed, 9, {}, QByteArray(300, '\x7e')};
    MediaData media2013 = media;
    // Cleared before the copy because the media body holds only the 28 fixed location bytes and
    // reads everything after them as data. The plain location cases below use the same report.
    location.satellites.reset();
    media2013.location = location;

    runAll({
        roundTrip("terminal reply", TerminalReply{0xffff, 0x8300, Result::BadMessage}, Edition::V2013),
        roundTrip("platform reply", PlatformReply{1, Msg::Location, Result::AlarmConfirmed}, Edition::V2019),
        roundTrip("heartbeat", Heartbeat(), Edition::V2013),
        roundTrip("deregistration", Deregistration(), Edition::V2019),
        roundTrip("query all parameters", QueryAllParameters(), Edition::V2013),
        roundTrip("location query", LocationQuery(), Edition::V2013),
        roundTrip("registration 2011", Registration{1, 2, "ABCDE", "12345678", "1234567", 1, "plate"},
                  Edition::V2011),
        roundTrip("registration 2013",
                  Registration{0xffff, 0xffff, "A", QByteArray(20, 'm'), "T1", 0, "LSVAU2180N2123456"},
                  Edition::V2013),
        roundTrip("registration 2019",
                  Registration{44, 304, QByteArray(11, 'M'), QByteArray(30, 'm'), QByteArray(30, 't'), 9, {}},
                  Edition::V2019),
        roundTrip("registration reply", RegistrationReply{7, RegistrationResult::Ok, "code-7e\x7e"},
                  Edition::V2013),
        roundTrip("registration refused", RegistrationReply{7, RegistrationResult::NoSuchTerminal, {}},
                  Edition::V2019),
        roundTrip("authentication 2013", Authentication{"code", {}, {}}, Edition::V2013),
        roundTrip("authentication 2019",
                  Authentication{QByteArray(255, 'c'), "860123456789012", QByteArray(20, 'v')},
                  Edition::V2019),
        roundTrip("set parameters",
                  SetParameters{{Parameter::fromDword(Param::TopSpeed, 120),
                                 Parameter::fromText(Param::MainServerAddress, QByteArray(255, 'h')),
                                 {0x12345678, {}}}},
                  Edition::V2013),
        roundTrip("set no parameters", SetParameters(), Edition::V2013),
        roundTrip("query parameters", QueryParameters{{1, 0x29, 0xffffffff}}, Edition::V2019),
        roundTrip("parameter answer", ParameterAnswer{9, {Parameter::fromWord(Param::FenceRadius, 300)}},
                  Edition::V2013),
        roundTrip("retransmission 2013", RetransmissionRequest{0xfff0, {1, 2, 255}}, Edition::V2013),
        roundTrip("retransmission 2019", RetransmissionRequest{3, ids300}, Edition::V2019),
        roundTrip("alarm confirmation", AlarmConfirmation{0, Alarm::NeedConfirmation}, Edition::V2013),
        roundTrip("text 2013", TextMessage{TextFlag::Emergency, TextMessage::Notice, hexBytes("b2 e2 ca d4")},
                  Edition::V2013),
        roundTrip("text 2019", TextMessage{TextFlag::Tts, TextMessage::Service, "x"}, Edition::V2019),
        roundTrip("driver on duty 2013", on2013, Edition::V2013),
        roundTrip("driver on duty 2019", on2019, Edition::V2019),
        roundTrip("card read failed", failed, Edition::V2013),
        roundTrip("card removed", removed, Edition::V2019),
        roundTrip("driver 2011", old, Edition::V2011),
        roundTrip("media event", MediaEvent{5, Media::Audio, Media::Wav, Media::Robbery, 3}, Edition::V2013),
        roundTrip("media data 2011", media, Edition::V2011),
        roundTrip("media data 2013", media2013, Edition::V2013),
        roundTrip("media data reply, all arrived", MediaDataReply{77, {}}, Edition::V2013),
        roundTrip("media data reply, send again", MediaDataReply{77, {1, 9, 255}}, Edition::V2013),
        roundTrip("camera command", CameraCommand{2, CameraCommand::kRecord, 60, 1, 8, 10, 0, 127, 127, 255},
                  Edition::V2013),
        roundTrip("camera reply", CameraReply{3, CameraResult::Ok, {1, 0xffffffff}}, Edition::V2013),
        roundTrip("camera failed", CameraReply{3, CameraResult::Failed, {}}, Edition::V2019),
        roundTrip("location", location, Edition::V2013),
        roundTrip("location answer", LocationAnswer{11, location}, Edition::V2019),
        roundTrip("location batch",
                  LocationBatch{LocationBatch::BlindArea, {location, location, LocationReport()}},
                  Edition::V2013),
        roundTrip("empty batch", LocationBatch(), Edition::V2013),
    });
}
