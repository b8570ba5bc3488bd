#include "map/vehiclequeue.h"

bool VehicleQueue::tick(bool visible, const std::function<bool(const RGps &)> &draw)
{
    bool drawn = false;
    if (visible && !m_entries.empty() && draw(m_entries.front().row)) {
        m_entries.pop_front();
        drawn = true;
    }
    if (m_entries.size() > size_t(kMaxLength))
        m_entries.clear();
    return drawn;
}

void VehicleQueue::remove(const QString &terminalNo)
{
    std::erase_if(m_entries, [&terminalNo](const Entry &e) { return e.terminalNo == terminalNo; });
}
