#include "app/filtercombobox.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QLineEdit>

FilterComboBox::FilterComboBox(QWidget *parent) : QComboBox(parent)
{
    setEditable(true);
    setInsertPolicy(QComboBox::NoInsert);
    // The matching items drop down under the box without taking the keyboard from it.
    auto *completer = new QCompleter(model(), this);
    completer->setCompletionMode(QCompleter::UnfilteredPopupCompletion);
    completer->setCaseSensitivity(Qt::CaseSensitive);
    setCompleter(completer);
    connect(lineEdit(), &QLineEdit::textEdited, this, &FilterComboBox::applyFilter);
}

void FilterComboBox::setChoices(const QStringList &items)
{
    const QString text = currentText();
    m_choices.setItems(items);
    m_filtering = true;
    clear();
    addItems(items);
    setEditText(text);
    m_filtering = false;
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
    QStringList shown;
    shown.reserve(count());
    for (int i = 0; i < count(); ++i)
        shown.append(itemText(i));
    const std::optional<QStringList> items = m_choices.filter(shown, text);
    if (!items)
        return;
    m_filtering = true;
    clear();
    addItems(*items);
    setEditText(text);
    lineEdit()->setCursorPosition(int(text.size()));
    m_filtering = false;
    if (items->isEmpty() || text.isEmpty()) {
        completer()->popup()->hide();
        return;
    }
    int widest = 0;
    const QFontMetrics metrics(font());
    for (const QString &item : *items)
        widest = std::max(widest, metrics.horizontalAdvance(item));
    completer()->popup()->setMinimumWidth(widest + 10);
    completer()->complete();
}
