#pragma once

#include "store/store.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// Runs the heavy queries (history, alarm and mileage statistics, pictures, driver cards, the
// operation log) on a few threads of their own, each with its own read connection to the store,
// so that fleetd's event loop, which carries the consoles' heartbeats and reports, never waits
// for one. What waits is bounded in all and per user: a user with `maxPerUser` queries running
// or waiting is told to wait for them instead of piling more on.
class QueryPool : public QObject
{
    Q_OBJECT

public:
    struct Settings
    {
        QString storePath;
        QString storePassword;
        int workers = 2;
        int maxWaiting = 64;
        int maxPerUser = 2;
    };
    enum class Admission { Accepted, UserBusy, Full };
    using Work = std::function<QByteArray(Store &)>;
    using Done = std::function<void(const QByteArray &)>;

    explicit QueryPool(const Settings &settings, QObject *parent = nullptr);
    // Waits for the queries running; those waiting are dropped unanswered (their connections
    // close with the server).
    ~QueryPool() override;
    QueryPool(const QueryPool &) = delete;
    QueryPool &operator=(const QueryPool &) = delete;

    // Starts the threads, each opening its connection; false with the reason when one cannot.
    bool start(QString *error);
    // Runs `work` on a worker; `done` runs on this object's thread with its result, unless
    // `context` is gone by then. Nothing runs unless the answer is Accepted.
    Admission run(const QString &user, Work work, QObject *context, Done done);
    // Queries running or waiting.
    int pending() const;

private:
    struct Job
    {
        QString user;
        Work work;
        QPointer<QObject> context;
        Done done;
    };
    void loop(Store *store);

    const Settings m_settings;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Job> m_waiting;
    QHash<QString, int> m_perUser; // running or waiting, by user
    int m_running = 0;
    bool m_stopping = false;
    std::vector<std::thread> m_threads;
};
