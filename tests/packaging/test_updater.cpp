// fleet-update against update folders served by a real fleetd (and, for a download that
// breaks off, by a server that stops half-way): a scratch portable installation is updated,
// refused, left alone and rolled back, and the program's exit codes and messages are checked.
#include "support/tempdir.h"
#include "update/updatecore.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <optional>

using FleetUpdate::Exit;

namespace {

// One fleet-update run: code is its exit code, or -1 when it crashed or was killed after the
// timeout; output holds standard output and error merged.
struct UpdaterRun
{
    int code = -1;
    QString output;
};

// The scratch console: a script that records the version it was started from.
QByteArray consoleScript()
{
    // The script writes the version file of the tree it lies in (found from its own bin folder)
    // into the file named by FLEET_TEST_RESTARTED. restartedVersion() can thus tell which tree the
    // updater restarted.
    return "#!/bin/sh\n"
           "cat \"$(dirname \"$0\")/../share/fleet-console/version\" > \"$FLEET_TEST_RESTARTED\"\n";
}

// Each test gets a scratch folder with apps/fleet-console installed at version 138 and an update
// folder. startFleetd() adds a fleetd serving that folder, and TearDown stops it.
class UpdaterTest : public ::testing::Test
{
protected:
    QString apps() const { return m_dir.path(QStringLiteral("apps")); }
    QString root() const { return apps() + QStringLiteral("/fleet-console"); }
    QString console() const { return root() + QStringLiteral("/bin/fleet-console"); }
    QString updateDir() const { return m_dir.path(QStringLiteral("update")); }
    QString restartedMarker() const { return m_dir.path(QStringLiteral("restarted")); }

    void SetUp() override
    {
        QDir().mkpath(apps());
        QDir().mkpath(updateDir());
        // The baseline that expectUntouched() compares against: version "138\n" and payload "old".
        writeTree(root(), 138, "old");
    }

    void TearDown() override
    {
        // Runs only if startFleetd() was called; terminate() sends SIGTERM, then the wait is
        // bounded at 10 s.
        if (m_fleetd.state() != QProcess::NotRunning) {
            m_fleetd.terminate();
            m_fleetd.waitForFinished(10000);
        }
    }

    // Creates missing parent folders first. ASSERT_TRUE in this void helper returns only from the
    // helper, and the calling test goes on.
    static void writeFile(const QString &path, const QByteArray &data)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(data);
    }

