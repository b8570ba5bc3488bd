#pragma once

#include <QString>
#include <QStringList>

// The extension of `path` without its dot, lower-cased ("" when there is none).
QString FileExtension(const QString &path);

// The address OpenDocument hands to the desktop: a text that contains "http://" or begins
// with "www" is used as it is (so is an "https://" address), any other text gets "http://"
// in front.
QString DocumentAddress(const QString &text);

// Starts `file` with `arguments` as a detached process when the file exists.
bool RunProgram(const QString &file, const QStringList &arguments = {});

// Replaces every occurrence of `pattern`, left to right; when not case-sensitive the
// search ignores letter case. An empty pattern leaves the text as it is.
QString ReplaceAll(const QString &text, const QString &pattern, const QString &replacement,
                   bool caseSensitive);
