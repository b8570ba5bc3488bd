/*
 * Brings a portable console installation up to the version an HTTP update folder offers, or back
 * to the one it kept. Downloads go through libcurl into a Sink that either fills memory or writes
 * a file, and the transfer is aborted once it would pass a byte limit. updateInPlace runs a fixed
 * order: locate the installation, lock, compare versions, verify the manifest's signature,
 * download and hash the package, unpack it with tar beside the installation, check its contents,
 * then swap folders; every failure returns before the swap. update wraps it to restart a console,
 * and rollback swaps ROOT with ROOT.previous under the same lock.
 */
#include "update/updater.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <curl/curl.h>

#include <cstdio>

#include <sys/stat.h>

using namespace FleetUpdate;

namespace {

// Upper bounds on each download in bytes: 4 KiB for the version file, 64 KiB for the manifest, 1
// KiB for the signature and 2 GiB for a package, so a server cannot fill memory or disk without
// limit.
constexpr qint64 kMaxVersionFile = 4096;
constexpr qint64 kMaxManifest = 64 * 1024;
constexpr qint64 kMaxSignatureFile = 1024;
constexpr qint64 kMaxPackage = qint64(2) * 1024 * 1024 * 1024;

// Where onData puts a transfer; the callers set exactly one of memory or file.
struct Sink
{
    QByteArray *memory = nullptr;
    QFile *file = nullptr;
    // The most bytes accepted; a body that would pass it stops the transfer.
    qint64 limit = 0;
    qint64 written = 0;
    // Set only when the limit stopped the transfer, so transfer can report a size error instead of
    // curl's general write error.
    bool overflow = false;
};

size_t onData(char *data, size_t size, size_t count, void *user)
{
    auto *sink = static_cast<Sink *>(user);
    // curl hands over size times count bytes per call.
    const qint64 n = qint64(size * count);
    // The whole chunk is refused if it would cross the limit: with limit 1000, 900 written and a
    // chunk of 200, none of the 200 is kept.
    if (sink->written + n > sink->limit) {
        sink->overflow = true;
        return 0; // ends the transfer with CURLE_WRITE_ERROR
    }
    // A short file write also returns 0 but leaves overflow unset, so the message then comes from
    // curl's error text.
    if (sink->memory)
        sink->memory->append(data, n);
    else if (sink->file->write(data, n) != n)
        return 0;
    sink->written += n;
    return size_t(n);
}

bool transfer(const QString &url, Sink &sink, int connectSecs, int stallSecs, QString *error)
{
    // Only http and https are accepted; CURLOPT_PROTOCOLS_STR below holds curl itself to the same
    // two.
    if (!url.startsWith(QLatin1String("http://")) && !url.startsWith(QLatin1String("https://"))) {
        *error = QStringLiteral("地址不是 http 或 https：%1").arg(url);
        return false;
    }
    CURL *curl = curl_easy_init();
    if (!curl) {
        *error = QStringLiteral("无法初始化网络库");
        return false;
    }
    const QByteArray u = url.toUtf8();
    char curlError[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(curl, CURLOPT_URL, u.constData());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // NOSIGNAL keeps curl from installing signal handlers or raising signals for its timeouts.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // FAILONERROR turns an HTTP status of 400 or above into a failure, so an error page is never
    // taken as the body.
    curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, long(connectSecs));
    // Together with LOW_SPEED_TIME: under 1 byte per second for stallSecs seconds aborts the
    // transfer. There is no overall time limit, so a slow but moving download continues.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, long(stallSecs));
    // When the server announces a length above the limit, curl refuses at once; onData still
    // enforces the limit for bodies without a length.
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(sink.limit));
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, curlError);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onData);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    const CURLcode rc = curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    if (rc == CURLE_OK)
        return true;
    // Both routes to a body that is too large give the same message, with the limit in bytes.
    if (sink.overflow || rc == CURLE_FILESIZE_EXCEEDED)
        *error = QStringLiteral("%1 超过了允许的大小（%2 字节）").arg(url).arg(sink.limit);
    else
        *error = QStringLiteral("%1：%2").arg(
            url, QString::fromLocal8Bit(curlError[0] ? curlError : curl_easy_strerror(rc)));
    return false;
}

QString joinUrl(const QString &folder, const char *file)
{
    QString base = folder;
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return base + QLatin1Char('/') + QLatin1String(file);
}

bool removeTree(const QString &path)
{
    QFileInfo info(path);
    // A missing path counts as removed; a dangling symbolic link reports exists() as false, so
    // isSymLink() keeps it from being skipped.
    if (!info.exists() && !info.isSymLink())
        return true;
    return QDir(path).removeRecursively();
}

