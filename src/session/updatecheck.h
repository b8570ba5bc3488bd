#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

class HttpTransport;

// The software update check at the login window: "checkver.txt" below the update folder,
// its digits read as a version and compared with this program's (138).
class UpdateCheck : public QObject
{
    Q_OBJECT
public:
    static constexpr int kVersion = 138;

    // The update folder: the upload address followed by "3g" (this build carries video).
    static QString UpdateFolder(const QString &uploadAddress);
    // The digits of the file, in order, as a decimal number; 0 when there are none.
    static qint64 OfferedVersion(const QByteArray &file);

    // Downloads and compares on a worker thread; `newerVersion` is emitted on the thread of
    // this object when the offered version is greater.
    void start(HttpTransport &transport, const QString &uploadAddress);

Q_SIGNALS:
    void newerVersion(qint64 offered, const QString &updateFolder);
};