    static void writeTree(const QString &top, int version, const QByteArray &payload)
    {
        writeFile(top + QStringLiteral("/bin/fleet-console"), consoleScript());
        // Owner-only rwx, so the updater can run the console when it restarts it.
        QFile::setPermissions(top + QStringLiteral("/bin/fleet-console"),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        writeFile(top + QStringLiteral("/share/fleet-console/version"), QByteArray::number(version) + '\n');
        writeFile(top + QStringLiteral("/share/fleet-console/payload"), payload);
    }

    static QByteArray readFile(const QString &path)
    {
        QFile f(path);
        // An unreadable or missing file reads as empty, so comparisons fail instead of aborting.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // A portable package of `version` published into the update folder with the demo key;
    // `shape` changes the tree before it is packed.
    QString publish(int version, const QByteArray &payload,
                    const std::function<void(const QString &)> &shape = {})
    {
        // For version 139 the tree is fleet-console-139-linux-x86_64, packed into
        // fleet-console-139-linux-x86_64.tar.gz.
        const QString name = QStringLiteral("fleet-console-%1-linux-x86_64").arg(version);
        const QString work = m_dir.path(QStringLiteral("package-%1").arg(version));
        // The loops publish version 140 again and again, so the work folder of an earlier round is
        // wiped first.
        QDir(work).removeRecursively();
        writeTree(work + QLatin1Char('/') + name, version, payload);
        // shape runs on the tree before packing, so what it changes ends up inside the signed
        // package.
        if (shape)
            shape(work + QLatin1Char('/') + name);
        const QString tarball = work + QLatin1Char('/') + name + QStringLiteral(".tar.gz");
        // -C work with a single name makes the archive hold that one top folder. EXPECT records a
        // failure but still returns the path.
        EXPECT_EQ(QProcess::execute(QStringLiteral("tar"),
                                    {QStringLiteral("-czf"), tarball, QStringLiteral("-C"), work, name}),
                  0);
        // The signing tool is given the private key, the version, the tarball and the update
        // folder to publish into.
        EXPECT_EQ(QProcess::execute(QStringLiteral(FLEET_UPDATE_SIGN_BINARY),
                                    {QStringLiteral("publish"), QStringLiteral(DEMO_PRIVATE_KEY),
                                     QString::number(version), tarball, updateDir()}),
                  0);
        // The package's path in the update folder; the refused-update cases spoil this very file.
        return updateDir() + QLatin1Char('/') + name + QStringLiteral(".tar.gz");
    }

    // fleetd serving the update folder, its options from a configuration file.
    QString startFleetd()
    {
        const QString conf = m_dir.path(QStringLiteral("fleetd.conf"));
        writeFile(conf, QStringLiteral("# scratch server\nlisten = 127.0.0.1\nlink-port = 0\nhttp-port = 0\n"
                                       "db = %1\nupdate-dir = %2\n")
                            .arg(m_dir.path(QStringLiteral("fleetd.db")), updateDir())
                            .toUtf8());
        m_fleetd.setProgram(QStringLiteral(FLEETD_BINARY));
        m_fleetd.setArguments({QStringLiteral("--config"), conf});
        m_fleetd.start();
        QByteArray out;
        const bool ready = QTest::qWaitFor(
            [&] {
                out += m_fleetd.readAllStandardOutput();
                return out.contains("http port:") && out.endsWith('\n');
            },
            60000);
        // An empty string tells the test that fleetd did not report its HTTP port within 60 s.
        if (!ready)
            return QString();
        const qsizetype at = out.indexOf("http port:");
        // The 10 skips "http port:". For "http port: 40123\n" the slice is " 40123", which trims
        // to 40123.
        const int port = out.mid(at + 10, out.indexOf('\n', at) - at - 10).trimmed().toInt();
        return QStringLiteral("http://127.0.0.1:%1/dbserver/up3g").arg(port);
    }

    UpdaterRun runUpdater(const QStringList &args, int timeoutMs = 60000)
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Tells the console script where to record the version it was started from.
        env.insert(QStringLiteral("FLEET_TEST_RESTARTED"), restartedMarker());
        p.setProcessEnvironment(env);
        // Merged, so the checked messages are found whether they went to standard output or to
        // error.
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(QStringLiteral(FLEET_UPDATE_BINARY), args);
        // The event loop keeps running: a server of this process may have to answer.
        if (!QTest::qWaitFor([&] { return p.state() == QProcess::NotRunning; }, timeoutMs))
            p.kill();
        UpdaterRun r;
        r.output = QString::fromUtf8(p.readAll());
        // A run killed by the timeout ends as CrashExit and so reports -1, which matches no Exit
        // value.
        r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        return r;
    }

    QStringList appsListing() const
    {
        // Hidden entries are included and names are sorted, so a leftover staging folder or lock
        // changes the listing.
        return QDir(apps()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
    }

    // Waits for the console that the updater started and forgets it; its version.
    QByteArray restartedVersion()
    {
        // The marker counts as written once it ends in a newline, waiting up to 10 s. It is then
        // removed so the next run cannot be judged by stale content; the result is empty if no
        // console started.
        QByteArray version;
        (void)QTest::qWaitFor([&] { return (version = readFile(restartedMarker())).endsWith('\n'); }, 10000);
        QFile::remove(restartedMarker());
        return version;
    }

    // Nothing changed, and the old console is back.
    void expectUntouched(const QStringList &listingBefore)
    {
        // Both files of the baseline tree must be unchanged.
        EXPECT_EQ(readFile(root() + QStringLiteral("/share/fleet-console/version")), "138\n");
        EXPECT_EQ(readFile(root() + QStringLiteral("/share/fleet-console/payload")), "old");
        EXPECT_EQ(appsListing(), listingBefore) << "no staging folder or lock may stay behind";
        // Even a refused update restarts the console, at the old version.
        EXPECT_EQ(restartedVersion(), "138\n");
    }

    TestFolder m_dir;
    QProcess m_fleetd;
};

TEST_F(UpdaterTest, UpdatesFromFleetdRestartsAndRollsBack)
{
    publish(139, "new");
    const QString folder = startFleetd();
    ASSERT_FALSE(folder.isEmpty());

    // The update folder's URL, then the console path of the portable installation.
    const UpdaterRun r = runUpdater({folder, console()});
    ASSERT_EQ(r.code, int(Exit::Ok)) << r.output.toStdString();
    EXPECT_TRUE(r.output.contains(QStringLiteral("已从版本 138 升级到 139"))) << r.output.toStdString();
    EXPECT_EQ(readFile(root() + QStringLiteral("/share/fleet-console/payload")), "new");
    EXPECT_EQ(readFile(root() + QStringLiteral("/share/fleet-console/version")), "139\n");
    // The replaced tree is kept beside the current one as fleet-console.previous.
    EXPECT_EQ(readFile(root() + QStringLiteral(".previous/share/fleet-console/payload")), "old");
    // Exactly these two entries: no staging folder or lock remains.
    EXPECT_EQ(appsListing(),
              (QStringList{QStringLiteral("fleet-console"), QStringLiteral("fleet-console.previous")}));
    // The new console was started.
    EXPECT_EQ(restartedVersion(), "139\n");

    // Once current, the same folder offers nothing; the console comes back as it was.
    const UpdaterRun again = runUpdater({folder, console()});
    // A second run against a current installation still succeeds with code Ok.
    EXPECT_EQ(again.code, int(Exit::Ok));
    EXPECT_TRUE(again.output.contains(QStringLiteral("已是最新版本"))) << again.output.toStdString();
    EXPECT_EQ(restartedVersion(), "139\n");

    // Rollback swaps the two, and swaps back.
    const UpdaterRun back = runUpdater({QStringLiteral("--rollback"), console()});
    // --rollback needs no URL, only the console path.
    ASSERT_EQ(back.code, int(Exit::Ok)) << back.output.toStdString();
    EXPECT_EQ(readFile(root() + QStringLiteral("/share/fleet-console/payload")), "old");
    EXPECT_EQ(readFile(root() + QStringLiteral(".previous/share/fleet-console/payload")), "new");
    // A second rollback brings "new" back, so rollback swaps the two trees both ways.
    EXPECT_EQ(runUpdater({QStringLiteral("--rollback"), console()}).code, int(Exit::Ok));
    EXPECT_EQ(readFile(root() + QStringLiteral("/share/fleet-console/payload")), "new");
}

TEST_F(UpdaterTest, RefusedUpdatesLeaveTheInstallationAlone)
{
    const QString folder = startFleetd();
    ASSERT_FALSE(folder.isEmpty());
    // The listing every case must leave unchanged.
    const QStringList before = appsListing();

    struct Case
    {
        const char *name;
        std::function<void(const QString &package)> spoil;
        Exit expected;
        const char *reason;
    };
    // Each case: how the published files are spoiled, the exit expected and a piece of text its
    // message must hold.
    const Case cases[] = {
        {"a byte of the package changed",
         [](const QString &package) {
             QByteArray data = readFile(package);
             // XOR with 0x20 flips one bit of the middle byte and keeps the size, so only the
             // SHA-256 check can catch it.
             data[data.size() / 2] = char(data[data.size() / 2] ^ 0x20);
             writeFile(package, data);
         },
         Exit::Verification, "SHA-256"},
        {"the package cut short",
         [](const QString &package) {
             // Half the bytes, so the size no longer matches what the manifest announces.
             writeFile(package, readFile(package).left(readFile(package).size() / 2));
         },
         Exit::Download, "下载不完整"},
        {"the manifest changed after signing",
         [this](const QString &) {
             // The manifest and checkver.txt both move to 141, so they agree with each other and
             // only the signature no longer matches.
             const QString manifest = updateDir() + QStringLiteral("/update.txt");
             writeFile(manifest, readFile(manifest).replace("version=140", "version=141"));
             writeFile(updateDir() + QStringLiteral("/checkver.txt"), "fleet-console 141\n");
         },
         Exit::Verification, "签名无效"},
        {"a signature of another key",
         [this](const QString &) {
             // A signature of the unchanged manifest made with 32 bytes of 0x07 as the private
             // key, written hex-encoded as the published signature is.
             const QByteArray otherKey(32, '\x07');
             const QByteArray manifest = readFile(updateDir() + QStringLiteral("/update.txt"));
             writeFile(updateDir() + QStringLiteral("/update.sig"),
                       FleetUpdate::Sign(otherKey, manifest).toHex());
         },
         Exit::Verification, "签名无效"},
        {"no signature",
         [this](const QString &) { QFile::remove(updateDir() + QStringLiteral("/update.sig")); },
         Exit::Download, "升级清单"},
        {"the version file offers another version than the manifest",
         [this](const QString &) {
             // The version file offers 150 while the signed manifest says 140.
             writeFile(updateDir() + QStringLiteral("/checkver.txt"), "fleet-console 150\n");
         },
         Exit::Verification, "不一致"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts from a freshly published version 140, so no spoiling carries over.
        QDir(updateDir()).removeRecursively();
        const QString package = publish(140, "spoiled");
        c.spoil(package);
        const UpdaterRun r = runUpdater({folder, console()});
        EXPECT_EQ(r.code, int(c.expected)) << r.output.toStdString();
        EXPECT_TRUE(r.output.contains(QString::fromUtf8(c.reason))) << r.output.toStdString();
        // After each refusal the baseline is intact and the console was restarted at 138.
        expectUntouched(before);
    }

    // Nothing kept yet: no rollback.
    const UpdaterRun none = runUpdater({QStringLiteral("--rollback"), console()});
    // No fleet-console.previous exists, since every update was refused.
    EXPECT_EQ(none.code, int(Exit::NoRollback));
    EXPECT_EQ(readFile(root() + QStringLiteral("/share/fleet-console/payload")), "old");
    EXPECT_EQ(appsListing(), before);
}

// A signed package may still hold symbolic links: whatever they point at, inside or outside
// the package, nothing of it is installed.
TEST_F(UpdaterTest, PackagesWithSymbolicLinksAreRefused)
{
    const QString folder = startFleetd();
    ASSERT_FALSE(folder.isEmpty());
    // A folder outside the package, with its own version file, for links to point out of the
    // package.
    writeFile(m_dir.path(QStringLiteral("outside/version")), "140\n");
    const QString outside = m_dir.path(QStringLiteral("outside"));
    const QStringList before = appsListing();
    const struct
    {
        const char *name;
        QString link;   // in the package
        QString target; // what it points at
    } cases[] = {
        {"the console a link to a shell", QStringLiteral("bin/fleet-console"), QStringLiteral("/bin/sh")},
        {"the version file a link out of the package", QStringLiteral("share/fleet-console/version"),
         outside + QStringLiteral("/version")},
        {"a folder a link out of the package", QStringLiteral("lib"), outside},
        {"a link to a file of the package", QStringLiteral("share/fleet-console/payload-too"),
         QStringLiteral("payload")},
        {"a link to a folder of the package", QStringLiteral("share/fleet-console/again"),
         QStringLiteral("..")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QDir(updateDir()).removeRecursively();
        // Each case starts from the installation of SetUp, whatever the one before did to it.
        QDir(root()).removeRecursively();
        QDir(root() + QStringLiteral(".previous")).removeRecursively();
        writeTree(root(), 138, "old");
        publish(140, "linked", [&](const QString &tree) {
            // The file writeTree put there is removed first, so the link can take its name.
            QFile::remove(tree + QLatin1Char('/') + c.link);
            // ASSERT_TRUE in this lambda returns only from the lambda; a failed link shows up as a
            // failure of the case.
            ASSERT_TRUE(QFile::link(c.target, tree + QLatin1Char('/') + c.link));
        });
        const UpdaterRun r = runUpdater({folder, console()});
        EXPECT_EQ(r.code, int(Exit::Verification)) << r.output.toStdString();
        EXPECT_TRUE(r.output.contains(QStringLiteral("符号链接"))) << r.output.toStdString();
        // The message must name the link's path in the package.
        EXPECT_TRUE(r.output.contains(c.link)) << r.output.toStdString();
        expectUntouched(before);
    }
}

// A server that announces the whole package and closes the connection half-way through.
TEST_F(UpdaterTest, InterruptedDownloadIsRefused)
{
    const QString package = publish(139, "new");
    const QByteArray body = readFile(package);
    const QString packageName = QFileInfo(package).fileName();
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    // Each connection answers one request from whatever the first readyRead delivered.
    QObject::connect(&server, &QTcpServer::newConnection, [&] {
        QTcpSocket *s = server.nextPendingConnection();
        QObject::connect(s, &QTcpSocket::readyRead, s, [&, s] {
            const QByteArray request = s->readAll();
            // From "GET /x/up3g/file HTTP/1.1" the second word is the path, and its last segment
            // names a file in the update folder.
            const QByteArray path = request.split(' ').value(1);
            const QString file = QString::fromUtf8(path.mid(path.lastIndexOf('/') + 1));
            QByteArray data = readFile(updateDir() + QLatin1Char('/') + file);
            // The announced length is the full file size; only for the package is a third of the
            // bytes sent, while manifest and signature go out whole.
            const qint64 announced = data.size();
            if (file == packageName)
                data = data.left(data.size() / 3);
            s->write("HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(announced)
                     + "\r\nConnection: close\r\n\r\n" + data);
            // Closing right after the short body leaves the client with fewer bytes than
            // Content-Length announced.
            s->disconnectFromHost();
        });
        // The socket is freed once its peer is gone; it is parented to nothing else.
        QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
    });
    ASSERT_GT(body.size(), 0);
    const QStringList before = appsListing();
    const UpdaterRun r =
        runUpdater({QStringLiteral("http://127.0.0.1:%1/up3g").arg(server.serverPort()), console()});
    EXPECT_EQ(r.code, int(Exit::Download)) << r.output.toStdString();
    EXPECT_TRUE(r.output.contains(QStringLiteral("升级包下载失败"))) << r.output.toStdString();
    expectUntouched(before);
}

// fleet-update with --no-restart against installations it must refuse; none of the cases expects a
// download error.
TEST(UpdaterInstallation, SystemPackagesAndStrangeLayoutsAreRefused)
{
    TestFolder dir;
    dir.write(QStringLiteral("loose/fleet-console"), "#!/bin/sh\n");
    dir.write(QStringLiteral("noversion/bin/fleet-console"), "#!/bin/sh\n");
    const struct
    {
        QString console;
        Exit expected;
        const char *reason;
    } cases[] = {
        {QStringLiteral("/usr/bin/fleet-console"), Exit::SystemPackage, "软件包管理器"},
        {QStringLiteral("/usr/local/bin/fleet-console"), Exit::SystemPackage, "软件包管理器"},
        {dir.path(QStringLiteral("loose/fleet-console")), Exit::Install, "bin"},
        {dir.path(QStringLiteral("noversion/bin/fleet-console")), Exit::Install, "便携安装"},
        {dir.path(QStringLiteral("missing/bin/fleet-console")), Exit::Install, "找不到"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.console.toStdString());
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(QStringLiteral(FLEET_UPDATE_BINARY),
                {QStringLiteral("--no-restart"), QStringLiteral("http://127.0.0.1:9/up3g"), c.console});
        ASSERT_TRUE(p.waitForFinished(30000));
        const QString out = QString::fromUtf8(p.readAll());
        // The exit code is compared without checking the exit status; a crash would show up as a
        // mismatched code.
        EXPECT_EQ(p.exitCode(), int(c.expected)) << out.toStdString();
        EXPECT_TRUE(out.contains(QString::fromUtf8(c.reason))) << out.toStdString();
    }
}

TEST(UpdateManifest, ReadsOnlyWellFormedManifests)
{
    // 64 lowercase hex digits; the cases below refuse 63 digits and uppercase ones.
    const QByteArray hash(64, 'a');
    const QByteArray good =
        "fleet-update 1\nversion=139\npackage=fleet-console-4.4-linux-x86_64.tar.gz\nsize=10\n"
        "sha256="
        + hash + "\n";
    QString error;
    const std::optional<FleetUpdate::Manifest> m = FleetUpdate::ParseManifest(good, &error);
    ASSERT_TRUE(m) << error.toStdString();
    EXPECT_EQ(m->version, 139);
    EXPECT_EQ(m->package, QStringLiteral("fleet-console-4.4-linux-x86_64.tar.gz"));
    // Formatting the parsed manifest gives back the exact bytes it came from.
    EXPECT_EQ(FleetUpdate::FormatManifest(*m), good);

    // Each bad text differs from good in one way: format line, package path with .. or absolute,
    // negative size, non-numeric version, bad hash, missing, duplicate, unknown or malformed line.
    const struct
    {
        QByteArray text;
        const char *reason;
    } bad[] = {
        {QByteArray(good).replace("fleet-update 1", "fleet-update 2"), "第一行"},
        {QByteArray(good).replace("fleet-console-4.4", "../fleet-console-4.4"), "package"},
        {QByteArray(good).replace("package=fleet", "package=/tmp/fleet"), "package"},
        {QByteArray(good).replace("size=10", "size=-1"), "size"},
        {QByteArray(good).replace("version=139", "version=1x"), "version"},
        {QByteArray(good).replace(hash, QByteArray(63, 'a')), "sha256"},
        {QByteArray(good).replace(hash, QByteArray(64, 'A')), "sha256"},
        {QByteArray(good).replace("size=10\n", ""), "缺少"},
        {good + "size=11\n", "重复"},
        {good + "mirror=http://elsewhere\n", "未知"},
        {good + "no equals sign\n", "无法识别"},
    };
    for (const auto &b : bad) {
        SCOPED_TRACE(b.text.toStdString());
        // Cleared, so each reason is looked for only in this parse's message.
        error.clear();
        EXPECT_FALSE(FleetUpdate::ParseManifest(b.text, &error));
        EXPECT_TRUE(error.contains(QString::fromUtf8(b.reason))) << error.toStdString();
    }
}

TEST(UpdateManifest, SignaturesOfTheDemoKeyVerifyWithTheBuiltInKey)
{
    QFile keyFile(QStringLiteral(DEMO_PRIVATE_KEY));
    ASSERT_TRUE(keyFile.open(QIODevice::ReadOnly));
    // The demo key file holds the private key in hex, 32 bytes once decoded.
    const QByteArray key = FleetUpdate::FromHex(keyFile.readAll());
    ASSERT_EQ(key.size(), 32);
    // The built-in public key must be the one derived from the demo private key, or the packages
    // published in these tests would not verify.
    EXPECT_EQ(FleetUpdate::PublicKeyOf(key), FleetUpdate::BuiltInPublicKey());
    const QByteArray message = "fleet-update 1\nversion=139\n";
    const QByteArray signature = FleetUpdate::Sign(key, message);
    EXPECT_TRUE(FleetUpdate::VerifySignature(FleetUpdate::BuiltInPublicKey(), message, signature));
    // One appended byte of message fails verification, and so does a signature cut to 63 bytes.
    EXPECT_FALSE(FleetUpdate::VerifySignature(FleetUpdate::BuiltInPublicKey(), message + " ", signature));
    EXPECT_FALSE(FleetUpdate::VerifySignature(FleetUpdate::BuiltInPublicKey(), message, signature.left(63)));
}

} // namespace
