#pragma once

#include <QDateTime>
#include <QString>
#include <QStringView>

#include <optional>

// GPS times are local wall-clock times as the terminals send them. They are kept as
// "local stamps": milliseconds of the naive local date-time counted from 1970-01-01 00:00,
// without any time-zone conversion. Reading, comparing and writing them then costs a few
// integer operations per report instead of a time-zone look-up. 0 means "no time".
namespace LocalStamp {

qint64 fromDateTime(const QDate &date, const QTime &time);
qint64 fromDateTime(const QDateTime &localDateTime);
QDateTime toDateTime(qint64 stamp);

// "yyyy-mm-dd hh:mm:ss"; empty for 0.
QString format(qint64 stamp);
// "hh:mm:ss" of a local date-time.
QString clockText(const QDateTime &t);

// Reads a date and time: year, month and day separated by "-", "/" or ".", then optionally
// blanks and hours, minutes and seconds separated by ":" (seconds and fractions optional);
// other texts are tried as ISO 8601. Nothing for a text that does not read.
std::optional<qint64> parse(QStringView text);

// A time as link lines carry it: the blank between date and time travels as "_" or "/"
// (every "_" becomes a blank; without "_", every "/" does), then read as above.
std::optional<qint64> parseReportTime(QStringView text);

inline constexpr qint64 kMinute = 60 * 1000;

} // namespace LocalStamp
