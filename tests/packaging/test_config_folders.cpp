// fleetd's configuration file, the update folder it serves, and where an installed console
// keeps its files.
#include "app/appfolder.h"
#include "fleetdconfig.h"
#include "support/tempdir.h"
#include "update/updater.h"

#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// The options the config text is checked against: db, http-port and listen take a value, while
// demo is a bare flag.
const QList<QCommandLineOption> &serverOptions()
{
    // Static, so the returned reference stays valid for every caller.
    static const QList<QCommandLineOption> options{
        {QStringLiteral("db"), QString(), QStringLiteral("FILE")},
        {QStringLiteral("demo"), QString()},
        {QStringLiteral("http-port"), QString(), QStringLiteral("PORT")},
        {QStringLiteral("listen"), QString(), QStringLiteral("ADDR")},
    };
    return options;
}

TEST(FleetdConfig, LinesBecomeOptionsBeforeTheCommandLine)
{
    QString error;
    // The text mixes '#' and ';' comments, a blank line, padding around key and value, and a CRLF
    // ending. Each setting must come out as one argument in file order, with demo = yes becoming
    // the bare --demo.
    const std::optional<QStringList> args =
        ConfigTextArguments("# comment\n; another\n\n  listen = any \r\nhttp-port=30001\ndemo = yes\ndb = "
                            "/var/lib/fleetd/\xb3\xb5.db\n",
                            serverOptions(), &error);
    ASSERT_TRUE(args) << error.toStdString();
    EXPECT_EQ(*args, (QStringList{QStringLiteral("--listen=any"), QStringLiteral("--http-port=30001"),
                                  QStringLiteral("--demo"), QStringLiteral("--db=/var/lib/fleetd/车.db")}));
    // demo = no adds no argument: the result is an empty list, not a failure.
    const std::optional<QStringList> off = ConfigTextArguments("demo = no\n", serverOptions(), &error);
    ASSERT_TRUE(off);
    EXPECT_TRUE(off->isEmpty());
}

// Each bad text must make ConfigTextArguments return nullopt and give an error naming the 1-based
// line. config is not among the options passed, so it is refused like any other unknown key.
TEST(FleetdConfig, MistakesNameTheirLine)
{
    const struct
    {
        QByteArray text;
        const char *error;
    } cases[] = {
        {"listen = any\nport = 1\n", "line 2: unknown key \"port\""},
        {"listen = any\nlisten = 127.0.0.1\n", "line 2: \"listen\" given twice"},
        {"http-port\n", "line 1: \"key = value\" expected"},
        {"= 5\n", "line 1: \"key = value\" expected"},
        {"demo = maybe\n", "line 1: \"demo\" takes yes or no"},
        {"db =\n", "line 1: \"db\" has no value"},
        {"config = /etc/other.conf\n", "line 1: unknown key \"config\""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        QString error;
        EXPECT_FALSE(ConfigTextArguments(c.text, serverOptions(), &error));
        EXPECT_EQ(error, QString::fromUtf8(c.error));
    }
}

// The fleetd program: the command line wins over the file, a wrong file stops it.
TEST(FleetdConfig, TheProgramReadsItsFile)
{
    TestFolder dir;
    // Link and jt808 ports of 0 let the kernel choose. The db path points into the test folder, so
    // the file's creation below shows the file's settings were used.
    dir.write(QStringLiteral("good.conf"),
              QStringLiteral("listen = 127.0.0.1\nlink-port = 0\njt808-port = 0\nhttp-port = 99999\ndb = %1\n")
                  .arg(dir.path(QStringLiteral("s.db")))
                  .toUtf8());
    dir.write(QStringLiteral("bad.conf"), "listen = 127.0.0.1\n\nhttp-prot = 0\n");

    QProcess bad;
    bad.start(QStringLiteral(FLEETD_BINARY),
              {QStringLiteral("--config"), dir.path(QStringLiteral("bad.conf"))});
    ASSERT_TRUE(bad.waitForFinished(30000));
    // A wrong config file must stop the program with exit code 2.
    EXPECT_EQ(bad.exitCode(), 2);
    EXPECT_TRUE(bad.readAllStandardError().contains("bad.conf:3: unknown key \"http-prot\""));

    // http-port 99999 in the file would be refused; the command line's 0 wins.
    QProcess good;
    good.start(QStringLiteral(FLEETD_BINARY),
               {QStringLiteral("--config"), dir.path(QStringLiteral("good.conf")),
                QStringLiteral("--http-port"), QStringLiteral("0")});
    QByteArray out;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            // readAllStandardOutput returns only what arrived since the last call, so output is
            // gathered across polls. The wait also ends if the process exits, so a crash fails at
            // once rather than after 60 s.
            out += good.readAllStandardOutput();
            return out.contains("http port:") || good.state() == QProcess::NotRunning;
        },
        60000));
    EXPECT_TRUE(out.contains("http port:")) << good.readAllStandardError().toStdString();
    EXPECT_TRUE(QFile::exists(dir.path(QStringLiteral("s.db"))));
    // Terminated and waited for, so the process does not outlive the test.
    good.terminate();
    EXPECT_TRUE(good.waitForFinished(30000));
}

