#pragma once

#include <QByteArray>
#include <QString>

// Pinyin initials of GBK text, so that a dispatcher can find "郑州" by typing "zz".

// The initial of one character given as its GBK bytes (one or two bytes): a single byte is
// returned as it is; a GB2312 hanzi gives its upper-case initial or "[" (level-2 character
// without an initial); any other pair gives "?".
QByteArray PinyinInitial(const QByteArray &c);

// The initials of a whole text: blanks trimmed, then the GBK bytes walked in pairs until the
// first ASCII byte. An empty or blank text gives "".
QString PinyinInitials(const QString &text);
QByteArray PinyinInitials(const QByteArray &gbk);
