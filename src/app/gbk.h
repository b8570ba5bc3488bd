#pragma once

#include <QByteArray>
#include <QString>

// Text inside the program is QString; GBK (code page 936) appears only at the edges:
// the link, HTTP addresses and bodies, files.
namespace Gbk {

QByteArray encode(const QString &text);
QString decode(const QByteArray &bytes);
QString decode(const char *data, qsizetype size);

} // namespace Gbk
