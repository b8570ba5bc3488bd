#pragma once

#include "fleet/rgps.h"

#include <QObject>
#include <QTimer>
#include <QVector>

#include <functional>

// "获取位置": fills the address of every row, one row per 100 ms tick, from the first row on.
//
// The look-ups run on the address worker (AddressWorker::LookUp), never on the window's
// thread: a tick asks for the cursor's row and the pass waits, ticking idly, until the answer
// or the drop for that ticket arrives; then the row gets its address (empty when the look-up
// failed) and the cursor moves on. With `reuseNeighbours` a row at the same position as the
// row resolved last copies that row's address without a look-up (the history window).
class AddressPass : public QObject
{
    Q_OBJECT
public:
    using LookUp = std::function<void(quint64 ticket, double longitude, double latitude)>;
    static constexpr int kIntervalMs = 100;

    AddressPass(LookUp lookUp, bool reuseNeighbours, QObject *parent = nullptr);

    // Restarts the pass from the first row of `rows` (which must outlive the pass or a stop()).
    void start(QVector<RGps> *rows);
    void stop();
    bool isRunning() const { return m_timer.isActive(); }
    int cursor() const { return m_cursor; }
    QTimer &timer() { return m_timer; }

    void tick();
    // The address worker's answers (every window's; a pass takes only its own ticket).
    void lookedUp(quint64 ticket, const QString &address);
    void lookUpDropped(quint64 ticket);

    // Tickets of query windows carry a high bit, so they never meet the alarm window's.
    static quint64 nextTicket();

Q_SIGNALS:
    void rowChanged(int row);
    // `done` of `total` rows have their address (0 when a pass starts).
    void progressed(int done, int total);
    void finished();

private:
    void advance();

    LookUp m_lookUp;
    bool m_reuse;
    QVector<RGps> *m_rows = nullptr;
    QTimer m_timer;
    int m_cursor = -1;
    quint64 m_waiting = 0;
    bool m_haveLast = false;
    double m_lastLon = 0, m_lastLat = 0;
    QString m_lastAddress;
};
