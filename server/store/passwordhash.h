#pragma once

#include <QByteArray>
#include <QString>

// Users' passwords are kept only as salted PBKDF2-HMAC-SHA256 hashes, written as
// "pbkdf2-sha256$<iterations>$<salt hex>$<hash hex>" so that the work factor can be raised
// later without invalidating stored hashes.
namespace PasswordHash {

inline constexpr int kDefaultIterations = 20000;

QString make(const QString &password, int iterations = kDefaultIterations);
bool verify(const QString &password, const QString &stored);

// A new random password for a demo user: letters and digits that read unambiguously.
QString generatePassword(int length = 10);

} // namespace PasswordHash
