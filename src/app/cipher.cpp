/*
 * Enciphers strings for the server with nettle's single DES. desKey builds the 8-byte key from
 * GBK. encryptBytes pads with zero bytes to whole 8-byte blocks, and decryptBytes strips those
 * zeros again. The hex calls move between GBK text and hexadecimal, and decryptText also checks
 * that the result reads back as text.
 */
#include "app/cipher.h"

#include "app/configstore.h"
#include "app/gbk.h"

#include <nettle/des.h>

Cipher::Cipher(const QString &key) : m_key(desKey(key)) {}

Cipher Cipher::fromConfig(const ConfigStore &config)
{
    QString key = config.ReadConfig(QStringLiteral("cipherkey"));
    if (key.isEmpty())
        key = QLatin1String(kDefaultCipherKey);
    return Cipher(key);
}

QByteArray Cipher::desKey(const QString &key)
{
    // Example: a key of 10 GBK bytes keeps its first 8; a key of 5 bytes gets three zero bytes.
    QByteArray k = Gbk::encode(key).left(8);
    k.append(8 - k.size(), '\0');
    return k;
}

std::optional<QByteArray> Cipher::encryptBytes(const QByteArray &plain) const
{
    // decryptBytes removes trailing zero bytes as padding, so text ending in one could not come
    // back whole.
    if (!plain.isEmpty() && plain.back() == '\0')
        return std::nullopt;
    QByteArray data = plain;
    // Example: 13 bytes get 3 zero bytes to make 16, two blocks; a multiple of 8 gets none.
    if (data.size() % DES_BLOCK_SIZE)
        data.append(DES_BLOCK_SIZE - data.size() % DES_BLOCK_SIZE, '\0');
    des_ctx ctx;
    // des_set_key reports weak keys; they still encipher, and the key is the deployment's.
    des_set_key(&ctx, reinterpret_cast<const uint8_t *>(m_key.constData()));
    QByteArray out(data.size(), Qt::Uninitialized);
    des_encrypt(&ctx, size_t(data.size()), reinterpret_cast<uint8_t *>(out.data()),
                reinterpret_cast<const uint8_t *>(data.constData()));
    return out;
}

QByteArray Cipher::decryptBytes(const QByteArray &cipher) const
{
    // Bytes short of a whole block are dropped: 19 bytes of input decipher as 16.
    const qsizetype whole = cipher.size() - cipher.size() % DES_BLOCK_SIZE;
    QByteArray out(whole, Qt::Uninitialized);
    if (whole > 0) {
        des_ctx ctx;
        des_set_key(&ctx, reinterpret_cast<const uint8_t *>(m_key.constData()));
        des_decrypt(&ctx, size_t(whole), reinterpret_cast<uint8_t *>(out.data()),
                    reinterpret_cast<const uint8_t *>(cipher.constData()));
    }
    // Removes the padding; zero bytes the plain text itself ended with go too.
    while (!out.isEmpty() && out.back() == '\0')
        out.chop(1);
    return out;
}

std::optional<QString> Cipher::EncryptHex(const QString &text) const
{
    const std::optional<QByteArray> bytes = encryptBytes(Gbk::encode(text));
    if (!bytes)
        return std::nullopt;
    return QString::fromLatin1(bytes->toHex());
}

QString Cipher::DecryptHex(const QString &hex) const
{
    return Gbk::decode(decryptBytes(HexPairsToBytes(hex)));
}

std::optional<QString> Cipher::decryptText(const QString &hex) const
{
    const QByteArray bytes = decryptBytes(HexPairsToBytes(hex));
    const QString text = Gbk::decode(bytes);
    // Bytes that do not come back unchanged after a GBK decode and re-encode are not taken as
    // text.
    if (Gbk::encode(text) != bytes)
        return std::nullopt;
    for (const QChar c : text) {
        if (c.category() == QChar::Other_Control || c == QChar::ReplacementCharacter)
            return std::nullopt;
    }
    return text;
}

QByteArray HexPairsToBytes(const QString &hex)
{
    QByteArray bytes;
    bytes.reserve(hex.size() / 2);
    // Steps two characters at a time, so with 5 characters the fifth is never read. A character
    // that is no hex digit adds nothing: "g1" gives 0x01.
    for (qsizetype i = 0; i + 1 < hex.size(); i += 2) {
        unsigned value = 0;
        for (qsizetype j = i; j < i + 2; ++j) {
            const char16_t c = hex[j].unicode();
            if (c >= '0' && c <= '9')
                value = value * 16 + (c - '0');
            else if (c >= 'a' && c <= 'f')
                value = value * 16 + (c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                value = value * 16 + (c - 'A' + 10);
        }
        bytes.append(char(value & 0xFF));
    }
    return bytes;
}
