#pragma once
// The small value types that the terminal protocol codec of fleetd shares between the frame
// head, the message bodies and the sub-package assembler: the protocol edition a terminal
// speaks, its phone number (BCD), the BCD date-times, the message ids, and the alarm and
// status bits of a position report. Text fields stay GBK bytes (QByteArray) here; callers
// decode them.
#include <QByteArray>
#include <QByteArrayView>
#include <QHashFunctions>
#include <QtGlobal>

#include <array>
#include <optional>

namespace Jt808 {

// The three editions in the field. 2011 and 2013 share the frame head, so a head alone says
// V2013 for both; the registration body tells a 2011 terminal apart (registrationEdition()).
// A 2019 head carries a version flag and a protocol version byte.
enum class Edition : quint8 { V2011, V2013, V2019 };

const char *editionName(Edition edition);

// A terminal's phone number: 20 BCD digits. A 2011/2013 head carries the last 12 of them
// (6 bytes) and the first 8 are then zero, so the same terminal has the same number whichever
// edition it speaks. Nibbles above 9 are kept as they came (some terminals put hex there).
struct PhoneNumber
{
    std::array<quint8, 10> bcd{};

    // Digits right-aligned (a shorter text is padded with leading zeros); empty optional for
    // a text with something else than digits or more than 20 of them.
    static std::optional<PhoneNumber> fromDigits(QByteArrayView digits);
    // The last `count` digits (12 for an older head, 20 for a 2019 one); a nibble above 9
    // shows as a hex letter.
    QByteArray digits(int count = 20) const;
    // Whether a 6-byte head can carry it (the first 8 digits are zero).
    bool fitsShortForm() const;

    bool operator==(const PhoneNumber &) const = default;
};

inline size_t qHash(const PhoneNumber &p, size_t seed = 0) noexcept
{
    return qHashBits(p.bcd.data(), p.bcd.size(), seed);
}

// A date-time as the terminal writes it: BCD YY MM DD hh mm ss in Beijing time (UTC+8), the
// year in 2000..2099. Kept as raw bytes, so a terminal without a fix (all zeros) or a broken
// clock loses nothing; toUtcSeconds() says whether it is a real moment.
struct BcdTime
{
    std::array<quint8, 6> bcd{};

    // Fields as numbers (year 0..99); values outside 0..99 are taken modulo 100.
    static BcdTime fromFields(int yy, int month, int day, int hour, int minute, int second);
    // Seconds since 1970-01-01 UTC, written as Beijing time; years outside 2000..2099 give the
    // all-zero time.
    static BcdTime fromUtcSeconds(qint64 utcSeconds);
    // Empty when a byte is no BCD or the fields are no valid date and time of day.
    std::optional<qint64> toUtcSeconds() const;
    // The fields as numbers, -1 for a byte that is no BCD.
    int field(int index) const;

