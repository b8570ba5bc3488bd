#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

// Pictures of the vehicles' cameras: JPEG files in a folder, generated on request with the
// plate, channel and time on them for the simulated cameras, or as the real cameras sent them,
// and served over HTTP under "pic/<file>".
class PictureStore
{
public:
    explicit PictureStore(const QString &folder);

    bool ensureFolder() const;
    QString folder() const { return m_folder; }

    // Makes the picture and returns its address relative to the query service's base
    // ("pic/<file>.jpg"), or empty text on failure. size is the console's size index 0 to 3.
    QString create(const QString &plate, const QString &terminal, int channel, int size, const QDateTime &when);
    // Keeps a picture a vehicle's camera took (JPEG bytes) under the same kind of name and
    // rights as the made ones; its address as create() gives it, or empty text on failure.
    QString save(const QString &terminal, int channel, const QByteArray &jpeg);

    // Deletes the pictures last written before `before`; returns how many went.
    int removeOlderThan(const QDateTime &before) const;

    // The bytes of a stored picture; empty for a name that is not one of ours.
    QByteArray read(const QString &fileName) const;

    // The JPEG itself. With a GUI application object the texts are drawn in the system's
    // fonts; without one (tests run a core application) the digits are drawn as seven-segment
    // figures so that no font is needed.
    static QByteArray render(const QString &plate, const QString &terminal, int channel, int size,
                             const QDateTime &when);

    static bool isValidName(const QString &fileName);

private:
    QString m_folder;
};
