/*
 * Builds the request addresses and reads the replies of four report queries (mileage, driver card,
 * picture and operation log), each in its own namespace. A RequestAddress fills the %s slots of a
 * query string through FillTemplate. Its ReadReply streams the reply through ReadRowListBytes or
 * ReadRootListBytes and turns each list item into a Row, or a queue line, inside a callback.
 * ColumnTitle and CellText then give a grid its headers and cell text by column number. Mileage,
 * driver card and log rows are dropped whole when a reply fails; the picture queue is emptied only
 * for malformed XML.
 */
#include "reports/statqueries.h"

#include "net/http.h"
#include "reports/queryframework.h"

#include <QCoreApplication>
#include <QMap>

#include <algorithm>

namespace {
// The generic message for a reply that carries a resultCode but no msg of its own.
QString queryFailed()
{
    return QCoreApplication::translate("StatQueries", "查询失败");
}
} // namespace

namespace MileageQuery {

QStringList ModeEntries()
{
    return {QCoreApplication::translate("MileageQuery", "天统计"), QCoreApplication::translate("MileageQuery", "月统计"), QCoreApplication::translate("MileageQuery", "时间段")};
}

// Index 0 is the first month: RequestAddress adds one to the chosen index to get the month number.
QStringList MonthEntries()
{
    return {QCoreApplication::translate("MileageQuery", "一月"), QCoreApplication::translate("MileageQuery", "二月"), QCoreApplication::translate("MileageQuery", "三月"), QCoreApplication::translate("MileageQuery", "四月"),
            QCoreApplication::translate("MileageQuery", "五月"), QCoreApplication::translate("MileageQuery", "六月"), QCoreApplication::translate("MileageQuery", "七月"), QCoreApplication::translate("MileageQuery", "八月"),
            QCoreApplication::translate("MileageQuery", "九月"), QCoreApplication::translate("MileageQuery", "十月"), QCoreApplication::translate("MileageQuery", "十一月"), QCoreApplication::translate("MileageQuery", "十二月")};
}

QString RequestAddress(const QString &currentQueryAddress, const Parameters &p, const QString &carHex,
                       const QString &groupHex, const QString &userHex, const QString &passwordHex)
{
    const QString day = QStringLiteral("yyyy-MM-dd");
    switch (p.mode) {
    case Mode::Day:
        return currentQueryAddress
               + FillTemplate(
                   QStringLiteral("?QueryNum=Q008&car=%s&group=%s&UserName=%s&PassWord=%s&st=%s&et=%s&qtype=%s"),
                   {carHex, groupHex, userHex, passwordHex, p.startDay.toString(day), p.endDay.toString(day),
                    QStringLiteral("DAY")});
    case Mode::Month:
        return currentQueryAddress
               + FillTemplate(QStringLiteral("?QueryNum=Q008&car=%s&group=%s&UserName=%s&PassWord=%s&year1=%s&"
                                             "year2=%s&month1=%s&month2=%s&qtype=%s"),
                              {carHex, groupHex, userHex, passwordHex, p.year1.trimmed(), p.year2.trimmed(),
                               QStringLiteral("%1").arg(p.month1 + 1, 2, 10, QLatin1Char('0')),
                               QStringLiteral("%1").arg(p.month2 + 1, 2, 10, QLatin1Char('0')),
                               QStringLiteral("MONTH")});
    // Like Day, but st and et are instants rather than whole days, and qtype is TIME.
    case Mode::Period:
        return currentQueryAddress
               + FillTemplate(
                   QStringLiteral("?QueryNum=Q008&car=%s&group=%s&UserName=%s&PassWord=%s&st=%s&et=%s&qtype=%s"),
                   {carHex, groupHex, userHex, passwordHex, QueryRules::InstantText(p.start),
                    QueryRules::InstantText(p.end), QStringLiteral("TIME")});
    }
    // Reached only for a mode value outside the three cases, which gets an empty address.
    return QString();
}

QString CheckRange(const Parameters &p)
{
    // Only day statistics are limited here, to 31 days; month and period queries get an empty
    // string without any check.
    if (p.mode != Mode::Day)
        return QString();
    return QueryRules::CheckRange(QDateTime(p.startDay, QTime(0, 0)), QDateTime(p.endDay, QTime(0, 0)), 31,
                                  QueryRules::MonthText());
}

int MinimumKm(const QString &text)
{
    // " 15 " gives 15, while empty text, "abc" or "1.5" fail to convert and give 0, which
    // ReadReply takes as no minimum.
    bool ok = false;
    const int v = text.trimmed().toInt(&ok);
    return ok ? v : 0;
}

Reply ReadReply(const QByteArray &bytes, int minimumKm)
{
    // The enum names positions in fields, and the reader hands values back in that same order.
    enum { FPlate, FCompany, FTime1, FTime2, FMileage1, FMileage2 };
    static const QStringList fields = {QStringLiteral("cno"),   QStringLiteral("company"),
                                       QStringLiteral("time1"), QStringLiteral("time2"),
                                       QStringLiteral("mileage1"), QStringLiteral("mileage2")};
    Reply reply;
    reply.result = ReadRootListBytes(bytes, QStringLiteral("list"), fields, [&](const QStringList &v) {
        Row r;
        r.plate = v[FPlate];
        r.company = v[FCompany];
        r.time1 = v[FTime1];
        r.time2 = v[FTime2];
        // A mileage that is missing or is not a number leaves the Row's default.
        ReadNumber(v[FMileage1], r.mileage1);
        ReadNumber(v[FMileage2], r.mileage2);
        // The row is dropped when its distance, as shown to two places, is below a nonzero
        // minimum.
        if (minimumKm != 0 && ShownDistance(r) < minimumKm)
            return;
        reply.rows.append(std::move(r));
    });
    // A msg from the service wins over the generic text, and any nonempty resultCode without a msg
    // counts as a failure here.
    if (!reply.result.msg.isEmpty())
        reply.error = reply.result.msg;
    else if (!reply.result.resultCode.isEmpty())
        reply.error = queryFailed();
    // On any error, or on a reader outcome other than Ok, rows already read before the failure are
    // thrown away too.
    if (!reply.error.isEmpty() || !reply.result.ok())
        reply.rows.clear();
    return reply;
}

namespace {
QString distanceText(const Row &r)
{
    // Two decimals, the same text that the distance column shows.
    return QString::asprintf("%.2f", r.distance());
}
} // namespace

// A distance of 9.996 shows as 10.00 and so counts as 10, which passes a minimum of 10.
double ShownDistance(const Row &r)
{
    // The text the grid shows, read back: the comparison sees exactly what the operator sees.
    return distanceText(r).toDouble();
}

QString ColumnTitle(int column)
{
    // QT_TRANSLATE_NOOP only marks the strings for the translation tools, so the source text
    // itself is returned. A column outside 0 to ColumnCount - 1 gives an empty string.
    static const char *const titles[ColumnCount] = {QT_TRANSLATE_NOOP("ReportColumns", "车牌"), QT_TRANSLATE_NOOP("ReportColumns", "单位"), QT_TRANSLATE_NOOP("ReportColumns", "开始时间"), QT_TRANSLATE_NOOP("ReportColumns", "开始位置"), QT_TRANSLATE_NOOP("ReportColumns", "结束时间"), QT_TRANSLATE_NOOP("ReportColumns", "结束位置"), QT_TRANSLATE_NOOP("ReportColumns", "里程")};
    return column >= 0 && column < ColumnCount ? QString::fromUtf8(titles[column]) : QString();
}

QString CellText(const Row &r, int column)
{
    // Any column without a case here gives an empty cell.
    switch (column) {
    case Plate:
        return r.plate;
    case Company:
        return r.company;
    case StartTime:
        return r.time1;
    case EndTime:
        return r.time2;
    case Distance:
        return distanceText(r) + QStringLiteral("公里");
    default:
        return QString();
    }
}

QVector<Bar> ChartBars(const QVector<Row> &rows, Mode mode)
{
    QVector<Bar> bars;
    if (rows.isEmpty())
        return bars;
    // Every row must carry the first row's plate; a single row always counts as one vehicle.
    const bool oneVehicle = std::all_of(rows.cbegin(), rows.cend(),
                                        [&](const Row &r) { return r.plate == rows.first().plate; });
    // Period queries are always charted per vehicle, even when there is only one vehicle.
    if (oneVehicle && mode != Mode::Period) {
        // Per day or month of the one vehicle, in time order.
        QMap<QString, double> byTime;
        for (const Row &r : rows)
            byTime[r.time1.left(mode == Mode::Month ? 7 : 10)] += r.distance();
        for (auto it = byTime.cbegin(); it != byTime.cend(); ++it)
            bars.append({it.key(), it.value()});
        return bars;
    }
    // Per vehicle, in the order the vehicles first appear.
    QHash<QString, int> index;
    // The hash gives each plate its bar's index, so each plate's distances add into one bar while
    // the bars keep the order in which plates first appear.
    for (const Row &r : rows) {
        const auto it = index.constFind(r.plate);
        if (it == index.cend()) {
            index.insert(r.plate, int(bars.size()));
            bars.append({r.plate, r.distance()});
        } else {
            bars[*it].km += r.distance();
        }
    }
    return bars;
}

} // namespace MileageQuery

