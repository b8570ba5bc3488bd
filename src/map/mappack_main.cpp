// fleet-mappack: the build step that packs the map pages into the container that becomes
// the built-in resource "map".
//
//   fleet-mappack OUT DIR [--exclude=RELATIVE ...] [PREFIX=PATH ...]
//
// Packs every file below DIR at its relative path (but those named by --exclude), then each
// PATH (a file or a folder) below PREFIX. The output is only replaced when its content changes.
#include "map/container.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QSaveFile>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.size() < 2) {
        std::fputs("usage: fleet-mappack OUT DIR [PREFIX=PATH ...]\n", stderr);
        return 2;
    }
    QString error;
    QList<MapContainer::Entry> entries = MapContainer::collectFolder(args[1], QString(), &error);
    static const QString exclude = QStringLiteral("--exclude=");
    for (const QString &extra : args.mid(2)) {
        if (extra.startsWith(exclude)) {
            const QString path = extra.mid(exclude.size());
            entries.removeIf([&](const MapContainer::Entry &e) { return e.path == path; });
            continue;
        }
        const qsizetype eq = extra.indexOf(QLatin1Char('='));
        const QString prefix = extra.left(eq);
        const QFileInfo source(extra.mid(eq + 1));
        if (eq <= 0 || !source.exists()) {
            std::fprintf(stderr, "fleet-mappack: missing %s\n", qPrintable(extra));
            return 1;
        }
        if (source.isDir()) {
            entries += MapContainer::collectFolder(source.filePath(), prefix, &error);
        } else {
            QFile f(source.filePath());
            if (!f.open(QIODevice::ReadOnly)) {
                std::fprintf(stderr, "fleet-mappack: cannot read %s\n", qPrintable(source.filePath()));
                return 1;
            }
            entries.append({prefix + QLatin1Char('/') + source.fileName(), f.readAll()});
        }
    }
    if (!error.isEmpty()) {
        std::fprintf(stderr, "fleet-mappack: %s\n", qPrintable(error));
        return 1;
    }
    const QByteArray packed = MapContainer::pack(entries, &error);
    if (packed.isEmpty()) {
        std::fprintf(stderr, "fleet-mappack: %s\n", qPrintable(error));
        return 1;
    }
    QFile old(args[0]);
    if (old.open(QIODevice::ReadOnly) && old.readAll() == packed)
        return 0;
    old.close();
    QSaveFile out(args[0]);
    if (!out.open(QIODevice::WriteOnly) || out.write(packed) != packed.size() || !out.commit()) {
        std::fprintf(stderr, "fleet-mappack: cannot write %s\n", qPrintable(args[0]));
        return 1;
    }
    return 0;
}
