#pragma once

#include <QString>

class QCoreApplication;
class QLocale;

// The language of the windows. Chinese is the source of every text and the default; English
// comes from the compiled catalogue ":/i18n/fleet_en.qm". Texts on the link, in queries and in
// the application's files are never translated.
enum class UiLanguage { Chinese, English };

// `--lang` ("en", "zh", also "en_US", "zh_CN" and the like) wins when given; otherwise the system
// locale: English for an English locale, Chinese for a Chinese one, for "C" and for anything
// else. False in *ok (when given) for an option value that names neither language.
UiLanguage ChooseUiLanguage(const QString &option, const QLocale &system, bool *ok = nullptr);

// Loads Qt's own Chinese texts (buttons of message boxes, the file dialog, input boxes) from
// the system's Qt translations. Returns false, with a log line, when they are not installed;
// Qt's dialogs then stay in English.
bool InstallQtTranslations(QCoreApplication &app);

// Installs what `language` needs: Qt's Chinese texts for Chinese, the console's English
// catalogue for English (Qt's own dialogs are English already). False, with a log line, when a
// catalogue could not be loaded; the windows then show the Chinese texts.
bool InstallTranslations(QCoreApplication &app, UiLanguage language);

// `source`, a Chinese text that also serves as an identity (a menu entry's caption, a column's
// name in the settings), in the window's language: the catalogue's entry under `context`. The
// source stays what is compared and stored; only what is shown changes.
QString TranslatedCaption(const char *context, const QString &source);

// The language installed last by InstallTranslations (Chinese before any).
UiLanguage CurrentUiLanguage();
