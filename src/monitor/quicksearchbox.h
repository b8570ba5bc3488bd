#pragma once

#include <QAbstractListModel>
#include <QComboBox>
#include <QStringList>

#include <vector>

// The quick search "快速查询：": an editable box whose drop-down holds the items of the vehicle
// list ("plate,SIM,terminal,video") that match what is typed, by the rules of the other
// choosers (ChooserList): an item matches when it contains the text (letter case counts) or
// its pinyin initials contain it (both lower-cased); an empty text shows every item; a text
// equal to a shown item (letter case ignored) leaves the list as it is.
//
// Made for a fleet of 100,000 vehicles: the items are kept once, the box shows the matches
// as a list of positions into them (no item copied per keystroke), a keystroke that extends
// the text looks only at the items shown before, the initials are worked out when first
// needed, and the drop-down lays its rows out as rows of one height.
class QuickSearchBox : public QComboBox
{
    Q_OBJECT
public:
    explicit QuickSearchBox(QWidget *parent = nullptr);

    // The full list; the box shows all of it and keeps its text.
    void setChoices(const QStringList &items);
    const QStringList &choices() const { return m_items; }
    // Empties the full list, the items and the text.
    void clearChoices();
    // Filters for the text in the box now (the text was set by the program, not typed).
    void filterNow();

private:
    class Matches;
    void applyFilter(const QString &text);
    // Item i's pinyin initials, lower-cased.
    const QString &initials(int i);

    QStringList m_items;
    QStringList m_initials; // worked out on first use, by item
    Matches *m_matches;
    QString m_lastText; // the text the shown items match (empty: all shown)
    bool m_filtering = false;
};
