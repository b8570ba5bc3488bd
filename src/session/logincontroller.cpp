/*
 * Drives a login in two stages and undoes it. DoLogin resets the link and asks the query server on
 * a worker thread. queryAnswered applies the reply to the server settings, opens the link and
 * sends the login line. A 100 ms timer then polls checkReply until the dispatcher confirms the
 * link or the wait runs out, ending in LoginCompleted or fail. m_attemptId numbers each attempt,
 * so replies that arrive after a newer login, a logout or a shutdown are dropped.
 */
#include "session/logincontroller.h"

#include "app/appshell.h"
#include "app/gbk.h"
#include "session/consolesession.h"
#include "fleet/livelistmodel.h"
#include "net/http.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThread>

LoginController::LoginController(ConsoleSession &session, QObject *parent)
    : QObject(parent), m_session(session)
{
    m_waitTimer.setInterval(100);
    connect(&m_waitTimer, &QTimer::timeout, this, &LoginController::checkReply);
}

LoginController::~LoginController() = default;

void LoginController::resetLink()
{
    // Unconfirming here keeps a confirmation from the previous link from being read as the answer
    // to the next login.
    LinkSession &link = m_session.link;
    link.Stop();
    link.state().confirmed = false;
    m_session.addresses.stopAndEmpty();
    m_session.model.ClearModel();
}

void LoginController::DoLogin(const QString &user, const QString &password, bool rememberPassword)
{
    AppShell &shell = m_session.shell;
    // The endpoints are reloaded from the configuration on every attempt, and the query starts at
    // the configured query address.
    LoadEndpoints(shell.config(), shell.endpoints());
    shell.endpoints().currentQueryAddress = shell.endpoints().queryAddress;
    m_session.link.resetReconnectCounter();
    ++m_attempts;
    m_busy = true;
    m_remember = rememberPassword;
    Q_EMIT hideMainWindow();
    resetLink();
    m_session.settings.clear();
    m_user = user;
    m_password = password;
    startQuery();
}

void LoginController::runQ001(const QString &user, const QString &password,
                              std::function<void(const QString &)> done)
{
    const AppShell &shell = m_session.shell;
    // User name and password go hex-encrypted into the query address; a failed encryption leaves
    // that part empty.
    const QString url = ServerSettings::q001Address(shell.endpoints().currentQueryAddress,
                                                    shell.cipher().EncryptHex(user).value_or(QString()),
                                                    shell.cipher().EncryptHex(password).value_or(QString()));
    HttpTransport &transport = m_session.transport;
    // The answer is handed back through the application object: this controller may be gone
    // by then, and the guard says so.
    const QPointer<LoginController> self(this);
    // The blocking request runs on its own thread, which deletes itself once finished; the
    // transport is taken by reference, so it must outlive the thread.
    QThread *worker = QThread::create([self, url, &transport, done = std::move(done)] {
        const QString reply = Gbk::decode(transport.get(url));
        // Queued to the application object, the callback runs on the user-interface thread.
        QMetaObject::invokeMethod(QCoreApplication::instance(), [self, reply, done] {
            if (self)
                done(reply);
        }, Qt::QueuedConnection);
    });
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    worker->start();
}

void LoginController::startQuery()
{
    const quint64 attempt = ++m_attemptId;
    runQ001(m_user, m_password, [this, attempt](const QString &reply) { queryAnswered(attempt, reply); });
}

void LoginController::RefreshServerSettings()
{
    // No refresh without a logged-in user, during a login, or without a query address.
    if (m_user.isEmpty() || m_busy || m_session.shell.endpoints().currentQueryAddress.isEmpty())
        return;
    // The id is read but not raised, so a refresh abandons nothing; the reply is dropped if a
    // login or logout raised the id meanwhile or the user changed.
    const quint64 attempt = m_attemptId;
    const QString user = m_user;
    runQ001(m_user, m_password, [this, attempt, user](const QString &reply) {
        if (attempt != m_attemptId || user != m_user)
            return; // a logout or another login came in between
        QString text;
        switch (m_session.settings.applyRefreshReply(reply, &text)) {
        case ServerSettings::Result::NoReply:
            Q_EMIT message(tr("无法连接到服务器，网络出现异常"), false);
            Q_EMIT serverSettingsRefreshed(false);
            return;
        case ServerSettings::Result::Refused:
            Q_EMIT message(text, false);
            Q_EMIT serverSettingsRefreshed(false);
            return;
        case ServerSettings::Result::Ok:
            break;
        }
        const bool saved = m_session.userFiles.SaveUserSettings(user, m_session.settings.entries());
        Q_EMIT serverSettingsRefreshed(saved);
    });
}

