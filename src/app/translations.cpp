#include "app/translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <QtDebug>

bool InstallQtTranslations(QCoreApplication &app)
{
    // "qt" is the catalogue that pulls in qtbase and the other modules' texts.
    auto *translator = new QTranslator(&app);
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    if (!translator->load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qt"), QStringLiteral("_"), folder)) {
        qWarning() << "Qt's Chinese texts not found in" << folder << "(package qt6-translations-l10n)";
        delete translator;
        return false;
    }
    app.installTranslator(translator);
    return true;
}
