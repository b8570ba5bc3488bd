/*
 * Runs the update steps that need no network: it parses and formats the signed manifest, reads
 * version digits, converts hexadecimal, hashes files with SHA-256, signs and checks Ed25519
 * through nettle, locates a portable installation and swaps two folders. A caller checks a
 * downloaded manifest's signature with VerifySignature, reads it with ParseManifest, then compares
 * the package's length and Sha256OfFile against it. LocateInstallation derives ROOT from the
 * console's canonical path and relies on InstalledVersion, which uses VersionDigits.
 * ExchangeFolders is the one step that renames anything; the other functions only read files or
 * compute values.
 */
#include "update/updatecore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <nettle/eddsa.h>
#include <nettle/sha2.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>

namespace FleetUpdate {

namespace {

// Accepts only digits and the lower-case letters a to f, so "AB" fails; an empty input passes,
// which is why callers also check the length.
bool isHex(const QByteArray &text)
{
    for (const char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

} // namespace

std::optional<Manifest> ParseManifest(const QByteArray &text, QString *error)
{
    // Every rejection goes through here: the reason lands in *error when a pointer was given, and
    // the result is empty.
    const auto fail = [error](const QString &why) -> std::optional<Manifest> {
        if (error)
            *error = why;
        return std::nullopt;
    };
    QList<QByteArray> lines = text.split('\n');
    // A manifest ending in a newline splits into one empty last piece; only that one is dropped,
    // so a blank line anywhere else still fails as unrecognised.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    // The first line must match the tag byte for byte, so a manifest of another format version is
    // refused rather than read.
    if (lines.isEmpty() || lines.first() != kManifestTag)
        return fail(QStringLiteral("清单的第一行不是“%1”").arg(QLatin1String(kManifestTag)));
    Manifest m;
    QStringList seen;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray &line = lines[i];
        const qsizetype eq = line.indexOf('=');
        // A line without '=' gives -1 and one starting with '=' gives 0, and neither has a key.
        // The value is everything after the first '=', so any further '=' stays in it.
        if (eq <= 0)
            return fail(QStringLiteral("清单第 %1 行无法识别").arg(i + 1));
        const QString key = QString::fromLatin1(line.left(eq));
        const QByteArray value = line.mid(eq + 1);
        // A repeated key is refused even with the same value, so no two readers can pick different
        // copies of a field.
        if (seen.contains(key))
            return fail(QStringLiteral("清单中“%1”重复").arg(key));
        seen.append(key);
        bool ok = true;
        if (key == QLatin1String("version")) {
            m.version = value.toLongLong(&ok);
            // Zero and negative numbers fail, as does any text toLongLong cannot convert.
            ok = ok && m.version > 0;
        } else if (key == QLatin1String("size")) {
            m.size = value.toLongLong(&ok);
            ok = ok && m.size > 0;
        } else if (key == QLatin1String("package")) {
            // No slash can match and the first character may not be a dot: "console-3.tar.gz"
            // passes, "../x.tar.gz" and ".hidden.tar.gz" fail, and the '..' test also refuses
            // names such as "a..b.tar.gz".
            static const QRegularExpression plain(
                QStringLiteral("^[A-Za-z0-9_+-][A-Za-z0-9._+-]*\\.tar\\.gz$"));
            m.package = QString::fromLatin1(value);
            ok = plain.match(m.package).hasMatch() && !m.package.contains(QLatin1String(".."));
        } else if (key == QLatin1String("sha256")) {
            m.sha256 = value;
            // Exactly 64 lower-case hexadecimal digits, the form Sha256OfFile returns, so the
            // later check can be a plain byte comparison.
            ok = value.size() == 64 && isHex(value);
        } else {
            return fail(QStringLiteral("清单中有未知的项“%1”").arg(key));
        }
        if (!ok)
            return fail(QStringLiteral("清单中“%1”的值无效").arg(key));
    }
    // Runs only after every line was accepted; a manifest missing any of the four keys fails here,
    // naming the first missing one in this order.
    for (const char *key : {"version", "package", "size", "sha256"})
        if (!seen.contains(QLatin1String(key)))
            return fail(QStringLiteral("清单中缺少“%1”").arg(QLatin1String(key)));
    return m;
}

// Writes the fields one per line with a final newline; ParseManifest reads the result back because
// it drops the empty piece after that newline.
QByteArray FormatManifest(const Manifest &m)
{
    return QByteArray(kManifestTag) + "\nversion=" + QByteArray::number(m.version) + "\npackage="
           + m.package.toLatin1() + "\nsize=" + QByteArray::number(m.size) + "\nsha256=" + m.sha256 + "\n";
}

// Non-digits are skipped, so "3.10.2" gives 3102 and "v" gives 0. Digits after the eighteenth are
// ignored, which keeps the value below the qint64 limit: eighteen nines is about 1e18, under
// 9.2e18.
qint64 VersionDigits(const QByteArray &text)
{
    qint64 value = 0;
    int digits = 0;
    for (const char c : text) {
        if (c >= '0' && c <= '9' && digits < 18) {
            value = value * 10 + (c - '0');
            ++digits;
        }
    }
    return value;
}

QByteArray FromHex(const QByteArray &hex)
{
    // Trimming removes the newline a signature file usually ends with, and lowering lets
    // upper-case digits past isHex. An odd count or any other character gives an empty result,
    // which VerifySignature then rejects by size.
    const QByteArray lower = hex.trimmed().toLower();
    if (lower.size() % 2 != 0 || !isHex(lower))
        return QByteArray();
    return QByteArray::fromHex(lower);
}

QByteArray Sha256OfFile(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    sha256_ctx ctx;
    sha256_init(&ctx);
    // Reads in 64 KiB pieces, so a package of gigabytes is hashed without loading it whole.
    QByteArray chunk(1 << 16, Qt::Uninitialized);
    for (;;) {
        const qint64 n = f.read(chunk.data(), chunk.size());
        // A read error yields an empty result, which can never equal a 64-digit manifest hash.
        if (n < 0)
            return QByteArray();
        if (n == 0)
            break;
        sha256_update(&ctx, size_t(n), reinterpret_cast<const uint8_t *>(chunk.constData()));
    }
    uint8_t digest[SHA256_DIGEST_SIZE];
    sha256_digest(&ctx, sizeof digest, digest);
    // toHex gives lower-case digits, matching what ParseManifest requires of the manifest's
    // sha256.
    return QByteArray(reinterpret_cast<const char *>(digest), sizeof digest).toHex();
}

bool VerifySignature(const QByteArray &publicKey, const QByteArray &message, const QByteArray &signature)
{
    // nettle reads a fixed number of bytes through the raw pointers, so wrong lengths are refused
    // before the call; a 128-digit hexadecimal signature becomes the 64 bytes needed here.
    if (publicKey.size() != ED25519_KEY_SIZE || signature.size() != ED25519_SIGNATURE_SIZE)
        return false;
    return ed25519_sha512_verify(reinterpret_cast<const uint8_t *>(publicKey.constData()),
                                 size_t(message.size()),
                                 reinterpret_cast<const uint8_t *>(message.constData()),
                                 reinterpret_cast<const uint8_t *>(signature.constData()))
           == 1;
}

QByteArray PublicKeyOf(const QByteArray &privateKey)
{
    // An empty result marks a key of the wrong length; Sign relies on it.
    if (privateKey.size() != ED25519_KEY_SIZE)
        return QByteArray();
    QByteArray pub(ED25519_KEY_SIZE, Qt::Uninitialized);
    ed25519_sha512_public_key(reinterpret_cast<uint8_t *>(pub.data()),
                              reinterpret_cast<const uint8_t *>(privateKey.constData()));
    return pub;
}

QByteArray Sign(const QByteArray &privateKey, const QByteArray &message)
{
    // nettle's signing call takes the public key as well as the private one, so it is derived
    // first.
    const QByteArray pub = PublicKeyOf(privateKey);
    if (pub.isEmpty())
        return QByteArray();
    QByteArray sig(ED25519_SIGNATURE_SIZE, Qt::Uninitialized);
    ed25519_sha512_sign(reinterpret_cast<const uint8_t *>(pub.constData()),
                        reinterpret_cast<const uint8_t *>(privateKey.constData()), size_t(message.size()),
                        reinterpret_cast<const uint8_t *>(message.constData()),
                        reinterpret_cast<uint8_t *>(sig.data()));
    return sig;
}

QByteArray BuiltInPublicKey()
{
    // The key is compiled in as hexadecimal text; text that is not an even count of hex digits
    // gives an empty key, and every VerifySignature call with it then fails.
    return FromHex(QByteArrayLiteral(FLEET_UPDATE_PUBLIC_KEY));
}

bool IsSystemPath(const QString &path)
{
    // cleanPath folds "." and ".." first, so "/opt/../usr/bin/x" counts; testing the "/usr/"
    // prefix keeps "/usrlocal/x" out.
    const QString clean = QDir::cleanPath(path);
    return clean == QLatin1String("/usr") || clean.startsWith(QLatin1String("/usr/"));
}

std::optional<Installation> LocateInstallation(const QString &consolePath, Result *refusal)
{
    const QFileInfo exe(consolePath);
    const QString canonical = exe.canonicalFilePath();
    // A console under /usr and a link elsewhere that leads into /usr are both the system's. This
    // runs before the existence check, so a missing console under /usr is still reported as
    // SystemPackage.
    if (IsSystemPath(exe.absoluteFilePath()) || (!canonical.isEmpty() && IsSystemPath(canonical))) {
        *refusal = {
            Exit::SystemPackage,
            QStringLiteral("%1 由系统的软件包管理器安装，升级程序不会改动系统文件。"
                           "请用软件包管理器升级（例如 sudo apt update && sudo apt install --only-upgrade "
                           "fleet-console）。")
                .arg(exe.absoluteFilePath())};
        return std::nullopt;
    }
    if (canonical.isEmpty()) {
        *refusal = {Exit::Install, QStringLiteral("找不到控制台程序 %1").arg(consolePath)};
        return std::nullopt;
    }
    // The console must sit in a folder named bin, and ROOT is that folder's parent:
    // /opt/fleet/bin/fleet-console gives root /opt/fleet and program fleet-console.
    const QFileInfo bin(QFileInfo(canonical).absolutePath());
    if (bin.fileName() != QLatin1String("bin")) {
        *refusal = {Exit::Install, QStringLiteral("%1 不在便携安装的 bin 文件夹中").arg(canonical)};
        return std::nullopt;
    }
    Installation inst;
    inst.root = QDir::cleanPath(bin.absolutePath());
    inst.program = QFileInfo(canonical).fileName();
    // A console in /bin would make the whole file system the installation, which the swap must
    // never replace.
    if (inst.root == QLatin1String("/")) {
        *refusal = {Exit::Install, QStringLiteral("不能替换根文件夹")};
        return std::nullopt;
    }
    // The version file doubles as the marker of a portable installation: missing, unreadable or
    // without digits means refusal.
    if (InstalledVersion(inst.root) <= 0) {
        *refusal = {Exit::Install, QStringLiteral("%1 不是便携安装（缺少 %2）")
                                       .arg(inst.root, QLatin1String(kInstalledVersionFile))};
        return std::nullopt;
    }
    return inst;
}

qint64 InstalledVersion(const QString &root)
{
    QFile f(root + QLatin1Char('/') + QLatin1String(kInstalledVersionFile));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    // At most 256 bytes are read, enough for a version line and bounded even when the file is
    // large.
    return VersionDigits(f.read(256));
}

bool ExchangeFolders(const QString &a, const QString &b, QString *error)
{
    const QByteArray pa = QFile::encodeName(a);
    const QByteArray pb = QFile::encodeName(b);
    // RENAME_EXCHANGE swaps both names in one atomic step, so there is no moment at which either
    // path is missing.
    if (::renameat2(AT_FDCWD, pa.constData(), AT_FDCWD, pb.constData(), RENAME_EXCHANGE) == 0)
        return true;
    // EINVAL and ENOSYS mean the kernel or file system lacks the exchange; any other error, such
    // as a missing folder or no permission, is final.
    if (errno != EINVAL && errno != ENOSYS) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    // No exchange on this file system: a -> aside, b -> a, aside -> b.
    const QByteArray aside = pa + ".exchange";
    // Moves a to a sibling named a plus ".exchange" so that b can take its name.
    if (std::rename(pa.constData(), aside.constData()) != 0) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    if (std::rename(pb.constData(), pa.constData()) != 0) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        // Puts a back, so both folders keep their original names when b cannot be moved.
        std::rename(aside.constData(), pa.constData());
        return false;
    }
    if (std::rename(aside.constData(), pb.constData()) != 0) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    return true;
}

} // namespace FleetUpdate
