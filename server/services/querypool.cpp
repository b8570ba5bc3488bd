/*
 * Runs store-bound work on worker threads, each holding its own Store connection. start creates
 * the threads one after another; run queues a job under the mutex and wakes one worker; loop takes
 * jobs in arrival order and posts each result back to the pool's thread; the destructor sets
 * m_stopping and joins the threads. m_mutex guards the queue, the per-user counts, m_running and
 * m_stopping.
 */
#include "services/querypool.h"

#include <QLoggingCategory>
#include <QMetaObject>

#include <future>

Q_LOGGING_CATEGORY(lcQueryPool, "fleetd.query")

QueryPool::QueryPool(const Settings &settings, QObject *parent)
    : QObject(parent)
    , m_settings(settings)
{
}

QueryPool::~QueryPool()
{
    {
        const std::lock_guard lock(m_mutex);
        m_stopping = true;
        m_waiting.clear();
    }
    m_wake.notify_all();
    for (std::thread &t : m_threads)
        t.join();
}

bool QueryPool::start(QString *error)
{
    // There is at least one worker even when workers is zero or negative. result.get() blocks
    // until each thread reports, so threads open their connections one at a time. After a failure,
    // the threads already started keep waiting until the destructor joins them.
    for (int i = 0; i < std::max(1, m_settings.workers); ++i) {
        std::promise<QString> opened;
        std::future<QString> result = opened.get_future();
        m_threads.emplace_back([this, opened = std::move(opened)]() mutable {
            // The connection belongs to this thread: made, used and closed here.
            Store store(m_settings.storePath, m_settings.storePassword);
            QString why;
            if (!store.open(&why)) {
                opened.set_value(why.isEmpty() ? QStringLiteral("cannot open the store") : why);
                return;
            }
            opened.set_value(QString());
            loop(&store);
        });
        const QString why = result.get();
        if (!why.isEmpty()) {
            if (error)
                *error = why;
            return false;
        }
    }
    return true;
}

QueryPool::Admission QueryPool::run(const QString &user, Work work, QObject *context, Done done)
{
    {
        const std::lock_guard lock(m_mutex);
        // The per-user cap is checked before the overall cap. With maxPerUser 2, a third
        // concurrent query from one user gets UserBusy even when the queue is empty.
        if (m_perUser.value(user) >= m_settings.maxPerUser)
            return Admission::UserBusy;
        if (int(m_waiting.size()) >= m_settings.maxWaiting)
            return Admission::Full;
        ++m_perUser[user];
        m_waiting.push_back(Job{user, std::move(work), QPointer<QObject>(context), std::move(done)});
    }
    m_wake.notify_one();
    return Admission::Accepted;
}

int QueryPool::pending() const
{
    const std::lock_guard lock(m_mutex);
    return int(m_waiting.size()) + m_running;
}

void QueryPool::loop(Store *store)
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        // The predicate guards against spurious wakeups. Because m_stopping is checked first, jobs
        // still queued at shutdown are abandoned.
        m_wake.wait(lock, [this] { return m_stopping || !m_waiting.empty(); });
        if (m_stopping)
            return;
        Job job = std::move(m_waiting.front());
        m_waiting.pop_front();
        ++m_running;
        lock.unlock();

        // The work runs without the lock, so other workers and run() proceed meanwhile.
        QByteArray result = job.work(*store);

        lock.lock();
        --m_running;
        // An entry is removed once it reaches zero, so the hash holds only users with jobs running
        // or waiting.
        if (--m_perUser[job.user] <= 0)
            m_perUser.remove(job.user);
        if (m_stopping)
            return;
        // Answered on the event loop, where the connection lives; a context gone meanwhile
        // (the client left) drops the answer.
        QMetaObject::invokeMethod(
            this,
            [context = job.context, done = std::move(job.done), result = std::move(result)] {
                if (context)
                    done(result);
            },
            Qt::QueuedConnection);
    }
}
