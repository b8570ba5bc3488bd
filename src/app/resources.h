#pragma once

#include <QByteArray>
#include <QString>

class QIODevice;

// Built-in resources live in the Qt resource system under ":/<type>/<name>"; the program's
// own ones are of type "MYDB". Resources that a build does not carry are simply absent:
// every call below then returns false and touches nothing.
inline constexpr char kResourceType[] = "MYDB";

bool HasResource(const QString &name, const QString &type = QLatin1String(kResourceType));

// Writes the resource to `file`, replacing it (through a temporary file, so a reader never
// sees half a file). False, and nothing else, on any failure.
bool ExtractResource(const QString &name, const QString &type, const QString &file);

// The same into a memory buffer or any open device.
bool ExtractResourceToStream(const QString &name, const QString &type, QIODevice &stream);
bool ExtractResourceToStream(const QString &name, const QString &type, QByteArray &buffer);
