#pragma once

#include "fleet/rgps.h"

#include <QString>

#include <deque>
#include <functional>
#include <vector>

// The map queue of the main window: vehicles whose position moved while "全车描点" is on wait
// here and the 100 ms queue timer draws one per tick. The queue keeps a copy of each row as
// it was queued, so a row that the fleet model drops meanwhile (a new login empties it) can
// never be reached through a stale pointer.
//
// A tick empties a queue longer than 1000 after drawing its first entry, so of a longer queue
// only the first entry is ever drawn; yet a burst of reports (the first round after the login
// of a big fleet) can queue tens of thousands of rows between two ticks. Only the first 1001
// entries keep their copy of the row; the entries behind them keep their terminal number and
// count towards the length. Should removals shorten the queue enough that one of them would be
// drawn, it is dropped instead: the vehicle's next report queues it again.
class VehicleQueue
{
public:
    // Past this length the queue is emptied after a tick: the map cannot catch up with more,
    // and the newest positions will be queued again by the next reports anyway.
    static constexpr int kMaxLength = 1000;

    void append(const QString &terminalNo, const RGps &row)
    {
        if (m_behind.empty() && m_entries.size() <= size_t(kMaxLength))
            m_entries.push_back({terminalNo, row});
        else
            m_behind.push_back(terminalNo);
    }
    void clear();
    // A vehicle deleted from the fleet: its waiting copies are not drawn any more.
    void remove(const QString &terminalNo);
    int size() const { return int(m_entries.size() + m_behind.size()); }
    bool isEmpty() const { return m_entries.empty() && m_behind.empty(); }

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
    std::vector<QString> m_behind; // terminal numbers of the entries after m_entries
};
