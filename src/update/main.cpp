// fleet-update: the updater the console writes into its application folder and starts from
// the login window ("升级", or after the update check found a newer version).
//
//   fleet-update [--no-restart] FOLDER_URL CONSOLE     update the portable installation of
//                                                      CONSOLE from the update folder
//   fleet-update --rollback CONSOLE                    go back to the version kept before
//
// Messages go to standard error and to logs/fleet-update.log beside the updater when that
// folder exists (the console's application folder); the exit code says what happened.
#include "update/updater.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdio>

namespace {

void logLine(const QString &line)
{
    std::fprintf(stderr, "fleet-update: %s\n", line.toUtf8().constData());
    QFile log(QCoreApplication::applicationDirPath() + QStringLiteral("/logs/fleet-update.log"));
    if (QFileInfo(log).dir().exists() && log.open(QIODevice::Append | QIODevice::WriteOnly))
        log.write(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss ")).toUtf8()
                  + line.toUtf8() + '\n');
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("fleet-update"));
    QCoreApplication::setApplicationVersion(QStringLiteral(FLEET_VERSION_TEXT));

    QCommandLineParser p;
    p.setApplicationDescription(QStringLiteral(
        "Updates a portable installation of the fleet console from an update folder (checkver.txt, "
        "update.txt signed by update.sig, and the .tar.gz package it names), keeping the previous "
        "version for one rollback. An installation below /usr belongs to the system's package "
        "manager and is never changed.\n\nExit codes: 0 done or already current, 1 failure, 2 usage, "
        "3 download, 4 verification, 5 unpacking or swapping, 6 system package, 7 nothing to roll back."));
    p.addHelpOption();
    p.addVersionOption();
    p.addOption(
        {QStringLiteral("rollback"), QStringLiteral("Swap back to the version kept by the last update.")});
    p.addOption({QStringLiteral("no-restart"), QStringLiteral("Do not start the console afterwards (by default the new one, or the old one "
                                "when nothing was changed).")});
    p.addPositionalArgument(QStringLiteral("folder"),
                            QStringLiteral("Update folder address (http or https)."));
    p.addPositionalArgument(QStringLiteral("console"), QStringLiteral("Path of the console to update."));
    p.process(app);

    QStringList args = p.positionalArguments();
    // The console may hand both over as one text, "FOLDER CONSOLE".
    if (args.size() == 1 && args[0].contains(QLatin1Char(' ')) && !p.isSet(QStringLiteral("rollback"))) {
        const qsizetype blank = args[0].indexOf(QLatin1Char(' '));
        args = QStringList{args[0].left(blank), args[0].mid(blank + 1).trimmed()};
    }

    Updater::Options o;
    o.restart = !p.isSet(QStringLiteral("no-restart"));
    FleetUpdate::Result result;
    if (p.isSet(QStringLiteral("rollback"))) {
        if (args.size() != 1) {
            std::fputs("usage: fleet-update --rollback CONSOLE\n", stderr);
            return int(FleetUpdate::Exit::Usage);
        }
        o.consolePath = args[0];
        result = Updater(o).rollback();
    } else {
        if (args.size() != 2) {
            std::fputs("usage: fleet-update [--no-restart] FOLDER_URL CONSOLE\n", stderr);
            return int(FleetUpdate::Exit::Usage);
        }
        o.folderUrl = args[0];
        o.consolePath = args[1];
        Updater updater(o);
        updater.setProgress(logLine);
        result = updater.update();
    }
    logLine(result.message);
    return int(result.code);
}
