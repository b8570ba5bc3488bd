/*
 * Builds the login dialog, fills it from the remembered login and hands a checked user name and
 * password to LoginController::DoLogin. After that the controller's signals decide what the
 * windows do, and enableLogin makes "确定" usable again after a failure or a logout. "升级" starts the
 * external updater and leaves the event loop once the updater runs. Every way of closing the
 * window ends in reject, which emits closedWithoutLogin only while no login is running.
 */
#include "session/loginwindow.h"

#include "app/appinfo.h"
#include "app/appshell.h"
#include "app/desktop.h"
#include "app/fileutil.h"
#include "app/prompter.h"
#include "app/usersettings.h"
#include "session/loginform.h"
#include "session/logincontroller.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QCloseEvent>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

// The dialog stays above other windows, and CustomizeWindowHint with only WindowTitleHint asks for
// a plain title bar.
LoginWindow::LoginWindow(AppShell &shell, LoginController &login, Prompter &prompter, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      m_shell(shell), m_login(login), m_prompter(prompter)
{
    setWindowTitle(tr("登录"));
    auto *welcome = new QLabel(tr("欢迎登录 duduviruvaro"), this);
    QFont f = welcome->font();
    f.setPointSize(f.pointSize() + 4);
    f.setBold(true);
    welcome->setFont(f);

    m_user = new QLineEdit(this);
    m_user->setObjectName(QStringLiteral("userEdit"));
    m_password = new QLineEdit(this);
    m_password->setObjectName(QStringLiteral("passwordEdit"));
    m_password->setEchoMode(QLineEdit::Password);
    m_remember = new QCheckBox(tr("记住密码"), this);

    auto *form = new QFormLayout;
    form->addRow(tr("帐号："), m_user);
    form->addRow(tr("密码："), m_password);
    form->addRow(QString(), m_remember);

    m_ok = new QPushButton(tr("确定"), this);
    m_ok->setObjectName(QStringLiteral("okButton"));
    auto *cancel = new QPushButton(tr("取消"), this);
    auto *update = new QPushButton(tr("升级"), this);
    auto *settings = new QPushButton(tr("设置"), this);
    auto *buttons = new QHBoxLayout;
    // Enter is handled by the boxes themselves (user name: next box; password: "确定"). A
    // dialog's default button would press "确定" from the user name box too, and a second
    // time from the password box.
    for (QPushButton *b : {m_ok, cancel, update, settings}) {
        b->setAutoDefault(false);
        b->setDefault(false);
        buttons->addWidget(b);
    }

    // The href is not followed: linkActivated runs the handler below, which opens a fixed site
    // address.
    auto *site = new QLabel(tr("<a href=\"#\">访问我们的网站</a>"), this);
    connect(site, &QLabel::linkActivated, this, [this] {
        // The warning appears only when OpenDocument returns false.
        if (!OpenDocument(QStringLiteral("www.duduviruvaro.com")))
            QMessageBox::warning(this, tr("提示"), tr("无法打开网站，请检查桌面的浏览器设置。"));
    });

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(welcome);
    layout->addLayout(form);
    layout->addLayout(buttons);
    layout->addWidget(site, 0, Qt::AlignRight);

    // Load runs before the boxes are filled. With wrongKey set, r.user and r.password are empty,
    // so the boxes stay empty, and a red label is inserted at index 1, directly under the welcome
    // line.
    const LoginForm::Remembered r = LoginForm::Load(shell);
    if (r.wrongKey) {
        auto *problem = new QLabel(QString::fromUtf8(LoginForm::kWrongKeyText), this);
        problem->setObjectName(QStringLiteral("storedLoginProblem"));
        problem->setWordWrap(true);
        problem->setStyleSheet(QStringLiteral("color: #b00000"));
        layout->insertWidget(1, problem);
    }
    m_user->setText(r.user);
    m_password->setText(r.password);
    m_remember->setChecked(r.remember);
    // With a remembered user, that user's settings file is loaded into the shell's server settings
    // when the window is created. No file is read with no remembered user or with a wrong key.
    if (!r.user.isEmpty())
        UserSettingsFiles(shell.appFolder(), shell.cipher()).LoadUserSettings(r.user, shell.serverSettings());

    // qOverload<> picks setFocus() without a focus-reason argument, so it can take returnPressed,
    // which carries no arguments.
    connect(m_user, &QLineEdit::returnPressed, m_password, qOverload<>(&QWidget::setFocus));
    connect(m_password, &QLineEdit::returnPressed, this, &LoginWindow::submit);
    connect(m_ok, &QPushButton::clicked, this, &LoginWindow::submit);
    connect(cancel, &QPushButton::clicked, this, &LoginWindow::close);
    connect(settings, &QPushButton::clicked, this, &LoginWindow::settingsRequested);
    connect(update, &QPushButton::clicked, this, [this] {
        // A program under /usr/ counts as installed from a package: the operator only gets a
        // message and no updater is started.
        if (QCoreApplication::applicationFilePath().startsWith(QLatin1String("/usr/"))) {
            m_prompter.inform(tr("提示"), QCoreApplication::translate("AppInfo", kPackagedUpgradeText));
            return;
        }
        // The updater replaces this console and starts one again afterwards (the new one, or
        // this one when nothing changed), so this one makes room, as after the update check.
        const QString updater = m_shell.path(QLatin1String(kUpdaterFileName));
        // The updater gets the upload address and this program's path. If RunProgram fails, the
        // message is shown and the console keeps running.
        if (RunProgram(updater, {m_shell.endpoints().uploadAddress, QCoreApplication::applicationFilePath()}))
            QCoreApplication::exit(0);
        else
            m_prompter.inform(tr("提示"), tr("升级程序尚未提供"));
    });
    // The cursor starts in the user name box, even when a name was remembered.
    m_user->setFocus();
}

// Problems are reported one at a time, the user name first, and the focus goes to the box at
// fault. After a passing check, "确定" is disabled before DoLogin, so a second Enter or click cannot
// start a second login. It is enabled again only by enableLogin.
void LoginWindow::submit()
{
    const QString user = m_user->text();
    const QString password = m_password->text();
    switch (LoginForm::Check(user, password)) {
    case LoginForm::Problem::NoUser:
        m_prompter.ask(tr("提示"), tr("请输入您的用户名"), Prompter::Icon::Information, true);
        m_user->setFocus();
        return;
    case LoginForm::Problem::NoPassword:
        m_prompter.ask(tr("提示"), tr("请输入您的密码"), Prompter::Icon::Information, true);
        m_password->setFocus();
        return;
    case LoginForm::Problem::None:
        break;
    }
    m_ok->setEnabled(false);
    m_login.DoLogin(user, password, m_remember->isChecked());
}

// clearBoxes empties both text boxes, as after a logout. The "记住密码" box keeps its state either
// way.
void LoginWindow::enableLogin(bool clearBoxes)
{
    if (clearBoxes) {
        m_user->clear();
        m_password->clear();
    }
    m_ok->setEnabled(true);
}

void LoginWindow::reject()
{
    // Esc, "取消" and the window's close all end here (a dialog's close runs reject): the
    // window hides, and the program ends unless the main window is showing.
    QDialog::reject();
    // While a login is running, closing only hides the window and closedWithoutLogin is not
    // emitted.
    if (!m_login.isBusy())
        Q_EMIT closedWithoutLogin();
}