namespace DriverCardQuery {

QString RequestAddress(const QString &templ, const QString &plate, const QDateTime &start, const QDateTime &end,
                       const QString &userHex, const QString &passwordHex)
{
    // templ must hold three %s slots, filled with the trimmed plate and the two instants; user
    // name and password follow as extra parameters.
    return FillTemplate(templ, {plate.trimmed(), QueryRules::InstantText(start), QueryRules::InstantText(end)})
           + FillTemplate(QStringLiteral("&UserName=%s&PassWord=%s"), {userHex, passwordHex});
}

Reply ReadReply(const QByteArray &bytes)
{
    static const QStringList fields = {QStringLiteral("车牌号"), QStringLiteral("司机信息"), QStringLiteral("时间")};
    Reply reply;
    reply.result = ReadRowListBytes(bytes, QStringLiteral("carPosition"), fields, [&](const QStringList &v) {
        // v[0] to v[2] follow the order of fields.
        reply.rows.append(Row{v[0], v[1], v[2]});
    });
    // A reply that was not read in full shows no rows at all.
    if (!reply.result.ok())
        reply.rows.clear();
    return reply;
}

QString ColumnTitle(int column)
{
    static const char *const titles[ColumnCount] = {QT_TRANSLATE_NOOP("ReportColumns", "序号"), QT_TRANSLATE_NOOP("ReportColumns", "车牌号"), QT_TRANSLATE_NOOP("ReportColumns", "司机信息"), QT_TRANSLATE_NOOP("ReportColumns", "时间")};
    return column >= 0 && column < ColumnCount ? QString::fromUtf8(titles[column]) : QString();
}

QString CellText(const Row &r, int index, int column)
{
    switch (column) {
    case Number:
        // Rows are numbered from 1 in the grid.
        return QString::number(index + 1);
    case Plate:
        return r.plate;
    case Driver:
        return r.driver;
    case Time:
        return r.time;
    default:
        return QString();
    }
}

} // namespace DriverCardQuery

