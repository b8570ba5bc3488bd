// Frames of the terminal link: escapes, check code, head, and the stream reader (see
// jt808frame.h).
#include "jt808frame.h"

#include <cstring>

namespace Jt808 {

namespace {

// Big-endian WORD from two bytes, high byte first.
inline quint16 be16(const uchar *p)
{
    return quint16(p[0] << 8 | p[1]);
}

inline void putBe16(uchar *p, quint16 v)
{
    p[0] = uchar(v >> 8);
    p[1] = uchar(v);
}

// When error is null, only false is returned.
bool fail(QString *error, const QString &why)
{
    if (error)
        *error = why;
    return false;
}

// Writes the head for a body of `bodyLength` bytes into `out`, which has room for
// kMaxHeadLength bytes; returns its length.
qsizetype writeHead(uchar *out, const Head &head, qsizetype bodyLength)
{
    const bool v2019 = head.edition == Edition::V2019;
    // Body length goes into the low attribute bits under Attr::LengthMask. appendFrame has already
    // refused a longer body.
    quint16 attributes = quint16(bodyLength) & Attr::LengthMask;
    // Shifting and then masking keeps an out-of-range encryption value from touching the other
    // attribute bits.
    attributes |= quint16(head.encryption << Attr::EncryptionShift) & Attr::EncryptionMask;
    if (head.subpackage)
        attributes |= Attr::Subpackage;
    if (v2019)
        attributes |= Attr::VersionFlag;
    putBe16(out, head.messageId);
    putBe16(out + 2, attributes);
    qsizetype n = 4;
    // A 2019 head has a version BYTE and a 10-byte BCD phone. With the id, attributes and flow
    // number that is 4 + 1 + 10 + 2 = 17 bytes, or 21 with the package items.
    if (v2019) {
        out[n++] = head.protocolVersion;
        std::memcpy(out + n, head.phone.bcd.data(), 10);
        n += 10;
    } else {
        // A 2013 head takes only the last 6 BCD bytes of the phone: 4 + 6 + 2 = 12 bytes, or 16
        // with package items.
        std::memcpy(out + n, head.phone.bcd.data() + 4, 6);
        n += 6;
    }
    putBe16(out + n, head.flowNumber);
    n += 2;
    if (head.subpackage) {
        putBe16(out + n, head.packageTotal);
        putBe16(out + n + 2, head.packageIndex);
        n += 4;
    }
    return n;
}

} // namespace

// XOR of every byte. The reader also XORs the check code into its sum, so a good frame leaves 0.
quint8 checkCode(QByteArrayView bytes)
{
    quint8 x = 0;
    for (const char c : bytes)
        x ^= quint8(c);
    return x;
}

// Each flag byte becomes escape, 0x02, and each escape byte becomes escape, 0x01. Every other byte
// is copied as is, so the output grows by one byte per escaped byte.
void appendEscaped(QByteArray &out, QByteArrayView bytes)
{
    const char *p = bytes.data();
    const char *const end = p + bytes.size();
    while (p < end) {
        // Copy the run up to the next byte that needs an escape in one go.
        const char *run = p;
        while (p < end && *p != kFlag && *p != kEscape)
            ++p;
        out.append(run, p - run);
        if (p < end) {
            const char pair[2] = {kEscape, char(*p == kFlag ? 0x02 : 0x01)};
            out.append(pair, 2);
            ++p;
        }
    }
}

// Inverse of appendEscaped for content between flags. A bare flag, an escape at the very end, or
// an escape followed by anything but 0x01 or 0x02 fails. out is assigned only on success.
bool unescape(QByteArrayView escaped, QByteArray &out)
{
    QByteArray result;
    result.reserve(escaped.size());
    for (qsizetype i = 0; i < escaped.size(); ++i) {
        const char c = escaped[i];
        if (c == kFlag)
            return false;
        if (c != kEscape) {
            result.append(c);
            continue;
        }
        if (++i == escaped.size())
            return false;
        if (escaped[i] == 0x01)
            result.append(kEscape);
        else if (escaped[i] == 0x02)
            result.append(kFlag);
        else
            return false;
    }
    out = result;
    return true;
}

// The attributes are read first because the edition and subpackage bits decide the head length.
// The length check then covers every later read.
bool parseHead(QByteArrayView content, Head &head, QString *error)
{
    const auto *p = reinterpret_cast<const uchar *>(content.data());
    if (content.size() < 4)
        return fail(
            error,
            QStringLiteral("head: %1 bytes, fewer than the message id and attributes").arg(content.size()));
    const quint16 attributes = be16(p + 2);
    head.messageId = be16(p);
    head.bodyLength = attributes & Attr::LengthMask;
    head.encryption = quint8((attributes & Attr::EncryptionMask) >> Attr::EncryptionShift);
    head.subpackage = attributes & Attr::Subpackage;
    head.edition = attributes & Attr::VersionFlag ? Edition::V2019 : Edition::V2013;
    const qsizetype length = head.length();
    if (content.size() < length)
        return fail(error,
                    QStringLiteral("head: %1 bytes, fewer than the %2 of a %3 head%4")
                        .arg(content.size())
                        .arg(length)
                        .arg(QLatin1String(editionName(head.edition)),
                             head.subpackage ? QLatin1String(" with package items") : QLatin1String()));
    qsizetype n = 4;
    if (head.edition == Edition::V2019) {
        head.protocolVersion = p[n++];
        std::memcpy(head.phone.bcd.data(), p + n, 10);
        n += 10;
    } else {
        // A 2013 head has no protocol version. The first 4 phone bytes are zeroed and the 6 read
        // fill the rest, the same place writeHead takes them from.
        head.protocolVersion = 0;
        head.phone.bcd.fill(0);
        std::memcpy(head.phone.bcd.data() + 4, p + n, 6);
        n += 6;
    }
    head.flowNumber = be16(p + n);
    n += 2;
    if (head.subpackage) {
        head.packageTotal = be16(p + n);
        head.packageIndex = be16(p + n + 2);
    } else {
        head.packageTotal = head.packageIndex = 0;
    }
    return true;
}

// The body is whatever follows the head, and it must be exactly as long as the length bits say.
// Shorter and longer bodies both fail.
bool parseFrame(QByteArrayView content, Frame &frame, QString *error)
{
    if (!parseHead(content, frame.head, error))
        return false;
    frame.body = content.sliced(frame.head.length());
    if (frame.body.size() != frame.head.bodyLength)
        return fail(error,
                    QStringLiteral("head of message 0x%1 says a body of %2 bytes, the frame carries %3")
                        .arg(frame.head.messageId, 4, 16, QLatin1Char('0'))
                        .arg(frame.head.bodyLength)
                        .arg(frame.body.size()));
    return true;
}

bool appendFrame(QByteArray &out, const Head &head, QByteArrayView body, QString *error)
{
    if (body.size() > kMaxBodyLength)
        return fail(error,
                    QStringLiteral("frame: a body of %1 bytes is longer than %2; send it as sub-packages")
                        .arg(body.size())
                        .arg(kMaxBodyLength));
    if (head.edition != Edition::V2019 && !head.phone.fitsShortForm())
        return fail(error,
                    QStringLiteral("frame: phone number %1 has more than the 12 digits of a %2 head")
                        .arg(QLatin1String(head.phone.digits()), QLatin1String(editionName(head.edition))));
    // Head and body are assembled unescaped in one stack buffer so the check code covers them in
    // one pass.
    uchar raw[kMaxFrameLength];
    qsizetype n = writeHead(raw, head, body.size());
    if (!body.isEmpty())
        std::memcpy(raw + n, body.data(), size_t(body.size()));
    n += body.size();
    const QByteArrayView unescaped(reinterpret_cast<const char *>(raw), n);
    const quint8 check = checkCode(unescaped);
    // Worst case, every byte and the check code need an escape, doubling them, plus two flags. For
    // n = 20 that is 2 * 21 + 2 = 44 bytes.
    out.reserve(out.size() + 2 * (n + 1) + 2);
    out.append(kFlag);
    appendEscaped(out, unescaped);
    const char c = char(check);
    // The check code is escaped too, since it may equal a flag or escape byte.
    appendEscaped(out, QByteArrayView(&c, 1));
    out.append(kFlag);
    return true;
}

int appendMessage(QByteArray &out, const Head &head, QByteArrayView body, QString *error,
                  qsizetype packageSize)
{
    // Clamped so a zero or negative size cannot divide by zero and no package exceeds one frame's
    // body.
    packageSize = qBound(qsizetype(1), packageSize, kMaxBodyLength);
    // One frame suffices when the body fits and the caller did not ask for sub-packages.
    if (body.size() <= kMaxBodyLength && !head.subpackage)
        return appendFrame(out, head, body, error) ? 1 : 0;
    // Ceiling division, at least 1, so an empty body with the subpackage bit still sends one
    // package. Example: splitting 1200 bytes at packageSize 500 gives 3 packages of 500, 500 and
    // 200 bytes, indexed 1 to 3.
    const qsizetype packages = qMax(qsizetype(1), (body.size() + packageSize - 1) / packageSize);
    if (packages > 0xffff) {
        fail(error, QStringLiteral("frame: a body of %1 bytes needs %2 packages, more than 65535")
                        .arg(body.size())
                        .arg(packages));
        return 0;
    }
    // Marks where this message began, so a failure on any package truncates out back and leaves no
    // partial message.
    const qsizetype start = out.size();
    Head h = head;
    h.subpackage = true;
    h.packageTotal = quint16(packages);
    for (qsizetype i = 0; i < packages; ++i) {
        h.packageIndex = quint16(i + 1);
        // Each package takes the next flow number, wrapping at 16 bits.
        h.flowNumber = quint16(head.flowNumber + i);
        const qsizetype from = i * packageSize;
        if (!appendFrame(out, h, body.sliced(from, qMin(packageSize, body.size() - from)), error)) {
            out.truncate(start);
            return 0;
        }
    }
    return int(packages);
}

const char *frameErrorText(FrameError error)
{
    switch (error) {
    case FrameError::None:
        return "no error";
    case FrameError::BadCheckCode:
        return "check code does not match";
    case FrameError::TooLong:
        return "frame longer than the bound";
    case FrameError::TooShort:
        return "frame shorter than a head";
    case FrameError::BadEscape:
        return "0x7d not followed by 0x01 or 0x02";
    }
    // Reached only for a value outside the listed enumerators.
    return "?";
}

// The buffer is sized once to the bound, never below kMinFrameLength, and read never grows it.
FrameReader::FrameReader(qsizetype maxFrameLength)
    : m_max(qMax(kMinFrameLength, maxFrameLength))
{
    m_buffer.resize(m_max);
}

void FrameReader::reset()
{
    m_state = State::Hunting;
    m_length = 0;
    m_check = 0;
    m_escape = false;
}

void FrameReader::openFrame()
{
    m_state = State::InFrame;
    m_length = 0;
    m_check = 0;
    m_escape = false;
}

// Counts the error and reports it in event. The return value is the number of bytes consumed, so
// the caller resumes after them.
qsizetype FrameReader::fail(FrameEvent &event, FrameError error, qsizetype used, QByteArrayView bytes)
{
    ++m_errors;
    event.kind = FrameEvent::Kind::Error;
    event.error = error;
    event.bytes = bytes;
    return used;
}

// Consumes data until one event is ready and returns the bytes used; the caller calls again with
// the rest. Frame bytes are unescaped, exclude the check code, and view m_buffer, which the next
// read overwrites.
qsizetype FrameReader::read(QByteArrayView data, FrameEvent &event)
{
    event = FrameEvent();
    const auto *const begin = reinterpret_cast<const uchar *>(data.data());
    const uchar *p = begin;
    const uchar *const end = begin + data.size();
    auto *const buffer = reinterpret_cast<uchar *>(m_buffer.data());
    while (p < end) {
        // Outside a frame, memchr jumps to the next flag. Bytes skipped while hunting are counted;
        // bytes skipped while discarding after an error are not.
        if (m_state != State::InFrame) {
            const auto *flag = static_cast<const uchar *>(std::memchr(p, kFlag, size_t(end - p)));
            if (m_state == State::Hunting)
                m_skipped += (flag ? flag : end) - p;
            if (!flag)
                return data.size();
            p = flag + 1;
            openFrame();
            continue;
        }
        while (p < end) {
            uchar c = *p++;
            // A valid pair decodes to the escaped byte, which then goes through the length check
            // and store below like any other byte.
            if (m_escape) {
                m_escape = false;
                if (c == 0x01) {
                    c = uchar(kEscape);
                } else if (c == 0x02) {
                    c = uchar(kFlag);
                } else {
                    // A flag right after the escape byte still opens the next frame.
                    if (c == uchar(kFlag))
                        openFrame();
                    else
                        m_state = State::Discarding;
                    // Bytes up to and including the bad one are consumed.
                    return fail(event, FrameError::BadEscape, p - begin);
                }
            } else if (c == uchar(kFlag)) {
                if (m_length == 0)
                    continue; // two flags in a row: the second opens the frame
                const QByteArrayView bytes(m_buffer.constData(), m_length);
                // TooShort and BadCheckCode reopen a frame because this flag may also start the
                // next frame.
                if (m_length < kMinFrameLength) {
                    openFrame();
                    return fail(event, FrameError::TooShort, p - begin, bytes);
                }
                // m_check XORs every stored byte including the trailing check code, so 0 means
                // they match.
                if (m_check != 0) {
                    openFrame();
                    return fail(event, FrameError::BadCheckCode, p - begin, bytes);
                }
                ++m_frames;
                // After a good frame the reader hunts again, so the closing flag does not open the
                // next frame.
                m_state = State::Hunting;
                m_length = 0;
                event.kind = FrameEvent::Kind::Frame;
                // Drops the last stored byte, the check code.
                event.bytes = bytes.first(bytes.size() - 1);
                return p - begin;
            } else if (c == uchar(kEscape)) {
                m_escape = true;
                continue;
            }
            // The buffer is full and this byte would be m_max + 1, so everything up to the next
            // flag is discarded.
            if (m_length == m_max) {
                m_state = State::Discarding;
                m_length = 0;
                return fail(event, FrameError::TooLong, p - begin);
            }
            buffer[m_length++] = c;
            m_check ^= c;
        }
    }
    return data.size();
}

} // namespace Jt808
