// Frames of the terminal link: escapes, check code, heads of the three editions, the stream
// reader (garbage, bad frames, frames split across reads) and frame writing.
#include "jt808frames.h"
#include "jt808testutil.h"

#include "jt808frame.h"
#include "jt808messages.h"

#include <QDateTime>

#include <gtest/gtest.h>

using namespace Jt808;
using namespace Jt808Test;
using Kind = FrameEvent::Kind;

namespace {

// Parses digits that the test expects to be valid. On failure it records the failure and returns a
// default number, so later comparisons fail instead of crashing.
PhoneNumber phone(const char *digits)
{
    const auto p = PhoneNumber::fromDigits(digits);
    EXPECT_TRUE(p.has_value()) << digits;
    return p.value_or(PhoneNumber());
}

// Overwrites the byte before the closing flag. This is correct only when the check code is not
// escaped, as with the frames used here (0x22 replaced by 0x23).
QByteArray withCheckCode(QByteArray frame, char check)
{
    frame[frame.size() - 2] = check;
    return frame;
}

} // namespace

TEST(Jt808Types, PhoneNumbers)
{
    // Eleven digits are kept right-aligned in 20 BCD digits. digits(12) gives the last twelve, as
    // a 2013 head carries them, and digits() gives all twenty.
    const PhoneNumber p = phone("13912345678");
    EXPECT_EQ(p.digits(12), "013912345678");
    EXPECT_EQ(p.digits(), "00000000013912345678");
    EXPECT_TRUE(p.fitsShortForm());
    EXPECT_EQ(phone("00000000013912345678"), p); // the same terminal in a 2019 head
    // A non-zero digit beyond the last twelve means the number needs a 2019 head.
    EXPECT_FALSE(phone("10000000013912345678").fitsShortForm());
    EXPECT_FALSE(PhoneNumber::fromDigits("1391234567a").has_value());
    EXPECT_FALSE(PhoneNumber::fromDigits("123456789012345678901").has_value());
    PhoneNumber hex;
    // The last BCD byte holds nibbles above 9. digits() shows them as hex letters instead of
    // refusing them.
    hex.bcd[9] = 0xaf;
    EXPECT_EQ(hex.digits(2), "AF");
}

TEST(Jt808Types, BcdTimes)
{
    struct Case
    {
        const char *what;
        BcdTime time;
        std::optional<qint64> utc;
    };
    // Expected values are built from UTC fields, so each case states the Beijing-to-UTC shift
    // (UTC+8) directly. For example, 2024-03-15 08:30:45 maps to 00:30:45 UTC.
    auto utc = [](int y, int mo, int d, int h, int mi, int s) {
        return QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::UTC).toSecsSinceEpoch();
    };
    BcdTime notBcd = BcdTime::fromFields(24, 3, 15, 8, 30, 45);
    // The last byte is the seconds; 0x4a has a low nibble of 10, which is not a decimal digit.
    notBcd.bcd[5] = 0x4a;
    const Case cases[] = {
        {"Beijing morning", BcdTime::fromFields(24, 3, 15, 8, 30, 45), utc(2024, 3, 15, 0, 30, 45)},
        {"before 08:00 is the day before in UTC", BcdTime::fromFields(24, 1, 1, 7, 59, 59),
         utc(2023, 12, 31, 23, 59, 59)},
        {"leap day", BcdTime::fromFields(24, 2, 29, 12, 0, 0), utc(2024, 2, 29, 4, 0, 0)},
        {"no leap day in 2023", BcdTime::fromFields(23, 2, 29, 12, 0, 0), std::nullopt},
        {"no fix yet: all zeros", BcdTime(), std::nullopt},
        {"month 13", BcdTime::fromFields(24, 13, 1, 0, 0, 0), std::nullopt},
        {"hour 24", BcdTime::fromFields(24, 1, 1, 24, 0, 0), std::nullopt},
        {"nibble over 9", notBcd, std::nullopt},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.time.toUtcSeconds(), c.utc) << c.what;
        // Only valid times are converted back: fromUtcSeconds must reproduce exactly the BCD bytes
        // that were read.
        if (c.utc)
            EXPECT_EQ(BcdTime::fromUtcSeconds(*c.utc), c.time) << c.what;
    }
    // Each decimal field becomes one byte of two nibbles, so 24 is stored as 0x24 rather than
    // 0x18.
    EXPECT_EQ(BcdTime::fromFields(24, 3, 15, 8, 30, 45).bcd,
              (std::array<quint8, 6>{0x24, 0x03, 0x15, 0x08, 0x30, 0x45}));
}

