// Any bytes as config.properties: reads of "[sys]" and other sections, the start-up
// section fix-up and a write, which must keep what it did not touch readable.
#include "app/configstore.h"

#include <QFile>
#include <QTemporaryDir>

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("config.properties"));
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            std::abort();
        f.write(reinterpret_cast<const char *>(data), qint64(size));
    }
    ConfigStore config(path);
    const QString ip = config.ReadConfig(QStringLiteral("serverip"), QStringLiteral("none"));
    config.readValue(QStringLiteral("YJCS"), QStringLiteral("start"));
    config.FixUpSectionHeader();
    if (config.WriteConfig(QStringLiteral("fuzzkey"), QStringLiteral("值 1"))) {
        if (config.ReadConfig(QStringLiteral("fuzzkey")) != QStringLiteral("值 1"))
            std::abort();
    }
    (void)ip;
    return 0;
}
