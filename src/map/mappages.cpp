/*
 * Unpacks the built-in "map" container below the application folder, restores the alarm icon when
 * it is missing, and writes the pages' settings script. InstallMapPages runs these steps in that
 * order, using MapPagesFolder for the target folder and MapPageSettings for the script text, so
 * the script reflects the configuration at the moment of the call.
 */
#include "map/mappages.h"

#include "app/configstore.h"
#include "app/resources.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

namespace {

// The pages by map type, as the settings script names them.
const char *const kPageNames[] = {"51map", "gm", "mapx", "gdmap", "zaviri", "baidu"};

} // namespace

QString MapPagesFolder(const QString &appFolder)
{
    // The slash is added only when missing, so "app" and "app/" both give "app/res/map/".
    QString folder = appFolder;
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    return folder + QStringLiteral("res/map/");
}

QByteArray MapPageSettings(const ConfigStore &config)
{
    QJsonObject tiles;
    // The index is the map type, so a non-empty "maptiles3" lands under "gdmap". Blank or
    // whitespace-only values are left out, which can leave "tiles" as an empty object.
    for (int type = 0; type < int(std::size(kPageNames)); ++type) {
        const QString value = config.ReadConfig(QStringLiteral("maptiles%1").arg(type)).trimmed();
        if (!value.isEmpty())
            tiles.insert(QLatin1String(kPageNames[type]), value);
    }
    QJsonObject settings;
    settings.insert(QStringLiteral("tiles"), tiles);
    // JSON text is a valid script literal; the pages read it as a global.
    return "// Written by the console at every start from config.properties (maptiles0-5).\n"
           "window.FleetMapSettings = "
           + QJsonDocument(settings).toJson(QJsonDocument::Compact) + ";\n";
}

MapContainer::UnpackResult InstallMapPages(const QString &appFolder, const ConfigStore &config)
{
    const QString type = QLatin1String(kResourceType);
    const QString folder = MapPagesFolder(appFolder);
    MapContainer::UnpackResult result;
    QByteArray container;
    // When extraction fails, the result stays default except for its ending, NoStream.
    if (ExtractResourceToStream(QStringLiteral("map"), type, container))
        result = UnpackContainer(container, folder);
    else
        result.ending = MapContainer::Ending::NoStream;

    const QString alarmIcon = folder + QStringLiteral("mapres/images/car2/alarm.gif");
    if (!QFile::exists(alarmIcon) && HasResource(QStringLiteral("ALARMGIF"), type)) {
        QDir().mkpath(QFileInfo(alarmIcon).absolutePath());
        ExtractResource(QStringLiteral("ALARMGIF"), type, alarmIcon);
    }

    if (QDir(folder + QStringLiteral("mapres")).exists()) {
        // QSaveFile replaces the target only on commit, so a failed write keeps the previous
        // script. Without a mapres folder nothing is written.
        QSaveFile settings(folder + QStringLiteral("mapres/settings.js"));
        if (settings.open(QIODevice::WriteOnly)) {
            settings.write(MapPageSettings(config));
            settings.commit();
        }
    }
    return result;
}