TEST(Jt808Frame, EscapesAndCheckCode)
{
    struct Case
    {
        const char *escaped;
        std::optional<const char *> plain;
    };
    // 7d 01 stands for 7d and 7d 02 for 7e. Any other byte after 7d, a trailing 7d, or a bare 7e
    // refuses the input.
    const Case cases[] = {
        {"", ""},
        {"7d 01", "7d"},
        {"7d 02", "7e"},
        {"01 7d 01 02 7d 02 7d 01", "01 7d 02 7e 7d"},
        {"7d", std::nullopt},       // escape byte at the end
        {"7d 03", std::nullopt},    // not an escape pair
        {"7d 7d 01", std::nullopt}, // the second 7d is not 01 or 02
        {"01 7e 02", std::nullopt}, // a flag inside
    };
    for (const Case &c : cases) {
        // A refused input must leave the output untouched, which the else branch checks against
        // this marker.
        QByteArray out = "unchanged";
        const bool ok = unescape(hexBytes(c.escaped), out);
        EXPECT_EQ(ok, c.plain.has_value()) << c.escaped;
        if (c.plain) {
            EXPECT_EQ(out, hexBytes(*c.plain)) << c.escaped;
            QByteArray again;
            // Escaping the decoded bytes must give back exactly the escaped form, so both
            // directions are tested from one table.
            appendEscaped(again, out);
            EXPECT_EQ(again, hexBytes(c.escaped)) << c.escaped;
        } else {
            EXPECT_EQ(out, "unchanged") << c.escaped;
        }
    }
    EXPECT_EQ(checkCode(escapedReplyContent()), 0xc8);
    // The check code is the XOR of all bytes, so an empty input gives 0.
    EXPECT_EQ(checkCode(QByteArrayView()), 0);
}

// The attribute WORD holds the version flag 0x4000, the sub-package bit 0x2000, RSA 0x0400 and the
// body length in its low bits. For example, 64 03 = 0x4000|0x2000|0x0400|3. The head grows from 12
// bytes (2013) to 17 (2019), plus 4 for the package items.
TEST(Jt808Frame, HeadsOfEachEdition)
{
    struct Case
    {
        const char *what;
        const char *content;
        Head want;
        const char *body;
    };
    Head heartbeat2013;
    heartbeat2013.messageId = Msg::Heartbeat;
    heartbeat2013.phone = phone("013912345678");
    heartbeat2013.flowNumber = 42;
    heartbeat2013.protocolVersion = 0;

    Head heartbeat2019 = heartbeat2013;
    heartbeat2019.edition = Edition::V2019;
    heartbeat2019.protocolVersion = 1;
    heartbeat2019.flowNumber = 43;

    Head package2013;
    package2013.messageId = Msg::MediaData;
    package2013.bodyLength = 5;
    package2013.subpackage = true;
    package2013.phone = phone("013912345678");
    package2013.flowNumber = 16;
    package2013.packageTotal = 3;
    package2013.packageIndex = 2;
    package2013.protocolVersion = 0;

    // Starts from the 2013 sub-package head and changes only what the 2019 case differs in.
    Head package2019 = package2013;
    package2019.edition = Edition::V2019;
    package2019.protocolVersion = 2;
    package2019.bodyLength = 3;
    package2019.encryption = Encryption::Rsa;
    package2019.phone = phone("98765432109876543210");
    package2019.flowNumber = 17;
    package2019.packageTotal = 2;
    package2019.packageIndex = 1;

    const Case cases[] = {
        {"2013 heartbeat",
         "00 02"              // heartbeat
         " 00 00"             // empty body
         " 01 39 12 34 56 78" // phone
         " 00 2a",            // flow 42
         heartbeat2013, ""},
        {"2019 heartbeat",
         "00 02"
         " 40 00" // version flag, empty body
         " 01"    // protocol version 1
         " 00 00 00 00 01 39 12 34 56 78"
         " 00 2b",
         heartbeat2019, ""},
        {"2013 sub-package",
         "08 01"  // multimedia data
         " 20 05" // sub-package bit, body of 5
         " 01 39 12 34 56 78"
         " 00 10"           // flow 16
         " 00 03 00 02"     // package 2 of 3
         " 01 02 03 04 05", // body
         package2013, "01 02 03 04 05"},
        {"2019 RSA sub-package",
         "08 01"
         " 64 03" // version flag, sub-package bit, RSA (bit 10), body of 3
         " 02"    // protocol version 2
         " 98 76 54 32 10 98 76 54 32 10"
         " 00 11"       // flow 17
         " 00 02 00 01" // package 1 of 2
         " aa bb cc",
         package2019, "aa bb cc"},
    };
    for (const Case &c : cases) {
        const QByteArray content = hexBytes(c.content); // the frame's body is a view into it
        Frame frame;
        QString error;
        ASSERT_TRUE(parseFrame(content, frame, &error)) << c.what << ": " << error.toStdString();
        EXPECT_EQ(frame.head, c.want) << c.what;
        EXPECT_EQ(frame.body.toByteArray(), hexBytes(c.body)) << c.what;
        // The parsed head must report its own length, so head plus body accounts for every byte of
        // the content.
        EXPECT_EQ(frame.head.length() + frame.body.size(), content.size()) << c.what;
    }
}

