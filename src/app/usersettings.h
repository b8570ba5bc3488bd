#pragma once

#include <QString>
#include <QStringList>

class Cipher;

// The per-user settings file: data/ + EncryptHex(user name) + ".dll" below the application
// folder, one enciphered server setting ("name=value") per line, lines ending in CR LF.
class UserSettingsFiles
{
public:
    UserSettingsFiles(QString appFolder, const Cipher &cipher);

    // Path of the file of `user`; empty when the name cannot be enciphered.
    QString filePath(const QString &user) const;

    // Appends the deciphered lines of the user's file, in order, to `settings`.
    // A missing file is no error: nothing is appended and false is returned.
    bool LoadUserSettings(const QString &user, QStringList &settings) const;

    // Replaces the user's file with the whole list. False when it could not be written.
    bool SaveUserSettings(const QString &user, const QStringList &settings) const;

    // Deletes the user's file if it exists.
    void DeleteUserSettings(const QString &user) const;

private:
    QString m_appFolder;
    const Cipher &m_cipher;
};