// The update folder route serves plain files of the folder and nothing else.
TEST(FleetdUpdateFolder, ServesOnlyTheFolder)
{
    TestFolder dir;
    // Only checkver.txt is a plain file directly inside the served folder. inner.txt sits in a
    // subfolder, and secret.txt is beside the folder.
    dir.write(QStringLiteral("update/checkver.txt"), "fleet-console 139\n");
    dir.write(QStringLiteral("update/sub/inner.txt"), "inner");
    dir.write(QStringLiteral("secret.txt"), "secret");
    QProcess fleetd;
    // Every port is 0, so the kernel picks free ones.
    fleetd.start(QStringLiteral(FLEETD_BINARY),
                 {QStringLiteral("--db"), dir.path(QStringLiteral("s.db")), QStringLiteral("--link-port"),
                  QStringLiteral("0"), QStringLiteral("--jt808-port"), QStringLiteral("0"), QStringLiteral("--http-port"), QStringLiteral("0"),
                  QStringLiteral("--update-dir"), dir.path(QStringLiteral("update"))});
    QByteArray out;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            out += fleetd.readAllStandardOutput();
            // Waits for the end of the line, so the port number is never read cut short.
            return out.contains("http port:") && out.endsWith('\n');
        },
        60000));
    // at + 10 skips the ten characters of "http port:". For "http port: 41234\n", the rest up to
    // the newline, " 41234", trims and parses to 41234.
    const qsizetype at = out.indexOf("http port:");
    const QString base = QStringLiteral("http://127.0.0.1:%1/dbserver/")
                             .arg(out.mid(at + 10, out.indexOf('\n', at) - at - 10).trimmed().toInt());

    Updater client(Updater::Options{});
    const struct
    {
        QString path;
        QByteArray body; // empty: must fail
    } cases[] = {
        {QStringLiteral("up3g/checkver.txt"), "fleet-console 139\n"},
        {QStringLiteral("up/checkver.txt"), "fleet-console 139\n"},
        {QStringLiteral("up3g/missing.txt"), QByteArray()},
        {QStringLiteral("up3g/sub/inner.txt"), QByteArray()},
        {QStringLiteral("up3g/sub"), QByteArray()},
        {QStringLiteral("up3g/..%2fsecret.txt"), QByteArray()},
        {QStringLiteral("up3g/%2e%2e/secret.txt"), QByteArray()},
        {QStringLiteral("up3g/.hidden"), QByteArray()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        QByteArray body;
        QString error;
        const bool ok = client.fetch(base + c.path, 1024, &body, &error);
        // An empty expected body means the fetch must fail; otherwise it must succeed and return
        // exactly that body.
        EXPECT_EQ(ok, !c.body.isEmpty()) << error.toStdString();
        if (ok)
            EXPECT_EQ(body, c.body);
    }
    fleetd.terminate();
    EXPECT_TRUE(fleetd.waitForFinished(30000));
}

// A console in an installation (bin/ beside share/fleet-console/) keeps its files in the XDG
// folder even where it could write beside itself; a build tree's console keeps them there.
TEST(InstalledConsole, KeepsItsFilesInTheXdgFolder)
{
    // Two trees: an installation with bin beside share/fleet-console, and a build tree with only
    // bin.
    TestFolder dir;
    QDir().mkpath(dir.path(QStringLiteral("installed/bin")));
    QDir().mkpath(dir.path(QStringLiteral("installed/share/fleet-console")));
    QDir().mkpath(dir.path(QStringLiteral("build/bin")));
    const QString xdg = dir.path(QStringLiteral("xdg"));
    const struct
    {
        QString exeDir;
        QStringList args;
        QString expected;
    } cases[] = {
        {dir.path(QStringLiteral("installed/bin")),
         {QStringLiteral("fleet-console")},
         xdg + QStringLiteral("/fleet-console/")},
        {dir.path(QStringLiteral("installed/bin")),
         {QStringLiteral("fleet-console"), QStringLiteral("--demo")},
         xdg + QStringLiteral("/fleet-console/demo/")},
        {dir.path(QStringLiteral("build/bin")),
         {QStringLiteral("fleet-console")},
         dir.path(QStringLiteral("build/bin/"))},
        {dir.path(QStringLiteral("installed/bin")),
         {QStringLiteral("fleet-console"), QStringLiteral("--app-dir"), dir.path(QStringLiteral("mine"))},
         dir.path(QStringLiteral("mine/"))},
    };
    // The cases cover four layouts: an installation uses the XDG folder, --demo adds a demo
    // subfolder, a build tree keeps its own bin, and --app-dir overrides even an installation.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args.join(QLatin1Char(' ')).toStdString());
        AppFolderInputs in;
        in.arguments = c.args;
        in.executableDir = c.exeDir;
        in.xdgDataHome = xdg;
        in.programName = QStringLiteral("fleet-console");
        // The expected path is cleaned and given one trailing slash, the form the result is
        // compared in.
        EXPECT_EQ(ResolveAppFolder(in), QDir::cleanPath(c.expected) + QLatin1Char('/'));
    }
}

} // namespace
