/*
 * Turns track position rows into grid texts and reads the position reply from text or bytes into
 * rows. It builds the request address, comma-joined coordinate strings for the map, and
 * great-circle distances. From those distances it derives a summary of distance, moving and
 * standing time and speeds, the stops of at least a given length, and a GPX track. Summarise and
 * FindStops expect rows in time order and count an interval only where both rows have a time.
 */
#include "reports/track.h"

#include "fleet/localtime.h"
#include "map/ntuwgs.h"
#include "net/http.h"
#include "reports/queryframework.h"

#include <QCoreApplication>
#include <QLocale>
#include <QXmlStreamWriter>
#include <type_traits>

#include <algorithm>
#include <cmath>

namespace Track {

namespace {

// Indexed by Column. QT_TRANSLATE_NOOP only marks the texts, so ColumnTitle returns them
// untranslated.
const char *const kTitles[ColumnCount] = {QT_TRANSLATE_NOOP("ReportColumns", "序号"), QT_TRANSLATE_NOOP("ReportColumns", "车牌"), QT_TRANSLATE_NOOP("ReportColumns", "时间"), QT_TRANSLATE_NOOP("ReportColumns", "状态"), QT_TRANSLATE_NOOP("ReportColumns", "速度"),
                                          QT_TRANSLATE_NOOP("ReportColumns", "方向"), QT_TRANSLATE_NOOP("ReportColumns", "位置"), QT_TRANSLATE_NOOP("ReportColumns", "警情"), QT_TRANSLATE_NOOP("ReportColumns", "经度"), QT_TRANSLATE_NOOP("ReportColumns", "纬度")};

// Hours unpadded, minutes and seconds two digits: 3725 seconds gives "1:02:05".
QString Duration(qint64 secs)
{
    return QStringLiteral("%1:%2:%3")
        .arg(secs / 3600)
        .arg((secs / 60) % 60, 2, 10, QLatin1Char('0'))
        .arg(secs % 60, 2, 10, QLatin1Char('0'));
}

} // namespace

QString ColumnTitle(int column)
{
    // A column outside the enum gives an empty title.
    return column >= 0 && column < ColumnCount ? QString::fromUtf8(kTitles[column]) : QString();
}

QString CellText(const RGps &r, int index, int column)
{
    switch (column) {
    case Number:
        return QString::number(index + 1);
    case Plate:
        return r.plate;
    case Time:
        return LocalStamp::format(r.gpsTime);
    case State:
        return r.accText;
    case Speed:
        // Two decimals: 36.5 shows as "36.50".
        return QString::number(r.speed, 'f', 2);
    case Direction:
        return r.direction;
    case Address:
        return r.address;
    case Alarm:
        return r.alarmText;
    case Longitude:
        return CoordinateText(r.longitude);
    case Latitude:
        return CoordinateText(r.latitude);
    default:
        return QString();
    }
}

namespace {

// One body for both reply forms; `Text` is QString or QByteArray and picks the matching reader at
// compile time.
template <class Text> Reply ReadReplyOf(const Text &text)
{
    // The enum must follow the order of `fields`, because each item's values are indexed by it.
    enum { FPlate, FTime, FSpeed, FDirection, FMileage, FAcc, FLon, FLat, FAlarm };
    static const QStringList fields = {
        QStringLiteral("车牌号"), QStringLiteral("GPS时间"), QStringLiteral("速度"),
        QStringLiteral("方向"),   QStringLiteral("里程"),    QStringLiteral("ACC状态"),
        QStringLiteral("东经"),   QStringLiteral("北纬"),    QStringLiteral("警情")};
    Reply reply;
    // Room for every row at once: growing a list of large records moves them all each time.
    if constexpr (std::is_same_v<Text, QByteArray>)
        reply.rows.reserve(text.count("<item>"));
    else
        reply.rows.reserve(text.count(QLatin1String("<item>")));
    const auto read = [](const Text &t, auto &&...args) {
        if constexpr (std::is_same_v<Text, QByteArray>)
            return ReadRowListBytes(t, args...);
        else
            return ReadRowList(t, args...);
    };
    reply.result = read(text, QStringLiteral("carPosition"), fields, [&](const QStringList &v) {
        // The row is appended before its fields are read, so every item the reader hands over
        // becomes a row.
        RGps &r = reply.rows.emplace_back(); // built where it stays
        r.plate = v[FPlate];
        ReadDateTime(v[FTime], r.gpsTime);
        ReadNumber(v[FSpeed], r.speed);
        r.direction = v[FDirection];
        r.mileage = v[FMileage];
        r.accText = v[FAcc];
        ReadNumber(v[FLon], r.longitude);
        ReadNumber(v[FLat], r.latitude);
        // "0" means no alarm and shows as an empty cell.
        r.alarmText = v[FAlarm] == QLatin1String("0") ? QString() : v[FAlarm];
    });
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

QString RequestAddress(const QString &templ, const QString &plate, const QDateTime &start,
                       const QDateTime &end, const QString &userHex, const QString &passwordHex)
{
    QString startText, endText;
    // Equal instants stand for a whole day: that day from 00:00:00 to 23:59:00.
    if (start == end) {
        const QString day = start.date().toString(QStringLiteral("yyyy-MM-dd"));
        startText = day + QStringLiteral(" 00:00:00");
        endText = day + QStringLiteral(" 23:59:00");
    } else {
        startText = QueryRules::InstantText(start);
        endText = QueryRules::InstantText(end);
    }
    // The plate is trimmed, and the credentials are appended through the same "%s" filling.
    return FillTemplate(templ, {plate.trimmed(), startText, endText})
           + FillTemplate(QStringLiteral("&UserName=%s&PassWord=%s"), {userHex, passwordHex});
}

QString CoordinateText(double value)
{
    // The shortest text that reads back to the same double: 116.4 gives "116.4".
    return QString::number(value, 'g', QLocale::FloatingPointShortest);
}

Polyline OverviewLine(const QVector<RGps> &rows, const TNtuWGS *tableConverter)
{
    Polyline line;
    // A line needs two points, so fewer rows give empty strings.
    if (rows.size() < 2)
        return line;
    // A rough size of about 10 to 11 characters per coordinate, its comma included, so the strings
    // seldom grow while being built.
    line.longitudes.reserve(rows.size() * 11);
    line.latitudes.reserve(rows.size() * 10);
    for (qsizetype i = 0; i < rows.size(); ++i) {
        double lon = rows[i].longitude, lat = rows[i].latitude;
        // Without a converter the WGS coordinates go out as they are.
        if (tableConverter) {
            const PointDeg p = tableConverter->WgsToMap(lon, lat);
            lon = p.lon;
            lat = p.lat;
        }
        if (i > 0) {
            line.longitudes += QLatin1Char(',');
            line.latitudes += QLatin1Char(',');
        }
        line.longitudes += CoordinateText(lon);
        line.latitudes += CoordinateText(lat);
    }
    return line;
}

double DistanceKm(double lon1, double lat1, double lon2, double lat2)
{
    // Haversine on the mean Earth radius of 6371.0088 km. The min() keeps rounding just above 1
    // from making asin undefined.
    constexpr double kRad = 3.14159265358979323846 / 180.0;
    const double dLat = (lat2 - lat1) * kRad, dLon = (lon2 - lon1) * kRad;
    const double a =
        std::sin(dLat / 2) * std::sin(dLat / 2)
        + std::cos(lat1 * kRad) * std::cos(lat2 * kRad) * std::sin(dLon / 2) * std::sin(dLon / 2);
    return 2 * 6371.0088 * std::asin(std::min(1.0, std::sqrt(a)));
}

QString Summary::text() const
{
    return QCoreApplication::translate("Track", "里程 %1 公里  行驶 %2  停留 %3  最高 %4 公里/小时  平均 %5 公里/小时")
        .arg(distanceKm, 0, 'f', 1)
        .arg(Duration(movingSecs), Duration(standingSecs))
        .arg(maxSpeed, 0, 'f', 1)
        .arg(averageSpeed, 0, 'f', 1);
}

Summary Summarise(const QVector<RGps> &rows)
{
    Summary s;
    for (qsizetype i = 0; i < rows.size(); ++i) {
        // The highest speed over all rows, the first one included.
        s.maxSpeed = std::max(s.maxSpeed, rows[i].speed);
        if (i == 0)
            continue;
        const RGps &a = rows[i - 1], &b = rows[i];
        // Distance only between neighbours that both have a fix; a row without one breaks the path
        // on both of its sides.
        if (HasFix(a) && HasFix(b))
            s.distanceKm += DistanceKm(a.longitude, a.latitude, b.longitude, b.latitude);
        if (a.gpsTime == 0 || b.gpsTime == 0 || b.gpsTime < a.gpsTime)
            continue; // no time or out of order: the interval counts nowhere
        // Milliseconds truncated to seconds: 90500 ms counts as 90 s.
        const qint64 secs = (b.gpsTime - a.gpsTime) / 1000;
        // An interval counts as standing only when both ends stand; one moving end makes it moving
        // time.
        if (IsStanding(a) && IsStanding(b))
            s.standingSecs += secs;
        else
            s.movingSecs += secs;
    }
    // Distance over moving hours: 30 km in 1800 moving seconds is 60 km/h. Without moving time the
    // average keeps its initial value.
    if (s.movingSecs > 0)
        s.averageSpeed = s.distanceKm / (double(s.movingSecs) / 3600.0);
    return s;
}

QString Stop::label() const
{
    // Minutes unpadded, seconds two digits: 125 seconds gives "2分05秒".
    return QStringLiteral("停车 %1 起 %2分%3秒")
        .arg(LocalStamp::toDateTime(start).toString(QStringLiteral("HH:mm:ss")))
        .arg(durationSecs / 60)
        .arg(durationSecs % 60, 2, 10, QLatin1Char('0'));
}

QVector<Stop> FindStops(const QVector<RGps> &rows, qint64 minSecs)
{
    QVector<Stop> stops;
    qsizetype i = 0;
    while (i < rows.size()) {
        // A run must start at a standing row that has a time; later rows of the run may lack one.
        if (!IsStanding(rows[i]) || rows[i].gpsTime == 0) {
            ++i;
            continue;
        }
        qsizetype j = i;
        while (j + 1 < rows.size() && IsStanding(rows[j + 1]))
            ++j;
        // The stop lasts until the vehicle moves again: the next row's time, if there is one.
        const qint64 end =
            j + 1 < rows.size() && rows[j + 1].gpsTime > 0 ? rows[j + 1].gpsTime : rows[j].gpsTime;
        // Times out of order make this negative, below any positive minimum.
        const qint64 secs = (end - rows[i].gpsTime) / 1000;
        if (secs >= minSecs) {
            Stop s;
            s.firstRow = int(i);
            s.lastRow = int(j);
            s.start = rows[i].gpsTime;
            s.durationSecs = secs;
            s.longitude = rows[i].longitude;
            s.latitude = rows[i].latitude;
            stops.append(s);
        }
        // Resumes after the run, so each standing run is looked at once.
        i = j + 1;
    }
    return stops;
}

bool WriteGpx(QIODevice &device, const QVector<RGps> &rows, const QString &name)
{
    QXmlStreamWriter w(&device);
    w.setAutoFormatting(true);
    w.writeStartDocument();
    w.writeStartElement(QStringLiteral("gpx"));
    w.writeDefaultNamespace(QStringLiteral("http://www.topografix.com/GPX/1/1"));
    w.writeAttribute(QStringLiteral("version"), QStringLiteral("1.1"));
    w.writeAttribute(QStringLiteral("creator"), QStringLiteral("fleet-console"));
    w.writeStartElement(QStringLiteral("trk"));
    w.writeTextElement(QStringLiteral("name"), name);
    w.writeStartElement(QStringLiteral("trkseg"));
    for (const RGps &r : rows) {
        // Rows without a fix are left out; the remaining points stay in one segment.
        if (!HasFix(r))
            continue;
        w.writeStartElement(QStringLiteral("trkpt"));
        w.writeAttribute(QStringLiteral("lat"), CoordinateText(r.latitude));
        w.writeAttribute(QStringLiteral("lon"), CoordinateText(r.longitude));
        if (r.gpsTime != 0) {
            // GPS times are local wall-clock times; GPX wants UTC.
            QDateTime t = LocalStamp::toDateTime(r.gpsTime);
            // The stamp is marked as local wall-clock time first so that toUTC() shifts it by the
            // local offset.
            t.setTimeSpec(Qt::LocalTime);
            w.writeTextElement(QStringLiteral("time"), t.toUTC().toString(Qt::ISODate));
        }
        w.writeTextElement(QStringLiteral("desc"),
                           QStringLiteral("速度 %1 公里/小时").arg(r.speed, 0, 'f', 1));
        w.writeEndElement();
    }
    // Closes the still open "trkseg", "trk" and "gpx" elements.
    w.writeEndDocument();
    // False when the writer met an error, such as a failed write to the device.
    return !w.hasError();
}

} // namespace Track