namespace PictureQuery {

QString RequestAddress(const QString &currentQueryAddress, const QString &carHex, const QString &groupHex,
                       const QString &userHex, const QString &passwordHex, const QDateTime &start,
                       const QDateTime &end)
{
    return currentQueryAddress
           + FillTemplate(QStringLiteral("?QueryNum=Q007&car=%s&group=%s&UserName=%s&PassWord=%s&st=%s&et=%s"),
                          {carHex, groupHex, userHex, passwordHex, QueryRules::InstantText(start),
                           QueryRules::InstantText(end)});
}

Reply ReadReply(const QByteArray &bytes, const QString &host, const QString &picaddr)
{
    static const QStringList fields = {QStringLiteral("car"), QStringLiteral("st"), QStringLiteral("url")};
    QString prefix = picaddr;
    // A nonempty base gets one trailing slash if it lacks one, so that joining a relative path
    // works; an empty base adds nothing.
    if (!prefix.isEmpty() && !prefix.endsWith(QLatin1Char('/')))
        prefix += QLatin1Char('/');
    Reply reply;
    reply.result = ReadRootListBytes(bytes, QStringLiteral("piclist"), fields, [&](const QStringList &v) {
        // Rows missing the car, time or url are skipped and do not count toward the cap.
        if (v[0].isEmpty() || v[1].isEmpty() || v[2].isEmpty())
            return;
        // Once kMaxQueue lines are queued, further rows only set cut, and reading goes on to the
        // end.
        if (reply.queue.size() == kMaxQueue) {
            reply.cut = true;
            return;
        }
        QString url = v[2];
        // Every %addr in the url, in any letter case, becomes host.
        url.replace(QStringLiteral("%addr"), host, Qt::CaseInsensitive);
        // A url with no "http" anywhere in it is taken as relative to the base: base pics and url
        // a.jpg give pics/a.jpg.
        if (!url.contains(QLatin1String("http")))
            url = prefix + url;
        // Each queue line is car, url and time, then a trailing 0, separated by commas;
        // SplitQueueLine reads back the first three.
        reply.queue.append(v[0] + QLatin1Char(',') + url + QLatin1Char(',') + v[1] + QStringLiteral(",0"));
    });
    // Unlike the mileage reply, a notice does not discard the queued lines.
    if (!reply.result.msg.isEmpty())
        reply.notice = reply.result.msg;
    else if (!reply.result.resultCode.isEmpty())
        reply.notice = queryFailed();
    // Only malformed XML empties the queue, which also drops the lines queued before the parse
    // error.
    if (reply.result.outcome == RowListResult::Outcome::NotXml)
        reply.queue.clear();
    return reply;
}

std::optional<QueueEntry> SplitQueueLine(const QString &line)
{
    // The line is split at every comma; fewer than three parts are rejected, and parts after the
    // third are ignored.
    const QStringList parts = line.split(QLatin1Char(','));
    if (parts.size() < 3)
        return std::nullopt;
    return QueueEntry{parts[0], parts[1], parts[2]};
}

} // namespace PictureQuery

