#pragma once

#include "fleet/sinks.h"

#include <QMutex>
#include <QObject>
#include <QVector>
#include <QString>
#include <QThread>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>

class FleetModel;
class HttpTransport;
struct RGps;

// Street addresses of live vehicles, one look-up at a time on a worker thread.
//
// Everything the worker needs is copied when a row is queued on the user-interface thread
// (terminal number, coordinates, the filled request address); the result comes back to the
// user-interface thread, which finds the row again by terminal number and writes its
// address. A row deleted in between is therefore never touched, and "stop and empty"
// (login, logout, close) also drops a look-up that is still under way.
class AddressWorker : public QObject, public AddressQueue
{
    Q_OBJECT
public:
    static constexpr int kAcceptLimit = 500;  // requests beyond this are dropped
    static constexpr int kEmptyLimit = 1000;  // a longer queue is emptied

    AddressWorker(FleetModel &model, HttpTransport &transport, QObject *parent = nullptr);
    ~AddressWorker() override;

    // The address template: the choice list's text, else the server setting
    // "getpositionbyself" (read on the user-interface thread when a row is queued).
    void setTemplateSource(std::function<QString()> source) { m_templateSource = std::move(source); }

    void QueueAddress(const QString &terminalNo, RGps *row) override;
    // A look-up for a window (the alarm list, the query windows): goes before the live rows
    // and ends in lookedUp(ticket, address) instead of writing a row.
    void LookUp(quint64 ticket, double longitude, double latitude);
    void run();          // allow the worker to work
    void stopAndEmpty(); // login, logout, close
    bool isRunning() const { return m_run.load(); }
    size_t queued() const;

    // The request address for one row, or empty when the row has no usable position or there
    // is no template ("%s" filled with longitude, latitude, "500" and "gettext").
    static QString RequestAddress(const QString &templ, double longitude, double latitude);

Q_SIGNALS:
    // A row's address was written (the live list repaints the row itself).
    void addressResolved(const QString &terminalNo, const QString &address);
    void lookedUp(quint64 ticket, const QString &address);
    // A window's look-up that will not be answered (queue full or emptied): every ticket ends
    // in exactly one of lookedUp and lookUpDropped, so no window waits for ever.
    void lookUpDropped(quint64 ticket);

private:
    struct Job
    {
        QString terminalNo;
        QString url;
        quint64 generation;
        quint64 ticket = 0; // non-zero: a window's look-up
    };
    void loop();
    void deliver(const Job &job, const QString &address);
    void startThread();
    // Takes the tickets out of `jobs` (under the lock) to report them dropped afterwards.
    static QVector<quint64> ticketsOf(const std::deque<Job> &jobs);

    FleetModel &m_model;
    HttpTransport &m_transport;
    std::function<QString()> m_templateSource;
    mutable QMutex m_mutex;
    std::deque<Job> m_queue;
    std::atomic<bool> m_run{false};
    std::atomic<bool> m_quit{false};
    std::atomic<quint64> m_generation{0};
    std::unique_ptr<QThread> m_thread;
};
