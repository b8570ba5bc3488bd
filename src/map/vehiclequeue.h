#pragma once

#include "fleet/rgps.h"

#include <QString>

#include <deque>
#include <functional>

// The map queue of the main window: vehicles whose position moved while "全车描点" is on wait
// here and the 100 ms queue timer draws one per tick. The queue keeps a copy of each row as
// it was queued, so a row that the fleet model drops meanwhile (a new login empties it) can
// never be reached through a stale pointer.
class VehicleQueue
{
public:
    // Past this length the queue is emptied after a tick: the map cannot catch up with more,
    // and the newest positions will be queued again by the next reports anyway.
    static constexpr int kMaxLength = 1000;

    void append(const QString &terminalNo, const RGps &row) { m_entries.push_back({terminalNo, row}); }
    void clear() { m_entries.clear(); }
    // A vehicle deleted from the fleet: its waiting copies are not drawn any more.
    void remove(const QString &terminalNo);
    int size() const { return int(m_entries.size()); }
    bool isEmpty() const { return m_entries.empty(); }

    // One tick: when `visible`, draws the first entry and removes it when `draw` succeeds (a
    // failed drawing leaves it first in the queue); then empties a queue longer than 1000.
    // True when an entry was drawn.
    bool tick(bool visible, const std::function<bool(const RGps &)> &draw);

private:
    struct Entry
    {
        QString terminalNo;
        RGps row;
    };
    std::deque<Entry> m_entries;
};