namespace OpLogQuery {

QString UserListAddress(const QString &currentQueryAddress, const QString &userHex, const QString &passwordHex)
{
    return currentQueryAddress
           + FillTemplate(QStringLiteral("?QueryNum=Q005A&UserName=%s&PassWord=%s"), {userHex, passwordHex});
}

// Splits user names separated by commas or blanks, with optional double quotes in which a doubled
// quote stands for one quote. Example: ,a "x""y" , b, gives an empty entry, a, x"y, b and a final
// empty entry. Empty or all-blank text gives no entries.
QStringList ReadUserList(const QString &text)
{
    QStringList out;
    const qsizetype n = text.size();
    qsizetype i = 0;
    const auto isBlank = [](QChar c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; };
    // Leading blanks separate nothing.
    while (i < n && isBlank(text[i]))
        ++i;
    if (i == n)
        return out;
    while (true) {
        QString entry;
        // An unclosed quote takes the rest of the text. After a closing quote, text up to the next
        // separator joins the entry: "ab"c gives abc.
        if (i < n && text[i] == u'"') {
            ++i;
            while (i < n) {
                if (text[i] == u'"') {
                    if (i + 1 < n && text[i + 1] == u'"') {
                        entry += u'"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                entry += text[i++];
            }
            // Text after the closing quote up to the next separator belongs to the entry.
            while (i < n && text[i] != u',' && !isBlank(text[i]))
                entry += text[i++];
        } else {
            while (i < n && text[i] != u',' && !isBlank(text[i]))
                entry += text[i++];
        }
        out.append(entry);
        // One separator: a comma, or blanks (with a comma among them).
        bool separated = false;
        while (i < n && isBlank(text[i])) {
            ++i;
            separated = true;
        }
        if (i < n && text[i] == u',') {
            ++i;
            separated = true;
            while (i < n && isBlank(text[i]))
                ++i;
            if (i == n) {
                out.append(QString()); // a comma at the end leaves an empty last entry
                break;
            }
        }
        if (i >= n || !separated)
            break;
    }
    return out;
}

QString RequestAddress(const QString &currentQueryAddress, const QString &userHex, const QString &passwordHex,
                       const QDateTime &start, const QDateTime &end, const QString &user)
{
    QString url = currentQueryAddress
                  + FillTemplate(QStringLiteral("?QueryNum=Q019&UserName=%s&PassWord=%s&startDate=%s&endDate=%s"),
                                 {userHex, passwordHex, QueryRules::InstantText(start), QueryRules::InstantText(end)});
    // The user parameter is left out entirely when user is empty.
    if (!user.isEmpty())
        url += FillTemplate(QStringLiteral("&user=%s"), {user});
    return url;
}

QString CheckRange(const QDate &start, const QDate &end)
{
    // Log queries are also limited to 31 days, reported with the MonthAlarmsText message.
    return QueryRules::CheckRange(QDateTime(start, QTime(0, 0)), QDateTime(end, QTime(0, 0)), 31,
                                  QueryRules::MonthAlarmsText());
}

bool MayExport(int userLevel)
{
    // Only levels 1 and 2 may export; any other level may not.
    return userLevel == 1 || userLevel == 2;
}

Reply ReadReply(const QByteArray &bytes)
{
    static const QStringList fields = {QStringLiteral("un"), QStringLiteral("dw"),   QStringLiteral("ms"),
                                       QStringLiteral("tp"), QStringLiteral("time"), QStringLiteral("ad")};
    Reply reply;
    reply.result = ReadRowListBytes(bytes, QStringLiteral("loginfo"), fields, [&](const QStringList &v) {
        // Values go into Row in the order of fields.
        reply.rows.append(Row{v[0], v[1], v[2], v[3], v[4], v[5]});
    });
    // A reply that was not read in full shows no rows at all.
    if (!reply.result.ok())
        reply.rows.clear();
    return reply;
}

QString ColumnTitle(int column)
{
    static const char *const titles[ColumnCount] = {QT_TRANSLATE_NOOP("ReportColumns", "序号"), QT_TRANSLATE_NOOP("ReportColumns", "用户"), QT_TRANSLATE_NOOP("ReportColumns", "单位"), QT_TRANSLATE_NOOP("ReportColumns", "操作信息"), QT_TRANSLATE_NOOP("ReportColumns", "类型"), QT_TRANSLATE_NOOP("ReportColumns", "时间"), QT_TRANSLATE_NOOP("ReportColumns", "客户地址")};
    return column >= 0 && column < ColumnCount ? QString::fromUtf8(titles[column]) : QString();
}

QString CellText(const Row &r, int index, int column)
{
    switch (column) {
    case Number:
        // Rows are numbered from 1 in the grid.
        return QString::number(index + 1);
    case User:
        return r.user;
    case Company:
        return r.company;
    case Operation:
        return r.operation;
    case Type:
        return r.type;
    case Time:
        return r.time;
    case Address:
        return r.address;
    default:
        return QString();
    }
}

} // namespace OpLogQuery
