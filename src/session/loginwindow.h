#pragma once

#include <QDialog>

class AppShell;
class LoginController;
class Prompter;
class QCheckBox;
class QLineEdit;
class QPushButton;

// "登录": user name, password, "记住密码", and the buttons "确定", "取消", "升级", "设置".
class LoginWindow : public QDialog
{
    Q_OBJECT
public:
    LoginWindow(AppShell &shell, LoginController &login, Prompter &prompter, QWidget *parent = nullptr);

    QLineEdit *userEdit() const { return m_user; }
    QLineEdit *passwordEdit() const { return m_password; }
    QCheckBox *rememberBox() const { return m_remember; }
    QPushButton *okButton() const { return m_ok; }

    // After a failed login or a logout.
    void enableLogin(bool clearBoxes = false);

Q_SIGNALS:
    void settingsRequested();
    void closedWithoutLogin();

public Q_SLOTS:
    void reject() override;

private:
    void submit();

    AppShell &m_shell;
    LoginController &m_login;
    Prompter &m_prompter;
    QLineEdit *m_user;
    QLineEdit *m_password;
    QCheckBox *m_remember;
    QPushButton *m_ok;
};
