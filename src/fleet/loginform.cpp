/*
 * Restores the remembered login from the configuration and checks a typed login before it is used.
 */
#include "fleet/loginform.h"

#include "app/appshell.h"
#include "app/gbk.h"

namespace LoginForm {

Remembered Load(const AppShell &shell)
{
    Remembered r;
    const QString user = shell.config().ReadConfig(QStringLiteral("username"));
    if (user.isEmpty())
        return r;
    r.user = shell.cipher().DecryptHex(user);
    r.password = shell.cipher().DecryptHex(shell.config().ReadConfig(QStringLiteral("password")));
    // Remember is ticked only when the stored password is not blank.
    r.remember = !r.password.trimmed().isEmpty();
    return r;
}

Problem Check(const QString &user, const QString &password)
{
    if (user.isEmpty())
        return Problem::NoUser;
    // The length is counted in GBK bytes, so a password of one Chinese character (two bytes) still
    // counts as missing.
    if (Gbk::encode(password).size() <= 2)
        return Problem::NoPassword;
    return Problem::None;
}

} // namespace LoginForm