TEST(Jt808Frame, ShortOrInconsistentHeadsAreRefused)
{
    struct Case
    {
        const char *what;
        const char *content;
        const char *reason;
    };
    // The messages give both counts, so a maintainer sees how short the input was. Body length
    // mismatches are refused in both directions.
    const Case cases[] = {
        {"three bytes", "00 02 00", "fewer than the message id"},
        {"2013 head cut", "00 02 00 00 01 39 12 34 56 78 00", "11 bytes, fewer than the 12 of a 2013 head"},
        {"2019 head cut", "00 02 40 00 01 00 00 00 00 01 39 12 34 56 78 00",
         "16 bytes, fewer than the 17 of a 2019 head"}, // as long as a 2013 head with package items
        {"package items missing", "08 01 20 00 01 39 12 34 56 78 00 10 00 03",
         "fewer than the 16 of a 2013 head with package items"},
        {"body shorter than said", "00 02 00 01 01 39 12 34 56 78 00 2a",
         "says a body of 1 bytes, the frame carries 0"},
        {"body longer than said", "00 02 00 00 01 39 12 34 56 78 00 2a ff",
         "says a body of 0 bytes, the frame carries 1"},
    };
    for (const Case &c : cases) {
        Frame frame;
        QString error;
        EXPECT_FALSE(parseFrame(hexBytes(c.content), frame, &error)) << c.what;
        EXPECT_TRUE(error.contains(QLatin1String(c.reason))) << c.what << ": " << error.toStdString();
    }
}

TEST(Jt808FrameReader, HandWrittenFrames)
{
    // A location report, a registration, and a reply with 0x7e and 0x7d inside, each read back
    // to the bytes between its flags with the escapes undone.
    const QByteArray location = onlyFrame(location2013Frame());
    // 71 bytes is the 12-byte 2013 head plus the 59-byte body the attribute word declares.
    ASSERT_EQ(location.size(), 71);
    Frame frame;
    ASSERT_TRUE(parseFrame(location, frame));
    EXPECT_EQ(frame.head.messageId, Msg::Location);
    EXPECT_EQ(frame.head.edition, Edition::V2013);
    EXPECT_EQ(frame.head.phone.digits(12), "013912345678");
    EXPECT_EQ(frame.head.flowNumber, 7);
    EXPECT_EQ(frame.body.size(), 59);

    const QByteArray registration = onlyFrame(registration2019Frame());
    ASSERT_TRUE(parseFrame(registration, frame));
    EXPECT_EQ(frame.head.edition, Edition::V2019);
    EXPECT_EQ(frame.head.protocolVersion, 1);
    EXPECT_EQ(frame.head.phone.digits(), "00000000013912345678");
    // The 2019 registration carries the 84-byte body its attributes declare, after a 17-byte head.
    EXPECT_EQ(frame.body.size(), 84);

    const QByteArray reply = onlyFrame(escapedReplyFrame());
    // The reader hands out content with the escapes already undone, so it equals the hand-written
    // unescaped bytes.
    EXPECT_EQ(reply, escapedReplyContent());
    ASSERT_TRUE(parseFrame(reply, frame));
    EXPECT_EQ(frame.head.flowNumber, 0x7d);
    TerminalReply body;
    ASSERT_TRUE(decode(frame.body, frame.head.edition, body));
    EXPECT_EQ(body, (TerminalReply{0x7d7e, Msg::SetParameters, Result::Ok}));
}

