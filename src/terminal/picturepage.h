#pragma once

#include <QString>

struct PictureEntry;

// What the picture page "res/Show.html" gets through `addimg`: the caption's name, the
// picture, the time shown and a number the page keeps but does not show.
struct PagePicture
{
    QString car;
    QString path;
    QString time;
    double delay = 0;
};

namespace PicturePage {

// "res/Show.html" below the program folder (written at start from the built-in page).
QString pagePath(const QString &appFolder);

// The script call `addimg(car, path, dt, dn)` with every text quoted as a script string, so
// no name or address can end the call early.
QString addImageScript(const PagePicture &picture);

// The picture panel "图片监控" shows its focused row as: the row's name, its address, the
// picture time "hh:mm:ss" and the seconds from picture time to reception.
PagePicture fromListEntry(const PictureEntry &entry);

} // namespace PicturePage
