// Test helper: rewrites config.properties as fast as it can until it is killed.
// Each round writes "counter" and then "mirror" with the same number; after the first round
// it prints one line so the test knows the file is complete.
#include "app/configstore.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc < 2)
        return 2;
    ConfigStore config(QString::fromLocal8Bit(argv[1]));
    bool ok = false;
    int counter = config.ReadConfig(QStringLiteral("counter"), QStringLiteral("0")).toInt(&ok);
    if (!ok)
        counter = 0;
    for (int k = 0; k < 20; ++k)
        config.WriteConfig(QStringLiteral("fixed%1").arg(k), QStringLiteral("值%1 stays the same").arg(k));
    for (bool announced = false;; ++counter) {
        config.WriteConfig(QStringLiteral("mirror"), QString::number(counter));
        config.WriteConfig(QStringLiteral("counter"), QString::number(counter));
        if (!announced) {
            std::puts("ready");
            std::fflush(stdout);
            announced = true;
        }
    }
}
