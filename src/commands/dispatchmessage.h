#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

class Cipher;

// Dispatch texts ("语音调度"): the text travels enciphered in "CS_GPRSMSG".
namespace DispatchMessage {

// Terminals take at most 255 bytes of text.
inline constexpr qsizetype kMaxBytes = 255;

// The GBK bytes of the text, cut to the first 255 when longer; the cut does not look at
// character boundaries, so a two-byte character at the end may be halved.
QByteArray cutBytes(const QString &text);

// "CS_GPRSMSG " + terminal number + "," + the cipher of the cut text. Nothing when there is
// nothing to send to (blank terminal number) or the text cannot be enciphered (its last
// byte is zero).
std::optional<QString> line(const QString &terminalNo, const QString &text, const Cipher &cipher);

// The operator's standard texts: "res/info.txt" below the application folder, GBK, one per
// line. A missing or unreadable file gives an empty list; the program never writes it.
QStringList LoadStandardTexts(const QString &appFolder);

} // namespace DispatchMessage
