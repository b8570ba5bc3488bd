/*
 * Keeps the entries and their lower-cased pinyin initials in two lists filled in step by setItems,
 * so filter can test each entry, by index, against the typed text and its initials.
 */
#include "app/chooserlist.h"

#include "app/pinyin.h"

void ChooserList::setItems(const QStringList &items)
{
    m_items = items;
    m_initials.clear();
    m_initials.reserve(items.size());
    for (const QString &item : items)
        m_initials.append(PinyinInitials(item).toLower());
}

std::optional<QStringList> ChooserList::filter(const QStringList &shown, const QString &text) const
{
    if (m_items.isEmpty())
        return std::nullopt;
    if (text.isEmpty())
        return m_items;
    if (shown.contains(text, Qt::CaseInsensitive))
        return std::nullopt;
    const QString typed = text.toLower();
    QStringList out;
    for (qsizetype i = 0; i < m_items.size(); ++i) {
        // The text is matched on the entry as written, but lower-cased on the initials: "ZZ" finds
        // the initials "zz" yet not an entry spelled "zz".
        if (m_items[i].contains(text) || m_initials[i].contains(typed))
            out.append(m_items[i]);
    }
    return out;
}
