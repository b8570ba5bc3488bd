#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// "系统配置": which alarm texts raise the alarm window, the default alarm sound, the map view
// and the vector map file, kept in the configuration file.
namespace OptionsRules {

QString Q013Address(const QString &queryBase, const QString &userHex, const QString &passwordHex);
// One alarm text per line of the reply (trimmed, empty lines skipped).
QStringList ReadQ013(const QString &reply);
// Comma-separated text read as delimited text: an entry may be enclosed in double quotes
// (a doubled quote inside stands for one), blanks outside quotes also separate entries.
QStringList SplitDelimited(const QString &text);
// An entry is ticked when it occurs in the stored "alarmtype".
bool IsTicked(const QString &entry, const QString &alarmType);
// The ticked entries in list order, each followed by a comma.
QString AlarmTypeValue(const QStringList &entries, const QList<bool> &ticked);

} // namespace OptionsRules
