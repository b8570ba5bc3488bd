/*
 * Turns the alarm query's inputs into request addresses and reads its answers. The type list lines
 * fetched from TypeListAddress feed both the drop-down (TypeEntries) and the alarmtype code
 * (TypeCode). RequestAddress builds the query URL, and DownloadThroughFile and ReadReply fetch and
 * parse the carlist rows. ColumnTitle, CellText and VisualPosition describe the grid. Drop-down
 * entry k is tied to typeLines[k - 1], so both must come from the same list.
 */
#include "reports/alarmquery.h"

#include "fleet/localtime.h"
#include "reports/queryframework.h"

#include <QDir>
#include <QTemporaryFile>
#include <type_traits>
#include <QCoreApplication>

namespace AlarmQuery {

namespace {
// Titles follow the Column enum order, so kTitles[Speed] is the speed column's title.
const char *const kTitles[ColumnCount] = {QT_TRANSLATE_NOOP("ReportColumns", "序号"), QT_TRANSLATE_NOOP("ReportColumns", "车牌"), QT_TRANSLATE_NOOP("ReportColumns", "时间"), QT_TRANSLATE_NOOP("ReportColumns", "报警"), QT_TRANSLATE_NOOP("ReportColumns", "速度"), QT_TRANSLATE_NOOP("ReportColumns", "方向"), QT_TRANSLATE_NOOP("ReportColumns", "位置"), QT_TRANSLATE_NOOP("ReportColumns", "公司")};
} // namespace

QString TypeListAddress(const QString &currentQueryAddress, const QString &userHex,
                        const QString &passwordHex)
{
    return currentQueryAddress
           + FillTemplate(QStringLiteral("_xy?QueryNum=QA013&UserName=%s&PassWord=%s"),
                          {userHex, passwordHex});
}

QStringList ReadTypeList(const QString &text)
{
    QStringList lines;
    // Example: "\n5=A\n\n 9=B \n" gives "5=A" and "9=B".
    for (const QString &line : text.trimmed().split(QLatin1Char('\n'))) {
        const QString l = line.trimmed();
        if (!l.isEmpty())
            lines.append(l);
    }
    return lines;
}

QStringList TypeEntries(const QStringList &typeLines)
{
    QStringList entries{kAllTypes};
    for (const QString &line : typeLines) {
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        // Only the first '=' splits, so "9=B=C" shows "B=C"; a line without '=' is shown whole.
        entries.append(eq < 0 ? line : line.mid(eq + 1));
    }
    return entries;
}

QString TypeCode(const QStringList &typeLines, int entry)
{
    // Entry 0 (every type) and -1 (typed text) end here; with lines "5=A" and "9=B", entry 2 gives
    // "9".
    if (entry < 1 || entry > typeLines.size())
        return QString();
    const QString &line = typeLines[entry - 1];
    const qsizetype eq = line.indexOf(QLatin1Char('='));
    return eq < 0 ? line : line.left(eq);
}

QString RequestAddress(const QString &templ, const Parameters &p, const QStringList &typeLines,
                       const QString &userName, const QString &companyHex, const QString &userHex,
                       const QString &passwordHex)
{
    // The four %s take the values in this order, so the template must list plate, start, end and
    // user name in that order.
    QString url = FillTemplate(templ, {p.plate.trimmed(), QueryRules::InstantText(p.start),
                                       QueryRules::InstantText(p.end), userName});
    url += FillTemplate(QStringLiteral("&cname=%s"), {companyHex});
    // Overspeed wins over any chosen type, so at most one alarmtype is added.
    if (p.onlyOverspeed)
        url += QStringLiteral("&alarmtype=") + kOverspeedCode;
    else if (const QString code = TypeCode(typeLines, p.typeEntry); !code.isEmpty())
        url += FillTemplate(QStringLiteral("&alarmtype=%s"), {code});
    url += FillTemplate(QStringLiteral("&UserName=%s&PassWord=%s"), {userHex, passwordHex});
    return url;
}

namespace {

template <class Text> Reply ReadReplyOf(const Text &text)
{
    // The enum indexes `fields`, so both must keep the same order.
    enum { FPlate, FTime, FSpeed, FDirection, FAlarm, FCompany, FLon, FLat };
    static const QStringList fields = {
        QStringLiteral("车牌号"), QStringLiteral("报警时间"), QStringLiteral("速度"), QStringLiteral("方向"),
        QStringLiteral("警情"),   QStringLiteral("单位"),     QStringLiteral("东经"), QStringLiteral("北纬")};
    Reply reply;
    // Room for every row at once: growing a list of large records moves them all each time.
    if constexpr (std::is_same_v<Text, QByteArray>)
        reply.rows.reserve(text.count("<item>"));
    else
        reply.rows.reserve(text.count(QLatin1String("<item>")));
    // One reader serves both text forms: bytes go to ReadRowListBytes, strings to ReadRowList.
    const auto read = [](const Text &t, auto &&...args) {
        if constexpr (std::is_same_v<Text, QByteArray>)
            return ReadRowListBytes(t, args...);
        else
            return ReadRowList(t, args...);
    };
    reply.result = read(text, QStringLiteral("carlist"), fields, [&](const QStringList &v) {
        RGps &r = reply.rows.emplace_back(); // built where it stays
        r.plate = v[FPlate];
        ReadDateTime(v[FTime], r.gpsTime);
        ReadNumber(v[FSpeed], r.speed);
        r.direction = v[FDirection];
        r.alarmText = v[FAlarm];
        r.companyName = v[FCompany];
        ReadNumber(v[FLon], r.longitude);
        ReadNumber(v[FLat], r.latitude);
    });
    // Rows read before a failure are dropped, so the caller sees either all rows or none.
    if (!reply.result.ok())
        reply.rows.clear();
    return reply;
}

} // namespace

Reply ReadReply(const QString &text)
{
    return ReadReplyOf(text);
}

Reply ReadReply(const QByteArray &bytes)
{
    return ReadReplyOf(bytes);
}

QByteArray DownloadThroughFile(HttpTransport &transport, const QString &url, const QString &folder,
                               QString *error)
{
    const QByteArray body = transport.get(url);
    // An empty body skips the file and is returned as is.
    if (body.isEmpty())
        return body;
    QDir().mkpath(folder);
    QTemporaryFile file(QDir(folder).filePath(QStringLiteral("tem-XXXXXX.xml")));
    if (!file.open() || file.write(body) != body.size() || !file.flush() || !file.seek(0)) {
        if (error)
            *error = file.errorString();
        return body; // the reply is in memory anyway; the file is only its way
    }
    return file.readAll();
}

QString ColumnTitle(int column)
{
    // Out of range gives an empty title.
    return column >= 0 && column < ColumnCount ? QString::fromUtf8(kTitles[column]) : QString();
}

QString CellText(const RGps &r, int index, int column)
{
    switch (column) {
    case Number:
        // The row number counts from 1: index 0 shows "1".
        return QString::number(index + 1);
    case Plate:
        return r.plate;
    case Time:
        return LocalStamp::format(r.gpsTime);
    case Alarm:
        return r.alarmText;
    case Speed:
        // Two decimals: a speed of 60 shows "60.00".
        return QString::number(r.speed, 'f', 2);
    case Direction:
        return r.direction;
    case Address:
        return r.address;
    case Company:
        return r.companyName;
    default:
        return QString();
    }
}

int VisualPosition(int column)
{
    // Address (6) and Company (7) trade places; every other column keeps its own index.
    if (column == Address)
        return Company;
    if (column == Company)
        return Address;
    return column;
}

} // namespace AlarmQuery
