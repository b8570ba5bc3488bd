// Message bodies of the terminal link other than positions and areas (see jt808messages.h).
#include "jt808messages.h"

#include "jt808bytes.h"

#include <algorithm>
#include <iterator>

namespace Jt808 {

namespace {

struct RegistrationWidths
{
    int manufacturer, model, terminalId;
};

// Picks the field widths for the given edition. Any value the switch does not list falls back to
// the 2013 widths of 5, 20 and 7 bytes.
RegistrationWidths registrationWidths(Edition edition)
{
    switch (edition) {
    case Edition::V2011:
        return {5, 8, 7};
    case Edition::V2013:
        return {5, 20, 7};
    case Edition::V2019:
        // 2019 widens all three fields to 11 + 30 + 30 = 71 bytes of text, against 5 + 8 + 7 = 20
        // bytes in 2011.
        return {11, 30, 30};
    }
    return {5, 20, 7};
}

constexpr int kImeiLength = 15;
constexpr int kSoftwareVersionLength = 20;
constexpr int kIdCardLength = 20;

// TerminalReply and PlatformReply share this because they have the same three fields. The && chain
// stops at the first read that fails, and end() then refuses leftover bytes, so 2 + 2 + 1 = 5
// bytes is the only body length accepted.
template <typename Reply>
bool decodeGeneralReply(QByteArrayView body, Reply &out, const char *what, QString *error)
{
    BodyReader r(body, what, error);
    return r.u16(out.replyFlow, "reply flow number") && r.u16(out.replyId, "reply message id")
           && r.u8(out.result, "result") && r.end();
}

// The fixed-width writes are not checked, so no error pointer is passed. The body always adds the
// same 5 bytes to out.
template <typename Reply> void encodeGeneralReply(const Reply &msg, QByteArray &out)
{
    BodyWriter w(out, "reply", nullptr);
    w.u16(msg.replyFlow);
    w.u16(msg.replyId);
    w.u8(msg.result);
}

// count BYTE, then id DWORD, length BYTE, value for each parameter, up to the end of the body.
bool readParameters(BodyReader &r, QList<Parameter> &out)
{
    quint8 count;
    if (!r.u8(count, "parameter count"))
        return false;
    // Each parameter needs at least 5 bytes: 4 for the id and 1 for its length. A count the
    // remaining bytes cannot hold is refused before resize() allocates. For example, count 10 with
    // 40 bytes left fails, because 40 / 5 = 8.
    if (count > r.left() / 5)
        return r.fail(QStringLiteral("%1 parameters cannot fit in %2 bytes").arg(count).arg(r.left()));
    // The list is resized and then filled in place. When a later read fails, false is returned and
    // out keeps the entries already read.
    out.resize(count);
    for (Parameter &p : out) {
        if (!r.u32(p.id, "parameter id") || !r.text8(p.value, "parameter value"))
            return false;
    }
    // The parameter list runs to the end of the body, so any byte after the last value makes
    // decoding fail.
    return r.end();
}

bool writeParameters(BodyWriter &w, const QList<Parameter> &parameters)
{
    // count8 refuses a list that its count BYTE cannot hold. It does so before any parameter bytes
    // are appended.
    if (!w.count8(parameters.size(), "parameters"))
        return false;
    for (const Parameter &p : parameters) {
        w.u32(p.id);
        // text8 writes the length byte and then the value. If it refuses a value, the bytes of the
        // earlier parameters stay appended to the output.
        if (!w.text8(p.value, "parameter value"))
            return false;
    }
    return true;
}

// Reads `count` WORDs (or DWORDs) after checking that the body holds them.
template <typename T> bool readList(BodyReader &r, qsizetype count, QList<T> &out, const char *field)
{
    // This is the same guard as in readParameters, using the element width. Three DWORD ids need
    // 12 bytes, so count 3 with 11 bytes left fails before any allocation.
    if (count > r.left() / qsizetype(sizeof(T)))
        return r.fail(QStringLiteral("%1 %2 cannot fit in %3 bytes")
                          .arg(count)
                          .arg(QLatin1String(field))
                          .arg(r.left()));
    out.resize(count);
    for (T &v : out) {
        bool ok;
        // The element width picks the reader at compile time. This file calls readList only with
        // quint16 and quint32 lists.
        if constexpr (sizeof(T) == 2)
            ok = r.u16(v, field);
        else
            ok = r.u32(v, field);
        if (!ok)
            return false;
    }
    return true;
}

// No count is written here. Each caller writes the count first with count8 or count16, and that
// call also bounds the list size.
template <typename T> void writeList(BodyWriter &w, const QList<T> &values)
{
    for (const T v : values) {
        if constexpr (sizeof(T) == 2)
            w.u16(v);
        else
            w.u32(v);
    }
}

// This is the 8-byte head that starts both media event and media data bodies: 4 + 1 + 1 + 1 + 1.
bool decodeMediaHead(BodyReader &r, quint32 &id, quint8 &type, quint8 &format, quint8 &event, quint8 &channel)
{
    return r.u32(id, "media id") && r.u8(type, "media type") && r.u8(format, "media format")
           && r.u8(event, "event code") && r.u8(channel, "channel");
}

void encodeMediaHead(BodyWriter &w, quint32 id, quint8 type, quint8 format, quint8 event, quint8 channel)
{
    w.u32(id);
    w.u8(type);
    w.u8(format);
    w.u8(event);
    w.u8(channel);
}

} // namespace

// Heartbeat and the other empty bodies must be zero bytes long. The id is used only in the error
// text, printed as four hex digits, so 0x2 prints as 0x0002.
bool decodeEmpty(QByteArrayView body, quint16 id, QString *error)
{
    if (body.isEmpty())
        return true;
    if (error)
        *error = QStringLiteral("message 0x%1: a body of %2 bytes where none belongs")
                     .arg(id, 4, 16, QLatin1Char('0'))
                     .arg(body.size());
    return false;
}

// ---- general replies

bool decode(QByteArrayView body, Edition, TerminalReply &out, QString *error)
{
    return decodeGeneralReply(body, out, "terminal reply", error);
}

bool encode(const TerminalReply &msg, Edition, QByteArray &out, QString *)
{
    encodeGeneralReply(msg, out);
    return true;
}

bool decode(QByteArrayView body, Edition, PlatformReply &out, QString *error)
{
    return decodeGeneralReply(body, out, "platform reply", error);
}

bool encode(const PlatformReply &msg, Edition, QByteArray &out, QString *)
{
    encodeGeneralReply(msg, out);
    return true;
}

// ---- registration

Edition registrationEdition(const Head &head, QByteArrayView body)
{
    // Only the head marks 2019. A 2011 head and a 2013 head look the same, so the body length has
    // to decide between them.
    if (head.edition == Edition::V2019)
        return Edition::V2019;
    // A 2013 fixed part is 2 + 2 + 5 + 20 + 7 + 1 = 37 bytes, so every 2013 body has at least 37.
    // A 2011 fixed part is 2 + 2 + 5 + 8 + 7 + 1 = 25 bytes, so a 2011 body stays under 37 only
    // with a plate of 11 bytes or less.
    return body.size() < 37 ? Edition::V2011 : Edition::V2013;
}

bool decode(QByteArrayView body, Edition edition, Registration &out, QString *error)
{
    const RegistrationWidths widths = registrationWidths(edition);
    BodyReader r(body, "registration", error);
    if (!r.u16(out.province, "province") || !r.u16(out.city, "city")
        || !r.fixedText(widths.manufacturer, out.manufacturer, "manufacturer id")
        || !r.fixedText(widths.model, out.model, "terminal model")
        || !r.fixedText(widths.terminalId, out.terminalId, "terminal id")
        || !r.u8(out.plateColor, "plate colour"))
        return false;
    // The plate has no length field. It is everything after the colour byte, so no end() check
    // applies.
    out.plate = r.rest().toByteArray();
    return true;
}

bool encode(const Registration &msg, Edition edition, QByteArray &out, QString *error)
{
    const RegistrationWidths widths = registrationWidths(edition);
    BodyWriter w(out, "registration", error);
    w.u16(msg.province);
    w.u16(msg.city);
    if (!w.fixedText(widths.manufacturer, msg.manufacturer, "manufacturer id")
        || !w.fixedText(widths.model, msg.model, "terminal model")
        || !w.fixedText(widths.terminalId, msg.terminalId, "terminal id"))
        return false;
    w.u8(msg.plateColor);
    // The plate is written without a length, which is why decode reads it back as the rest of the
    // body.
    w.bytes(msg.plate);
    return true;
}

bool decode(QByteArrayView body, Edition, RegistrationReply &out, QString *error)
{
    BodyReader r(body, "registration reply", error);
    if (!r.u16(out.replyFlow, "reply flow number") || !r.u8(out.result, "result"))
        return false;
    // A refusal carries no code: whatever a platform sends after its result means nothing.
    out.authCode = out.result == RegistrationResult::Ok ? r.rest().toByteArray() : QByteArray();
    // An Ok result must carry at least one byte of code. Results other than Ok skip this check and
    // leave authCode empty.
    if (out.result == RegistrationResult::Ok && out.authCode.isEmpty())
        return r.fail(QStringLiteral("result 0 without an authentication code"));
    return true;
}

bool encode(const RegistrationReply &msg, Edition, QByteArray &out, QString *error)
{
    BodyWriter w(out, "registration reply", error);
    // The check runs before anything is appended, so a refused message leaves out untouched.
    if (msg.result == RegistrationResult::Ok && msg.authCode.isEmpty())
        return w.fail(QStringLiteral("result 0 needs an authentication code"));
    w.u16(msg.replyFlow);
    w.u8(msg.result);
    // The code follows only an Ok result, which matches decode discarding any bytes after other
    // results.
    if (msg.result == RegistrationResult::Ok)
        w.bytes(msg.authCode);
    return true;
}

// ---- authentication

bool decode(QByteArrayView body, Edition edition, Authentication &out, QString *error)
{
    BodyReader r(body, "authentication", error);
    // Before 2019 the whole body is the code. imei and softwareVersion are cleared so that a
    // struct reused from an earlier decode keeps no stale 2019 fields.
    if (edition != Edition::V2019) {
        out.code = r.rest().toByteArray();
        out.imei.clear();
        out.softwareVersion.clear();
        return true;
    }
    // For a 4-byte code, the only accepted 2019 body is 1 + 4 + 15 + 20 = 40 bytes, because end()
    // refuses anything after the version.
    return r.text8(out.code, "authentication code") && r.fixedText(kImeiLength, out.imei, "IMEI")
           && r.fixedText(kSoftwareVersionLength, out.softwareVersion, "software version") && r.end();
}

bool encode(const Authentication &msg, Edition edition, QByteArray &out, QString *error)
{
    BodyWriter w(out, "authentication", error);
    // Before 2019 neither imei nor softwareVersion is written, even when they are set.
    if (edition != Edition::V2019) {
        w.bytes(msg.code);
        return true;
    }
    return w.text8(msg.code, "authentication code") && w.fixedText(kImeiLength, msg.imei, "IMEI")
           && w.fixedText(kSoftwareVersionLength, msg.softwareVersion, "software version");
}

// ---- parameters

ParamType parameterType(quint32 id)
{
    // The ids of the terminal parameters with a fixed type; the others are vendors' or newer.
    static constexpr quint16 texts[] = {0x0010, 0x0011, 0x0012, 0x0013, 0x0014, 0x0015,
                                        0x0016, 0x0017, 0x001a, 0x001d, 0x0040, 0x0041,
                                        0x0042, 0x0043, 0x0044, 0x0048, 0x0049, 0x0083};
    static constexpr quint16 words[] = {0x0031, 0x005b, 0x005c, 0x005d, 0x005e,
                                        0x0081, 0x0082, 0x0101, 0x0103};
    static constexpr quint16 bytes[] = {0x0084, 0x0090, 0x0091, 0x0092, 0x0094};
    static constexpr quint16 dwords[] = {
        0x0001, 0x0002, 0x0003, 0x0004, 0x0005, 0x0006, 0x0007, 0x0018, 0x0019, 0x001b, 0x001c, 0x0020,
        0x0021, 0x0022, 0x0027, 0x0028, 0x0029, 0x002c, 0x002d, 0x002e, 0x002f, 0x0030, 0x0045, 0x0046,
        0x0047, 0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057, 0x0058, 0x0059, 0x005a,
        0x0064, 0x0065, 0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0080, 0x0093, 0x0095, 0x0100, 0x0102};
    // This does a linear search through each table in turn. dwords is searched first, and the
    // order only matters for an id that appears in more than one table.
    const auto in = [id](const auto &ids) {
        return std::find(std::begin(ids), std::end(ids), id) != std::end(ids);
    };
    if (in(dwords))
        return ParamType::Dword;
    if (in(texts))
        return ParamType::Text;
    if (in(words))
        return ParamType::Word;
    if (in(bytes))
        return ParamType::Byte;
    return ParamType::Unknown;
}

Parameter Parameter::fromByte(quint32 id, quint8 v)
{
    return {id, QByteArray(1, char(v))};
}

Parameter Parameter::fromWord(quint32 id, quint16 v)
{
    // The value is stored big-endian: 0x1234 becomes the bytes 0x12, 0x34.
    const char b[2] = {char(v >> 8), char(v)};
    return {id, QByteArray(b, 2)};
}

Parameter Parameter::fromDword(quint32 id, quint32 v)
{
    // The value is stored big-endian: 0x01020304 becomes the bytes 01 02 03 04.
    const char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    return {id, QByteArray(b, 4)};
}

Parameter Parameter::fromText(quint32 id, QByteArrayView gbk)
{
    return {id, gbk.toByteArray()};
}

std::optional<quint8> Parameter::toByte() const
{
    // The width must match exactly. A 2-byte value gives nullopt and is never truncated to one
    // byte.
    if (value.size() != 1)
        return std::nullopt;
    return quint8(value[0]);
}

std::optional<quint16> Parameter::toWord() const
{
    if (value.size() != 2)
        return std::nullopt;
    // Each byte goes through quint8 first so that a byte above 0x7f is not sign-extended. For
    // example, the bytes 0x01, 0xf4 give 500.
    return quint16(quint8(value[0]) << 8 | quint8(value[1]));
}

std::optional<quint32> Parameter::toDword() const
{
    if (value.size() != 4)
        return std::nullopt;
    // The bytes 00 00 0e 10 give 3600. The casts to quint8 and then to quint32 keep high bytes
    // from spreading their sign bit.
    return quint32(quint8(value[0])) << 24 | quint32(quint8(value[1])) << 16 | quint32(quint8(value[2])) << 8
           | quint32(quint8(value[3]));
}

std::optional<quint32> Parameter::toNumber() const
{
    // A known numeric id is read only at its declared width, so a 4-byte value under a WORD id
    // yields nullopt. A text id never yields a number.
    switch (parameterType(id)) {
    case ParamType::Byte:
        return toByte();
    case ParamType::Word:
        return toWord();
    case ParamType::Dword:
        return toDword();
    case ParamType::Text:
        return std::nullopt;
    case ParamType::Unknown:
        break;
    }
    // For an unknown id each width is tried in turn. A 2-byte value fails toByte and returns
    // through toWord, while a 3-byte value fails all three and gives nullopt.
    if (const auto b = toByte())
        return *b;
    if (const auto w = toWord())
        return *w;
    return toDword();
}

bool Parameter::fitsType() const
{
    switch (parameterType(id)) {
    case ParamType::Byte:
        return value.size() == 1;
    case ParamType::Word:
        return value.size() == 2;
    case ParamType::Dword:
        return value.size() == 4;
    case ParamType::Text:
    case ParamType::Unknown:
        break;
    }
    // Texts and unknown ids accept any length, including zero.
    return true;
}

bool decode(QByteArrayView body, Edition, SetParameters &out, QString *error)
{
    BodyReader r(body, "set parameters", error);
    return readParameters(r, out.parameters);
}

bool encode(const SetParameters &msg, Edition, QByteArray &out, QString *error)
{
    BodyWriter w(out, "set parameters", error);
    return writeParameters(w, msg.parameters);
}

bool decode(QByteArrayView body, Edition, QueryParameters &out, QString *error)
{
    BodyReader r(body, "query parameters", error);
    quint8 count;
    // The body is a count byte, the DWORD ids and nothing more. Count 2 therefore needs exactly 1
    // + 8 = 9 bytes.
    return r.u8(count, "parameter count") && readList(r, count, out.ids, "parameter ids") && r.end();
}

bool encode(const QueryParameters &msg, Edition, QByteArray &out, QString *error)
{
    BodyWriter w(out, "query parameters", error);
    if (!w.count8(msg.ids.size(), "parameter ids"))
        return false;
    writeList(w, msg.ids);
    return true;
}

bool decode(QByteArrayView body, Edition, ParameterAnswer &out, QString *error)
{
    BodyReader r(body, "parameter answer", error);
    // The reply flow comes before the same parameter layout that SetParameters uses, and that
    // layout must run to the end of the body.
    return r.u16(out.replyFlow, "reply flow number") && readParameters(r, out.parameters);
}

bool encode(const ParameterAnswer &msg, Edition, QByteArray &out, QString *error)
{
    BodyWriter w(out, "parameter answer", error);
    w.u16(msg.replyFlow);
    return writeParameters(w, msg.parameters);
}

// ---- retransmission request

bool decode(QByteArrayView body, Edition edition, RetransmissionRequest &out, QString *error)
{
    BodyReader r(body, "retransmission request", error);
    if (!r.u16(out.firstFlow, "first flow number"))
        return false;
    quint16 count;
    // The count is a WORD in 2019 and a BYTE before it. The BYTE is widened into the same quint16,
    // so a single readList call serves both editions.
    if (edition == Edition::V2019) {
        if (!r.u16(count, "package count"))
            return false;
    } else {
        quint8 c;
        if (!r.u8(c, "package count"))
            return false;
        count = c;
    }
    return readList(r, count, out.packageIds, "package ids") && r.end();
}

bool encode(const RetransmissionRequest &msg, Edition edition, QByteArray &out, QString *error)
{
    BodyWriter w(out, "retransmission request", error);
    w.u16(msg.firstFlow);
    // Before 2019 at most 255 package ids fit. count8 refuses a longer list rather than writing a
    // wrapped count.
    const bool counted = edition == Edition::V2019 ? w.count16(msg.packageIds.size(), "package ids")
                                                   : w.count8(msg.packageIds.size(), "package ids");
    if (!counted)
        return false;
    writeList(w, msg.packageIds);
    return true;
}

// ---- alarm confirmation

bool decode(QByteArrayView body, Edition, AlarmConfirmation &out, QString *error)
{
    BodyReader r(body, "alarm confirmation", error);
    // The body is exactly 6 bytes: the WORD flow and the DWORD alarm types.
    return r.u16(out.alarmFlow, "alarm flow number") && r.u32(out.alarmTypes, "alarm types") && r.end();
}

bool encode(const AlarmConfirmation &msg, Edition, QByteArray &out, QString *)
{
    BodyWriter w(out, "alarm confirmation", nullptr);
    w.u16(msg.alarmFlow);
    w.u32(msg.alarmTypes);
    return true;
}

// ---- text message

bool decode(QByteArrayView body, Edition edition, TextMessage &out, QString *error)
{
    BodyReader r(body, "text message", error);
    if (!r.u8(out.flags, "flags"))
        return false;
    // Bodies before 2019 have no type byte. out.type is set to Notice so that it does not keep a
    // value from an earlier decode.
    if (edition == Edition::V2019) {
        if (!r.u8(out.type, "text type"))
            return false;
    } else {
        out.type = TextMessage::Notice;
    }
    // The text is all the remaining bytes, so an empty text after the flags is accepted.
    out.text = r.rest().toByteArray();
    return true;
}

bool encode(const TextMessage &msg, Edition edition, QByteArray &out, QString *)
{
    BodyWriter w(out, "text message", nullptr);
    w.u8(msg.flags);
    // The type byte is written only for 2019, matching what decode reads.
    if (edition == Edition::V2019)
        w.u8(msg.type);
    w.bytes(msg.text);
    return true;
}

// ---- driver identity

bool DriverIdentity::hasDriver(Edition edition) const
{
    // 2011 bodies always carry the driver's fields. Later editions carry them only with
    // CardInserted and a read result of Ok, the same conditions under which decode fills them.
    return edition == Edition::V2011 || (state == DriverState::CardInserted && readResult == CardRead::Ok);
}

bool decode(QByteArrayView body, Edition edition, DriverIdentity &out, QString *error)
{
    BodyReader r(body, "driver identity", error);
    // The struct is reset first. Fields that a shorter layout leaves out, such as name, idCard or
    // validUntil, then come back as defaults rather than from a previous body.
    out = DriverIdentity();
    if (edition == Edition::V2011) {
        // The 2011 layout has no state or time. Its ID card number (20 bytes) and certificate (40
        // bytes) are fixed-width fields between the two length-prefixed texts.
        return r.text8(out.name, "driver name") && r.fixedText(kIdCardLength, out.idCard, "ID card number")
               && r.fixedText(40, out.certificate, "qualification certificate")
               && r.text8(out.authority, "issuing authority") && r.end();
    }
    if (!r.u8(out.state, "state") || !r.time(out.time, "time"))
        return false;
    // A removed card ends the body after state and time, so any extra byte fails end().
    if (out.state != DriverState::CardInserted)
        return r.end();
    if (!r.u8(out.readResult, "card read result"))
        return false;
    // A failed card read ends the body right after the result byte.
    if (out.readResult != CardRead::Ok)
        return r.end();
    // From 2013 on, the certificate field is 20 bytes, half its 2011 width, and a 4-byte BCD
    // validUntil follows the authority.
    if (!r.text8(out.name, "driver name") || !r.fixedText(20, out.certificate, "qualification certificate")
        || !r.text8(out.authority, "issuing authority") || !r.array(out.validUntil, "valid until"))
        return false;
    // Only 2019 appends the 20-byte ID card number. A 2013 body that carries those bytes fails
    // end().
    if (edition == Edition::V2019 && !r.fixedText(kIdCardLength, out.idCard, "ID card number"))
        return false;
    return r.end();
}

bool encode(const DriverIdentity &msg, Edition edition, QByteArray &out, QString *error)
{
    BodyWriter w(out, "driver identity", error);
    if (edition == Edition::V2011) {
        return w.text8(msg.name, "driver name") && w.fixedText(kIdCardLength, msg.idCard, "ID card number")
               && w.fixedText(40, msg.certificate, "qualification certificate")
               && w.text8(msg.authority, "issuing authority");
    }
    // Each later section is written only under the same state and read-result conditions that
    // decode checks before reading it.
    w.u8(msg.state);
    w.time(msg.time);
    if (msg.state != DriverState::CardInserted)
        return true;
    w.u8(msg.readResult);
    if (msg.readResult != CardRead::Ok)
        return true;
    if (!w.text8(msg.name, "driver name") || !w.fixedText(20, msg.certificate, "qualification certificate")
        || !w.text8(msg.authority, "issuing authority"))
        return false;
    w.array(msg.validUntil);
    // For 2013 the body ends after validUntil. For 2019 the ID card number follows it.
    return edition != Edition::V2019 || w.fixedText(kIdCardLength, msg.idCard, "ID card number");
}

// ---- multimedia

bool decode(QByteArrayView body, Edition, MediaEvent &out, QString *error)
{
    BodyReader r(body, "media event", error);
    // A media event body is exactly the 8-byte head.
    return decodeMediaHead(r, out.mediaId, out.type, out.format, out.event, out.channel) && r.end();
}

bool encode(const MediaEvent &msg, Edition, QByteArray &out, QString *)
{
    BodyWriter w(out, "media event", nullptr);
    encodeMediaHead(w, msg.mediaId, msg.type, msg.format, msg.event, msg.channel);
    return true;
}

bool decode(QByteArrayView body, Edition edition, MediaData &out, QString *error)
{
    BodyReader r(body, "media data", error);
    if (!decodeMediaHead(r, out.mediaId, out.type, out.format, out.event, out.channel))
        return false;
    // 2011 data bodies carry no location. location is reset so that it holds nothing from an
    // earlier decode.
    if (edition == Edition::V2011) {
        out.location = LocationReport();
    } else {
        QByteArrayView fixed;
        // view() takes exactly the fixed-part length and fails when fewer bytes remain.
        // decodeLocationFixed then parses only that slice.
        if (!r.view(kLocationFixedLength, fixed, "location"))
            return false;
        decodeLocationFixed(fixed, out.location);
    }
    // Everything after the location is the media payload, which may be empty.
    out.data = r.rest().toByteArray();
    return true;
}

bool encode(const MediaData &msg, Edition edition, QByteArray &out, QString *)
{
    BodyWriter w(out, "media data", nullptr);
    encodeMediaHead(w, msg.mediaId, msg.type, msg.format, msg.event, msg.channel);
    // encodeLocationFixed appends to the same out that w was built on. The location bytes
    // therefore sit between the head and the data, in the order decode reads them.
    if (edition != Edition::V2011)
        encodeLocationFixed(msg.location, out);
    w.bytes(msg.data);
    return true;
}

bool decode(QByteArrayView body, Edition, MediaDataReply &out, QString *error)
{
    BodyReader r(body, "media data reply", error);
    if (!r.u32(out.mediaId, "media id"))
        return false;
    out.packageIds.clear();
    // A body holding only the id asks for no retransmission. packageIds stays empty and the decode
    // succeeds.
    if (r.atEnd())
        return true;
    quint8 count;
    return r.u8(count, "package count") && readList(r, count, out.packageIds, "package ids") && r.end();
}

bool encode(const MediaDataReply &msg, Edition, QByteArray &out, QString *error)
{
    BodyWriter w(out, "media data reply", error);
    w.u32(msg.mediaId);
    // An empty list writes only the 4-byte id, which is the all-received form. A count of 0 is
    // never written.
    if (msg.packageIds.isEmpty())
        return true;
    if (!w.count8(msg.packageIds.size(), "package ids"))
        return false;
    writeList(w, msg.packageIds);
    return true;
}

bool decode(QByteArrayView body, Edition, CameraCommand &out, QString *error)
{
    BodyReader r(body, "camera command", error);
    // The body is exactly 12 bytes: the channel byte, two WORDs and seven single bytes.
    return r.u8(out.channel, "channel") && r.u16(out.command, "command") && r.u16(out.interval, "interval")
           && r.u8(out.save, "save flag") && r.u8(out.resolution, "resolution")
           && r.u8(out.quality, "quality") && r.u8(out.brightness, "brightness")
           && r.u8(out.contrast, "contrast") && r.u8(out.saturation, "saturation")
           && r.u8(out.chroma, "chroma") && r.end();
}

bool encode(const CameraCommand &msg, Edition, QByteArray &out, QString *)
{
    BodyWriter w(out, "camera command", nullptr);
    w.u8(msg.channel);
    w.u16(msg.command);
    w.u16(msg.interval);
    w.u8(msg.save);
    w.u8(msg.resolution);
    w.u8(msg.quality);
    w.u8(msg.brightness);
    w.u8(msg.contrast);
    w.u8(msg.saturation);
    w.u8(msg.chroma);
    return true;
}

bool decode(QByteArrayView body, Edition, CameraReply &out, QString *error)
{
    BodyReader r(body, "camera reply", error);
    if (!r.u16(out.replyFlow, "reply flow number") || !r.u8(out.result, "result"))
        return false;
    // mediaIds is cleared first so that a non-Ok reply does not return ids from an earlier decode.
    out.mediaIds.clear();
    // The count and ids mean something only after a success; some terminals send them anyway.
    if (out.result != CameraResult::Ok)
        return true;
    // Here the count is a WORD, unlike the BYTE counts of the parameter and package lists. Count 2
    // needs 8 bytes of DWORD ids.
    quint16 count;
    return r.u16(count, "media count") && readList(r, count, out.mediaIds, "media ids") && r.end();
}

bool encode(const CameraReply &msg, Edition, QByteArray &out, QString *error)
{
    BodyWriter w(out, "camera reply", error);
    w.u16(msg.replyFlow);
    w.u8(msg.result);
    // A non-Ok reply ends after the result byte, and mediaIds is not written even when it is
    // non-empty.
    if (msg.result != CameraResult::Ok)
        return true;
    if (!w.count16(msg.mediaIds.size(), "media ids"))
        return false;
    writeList(w, msg.mediaIds);
    return true;
}

} // namespace Jt808
