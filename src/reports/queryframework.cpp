/*
 * Implements the shared range rules and chooser lists of the query windows.
 */
#include "reports/queryframework.h"

#include "app/pinyin.h"
#include "fleet/fleetmodel.h"

namespace QueryRules {

QDateTime Instant(const QDate &date, const QTime &time)
{
    // The time picker's seconds and milliseconds are dropped.
    return QDateTime(date, QTime(time.hour(), time.minute()));
}

QString CheckRange(const QDateTime &start, const QDateTime &end, int maxDays, const QString &tooLongMessage)
{
    const qint64 ms = start.msecsTo(end);
    // The limit is computed in qint64: ten days is 864,000,000 ms, and 25 days would already
    // overflow an int.
    if (ms > qint64(maxDays) * 24 * 3600 * 1000)
        return tooLongMessage;
    // Only reached for ranges within the limit; a negative length means the end lies before the
    // start.
    if (ms < 0)
        return ReversedText();
    return QString();
}

QString InstantText(const QDateTime &t)
{
    return t.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

QStringList VehiclePlates(const FleetModel &model)
{
    QStringList plates;
    plates.reserve(model.rowCount());
    for (int i = 0; i < model.rowCount(); ++i)
        plates.append(model.row(i)->plate);
    return plates;
}

QStringList CompanyNames(const FleetModel &model)
{
    return model.companyNames();
}

} // namespace QueryRules

