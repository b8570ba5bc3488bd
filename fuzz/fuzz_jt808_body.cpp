// The other message bodies of the terminal link (replies, registration, authentication,
// parameters, driver identity, multimedia, text, retransmission requests) from any bytes: the
// first input byte picks the message, the second the edition, the rest is the body. A body that
// decodes is written again in the same edition and must decode to the same message.
#include "jt808messages.h"

#include <cstdio>
#include <cstdlib>
#include <iterator>

namespace {

using namespace Jt808;

template <typename T> void roundTrip(QByteArrayView body, Edition edition)
{
    T msg;
    if (!decode(body, edition, msg, nullptr))
        return;
    QByteArray again;
    QString error;
    if (!encode(msg, edition, again, &error)) {
        std::fprintf(stderr, "a decoded body cannot be written: %s\n", qPrintable(error));
        std::abort();
    }
    T back;
    if (!decode(again, edition, back, &error) || !(back == msg)) {
        std::fprintf(stderr, "written body of 0x%04x reads differently: %s\n", T::kId, qPrintable(error));
        std::abort();
    }
}

using Check = void (*)(QByteArrayView, Edition);
constexpr Check kChecks[] = {
    &roundTrip<TerminalReply>,         &roundTrip<PlatformReply>,     &roundTrip<Heartbeat>,
    &roundTrip<Registration>,          &roundTrip<RegistrationReply>, &roundTrip<Authentication>,
    &roundTrip<SetParameters>,         &roundTrip<QueryParameters>,   &roundTrip<ParameterAnswer>,
    &roundTrip<RetransmissionRequest>, &roundTrip<AlarmConfirmation>, &roundTrip<TextMessage>,
    &roundTrip<DriverIdentity>,        &roundTrip<MediaEvent>,        &roundTrip<MediaData>,
    &roundTrip<MediaDataReply>,        &roundTrip<CameraCommand>,     &roundTrip<CameraReply>,
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    const Edition edition = Edition(data[1] % 3);
    kChecks[data[0] % std::size(kChecks)](
        QByteArrayView(reinterpret_cast<const char *>(data) + 2, qsizetype(size) - 2), edition);
    return 0;
}
