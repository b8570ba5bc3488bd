#pragma once

#include "map/container.h"

#include <QString>

class ConfigStore;

// The map pages on disk: at every start the built-in container "map" is written below
// "res/map/" of the application folder (all files rewritten), then the alarm icon
// "ALARMGIF" where it is missing, then the pages' settings file "mapres/settings.js" with
// the tile address template that the deployment configured for each page
// (keys "maptiles0" to "maptiles5", by map type; empty means the offline base map only).
// A build without the container skips the unpacking; the result says how it ended.
MapContainer::UnpackResult InstallMapPages(const QString &appFolder, const ConfigStore &config);

// The settings script for the given configuration (written by InstallMapPages).
QByteArray MapPageSettings(const ConfigStore &config);

// "res/map/" below the application folder.
QString MapPagesFolder(const QString &appFolder);
