// Cost of the terminal side's hot path on one core: location report frames read from socket-
// sized chunks (FrameReader), their heads parsed and their bodies decoded into a reused report.
// items_per_second is frames per second. Also the frame reader alone and the writing of a
// location frame (what the simulated terminals do).
//
//   bench_jt808 [--benchmark_...]
#include "jt808frame.h"
#include "jt808location.h"

#include <benchmark/benchmark.h>

namespace {

// A typical report: a position, mileage, fuel, signal and satellites, one vendor item.
QByteArray locationFrames(int count, Jt808::Edition edition)
{
    QByteArray stream;
    Jt808::Head head;
    head.messageId = Jt808::Msg::Location;
    head.edition = edition;
    head.protocolVersion = edition == Jt808::Edition::V2019 ? 1 : 0;
    for (int i = 0; i < count; ++i) {
        head.phone = *Jt808::PhoneNumber::fromDigits(QByteArray::number(13900000000LL + i % 1000));
        head.flowNumber = quint16(i);
        Jt808::LocationReport r;
        r.status = Jt808::Status::AccOn | Jt808::Status::Positioned;
        r.setPosition(30.5 + i * 1e-5, 114.2 + i * 1e-5); // some coordinates hold 0x7e/0x7d bytes
        r.speed = quint16(i % 1200);
        r.direction = quint16(i % 360);
        r.time = Jt808::BcdTime::fromUtcSeconds(1710462645 + i);
        r.mileage = quint32(100000 + i);
        r.fuel = 500;
        r.signalStrength = 25;
        r.satellites = 12;
        r.addOtherItem(0xe1, "\x01\x02\x03\x04");
        QByteArray body;
        Jt808::encodeLocation(r, body);
        Jt808::appendFrame(stream, head, body);
    }
    return stream;
}

constexpr qsizetype kChunk = 4096; // what one socket read may hand over

void BM_ReadAndDecodeLocation(benchmark::State &state)
{
    const auto edition = state.range(0) ? Jt808::Edition::V2019 : Jt808::Edition::V2013;
    const QByteArray stream = locationFrames(2000, edition);
    Jt808::FrameReader reader;
    Jt808::Frame frame;
    Jt808::LocationReport report;
    qint64 frames = 0;
    quint64 sum = 0;
    for (auto _ : state) {
        for (qsizetype at = 0; at < stream.size(); at += kChunk) {
            reader.feed(QByteArrayView(stream).sliced(at, qMin(kChunk, stream.size() - at)),
                        [&](const Jt808::FrameEvent &e) {
                            if (e.kind != Jt808::FrameEvent::Kind::Frame || !Jt808::parseFrame(e.bytes, frame)
                                || frame.head.messageId != Jt808::Msg::Location
                                || !Jt808::decodeLocation(frame.body, report))
                                return;
                            sum += report.latitude + report.mileage.value_or(0);
                            ++frames;
                        });
        }
    }
    benchmark::DoNotOptimize(sum);
    if (frames != qint64(state.iterations()) * 2000)
        state.SkipWithError("not every frame decoded");
    state.SetItemsProcessed(frames);
    state.SetBytesProcessed(qint64(state.iterations()) * stream.size());
}
BENCHMARK(BM_ReadAndDecodeLocation)->Arg(0)->Arg(1)->ArgName("v2019");

void BM_ReadFramesOnly(benchmark::State &state)
{
    const QByteArray stream = locationFrames(2000, Jt808::Edition::V2013);
    Jt808::FrameReader reader;
    qint64 frames = 0;
    for (auto _ : state) {
        reader.feed(stream,
                    [&](const Jt808::FrameEvent &e) { frames += e.kind == Jt808::FrameEvent::Kind::Frame; });
    }
    state.SetItemsProcessed(frames);
}
BENCHMARK(BM_ReadFramesOnly);

void BM_WriteLocationFrame(benchmark::State &state)
{
    Jt808::Head head;
    head.messageId = Jt808::Msg::Location;
    head.phone = *Jt808::PhoneNumber::fromDigits("13912345678");
    Jt808::LocationReport r;
    r.setPosition(30.581234, 114.271234);
    r.mileage = 12345;
    r.satellites = 12;
    QByteArray body, out;
    for (auto _ : state) {
        body.truncate(0);
        out.truncate(0);
        ++head.flowNumber;
        Jt808::encodeLocation(r, body);
        Jt808::appendFrame(out, head, body);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WriteLocationFrame);

} // namespace

BENCHMARK_MAIN();
