#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>

class ConsoleSession;

// The login sequence (DoLogin, LoginCompleted), Logout, ReloadAll and the main window's
// close, without any window: what the windows must do is announced by signals.
//
// The query for the server settings (Q001) runs on a worker thread and the wait for the link
// login reply is a timer, so the user-interface thread keeps serving events (and the link's
// dispatch timer) the whole time without a nested event loop.
class LoginController : public QObject
{
    Q_OBJECT
public:
    explicit LoginController(ConsoleSession &session, QObject *parent = nullptr);
    ~LoginController() override;

    // How long to wait for the link login reply (30 s; tests shorten it).
    void setReplyWaitMs(int ms) { m_replyWaitMs = ms; }
    bool isBusy() const { return m_busy; }
    int attempts() const { return m_attempts; }
    const QString &user() const { return m_user; }
    // The logged-in user's password (the query windows send it with each request); empty
    // after a logout.
    const QString &password() const { return m_password; }

    void DoLogin(const QString &user, const QString &password, bool rememberPassword);
    void Logout();
    void ReloadAll();
    // Q001 again with the logged-in credentials (the Google view found no "gmapurl"): the
    // reply's settings, stored raw, replace the list and the user's settings file. Nothing
    // happens without a logged-in user or a query address. The query runs on a worker.
    void RefreshServerSettings();
    // The main window closes: link, address worker, model.
    void Shutdown();

Q_SIGNALS:
    // The login ended without success: show `message` (title "提示"), show the login window
    // and enable "确定". `refused`: the query service refused the login; its message box
    // offers OK and Cancel.
    void loginFailed(const QString &message, bool refused = false);
    // The login's Q001 reply is in: the server settings and the address service list are new.
    void serverSettingsLoaded();
    // A message for the operator (title "提示") outside the login sequence.
    void message(const QString &text, bool okCancel);
    // RefreshServerSettings ended (true: the list and the user's file were replaced).
    void serverSettingsRefreshed(bool ok);
    // LoginCompleted: hide the welcome and login windows, show the main window maximised.
    void loginSucceeded();
    // Logout: show the welcome window and an empty login window; the main window hides.
    void loggedOut();
    void hideMainWindow();
    // ReloadAll has emptied the model; the vehicle list comes again.
    void reloadStarted();
    void statusChanged(const QString &text);

private:
    void startQuery();
    // Q001 for these credentials on a worker; `done` gets the decoded reply on this thread,
    // unless this controller is gone by then.
    void runQ001(const QString &user, const QString &password, std::function<void(const QString &)> done);
    void queryAnswered(quint64 attempt, const QString &reply);
    void checkReply();
    void LoginCompleted();
    void fail(const QString &message, bool refused = false);
    void resetLink();

    ConsoleSession &m_session;
    QString m_user;
    QString m_password;
    bool m_remember = false;
    bool m_busy = false;
    int m_attempts = 0;
    quint64 m_attemptId = 0;
    int m_replyWaitMs = 30000;
    QTimer m_waitTimer;
    QElapsedTimer m_waitClock;
};
