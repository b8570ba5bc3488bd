#pragma once

class QCoreApplication;

// Loads Qt's own Chinese texts (buttons of message boxes, the file dialog, input boxes) from
// the system's Qt translations. Returns false, with a log line, when they are not installed;
// Qt's dialogs then stay in English.
bool InstallQtTranslations(QCoreApplication &app);
