#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

class ConfigStore;

// The string cipher shared with the server: single DES in ECB mode, the GBK bytes of the
// text padded with zero bytes to whole blocks, written as lower-case hexadecimal.
// The key is the setting "cipherkey" of config.properties; its default is the key the
// deployed servers use.
inline constexpr char kDefaultCipherKey[] = "pdhwaqe";
inline constexpr char kCipherNullError[] = "Error: the last char is NULL char.";

class Cipher
{
public:
    explicit Cipher(const QString &key = QLatin1String(kDefaultCipherKey));

    // The cipher of config.properties ("cipherkey", default kDefaultCipherKey).
    static Cipher fromConfig(const ConfigStore &config);

    // Empty optional for a text whose last byte is zero (kCipherNullError).
    std::optional<QString> EncryptHex(const QString &text) const;
    // Never fails: text that is no cipher text gives bytes without meaning.
    QString DecryptHex(const QString &hex) const;
    // The same, but empty when the result does not read as text (GBK without control
    // characters): what a stored value gives under another key.
    std::optional<QString> decryptText(const QString &hex) const;

    // The same on raw bytes, for callers that hold GBK already.
    std::optional<QByteArray> encryptBytes(const QByteArray &plain) const;
    QByteArray decryptBytes(const QByteArray &cipher) const;

    // The 8-byte DES key formed from a key string: its first 8 GBK bytes, completed with
    // zero bytes.
    static QByteArray desKey(const QString &key);

private:
    QByteArray m_key;
};

// Hexadecimal text to bytes by the cipher's rule: pairs of characters, a last single
// character ignored, characters that are no hexadecimal digit count as nothing.
QByteArray HexPairsToBytes(const QString &hex);