TEST(Jt808FrameReader, StreamsWithGarbageAndBadFrames)
{
    const QByteArray L = location2013Frame();
    const QByteArray E = escapedReplyFrame();
    const QByteArray R = registration2019Frame();
    const QByteArray badCheck = withCheckCode(L, 0x23);
    // kMaxFrameLength + 1 bytes between two flags: the reader must give up on the run without
    // waiting for a check code.
    const QByteArray longRun = "\x7e" + QByteArray(kMaxFrameLength + 1, '\x11') + "\x7e";
    struct Case
    {
        const char *what;
        QByteArray stream;
        QList<std::pair<Kind, FrameError>> events;
        qint64 skipped;
    };
    const auto F = std::make_pair(Kind::Frame, FrameError::None);
    auto err = [](FrameError e) { return std::make_pair(Kind::Error, e); };
    // skipped counts bytes outside any frame. In the garbage case that is 3 + 4 + 1 = 8. Adjacent
    // flags enclose nothing and count nothing.
    const Case cases[] = {
        {"one frame", L, {F}, 0},
        {"three frames back to back", L + E + R, {F, F, F}, 0},
        {"garbage before, between and after",
         hexBytes("00 11 22") + L + hexBytes("33 44 55 66") + E + hexBytes("77"),
         {F, F},
         8},
        {"garbage only", hexBytes("01 02 03"), {}, 3},
        {"flags only", hexBytes("7e 7e 7e"), {}, 0},
        {"bad check code", badCheck, {err(FrameError::BadCheckCode)}, 0},
        {"bad check code, then a good frame", badCheck + E, {err(FrameError::BadCheckCode), F}, 0},
        {"too short", hexBytes("7e 01 02 03 7e"), {err(FrameError::TooShort)}, 0},
        // The closing flag of a bad frame opens the next one: a frame that lost its opening flag
        // behind a broken one is still read.
        {"frame sharing the flag of a bad one",
         hexBytes("7e 01 02 03") + E,
         {err(FrameError::TooShort), F},
         0},
        {"bad escape", hexBytes("7e 00 01 7d 03 00 05 7e") + E, {err(FrameError::BadEscape), F}, 0},
        {"escape byte right before a flag", hexBytes("7e 00 01 7d") + E, {err(FrameError::BadEscape), F}, 0},
        {"too long, then a good frame", longRun + E, {err(FrameError::TooLong), F}, 0},
        {"joined in the middle of a frame", L.mid(30) + E, {F}, L.size() - 30 - 1},
    };
    for (const Case &c : cases) {
        FrameReader reader;
        const QList<ReadEvent> events = readAll(reader, c.stream);
        QList<std::pair<Kind, FrameError>> got;
        for (const ReadEvent &e : events)
            got.append({e.kind, e.error});
        EXPECT_EQ(got, c.events) << c.what;
        EXPECT_EQ(reader.skippedBytes(), c.skipped) << c.what;
        // Whatever the stream held, the reader ends each case waiting for an opening flag, not
        // inside a frame.
        EXPECT_FALSE(reader.inFrame()) << c.what;
    }
}

TEST(Jt808FrameReader, ReportsTheBytesOfABadFrame)
{
    FrameReader reader;
    const QList<ReadEvent> events = readAll(reader, withCheckCode(location2013Frame(), 0x23));
    ASSERT_EQ(events.size(), 1);
    // Head, body and the wrong check code, for the log.
    EXPECT_EQ(events[0].bytes.size(), 72);
    EXPECT_EQ(events[0].bytes.back(), '\x23');
    EXPECT_EQ(reader.errorCount(), 1);
    EXPECT_EQ(reader.frameCount(), 0);
}

