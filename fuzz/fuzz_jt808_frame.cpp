// The terminal link's frame reader on any byte stream: the input is fed whole and again in
// pieces of varying size, and both must give the same events; no event is longer than the
// reader's bound. Every frame whose head reads is written again and must read back to the same
// head and body.
#include "jt808frame.h"

#include <QList>

#include <cstdio>
#include <cstdlib>

namespace {

struct Event
{
    Jt808::FrameEvent::Kind kind;
    Jt808::FrameError error;
    QByteArray bytes;
    bool operator==(const Event &) const = default;
};

QList<Event> readInPieces(QByteArrayView data, quint32 seed)
{
    Jt808::FrameReader reader;
    QList<Event> events;
    auto sink = [&](const Jt808::FrameEvent &e) {
        if (e.bytes.size() > reader.maxFrameLength())
            std::abort();
        events.append({e.kind, e.error, e.bytes.toByteArray()});
    };
    if (!seed) {
        reader.feed(data, sink);
        return events;
    }
    while (!data.isEmpty()) {
        seed = seed * 1103515245u + 12345u;
        const qsizetype n = qMin(data.size(), qsizetype(1 + (seed >> 16) % 64));
        reader.feed(data.first(n), sink);
        data = data.sliced(n);
    }
    return events;
}

void checkRewrite(const QByteArray &content)
{
    Jt808::Frame frame;
    if (!Jt808::parseFrame(content, frame, nullptr))
        return;
    QByteArray wire;
    QString error;
    if (!Jt808::appendFrame(wire, frame.head, frame.body, &error)) {
        std::fprintf(stderr, "a frame that was read cannot be written: %s\n", qPrintable(error));
        std::abort();
    }
    const QList<Event> again = readInPieces(wire, 0);
    Jt808::Frame back;
    if (again.size() != 1 || again[0].kind != Jt808::FrameEvent::Kind::Frame
        || !Jt808::parseFrame(again[0].bytes, back, nullptr) || !(back.head == frame.head)
        || back.body != frame.body)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArrayView input(reinterpret_cast<const char *>(data), qsizetype(size));
    const QList<Event> whole = readInPieces(input, 0);
    if (readInPieces(input, quint32(size) | 1) != whole)
        std::abort();
    for (const Event &e : whole) {
        if (e.kind == Jt808::FrameEvent::Kind::Frame)
            checkRewrite(e.bytes);
    }
    return 0;
}
