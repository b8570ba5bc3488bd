#include "app/fileutil.h"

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

bool RunProgram(const QString &file, const QStringList &arguments)
{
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
