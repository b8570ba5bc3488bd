#pragma once
// Helpers of the terminal protocol codec tests: frames are written in the tests as hex text,
// read back through FrameReader and collected as events.
#include "jt808frame.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>

#include <gtest/gtest.h>

namespace Jt808Test {

// "7e 02 00 ..." to bytes; spaces and line breaks are allowed, anything else fails the test
// (QByteArray::fromHex would skip a typo silently).
inline QByteArray hexBytes(const char *text)
{
    QByteArray out;
    int high = -1;
    for (const char *p = text; *p; ++p) {
        const char c = *p;
        if (c == ' ' || c == '\n')
            continue;
        int v = -1;
        if (c >= '0' && c <= '9')
            v = c - '0';
        else if (c >= 'a' && c <= 'f')
            v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            v = c - 'A' + 10;
        if (v < 0) {
            ADD_FAILURE() << "not a hex digit in test data: '" << c << "'";
            return {};
        }
        if (high < 0) {
            high = v;
        } else {
            out.append(char(high << 4 | v));
            high = -1;
        }
    }
    if (high >= 0)
        ADD_FAILURE() << "odd number of hex digits in test data";
    return out;
}

inline QByteArray zeros(int n)
{
    return QByteArray(n, '\0');
}

struct ReadEvent
{
    Jt808::FrameEvent::Kind kind;
    Jt808::FrameError error;
    QByteArray bytes; // a copy: the reader's view lasts only until its next call
};

inline QList<ReadEvent> readAll(Jt808::FrameReader &reader, QByteArrayView data)
{
    QList<ReadEvent> out;
    reader.feed(data, [&](const Jt808::FrameEvent &e) {
        out.append({e.kind, e.error, e.bytes.toByteArray()});
    });
    return out;
}

// The only frame in `data`, head and body (fails the test if there is not exactly one).
inline QByteArray onlyFrame(QByteArrayView data)
{
    Jt808::FrameReader reader;
    const QList<ReadEvent> events = readAll(reader, data);
    if (events.size() != 1 || events[0].kind != Jt808::FrameEvent::Kind::Frame) {
        ADD_FAILURE() << "expected exactly one good frame, got " << events.size() << " events";
        return {};
    }
    return events[0].bytes;
}

// Encodes `msg` in `edition`, decodes it again and compares. Then every shorter prefix of the
// body must be refused or read as something else: a decoder that reads past the end of a body
// or ignores a missing field fails here.
template <typename T> testing::AssertionResult roundTrips(const T &msg, Jt808::Edition edition)
{
    QByteArray body;
    QString error;
    if (!encode(msg, edition, body, &error))
        return testing::AssertionFailure() << "encode: " << error.toStdString();
    T back;
    if (!decode(body, edition, back, &error))
        return testing::AssertionFailure() << "decode: " << error.toStdString();
    if (!(back == msg))
        return testing::AssertionFailure() << "read back differs";
    for (qsizetype n = 0; n < body.size(); ++n) {
        // A copy of exactly n bytes, so that a read past its end is one past the allocation's
        // use (AddressSanitizer sees it in the sanitizer build).
        const QByteArray prefix = body.first(n);
        T cut;
        if (decode(prefix, edition, cut, nullptr) && cut == msg)
            return testing::AssertionFailure()
                   << "the first " << n << " of " << body.size() << " bytes read as the whole message";
    }
    return testing::AssertionSuccess();
}

// One row of a round-trip table: any message type.
struct RoundTrip
{
    const char *what;
    std::function<testing::AssertionResult()> run;
};

template <typename T> RoundTrip roundTrip(const char *what, T msg, Jt808::Edition edition)
{
    return {what, [msg, edition] { return roundTrips(msg, edition); }};
}

inline void runAll(std::initializer_list<RoundTrip> rows)
{
    for (const RoundTrip &row : rows)
        EXPECT_TRUE(row.run()) << row.what;
}

// A decode expected to fail, with a part of its reason.
struct Refusal
{
    const char *what;
    std::function<bool(QString *)> decode;
    const char *reason;
};

template <typename T>
Refusal refusal(const char *what, QByteArray body, Jt808::Edition edition, const char *reason)
{
    return {what,
            [body, edition](QString *error) {
                T out;
                return decode(body, edition, out, error);
            },
            reason};
}

inline void expectRefused(std::initializer_list<Refusal> rows)
{
    for (const Refusal &row : rows) {
        QString error;
        EXPECT_FALSE(row.decode(&error)) << row.what;
        EXPECT_TRUE(error.contains(QLatin1String(row.reason))) << row.what << ": " << error.toStdString();
    }
}

} // namespace Jt808Test
