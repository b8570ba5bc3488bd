#pragma once
// Frames of the terminal link: what fleetd reads from and writes to a vehicle terminal's TCP
// connection. A frame is
//
//   0x7e | head | body | check code | 0x7e
//
// where the check code is the XOR of every byte of head and body, and inside the flags each
// 0x7e is sent as 0x7d 0x02 and each 0x7d as 0x7d 0x01. The head is
//
//   2011/2013: message id WORD, body attributes WORD, phone BCD[6], flow number WORD
//   2019:      message id WORD, body attributes WORD, protocol version BYTE, phone BCD[10],
//              flow number WORD
//   and, when the sub-package bit is set, package total WORD and package index WORD (from 1).
//
// Body attributes: bits 0-9 body length, 10-12 encryption (bit 10: RSA), 13 sub-package,
// 14 version flag (set by 2019 terminals), 15 reserved.
//
// Bound: a body has at most 1023 bytes (ten bits of length), so a frame holds at most
// 21 + 1023 + 1 = 1045 bytes between its flags once the escapes are undone
// (kMaxFrameLength); FrameReader refuses anything longer. A longer message travels as
// sub-packages (appendMessage() writes them, SubpackageAssembler joins them).
#include "jt808types.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace Jt808 {

constexpr qsizetype kMaxBodyLength = 1023;
constexpr qsizetype kShortHeadLength = 12; // 2011/2013 head without the package items
constexpr qsizetype kLongHeadLength = 17;  // 2019 head without the package items
constexpr qsizetype kPackageItemsLength = 4;
constexpr qsizetype kMaxHeadLength = kLongHeadLength + kPackageItemsLength;
// Head, body and check code, escapes undone.
constexpr qsizetype kMaxFrameLength = kMaxHeadLength + kMaxBodyLength + 1;
// The smallest head and the check code.
constexpr qsizetype kMinFrameLength = kShortHeadLength + 1;

constexpr char kFlag = 0x7e;
constexpr char kEscape = 0x7d;

// Body attribute bits.
namespace Attr {
constexpr quint16 LengthMask = 0x03ff;
constexpr int EncryptionShift = 10;
constexpr quint16 EncryptionMask = 0x1c00;
constexpr quint16 Subpackage = 0x2000;
constexpr quint16 VersionFlag = 0x4000;
} // namespace Attr

// Values of Head::encryption.
namespace Encryption {
constexpr quint8 None = 0;
constexpr quint8 Rsa = 1;
} // namespace Encryption

struct Head
{
    quint16 messageId = 0;
    // From the attributes when read; appendFrame() writes the real body length instead.
    quint16 bodyLength = 0;
    quint8 encryption = Encryption::None; // attribute bits 10-12
    bool subpackage = false;
    // V2019 when the version flag is set, V2013 otherwise (the head of a 2011 terminal is the
    // same as a 2013 one). To answer a terminal, copy the edition of its head.
    Edition edition = Edition::V2013;
    // 2019 heads only (1 for the first 2019 terminals), 0 in older heads. An answer copies the
    // terminal's.
    quint8 protocolVersion = 0;
    PhoneNumber phone;
    quint16 flowNumber = 0;
    quint16 packageTotal = 0; // with the sub-package bit only
    quint16 packageIndex = 0; // 1..packageTotal

    qsizetype length() const
    {
        return (edition == Edition::V2019 ? kLongHeadLength : kShortHeadLength)
               + (subpackage ? kPackageItemsLength : 0);
    }
    bool operator==(const Head &) const = default;
};

// A frame as read: the head and a view of its body (into the bytes the head was read from).
struct Frame
{
    Head head;
    QByteArrayView body;
};

quint8 checkCode(QByteArrayView bytes);
// Appends the bytes with 0x7e and 0x7d escaped (no flags).
void appendEscaped(QByteArray &out, QByteArrayView bytes);
// Undoes the escapes of the bytes between two flags; false (and `out` unchanged) for a 0x7d
// followed by anything but 0x01 or 0x02, a 0x7d at the end, or an unescaped 0x7e.
bool unescape(QByteArrayView escaped, QByteArray &out);

