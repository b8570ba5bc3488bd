/*
 * Reads resources built into the Qt resource system at ":/type/name". The byte-buffer overload
 * does the reading, and the device and file overloads build on it. The file overload writes
 * through QSaveFile, so the target changes only when commit succeeds.
 */
#include "app/resources.h"

#include <QFile>
#include <QIODevice>
#include <QSaveFile>

namespace {

QString resourcePath(const QString &name, const QString &type)
{
    // Name "a" with type "MYDB" gives ":/MYDB/a".
    return QStringLiteral(":/%1/%2").arg(type, name);
}

} // namespace

bool HasResource(const QString &name, const QString &type)
{
    // An empty name is rejected before any lookup.
    return !name.isEmpty() && QFile::exists(resourcePath(name, type));
}

bool ExtractResourceToStream(const QString &name, const QString &type, QByteArray &buffer)
{
    if (!HasResource(name, type))
        return false;
    QFile f(resourcePath(name, type));
    if (!f.open(QIODevice::ReadOnly))
        return false;
    buffer = f.readAll();
    return true;
}

bool ExtractResourceToStream(const QString &name, const QString &type, QIODevice &stream)
{
    QByteArray data;
    if (!ExtractResourceToStream(name, type, data))
        return false;
    // True only when every byte reached the device.
    return stream.write(data) == data.size();
}

bool ExtractResource(const QString &name, const QString &type, const QString &file)
{
    QByteArray data;
    if (!ExtractResourceToStream(name, type, data))
        return false;
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly))
        return false;
    if (out.write(data) != data.size()) {
        // cancelWriting drops the temporary file; an existing target stays as it was.
        out.cancelWriting();
        return false;
    }
    return out.commit();
}
