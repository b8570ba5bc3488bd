#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// The pieces of the software update that need no network: the signed manifest of an update
// folder, the checks of a downloaded package and the layout of a portable installation.
//
// An update folder (served over HTTP) holds:
//   checkver.txt   the offered version; its digits, in order, are the version number (the
//                  console's own check reads it the same way)
//   update.txt     the manifest: "fleet-update 1", then version=, package=, size=, sha256=
//   update.sig     the Ed25519 signature of update.txt, 128 hexadecimal digits
//   PACKAGE        the portable package (.tar.gz) named by the manifest
// The signature covers the manifest, and the manifest the package's length and SHA-256, so
// one key check vouches for every byte that gets installed.
namespace FleetUpdate {

inline constexpr char kManifestFile[] = "update.txt";
inline constexpr char kSignatureFile[] = "update.sig";
inline constexpr char kVersionFile[] = "checkver.txt";
inline constexpr char kManifestTag[] = "fleet-update 1";
// Inside a portable installation: the version number of what is installed.
inline constexpr char kInstalledVersionFile[] = "share/fleet-console/version";

// Exit codes of fleet-update; every failure leaves the installation as it was.
enum class Exit : int {
    Ok = 0,
    Failed = 1, // anything not below (cannot write, cannot start tar)
    Usage = 2,
    Download = 3,      // the server could not be reached, or a download broke off
    Verification = 4,  // signature, manifest, size, SHA-256 or package contents wrong
    Install = 5,       // unpacking or swapping failed
    SystemPackage = 6, // installed by the system's package manager: nothing done
    NoRollback = 7,    // no previous version kept
};

struct Result
{
    Exit code = Exit::Ok;
    QString message;
};

struct Manifest
{
    qint64 version = 0;
    QString package; // a plain file name in the update folder
    qint64 size = 0;
    QByteArray sha256; // lower-case hexadecimal
};

// Reads a manifest; nullopt with the reason in *error for anything unexpected (missing or
// repeated keys, a package name with a path in it, a malformed hash).
std::optional<Manifest> ParseManifest(const QByteArray &text, QString *error);
QByteArray FormatManifest(const Manifest &manifest);

// The digits of a version file, in order, as a number (at most 18 of them); 0 without any.
qint64 VersionDigits(const QByteArray &text);

// Lower-case hexadecimal and back; FromHex is empty for anything but an even count of digits.
QByteArray FromHex(const QByteArray &hex);

// SHA-256 of a file in lower-case hexadecimal; empty when it cannot be read.
QByteArray Sha256OfFile(const QString &path);

// Ed25519 (SHA-512) check of `message` against a 32-byte public key and a 64-byte signature.
bool VerifySignature(const QByteArray &publicKey, const QByteArray &message, const QByteArray &signature);
// The signature of `message` with a 32-byte private key (used to sign demo packages only).
QByteArray Sign(const QByteArray &privateKey, const QByteArray &message);
QByteArray PublicKeyOf(const QByteArray &privateKey);

// The public key built into this program (hexadecimal at build time).
QByteArray BuiltInPublicKey();

// A portable installation: ROOT/bin/PROGRAM with ROOT/share/fleet-console/version.
struct Installation
{
    QString root;    // absolute, no trailing slash
    QString program; // file name of the console in ROOT/bin
    QString previous() const { return root + QStringLiteral(".previous"); }
};

// Where the console at `consolePath` is installed. A console below /usr belongs to the
// system's package manager (SystemPackage); a program outside ROOT/bin or an installation
// without its version file is refused (Install).
std::optional<Installation> LocateInstallation(const QString &consolePath, Result *refusal);
// The version number recorded in the installation; 0 when missing or unreadable.
qint64 InstalledVersion(const QString &root);
// True when `path` lies below /usr (the system's packages).
bool IsSystemPath(const QString &path);

// Swaps two folders in one step (renameat2 RENAME_EXCHANGE); on a file system without it,
// two renames. False with the reason in *error, both folders as they were.
bool ExchangeFolders(const QString &a, const QString &b, QString *error);

} // namespace FleetUpdate
