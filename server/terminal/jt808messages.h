#pragma once
// The message bodies fleetd's terminal side reads and writes besides positions and areas:
// replies, heartbeat, registration and authentication, parameters, driver identity, photos
// and other multimedia, text to the driver, retransmission requests.
//
// Every body has a struct with its id in kId and the pair
//   bool decode(QByteArrayView body, Edition, T &out, QString *error = nullptr);
//   bool encode(const T &msg, Edition, QByteArray &out, QString *error = nullptr);
// decode() checks every length before it reads and says why a body is short or inconsistent
// (a count the bytes do not hold, bytes left over after the layout); encode() appends to `out`
// and refuses a value its field cannot hold (a text longer than a fixed field, a count over
// 255) instead of cutting it. The edition is the one of the terminal's session: where the
// editions lay a body out differently (registration, authentication, retransmission request,
// text message, driver identity, multimedia data) each is handled.
#include "jt808frame.h"
#include "jt808location.h"
#include "jt808types.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <array>
#include <optional>

namespace Jt808 {

// ---- bodies without content: heartbeat, deregistration, query all parameters, location query

template <quint16 Id> struct EmptyBody
{
    static constexpr quint16 kId = Id;
    bool operator==(const EmptyBody &) const = default;
};
using Heartbeat = EmptyBody<Msg::Heartbeat>;
using Deregistration = EmptyBody<Msg::Deregistration>;
using QueryAllParameters = EmptyBody<Msg::QueryAllParameters>;
using LocationQuery = EmptyBody<Msg::LocationQuery>;

bool decodeEmpty(QByteArrayView body, quint16 id, QString *error);

template <quint16 Id> bool decode(QByteArrayView body, Edition, EmptyBody<Id> &, QString *error = nullptr)
{
    return decodeEmpty(body, Id, error);
}
template <quint16 Id> bool encode(const EmptyBody<Id> &, Edition, QByteArray &, QString * = nullptr)
{
    return true;
}

// ---- 0x0001 terminal general reply, 0x8001 platform general reply

// Results of the general replies (AlarmConfirmed from the platform only).
namespace Result {
constexpr quint8 Ok = 0;
constexpr quint8 Failed = 1;
constexpr quint8 BadMessage = 2;
constexpr quint8 Unsupported = 3;
constexpr quint8 AlarmConfirmed = 4;
} // namespace Result

// reply flow number WORD, reply message id WORD, result BYTE
struct TerminalReply
{
    static constexpr quint16 kId = Msg::TerminalReply;
    quint16 replyFlow = 0;
    quint16 replyId = 0;
    quint8 result = Result::Ok;
    bool operator==(const TerminalReply &) const = default;
};
bool decode(QByteArrayView body, Edition edition, TerminalReply &out, QString *error = nullptr);
bool encode(const TerminalReply &msg, Edition edition, QByteArray &out, QString *error = nullptr);

struct PlatformReply
{
    static constexpr quint16 kId = Msg::PlatformReply;
    quint16 replyFlow = 0;
    quint16 replyId = 0;
    quint8 result = Result::Ok;
    bool operator==(const PlatformReply &) const = default;
};
bool decode(QByteArrayView body, Edition edition, PlatformReply &out, QString *error = nullptr);
bool encode(const PlatformReply &msg, Edition edition, QByteArray &out, QString *error = nullptr);

// ---- 0x0100 registration, 0x8100 its reply

// province WORD, city WORD, manufacturer id, terminal model, terminal id (fixed widths, padded
// with NULs: 5/8/7 bytes in 2011, 5/20/7 in 2013, 11/30/30 in 2019), plate colour BYTE, plate
// STRING (the rest; the VIN when the colour is 0).
struct Registration
{
    static constexpr quint16 kId = Msg::Registration;
    quint16 province = 0;
    quint16 city = 0;
    QByteArray manufacturer;
    QByteArray model;
    QByteArray terminalId;
    quint8 plateColor = 0;
    QByteArray plate;
    bool operator==(const Registration &) const = default;
};
bool decode(QByteArrayView body, Edition edition, Registration &out, QString *error = nullptr);
bool encode(const Registration &msg, Edition edition, QByteArray &out, QString *error = nullptr);

// The edition a registering terminal speaks. A 2019 head says so; otherwise the body's length
// tells 2011 from 2013: the fixed part of a 2013 body alone is 37 bytes, more than a 2011 body
// with a plate of up to 11 bytes (a Chinese plate is at most 10 GBK bytes).
Edition registrationEdition(const Head &head, QByteArrayView body);

namespace RegistrationResult {
constexpr quint8 Ok = 0;
constexpr quint8 VehicleTaken = 1;   // the vehicle is registered to another terminal
constexpr quint8 NoSuchVehicle = 2;  // the vehicle is not in the store
constexpr quint8 TerminalTaken = 3;  // the terminal is registered to another vehicle
constexpr quint8 NoSuchTerminal = 4; // the terminal is not in the store
} // namespace RegistrationResult

// reply flow number WORD, result BYTE, authentication code STRING (with result 0 only)
struct RegistrationReply
{
    static constexpr quint16 kId = Msg::RegistrationReply;
    quint16 replyFlow = 0;
    quint8 result = RegistrationResult::Ok;
    QByteArray authCode;
    bool operator==(const RegistrationReply &) const = default;
};
bool decode(QByteArrayView body, Edition edition, RegistrationReply &out, QString *error = nullptr);
bool encode(const RegistrationReply &msg, Edition edition, QByteArray &out, QString *error = nullptr);

// ---- 0x0102 authentication

// 2011/2013: the code STRING (the whole body). 2019: code length BYTE, code STRING, IMEI
// BYTE[15], software version BYTE[20] (padded with NULs).
struct Authentication
{
    static constexpr quint16 kId = Msg::Authentication;
    QByteArray code;
    QByteArray imei;            // 2019
    QByteArray softwareVersion; // 2019
    bool operator==(const Authentication &) const = default;
};
bool decode(QByteArrayView body, Edition edition, Authentication &out, QString *error = nullptr);
bool encode(const Authentication &msg, Edition edition, QByteArray &out, QString *error = nullptr);

// ---- terminal parameters: 0x8103 set, 0x8104 query all, 0x8106 query given, 0x0104 answer

namespace Param {
constexpr quint32 HeartbeatInterval = 0x0001;          // DWORD, s
constexpr quint32 TcpReplyTimeout = 0x0002;            // DWORD, s
constexpr quint32 TcpRetries = 0x0003;                 // DWORD
constexpr quint32 MainServerApn = 0x0010;              // STRING
constexpr quint32 MainServerAddress = 0x0013;          // STRING, IP or domain name
constexpr quint32 BackupServerAddress = 0x0017;        // STRING
constexpr quint32 ServerTcpPort = 0x0018;              // DWORD (2011/2013)
constexpr quint32 ReportStrategy = 0x0020;             // DWORD: 0 timed, 1 by distance, 2 both
constexpr quint32 ReportScheme = 0x0021;               // DWORD: 0 by ACC, 1 by login and ACC
constexpr quint32 SleepReportInterval = 0x0027;        // DWORD, s
constexpr quint32 EmergencyReportInterval = 0x0028;    // DWORD, s
constexpr quint32 DefaultReportInterval = 0x0029;      // DWORD, s
constexpr quint32 DefaultReportDistance = 0x002c;      // DWORD, m
constexpr quint32 TurnAngle = 0x0030;                  // DWORD, degrees
constexpr quint32 FenceRadius = 0x0031;                // WORD, m
constexpr quint32 MonitorPhone = 0x0040;               // STRING
constexpr quint32 AlarmMask = 0x0050;                  // DWORD, Alarm bits
constexpr quint32 TopSpeed = 0x0055;                   // DWORD, km/h
constexpr quint32 OverspeedDuration = 0x0056;          // DWORD, s
constexpr quint32 ContinuousDrivingLimit = 0x0057;     // DWORD, s
constexpr quint32 DailyDrivingLimit = 0x0058;          // DWORD, s
constexpr quint32 MinimumRest = 0x0059;                // DWORD, s
constexpr quint32 MaximumParking = 0x005a;             // DWORD, s
constexpr quint32 OverspeedWarningDifference = 0x005b; // WORD, 1/10 km/h
constexpr quint32 FatigueWarningDifference = 0x005c;   // WORD, s
constexpr quint32 Odometer = 0x0080;                   // DWORD, 1/10 km
constexpr quint32 Province = 0x0081;                   // WORD
constexpr quint32 City = 0x0082;                       // WORD
constexpr quint32 Plate = 0x0083;                      // STRING
constexpr quint32 PlateColor = 0x0084;                 // BYTE
constexpr quint32 GnssMode = 0x0090;                   // BYTE
} // namespace Param

enum class ParamType : quint8 { Unknown, Byte, Word, Dword, Text };
// The value type of the ids this codec knows; Unknown for the others (kept as bytes).
ParamType parameterType(quint32 id);

// A parameter as it travels: id DWORD, length BYTE, value. Values of unknown ids stay bytes.
struct Parameter
{
    quint32 id = 0;
    QByteArray value;

