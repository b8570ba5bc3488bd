/*
 * Checks for a newer console. A worker thread downloads "checkver.txt" from the update folder and
 * reads its digits as a number. When that number is greater than kVersion, it queues newerVersion
 * back through the application object.
 */
#include "session/updatecheck.h"

#include "net/http.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThread>

QString UpdateCheck::UpdateFolder(const QString &uploadAddress)
{
    return uploadAddress + QStringLiteral("3g");
}

qint64 UpdateCheck::OfferedVersion(const QByteArray &file)
{
    qint64 value = 0;
    int digits = 0;
    // Digits anywhere in the file are joined, e.g. "v1.39\n" gives 139. After 18 digits the rest
    // are ignored, so the value stays below the qint64 limit.
    for (const char c : file) {
        if (c >= '0' && c <= '9' && digits < 18) {
            value = value * 10 + (c - '0');
            ++digits;
        }
    }
    return value;
}

void UpdateCheck::start(HttpTransport &transport, const QString &uploadAddress)
{
    const QString folder = UpdateFolder(uploadAddress);
    // The QPointer makes the queued lambda do nothing if the UpdateCheck was deleted before it
    // runs.
    const QPointer<UpdateCheck> self(this);
    // The transport is captured by reference, so it must outlive the worker thread.
    QThread *worker = QThread::create([self, folder, &transport] {
        const qint64 offered = OfferedVersion(transport.get(folder + QStringLiteral("/checkver.txt")));
        if (offered <= kVersion)
            return;
        QMetaObject::invokeMethod(QCoreApplication::instance(), [self, offered, folder] {
            if (self)
                Q_EMIT self->newerVersion(offered, folder);
        }, Qt::QueuedConnection);
    });
    // The QThread object deletes itself once the download and comparison are finished.
    QObject::connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    worker->start();
}
