// Joining sub-packages: hand-written package frames out of order, twice, with one missing (and
// the retransmission request for it), the bounds on packages, bytes and messages, and the
// silence that turns into requests and finally into giving up.
#include "jt808testutil.h"

#include "jt808frame.h"
#include "jt808messages.h"
#include "jt808subpackages.h"

#include <gtest/gtest.h>

using namespace Jt808;
using namespace Jt808Test;
using Outcome = SubpackageAssembler::Outcome;

namespace {

// A photo (0x0801) from terminal 013912345678 in three packages, flow numbers 20, 21, 22.
const char *kPackage1 = "7e 08 01"
                        " 20 03"             // sub-package bit, body of 3
                        " 01 39 12 34 56 78" // phone
                        " 00 14"             // flow 20
                        " 00 03 00 01"       // package 1 of 3
                        " aa bb cc"          // body
                        " d1 7e";
const char *kPackage2 = "7e 08 01 20 03 01 39 12 34 56 78"
                        " 00 15"       // flow 21
                        " 00 03 00 02" // package 2 of 3
                        " dd ee ff"
                        " c2 7e";
const char *kPackage3 = "7e 08 01"
                        " 20 02" // body of 2
                        " 01 39 12 34 56 78"
                        " 00 16"       // flow 22
                        " 00 03 00 03" // package 3 of 3
                        " 7d 02 7d 01" // body 7e 7d, escaped
                        " 0e 7e";
// A package that announces 65535 packages.
const char *kHugeTotal = "7e 08 01 20 01 01 39 12 34 56 78 00 14"
                         " ff ff 00 01" // package 1 of 65535
                         " 00 0d 7e";

// The caller owns storage and must keep it alive while the returned frame is used; addFrame keeps
// it until add returns. EXPECT_TRUE is used rather than ASSERT_TRUE because gtest's ASSERT macros
// cannot be used in a function that returns a value.
Frame frameOf(const char *hex, QByteArray &storage)
{
    storage = onlyFrame(hexBytes(hex));
    Frame frame;
    EXPECT_TRUE(parseFrame(storage, frame));
    return frame;
}

// now is the assembler's clock in milliseconds; the tests choose it freely to drive the silence
// and age limits.
SubpackageAssembler::Added addFrame(SubpackageAssembler &assembler, const char *hex, qint64 now)
{
    QByteArray storage;
    const Frame frame = frameOf(hex, storage);
    return assembler.add(frame.head, frame.body, now);
}

// Gives package index the flow number firstFlow + index - 1, cut to 16 bits, so a message starting
// at 65535 puts package 2 on flow 0.
Head packageHead(const char *phone, quint16 firstFlow, quint16 total, quint16 index)
{
    Head h;
    h.messageId = Msg::MediaData;
    h.phone = *PhoneNumber::fromDigits(phone);
    h.subpackage = true;
    h.packageTotal = total;
    h.packageIndex = index;
    h.flowNumber = quint16(firstFlow + index - 1);
    return h;
}

} // namespace

// Package 3 (flow 22) arrives first, so the key's first flow is worked back as 22 - 3 + 1 = 20.
TEST(Jt808Subpackages, OutOfOrderAndTwice)
{
    SubpackageAssembler assembler;
    auto a = addFrame(assembler, kPackage3, 0);
    EXPECT_EQ(a.outcome, Outcome::Stored);
    // The last package arrived: the caller may ask for the others at once.
    EXPECT_EQ(a.missing, (QList<quint16>{1, 2}));
    EXPECT_EQ(a.key.firstFlow, 20);
    EXPECT_EQ(a.key.messageId, Msg::MediaData);
    // The second copy of package 1 is reported as Duplicate and adds nothing: held bytes stay at 3
    // from package 1 plus 2 from package 3, which is 5.
    EXPECT_EQ(addFrame(assembler, kPackage1, 1).outcome, Outcome::Stored);
    EXPECT_EQ(addFrame(assembler, kPackage1, 2).outcome, Outcome::Duplicate);
    EXPECT_EQ(assembler.missing(a.key), (QList<quint16>{2}));
    EXPECT_EQ(assembler.heldBytes(), 5);
    // The joined body follows package index, not arrival order (3, 1, 2). Completing the message
    // releases everything, so the count and held bytes drop to zero.
    a = addFrame(assembler, kPackage2, 3);
    EXPECT_EQ(a.outcome, Outcome::Complete);
    EXPECT_EQ(a.body, hexBytes("aa bb cc dd ee ff 7e 7d"));
    EXPECT_EQ(assembler.messageCount(), 0);
    EXPECT_EQ(assembler.heldBytes(), 0);
}

