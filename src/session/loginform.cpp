/*
 * Reads the remembered login from the settings and checks the login window's entries before a
 * login starts. Load deciphers the stored user name and the password together, and Check is the
 * gate that submit passes before DoLogin.
 */
#include "session/loginform.h"

#include "app/appshell.h"
#include "app/gbk.h"

namespace LoginForm {

Remembered Load(const AppShell &shell)
{
    Remembered r;
    const QString user = shell.config().ReadConfig(QStringLiteral("username"));
    if (user.isEmpty())
        return r;
    const std::optional<QString> name = shell.cipher().decryptText(user);
    const std::optional<QString> password =
        shell.cipher().decryptText(shell.config().ReadConfig(QStringLiteral("password")));
    // A failure to decipher either value counts as a wrong key, and the user name and password
    // both stay empty.
    if (!name || !password) {
        r.wrongKey = true;
        return r;
    }
    r.user = *name;
    r.password = *password;
    r.remember = !r.password.trimmed().isEmpty();
    return r;
}

Problem Check(const QString &user, const QString &password)
{
    if (user.isEmpty())
        return Problem::NoUser;
    // The length is counted in GBK bytes, so a single Chinese character (two bytes) is refused and
    // three ASCII characters pass.
    if (Gbk::encode(password).size() <= 2)
        return Problem::NoPassword;
    return Problem::None;
}

} // namespace LoginForm
