#pragma once

#include <QString>
#include <QStringView>

#include <algorithm>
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
        // Mix the high bits down: the flat index takes its slot from the low bits.
        h ^= h >> 33;
        h *= 0xff51afd7ed558ccdull;
        h ^= h >> 33;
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

// Open addressing with linear probing over one flat array: a look-up touches the slot (hash,
// value and key side by side) and the key's characters, instead of a bucket array and a
// separate node, which matters when every position report looks a vehicle up among tens of
// thousands.
template <typename T>
class FleetIndex
{
public:
    T *find(QStringView key) const
    {
        const qsizetype i = slotOf(key, CaseInsensitiveHash()(key));
        return i >= 0 ? m_slots[size_t(i)].value : nullptr;
    }

    bool contains(QStringView key) const { return find(key) != nullptr; }

    // Adds or replaces the entry of `key`; a new key goes to the end of the order.
    void insert(const QString &key, T *value)
    {
        const size_t h = CaseInsensitiveHash()(key);
        const qsizetype i = slotOf(key, h);
        if (i >= 0) {
            m_slots[size_t(i)].value = value;
            return;
        }
        if ((m_used + 1) * 2 > m_slots.size())
            rehash(std::max<size_t>(16, m_slots.size() * 2));
        size_t pos = h & (m_slots.size() - 1);
        while (m_slots[pos].state() == Slot::Full)
            pos = (pos + 1) & (m_slots.size() - 1);
        if (m_slots[pos].state() == Slot::Empty)
            ++m_used;
        m_slots[pos] = Slot{value, key, quint32(h), Slot::meta(m_nextSerial++, Slot::Full)};
        ++m_size;
    }

    void remove(QStringView key)
    {
        const qsizetype i = slotOf(key, CaseInsensitiveHash()(key));
        if (i >= 0)
            erase(size_t(i));
    }

    // Removes every entry whose value satisfies `pred`.
    template <typename Pred>
    void removeIf(Pred pred)
    {
        for (size_t i = 0; i < m_slots.size(); ++i) {
            if (m_slots[i].state() == Slot::Full && pred(m_slots[i].value))
                erase(i);
        }
    }

    void clear()
    {
        m_slots.clear();
        m_size = m_used = 0;
        m_nextSerial = 0;
    }

    size_t size() const { return m_size; }

    // The values in insertion order.
    std::vector<T *> inOrder() const
    {
        std::vector<const Slot *> full;
        full.reserve(m_size);
        for (const Slot &slot : m_slots) {
            if (slot.state() == Slot::Full)
                full.push_back(&slot);
        }
        std::sort(full.begin(), full.end(), [](const Slot *a, const Slot *b) { return a->serial() < b->serial(); });
        std::vector<T *> out;
        out.reserve(full.size());
        for (const Slot *slot : full)
            out.push_back(slot->value);
        return out;
    }

    void reserve(size_t n)
    {
        size_t capacity = 16;
        while (capacity < n * 2)
            capacity *= 2;
        if (capacity > m_slots.size())
            rehash(capacity);
    }

private:
    // 40 bytes: an index of 100,000 vehicles has 262,144 slots. The slot keeps the low half
    // of the key's hash (enough to skip unequal keys and to place the slot again in a table
    // of up to 2^32 slots) and packs its state into the insertion serial.
    struct Slot
    {
        enum State : quint32 { Empty, Full, Deleted };
        static quint32 meta(quint32 serial, State state) { return serial << 2 | state; }

        T *value = nullptr;
        QString key;
        quint32 hash = 0;
        quint32 serialAndState = Empty;

        State state() const { return State(serialAndState & 3); }
        quint32 serial() const { return serialAndState >> 2; }
    };

    qsizetype slotOf(QStringView key, size_t h) const
    {
        if (m_slots.empty())
            return -1;
        const size_t mask = m_slots.size() - 1;
        for (size_t pos = h & mask;; pos = (pos + 1) & mask) {
            const Slot &slot = m_slots[pos];
            if (slot.state() == Slot::Empty)
                return -1;
            if (slot.state() == Slot::Full && slot.hash == quint32(h) && CaseInsensitiveEqual()(slot.key, key))
                return qsizetype(pos);
        }
    }

    void erase(size_t i)
    {
        m_slots[i].serialAndState = Slot::meta(0, Slot::Deleted);
        m_slots[i].key = QString();
        m_slots[i].value = nullptr;
        --m_size;
    }

    void rehash(size_t capacity)
    {
        std::vector<Slot> old;
        old.swap(m_slots);
        m_slots.resize(capacity);
        m_used = 0;
        for (Slot &slot : old) {
            if (slot.state() != Slot::Full)
                continue;
            size_t pos = slot.hash & (capacity - 1);
            while (m_slots[pos].state() == Slot::Full)
                pos = (pos + 1) & (capacity - 1);
            m_slots[pos] = std::move(slot);
            ++m_used;
        }
    }

    std::vector<Slot> m_slots;  // size is a power of two, at most half full (deleted count too)
    size_t m_size = 0;          // full slots
    size_t m_used = 0;          // full and deleted slots
    quint32 m_nextSerial = 0;   // 30 bits kept: the order of a billion insertions
};
