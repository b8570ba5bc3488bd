/*
 * Drives the address pass. The timer calls tick every kIntervalMs. Tick either copies the last
 * resolved address or asks m_lookUp for the cursor row under a new ticket. lookedUp or
 * lookUpDropped then settles that row and advances the cursor, and advance stops the pass after
 * the last row. m_waiting holds the one outstanding ticket, and 0 when none is outstanding.
 */
#include "reports/addresspass.h"

#include <atomic>

AddressPass::AddressPass(LookUp lookUp, bool reuseNeighbours, QObject *parent)
    : QObject(parent)
    , m_lookUp(std::move(lookUp))
    , m_reuse(reuseNeighbours)
{
    m_timer.setInterval(kIntervalMs);
    connect(&m_timer, &QTimer::timeout, this, &AddressPass::tick);
}

quint64 AddressPass::nextTicket()
{
    static std::atomic<quint64> counter{0};
    // The counter is shared by every pass and starts at 1, so a ticket is never 0 and 0 can mean
    // nothing is awaited.
    return (quint64(1) << 62) | ++counter;
}

void AddressPass::start(QVector<RGps> *rows)
{
    m_rows = rows;
    m_cursor = 0;
    m_waiting = 0; // an answer still under way for the old pass is ignored
    m_haveLast = false;
    m_timer.start();
    Q_EMIT progressed(0, rows ? int(rows->size()) : 0);
}

void AddressPass::stop()
{
    // finished is emitted only when the timer was running, so a second stop stays silent.
    const bool was = m_timer.isActive();
    m_timer.stop();
    m_waiting = 0;
    m_cursor = -1;
    m_rows = nullptr;
    if (was)
        Q_EMIT finished();
}

void AddressPass::tick()
{
    if (m_waiting != 0)
        return;
    if (!m_rows || m_cursor < 0 || m_cursor >= m_rows->size()) {
        stop();
        return;
    }
    RGps &row = (*m_rows)[m_cursor];
    // Coordinates must match exactly, and only the row last resolved by a look-up is compared.
    if (m_reuse && m_haveLast && row.longitude == m_lastLon && row.latitude == m_lastLat) {
        row.address = m_lastAddress;
        Q_EMIT rowChanged(m_cursor);
        advance();
        return;
    }
    m_waiting = nextTicket();
    m_lookUp(m_waiting, row.longitude, row.latitude);
}

void AddressPass::lookedUp(quint64 ticket, const QString &address)
{
    if (ticket == 0 || ticket != m_waiting || !m_rows)
        return;
    m_waiting = 0;
    RGps &row = (*m_rows)[m_cursor];
    row.address = address;
    m_haveLast = true;
    m_lastLon = row.longitude;
    m_lastLat = row.latitude;
    m_lastAddress = address;
    Q_EMIT rowChanged(m_cursor);
    advance();
}

void AddressPass::lookUpDropped(quint64 ticket)
{
    lookedUp(ticket, QString()); // a failing look-up leaves the address empty; the pass goes on
}

void AddressPass::advance()
{
    ++m_cursor;
    Q_EMIT progressed(m_cursor, int(m_rows->size()));
    if (m_cursor >= m_rows->size())
        stop();
}
