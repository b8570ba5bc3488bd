#include "monitor/quicksearchbox.h"

#include "app/pinyin.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QLineEdit>
#include <QListView>

#include <algorithm>

// The items the box shows: all of them, or the positions of the matches.
class QuickSearchBox::Matches : public QAbstractListModel
{
public:
    explicit Matches(const QStringList &items, QObject *parent)
        : QAbstractListModel(parent)
        , m_items(items)
    {}

    int rowCount(const QModelIndex &parent = QModelIndex()) const override
    {
        if (parent.isValid())
            return 0;
        return m_all ? int(m_items.size()) : int(m_rows.size());
    }

    QVariant data(const QModelIndex &index, int role) const override
    {
        if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::EditRole))
            return QVariant();
        const int item = itemAt(index.row());
        return item >= 0 ? QVariant(m_items[item]) : QVariant();
    }

    int itemAt(int row) const
    {
        if (row < 0 || row >= rowCount())
            return -1;
        return m_all ? row : m_rows[size_t(row)];
    }

    bool showsAll() const { return m_all; }
    const std::vector<int> &rows() const { return m_rows; }

    void showAll()
    {
        beginResetModel();
        m_all = true;
        m_rows.clear();
        m_rows.shrink_to_fit();
        endResetModel();
    }

    void show(std::vector<int> rows)
    {
        beginResetModel();
        m_all = false;
        m_rows = std::move(rows);
        endResetModel();
    }

private:
    const QStringList &m_items;
    bool m_all = true;
    std::vector<int> m_rows;
};

QuickSearchBox::QuickSearchBox(QWidget *parent)
    : QComboBox(parent)
    , m_matches(new Matches(m_items, this))
{
    setEditable(true);
    setInsertPolicy(QComboBox::NoInsert);
    setMinimumContentsLength(12);
    setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    setModel(m_matches);
    if (auto *list = qobject_cast<QListView *>(view()))
        list->setUniformItemSizes(true);
    // The matching items drop down under the box without taking the keyboard from it.
    auto *completer = new QCompleter(m_matches, this);
    completer->setCompletionMode(QCompleter::UnfilteredPopupCompletion);
    completer->setCaseSensitivity(Qt::CaseSensitive);
    setCompleter(completer);
    if (auto *list = qobject_cast<QListView *>(completer->popup()))
        list->setUniformItemSizes(true);
    connect(lineEdit(), &QLineEdit::textEdited, this, &QuickSearchBox::applyFilter);
}

void QuickSearchBox::setChoices(const QStringList &items)
{
    const QString text = currentText();
    m_filtering = true;
    m_items = items;
    m_initials.clear();
    m_lastText.clear();
    m_matches->showAll();
    setCurrentIndex(-1);
    setEditText(text);
    m_filtering = false;
}

void QuickSearchBox::clearChoices()
{
    m_filtering = true;
    m_items.clear();
    m_initials.clear();
    m_lastText.clear();
    m_matches->showAll();
    clearEditText();
    m_filtering = false;
}

void QuickSearchBox::filterNow()
{
    applyFilter(currentText());
}

const QString &QuickSearchBox::initials(int i)
{
    if (m_initials.isEmpty())
        m_initials.resize(m_items.size());
    QString &s = m_initials[i];
    if (s.isNull()) {
        s = PinyinInitials(m_items[i]).toLower();
        if (s.isNull())
            s = QLatin1String("");
    }
    return s;
}

void QuickSearchBox::applyFilter(const QString &text)
{
    if (m_filtering || m_items.isEmpty())
        return;
    const int shown = m_matches->rowCount();
    if (text.isEmpty()) {
        m_lastText.clear();
        if (!m_matches->showsAll()) {
            m_filtering = true;
            m_matches->showAll();
            setCurrentIndex(-1);
            setEditText(text);
            m_filtering = false;
        }
        completer()->popup()->hide();
        return;
    }
    // The operator picked a shown item: the list stays.
    for (int r = 0; r < shown; ++r) {
        if (m_items[m_matches->itemAt(r)].compare(text, Qt::CaseInsensitive) == 0)
            return;
    }
    const QString typed = text.toLower();
    // Initials are letters (and "?" for a character without one): a text with anything else
    // can only match the items themselves, and the initials need not be worked out.
    const bool byInitials = std::all_of(typed.cbegin(), typed.cend(), [](QChar c) {
        return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || c == QLatin1Char('?');
    });
    // Every item that holds the longer text holds the shorter one too (as itself or in its
    // initials): a text that extends the last one looks only at the items shown for it.
    const bool narrowing = !m_lastText.isEmpty() && text.startsWith(m_lastText) && !m_matches->showsAll();
    std::vector<int> rows;
    const auto consider = [&](int i) {
        if (m_items[i].contains(text) || (byInitials && initials(i).contains(typed)))
            rows.push_back(i);
    };
    if (narrowing) {
        for (int i : m_matches->rows())
            consider(i);
    } else {
        for (int i = 0; i < m_items.size(); ++i)
            consider(i);
    }
    m_lastText = text;
    m_filtering = true;
    m_matches->show(std::move(rows));
    setCurrentIndex(-1);
    setEditText(text);
    lineEdit()->setCursorPosition(int(text.size()));
    m_filtering = false;
    const int count = m_matches->rowCount();
    if (count == 0) {
        completer()->popup()->hide();
        return;
    }
    // As wide as the widest item + 10. Items of the same form differ in width by their
    // length, Chinese characters counting double: only the longest few are measured.
    std::vector<std::pair<int, int>> lengths; // weighted length, item
    lengths.reserve(size_t(count));
    for (int r = 0; r < count; ++r) {
        const QString &item = m_items[m_matches->itemAt(r)];
        int weight = 0;
        for (const QChar c : item)
            weight += c.unicode() < 0x2E80 ? 1 : 2;
        lengths.emplace_back(weight, r);
    }
    const size_t measured = std::min<size_t>(lengths.size(), 16);
    std::partial_sort(lengths.begin(), lengths.begin() + qsizetype(measured), lengths.end(),
                      [](const auto &a, const auto &b) { return a.first > b.first; });
    int widest = 0;
    const QFontMetrics metrics(font());
    for (size_t k = 0; k < measured; ++k)
        widest = std::max(widest, metrics.horizontalAdvance(m_items[m_matches->itemAt(lengths[k].second)]));
    completer()->popup()->setMinimumWidth(std::max(width(), widest + 10));
    completer()->complete();
}
