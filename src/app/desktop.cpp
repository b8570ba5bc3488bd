/*
 * Turns a text into a checked http or https address with DesktopUrl and hands it to the desktop.
 * Returns false, with a log line, when the address is refused or cannot be opened.
 */
#include "app/desktop.h"

#include "app/fileutil.h"

#include <QDesktopServices>
#include <QUrl>

#include <QtDebug>

bool OpenDocument(const QString &path)
{
    const QUrl url = DesktopUrl(path);
    if (url.isEmpty()) {
        qWarning() << "not a web address, not opened:" << path.left(200);
        return false;
    }
    if (!QDesktopServices::openUrl(url)) {
        qWarning() << "the desktop could not open" << url.toString();
        return false;
    }
    return true;
}
