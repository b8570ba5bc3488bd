// fleetd --demo and the video server it starts from its own folder: a copy of fleetd with a
// stand-in fleet-video beside it whose start the test lets finish at once, late or never.
#include "support/tempdir.h"

#include <QFile>
#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// True while the process runs (a zombie waiting for its parent counts as ended).
bool running(pid_t pid)
{
    // kill() with signal 0 sends nothing and only reports whether the pid can be signalled. A pid
    // of 0 or less is rejected first, because kill() would then address a process group. The pid
    // comes from a toInt() that yields 0 for an empty or unreadable bin/pid.
    if (pid <= 0 || ::kill(pid, 0) != 0)
        return false;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = stat.readAll();
    // /proc/PID/stat reads "pid (comm) state ...", and comm may itself hold spaces or parentheses,
    // so the last ')' is searched. For "1234 (fleet-video) Z 1" close is 17 and mid(19, 1) is "Z".
    // Without a ')' the process counts as running.
    const qsizetype close = text.lastIndexOf(')');
    return close < 0 || text.mid(close + 2, 1) != "Z";
}

} // namespace

TEST(DemoVideo, FleetdReportsAVideoServerThatIsReadyLateAndStopsItWhenItStops)
{
    // The three moments at which bin/ready may appear for the video server the test starts.
    enum class Start { AtOnce, AfterFleetdWentOn, Never };
    const struct
    {
        const char *name;
        Start start;
    } cases[] = {
        {"ready at once", Start::AtOnce},
        {"ready only after fleetd went on", Start::AfterFleetdWentOn},
        {"never ready", Start::Never},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each case, so the bin/ready and bin/stopped of one case cannot decide
        // the next.
        TestFolder dir;
        const QString bin = dir.path(QStringLiteral("bin/"));
        ASSERT_TRUE(QDir().mkpath(bin));
        // fleetd and the program copied as fleet-video share one bin folder, since --demo starts
        // the video server from fleetd's own folder.
        ASSERT_TRUE(QFile::copy(QStringLiteral(FLEETD_BINARY), bin + QStringLiteral("fleetd")));
        ASSERT_TRUE(QFile::copy(QStringLiteral(VIDEO_STANDIN_BINARY), bin + QStringLiteral("fleet-video")));
        for (const char *program : {"fleetd", "fleet-video"})
            ASSERT_TRUE(QFile::setPermissions(bin + QLatin1String(program),
                                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        // Only the AfterFleetdWentOn case writes into this FIFO, and only once fleetd has printed
        // its ports.
        ASSERT_EQ(::mkfifo(QFile::encodeName(bin + QStringLiteral("load")).constData(), 0600), 0);
        // Only this case has bin/ready before fleetd starts; the others start with no such file.
        if (c.start == Start::AtOnce)
            dir.write(QStringLiteral("bin/ready"), "");

        QProcess fleetd;
        fleetd.setProgram(bin + QStringLiteral("fleetd"));
        // Port 0 for link, JT808 and HTTP, so parallel runs do not clash; the chosen ports are
        // read back from fleetd's output.
        fleetd.setArguments({QStringLiteral("--demo"), QStringLiteral("--db"),
                             dir.path(QStringLiteral("fleet.db")), QStringLiteral("--vehicles"),
                             QStringLiteral("3"), QStringLiteral("--link-port"), QStringLiteral("0"), QStringLiteral("--jt808-port"), QStringLiteral("0"),
                             QStringLiteral("--http-port"), QStringLiteral("0")});
        fleetd.start();
        QByteArray out;
        // Output may arrive in pieces, so it is gathered until the HTTP port line is in and the
        // last line is complete, for up to 60 s. On timeout, both streams go into the failure
        // message.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                out += fleetd.readAllStandardOutput();
                return out.contains("http port:") && out.endsWith('\n');
            },
            60000))
            << out.toStdString() << fleetd.readAllStandardError().toStdString();
        // The video server is expected to be running once fleetd has reported its HTTP port.
        const pid_t video = pid_t(dir.read(QStringLiteral("bin/pid")).trimmed().toInt());
        ASSERT_TRUE(running(video));

        // When ready at once, the video port must be announced among the startup lines; in the
        // other two cases it must not be announced yet.
        if (c.start == Start::AtOnce) {
            // Before the other port lines, where the console reads it.
            EXPECT_TRUE(out.contains("video port: 4242\nlink port: ")) << out.toStdString();
        } else {
            EXPECT_FALSE(out.contains("video port:")) << out.toStdString();
        }
        if (c.start == Start::AfterFleetdWentOn) {
            // O_NONBLOCK makes opening a FIFO with no reader fail at once (POSIX ENXIO) instead of
            // hanging the test; ASSERT_GE catches that.
            const int load =
                ::open(QFile::encodeName(bin + QStringLiteral("load")).constData(), O_WRONLY | O_NONBLOCK);
            ASSERT_GE(load, 0);
            ASSERT_EQ(::write(load, "\n", 1), 1);
            ::close(load);
            // The video port line must now follow, within 20 s, in output that fleetd prints after
            // its startup lines.
            EXPECT_TRUE(QTest::qWaitFor(
                [&] {
                    out += fleetd.readAllStandardOutput();
                    return out.contains("video port: 4242\n");
                },
                20000))
                << out.toStdString();
        }

        ::kill(pid_t(fleetd.processId()), SIGTERM);
        // SIGTERM must lead to a normal exit with code 0 within 60 s.
        ASSERT_TRUE(fleetd.waitForFinished(60000));
        EXPECT_EQ(fleetd.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(fleetd.exitCode(), 0);
        // Checked after fleetd ended: its video server must not survive it, in any of the three
        // cases.
        EXPECT_FALSE(running(video)) << "fleet-video outlived fleetd";
        // A ready video server is asked to stop (it finishes its recordings); one still reading
        // its vehicles has nothing to finish.
        EXPECT_EQ(dir.exists(QStringLiteral("bin/stopped")), c.start != Start::Never);
        // Cleans up after a failed expectation, so a leftover process does not outlive the case.
        if (running(video))
            ::kill(video, SIGKILL);
    }
}
