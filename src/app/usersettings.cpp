/*
 * Keeps a list of settings for each user in one file under data/, named by the enciphered user
 * name, with each line enciphered by the same Cipher. filePath is shared by loading, saving and
 * deleting. When it is empty, because the name could not be enciphered, all three do nothing.
 */
#include "app/usersettings.h"

#include "app/cipher.h"

#include <QFile>
#include <QSaveFile>
#include <QtDebug>

#include <sys/stat.h>

UserSettingsFiles::UserSettingsFiles(QString appFolder, const Cipher &cipher)
    : m_appFolder(std::move(appFolder)), m_cipher(cipher)
{
    // A trailing slash is added so "data/" joins correctly; an empty folder gives the relative
    // path "data/...".
    if (!m_appFolder.isEmpty() && !m_appFolder.endsWith(QLatin1Char('/')))
        m_appFolder += QLatin1Char('/');
}

QString UserSettingsFiles::filePath(const QString &user) const
{
    const std::optional<QString> name = m_cipher.EncryptHex(user);
    if (!name)
        return QString();
    return m_appFolder + QStringLiteral("data/") + *name + QStringLiteral(".dll");
}

bool UserSettingsFiles::LoadUserSettings(const QString &user, QStringList &settings) const
{
    const QString path = filePath(user);
    if (path.isEmpty())
        return false;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    // Splitting on LF and dropping a trailing CR reads files with either CR LF or LF line ends.
    const QList<QByteArray> lines = f.readAll().split('\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QByteArray line = lines[i];
        if (line.endsWith('\r'))
            line.chop(1);
        // The split leaves one empty piece after the last line end.
        if (i == lines.size() - 1 && line.isEmpty())
            break;
        // Lines are appended to what `settings` already holds, without clearing it first.
        settings.append(m_cipher.DecryptHex(QString::fromLatin1(line)));
    }
    return true;
}

bool UserSettingsFiles::SaveUserSettings(const QString &user, const QStringList &settings) const
{
    const QString path = filePath(user);
    if (path.isEmpty())
        return false;
    QByteArray content;
    for (const QString &setting : settings) {
        const std::optional<QString> line = m_cipher.EncryptHex(setting);
        // A setting that EncryptHex refuses is left out; the others are still written.
        if (!line) {
            qWarning() << "user settings: a setting ending in a zero character is not kept";
            continue;
        }
        content += line->toLatin1();
        content += "\r\n";
    }
    QSaveFile f(path);
    // A user's server settings: owner only.
    if (!f.open(QIODevice::WriteOnly) || ::fchmod(f.handle(), S_IRUSR | S_IWUSR) != 0
        || f.write(content) != content.size()) {
        qWarning() << "user settings: cannot write" << path << f.errorString();
        // cancelWriting discards the temporary file, so the user's previous file stays intact.
        f.cancelWriting();
        return false;
    }
    return f.commit();
}

void UserSettingsFiles::DeleteUserSettings(const QString &user) const
{
    const QString path = filePath(user);
    // The result of remove is ignored, so a missing file is no error.
    if (!path.isEmpty())
        QFile::remove(path);
}
