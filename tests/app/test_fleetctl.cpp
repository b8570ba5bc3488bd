// fleetctl as an administrator runs it: the real program, its output and exit codes.
#include <QProcess>

#include <gtest/gtest.h>

namespace {

struct ToolRun
{
    int exitCode;
    QString out;
    QString err;
};

// Writes input to the program and then closes its standard input, so a "-" argument sees end of
// input. Waits up to 10 seconds and decodes both output streams as UTF-8.
ToolRun fleetctl(const QStringList &args, const QByteArray &input = QByteArray())
{
    QProcess p;
    p.start(QStringLiteral(FLEETCTL_PATH), args);
    p.write(input);
    p.closeWriteChannel();
    EXPECT_TRUE(p.waitForFinished(10000));
    return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()),
            QString::fromUtf8(p.readAllStandardError())};
}

TEST(Fleetctl, Commands)
{
    // Exit code 0 means success, 1 means text the cipher refuses, and 2 means an unknown command
    // or none at all. With "-", the text comes from standard input without its final newline:
    // "admin\n" enciphers like "admin".
    struct Case { QStringList args; QByteArray input; int code; const char *out; };
    const Case cases[] = {
        {{"encipher", "a"}, {}, 0, "e6723ff8a1a84d86\n"},
        {{"encipher", "郑州公交"}, {}, 0, "bffca4719e89a181\n"},
        {{"encipher", "-"}, "admin\n", 0, "8e9eee3ca1cd594d\n"},
        {{"decipher", "BFFCA4719E89A181"}, {}, 0, "郑州公交\n"},
        {{"decipher", "8463e4112b11b436a0a7510d01dbd040"}, {}, 0, "123456789\n"},
        {{"pinyin", "郑州公交"}, {}, 0, "ZZGJ\n"},
        {{"pinyin", "豫A12345"}, {}, 0, "Y\n"},
        {{"--key", "otherkey", "decipher", "-"}, {}, 0, "\n"}, // empty in, empty out
        {{"decipher", "e6723ff8a1a84d8"}, {}, 1, ""},      // not whole blocks
        {{"decipher", "zz723ff8a1a84d86"}, {}, 1, ""},     // not hexadecimal
        {{"encipher", "-"}, QByteArray("abc\0", 4), 1, ""}, // last byte zero
        {{"frobnicate", "x"}, {}, 2, ""},
        {{}, {}, 2, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const ToolRun r = fleetctl(c.args, c.input);
        EXPECT_EQ(r.exitCode, c.code) << r.err.toStdString();
        EXPECT_EQ(r.out, QString::fromUtf8(c.out));
        if (c.code != 0)
            EXPECT_FALSE(r.err.isEmpty());
    }
    // A trailing zero byte must produce this exact message on standard error.
    EXPECT_TRUE(fleetctl({"encipher", "-"}, QByteArray("abc\0", 4)).err.contains("Error: the last char is NULL char."));
}

TEST(Fleetctl, KeyOptionRoundTrip)
{
    const ToolRun enc = fleetctl({"--key", "k2", "encipher", "调度"});
    ASSERT_EQ(enc.exitCode, 0);
    // trimmed removes the newline from the first run's output before it is passed back as an
    // argument.
    const ToolRun dec = fleetctl({"--key", "k2", "decipher", enc.out.trimmed()});
    EXPECT_EQ(dec.out, QStringLiteral("调度\n"));
}

} // namespace
