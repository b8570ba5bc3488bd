#include "commands/dispatchmessage.h"

#include "app/cipher.h"
#include "app/gbk.h"

#include <QDir>
#include <QFile>

namespace DispatchMessage {

QByteArray cutBytes(const QString &text)
{
    QByteArray bytes = Gbk::encode(text);
    if (bytes.size() > kMaxBytes)
        bytes.truncate(kMaxBytes);
    return bytes;
}

std::optional<QString> line(const QString &terminalNo, const QString &text, const Cipher &cipher)
{
    if (terminalNo.trimmed().isEmpty())
        return std::nullopt;
    // Enciphered from the bytes: the cut may have halved a character, which text could not hold.
    const std::optional<QByteArray> sealed = cipher.encryptBytes(cutBytes(text));
    if (!sealed)
        return std::nullopt;
    return QStringLiteral("CS_GPRSMSG ") + terminalNo + QLatin1Char(',')
           + QString::fromLatin1(sealed->toHex());
}

QStringList LoadStandardTexts(const QString &appFolder)
{
    QFile file(QDir(appFolder).filePath(QStringLiteral("res/info.txt")));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList texts = Gbk::decode(file.readAll()).split(QLatin1Char('\n'));
    for (QString &t : texts)
        if (t.endsWith(QLatin1Char('\r')))
            t.chop(1);
    // The line end of the last text is no text of its own.
    if (!texts.isEmpty() && texts.back().isEmpty())
        texts.removeLast();
    return texts;
}

} // namespace DispatchMessage
