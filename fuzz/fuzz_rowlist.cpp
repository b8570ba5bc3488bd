// Query replies as the query windows read them: the row-list reader, the track reply of the
// history window and the alarm query's reply, from bytes and from text.
#include "app/gbk.h"
#include "reports/alarmquery.h"
#include "reports/rowlistreader.h"
#include "reports/track.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    int rows = 0;
    const RowListResult r = ReadRowListBytes(bytes, QStringLiteral("list"), {QStringLiteral("a"), QStringLiteral("b")},
                                             [&rows](const QStringList &values) { rows += int(values.size()); });
    (void)r.describe();
    (void)Track::ReadReply(bytes);
    (void)AlarmQuery::ReadReply(bytes);
    (void)Track::ReadReply(Gbk::decode(bytes));
    return 0;
}
