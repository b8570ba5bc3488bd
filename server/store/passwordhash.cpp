/*
 * Makes and checks the salted PBKDF2-HMAC-SHA256 texts the header describes, and draws random
 * passwords. make() and verify() share derive(), so a text made with any iteration count is
 * checked with the count read back from the text itself.
 */
#include "store/passwordhash.h"

#include <QCryptographicHash>
#include <QPasswordDigestor>
#include <QRandomGenerator>
#include <QStringList>

namespace PasswordHash {

namespace {

// 16 bytes of salt and a 32-byte derived key, written in the stored text as 32 and 64 hex
// characters.
constexpr int kSaltBytes = 16;
constexpr int kHashBytes = 32;

QByteArray derive(const QString &password, const QByteArray &salt, int iterations)
{
    return QPasswordDigestor::deriveKeyPbkdf2(QCryptographicHash::Sha256, password.toUtf8(), salt,
                                              iterations, kHashBytes);
}

} // namespace

QString make(const QString &password, int iterations)
{
    QByteArray salt(kSaltBytes, Qt::Uninitialized);
    // fillRange writes kSaltBytes / 4 = 4 words of 32 bits, which are exactly the 16 bytes of the
    // salt.
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(salt.data()), kSaltBytes / 4);
    return QStringLiteral("pbkdf2-sha256$%1$%2$%3")
        .arg(iterations)
        .arg(QString::fromLatin1(salt.toHex()), QString::fromLatin1(derive(password, salt, iterations).toHex()));
}

bool verify(const QString &password, const QString &stored)
{
    const QStringList parts = stored.split(QLatin1Char('$'));
    if (parts.size() != 4 || parts[0] != QLatin1String("pbkdf2-sha256"))
        return false;
    bool ok = false;
    const int iterations = parts[1].toInt(&ok);
    // A count outside 1 to 10,000,000 is refused before any derivation, so a stored text cannot
    // ask for more rounds than that.
    if (!ok || iterations < 1 || iterations > 10000000)
        return false;
    const QByteArray salt = QByteArray::fromHex(parts[2].toLatin1());
    const QByteArray expected = QByteArray::fromHex(parts[3].toLatin1());
    // The hash must decode to exactly 32 bytes; that also keeps the comparison loop below within
    // both arrays.
    if (salt.isEmpty() || expected.size() != kHashBytes)
        return false;
    const QByteArray actual = derive(password, salt, iterations);
    // Compare without an early exit so the time taken says nothing about the hash.
    unsigned char diff = 0;
    for (int i = 0; i < kHashBytes; ++i)
        diff |= static_cast<unsigned char>(actual[i] ^ expected[i]);
    return diff == 0;
}

QString generatePassword(int length)
{
    static const char kAlphabet[] = "abcdefghijkmnpqrstuvwxyzACDEFGHJKLMNPQRSTUVWXYZ23456789";
    // sizeof counts the closing NUL of the literal, so n is the number of usable characters.
    const int n = int(sizeof(kAlphabet)) - 1;
    QString out;
    for (int i = 0; i < length; ++i)
        out.append(QLatin1Char(kAlphabet[QRandomGenerator::system()->bounded(n)]));
    return out;
}

} // namespace PasswordHash
