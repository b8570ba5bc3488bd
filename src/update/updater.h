#pragma once

#include "update/updatecore.h"

#include <QByteArray>
#include <QString>

#include <functional>

// fleet-update's work: brings a portable installation of the console up to the version that
// an update folder offers, or back to the version it kept.
class Updater
{
public:
    struct Options
    {
        QString folderUrl;   // the update folder, e.g. http://host:30001/dbserver/up3g
        QString consolePath; // the console that asked for the update
        QByteArray publicKey = FleetUpdate::BuiltInPublicKey();
        bool restart = true; // start the console again after an update
        int connectTimeoutSecs = 15;
        int stallSecs = 60; // a download that moves nothing for this long breaks off
    };

    explicit Updater(Options options)
        : m_options(std::move(options))
    {}

    // Progress lines ("正在下载 ...") go here; the default writes them to standard error.
    void setProgress(std::function<void(const QString &)> progress) { m_progress = std::move(progress); }

    // Checks, downloads, verifies, unpacks beside the installation and swaps it in. The old
    // version is kept as ROOT.previous (one of them). Any failure leaves ROOT untouched. With
    // `restart` the console is started afterwards: the new one, or the old one when nothing
    // was swapped (up to date, or a failure), except for a system package's console.
    FleetUpdate::Result update();
    // Swaps ROOT and ROOT.previous back.
    FleetUpdate::Result rollback();

    // Downloads `url` into memory, at most maxBytes; false with the reason.
    bool fetch(const QString &url, qint64 maxBytes, QByteArray *body, QString *error) const;
    // Downloads `url` into `file`, which must end up exactly `size` bytes long.
    bool fetchToFile(const QString &url, const QString &file, qint64 size, QString *error) const;

private:
    FleetUpdate::Result updateInPlace(bool *swapped);
    void say(const QString &line) const;

    Options m_options;
    std::function<void(const QString &)> m_progress;
};
