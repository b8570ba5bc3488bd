#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// A geoset (".gst"): the MapInfo text file that names the tables of a map. It starts with
// "!GEOSET" and holds quoted `"key" = "value"` lines between "begin_metadata" and
// "end_metadata"; the tables are the keys "\TABLE\<n>\FILE" (n from 1), shown unless
// "\TABLE\<n>\ISVISIBLE" is "FALSE". Table paths may be relative to the geoset's folder and
// use "\".
struct Geoset
{
    QString name;       // "\GEOSET\NAME"
    QStringList tables; // absolute paths, in table order, visible ones only

    // Reads a geoset file (GBK). Nothing, with `error` set, when the file cannot be read, is
    // no geoset, or names no table.
    static std::optional<Geoset> Read(const QString &path, QString *error = nullptr);
    static std::optional<Geoset> Parse(const QByteArray &gbkText, const QString &folder, QString *error = nullptr);
};