TEST(Jt808FrameReader, FramesSplitAtEveryBytePosition)
{
    // Two frames, one with escapes, cut into two reads at every position, then fed one byte at
    // a time: the same two frames come out every time.
    const QByteArray stream = hexBytes("55") + location2013Frame() + escapedReplyFrame();
    const QByteArray first = onlyFrame(location2013Frame());
    const QByteArray second = escapedReplyContent();
    for (qsizetype cut = 0; cut <= stream.size(); ++cut) {
        FrameReader reader;
        QList<ReadEvent> events = readAll(reader, QByteArrayView(stream).first(cut));
        events += readAll(reader, QByteArrayView(stream).sliced(cut));
        ASSERT_EQ(events.size(), 2) << "cut at " << cut;
        EXPECT_EQ(events[0].bytes, first) << "cut at " << cut;
        EXPECT_EQ(events[1].bytes, second) << "cut at " << cut;
        EXPECT_EQ(reader.skippedBytes(), 1) << "cut at " << cut;
    }
    FrameReader reader;
    QList<ReadEvent> events;
    // Feeding one byte per call exercises the reader's state between calls at every position.
    for (const char c : stream)
        events += readAll(reader, QByteArrayView(&c, 1));
    ASSERT_EQ(events.size(), 2);
    EXPECT_EQ(events[0].bytes, first);
    EXPECT_EQ(events[1].bytes, second);
}

TEST(Jt808FrameReader, TheBoundIsTheLongestFrame)
{
    // A 2019 sub-package with a full body is the longest frame there is: 21 + 1023 + 1 bytes.
    Head head;
    // 2019 plus package items gives the longest head: 17 + 4 = 21 bytes.
    head.messageId = Msg::MediaData;
    head.edition = Edition::V2019;
    head.subpackage = true;
    head.packageTotal = 2;
    head.packageIndex = 1;
    QByteArray longest;
    // A body of 0x7e doubles on the wire through escaping. The bound applies to the unescaped
    // bytes: 21 + 1023 = kMaxFrameLength - 1, the last byte being the check code.
    ASSERT_TRUE(appendFrame(longest, head, QByteArray(kMaxBodyLength, '\x7e')));
    EXPECT_EQ(onlyFrame(longest).size(), kMaxFrameLength - 1);

    // One byte more and the reader refuses it (before any check code is looked at).
    QByteArray content = onlyFrame(longest);
    // appendFrame refuses bodies over kMaxBodyLength, so the oversized frame is built by hand: one
    // more byte, a correct check code, escaping and flags.
    content.append('\0');
    content.append(char(checkCode(content)));
    QByteArray tooLong = "\x7e";
    appendEscaped(tooLong, content);
    tooLong.append('\x7e');
    FrameReader reader;
    const QList<ReadEvent> events = readAll(reader, tooLong);
    ASSERT_EQ(events.size(), 1);
    EXPECT_EQ(events[0].error, FrameError::TooLong);
}

TEST(Jt808FrameWriter, WritesTheHandWrittenFramesByteForByte)
{
    for (const QByteArray &wire : {location2013Frame(), registration2019Frame(), escapedReplyFrame()}) {
        Frame frame;
        const QByteArray content = onlyFrame(wire);
        ASSERT_TRUE(parseFrame(content, frame));
        // The output starts with "x" to show that appendFrame appends after existing bytes instead
        // of replacing them.
        QByteArray out = "x"; // appends
        ASSERT_TRUE(appendFrame(out, frame.head, frame.body));
        EXPECT_EQ(out, "x" + wire);
    }
}

