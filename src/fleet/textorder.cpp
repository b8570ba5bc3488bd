#include "fleet/textorder.h"

#include "app/gbk.h"

#include <QHash>

namespace {

void upperLetters(QByteArray &bytes)
{
    // Every byte, the trail bytes of double-byte characters too.
    for (char &b : bytes) {
        if (b >= 'a' && b <= 'z')
            b = char(b - 'a' + 'A');
    }
}

// The key bytes of one character, worked out once per thread: the sorts at the end of a
// vehicle list take the keys of 100,000 plates, and encoding each text anew costs a
// converter call per text.
QByteArrayView keyOf(char16_t c)
{
    thread_local QHash<char16_t, QByteArray> cache;
    auto it = cache.constFind(c);
    if (it == cache.constEnd()) {
        QByteArray bytes = Gbk::encode(QString(QChar(c)));
        upperLetters(bytes);
        it = cache.insert(c, bytes);
    }
    return *it;
}

} // namespace

QByteArray TextSortKey(const QString &text)
{
    QByteArray key;
    key.reserve(text.size() * 2);
    for (const QChar ch : text) {
        const char16_t c = ch.unicode();
        if (c < 0x80) {
            key.append(c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : char(c));
        } else if (ch.isSurrogate()) {
            // Characters beyond the basic plane: the whole text at once.
            key = Gbk::encode(text);
            upperLetters(key);
            return key;
        } else {
            key.append(keyOf(c));
        }
    }
    return key;
}

int CompareText(const QString &a, const QString &b)
{
    const QByteArray ka = TextSortKey(a);
    const QByteArray kb = TextSortKey(b);
    return ka.compare(kb) < 0 ? -1 : (ka == kb ? 0 : 1);
}
