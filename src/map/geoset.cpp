/*
 * Loads a geoset. Read refuses files it cannot open or that are over 4 MiB, then passes the bytes
 * and the file's absolute folder to Parse. Parse decodes GBK, requires "!GEOSET" as the first
 * non-blank line, and gathers the name and each table's FILE and ISVISIBLE values by table number.
 * It then resolves each visible, non-empty file against the folder. On any failure both return
 * nothing and set `error` if given.
 */
#include "map/geoset.h"

#include "app/gbk.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QRegularExpression>

std::optional<Geoset> Geoset::Read(const QString &path, QString *error)
{
    QFile file(path);
    // A geoset is a short text; anything far larger is not one.
    if (!file.open(QIODevice::ReadOnly) || file.size() > 4 * 1024 * 1024) {
        if (error)
            *error = QCoreApplication::translate("GeoSet", "无法读取地图文件：%1").arg(QDir::toNativeSeparators(path));
        return std::nullopt;
    }
    return Parse(file.readAll(), QFileInfo(path).absolutePath(), error);
}

std::optional<Geoset> Geoset::Parse(const QByteArray &gbkText, const QString &folder, QString *error)
{
    const auto fail = [error](const QString &why) -> std::optional<Geoset> {
        if (error)
            *error = why;
        return std::nullopt;
    };
    const QString text = Gbk::decode(gbkText);
    const QStringList lines = text.split(QRegularExpression(QStringLiteral("\r\n|\n|\r")));
    qsizetype first = 0;
    while (first < lines.size() && lines[first].trimmed().isEmpty())
        ++first;
    if (first >= lines.size() || lines[first].trimmed().compare(QLatin1String("!GEOSET"), Qt::CaseInsensitive) != 0)
        return fail(QCoreApplication::translate("GeoSet", "不是地图集文件（缺少 !GEOSET）"));

    // Keys and values cannot hold quotes; lines that do not match, such as "begin_metadata", are
    // skipped.
    static const QRegularExpression pair(QStringLiteral(R"re(^\s*"([^"]*)"\s*=\s*"([^"]*)"\s*$)re"));
    static const QRegularExpression tableKey(QStringLiteral(R"re(^\\TABLE\\(\d+)\\(FILE|ISVISIBLE)$)re"),
                                             QRegularExpression::CaseInsensitiveOption);
    Geoset g;
    // Keyed by table number, so tables come out in numeric order (2 before 10) whatever the file
    // order. A repeated key keeps its last value.
    QMap<int, QString> files;
    QMap<int, bool> visible;
    for (qsizetype i = first + 1; i < lines.size(); ++i) {
        const QRegularExpressionMatch m = pair.match(lines[i]);
        if (!m.hasMatch())
            continue;
        const QString key = m.captured(1);
        const QString value = m.captured(2);
        if (key.compare(QLatin1String("\\GEOSET\\NAME"), Qt::CaseInsensitive) == 0) {
            g.name = value;
            continue;
        }
        const QRegularExpressionMatch t = tableKey.match(key);
        if (!t.hasMatch())
            continue;
        bool ok = false;
        const int n = t.captured(1).toInt(&ok);
        if (!ok)
            continue;
        if (t.captured(2).compare(QLatin1String("FILE"), Qt::CaseInsensitive) == 0)
            files.insert(n, value);
        else
            visible.insert(n, value.trimmed().compare(QLatin1String("FALSE"), Qt::CaseInsensitive) != 0);
    }
    const QDir base(folder);
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        // A table with no ISVISIBLE key is shown. An ISVISIBLE with no FILE adds nothing, since
        // only `files` is walked.
        if (!visible.value(it.key(), true) || it.value().trimmed().isEmpty())
            continue;
        QString file = it.value().trimmed();
        // Backslashes become slashes before resolving. For example, "..\maps\a.tab" under
        // /data/gst cleans to /data/maps/a.tab, and absolute paths are kept as given.
        file.replace(QLatin1Char('\\'), QLatin1Char('/'));
        g.tables.append(QDir::cleanPath(base.absoluteFilePath(file)));
    }
    if (g.tables.isEmpty())
        return fail(QCoreApplication::translate("GeoSet", "地图集文件中没有图层"));
    return g;
}
