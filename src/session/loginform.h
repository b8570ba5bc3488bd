#pragma once

#include <QString>

class AppShell;

// The rules of the login window "登录" that a test checks without a screen.
namespace LoginForm {

struct Remembered
{
    QString user;
    QString password;
    bool remember = false;
    // A user name is stored but does not decipher with the key in use ("cipherkey" changed):
    // the boxes stay empty and the window says why.
    bool wrongKey = false;
};

inline constexpr char kWrongKeyText[] = "保存的用户名无法用当前的密钥（cipherkey）解密，请重新输入用户名和密码。";

// The boxes at creation: the remembered user name and password (deciphered); "记住密码" is
// ticked when the password is not blank.
Remembered Load(const AppShell &shell);

enum class Problem { None, NoUser, NoPassword };
// "确定": an empty user name, or a password of 2 GBK bytes or fewer, is refused.
Problem Check(const QString &user, const QString &password);

} // namespace LoginForm