// The first entry below `folder` that is neither a folder nor a plain file (a symbolic link,
// a device, a pipe, a socket), links not followed; empty when there is none.
QString firstOddEntry(const QString &folder)
{
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        struct stat st = {};
        // lstat describes the entry itself rather than a link's target; an entry that cannot be
        // examined is reported as odd as well.
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0
            || !(S_ISDIR(st.st_mode) || S_ISREG(st.st_mode)))
            return path;
    }
    return QString();
}

} // namespace

void Updater::say(const QString &line) const
{
    // Progress goes to the callback from setProgress when one is set, otherwise to standard error
    // with the program's name in front.
    if (m_progress)
        m_progress(line);
    else
        std::fprintf(stderr, "fleet-update: %s\n", line.toUtf8().constData());
}

bool Updater::fetch(const QString &url, qint64 maxBytes, QByteArray *body, QString *error) const
{
    // The body starts empty so a failed download never leaves the text of an earlier one behind.
    body->clear();
    Sink sink;
    sink.memory = body;
    sink.limit = maxBytes;
    return transfer(url, sink, m_options.connectTimeoutSecs, m_options.stallSecs, error);
}

bool Updater::fetchToFile(const QString &url, const QString &file, qint64 size, QString *error) const
{
    QFile out(file);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        *error = QStringLiteral("无法写入 %1：%2").arg(file, out.errorString());
        return false;
    }
    Sink sink;
    sink.file = &out;
    // The manifest's size is the limit: a longer body overflows, and a shorter one is caught by
    // the length check below, so with size 1000 and 900 bytes received the download fails.
    sink.limit = size;
    if (!transfer(url, sink, m_options.connectTimeoutSecs, m_options.stallSecs, error))
        return false;
    // flush makes sure buffered bytes reached the file before its length and hash are checked.
    if (!out.flush()) {
        *error = QStringLiteral("无法写入 %1：%2").arg(file, out.errorString());
        return false;
    }
    if (sink.written != size) {
        *error = QStringLiteral("下载不完整：%1 只收到 %2 字节，应为 %3 字节")
                     .arg(url)
                     .arg(sink.written)
                     .arg(size);
        return false;
    }
    return true;
}

Result Updater::update()
{
    bool swapped = false;
    // swapped tells whether the new version is in place, which decides below whether the old
    // console is restarted.
    Result result = updateInPlace(&swapped);
    // The console ended to make room for the update; whatever became of it, the operator gets
    // a console back (the one installed before when nothing was swapped). A console of the
    // system's packages was never meant to be touched.
    if (m_options.restart && !swapped && result.code != Exit::SystemPackage) {
        const QFileInfo console(m_options.consolePath);
        // The old console is started only if it still exists as an executable file; success adds a
        // note to the message, while a failure to start goes unreported.
        if (console.isFile() && console.isExecutable()
            && QProcess::startDetached(console.absoluteFilePath(), {}))
            result.message += QStringLiteral("；已重新启动原来的控制台");
    }
    return result;
}

