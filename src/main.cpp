/*
 * Starts the operator console. It answers --help and --version with a plain QCoreApplication, then
 * creates the QApplication and parses the same options again. It fills ConsoleApp::Options from
 * the parsed options, the FLEET_PASSWORD environment variable and the system locale.
 * ConsoleApp::start() must succeed before the event loop runs; otherwise the process returns 1.
 */
#include "app/appfolder.h"
#include "app/appinfo.h"
#include "app/translations.h"
#include "session/consoleapp.h"
#include "session/updatecheck.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QLocale>

#include <cstdio>

// The number the update check compares and the one a portable installation records.
static_assert(UpdateCheck::kVersion == FLEET_VERSION_NUMBER,
              "FLEET_VERSION_NUMBER differs from the update check's");

namespace {

// Both parsers in main are set up here, so the help text lists exactly the options that the real
// parse accepts.
void describeOptions(QCommandLineParser &parser)
{
    parser.setApplicationDescription(
        QStringLiteral("车辆监控 — the operator console of the vehicle-tracking service."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addOption({QStringLiteral("app-dir"), QStringLiteral("Application folder."), QStringLiteral("DIR")});
    parser.addOption({QStringLiteral("demo"), QStringLiteral("Start a demo fleetd on loopback and log in to it.")});
    parser.addOption({QStringLiteral("user"),
                      QStringLiteral("Log in as USER without the login window (password from FLEET_PASSWORD)."),
                      QStringLiteral("USER")});
    parser.addOption({QStringLiteral("lang"),
                      QStringLiteral("Language of the windows: zh (Chinese, the default) or en (English). "
                                     "Without it the system locale decides."),
                      QStringLiteral("LANG")});
}

} // namespace

int main(int argc, char *argv[])
{
    // Set before any parser runs, so --version prints this name and the version string built on
    // the next line: the project version followed by the update-check number in parentheses.
    QCoreApplication::setApplicationName(QString::fromLatin1(kProgramName));
    QCoreApplication::setApplicationVersion(
        QStringLiteral("%1 (%2)").arg(QLatin1String(FLEET_PROJECT_VERSION)).arg(UpdateCheck::kVersion));
    // --help and --version answer without a display.
    for (int i = 1; i < argc; ++i) {
        const QByteArray a(argv[i]);
        // QCommandLineParser::process prints the help or version text and exits the process, so
        // for these arguments the QApplication below is never created.
        if (a == "--help" || a == "-h" || a == "--help-all" || a == "--version" || a == "-v") {
            QCoreApplication plain(argc, argv);
            QCommandLineParser parser;
            describeOptions(parser);
            parser.process(plain);
        }
    }

    ConsoleApp::PrepareProcess();
    QApplication app(argc, argv);
    QApplication::setApplicationDisplayName(QString::fromLatin1(kApplicationTitle));

    QCommandLineParser parser;
    describeOptions(parser);
    parser.process(app);

    ConsoleApp::Options options;
    // The folder is resolved from the raw argument list and the program name, not from the
    // parser's app-dir value.
    options.appFolder = ResolveAppFolder(CurrentAppFolderInputs(app.arguments(), QString::fromLatin1(kProgramName)));
    options.demo = parser.isSet(QStringLiteral("demo"));
    options.user = parser.value(QStringLiteral("user"));
    options.password = qEnvironmentVariable("FLEET_PASSWORD");
    bool languageKnown = true;
    // languageKnown turns false when --lang is not recognised; the warning goes to stderr and
    // start-up goes on with the locale's choice.
    options.language = ChooseUiLanguage(parser.value(QStringLiteral("lang")), QLocale::system(), &languageKnown);
    if (!languageKnown)
        std::fprintf(stderr, "fleet-console: unknown language \"%s\" (zh or en); the system locale decides\n",
                     qPrintable(parser.value(QStringLiteral("lang"))));
    ConsoleApp console(app, options);
    if (!console.start())
        return 1;
    return app.exec();
}
