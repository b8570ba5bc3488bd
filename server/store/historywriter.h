#pragma once

#include "store/store.h"

#include <QList>
#include <QString>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <variant>

// Writes what the link records as it runs (the position history, alarms, driver-card events
// and the link's operation log) to the store on a thread of its own, through a connection of
// its own to the same store, so that neither a report nor a command answer to a console waits
// for the disk.
//
// What waits to be written is bounded: positions and the other records each. When the store
// falls behind or refuses writes, the oldest waiting ones are dropped for the newest and
// counted; a batch the store refuses goes back to the front of its queue and is tried again at
// the next round (a failed round waits one interval before the next), unless the store takes
// the others of the batch: then the refused records are logged and set aside. Control
// characters in the texts become blanks before a record waits.
//
// The add functions take the lock for a copy only; fleetd's event loop calls them.
class HistoryWriter
{
public:
    struct Settings
    {
        QString storePath;
        QString storePassword; // PostgreSQL, when the address holds none
        int intervalMs = 2000;              // a write round at least this often
        qsizetype maxPositions = 200000;    // positions waiting, at most
        qsizetype maxRecords = 20000;       // other records waiting, at most
        qsizetype positionsPerTransaction = 10000;
    };

    struct Stats
    {
        qsizetype pendingPositions = 0; // waiting or being written
        qsizetype pendingRecords = 0;
        qint64 writtenPositions = 0;
        qint64 writtenRecords = 0;
        qint64 droppedPositions = 0; // the oldest, dropped for newer ones at the bound
        qint64 droppedRecords = 0;
        qint64 failedRounds = 0;
        qint64 setAsideRecords = 0; // refused by the store for what they held, logged and dropped
    };

    using Record = std::variant<Store::Alarm, Store::DriverCardEvent, Store::OpLogEntry>;

    explicit HistoryWriter(const Settings &settings);
    ~HistoryWriter();
    HistoryWriter(const HistoryWriter &) = delete;
    HistoryWriter &operator=(const HistoryWriter &) = delete;

    // Starts the thread, which opens its connection to the store; false with the reason when
    // it cannot.
    bool start(QString *error);
    void add(const QList<Store::Position> &positions);
    void add(const Record &record);
    // Writes everything waiting now and waits until it is written (at most timeoutMs); false
    // when the store refused some of it (it stays waiting) or the time ran out.
    bool flush(int timeoutMs = 60000);
    // A last round, then the thread ends; false when something could not be written.
    bool stop();
    Stats stats() const;

private:
    void run(std::promise<QString> opened);
    bool writeRound(std::unique_lock<std::mutex> &lock, Store &store);
    // Writes records from the front; returns how many were written.
    // Records refused for their content are counted in *setAside (and in the count returned).
    static qsizetype writeRecords(Store &store, const QList<Record> &records, qint64 *setAside);
    void applyBounds();

    const Settings m_settings;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_roundDone;
    QList<Store::Position> m_positions;
    QList<Record> m_records;
    qsizetype m_inFlightPositions = 0;
    qsizetype m_inFlightRecords = 0;
    quint64 m_flushRequested = 0; // tickets: a round serves the requests made before it began
    quint64 m_flushServed = 0;
    bool m_lastRoundOk = true;
    bool m_stopping = false;
    bool m_running = false;
    qint64 m_droppedSinceLog = 0;
    Stats m_stats;
    std::thread m_thread;
};
