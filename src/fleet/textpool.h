#pragma once

#include <QHashFunctions>
#include <QString>
#include <QStringView>

#include <unordered_set>

// Texts that many vehicles hold alike (directions, ACC texts, speed limits, routes, transport
// types, install dates): each is kept once and the rows share it, instead of one copy per row
// (with 100,000 vehicles every copy of a short text costs 5 MB). The pool grows only up to a
// bound; past it texts are copied as before.
class TextPool
{
public:
    static constexpr size_t kMaxTexts = 65536;

    // A text equal to `text`, shared when the pool holds it.
    QString get(QStringView text);
    // Sets `field` to `text`; false (and nothing done) when it is that text already.
    bool set(QString &field, QStringView text);
    size_t size() const { return m_texts.size(); }
    void clear() { m_texts.clear(); }

private:
    struct Hash
    {
        using is_transparent = void;
        size_t operator()(QStringView s) const noexcept { return qHash(s); }
        size_t operator()(const QString &s) const noexcept { return qHash(QStringView(s)); }
    };
    struct Equal
    {
        using is_transparent = void;
        bool operator()(QStringView a, QStringView b) const noexcept { return a == b; }
    };
    std::unordered_set<QString, Hash, Equal> m_texts;
};
