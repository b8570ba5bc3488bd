#pragma once

#include <QString>
#include <QUrl>
#include <QStringList>

// The extension of `path` without its dot, lower-cased ("" when there is none).
QString FileExtension(const QString &path);

// The address OpenDocument hands to the desktop: a text that contains "http://" or begins
// with "www" is used as it is (so is an "https://" address), any other text gets "http://"
// in front.
QString DocumentAddress(const QString &text);

// The address the desktop is handed for `text`: DocumentAddress, with "http://" in front where
// it still names no scheme ("www..." would otherwise be read as a local file name). Empty
// (invalid) when the result is no http or https address with a host.
QUrl DesktopUrl(const QString &text);

// A file dialog filter in the "描述|模式|描述|模式" form ("文件(*.csv)|*.csv") as Qt reads it
// ("文件(*.csv)" or "描述 (模式)", joined by ";;"). A filter without "|" is returned as it is.
QString QtFileFilter(const QString &filter);

// Starts `file` with `arguments` as a detached process when the file exists.
bool RunProgram(const QString &file, const QStringList &arguments = {});

// Replaces every occurrence of `pattern`, left to right; when not case-sensitive the
// search ignores letter case. An empty pattern leaves the text as it is.
QString ReplaceAll(const QString &text, const QString &pattern, const QString &replacement,
                   bool caseSensitive);
