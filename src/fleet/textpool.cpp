/*
 * Interns texts in a bounded set so that equal texts share one QString.
 */
#include "fleet/textpool.h"

QString TextPool::get(QStringView text)
{
    if (text.isEmpty())
        return QString();
    const auto it = m_texts.find(text);
    if (it != m_texts.end())
        return *it;
    QString copy = text.toString();
    // Past kMaxTexts new texts are returned as copies and not stored, while texts already held are
    // still shared.
    if (m_texts.size() < kMaxTexts)
        m_texts.insert(copy);
    return copy;
}

bool TextPool::set(QString &field, QStringView text)
{
    if (field == text)
        return false;
    field = get(text);
    return true;
}
