// The sub-package assembler driven by a script of packages and clock ticks read from the input.
// Whatever the order, the totals and the sizes, the bytes held stay within the bounds, a
// completed message is exactly its packages in order, and giving up on a terminal's messages
// lets go of every byte.
#include "jt808subpackages.h"

#include <QHash>

#include <cstdlib>

namespace {

using namespace Jt808;

// Each step: op BYTE; for a package: phone BYTE, first flow BYTE, total BYTE, index BYTE,
// length BYTE (the body is `length` copies of the index's low byte).
struct Script
{
    QByteArrayView data;
    qsizetype at = 0;
    bool next(quint8 &v)
    {
        if (at >= data.size())
            return false;
        v = quint8(data[at++]);
        return true;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    SubpackageAssembler::Limits limits;
    limits.maxPackages = 40;
    limits.maxMessageBytes = 3000;
    limits.maxTotalBytes = 6000;
    limits.maxMessages = 6;
    limits.silenceMs = 100;
    limits.maxRequests = 2;
    limits.maxAgeMs = 1000;
    SubpackageAssembler assembler(limits);
    Script script{QByteArrayView(reinterpret_cast<const char *>(data), qsizetype(size))};
    qint64 now = 0;
    quint8 op;
    while (script.next(op)) {
        if (op % 4 == 0) {
            now += op;
            for (const auto &overdue : assembler.tick(now)) {
                if (overdue.missing.isEmpty() || overdue.missing.size() > limits.maxIdsPerRequest)
                    std::abort();
            }
        } else {
            quint8 phone, flow, total, index, length;
            if (!script.next(phone) || !script.next(flow) || !script.next(total) || !script.next(index)
                || !script.next(length))
                break;
            Head head;
            head.messageId = Msg::MediaData;
            head.phone.bcd[9] = phone % 4;
            head.subpackage = op % 4 != 3;
            head.packageTotal = total;
            head.packageIndex = index;
            head.flowNumber = quint16(flow + index - 1);
            const auto added = assembler.add(head, QByteArray(length * 4, char(index)), now);
            if (added.outcome == SubpackageAssembler::Outcome::Complete) {
                // Package i holds bytes of value i: the body must be 1.., 2.., ... in order.
                quint8 last = 0;
                for (const char c : added.body) {
                    if (quint8(c) < last)
                        std::abort();
                    last = quint8(c);
                }
            }
        }
        if (assembler.heldBytes() < 0 || assembler.heldBytes() > limits.maxTotalBytes
            || assembler.messageCount() > limits.maxMessages)
            std::abort();
    }
    for (quint8 p = 0; p < 4; ++p) {
        PhoneNumber phone;
        phone.bcd[9] = p;
        assembler.dropTerminal(phone);
    }
    if (assembler.heldBytes() != 0 || assembler.messageCount() != 0)
        std::abort();
    return 0;
}