void LoginController::queryAnswered(quint64 attempt, const QString &reply)
{
    // A reply after fail or Logout is dropped too, since both clear m_busy.
    if (attempt != m_attemptId || !m_busy)
        return; // an abandoned login
    QString message;
    switch (m_session.settings.applyLoginReply(reply, &message)) {
    case ServerSettings::Result::NoReply:
        fail(tr("无法连接到服务器，网络出现异常"));
        return;
    case ServerSettings::Result::Refused:
        fail(message, true);
        return;
    case ServerSettings::Result::Ok:
        break;
    }
    Q_EMIT serverSettingsLoaded();
    // The dispatcher gets user, host and picture base before the link opens, so the first lines
    // already use them.
    m_session.dispatcher.setUser(m_user);
    m_session.dispatcher.setServerHost(m_session.shell.endpoints().serverHost);
    m_session.dispatcher.setPictureBaseAddress(m_session.settings.pictureBaseAddress());

    const Endpoints &e = m_session.shell.endpoints();
    if (e.serverHost.isEmpty() || e.linkPort == 0) {
        fail(tr("服务器地址错误，请进行配置"));
        return;
    }
    LinkSession &link = m_session.link;
    link.setCredentials(m_user, m_password);
    // Unconfirming before connecting means only a reply on this link ends the wait in checkReply.
    link.state().confirmed = false;
    link.ConnectLink(e.serverHost, e.linkPort);
    link.startDispatching();
    link.SendLine(link.LoginLine());
    m_waitClock.start();
    m_waitTimer.start();
}

void LoginController::checkReply()
{
    LinkState &state = m_session.link.state();
    if (!state.confirmed) {
        if (m_waitClock.elapsed() > m_replyWaitMs) {
            m_waitTimer.stop();
            fail(tr("连接服务器超时，请进检查网络"));
        }
        return;
    }
    m_waitTimer.stop();
    // Result 3 retries with the same credentials only when m_attempts is 1; the repeated DoLogin
    // raises it to 2, so a second result 3 fails. Any result other than 2 fails.
    if (state.loginResult == 3) {
        state.loginResult = -1;
        if (m_attempts == 1) {
            DoLogin(m_user, m_password, m_remember);
            return;
        }
    }
    if (state.loginResult == 2)
        LoginCompleted();
    else
        fail(tr("登录失败！"));
}

void LoginController::LoginCompleted()
{
    m_busy = false;
    if (!m_session.link.state().confirmed) {
        fail(tr("登录失败，请尝试重新登录"));
        return;
    }
    m_session.addresses.run();
    m_session.options = MonitorOptions::LoadOptions(m_session.shell.config());
    m_session.notifier.setPopupEnabled(m_session.options.popupMessages);
    AppShell &shell = m_session.shell;
    // The user name is stored encrypted; the password only when remember was chosen, otherwise
    // blank, so an earlier stored password is overwritten.
    shell.config().WriteConfig(QStringLiteral("username"), shell.cipher().EncryptHex(m_user).value_or(QString()));
    shell.config().WriteConfig(QStringLiteral("password"),
                               m_remember ? shell.cipher().EncryptHex(m_password).value_or(QString()) : QString());
    Q_EMIT loginSucceeded();
    Q_EMIT statusChanged(tr("状态：正常"));
}

void LoginController::fail(const QString &message, bool refused)
{
    m_busy = false;
    m_waitTimer.stop();
    // A refused or unanswered login leaves nothing running: no heartbeat, no connection
    // check that would send the refused credentials again, no open link.
    LinkSession &link = m_session.link;
    link.Stop();
    link.clearCredentials();
    link.state().confirmed = false;
    m_session.dispatcher.setUser(QString());
    m_password.clear();
    Q_EMIT loginFailed(message, refused);
}

void LoginController::Logout()
{
    m_busy = false;
    m_waitTimer.stop();
    // Raising the id drops any login query or refresh still in flight.
    ++m_attemptId;
    m_user.clear();
    m_password.clear();
    m_session.link.clearCredentials();
    m_session.dispatcher.setUser(QString());
    m_session.link.resetReconnectCounter();
    resetLink();
    m_session.settings.clear();
    m_session.clearUserData();
    Q_EMIT hideMainWindow();
    Q_EMIT loggedOut();
}

void LoginController::ReloadAll()
{
    LinkSession &link = m_session.link;
    link.checkTimer().stop();
    m_session.addresses.stopAndEmpty();
    m_session.model.ClearModel();
    Q_EMIT reloadStarted();
    link.CloseLink();
    const Endpoints &e = m_session.shell.endpoints();
    link.ConnectLink(e.serverHost, e.linkPort);
    link.SendLine(link.ReloadLine());
}

void LoginController::Shutdown()
{
    // Like Logout it abandons work in flight, but it emits nothing and leaves the panels' texts
    // and the server settings in place.
    m_busy = false;
    m_waitTimer.stop();
    ++m_attemptId;
    m_session.link.Stop();
    m_session.link.clearCredentials();
    m_session.dispatcher.setUser(QString());
    m_password.clear();
    m_session.addresses.stopAndEmpty();
    // Transfers under way (an address look-up, a login query) end now, not when they time out.
    m_session.transport.cancelAll();
    m_session.model.ClearModel();
}
