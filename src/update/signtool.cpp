// fleet-update-sign: prepares update folders for fleet-update. It signs with a private key
// file, so it belongs on the machine that publishes releases, never in a package.
//
//   fleet-update-sign keygen DIR                       a new key pair: DIR/private-key.hex
//                                                      (owner only) and DIR/public-key.hex
//   fleet-update-sign publish KEY VERSION PACKAGE DIR  copies PACKAGE (.tar.gz) into the
//                                                      update folder DIR and writes
//                                                      checkver.txt, update.txt, update.sig
#include "update/updatecore.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSaveFile>

#include <cstdio>

using namespace FleetUpdate;

namespace {

// Every failure in this tool is reported on standard error and exits with code 1.
int fail(const QString &message)
{
    std::fprintf(stderr, "fleet-update-sign: %s\n", message.toUtf8().constData());
    return 1;
}

bool writeFile(const QString &path, const QByteArray &data, QFileDevice::Permissions permissions = {})
{
    // QSaveFile writes to a temporary file and replaces `path` only on commit, so a failed write
    // leaves any earlier file in place.
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    // Empty permissions keep the default mode; only the private key asks for owner-only access.
    if (permissions)
        f.setPermissions(permissions);
    // A short write returns false before `commit`, so the target file is not replaced.
    return f.write(data) == data.size() && f.commit();
}

int keygen(const QString &dir)
{
    // 32 random bytes from the system generator, filled as eight 32-bit words.
    QByteArray key(32, Qt::Uninitialized);
    QRandomGenerator::system()->generate(reinterpret_cast<quint32 *>(key.data()),
                                         reinterpret_cast<quint32 *>(key.data() + key.size()));
    QDir().mkpath(dir);
    // The public key is derived from the private key with `PublicKeyOf`, and both are stored as
    // one hexadecimal line each.
    if (!writeFile(dir + QStringLiteral("/private-key.hex"), key.toHex() + '\n',
                   QFileDevice::ReadOwner | QFileDevice::WriteOwner)
        || !writeFile(dir + QStringLiteral("/public-key.hex"), PublicKeyOf(key).toHex() + '\n'))
        return fail(QStringLiteral("cannot write the keys into %1").arg(dir));
    return 0;
}

int publish(const QString &keyFile, const QString &versionText, const QString &package, const QString &dir)
{
    QFile k(keyFile);
    if (!k.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("cannot read %1").arg(keyFile));
    // The key file holds hexadecimal text; anything other than 32 decoded bytes is refused.
    const QByteArray key = FromHex(k.readAll());
    if (key.size() != 32)
        return fail(QStringLiteral("%1 does not hold a 32-byte private key in hexadecimal").arg(keyFile));
    bool ok = false;
    Manifest m;
    // `toLongLong` rejects text that is not a whole number. For example, "12" gives 12, while
    // "1.2", "0" and "-3" all fail.
    m.version = versionText.toLongLong(&ok);
    if (!ok || m.version <= 0)
        return fail(QStringLiteral("the version must be a positive whole number"));
    m.package = QFileInfo(package).fileName();
    m.size = QFileInfo(package).size();
    // An empty hash means the package could not be read.
    m.sha256 = Sha256OfFile(package);
    if (m.sha256.isEmpty())
        return fail(QStringLiteral("cannot read %1").arg(package));
    QString error;
    const QByteArray manifest = FormatManifest(m);
    // Parses the formatted manifest back, so a manifest the updater would reject is never signed
    // or published.
    if (!ParseManifest(manifest, &error))
        return fail(error);
    QDir().mkpath(dir);
    const QString target = dir + QLatin1Char('/') + m.package;
    // Copying is skipped when the package already lies in the update folder, because removing the
    // target would then delete the package itself.
    if (QFileInfo(target).absoluteFilePath() != QFileInfo(package).absoluteFilePath()) {
        // QFile::copy does not overwrite an existing file, so any older copy is removed first.
        QFile::remove(target);
        if (!QFile::copy(package, target))
            return fail(QStringLiteral("cannot copy %1 into %2").arg(package, dir));
    }
    // The signature covers the exact manifest bytes written here. The version file comes last, so
    // it announces the new number only after the manifest and signature are in place.
    if (!writeFile(dir + QLatin1Char('/') + QLatin1String(kManifestFile), manifest)
        || !writeFile(dir + QLatin1Char('/') + QLatin1String(kSignatureFile),
                      Sign(key, manifest).toHex() + '\n')
        || !writeFile(dir + QLatin1Char('/') + QLatin1String(kVersionFile),
                      "fleet-console " + QByteArray::number(m.version) + '\n'))
        return fail(QStringLiteral("cannot write the update folder %1").arg(dir));
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // Drops the program name, so `args[0]` is the subcommand.
    const QStringList args = app.arguments().mid(1);
    if (args.size() == 2 && args[0] == QLatin1String("keygen"))
        return keygen(args[1]);
    if (args.size() == 5 && args[0] == QLatin1String("publish"))
        return publish(args[1], args[2], args[3], args[4]);
    std::fputs("usage: fleet-update-sign keygen DIR\n"
               "       fleet-update-sign publish PRIVATE_KEY VERSION PACKAGE.tar.gz UPDATE_DIR\n",
               stderr);
    // Exit code 2 marks wrong usage, apart from the code 1 that `fail` returns.
    return 2;
}
