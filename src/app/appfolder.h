#pragma once

#include <QString>
#include <QStringList>

// Where the application folder is, in this order: the command line option --app-dir DIR,
// the environment variable FLEET_APP_DIR, the executable's folder when it is writable and not
// an installation (an installation has share/<program>/ beside its bin/), else
// $XDG_DATA_HOME/<program>/. The result ends in "/".
struct AppFolderInputs
{
    QStringList arguments;   // the command line, program name first
    QString envAppDir;       // FLEET_APP_DIR
    QString executableDir;   // folder of the running program
    QString xdgDataHome;     // $XDG_DATA_HOME, or ~/.local/share when unset
    QString programName;     // folder name below the XDG data folder
};

QString ResolveAppFolder(const AppFolderInputs &in);

// The inputs of the running process.
AppFolderInputs CurrentAppFolderInputs(const QStringList &arguments, const QString &programName);

// Appends a separator when `path` has none at its end and creates the folder with all its
// parents. Returns the path with the separator; creation failures are left to the caller
// (the folder simply is not there).
QString EnsureFolder(const QString &path);

// The working folders below the application folder.
const QStringList &WorkingFolders();