    static Parameter fromByte(quint32 id, quint8 v);
    static Parameter fromWord(quint32 id, quint16 v);
    static Parameter fromDword(quint32 id, quint32 v);
    static Parameter fromText(quint32 id, QByteArrayView gbk);
    // The value as a number when it has that width; empty otherwise.
    std::optional<quint8> toByte() const;
    std::optional<quint16> toWord() const;
    std::optional<quint32> toDword() const;
    // The value read as its id's type says, or with any width for an unknown id: 1, 2, 4 bytes.
    std::optional<quint32> toNumber() const;
    // Whether the value has the width its id's type needs (texts and unknown ids: any).
    bool fitsType() const;

    bool operator==(const Parameter &) const = default;
};

// count BYTE, then the parameters.
struct SetParameters
{
    static constexpr quint16 kId = Msg::SetParameters;
    QList<Parameter> parameters;
    bool operator==(const SetParameters &) const = default;
};
bool decode(QByteArrayView body, Edition edition, SetParameters &out, QString *error = nullptr);
bool encode(const SetParameters &msg, Edition edition, QByteArray &out, QString *error = nullptr);

// count BYTE, ids DWORD each.
struct QueryParameters
{
    static constexpr quint16 kId = Msg::QueryParameters;
    QList<quint32> ids;
    bool operator==(const QueryParameters &) const = default;
};
bool decode(QByteArrayView body, Edition edition, QueryParameters &out, QString *error = nullptr);
bool encode(const QueryParameters &msg, Edition edition, QByteArray &out, QString *error = nullptr);

// reply flow number WORD, count BYTE, then the parameters.
struct ParameterAnswer
{
    static constexpr quint16 kId = Msg::ParameterAnswer;
    quint16 replyFlow = 0;
    QList<Parameter> parameters;
    bool operator==(const ParameterAnswer &) const = default;
};
bool decode(QByteArrayView body, Edition edition, ParameterAnswer &out, QString *error = nullptr);
bool encode(const ParameterAnswer &msg, Edition edition, QByteArray &out, QString *error = nullptr);

// ---- 0x8003 retransmission request

// first flow number of the message WORD, count (BYTE before 2019, WORD in 2019), package
// indexes WORD each.
struct RetransmissionRequest
{
    static constexpr quint16 kId = Msg::RetransmissionRequest;
    quint16 firstFlow = 0;
    QList<quint16> packageIds;
    bool operator==(const RetransmissionRequest &) const = default;
};
bool decode(QByteArrayView body, Edition edition, RetransmissionRequest &out, QString *error = nullptr);
bool encode(const RetransmissionRequest &msg, Edition edition, QByteArray &out, QString *error = nullptr);

// ---- 0x8203 alarm confirmation

// flow number of the alarm's report WORD (0: every alarm of these types), alarm types DWORD
// (Alarm bits, those of Alarm::NeedConfirmation).
struct AlarmConfirmation
{
    static constexpr quint16 kId = Msg::AlarmConfirmation;
    quint16 alarmFlow = 0;
    quint32 alarmTypes = 0;
    bool operator==(const AlarmConfirmation &) const = default;
};
bool decode(QByteArrayView body, Edition edition, AlarmConfirmation &out, QString *error = nullptr);
bool encode(const AlarmConfirmation &msg, Edition edition, QByteArray &out, QString *error = nullptr);

// ---- 0x8300 text message

namespace TextFlag {
constexpr quint8 Emergency = 0x01;
constexpr quint8 Display = 0x04;     // on the terminal's display
constexpr quint8 Tts = 0x08;         // read aloud
constexpr quint8 Advertising = 0x10; // on the advertising screen (2013)
constexpr quint8 CanFault = 0x20;    // a CAN fault code rather than navigation text
} // namespace TextFlag

// flags BYTE, [2019: type BYTE, 1 notice, 2 service], text STRING (GBK, the rest).
struct TextMessage
{
    static constexpr quint16 kId = Msg::TextMessage;
    enum Type : quint8 { Notice = 1, Service = 2 };
    quint8 flags = TextFlag::Display;
    quint8 type = Notice; // 2019 only
    QByteArray text;
    bool operator==(const TextMessage &) const = default;
};
bool decode(QByteArrayView body, Edition edition, TextMessage &out, QString *error = nullptr);
bool encode(const TextMessage &msg, Edition edition, QByteArray &out, QString *error = nullptr);

// ---- 0x0702 driver identity

namespace DriverState {
constexpr quint8 CardInserted = 1; // on duty
constexpr quint8 CardRemoved = 2;  // off duty
} // namespace DriverState

namespace CardRead {
constexpr quint8 Ok = 0;
constexpr quint8 KeyRefused = 1;
constexpr quint8 CardLocked = 2;
constexpr quint8 CardPulled = 3;
constexpr quint8 ChecksumError = 4;
} // namespace CardRead

// 2011: name length BYTE, name, ID card number BYTE[20], qualification certificate BYTE[40],
//       authority length BYTE, authority.
// 2013: state BYTE, time BCD[6]; with state 1: read result BYTE; with result 0: name length
//       BYTE, name, certificate BYTE[20], authority length BYTE, authority, valid until
//       BCD[4] (YYYYMMDD). 2019 adds the ID card number BYTE[20] at the end.
struct DriverIdentity
{
    static constexpr quint16 kId = Msg::DriverIdentity;
    quint8 state = DriverState::CardInserted; // 2013 on
    BcdTime time;                             // 2013 on
    quint8 readResult = CardRead::Ok;         // 2013 on, with CardInserted
    QByteArray name;
    QByteArray certificate;
    QByteArray authority;
    std::array<quint8, 4> validUntil{}; // 2013 on, BCD YYYYMMDD
    QByteArray idCard;                  // 2011 and 2019
    // Whether the driver's fields are in the body (always in 2011; after a good card read
    // later).
    bool hasDriver(Edition edition) const;
    bool operator==(const DriverIdentity &) const = default;
};
bool decode(QByteArrayView body, Edition edition, DriverIdentity &out, QString *error = nullptr);
bool encode(const DriverIdentity &msg, Edition edition, QByteArray &out, QString *error = nullptr);

// ---- multimedia: 0x0800 event, 0x0801 data, 0x8800 data reply, 0x8801 camera, 0x0805 reply

namespace Media {
constexpr quint8 Image = 0, Audio = 1, Video = 2;                            // type
constexpr quint8 Jpeg = 0, Tif = 1, Mp3 = 2, Wav = 3, Wmv = 4;               // format
constexpr quint8 PlatformCommand = 0, Timed = 1, Robbery = 2, Collision = 3; // event
constexpr quint8 DoorOpened = 4, DoorClosed = 5, DoorSpeed = 6, Distance = 7;
} // namespace Media

// media id DWORD, type BYTE, format BYTE, event BYTE, channel BYTE.
struct MediaEvent
{
    static constexpr quint16 kId = Msg::MediaEvent;
    quint32 mediaId = 0;
    quint8 type = Media::Image;
    quint8 format = Media::Jpeg;
    quint8 event = Media::PlatformCommand;
    quint8 channel = 1;
    bool operator==(const MediaEvent &) const = default;
};
bool decode(QByteArrayView body, Edition edition, MediaEvent &out, QString *error = nullptr);
bool encode(const MediaEvent &msg, Edition edition, QByteArray &out, QString *error = nullptr);

// As MediaEvent, then (2013 on) the 28-byte fixed part of a location report, then the data.
// A picture of some size comes as sub-packages; this is the body after they are joined.
struct MediaData
{
    static constexpr quint16 kId = Msg::MediaData;
    quint32 mediaId = 0;
    quint8 type = Media::Image;
    quint8 format = Media::Jpeg;
    quint8 event = Media::PlatformCommand;
    quint8 channel = 1;
    LocationReport location; // fixed part only; not in 2011
    QByteArray data;
    bool operator==(const MediaData &) const = default;
};
bool decode(QByteArrayView body, Edition edition, MediaData &out, QString *error = nullptr);
bool encode(const MediaData &msg, Edition edition, QByteArray &out, QString *error = nullptr);

// media id DWORD; when packages are to be sent again: count BYTE, package indexes WORD each.
// A body of the id alone says all packages arrived.
struct MediaDataReply
{
    static constexpr quint16 kId = Msg::MediaDataReply;
    quint32 mediaId = 0;
    QList<quint16> packageIds;
    bool operator==(const MediaDataReply &) const = default;
};
bool decode(QByteArrayView body, Edition edition, MediaDataReply &out, QString *error = nullptr);
bool encode(const MediaDataReply &msg, Edition edition, QByteArray &out, QString *error = nullptr);

namespace Resolution {
constexpr quint8 R320x240 = 1, R640x480 = 2, R800x600 = 3, R1024x768 = 4;
constexpr quint8 R176x144 = 5, R352x288 = 6, R704x288 = 7, R704x576 = 8;
} // namespace Resolution

// channel BYTE, command WORD (0 stop, 0xffff record video, otherwise the number of photos),
// interval WORD (s between photos, or the recording time), save flag BYTE (1 keep on the
// terminal, 0 upload), resolution BYTE, quality BYTE (1 best .. 10), brightness BYTE,
// contrast BYTE, saturation BYTE, chroma BYTE.
struct CameraCommand
{
    static constexpr quint16 kId = Msg::CameraCommand;
    static constexpr quint16 kStop = 0;
    static constexpr quint16 kRecord = 0xffff;
    quint8 channel = 1;
    quint16 command = 1;
    quint16 interval = 0;
    quint8 save = 0;
    quint8 resolution = Resolution::R640x480;
    quint8 quality = 5;
    quint8 brightness = 128;
    quint8 contrast = 64;
    quint8 saturation = 64;
    quint8 chroma = 128;
    bool operator==(const CameraCommand &) const = default;
};
bool decode(QByteArrayView body, Edition edition, CameraCommand &out, QString *error = nullptr);
bool encode(const CameraCommand &msg, Edition edition, QByteArray &out, QString *error = nullptr);

namespace CameraResult {
constexpr quint8 Ok = 0;
constexpr quint8 Failed = 1;
constexpr quint8 NoSuchChannel = 2;
} // namespace CameraResult

// reply flow number WORD, result BYTE; with result 0: count WORD, media ids DWORD each.
struct CameraReply
{
    static constexpr quint16 kId = Msg::CameraReply;
    quint16 replyFlow = 0;
    quint8 result = CameraResult::Ok;
    QList<quint32> mediaIds;
    bool operator==(const CameraReply &) const = default;
};
bool decode(QByteArrayView body, Edition edition, CameraReply &out, QString *error = nullptr);
bool encode(const CameraReply &msg, Edition edition, QByteArray &out, QString *error = nullptr);

} // namespace Jt808
