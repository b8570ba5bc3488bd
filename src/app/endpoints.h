#pragma once

#include <QString>

class ConfigStore;

// The process-wide endpoint settings: filled with the built-in defaults at start and
// recomputed from config.properties before every login.
struct Endpoints
{
    QString queryAddress;         // base of every numbered query
    QString uploadAddress;        // base of the software update check
    QString currentQueryAddress;  // the base all query builders use
    QString serverHost;           // link server host, and %addr of the server settings
    int queryPort = 0;            // %port of the server settings
    int linkPort = 7101;          // link server port, and %clport
    QString appFolder;            // application folder, with a trailing separator

    // The built-in defaults; the host is a build option (FLEET_DEFAULT_SERVER_HOST).
    static Endpoints defaults(const QString &appFolder = QString());
    static QString defaultServerHost();
};

// Recomputes the endpoints from "serverip", "dbserverport" and "serverport".
// With "serverip" or "dbserverport" empty everything keeps its previous value; with
// "serverport" empty the link port takes the "dbserverport" number. A port key that is
// not a decimal number from 1 to 65535 (a hand-edited file) leaves every value as it was.
void LoadEndpoints(const ConfigStore &config, Endpoints &endpoints);

// A port text as the settings store it: decimal digits only, 1 to 65535; -1 otherwise.
int ParsePort(const QString &text);
