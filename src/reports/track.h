#pragma once

#include "fleet/rgps.h"
#include "reports/rowlistreader.h"

#include <QDateTime>
#include <QString>
#include <QVector>

class QIODevice;
class TNtuWGS;

// A vehicle's track from the track service ("historyurl"): the reply reader, the request
// address, the list's texts and what the history window works out from a fetched track
// (overview lines, summary, stops, GPX).
namespace Track {

// Columns of the track list.
enum Column {
    Number,
    Plate,
    Time,
    State,
    Speed,
    Direction,
    Address,
    Alarm,
    Longitude,
    Latitude,
    ColumnCount
};
QString ColumnTitle(int column);
QString CellText(const RGps &row, int index, int column);

// The reply: "Root" > "carPosition" > "item" (names of the first two ignoring case). Rows
// made before an error in the structure are kept; `result` says how the reading ended.
struct Reply
{
    QVector<RGps> rows;
    RowListResult result;
};
Reply ReadReply(const QString &text);
// The same on the reply's bytes (see ReadRowListBytes).
Reply ReadReply(const QByteArray &bytes);

// The request address: the template's three "%s" take the plate (trimmed), the start and the
// end. When start and end are the same instant the request asks for that whole day, 00:00:00
// to 23:59:00. Each value is percent-encoded (the blank between date and time travels as
// "%20"). The logged-in user's enciphered credentials are appended, so the service answers
// only for vehicles the user may see.
QString RequestAddress(const QString &templ, const QString &plate, const QDateTime &start,
                       const QDateTime &end, const QString &userHex, const QString &passwordHex);

// Shortest decimal text of a coordinate, as the overview lines carry them.
QString CoordinateText(double value);

// The overview polyline: longitudes and latitudes of every row as two ","-joined texts,
// converted into the map's datum with `tableConverter` when the view draws in the offset
// table's datum (Tfrmmap::UsesOffsetTable), as they are (WGS-84) when it is null: the Baidu
// and Gaode pages convert WGS-84 themselves, and a second correction would put the line
// beside the track. Empty texts for fewer than two rows.
struct Polyline
{
    QString longitudes;
    QString latitudes;
};
Polyline OverviewLine(const QVector<RGps> &rows, const TNtuWGS *tableConverter);

// A row is standing when its speed is below 2 km/h (the rule playback skips by).
inline bool IsStanding(const RGps &r)
{
    return r.speed < 2;
}
inline bool HasFix(const RGps &r)
{
    return r.longitude > 0 && r.latitude > 0;
}

// Great-circle distance in kilometres.
double DistanceKm(double lon1, double lat1, double lon2, double lat2);

// What the fetched track amounts to. Intervals between two standing rows are standing time,
// the others moving time; distance sums the legs between rows with a fix.
struct Summary
{
    double distanceKm = 0;
    qint64 movingSecs = 0;
    qint64 standingSecs = 0;
    double maxSpeed = 0;
    double averageSpeed = 0; // distance over moving time, km/h
    QString
    text() const; // "里程 12.3 公里  行驶 0:45:00  停留 0:10:00  最高 80.0 公里/小时  平均 42.1 公里/小时"
};
Summary Summarise(const QVector<RGps> &rows);

// Stops: runs of standing rows lasting at least minSecs (from the run's first row to the
// first row that moves again, or to the run's last row at the end of the track).
struct Stop
{
    int firstRow = 0;
    int lastRow = 0;
    qint64 start = 0; // local stamp
    qint64 durationSecs = 0;
    double longitude = 0;
    double latitude = 0;
    QString label() const; // "停车 08:15:00 起 12分30秒"
};
QVector<Stop> FindStops(const QVector<RGps> &rows, qint64 minSecs = 180);

// GPX 1.1: one track of the rows with a fix, times in UTC. False when the device refused a write.
bool WriteGpx(QIODevice &device, const QVector<RGps> &rows, const QString &name);

} // namespace Track