// With silenceMs 1000 and maxRequests 2, the silence is counted from the last package at 100, then
// again from each request.
TEST(Jt808Subpackages, OneMissingIsAskedForThenGivenUp)
{
    SubpackageAssembler::Limits limits;
    limits.silenceMs = 1000;
    limits.maxRequests = 2;
    SubpackageAssembler assembler(limits);
    addFrame(assembler, kPackage1, 0);
    addFrame(assembler, kPackage3, 100);

    struct Step
    {
        qint64 now;
        int overdue;
        bool dropped;
    };
    // Tracing the steps: at 1500 only 400 ms have passed since the request at 1100; at 3100 a
    // third request would be due, so the message is reported once more with dropped set.
    const Step steps[] = {
        {1099, 0, false},                   // quiet for 999 ms: nothing yet
        {1100, 1, false},                   // first request
        {1500, 0, false}, {2100, 1, false}, // second request
        {3100, 1, true},                    // no third: given up
        {9999, 0, false},                   // nothing left
    };
    for (const Step &s : steps) {
        const QList<SubpackageAssembler::Overdue> overdue = assembler.tick(s.now);
        ASSERT_EQ(overdue.size(), s.overdue) << s.now;
        if (!s.overdue)
            continue;
        EXPECT_EQ(overdue[0].dropped, s.dropped) << s.now;
        EXPECT_EQ(overdue[0].missing, (QList<quint16>{2})) << s.now;
        EXPECT_EQ(overdue[0].key.firstFlow, 20) << s.now;
        // What the caller sends: 0x8003 for package 2 of the message that began with flow 20.
        QByteArray body;
        // The edition reported with the overdue entry chooses how the request body is encoded.
        ASSERT_TRUE(encode(RetransmissionRequest{overdue[0].key.firstFlow, overdue[0].missing},
                           overdue[0].edition, body));
        EXPECT_EQ(body, hexBytes("00 14" // first flow 20
                                 " 01"   // one package
                                 " 00 02"));
    }
    EXPECT_EQ(assembler.messageCount(), 0);
    EXPECT_EQ(assembler.heldBytes(), 0);
}

// Package 1 and package 3 both arrive at 0. At 1000 they have been quiet for exactly silenceMs,
// which yields one request. The resent package 2 then completes the message with 3 + 3 + 2 = 8
// bytes, and no later tick finds it.
TEST(Jt808Subpackages, TheMissingPackageSentAgainCompletesTheMessage)
{
    SubpackageAssembler::Limits limits;
    limits.silenceMs = 1000;
    SubpackageAssembler assembler(limits);
    addFrame(assembler, kPackage1, 0);
    addFrame(assembler, kPackage3, 0);
    ASSERT_EQ(assembler.tick(1000).size(), 1);
    const auto a = addFrame(assembler, kPackage2, 1500);
    EXPECT_EQ(a.outcome, Outcome::Complete);
    EXPECT_EQ(a.body.size(), 8);
    EXPECT_TRUE(assembler.tick(100000).isEmpty());
}

// Packages arrive every 900 ms, which is always under silenceMs, so no tick before the last one
// reports anything.
TEST(Jt808Subpackages, TooOldIsDroppedEvenWhileTrickling)
{
    SubpackageAssembler::Limits limits;
    limits.silenceMs = 1000;
    limits.maxAgeMs = 5000;
    SubpackageAssembler assembler(limits);
    for (int i = 1; i <= 6; ++i) {
        const Head h = packageHead("1", 100, 10, quint16(i));
        EXPECT_EQ(assembler.add(h, "x", i * 900).outcome, Outcome::Stored);
        EXPECT_TRUE(assembler.tick(i * 900 + 1).isEmpty());
    }
    // Never quiet for a second, but five seconds after its first package.
    const QList<SubpackageAssembler::Overdue> overdue = assembler.tick(5900);
    ASSERT_EQ(overdue.size(), 1);
    EXPECT_TRUE(overdue[0].dropped);
    EXPECT_EQ(overdue[0].missing, (QList<quint16>{7, 8, 9, 10}));
    EXPECT_EQ(assembler.heldBytes(), 0);
}

