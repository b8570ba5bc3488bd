#pragma once

#include <QString>

class HttpServer;

// The software update folder: the files of one folder (checkver.txt, the signed manifest and
// the console's portable package, as fleet-update-sign writes them) under
// /dbserver/up3g/NAME and /dbserver/up/NAME, the folders the console's update check and its
// "升级" button use. Only plain file names directly in the folder are served; anything else
// is 404.
void ServeUpdateFolder(HttpServer &http, const QString &folder);
