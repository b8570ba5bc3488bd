// fleetctl's map subcommands as an administrator runs them.
#include "support/tempdir.h"

#include <QDir>
#include <QProcess>

#include <gtest/gtest.h>

namespace {

// One run of the tool: its exit code and its standard output and error, decoded as UTF-8.
struct ToolRun
{
    int exitCode;
    QString out;
    QString err;
};

// Runs the built fleetctl with the given arguments and waits up to 20 seconds; a timeout is
// recorded as a test failure, but the exit code and output read so far are still returned.
ToolRun fleetctl(const QStringList &args)
{
    QProcess p;
    p.start(QStringLiteral(FLEETCTL_PATH), args);
    EXPECT_TRUE(p.waitForFinished(20000));
    return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()), QString::fromUtf8(p.readAllStandardError())};
}

TEST(FleetctlMap, Conversions)
{
    struct Case { QStringList args; int code; const char *out; };
    // Exit 1 for a value that is not a number, is NaN or is out of range; exit 2 for a missing
    // argument. Failing runs must print nothing to standard output.
    const Case cases[] = {
        {{"wgs2map", "113.60745", "34.76917"}, 0, "113.61350,34.76798\n"},
        {{"map2wgs", "113.6135", "34.76798"}, 0, "113.60745,34.76917\n"},
        {{"wgs2map", "east", "34.7"}, 1, ""},
        {{"map2wgs", "113.6", "nan"}, 1, ""},
        {{"wgs2map", "1e9", "34.7"}, 1, ""},
        {{"wgs2map", "113.6"}, 2, ""},
    };
    for (const Case &c : cases) {
        // All cases share one test, so each failure is labelled with its command line.
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const ToolRun r = fleetctl(c.args);
        EXPECT_EQ(r.exitCode, c.code) << r.err.toStdString();
        EXPECT_EQ(r.out, QString::fromUtf8(c.out));
        if (c.code != 0)
            EXPECT_FALSE(r.err.isEmpty());
    }
}

TEST(FleetctlMap, PackAndUnpack)
{
    TestFolder dir;
    dir.write("pages/51map.htm", "<html>51</html>");
    dir.write("pages/mapres/images/car2/car0.png", "png");
    const ToolRun pack = fleetctl({"pack", dir.path("pages"), dir.path("map.bin")});
    ASSERT_EQ(pack.exitCode, 0) << pack.err.toStdString();
    // The byte count printed must match the size of the container actually written.
    EXPECT_EQ(pack.out, QStringLiteral("2 files, %1 bytes\n").arg(QFileInfo(dir.path("map.bin")).size()));

    const ToolRun unpack = fleetctl({"unpack", dir.path("map.bin"), dir.path("out")});
    EXPECT_EQ(unpack.exitCode, 0) << unpack.err.toStdString();
    EXPECT_EQ(unpack.out, QStringLiteral("51map.htm\nmapres/images/car2/car0.png\n"));
    EXPECT_EQ(dir.read("out/51map.htm"), QByteArray("<html>51</html>"));

    // A broken container: the files before the break are written, the end is reported.
    QByteArray broken = dir.read("map.bin");
    broken[10 + 285 + 15 + 1] = 'X'; // the second entry's tag
    dir.write("broken.bin", broken);
    const ToolRun bad = fleetctl({"unpack", dir.path("broken.bin"), dir.path("out2")});
    EXPECT_EQ(bad.exitCode, 1);
    // Only the entry before the corrupted tag is extracted and listed.
    EXPECT_EQ(bad.out, QStringLiteral("51map.htm\n"));
    EXPECT_TRUE(bad.err.contains("KELOMAR")) << bad.err.toStdString();

    // A missing input folder or container exits with 1.
    EXPECT_EQ(fleetctl({"pack", dir.path("missing"), dir.path("x.bin")}).exitCode, 1);
    EXPECT_EQ(fleetctl({"unpack", dir.path("missing.bin"), dir.path("out3")}).exitCode, 1);
}

} // namespace
