#pragma once

#include "logbudget.h"
#include "store/store.h"

#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QThreadPool>

#include <atomic>
#include <functional>
#include <optional>

struct AuthSettings
{
    // Failed logins an address may have before it is refused for a while; each time the
    // budget is spent again the pause doubles, up to maxBackoffMs. A login that succeeds
    // clears the address's record.
    int failureBudget = 10;
    int firstBackoffMs = 30 * 1000;
    int maxBackoffMs = 15 * 60 * 1000;
    // Hashes waiting or running at once, in all and per address; more are refused at once.
    int maxPending = 64;
    int maxPendingPerAddress = 4;
    // Hashing threads; 0: one less than the processor cores, at least one, so that the
    // event loop keeps a core. They run at low priority.
    int workers = 0;
};

// Checks user names and passwords for the link server and the query service.
//
// PBKDF2 costs tens of milliseconds by design, so it never runs on the event-loop thread:
// the hash is checked on a small thread pool and the outcome is posted back. A name that is
// not in the store is checked against a dummy hash of the same cost, so the time taken does
// not tell which names exist. Each client address has a failure budget; an address that
// spent it is refused without hashing until its pause is over. Logins that succeeded are
// remembered by a digest of name and password (every HTTP query carries the credentials),
// and these are answered at once, also for an address that is paused.
class Authenticator : public QObject
{
    Q_OBJECT

public:
    using Settings = AuthSettings;
    enum class Outcome { Accepted, Refused, BackedOff, Busy };
    // The user is handed over by value: a handler may change the store and make this object
    // forget remembered logins (forgetUser) while it still reads the user.
    using Done = std::function<void(Outcome, Store::User)>;
    // Checks a password against a stored hash; runs on a worker thread.
    using Verifier = std::function<bool(const QString &password, const QString &storedHash)>;

    Authenticator(Store &store, const Settings &settings = Settings(), QObject *parent = nullptr);
    // Waits for the hashes still running.
    ~Authenticator() override;

    // Checks the credentials of a client at `address`. `done` runs on this object's thread,
    // at once (remembered login, refusal without hashing) or when the hash is checked; it
    // does not run if `context` was destroyed meanwhile.
    void check(const QString &name, const QString &password, const QHostAddress &address, QObject *context,
               Done done);

    // Tests replace the hash check (to hold it, or to count it).
    void setVerifier(Verifier verifier) { m_verifier = std::move(verifier); }
    // Hashes started so far (unknown names included).
    int hashesStarted() const { return m_hashesStarted; }
    void forgetRemembered() { m_remembered.clear(); }
    // Forgets the remembered logins of one user: its password, role or company changed, or it
    // was removed, and the next request must be checked against the store again.
    void forgetUser(int userId);

private:
    struct Record
    {
        int failures = 0;
        int strikes = 0;
        qint64 pausedUntil = 0;
        qint64 lastSeen = 0;
        int pending = 0;
        int refusedWhilePaused = 0;
    };

    void finish(const QHostAddress &address, const QByteArray &key, std::optional<Store::User> user, bool ok);
    Record &record(const QHostAddress &address);
    bool mayLog();

    Store &m_store;
    Settings m_settings;
    Verifier m_verifier;
    QString m_dummyHash;
    QElapsedTimer m_clock;
    QHash<QHostAddress, Record> m_records;
    QHash<QByteArray, Store::User> m_remembered;
    int m_pending = 0;
    int m_hashesStarted = 0;
    LogBudget m_logBudget;
    QThreadPool m_pool;
};
