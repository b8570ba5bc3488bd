#pragma once

#include "app/chooserlist.h"

#include <QComboBox>

class QCompleter;

// An editable drop-down box that filters its items as the operator types (`ChooserList`): the
// matching entries drop down in a list as wide as the longest of them, and the typed text
// stays in the box with the caret at its end.
class FilterComboBox : public QComboBox
{
    Q_OBJECT
public:
    explicit FilterComboBox(QWidget *parent = nullptr);

    // The full list; the box shows all of it and keeps its text.
    void setChoices(const QStringList &items);
    // The full list, nothing chosen and the text empty (a query window's chooser when it opens).
    void setEntries(const QStringList &items);
    // The items the box shows now (the matches of the typed text).
    QStringList shownItems() const;
    // The list the matches drop down in.
    QCompleter *matchList() const { return completer(); }
    const ChooserList &choices() const { return m_choices; }
    // Empties the full list, the items and the text.
    void clearChoices();
    // Filters for the text in the box now (the text was set by the program, not typed).
    void filterNow();

private:
    void applyFilter(const QString &text);

    ChooserList m_choices;
    bool m_filtering = false;
};
