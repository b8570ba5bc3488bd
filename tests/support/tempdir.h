/*
 * Gives each test a temporary folder, deleted with the object, and reads and writes files relative
 * to it; write first creates any missing parent folders.
 */
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

// A fresh folder per test, removed afterwards, with small helpers for its files.
class TestFolder
{
public:
    QString path(const QString &relative = QString()) const
    {
        // With no argument the result ends in a slash, so it names the folder itself.
        return m_dir.path() + QLatin1Char('/') + relative;
    }

    void write(const QString &relative, const QByteArray &bytes) const
    {
        QFile f(path(relative));
        QDir().mkpath(QFileInfo(f).absolutePath());
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
    }

    QByteArray read(const QString &relative) const
    {
        QFile f(path(relative));
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }

    bool exists(const QString &relative) const { return QFile::exists(path(relative)); }

private:
    QTemporaryDir m_dir;
};
