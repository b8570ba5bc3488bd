/*
 * Text helpers for the options dialog, with no widgets. They build the Q013 address and read its
 * reply into one alarm text per line. They split a stored comma list whose entries may be quoted,
 * test whether a text is ticked, and turn the ticks back into the stored "alarmtype" value. The
 * dialog uses SplitDelimited when the service gives no texts, IsTicked to set each box, and
 * AlarmTypeValue to build the value it writes.
 */
#include "admin/optionsrules.h"

#include "net/http.h"

namespace OptionsRules {

QString Q013Address(const QString &queryBase, const QString &userHex, const QString &passwordHex)
{
    return queryBase + FillTemplate(QStringLiteral("?QueryNum=Q013&UserName=%s&PassWord=%s"), {userHex, passwordHex});
}

QStringList ReadQ013(const QString &reply)
{
    QStringList out;
    // The whole reply is trimmed first, then each line. For example "a\r\nb\n" becomes the lines
    // "a\r" and "b", which trim to "a" and "b".
    for (const QString &line : reply.trimmed().split(QLatin1Char('\n'))) {
        const QString text = line.trimmed();
        if (!text.isEmpty())
            out.append(text);
    }
    return out;
}

QStringList SplitDelimited(const QString &text)
{
    QStringList out;
    qsizetype i = 0;
    const qsizetype n = text.size();
    // Every code unit up to U+0020, control characters included, counts as a blank.
    auto isSpace = [](QChar c) { return c.unicode() <= ' '; };
    while (i < n) {
        while (i < n && isSpace(text[i]))
            ++i;
        if (i >= n)
            break;
        QString entry;
        // A quoted entry runs to its closing quote; an unterminated one takes the rest of the
        // text. For example, `"x""y"z, w` gives `x"yz` and then `w`.
        if (text[i] == u'"') {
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
            // Anything after the closing quote up to the next separator belongs to the entry.
            while (i < n && text[i] != u',' && !isSpace(text[i]))
                entry += text[i++];
        } else {
            // An unquoted entry stops at a comma or a blank, so "a b" gives two entries without
            // any comma.
            while (i < n && text[i] != u',' && !isSpace(text[i]))
                entry += text[i++];
        }
        out.append(entry);
        while (i < n && isSpace(text[i]))
            ++i;
        // Only one comma is consumed here, so "a,,b" gives "a", an empty entry (the next pass
        // reads nothing before the second comma) and "b".
        if (i < n && text[i] == u',') {
            ++i;
            // A comma at the very end leaves one empty entry behind it.
            if (i >= n)
                out.append(QString());
        }
    }
    return out;
}

bool IsTicked(const QString &entry, const QString &alarmType)
{
    // This is a substring test, not a test against whole entries: an entry "A" counts as ticked in
    // "AB,".
    return !entry.isEmpty() && alarmType.contains(entry);
}

QString AlarmTypeValue(const QStringList &entries, const QList<bool> &ticked)
{
    QString out;
    // The walk stops at the shorter list. Entries {a,b,c} with ticks {true,false,true} give
    // "a,c,".
    for (int i = 0; i < entries.size() && i < ticked.size(); ++i)
        if (ticked[i])
            out += entries[i] + QLatin1Char(',');
    return out;
}

} // namespace OptionsRules
