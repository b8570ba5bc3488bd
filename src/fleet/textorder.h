#pragma once

#include <QByteArray>
#include <QString>

// The text order of the views: the GBK bytes of the two texts compared one by one, letters
// a-z counted as A-Z and every other byte by its value (so Chinese names fall in GBK order,
// which for the common characters is pinyin order).
QByteArray TextSortKey(const QString &text);
int CompareText(const QString &a, const QString &b);