    bool operator==(const BcdTime &) const = default;
};

// One BCD byte of two decimal digits, -1 when a nibble is above 9.
inline int bcdValue(quint8 b)
{
    const int hi = b >> 4, lo = b & 0x0f;
    return hi > 9 || lo > 9 ? -1 : hi * 10 + lo;
}
inline quint8 toBcd(int value)
{
    return quint8(((value / 10) % 10) << 4 | (value % 10));
}

// Message ids: terminal to platform (0x0...), platform to terminal (0x8...).
namespace Msg {
constexpr quint16 TerminalReply = 0x0001;
constexpr quint16 Heartbeat = 0x0002;
constexpr quint16 Deregistration = 0x0003;
constexpr quint16 ParameterAnswer = 0x0104;
constexpr quint16 Registration = 0x0100;
constexpr quint16 Authentication = 0x0102;
constexpr quint16 Location = 0x0200;
constexpr quint16 LocationAnswer = 0x0201;
constexpr quint16 DriverIdentity = 0x0702;
constexpr quint16 LocationBatch = 0x0704;
constexpr quint16 MediaEvent = 0x0800;
constexpr quint16 MediaData = 0x0801;
constexpr quint16 CameraReply = 0x0805;

constexpr quint16 PlatformReply = 0x8001;
constexpr quint16 RetransmissionRequest = 0x8003;
constexpr quint16 RegistrationReply = 0x8100;
constexpr quint16 SetParameters = 0x8103;
constexpr quint16 QueryAllParameters = 0x8104;
constexpr quint16 QueryParameters = 0x8106;
constexpr quint16 LocationQuery = 0x8201;
constexpr quint16 AlarmConfirmation = 0x8203;
constexpr quint16 TextMessage = 0x8300;
constexpr quint16 SetCircleAreas = 0x8600;
constexpr quint16 RemoveCircleAreas = 0x8601;
constexpr quint16 SetRectangleAreas = 0x8602;
constexpr quint16 RemoveRectangleAreas = 0x8603;
constexpr quint16 SetPolygonArea = 0x8604;
constexpr quint16 RemovePolygonAreas = 0x8605;
constexpr quint16 SetRoute = 0x8606;
constexpr quint16 RemoveRoutes = 0x8607;
constexpr quint16 MediaDataReply = 0x8800;
constexpr quint16 CameraCommand = 0x8801;
} // namespace Msg

// Alarm flag bits of a position report (the alarm DWORD). Bits 12..14 and 29..31 came with
// the 2013 terminals; a 2011 terminal leaves them zero.
namespace Alarm {
constexpr quint32 Emergency = 1u << 0;
constexpr quint32 Overspeed = 1u << 1;
constexpr quint32 Fatigue = 1u << 2;
constexpr quint32 DangerWarning = 1u << 3;
constexpr quint32 GnssModuleFault = 1u << 4;
constexpr quint32 GnssAntennaOpen = 1u << 5;
constexpr quint32 GnssAntennaShort = 1u << 6;
constexpr quint32 MainPowerLow = 1u << 7;
constexpr quint32 MainPowerOff = 1u << 8;
constexpr quint32 DisplayFault = 1u << 9;
constexpr quint32 TtsFault = 1u << 10;
constexpr quint32 CameraFault = 1u << 11;
constexpr quint32 IcCardModuleFault = 1u << 12;
constexpr quint32 OverspeedWarning = 1u << 13;
constexpr quint32 FatigueWarning = 1u << 14;
constexpr quint32 DrivingTimeOverDay = 1u << 18;
constexpr quint32 ParkingOvertime = 1u << 19;
constexpr quint32 AreaInOut = 1u << 20;
constexpr quint32 RouteInOut = 1u << 21;
constexpr quint32 RouteTime = 1u << 22; // a route section driven too fast or too slowly
constexpr quint32 RouteDeviation = 1u << 23;
constexpr quint32 VssFault = 1u << 24;
constexpr quint32 FuelAbnormal = 1u << 25;
constexpr quint32 Stolen = 1u << 26;
constexpr quint32 IllegalIgnition = 1u << 27;
constexpr quint32 IllegalMove = 1u << 28;
constexpr quint32 Collision = 1u << 29;
constexpr quint32 Rollover = 1u << 30;
constexpr quint32 IllegalDoorOpen = 1u << 31;
// The alarms an operator acknowledges with an alarm confirmation; the terminal keeps the
// others raised until their cause ends.
constexpr quint32 NeedConfirmation =
    Emergency | DangerWarning | AreaInOut | RouteInOut | RouteTime | IllegalIgnition | IllegalMove;
} // namespace Alarm

// Status bits of a position report (the status DWORD).
namespace Status {
constexpr quint32 AccOn = 1u << 0;
constexpr quint32 Positioned = 1u << 1;
constexpr quint32 South = 1u << 2;
constexpr quint32 West = 1u << 3;
constexpr quint32 OutOfService = 1u << 4;
constexpr quint32 CoordinatesEncrypted = 1u << 5;
constexpr quint32 LoadMask = 3u << 8; // 0 empty, 1 half, 3 full
constexpr int LoadShift = 8;
constexpr quint32 FuelCut = 1u << 10;
constexpr quint32 CircuitCut = 1u << 11;
constexpr quint32 DoorsLocked = 1u << 12;
constexpr quint32 Door1Open = 1u << 13;
constexpr quint32 Door2Open = 1u << 14;
constexpr quint32 Door3Open = 1u << 15;
constexpr quint32 Door4Open = 1u << 16;
constexpr quint32 Door5Open = 1u << 17;
constexpr quint32 UsesGps = 1u << 18;
constexpr quint32 UsesBeidou = 1u << 19;
constexpr quint32 UsesGlonass = 1u << 20;
constexpr quint32 UsesGalileo = 1u << 21;
constexpr quint32 Moving = 1u << 22; // 2019 terminals
} // namespace Status

// Bits of the extended vehicle signal status (extra item 0x25).
namespace Signal {
constexpr quint32 LowBeam = 1u << 0;
constexpr quint32 HighBeam = 1u << 1;
constexpr quint32 RightTurn = 1u << 2;
constexpr quint32 LeftTurn = 1u << 3;
constexpr quint32 Brake = 1u << 4;
constexpr quint32 Reverse = 1u << 5;
constexpr quint32 FogLamp = 1u << 6;
constexpr quint32 ClearanceLamp = 1u << 7;
constexpr quint32 Horn = 1u << 8;
constexpr quint32 AirConditioner = 1u << 9;
constexpr quint32 Neutral = 1u << 10;
constexpr quint32 Retarder = 1u << 11;
constexpr quint32 Abs = 1u << 12;
constexpr quint32 Heater = 1u << 13;
constexpr quint32 Clutch = 1u << 14;
} // namespace Signal

} // namespace Jt808
