#include "link/authenticator.h"

#include "store/passwordhash.h"

#include <QCryptographicHash>
#include <QLoggingCategory>
#include <QRandomGenerator>
#include <QThread>

Q_LOGGING_CATEGORY(lcAuth, "fleetd.auth")

namespace {

QByteArray rememberKey(const QString &name, const QString &password)
{
    QCryptographicHash h(QCryptographicHash::Sha256);
    h.addData(name.toUtf8());
    h.addData(QByteArrayView("\0", 1));
    h.addData(password.toUtf8());
    return h.result();
}

constexpr int kMaxRemembered = 1000;
constexpr int kMaxRecords = 10000;

} // namespace

Authenticator::Authenticator(Store &store, const Settings &settings, QObject *parent)
    : QObject(parent)
    , m_store(store)
    , m_settings(settings)
    , m_verifier(&PasswordHash::verify)
    , m_logBudget(lcAuth(), 20)
{
    m_clock.start();
    m_pool.setMaxThreadCount(settings.workers > 0 ? settings.workers
                                                  : std::max(1, QThread::idealThreadCount() - 1));
    // The workers keep the normal priority: the pool leaves a core to the event loop already,
    // and a priority change is a scheduler call that the service's system call filter refuses.
    // A hash of a password nobody knows, made like the stored ones, for names not in the store.
    QByteArray random(16, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(random.data()), 4);
    m_dummyHash = PasswordHash::make(QString::fromLatin1(random.toHex()));
}

Authenticator::~Authenticator()
{
    m_pool.waitForDone();
}

Authenticator::Record &Authenticator::record(const QHostAddress &address)
{
    if (m_records.size() >= kMaxRecords && !m_records.contains(address)) {
        // Forget addresses that are neither paused nor waiting, oldest first would cost a
        // sort; those idle for ten minutes go, and if none is, the whole table but the paused.
        const qint64 now = m_clock.elapsed();
        for (auto it = m_records.begin(); it != m_records.end();) {
            const bool idle = it->pending == 0 && it->pausedUntil <= now;
            it = idle && now - it->lastSeen > 600000 ? m_records.erase(it) : std::next(it);
        }
        if (m_records.size() >= kMaxRecords)
            for (auto it = m_records.begin(); it != m_records.end();)
                it = it->pending == 0 && it->pausedUntil <= now ? m_records.erase(it) : std::next(it);
    }
    return m_records[address];
}

void Authenticator::check(const QString &name, const QString &password, const QHostAddress &address,
                          QObject *context, Done done)
{
    const QByteArray key = rememberKey(name, password);
    if (const auto it = m_remembered.constFind(key); it != m_remembered.cend()) {
        // A copy: the entry may be erased while `done` runs.
        const Store::User user = *it;
        done(Outcome::Accepted, user);
        return;
    }
    Record &r = record(address);
    const qint64 now = m_clock.elapsed();
    r.lastSeen = now;
    if (r.pausedUntil > now) {
        // One entry per pause; the count follows when the pause is over.
        if (r.refusedWhilePaused++ == 0)
            qCWarning(lcAuth).noquote()
                << address.toString() << "is paused after failed logins for another"
                << (r.pausedUntil - now) / 1000 << "s; its logins are refused unchecked";
        done(Outcome::BackedOff, {});
        return;
    }
    if (r.refusedWhilePaused > 0) {
        qCInfo(lcAuth).noquote() << address.toString() << "pause over;" << r.refusedWhilePaused
                                 << "logins were refused during it";
        r.refusedWhilePaused = 0;
    }
    if (m_pending >= m_settings.maxPending || r.pending >= m_settings.maxPendingPerAddress) {
        if (mayLog())
            qCWarning(lcAuth).noquote()
                << address.toString() << "login refused: too many logins being checked";
        done(Outcome::Busy, {});
        return;
    }
    if (name.isEmpty() || name.size() > 64 || password.size() > 256) {
        finish(address, key, std::nullopt, false);
        done(Outcome::Refused, {});
        return;
    }

    std::optional<Store::User> user;
    QString stored;
    if (const auto row = m_store.findUser(name)) {
        user = row->first;
        stored = row->second;
    } else {
        stored = m_dummyHash;
    }
    ++m_pending;
    ++r.pending;
    ++m_hashesStarted;
    QPointer<QObject> guard(context);
    const Verifier verifier = m_verifier;
    m_pool.start([this, verifier, password, stored, address, key, user, guard, done = std::move(done)] {
        const bool ok = verifier(password, stored) && user.has_value();
        QMetaObject::invokeMethod(
            this,
            [this, address, key, user, ok, guard, done] {
                --m_pending;
                if (auto it = m_records.find(address); it != m_records.end())
                    --it->pending;
                finish(address, key, user, ok);
                if (guard)
                    done(ok ? Outcome::Accepted : Outcome::Refused, ok ? *user : Store::User());
            },
            Qt::QueuedConnection);
    });
}

void Authenticator::finish(const QHostAddress &address, const QByteArray &key,
                           std::optional<Store::User> user, bool ok)
{
    Record &r = record(address);
    if (ok) {
        r.failures = 0;
        r.strikes = 0;
        if (m_remembered.size() >= kMaxRemembered)
            m_remembered.clear();
        m_remembered.insert(key, *user);
        return;
    }
    if (++r.failures < m_settings.failureBudget)
        return;
    const qint64 pause = std::min<qint64>(qint64(m_settings.firstBackoffMs) << std::min(r.strikes, 20),
                                          m_settings.maxBackoffMs);
    r.pausedUntil = m_clock.elapsed() + pause;
    r.failures = 0;
    ++r.strikes;
    if (mayLog())
        qCWarning(lcAuth).noquote() << address.toString() << "failed to log in" << m_settings.failureBudget
                                    << "times; refused for" << pause / 1000 << "s";
}

void Authenticator::forgetUser(int userId)
{
    for (auto it = m_remembered.begin(); it != m_remembered.end();)
        it = it->id == userId ? m_remembered.erase(it) : std::next(it);
}

bool Authenticator::mayLog()
{
    // Many addresses at once (a spread guessing run) must not flood the log either.
    return m_logBudget.allow();
}
