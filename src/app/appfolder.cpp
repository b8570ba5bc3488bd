#include "app/appfolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryFile>

namespace {

QString withSlash(QString path)
{
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    return path;
}

QString optionValue(const QStringList &args, const QString &name)
{
    const QString prefix = name + QLatin1Char('=');
    for (qsizetype i = 1; i < args.size(); ++i) {
        if (args[i] == name && i + 1 < args.size())
            return args[i + 1];
        if (args[i].startsWith(prefix))
            return args[i].mid(prefix.size());
    }
    return QString();
}

// Permission bits do not tell the whole story (root, read-only mounts): try it.
bool canCreateFilesIn(const QString &dir)
{
    if (!QFileInfo(dir).isDir())
        return false;
    QTemporaryFile probe(dir + QStringLiteral("/.fleet-write-probe-XXXXXX"));
    return probe.open();
}

} // namespace

QString ResolveAppFolder(const AppFolderInputs &in)
{
    const QString fromArgs = optionValue(in.arguments, QStringLiteral("--app-dir"));
    if (!fromArgs.isEmpty())
        return withSlash(QDir(fromArgs).absolutePath());
    if (!in.envAppDir.isEmpty())
        return withSlash(QDir(in.envAppDir).absolutePath());
    // "--demo" without a folder of its own keeps its settings and files in "demo/" of the
    // normal folder: the demo points the console at its own server, which must never change
    // the settings of a real installation.
    const QString demo = in.arguments.contains(QStringLiteral("--demo")) ? QStringLiteral("demo/") : QString();
    // An installed console (bin/ beside share/fleet-console/, from a package or the portable
    // archive) never writes into its installation: a package owns it, and the updater swaps
    // a portable one as a whole.
    const bool installed =
        !in.executableDir.isEmpty()
        && QFileInfo(in.executableDir + QStringLiteral("/../share/") + in.programName).isDir();
    if (!in.executableDir.isEmpty() && !installed && canCreateFilesIn(in.executableDir))
        return withSlash(QFileInfo(in.executableDir).absoluteFilePath()) + demo;
    return withSlash(QDir(in.xdgDataHome).absoluteFilePath(in.programName)) + demo;
}

AppFolderInputs CurrentAppFolderInputs(const QStringList &arguments, const QString &programName)
{
    AppFolderInputs in;
    in.arguments = arguments;
    in.envAppDir = qEnvironmentVariable("FLEET_APP_DIR");
    in.executableDir = QCoreApplication::applicationDirPath();
    in.xdgDataHome = qEnvironmentVariable("XDG_DATA_HOME");
    if (in.xdgDataHome.isEmpty())
        in.xdgDataHome = QDir::homePath() + QStringLiteral("/.local/share");
    in.programName = programName;
    return in;
}

QString EnsureFolder(const QString &path)
{
    const QString folder = withSlash(path);
    QDir().mkpath(folder);
    return folder;
}

const QStringList &WorkingFolders()
{
    static const QStringList folders{QStringLiteral("data/"), QStringLiteral("res/css/"),
                                     QStringLiteral("res/images/"), QStringLiteral("res/js/"), QStringLiteral("sound/"),
                                     QStringLiteral("logs/")};
    return folders;
}
