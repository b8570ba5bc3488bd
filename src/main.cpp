#include "app/appfolder.h"
#include "app/appinfo.h"
#include "app/appshell.h"
#include "app/settingsdialog.h"
#include "app/welcomewindow.h"

#include <QApplication>
#include <QTimer>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QString::fromLatin1(kProgramName));
    QApplication::setApplicationDisplayName(QString::fromLatin1(kApplicationTitle));

    AppShell shell(ResolveAppFolder(CurrentAppFolderInputs(app.arguments(), QString::fromLatin1(kProgramName))));
    shell.writeUpdater();
    shell.initialiseStorage();

    auto *welcome = new WelcomeWindow;
    welcome->show();

    // Until the login window exists the console offers its settings over the welcome window.
    SettingsDialog settings(shell.config(), shell.endpoints());
    QTimer::singleShot(0, &settings, [&settings] { settings.open(); });
    QObject::connect(&settings, &QDialog::finished, &app, &QApplication::quit);

    return app.exec();
}