Result Updater::updateInPlace(bool *swapped)
{
    Result refusal;
    // The refusal from LocateInstallation is returned as it stands, with its SystemPackage or
    // Install code.
    const std::optional<Installation> inst = LocateInstallation(m_options.consolePath, &refusal);
    if (!inst)
        return refusal;
    const qint64 installed = InstalledVersion(inst->root);
    const QString parent = QFileInfo(inst->root).absolutePath();
    // The staging folder, the lock file and ROOT.previous all live in ROOT's parent, so it must be
    // writable before anything is downloaded.
    if (!QFileInfo(parent).isWritable())
        return {Exit::Failed, QStringLiteral("无法在 %1 中写入，不能升级").arg(parent)};

    // One updater at a time per installation.
    QLockFile lock(parent + QStringLiteral("/.") + QFileInfo(inst->root).fileName()
                   + QStringLiteral(".update-lock"));
    // tryLock(0) does not wait. The lock is held until this function returns, by whichever return,
    // since QLockFile unlocks when destroyed.
    if (!lock.tryLock(0))
        return {Exit::Failed, QStringLiteral("另一个升级程序正在升级 %1").arg(inst->root)};

    QString error;
    QByteArray versionText;
    say(QStringLiteral("正在检查 %1").arg(joinUrl(m_options.folderUrl, kVersionFile)));
    if (!fetch(joinUrl(m_options.folderUrl, kVersionFile), kMaxVersionFile, &versionText, &error))
        return {Exit::Download, QStringLiteral("无法读取版本文件：%1").arg(error)};
    // An unreadable or digit-free version file gives 0, which is never above an installed version,
    // so it reads as up to date.
    const qint64 offered = VersionDigits(versionText);
    if (offered <= installed)
        return {Exit::Ok, QStringLiteral("已是最新版本（%1，服务器提供 %2）").arg(installed).arg(offered)};

    QByteArray manifestText, signatureText;
    if (!fetch(joinUrl(m_options.folderUrl, kManifestFile), kMaxManifest, &manifestText, &error)
        || !fetch(joinUrl(m_options.folderUrl, kSignatureFile), kMaxSignatureFile, &signatureText, &error))
        return {Exit::Download, QStringLiteral("无法读取升级清单：%1").arg(error)};
    // The signature is checked before the manifest is parsed, so unsigned text never reaches the
    // parser; a malformed signature file becomes an empty array, which fails by size.
    if (!VerifySignature(m_options.publicKey, manifestText, FromHex(signatureText)))
        return {Exit::Verification, QStringLiteral("升级清单的签名无效，不予安装")};
    const std::optional<Manifest> manifest = ParseManifest(manifestText, &error);
    if (!manifest)
        return {Exit::Verification, QStringLiteral("升级清单无效：%1").arg(error)};
    // The signed version must equal the offered one, so a version file that names a number the
    // signed manifest does not is refused.
    if (manifest->version != offered)
        return {Exit::Verification,
                QStringLiteral("版本文件（%1）与升级清单（%2）不一致").arg(offered).arg(manifest->version)};
    // Bounds the download by kMaxPackage whatever size the signed manifest names.
    if (manifest->size > kMaxPackage)
        return {Exit::Verification, QStringLiteral("升级包过大（%1 字节）").arg(manifest->size)};

    // Everything happens in a folder beside the installation, on the same file system, so
    // that the swap is a rename; the folder goes away whatever happens.
    QTemporaryDir staging(parent + QStringLiteral("/.") + QFileInfo(inst->root).fileName()
                          + QStringLiteral(".update-XXXXXX"));
    // The staging folder's name starts with a dot and ends in six random characters; QTemporaryDir
    // removes it, with everything in it, when this function returns.
    if (!staging.isValid())
        return {Exit::Failed,
                QStringLiteral("无法在 %1 中建立临时文件夹：%2").arg(parent, staging.errorString())};
    // The manifest's package name has no slash and no leading dot, so the file lands directly
    // inside staging.
    const QString packageFile = staging.filePath(manifest->package);
    say(QStringLiteral("正在下载 %1（%2 字节）").arg(manifest->package).arg(manifest->size));
    if (!fetchToFile(joinUrl(m_options.folderUrl, manifest->package.toLatin1().constData()), packageFile,
                     manifest->size, &error))
        return {Exit::Download, QStringLiteral("升级包下载失败：%1").arg(error)};
    // The file's exact length was already checked; a hash mismatch means different content, and
    // nothing is unpacked.
    if (Sha256OfFile(packageFile) != manifest->sha256)
        return {Exit::Verification, QStringLiteral("升级包的 SHA-256 与签名的清单不符，不予安装")};

    const QString unpacked = staging.filePath(QStringLiteral("unpacked"));
    QDir().mkpath(unpacked);
    // tar is looked up on PATH at run time.
    const QString tar = QStandardPaths::findExecutable(QStringLiteral("tar"));
    if (tar.isEmpty())
        return {Exit::Failed, QStringLiteral("找不到 tar 程序")};
    QProcess untar;
    untar.setProcessChannelMode(QProcess::MergedChannels);
    // --no-same-owner keeps unpacked files owned by the updating user rather than by the owners
    // recorded in the archive.
    untar.start(tar,
                {QStringLiteral("--extract"), QStringLiteral("--gzip"), QStringLiteral("--no-same-owner"),
                 QStringLiteral("--file"), packageFile, QStringLiteral("--directory"), unpacked});
    // Unpacking gets up to ten minutes; a timeout, a crash or a non-zero exit stops the update,
    // with tar's merged output as the reason.
    if (!untar.waitForFinished(10 * 60 * 1000) || untar.exitStatus() != QProcess::NormalExit
        || untar.exitCode() != 0)
        return {Exit::Install,
                QStringLiteral("升级包无法解开：%1").arg(QString::fromLocal8Bit(untar.readAll()).trimmed())};
    // Only folders and plain files are installed. A symbolic link, even a signed one, would make
    // the installation reach outside itself (a console that runs a program of the system, a
    // version file read from elsewhere) or into places the next update writes. GNU tar makes
    // the links that lead out of the folder last, so no member was written through one.
    if (const QString odd = firstOddEntry(unpacked); !odd.isEmpty()) {
        // The path is reported relative to the unpacked folder, as it appears in the package.
        const QString inPackage = odd.mid(unpacked.size() + 1);
        return {Exit::Verification, QFileInfo(odd).isSymLink()
                                        ? QStringLiteral("升级包中有符号链接 %1，不予安装").arg(inPackage)
                                        : QStringLiteral("升级包中有特殊文件 %1，不予安装").arg(inPackage)};
    }
    // Hidden entries count too, so a package holding a dot file beside its folder is refused.
    const QStringList top = QDir(unpacked).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    // value(0) gives an empty name for an empty list, making newRoot the unpacked folder plus a
    // slash; the size check on the next line refuses that case.
    const QString newRoot = unpacked + QLatin1Char('/') + top.value(0);
    if (top.size() != 1 || !QFileInfo(newRoot).isDir() || QFileInfo(newRoot).isSymLink())
        return {Exit::Verification, QStringLiteral("升级包应只含一个文件夹")};
    // The new version must carry an executable file under bin with the same name as the running
    // console.
    const QFileInfo newProgram(newRoot + QStringLiteral("/bin/") + inst->program);
    if (!newProgram.isFile() || !newProgram.isExecutable())
        return {Exit::Verification, QStringLiteral("升级包中没有 bin/%1").arg(inst->program)};
    // The package's own version file must agree with the signed manifest, which also lets the new
    // installation pass LocateInstallation next time.
    if (InstalledVersion(newRoot) != manifest->version)
        return {Exit::Verification, QStringLiteral("升级包中的版本（%1）与清单（%2）不符")
                                        .arg(InstalledVersion(newRoot))
                                        .arg(manifest->version)};

    // After a successful exchange ROOT holds the new version and newRoot, still inside staging,
    // holds the old one. If it cannot be moved to ROOT.previous it is removed with staging, and
    // the update still returns Ok.
    if (!ExchangeFolders(newRoot, inst->root, &error))
        return {Exit::Install, QStringLiteral("无法替换 %1：%2").arg(inst->root, error)};
    *swapped = true;
    // newRoot now holds the old version: it becomes the one kept for a rollback.
    if (!removeTree(inst->previous()) || !QDir().rename(newRoot, inst->previous()))
        say(QStringLiteral("注意：旧版本未能保存为 %1，无法回退").arg(inst->previous()));

    QString message = QStringLiteral("已从版本 %1 升级到 %2").arg(installed).arg(manifest->version);
    // The console is started from ROOT, which now holds the new version; a failure to start is
    // added to the success message without changing the exit code.
    if (m_options.restart) {
        const QString program = inst->root + QStringLiteral("/bin/") + inst->program;
        if (!QProcess::startDetached(program, {}))
            message += QStringLiteral("；无法重新启动 %1").arg(program);
    }
    return {Exit::Ok, message};
}

