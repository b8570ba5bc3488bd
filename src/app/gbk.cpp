#include "app/gbk.h"

#include <QTextCodec>

namespace {

QTextCodec *gbkCodec()
{
    // codecForName is not cheap; the codec object itself lives for the whole process
    // and its conversion calls keep no shared state, so any thread may use it.
    static QTextCodec *const codec = [] {
        QTextCodec *c = QTextCodec::codecForName("GBK");
        Q_ASSERT(c);
        return c;
    }();
    return codec;
}

} // namespace

namespace Gbk {

QByteArray encode(const QString &text)
{
    return gbkCodec()->fromUnicode(text);
}

QString decode(const QByteArray &bytes)
{
    return gbkCodec()->toUnicode(bytes);
}

QString decode(const char *data, qsizetype size)
{
    return gbkCodec()->toUnicode(data, int(size));
}

} // namespace Gbk