// Each case gets a new assembler with these bounds. It adds the earlier packages first, then
// checks that the last head is refused and why.
TEST(Jt808Subpackages, Refusals)
{
    SubpackageAssembler::Limits limits;
    limits.maxPackages = 100;
    limits.maxMessageBytes = 2000;
    limits.maxTotalBytes = 3000;
    limits.maxMessages = 3;

    struct Case
    {
        const char *what;
        QList<Head> before; // added first (1023 bytes each)
        Head head;
        const char *reason;
    };
    // A valid package head with its sub-package bit cleared.
    Head plain = packageHead("1", 1, 2, 1);
    plain.subpackage = false;
    const Case cases[] = {
        {"no sub-package bit", {}, plain, "the head has no sub-package bit"},
        {"total 0", {}, packageHead("1", 1, 0, 1), "package 1 of 0 does not exist"},
        {"index 0", {}, packageHead("1", 1, 2, 0), "package 0 of 2 does not exist"},
        {"index past the total", {}, packageHead("1", 1, 2, 3), "package 3 of 2 does not exist"},
        {"total over the bound",
         {},
         packageHead("1", 1, 101, 1),
         "a total of 101 packages is over the bound of 100"},
        {"another total than the first packages",
         {packageHead("1", 1, 5, 1)},
         packageHead("1", 1, 6, 2),
         "package 2 of 6, but the first packages said 5"},
        {"message grows too big",
         {packageHead("1", 1, 5, 1)},
         packageHead("1", 1, 5, 2),
         "the message grows over the bound of 2000 bytes"},
        {"all messages too big",
         {packageHead("1", 1, 5, 1), packageHead("2", 1, 5, 1)},
         packageHead("3", 1, 5, 1),
         "would hold over 3000 bytes"},
        {"too many messages",
         {packageHead("1", 1, 5, 1), packageHead("1", 10, 5, 1), packageHead("1", 20, 5, 1)},
         packageHead("1", 30, 5, 1),
         "3 messages are being joined already"},
    };
    for (const Case &c : cases) {
        SubpackageAssembler assembler(limits);
        for (const Head &h : c.before) {
            // With three earlier messages each body is 10 bytes, so 30 bytes are held and only the
            // message count can be the cause of refusal. Otherwise 1023-byte bodies make the sums
            // land: 1023 + 1023 = 2046 > 2000 for one message, and 3 × 1023 = 3069 > 3000 across
            // messages.
            const QByteArray small(c.before.size() > 2 ? 10 : 1023, 'b');
            ASSERT_EQ(assembler.add(h, small, 0).outcome, Outcome::Stored) << c.what;
        }
        const qsizetype held = assembler.heldBytes();
        const auto a = assembler.add(c.head, QByteArray(1023, 'c'), 0);
        EXPECT_EQ(a.outcome, Outcome::Refused) << c.what;
        EXPECT_TRUE(a.reason.contains(QLatin1String(c.reason))) << c.what << ": " << a.reason.toStdString();
        EXPECT_TRUE(a.body.isEmpty()) << c.what;
        // LE rather than EQ: refusing a message that grows too big also lets go of its earlier
        // packages, as ARefusedMessageStaysRefusedUntilItGoesQuiet shows.
        EXPECT_LE(assembler.heldBytes(), held) << c.what; // a refusal never holds more
    }
}

// Under the default limits the bound on packages is 4096. The reason names the message id, the
// first flow and the terminal number so the caller can log it.
TEST(Jt808Subpackages, HandWrittenHugeTotalIsRefused)
{
    SubpackageAssembler assembler;
    const auto a = addFrame(assembler, kHugeTotal, 0);
    EXPECT_EQ(a.outcome, Outcome::Refused);
    EXPECT_TRUE(a.reason.contains(QLatin1String("a total of 65535 packages is over the bound of 4096")))
        << a.reason.toStdString();
    EXPECT_TRUE(a.reason.contains(QLatin1String("message 0x0801 (first flow number 20) from 013912345678")))
        << a.reason.toStdString();
    EXPECT_FALSE(a.repeated);
    // Nothing of it is held, but it is remembered: its next package is a repeat (not logged
    // again by the caller), until the message goes quiet.
    EXPECT_EQ(assembler.heldBytes(), 0);
    // Flow 21 with index 2 leads back to first flow 20: the same message, now remembered as
    // refused.
    const Head second = packageHead("013912345678", 20, 65535, 2);
    const auto b = assembler.add(second, "x", 10);
    EXPECT_EQ(b.outcome, Outcome::Refused);
    EXPECT_TRUE(b.repeated);
    // A refused message gets no retransmission request. Once quiet for silenceMs it is forgotten
    // without appearing in tick's result.
    EXPECT_TRUE(assembler.tick(10 + assembler.limits().silenceMs).isEmpty());
    EXPECT_EQ(assembler.messageCount(), 0);
}

