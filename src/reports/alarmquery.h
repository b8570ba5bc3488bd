#pragma once

#include "fleet/rgps.h"
#include "net/http.h"
#include "reports/rowlistreader.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVector>

// The alarm query "报警信息查询": its alarm type list (QA013), its request address built on
// the server setting "StatAlarmURL", its reply and its grid.
namespace AlarmQuery {

inline const QString kAllTypes = QStringLiteral("全部类型");
inline const QString kNoAddress = QStringLiteral("无法获取到查询警情地址！");
inline const QString kOverspeedCode = QStringLiteral("100");

// QA013 on the second endpoint, with the enciphered credentials.
QString TypeListAddress(const QString &currentQueryAddress, const QString &userHex,
                        const QString &passwordHex);
// The plain-text reply: trimmed, split into lines "code=name" (blank lines skipped).
QStringList ReadTypeList(const QString &text);
// The drop-down: "全部类型" and the name of each line, in line order.
QStringList TypeEntries(const QStringList &typeLines);
// The code of drop-down entry k (k >= 1); empty for entry 0, a typed text or out of range.
QString TypeCode(const QStringList &typeLines, int entry);

struct Parameters
{
    QString plate;              // vehicle chooser text
    QString company;            // company chooser text
    bool onlyOverspeed = false; // "只统计超速"
    int typeEntry = 0;          // the drop-down's entry, -1 for typed text
    QDateTime start;
    QDateTime end;
};

// The template's "%s" take the plate (trimmed), start, end and the user name; then
// "&cname=" with the enciphered company name (trimmed; an empty one enciphered too), then
// "&alarmtype=100" for "只统计超速", else "&alarmtype=" and the chosen type's code. Values are
// percent-encoded; the enciphered credentials follow, so the service can apply the user's
// rights.
QString RequestAddress(const QString &templ, const Parameters &p, const QStringList &typeLines,
                       const QString &userName, const QString &companyHex, const QString &userHex,
                       const QString &passwordHex);

struct Reply
{
    QVector<RGps> rows;
    RowListResult result;
};
// "Root" > "carlist" > "item"; a reply that does not read to its end gives no rows.
Reply ReadReply(const QString &text);
// The same on the reply's bytes (see ReadRowListBytes).
Reply ReadReply(const QByteArray &bytes);

// The reply goes through a file of its own below `folder` (never shared with another query),
// which is removed once it has been read back.
QByteArray DownloadThroughFile(HttpTransport &transport, const QString &url, const QString &folder,
                               QString *error = nullptr);

// Grid columns in definition order (the export order); on screen "公司" comes before "位置".
enum Column { Number, Plate, Time, Alarm, Speed, Direction, Address, Company, ColumnCount };
QString ColumnTitle(int column);
QString CellText(const RGps &row, int index, int column);
// The on-screen position of each column.
int VisualPosition(int column);

} // namespace AlarmQuery
