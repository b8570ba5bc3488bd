#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// The full list behind an auto-filtering drop-down box (vehicle and company choosers, the
// quick search), with each entry's pinyin initials worked out once.
//
// As the operator types, `filter` says what the box shows:
// - nothing changes when the full list is empty, or when the text equals one of the shown
//   items (letter case ignored: the operator picked an item);
// - an empty text shows the whole list;
// - otherwise the entries, in list order, that contain the text (letter case counts), or whose
//   pinyin initials contain it (both lower-cased), so "zz" finds "郑州".
class ChooserList
{
public:
    ChooserList() = default;
    explicit ChooserList(const QStringList &items) { setItems(items); }

    void setItems(const QStringList &items);
    const QStringList &items() const { return m_items; }
    bool isEmpty() const { return m_items.isEmpty(); }

    // The items to show for `text`, or nothing when the shown items stay as they are.
    std::optional<QStringList> filter(const QStringList &shown, const QString &text) const;

private:
    QStringList m_items;
    QStringList m_initials; // lower-cased, by entry
};
