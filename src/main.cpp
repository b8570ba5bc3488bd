#include "app/appfolder.h"
#include "app/appinfo.h"
#include "session/consoleapp.h"

#include <QApplication>
#include <QCommandLineParser>

int main(int argc, char *argv[])
{
    ConsoleApp::PrepareProcess();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QString::fromLatin1(kProgramName));
    QApplication::setApplicationDisplayName(QString::fromLatin1(kApplicationTitle));

    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption({QStringLiteral("app-dir"), QStringLiteral("Application folder."), QStringLiteral("DIR")});
    parser.addOption({QStringLiteral("demo"), QStringLiteral("Start a demo fleetd on loopback and log in to it.")});
    parser.addOption({QStringLiteral("user"),
                      QStringLiteral("Log in as USER without the login window (password from FLEET_PASSWORD)."),
                      QStringLiteral("USER")});
    parser.process(app);

    ConsoleApp::Options options;
    options.appFolder = ResolveAppFolder(CurrentAppFolderInputs(app.arguments(), QString::fromLatin1(kProgramName)));
    options.demo = parser.isSet(QStringLiteral("demo"));
    options.user = parser.value(QStringLiteral("user"));
    options.password = qEnvironmentVariable("FLEET_PASSWORD");
    ConsoleApp console(app, options);
    if (!console.start())
        return 1;
    return app.exec();
}
