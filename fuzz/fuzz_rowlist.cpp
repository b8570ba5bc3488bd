// Query replies as the query windows read them: the row-list reader, the track reply of the
// history window, the alarm query's reply and the statistics windows' replies (mileage,
// pictures, driver cards, operation log and its user list), from bytes and from text.
#include "app/gbk.h"
#include "reports/alarmquery.h"
#include "reports/rowlistreader.h"
#include "reports/statqueries.h"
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
    (void)MileageQuery::ReadReply(bytes, 0);
    for (const QString &line : PictureQuery::ReadReply(bytes, QStringLiteral("h"), QStringLiteral("p")).queue)
        (void)PictureQuery::SplitQueueLine(line);
    (void)DriverCardQuery::ReadReply(bytes);
    (void)OpLogQuery::ReadReply(bytes);
    (void)OpLogQuery::ReadUserList(Gbk::decode(bytes));
    return 0;
}