TEST(Jt808FrameWriter, HeadRoundTrips)
{
    struct Case
    {
        Edition edition;
        bool subpackage;
        quint8 encryption;
        const char *phone;
    };
    const Case cases[] = {
        {Edition::V2013, false, Encryption::None, "013912345678"},
        {Edition::V2013, true, Encryption::None, "999999999999"},
        {Edition::V2013, false, Encryption::Rsa, "1"},
        {Edition::V2019, false, Encryption::None, "12345678901234567890"},
        {Edition::V2019, true, Encryption::Rsa, "013912345678"},
    };
    for (const Case &c : cases) {
        Head head;
        head.messageId = 0x8103;
        head.edition = c.edition;
        head.protocolVersion = c.edition == Edition::V2019 ? 3 : 0;
        head.subpackage = c.subpackage;
        head.encryption = c.encryption;
        head.phone = phone(c.phone);
        // 0xfffe and a body holding 7e and 7d make the writer escape bytes in both the head and
        // the body.
        head.flowNumber = 0xfffe;
        if (c.subpackage) {
            head.packageTotal = 9;
            head.packageIndex = 7;
        }
        const QByteArray body = hexBytes("7e 7d 00 01 02");
        head.bodyLength = quint16(body.size());
        QByteArray wire;
        ASSERT_TRUE(appendFrame(wire, head, body));
        const QByteArray content = onlyFrame(wire);
        Frame frame;
        ASSERT_TRUE(parseFrame(content, frame));
        EXPECT_EQ(frame.head, head) << c.phone;
        EXPECT_EQ(frame.body.toByteArray(), body) << c.phone;
    }
}

TEST(Jt808FrameWriter, RefusesWhatAFrameCannotCarry)
{
    Head head;
    QString error;
    QByteArray out;
    // A body of 1024 bytes does not fit the attribute word's length field and is refused.
    EXPECT_FALSE(appendFrame(out, head, QByteArray(kMaxBodyLength + 1, 'a'), &error));
    EXPECT_TRUE(error.contains(QLatin1String("1024 bytes is longer than 1023"))) << error.toStdString();
    // A default head is 2013, whose 12-digit phone field cannot hold this 20-digit number; the
    // same head is accepted once set to 2019.
    head.phone = phone("10000000013912345678");
    EXPECT_FALSE(appendFrame(out, head, {}, &error));
    EXPECT_TRUE(error.contains(QLatin1String("more than the 12 digits"))) << error.toStdString();
    // Refused frames append nothing, so a partial frame never reaches the output.
    EXPECT_TRUE(out.isEmpty());
    head.edition = Edition::V2019;
    EXPECT_TRUE(appendFrame(out, head, {}, &error));
}

TEST(Jt808FrameWriter, LongMessagesGoAsSubpackages)
{
    QByteArray body(2500, '\0');
    // A repeating byte pattern, so pieces joined in the wrong order or overlapping would not match
    // the original.
    for (int i = 0; i < body.size(); ++i)
        body[i] = char(i * 7);
    struct Case
    {
        qsizetype size;
        quint16 flow;
        QList<int> lengths;
        QList<quint16> flows;
    };
    // Bodies are cut into 1023-byte pieces, so 2500 gives 1023 + 1023 + 454. Each piece takes the
    // next flow number. Exactly 1023 bytes goes as one plain frame with no package items.
    const Case cases[] = {
        {2500, 100, {1023, 1023, 454}, {100, 101, 102}},
        {2046, 65535, {1023, 1023}, {65535, 0}}, // flow numbers wrap like the terminal's counter
        {1023, 5, {1023}, {5}},                  // fits one frame: no sub-packages
    };
    for (const Case &c : cases) {
        Head head;
        head.messageId = Msg::SetParameters;
        head.phone = phone("013912345678");
        head.flowNumber = c.flow;
        QByteArray wire;
        const int frames = appendMessage(wire, head, body.first(c.size));
        ASSERT_EQ(frames, c.lengths.size());
        FrameReader reader;
        const QList<ReadEvent> events = readAll(reader, wire);
        ASSERT_EQ(events.size(), frames);
        QByteArray joined;
        for (int i = 0; i < frames; ++i) {
            Frame frame;
            ASSERT_TRUE(parseFrame(events[i].bytes, frame));
            EXPECT_EQ(frame.body.size(), c.lengths[i]);
            EXPECT_EQ(frame.head.flowNumber, c.flows[i]);
            EXPECT_EQ(frame.head.subpackage, frames > 1);
            if (frames > 1) {
                EXPECT_EQ(frame.head.packageTotal, frames);
                // Package indexes count from 1 up to the total.
                EXPECT_EQ(frame.head.packageIndex, i + 1);
            }
            joined += frame.body.toByteArray();
        }
        EXPECT_EQ(joined, body.first(c.size));
    }
}
