#pragma once

#include <QCoreApplication>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>

class FleetModel;

// The rules every query window shares: the time range and its checks, the parameter texts,
// the chooser lists and their filtering.
namespace QueryRules {

// The shared texts, in the window's language.
inline QString Tip() { return QCoreApplication::translate("QueryRules", "提示"); }
inline QString SearchText() { return QCoreApplication::translate("QueryRules", "检索"); }
inline QString WaitText() { return QCoreApplication::translate("QueryRules", "请等待"); }
inline QString ReversedText() { return QCoreApplication::translate("QueryRules", "抱歉！结束时间不能小于开始时间！"); }
inline QString MonthAlarmsText() { return QCoreApplication::translate("QueryRules", "抱歉！最多可查询一个月报警数据！"); }
inline QString MonthText() { return QCoreApplication::translate("QueryRules", "抱歉！最多可查询一个月数据！"); }
inline QString TenDaysText() { return QCoreApplication::translate("QueryRules", "抱歉！最多可查询十天数据！"); }

// An instant from a date picker and a time picker: the date's day with the time's hours and
// minutes (the pickers show "HH:mm"; seconds are zero).
QDateTime Instant(const QDate &date, const QTime &time);

// The checks of a range, in their order: longer than maxDays (fractions count, so
// maxDays and one minute is too long) gives tooLongMessage; an end before the start gives
// the reversed-range message. Empty when the range is accepted.
QString CheckRange(const QDateTime &start, const QDateTime &end, int maxDays, const QString &tooLongMessage);

// An instant as a query parameter value: "yyyy-mm-dd hh:mm:ss". The blank travels as "%20"
// because every parameter value is percent-encoded on its way into the address.
QString InstantText(const QDateTime &t);

// The chooser lists: plates of the live rows in the model's order, company names in the
// company index's order.
QStringList VehiclePlates(const FleetModel &model);
QStringList CompanyNames(const FleetModel &model);

} // namespace QueryRules

