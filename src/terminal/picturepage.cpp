/*
 * Builds the picture page's path, the addimg script call, and the picture data taken from a
 * picture-list entry.
 */
#include "terminal/picturepage.h"

#include "net/picturelist.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace PicturePage {

QString pagePath(const QString &appFolder)
{
    // Adds '/' only when it is missing: "app" and "app/" both give "app/res/Show.html".
    return appFolder + (appFolder.endsWith(QLatin1Char('/')) ? QString() : QStringLiteral("/"))
           + QStringLiteral("res/Show.html");
}

QString addImageScript(const PagePicture &picture)
{
    // A JSON array is a script array literal; its elements become the arguments.
    const QJsonArray args{picture.car, picture.path, picture.time, picture.delay};
    const QString list = QString::fromUtf8(QJsonDocument(args).toJson(QJsonDocument::Compact));
    // Strips the array's outer brackets: ["a","b","12:00:00",1.5] becomes
    // addimg("a","b","12:00:00",1.5).
    return QStringLiteral("addimg(") + list.mid(1, list.size() - 2) + QLatin1Char(')');
}

PagePicture fromListEntry(const PictureEntry &entry)
{
    // The delay is 0 unless both times are valid; a reception 2500 ms after the picture time gives
    // 2.5.
    const double delay = entry.pictureTime.isValid() && entry.receptionTime.isValid()
                             ? double(entry.pictureTime.msecsTo(entry.receptionTime)) / 1000.0
                             : 0.0;
    return PagePicture{entry.name, entry.address, entry.pictureTime.toString(QStringLiteral("hh:mm:ss")),
                       delay};
}

} // namespace PicturePage
