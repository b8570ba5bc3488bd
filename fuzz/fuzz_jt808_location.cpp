// Position report bodies (0x0200, 0x0201, 0x0704) from any bytes: the first input byte picks
// the message, the rest is its body. A body that decodes is written again, and what is written
// must decode to the same report.
#include "jt808location.h"

#include <cstdio>
#include <cstdlib>

namespace {

template <typename T> void roundTrip(QByteArrayView body)
{
    T msg;
    if (!decode(body, Jt808::Edition::V2013, msg, nullptr))
        return;
    QByteArray again;
    QString error;
    if (!encode(msg, Jt808::Edition::V2013, again, &error)) {
        std::fprintf(stderr, "a decoded body cannot be written: %s\n", qPrintable(error));
        std::abort();
    }
    T back;
    if (!decode(again, Jt808::Edition::V2013, back, &error) || !(back == msg)) {
        std::fprintf(stderr, "written body reads differently: %s\n", qPrintable(error));
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const QByteArrayView body(reinterpret_cast<const char *>(data) + 1, qsizetype(size) - 1);
    switch (data[0] % 3) {
    case 0:
        roundTrip<Jt808::LocationReport>(body);
        break;
    case 1:
        roundTrip<Jt808::LocationAnswer>(body);
        break;
    default:
        roundTrip<Jt808::LocationBatch>(body);
        break;
    }
    return 0;
}
