#include "fleet/textorder.h"

#include "app/gbk.h"

QByteArray TextSortKey(const QString &text)
{
    QByteArray key = Gbk::encode(text);
    for (char &c : key) {
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
    }
    return key;
}

int CompareText(const QString &a, const QString &b)
{
    const QByteArray ka = TextSortKey(a);
    const QByteArray kb = TextSortKey(b);
    return ka.compare(kb) < 0 ? -1 : (ka == kb ? 0 : 1);
}
