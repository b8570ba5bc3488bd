/*
 * Chooses the language of the windows and installs the translators for it. ChooseUiLanguage
 * prefers the option over the system locale. InstallTranslations records the choice in g_current,
 * then installs either Qt's Chinese catalogue or the English catalogue from the resources.
 * CurrentUiLanguage reports g_current.
 */
#include "app/translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <QtDebug>

namespace {

UiLanguage g_current = UiLanguage::Chinese;

} // namespace

UiLanguage ChooseUiLanguage(const QString &option, const QLocale &system, bool *ok)
{
    if (ok)
        *ok = true;
    const QString given = option.trimmed().toLower();
    if (!given.isEmpty()) {
        // Keeps the language part before "_" or "-": "en_US" gives "en", and "zh-cn" gives "zh".
        const QString language = given.section(QLatin1Char('_'), 0, 0).section(QLatin1Char('-'), 0, 0);
        if (language == QLatin1String("en"))
            return UiLanguage::English;
        if (language == QLatin1String("zh"))
            return UiLanguage::Chinese;
        // An unknown value falls through to the system locale, with *ok set to false.
        if (ok)
            *ok = false;
    }
    // Only an English locale gives English; every other locale gives Chinese.
    return system.language() == QLocale::English ? UiLanguage::English : UiLanguage::Chinese;
}

bool InstallQtTranslations(QCoreApplication &app)
{
    // "qt" is the catalogue that pulls in qtbase and the other modules' texts.
    auto *translator = new QTranslator(&app);
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    // Looks in Qt's translations folder for a file named from "qt", "_" and the zh_CN locale.
    if (!translator->load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qt"), QStringLiteral("_"), folder)) {
        qWarning() << "Qt's Chinese texts not found in" << folder << "(package qt6-translations-l10n)";
        delete translator;
        return false;
    }
    app.installTranslator(translator);
    return true;
}

bool InstallTranslations(QCoreApplication &app, UiLanguage language)
{
    // Chinese is recorded even when Qt's catalogue is missing, since the windows' own texts are
    // Chinese anyway. For English, 787 resets it when the catalogue fails to load.
    g_current = language;
    if (language == UiLanguage::Chinese)
        return InstallQtTranslations(app);
    auto *translator = new QTranslator(&app);
    if (!translator->load(QStringLiteral(":/i18n/fleet_en.qm"))) {
        qWarning() << "the English texts (:/i18n/fleet_en.qm) are not in this build; the windows stay Chinese";
        delete translator;
        g_current = UiLanguage::Chinese;
        return false;
    }
    app.installTranslator(translator);
    return true;
}

QString TranslatedCaption(const char *context, const QString &source)
{
    // translate takes the source as a C string, so the QString is converted to UTF-8 for the
    // lookup.
    return QCoreApplication::translate(context, source.toUtf8().constData());
}

UiLanguage CurrentUiLanguage()
{
    return g_current;
}
