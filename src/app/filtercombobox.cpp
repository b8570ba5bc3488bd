/*
 * An editable combo box that narrows its own items as the user types. Each typed change reaches
 * applyFilter, which passes the items shown now and the text to m_choices. It then refills the box
 * with the result, puts the text and caret back, and opens the completer's popup, sized to the
 * widest match. setChoices, setEntries and clearChoices replace both the full list in m_choices
 * and the items shown. m_filtering is raised while the code itself empties and refills the box, so
 * any applyFilter call made meanwhile returns at once.
 */
#include "app/filtercombobox.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QLineEdit>

FilterComboBox::FilterComboBox(QWidget *parent) : QComboBox(parent)
{
    setEditable(true);
    // NoInsert keeps Enter from adding the typed text to the items; only the lists given to the
    // setters become items.
    setInsertPolicy(QComboBox::NoInsert);
    setMinimumContentsLength(12);
    setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    // The matching items drop down under the box without taking the keyboard from it.
    auto *completer = new QCompleter(model(), this);
    // The completer's model is the box's own model, which applyFilter has already narrowed to the
    // matches, so the unfiltered popup lists exactly those matches.
    completer->setCompletionMode(QCompleter::UnfilteredPopupCompletion);
    completer->setCaseSensitivity(Qt::CaseSensitive);
    setCompleter(completer);
    // textEdited fires only for typing, not for setEditText, so text set by the program needs
    // filterNow.
    connect(lineEdit(), &QLineEdit::textEdited, this, &FilterComboBox::applyFilter);
}

void FilterComboBox::setChoices(const QStringList &items)
{
    // clear() empties the edit text, so the text is saved first and put back afterwards.
    const QString text = currentText();
    m_choices.setItems(items);
    m_filtering = true;
    clear();
    addItems(items);
    setEditText(text);
    m_filtering = false;
}

void FilterComboBox::setEntries(const QStringList &items)
{
    m_choices.setItems(items);
    m_filtering = true;
    clear();
    addItems(items);
    // With no current index, the first item is not shown as chosen, and the text stays empty.
    setCurrentIndex(-1);
    setEditText(QString());
    m_filtering = false;
}

QStringList FilterComboBox::shownItems() const
{
    QStringList items;
    items.reserve(count());
    for (int i = 0; i < count(); ++i)
        items.append(itemText(i));
    return items;
}

void FilterComboBox::clearChoices()
{
    m_choices.setItems({});
    clear();
    clearEditText();
}

void FilterComboBox::filterNow()
{
    applyFilter(currentText());
}

void FilterComboBox::applyFilter(const QString &text)
{
    if (m_filtering)
        return;
    // The filter sees the items shown now together with the text; an empty optional leaves the box
    // exactly as it is.
    const std::optional<QStringList> items = m_choices.filter(shownItems(), text);
    if (!items)
        return;
    m_filtering = true;
    clear();
    addItems(*items);
    setEditText(text);
    // Puts the caret at the end, as clear() and setEditText moved it, so typing goes on where it
    // stopped.
    lineEdit()->setCursorPosition(int(text.size()));
    m_filtering = false;
    // With no match, or with the text erased, the popup closes instead of showing an empty or full
    // list.
    if (items->isEmpty() || text.isEmpty()) {
        completer()->popup()->hide();
        return;
    }
    int widest = 0;
    const QFontMetrics metrics(font());
    for (const QString &item : *items)
        widest = std::max(widest, metrics.horizontalAdvance(item));
    // The popup is as wide as the box, or as the widest match plus 10 pixels: a box 120 wide with
    // a widest match of 150 gives 160.
    completer()->popup()->setMinimumWidth(std::max(width(), widest + 10));
    completer()->complete();
}
