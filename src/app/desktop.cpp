#include "app/desktop.h"

#include "app/fileutil.h"

#include <QDesktopServices>
#include <QUrl>

bool OpenDocument(const QString &path)
{
    return QDesktopServices::openUrl(QUrl(DocumentAddress(path.trimmed()), QUrl::TolerantMode));
}
