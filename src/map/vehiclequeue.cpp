#include "map/vehiclequeue.h"

bool VehicleQueue::tick(bool visible, const std::function<bool(const RGps &)> &draw)
{
    bool drawn = false;
    if (visible && !m_entries.empty() && draw(m_entries.front().row)) {
        m_entries.pop_front();
        drawn = true;
    }
    if (size() > kMaxLength)
        clear();
    else if (!m_behind.empty())
        std::vector<QString>().swap(m_behind); // shortened by removals: these have no row to draw
    return drawn;
}

void VehicleQueue::clear()
{
    // The deque keeps a block after clear(); a big queue hands its memory back whole.
    if (m_entries.size() > 64)
        std::deque<Entry>().swap(m_entries);
    else
        m_entries.clear();
    std::vector<QString>().swap(m_behind);
}

void VehicleQueue::remove(const QString &terminalNo)
{
    std::erase_if(m_entries, [&terminalNo](const Entry &e) { return e.terminalNo == terminalNo; });
    std::erase(m_behind, terminalNo);
}
