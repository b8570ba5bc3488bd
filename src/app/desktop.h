#pragma once

#include <QString>

// Asks the desktop to open a web address with the browser (see DocumentAddress).
bool OpenDocument(const QString &path);
