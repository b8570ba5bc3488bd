/*
 * Builds the parameter strings the four vehicle-menu dialogs send, and reads a terminal's reply
 * back into named rows. The builders share hex for numbers and timeField for times; parameterRows
 * splits the reply on ';' and '=' and keeps only the items parameterName can name.
 */
#include "terminal/parameterstrings.h"

#include "app/translations.h"
#include <QCoreApplication>

namespace ParameterText {

QString hex(quint64 value, int width)
{
    // QString::arg pads to the width but never cuts: hex(255, 4) gives "00FF" and hex(300, 2)
    // gives "12C".
    return QStringLiteral("%1").arg(value, width, 16, QLatin1Char('0')).toUpper();
}

QString timeField(const QTime &time)
{
    // An invalid time goes out as midnight, "000000", so the six digits of the field are always
    // there; 22:30 gives "223000".
    const QTime t = time.isValid() ? time : QTime(0, 0);
    return t.toString(QStringLiteral("HHmm")) + QStringLiteral("00");
}

QString alarmString(const AlarmValues &v)
{
    // The fields are free text, and a text field takes pasted line breaks: one inside the
    // string would end the command line early and send the rest as a line of its own.
    const auto value = [](QString text) {
        text.remove(QLatin1Char('\r'));
        text.remove(QLatin1Char('\n'));
        return text.trimmed();
    };
    return QStringLiteral("0056=") + value(v.overspeedSeconds) + QStringLiteral(";0028=")
           + value(v.emergencyInterval);
}

QString fatigueString(const FatigueValues &v)
{
    // Minutes become seconds for the four limits; the night item keeps minutes.
    const auto seconds = [](quint32 minutes) { return quint64(minutes) * 60; };
    QString out;
    if (v.continuousOn)
        out += QStringLiteral(";0057|4=") + hex(seconds(v.continuousMinutes), 4);
    if (v.dailyOn)
        out += QStringLiteral(";0058|4=") + hex(seconds(v.dailyMinutes), 4);
    if (v.restOn)
        out += QStringLiteral(";0059|4=") + hex(seconds(v.restMinutes), 4);
    if (v.warningOn)
        out += QStringLiteral(";005C|4=") + hex(seconds(v.warningMinutes), 4);
    // The F0DB value is two switch digits, two six-digit times and two eight-digit minute counts;
    // the defaults give "01" "220000" "060000" "00000078" "00000014".
    if (v.nightOn)
        out += QStringLiteral(";F0DB|0=") + (v.nightSwitch ? QStringLiteral("01") : QStringLiteral("00"))
               + timeField(v.nightStart) + timeField(v.nightEnd) + hex(v.nightContinuousMinutes, 8)
               + hex(v.nightRestMinutes, 8);
    return out;
}

QString nightSpeedString(const NightSpeedValues &v)
{
    // With the defaults this gives "F0D6|0=0150220000060000;55|4=0064": switch 01, percent 80 as
    // "50", start, end, then day speed 100.
    return QStringLiteral("F0D6|0=") + (v.nightSwitch ? QStringLiteral("01") : QStringLiteral("00"))
           + hex(v.nightPercent, 2) + timeField(v.start) + timeField(v.end) + QStringLiteral(";55|4=")
           + hex(v.daySpeed, 4);
}

QString forbiddenHoursString(const ForbiddenHoursValues &v)
{
    return QStringLiteral("F0D7|0=") + (v.nightSwitch ? QStringLiteral("01") : QStringLiteral("00"))
           + timeField(v.start) + timeField(v.end);
}

QString parameterName(const QString &id)
{
    // Built once; the lookup scans it in order and compares ignoring case, so "005c" finds 005C.
    static const QPair<QString, QString> table[] = {
        {QStringLiteral("0001"), QStringLiteral(QT_TRANSLATE_NOOP("ParameterText", "终端心跳"))},
        {QStringLiteral("0029"), QStringLiteral(QT_TRANSLATE_NOOP("ParameterText", "位置汇报策略s"))},
        {QStringLiteral("0028"), QStringLiteral(QT_TRANSLATE_NOOP("ParameterText", "紧急报警时汇报时间间隔s"))},
        {QStringLiteral("0055"), QStringLiteral(QT_TRANSLATE_NOOP("ParameterText", "超速速度km/h"))},
        {QStringLiteral("0056"), QStringLiteral(QT_TRANSLATE_NOOP("ParameterText", "超速持续时间s"))},
        {QStringLiteral("0057"), QStringLiteral(QT_TRANSLATE_NOOP("ParameterText", "连续驾驶时间s"))},
        {QStringLiteral("0058"), QStringLiteral(QT_TRANSLATE_NOOP("ParameterText", "当天累计驾驶时间s"))},
        {QStringLiteral("0059"), QStringLiteral(QT_TRANSLATE_NOOP("ParameterText", "最小休息时间s"))},
        {QStringLiteral("005C"), QStringLiteral(QT_TRANSLATE_NOOP("ParameterText", "疲劳驾驶预警差值s"))},
    };
    for (const auto &[key, text] : table)
        if (key.compare(id, Qt::CaseInsensitive) == 0)
            return TranslatedCaption("ParameterText", text); // shown in the window's language
    return QString();
}

QList<QPair<QString, QString>> parameterRows(const QString &values)
{
    QList<QPair<QString, QString>> rows;
    for (const QString &item : values.split(QLatin1Char(';'))) {
        // Only the first '=' splits, so a value may hold '=' itself: "0056=a=b" gives the value
        // "a=b".
        const qsizetype eq = item.indexOf(QLatin1Char('='));
        if (eq < 0)
            continue;
        // The identifier is used untrimmed, so " 0056" with a leading space matches nothing and is
        // dropped.
        const QString name = parameterName(item.left(eq));
        if (!name.isEmpty())
            rows.append({name, item.mid(eq + 1)});
    }
    return rows;
}

} // namespace ParameterText