Result Updater::rollback()
{
    Result refusal;
    const std::optional<Installation> inst = LocateInstallation(m_options.consolePath, &refusal);
    if (!inst)
        return refusal;
    // A rollback needs ROOT.previous to be a real folder, not a link, with a positive version.
    const QString previous = inst->previous();
    const qint64 kept = InstalledVersion(previous);
    if (!QFileInfo(previous).isDir() || QFileInfo(previous).isSymLink() || kept <= 0)
        return {Exit::NoRollback, QStringLiteral("没有保存的旧版本（%1）").arg(previous)};
    const QString parent = QFileInfo(inst->root).absolutePath();
    // The same lock file as updateInPlace, so an update and a rollback never run together.
    QLockFile lock(parent + QStringLiteral("/.") + QFileInfo(inst->root).fileName()
                   + QStringLiteral(".update-lock"));
    if (!lock.tryLock(0))
        return {Exit::Failed, QStringLiteral("另一个升级程序正在升级 %1").arg(inst->root)};
    // Read before the swap, for the message.
    const qint64 current = InstalledVersion(inst->root);
    QString error;
    // The exchange leaves the replaced version in ROOT.previous, so a second rollback swaps
    // forward again.
    if (!ExchangeFolders(previous, inst->root, &error))
        return {Exit::Install, QStringLiteral("无法回退 %1：%2").arg(inst->root, error)};
    return {
        Exit::Ok,
        QStringLiteral("已从版本 %1 回退到 %2（版本 %1 保存在 %3）").arg(current).arg(kept).arg(previous)};
}
