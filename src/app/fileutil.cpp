/*
 * Small string, path and process helpers. DesktopUrl narrows DocumentAddress down to http and
 * https addresses that have a host. QtFileFilter rewrites "|"-separated description and pattern
 * pairs into Qt's ";;" form.
 */
#include "app/fileutil.h"

#include <QRegularExpression>
#include <QUrl>

#include <QFileInfo>
#include <QProcess>

QString FileExtension(const QString &path)
{
    return QFileInfo(path).suffix().toLower();
}

QString DocumentAddress(const QString &text)
{
    if (text.contains(QStringLiteral("http://")) || text.contains(QStringLiteral("https://"))
        || text.startsWith(QStringLiteral("www")))
        return text;
    return QStringLiteral("http://") + text;
}

QUrl DesktopUrl(const QString &text)
{
    // Another scheme in front ("file://", "ftp://") would become a nonsense web address.
    static const QRegularExpression otherScheme(QStringLiteral("^(?!https?://)[A-Za-z][A-Za-z0-9+.-]*://"),
                                                QRegularExpression::CaseInsensitiveOption);
    if (otherScheme.match(text.trimmed()).hasMatch())
        return QUrl();
    QString address = DocumentAddress(text.trimmed());
    if (!address.contains(QStringLiteral("://")))
        address.prepend(QStringLiteral("http://"));
    const QUrl url(address, QUrl::TolerantMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return QUrl();
    return url;
}

QString QtFileFilter(const QString &filter)
{
    if (!filter.contains(QLatin1Char('|')))
        return filter;
    const QStringList parts = filter.split(QLatin1Char('|'));
    QStringList out;
    // Takes the parts two at a time, as a description and its patterns. Example:
    // "CSV(*.csv)|*.csv|All|*.*" gives "CSV (*.csv);;All (*.*)".
    for (qsizetype i = 0; i < parts.size(); i += 2) {
        const QString description = parts[i].trimmed();
        const QString patterns = i + 1 < parts.size() ? parts[i + 1].trimmed() : QString();
        // A description left without patterns at the end is kept as it is; an empty one is
        // dropped.
        if (patterns.isEmpty()) {
            if (!description.isEmpty())
                out << description;
            continue;
        }
        // Qt takes the patterns from the last parentheses of each entry.
        const QString qtPatterns = QString(patterns).replace(QLatin1Char(';'), QLatin1Char(' '));
        // The description's own parentheses are replaced by the real patterns, with ";" turned
        // into a blank: "*.csv;*.txt" becomes "*.csv *.txt".
        if (description.endsWith(QLatin1Char(')')) && description.contains(QLatin1Char('(')))
            out << description.left(description.lastIndexOf(QLatin1Char('('))).trimmed() + QStringLiteral(" (")
                       + qtPatterns + QLatin1Char(')');
        else
            out << (description.isEmpty() ? qtPatterns : description) + QStringLiteral(" (") + qtPatterns
                       + QLatin1Char(')');
    }
    return out.join(QStringLiteral(";;"));
}

bool RunProgram(const QString &file, const QStringList &arguments)
{
    // Directories and missing paths are refused before any process is started.
    if (!QFileInfo(file).isFile())
        return false;
    return QProcess::startDetached(file, arguments);
}

QString ReplaceAll(const QString &text, const QString &pattern, const QString &replacement,
                   bool caseSensitive)
{
    if (pattern.isEmpty())
        return text;
    QString result = text;
    result.replace(pattern, replacement, caseSensitive ? Qt::CaseSensitive : Qt::CaseInsensitive);
    return result;
}