// Reads the head at the start of `content` (head, body, no check code: what FrameReader hands
// over). False, with the reason, when the bytes are too few for the head its attributes call for.
bool parseHead(QByteArrayView content, Head &head, QString *error = nullptr);
// The head and the body; the body must be exactly as long as the attributes say.
bool parseFrame(QByteArrayView content, Frame &frame, QString *error = nullptr);

// Appends one frame, flags included, in the edition of `head`: a 2019 head gets the version
// flag, the protocol version and the 10-byte phone number. The body length is taken from
// `body`; the sub-package items are written when head.subpackage is set. Refuses a body over
// kMaxBodyLength and, for a 2011/2013 head, a phone number that needs more than 12 digits.
bool appendFrame(QByteArray &out, const Head &head, QByteArrayView body, QString *error = nullptr);
// Appends the message as one frame when it fits, otherwise as sub-packages of `packageSize`
// body bytes whose flow numbers count up from head.flowNumber. Returns the number of frames
// written (the caller's flow counter moves on by as many), or 0 with the reason.
int appendMessage(QByteArray &out, const Head &head, QByteArrayView body, QString *error = nullptr,
                  qsizetype packageSize = kMaxBodyLength);

enum class FrameError : quint8 {
    None,
    BadCheckCode, // the XOR of head and body differs from the check code
    TooLong,      // more than the reader's bound between two flags
    TooShort,     // fewer bytes than the smallest head and a check code
    BadEscape,    // 0x7d followed by anything but 0x01 or 0x02
};
const char *frameErrorText(FrameError error);

struct FrameEvent
{
    enum class Kind : quint8 { None, Frame, Error };
    Kind kind = Kind::None;
    FrameError error = FrameError::None;
    // Frame: head and body with escapes undone, without the check code.
    // BadCheckCode, TooShort: the bytes that were read, check code included (for the log).
    // Valid until the next call of read() or feed().
    QByteArrayView bytes;
};

// Splits a terminal's byte stream into frames. Bytes come as the socket delivers them, a frame
// may arrive in any number of pieces. Bytes between a frame's closing flag and the next flag
// are skipped (counted in skippedBytes()). A bad frame is reported as an error event and the
// reader finds its way back: its closing flag, or the next flag after a frame grown too long
// or a bad escape, may open the next frame, so a terminal's next good frame is not lost.
// The reader holds at most its bound of bytes, whatever it is fed; it never throws.
class FrameReader
{
public:
    explicit FrameReader(qsizetype maxFrameLength = kMaxFrameLength);

    // Consumes bytes from the front of `data` until one event is complete (then `event` holds
    // it) or `data` is used up (then event.kind is None). Returns how many bytes it consumed.
    qsizetype read(QByteArrayView data, FrameEvent &event);

    // All of `data`, calling sink(const FrameEvent &) for each event.
    template <typename Sink> void feed(QByteArrayView data, Sink &&sink)
    {
        while (!data.isEmpty()) {
            FrameEvent event;
            const qsizetype used = read(data, event);
            data = data.sliced(used);
            if (event.kind != FrameEvent::Kind::None)
                sink(static_cast<const FrameEvent &>(event));
        }
    }

    // Forgets a partial frame (a new connection, say).
    void reset();
    // Whether bytes of an unfinished frame are held.
    bool inFrame() const { return m_state == State::InFrame && m_length > 0; }
    qint64 skippedBytes() const { return m_skipped; }
    qint64 frameCount() const { return m_frames; }
    qint64 errorCount() const { return m_errors; }
    qsizetype maxFrameLength() const { return m_max; }

private:
    enum class State : quint8 { Hunting, InFrame, Discarding };

    void openFrame();
    qsizetype fail(FrameEvent &event, FrameError error, qsizetype used, QByteArrayView bytes = {});

    QByteArray m_buffer;
    qsizetype m_max;
    qsizetype m_length = 0;
    quint8 m_check = 0;
    bool m_escape = false;
    State m_state = State::Hunting;
    qint64 m_skipped = 0;
    qint64 m_frames = 0;
    qint64 m_errors = 0;
};

} // namespace Jt808
