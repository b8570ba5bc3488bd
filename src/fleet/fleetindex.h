#pragma once

#include <QString>
#include <QStringView>

#include <algorithm>
#include <unordered_map>
#include <vector>

// Hashed text-to-object maps whose keys compare ignoring letter case (terminal numbers,
// company ids, vehicle ids). Lookups take a QStringView, so the hot path of a position
// report (a field cut from the line) needs no copy of the key. Entries are kept in insertion
// order for whoever lists them (the company filter lists companies in that order).
struct CaseInsensitiveHash
{
    using is_transparent = void;
    size_t operator()(QStringView s) const noexcept
    {
        size_t h = 1469598103934665603ull;
        for (QChar c : s) {
            char16_t u = c.unicode();
            if (u < 0x80) {
                if (u >= 'A' && u <= 'Z')
                    u += 'a' - 'A';
            } else {
                u = c.toCaseFolded().unicode();
            }
            h = (h ^ u) * 1099511628211ull;
        }
        return h;
    }
};

struct CaseInsensitiveEqual
{
    using is_transparent = void;
    bool operator()(QStringView a, QStringView b) const noexcept
    {
        return a.size() == b.size() && a.compare(b, Qt::CaseInsensitive) == 0;
    }
};

template <typename T>
class FleetIndex
{
public:
    T *find(QStringView key) const
    {
        const auto it = m_map.find(key);
        return it == m_map.end() ? nullptr : it->second.value;
    }

    bool contains(QStringView key) const { return m_map.find(key) != m_map.end(); }

    // Adds or replaces the entry of `key`; a new key goes to the end of the order.
    void insert(const QString &key, T *value)
    {
        const auto it = m_map.find(QStringView(key));
        if (it != m_map.end()) {
            it->second.value = value;
            return;
        }
        m_map.emplace(key, Entry{value, m_nextSerial++});
    }

    void remove(QStringView key)
    {
        const auto it = m_map.find(key);
        if (it != m_map.end())
            m_map.erase(it);
    }

    // Removes every entry whose value satisfies `pred`.
    template <typename Pred>
    void removeIf(Pred pred)
    {
        for (auto it = m_map.begin(); it != m_map.end();) {
            if (pred(it->second.value))
                it = m_map.erase(it);
            else
                ++it;
        }
    }

    void clear()
    {
        m_map.clear();
        m_nextSerial = 0;
    }

    size_t size() const { return m_map.size(); }

    // The values in insertion order.
    std::vector<T *> inOrder() const
    {
        std::vector<std::pair<quint64, T *>> items;
        items.reserve(m_map.size());
        for (const auto &[key, entry] : m_map)
            items.emplace_back(entry.serial, entry.value);
        std::sort(items.begin(), items.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
        std::vector<T *> out;
        out.reserve(items.size());
        for (const auto &item : items)
            out.push_back(item.second);
        return out;
    }

    void reserve(size_t n) { m_map.reserve(n); }

private:
    struct Entry
    {
        T *value;
        quint64 serial;
    };
    std::unordered_map<QString, Entry, CaseInsensitiveHash, CaseInsensitiveEqual> m_map;
    quint64 m_nextSerial = 0;
};
