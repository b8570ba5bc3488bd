#pragma once

#include "reports/rowlistreader.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVector>

#include <optional>

// The rules of the statistics windows without their windows: request addresses, replies,
// filters and grid texts of the mileage, driver-card, picture and operation log queries.

// "里程查询" (Q008).
namespace MileageQuery {

enum class Mode { Day, Month, Period };
// The drop-down "统计方式：" in its order; the window starts at "月统计".
QStringList ModeEntries();
inline constexpr int kInitialMode = 1;
// "一月" ... "十二月".
QStringList MonthEntries();

struct Parameters
{
    QString plate;   // vehicle chooser text
    QString company; // company chooser text
    Mode mode = Mode::Month;
    QDate startDay, endDay;           // day mode
    QString year1, year2;             // month mode, as typed
    int month1 = 0, month2 = 0;       // month mode, 0 = "一月"
    QDateTime start, end;             // period mode
};

// The request after the current query address. The plate and company (trimmed) and the
// credentials go enciphered (`carHex`, `groupHex`, ...); the other values as the mode gives them.
QString RequestAddress(const QString &currentQueryAddress, const Parameters &p, const QString &carHex,
                       const QString &groupHex, const QString &userHex, const QString &passwordHex);
// The range check: only the day mode checks (one month, then the reversed range).
QString CheckRange(const Parameters &p);

struct Row
{
    QString plate;
    QString company;
    QString time1;
    QString time2;
    double mileage1 = 0;
    double mileage2 = 0;
    double distance() const { return mileage2 - mileage1; }
};

struct Reply
{
    QVector<Row> rows;
    RootListResult result;
    // The text for the "提示" box of an error reply ("msg", or "查询失败" for a bare result
    // code); empty for a reply with rows.
    QString error;
};
// Items whose distance, as the grid shows it (ShownDistance), is below `minimumKm` are
// skipped; a minimum of 0 skips nothing.
Reply ReadReply(const QByteArray &bytes, int minimumKm);
// The distance at the precision the grid shows it ("%.2f公里"): 1061.6 - 1011.6, a hair under
// 50 in floating point, is 50.00.
double ShownDistance(const Row &row);
// The integer in "行驶里程>", 0 when it is not one.
int MinimumKm(const QString &text);

enum Column { Plate, Company, StartTime, StartPlace, EndTime, EndPlace, Distance, ColumnCount };
QString ColumnTitle(int column);
QString CellText(const Row &row, int column);

// The chart's bars: one per vehicle (summed), or, when all rows are of one vehicle, one per
// row labelled by its day ("yyyy-MM-dd") or month ("yyyy-MM") as the mode gives.
struct Bar
{
    QString label;
    double km = 0;
};
QVector<Bar> ChartBars(const QVector<Row> &rows, Mode mode);

} // namespace MileageQuery

// "司机插卡信息查询": the request built on the server setting "qdivinfo".
namespace DriverCardQuery {

struct Row
{
    QString plate;
    QString driver;
    QString time;
};
// The template's "%s" take the plate (trimmed), the start and the end; the enciphered
// credentials follow so that the service can apply the user's rights.
QString RequestAddress(const QString &templ, const QString &plate, const QDateTime &start, const QDateTime &end,
                       const QString &userHex, const QString &passwordHex);
struct Reply
{
    QVector<Row> rows;
    RowListResult result;
};
// "Root" > "carPosition" > "item" with "车牌号", "司机信息", "时间".
Reply ReadReply(const QByteArray &bytes);
enum Column { Number, Plate, Driver, Time, ColumnCount };
QString ColumnTitle(int column);
QString CellText(const Row &row, int index, int column);

} // namespace DriverCardQuery

// "图像查询" (Q007).
namespace PictureQuery {

QString RequestAddress(const QString &currentQueryAddress, const QString &carHex, const QString &groupHex,
                       const QString &userHex, const QString &passwordHex, const QDateTime &start,
                       const QDateTime &end);
// The most pictures one reply puts into the queue (the page shows one a second).
inline constexpr int kMaxQueue = 5000;
struct Reply
{
    QStringList queue; // "plate,url,time,0" per picture, in reply order
    bool cut = false;  // more than kMaxQueue pictures; the rest were left out
    RootListResult result;
    QString notice;    // "msg", or "查询失败" for a bare result code; shown, the items still taken
};
// `host` replaces "%addr" in each url; a url without "http" is put behind `picaddr` (with a
// "/" between unless it ends with one). Items lacking one of "car", "st", "url" are skipped.
Reply ReadReply(const QByteArray &bytes, const QString &host, const QString &picaddr);
struct QueueEntry
{
    QString plate;
    QString url;
    QString time;
};
// A queue line split at its commas: the first three parts, or nothing with fewer.
std::optional<QueueEntry> SplitQueueLine(const QString &line);

} // namespace PictureQuery

// "操作日志查询" (Q005A, Q019).
namespace OpLogQuery {

QString UserListAddress(const QString &currentQueryAddress, const QString &userHex, const QString &passwordHex);
// Delimited text: entries separated by commas, or by blanks outside double quotes; an entry may
// be in double quotes (a doubled quote inside is one quote). Empty text gives no entries.
QStringList ReadUserList(const QString &text);
// Q019 with "&user=" and the typed user when there is one.
QString RequestAddress(const QString &currentQueryAddress, const QString &userHex, const QString &passwordHex,
                       const QDateTime &start, const QDateTime &end, const QString &user);
// The range check on the dates only (one month, then the reversed range).
QString CheckRange(const QDate &start, const QDate &end);
// The tool bar is for the user levels 1 and 2.
bool MayExport(int userLevel);

struct Row
{
    QString user, company, operation, type, time, address;
};
struct Reply
{
    QVector<Row> rows;
    RowListResult result;
};
Reply ReadReply(const QByteArray &bytes);
enum Column { Number, User, Company, Operation, Type, Time, Address, ColumnCount };
QString ColumnTitle(int column);
QString CellText(const Row &row, int index, int column);

} // namespace OpLogQuery
