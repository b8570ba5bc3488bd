// Any stream into the map-page container unpacker, below a fresh folder each time; nothing
// may appear outside it.
#include "map/container.h"

#include <QDir>
#include <QTemporaryDir>

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static QTemporaryDir outer;
    const QString dest = outer.filePath(QStringLiteral("dest"));
    UnpackContainer(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)), dest);
    const QStringList beside =
        QDir(outer.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    if (!beside.isEmpty() && beside != QStringList{QStringLiteral("dest")})
        std::abort();
    QDir(dest).removeRecursively();
    return 0;
}