// Two 1000-byte packages exceed maxMessageBytes 1500, so the second one refuses the whole message.
TEST(Jt808Subpackages, ARefusedMessageStaysRefusedUntilItGoesQuiet)
{
    SubpackageAssembler::Limits limits;
    limits.maxMessageBytes = 1500;
    limits.silenceMs = 1000;
    SubpackageAssembler assembler(limits);
    EXPECT_EQ(assembler.add(packageHead("1", 1, 3, 1), QByteArray(1000, 'a'), 0).outcome, Outcome::Stored);
    const auto first = assembler.add(packageHead("1", 1, 3, 2), QByteArray(1000, 'a'), 0);
    EXPECT_EQ(first.outcome, Outcome::Refused);
    EXPECT_FALSE(first.repeated);
    EXPECT_EQ(assembler.heldBytes(), 0); // the first package is let go with the message
    const auto a = assembler.add(packageHead("1", 1, 3, 3), "a", 500);
    EXPECT_EQ(a.outcome, Outcome::Refused);
    EXPECT_TRUE(a.repeated);
    EXPECT_TRUE(a.reason.contains(QLatin1String("refused already"))) << a.reason.toStdString();
    // The refusal is remembered from its last package at 500, so at 1499 it has been quiet only
    // 999 ms and still counts as a message.
    EXPECT_TRUE(assembler.tick(1499).isEmpty()); // no request for a refused message
    EXPECT_EQ(assembler.messageCount(), 1);
    EXPECT_TRUE(assembler.tick(1500).isEmpty());
    EXPECT_EQ(assembler.messageCount(), 0);
    // Once forgotten, the same key is joined afresh rather than refused.
    EXPECT_EQ(assembler.add(packageHead("1", 1, 3, 1), "a", 2000).outcome, Outcome::Stored);
}

TEST(Jt808Subpackages, MessagesAreKeptApart)
{
    SubpackageAssembler assembler;
    // Two terminals, and two messages of one terminal, all with two packages.
    const Head heads[] = {packageHead("1", 50, 2, 1), packageHead("2", 50, 2, 1), packageHead("1", 60, 2, 1)};
    // Each one-byte body mixes the terminal number's last BCD byte with the flow number, so a
    // package joined to the wrong message would show in the body.
    for (const Head &h : heads)
        EXPECT_EQ(assembler.add(h, QByteArray(1, char(h.phone.bcd[9] + h.flowNumber)), 0).outcome,
                  Outcome::Stored);
    EXPECT_EQ(assembler.messageCount(), 3);

    // The same terminal speaking 2019 has the same number: its package joins the first message.
    Head second2019 = packageHead("00000000000000000001", 50, 2, 2);
    second2019.edition = Edition::V2019;
    const auto a = assembler.add(second2019, "z", 0);
    EXPECT_EQ(a.outcome, Outcome::Complete);
    EXPECT_EQ(a.body, QByteArray(1, char(1 + 50)) + "z");

    // Only phone 2's message is left after this, holding 1 byte. Phone 1's flow-50 message has
    // already completed, and its flow-60 message is dropped here.
    assembler.dropTerminal(*PhoneNumber::fromDigits("1"));
    EXPECT_EQ(assembler.messageCount(), 1);
    EXPECT_EQ(assembler.heldBytes(), 1);
}

// Package 2 comes first on flow 0. The first flow is worked back in 16 bits: 0 - 2 + 1 wraps to
// 65535.
TEST(Jt808Subpackages, FlowNumbersWrapWithinAMessage)
{
    SubpackageAssembler assembler;
    // First package with flow 65535, the second with 0: one message.
    EXPECT_EQ(assembler.add(packageHead("1", 65535, 2, 2), "b", 0).key.firstFlow, 65535);
    const auto a = assembler.add(packageHead("1", 65535, 2, 1), "a", 0);
    EXPECT_EQ(a.outcome, Outcome::Complete);
    EXPECT_EQ(a.body, "ab");
}

TEST(Jt808Subpackages, WhatAppendMessageWritesJoinsBack)
{
    // 251 is used so that the byte pattern does not line up with package boundaries.
    QByteArray body(5000, '\0');
    for (int i = 0; i < body.size(); ++i)
        body[i] = char(i % 251);
    Head head;
    head.messageId = Msg::ParameterAnswer;
    head.phone = *PhoneNumber::fromDigits("13912345678");
    head.flowNumber = 65534;
    QByteArray wire;
    // appendMessage reports the number of frames it wrote. The flows start at 65534 and wrap past
    // 65535 to 0 within the one message.
    ASSERT_EQ(appendMessage(wire, head, body), 5);

    // Read back in reverse order of the frames.
    FrameReader reader;
    QList<ReadEvent> events = readAll(reader, wire);
    ASSERT_EQ(events.size(), 5);
    SubpackageAssembler assembler;
    SubpackageAssembler::Added last;
    // The frames are fed from last to first, so completion comes only with the frame holding
    // package 1.
    for (qsizetype i = events.size() - 1; i >= 0; --i) {
        Frame frame;
        ASSERT_TRUE(parseFrame(events[i].bytes, frame));
        last = assembler.add(frame.head, frame.body, 0);
    }
    EXPECT_EQ(last.outcome, Outcome::Complete);
    EXPECT_EQ(last.body, body);
    EXPECT_EQ(last.key.firstFlow, 65534);
}
