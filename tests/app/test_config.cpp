/*
 * Runs ConfigStore against real files in a fresh temporary folder and checks the exact bytes on
 * disk. The reads only look in the [sys] section, and writes keep every other byte. The tests also
 * cover file rights, hand edits made while the program runs, failure on missing folders or
 * unreadable files, the section-header fix-up, and a writer process killed partway through. Raw
 * content goes in through dir.write and comes back through dir.read. The rights and kill tests
 * rely on POSIX calls and on a separate writer program.
 */
#include "app/configstore.h"
#include "app/gbk.h"
#include "support/tempdir.h"

#include <QProcess>
#include <QRandomGenerator>
#include <QThread>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Each test gets its own TestFolder, so files written by one test never show up in another.
class ConfigTest : public ::testing::Test
{
protected:
    // Only builds the path; the file need not exist until a write or dir.write makes it.
    QString file() const { return dir.path(QStringLiteral("config.properties")); }
    TestFolder dir;
};

TEST_F(ConfigTest, ReadsSectionSysOnly)
{
    // A line before any header, an [other] section and a second, upper-case [SYS] header let the
    // cases tell apart section matching, case folding and which section a key must come from.
    dir.write(QStringLiteral("config.properties"),
              "; a comment\r\n"
              "orphan=before any section\r\n"
              "[sys]\r\n"
              "ServerIP = 10.1.2.3 \r\n"
              "alarmtype=" + Gbk::encode(QStringLiteral("超速报警,手动报警")) + "\r\n"
              "empty=\r\n"
              "[other]\r\n"
              "serverport=9999\r\n"
              "[SYS]\r\n"
              "serverport=7102\r\n");
    const ConfigStore config(file());
    // dflt is what ReadConfig returns when the key is absent from the sys section. The "empty"
    // case shows that a key present with no value returns an empty string, not the default.
    struct Case { const char *name; const char *dflt; QString expected; };
    const Case cases[] = {
        {"serverip", "", QStringLiteral("10.1.2.3")},      // names ignore case, values trimmed
        {"SERVERIP", "", QStringLiteral("10.1.2.3")},
        {"alarmtype", "", QStringLiteral("超速报警,手动报警")}, // GBK value
        {"empty", "d", QString()},                          // present but empty is not missing
        {"missing", "d", QStringLiteral("d")},
        {"orphan", "d", QStringLiteral("d")},               // outside any section
        {"serverport", "d", QStringLiteral("7102")},        // other sections do not count
    };
    for (const Case &c : cases)
        EXPECT_EQ(config.ReadConfig(QLatin1String(c.name), QLatin1String(c.dflt)), c.expected) << c.name;
}

TEST_F(ConfigTest, FirstWriteCreatesTheFile)
{
    ConfigStore config(file());
    // Making a ConfigStore does not create the file; only the first write does.
    EXPECT_FALSE(config.exists());
    ASSERT_TRUE(config.WriteConfig(QStringLiteral("DataServer"), QStringLiteral("http://h:30001/x")));
    // A new file gets the [sys] header and CRLF line ends.
    EXPECT_EQ(dir.read(QStringLiteral("config.properties")), "[sys]\r\nDataServer=http://h:30001/x\r\n");
}

// The file keeps the remembered credentials: owner only, also when it was made by hand with
// wider rights.
TEST_F(ConfigTest, FileIsOwnerOnly)
{
    // With umask 022, a plain create would give 0644. Expecting 0600 shows the store sets the mode
    // itself.
    const mode_t old = ::umask(022);
    ConfigStore config(file());
    ASSERT_TRUE(config.WriteConfig(QStringLiteral("username"), QStringLiteral("0011")));
    struct stat st{};
    ASSERT_EQ(::stat(file().toLocal8Bit().constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The mode is widened by hand so the next write must narrow it again, not only set it on
    // creation.
    ASSERT_EQ(::chmod(file().toLocal8Bit().constData(), 0644), 0);
    ASSERT_TRUE(config.WriteConfig(QStringLiteral("password"), QStringLiteral("0022")));
    ASSERT_EQ(::stat(file().toLocal8Bit().constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ::umask(old);
}

TEST_F(ConfigTest, WritesKeepEverythingElseByteForByte)
{
    // These bytes are not valid GBK, so a store that decoded and re-encoded the file would change
    // them. The expectation below demands they come back unchanged.
    const QByteArray odd = "\xff\xfe\x81 broken gbk";
    dir.write(QStringLiteral("config.properties"),
              "[sys]\r\n"
              "# hand-written note\r\n"
              "MapType=1\r\n"
              "junk line without equals\r\n"
              "raw=" + odd + "\r\n"
              "\r\n"
              "[video]\r\n"
              "x=1\r\n");
    ConfigStore config(file());
    // "maptype" matches the existing "MapType" line with case ignored. That line is rewritten in
    // place with its own spelling. The new key username goes at the end of the sys section, before
    // the blank line that leads to [video].
    ASSERT_TRUE(config.WriteConfig(QStringLiteral("maptype"), QStringLiteral("5")));
    ASSERT_TRUE(config.WriteConfig(QStringLiteral("username"), QStringLiteral("调度员")));
    EXPECT_EQ(dir.read(QStringLiteral("config.properties")),
              "[sys]\r\n"
              "# hand-written note\r\n"
              "MapType=5\r\n"
              "junk line without equals\r\n"
              "raw=" + odd + "\r\n"
              "username=" + Gbk::encode(QStringLiteral("调度员")) + "\r\n"
              "\r\n"
              "[video]\r\n"
              "x=1\r\n");
    // A fresh store reads from disk using an upper-case name, so the GBK value really went through
    // the file.
    EXPECT_EQ(ConfigStore(file()).ReadConfig(QStringLiteral("USERNAME")), QStringLiteral("调度员"));
}

TEST_F(ConfigTest, SectionAddedWhenMissingAndLineBreaksFlattened)
{
    dir.write(QStringLiteral("config.properties"), "[other]\r\na=1\r\n");
    ConfigStore config(file());
    // The value carries CR, LF and a fake header. Each line-break character becomes a space
    // ("\r\n" turns into two spaces), so the value cannot open a new section or key. The missing
    // [sys] is appended after a blank line.
    ASSERT_TRUE(config.WriteConfig(QStringLiteral("showdlg"), QStringLiteral("1\r\n[evil]\nx=2")));
    EXPECT_EQ(dir.read(QStringLiteral("config.properties")),
              "[other]\r\na=1\r\n\r\n[sys]\r\nshowdlg=1  [evil] x=2\r\n");
    // No key x may exist, which confirms the injected "[evil]" text stayed inside the value.
    EXPECT_EQ(config.ReadConfig(QStringLiteral("x"), QStringLiteral("none")), QStringLiteral("none"));
}

TEST_F(ConfigTest, SeesEditsMadeWhileRunning)
{
    ConfigStore config(file());
    config.WriteConfig(QStringLiteral("autopos"), QStringLiteral("0"));
    EXPECT_EQ(config.ReadConfig(QStringLiteral("autopos")), QStringLiteral("0"));
    // The short pause puts the hand edit at a later moment than the store's own write. The reads
    // after it must see the new, LF-only content.
    QThread::msleep(5);
    dir.write(QStringLiteral("config.properties"), "[sys]\nautopos=1\nextra=yes\n");
    EXPECT_EQ(config.ReadConfig(QStringLiteral("autopos")), QStringLiteral("1"));
    EXPECT_EQ(config.ReadConfig(QStringLiteral("extra")), QStringLiteral("yes"));
}

TEST_F(ConfigTest, UnwritableFolderReportsFailure)
{
    // The folder does not exist and is not created. The write reports false, and the read falls
    // back to its default.
    ConfigStore config(dir.path(QStringLiteral("no/such/folder/config.properties")));
    EXPECT_FALSE(config.WriteConfig(QStringLiteral("a"), QStringLiteral("b")));
    EXPECT_EQ(config.ReadConfig(QStringLiteral("a"), QStringLiteral("d")), QStringLiteral("d"));
}

// A file that exists but cannot be read is never replaced by one holding only the new key.
// Root reads every file, so as root the check runs in a child that has become "nobody".
TEST_F(ConfigTest, UnreadableFileIsNotWrittenOver)
{
    const QByteArray original = "[sys]\r\nserverip=10.1.1.1\r\nusername=alice\r\n";
    dir.write(QStringLiteral("config.properties"), original);
    const QByteArray path = QFile::encodeName(file());
    // Used as both user and group id of the child that checks the store without root rights.
    const uid_t nobody = 65534;
    const bool root = ::geteuid() == 0;
    // Mode 0 makes the file unreadable to any process that is not root.
    ASSERT_EQ(::chmod(path.constData(), 0), 0);
    if (root) {
        // The child will own both the folder and the file after dropping rights. A refusal to
        // write must then come from the store, not from the file system blocking access to the
        // folder.
        ASSERT_EQ(::chown(QFile::encodeName(dir.path()).constData(), nobody, nobody), 0);
        ASSERT_EQ(::chown(path.constData(), nobody, nobody), 0);
    }
    // Returns 0 only when readable() is false and all three write paths refuse. Codes 1 to 4 name
    // the step that wrongly went through, and they survive the trip through the child's exit
    // status.
    const auto check = [&]() -> int {
        ConfigStore config(file());
        if (config.readable())
            return 1;
        if (config.WriteConfig(QStringLiteral("serverport"), QStringLiteral("7101")))
            return 2;
        if (config.writeValues(QStringLiteral("sys"), {{QStringLiteral("a"), QStringLiteral("b")}}))
            return 3;
        if (config.FixUpSectionHeader())
            return 4;
        return 0;
    };
    int outcome = -1;
    if (!root) {
        outcome = check();
    } else {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The group is dropped before the user, because after setuid the process may no longer
            // change its group. _exit skips the test framework's exit handlers in the child, and
            // code 9 marks a failed drop.
            if (::setgid(nobody) != 0 || ::setuid(nobody) != 0)
                ::_exit(9);
            ::_exit(check());
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        outcome = WEXITSTATUS(status);
    }
    EXPECT_EQ(outcome, 0);
    // Read access is given back so dir.read can show that the bytes still equal original.
    ASSERT_EQ(::chmod(path.constData(), 0600), 0);
    EXPECT_EQ(dir.read(QStringLiteral("config.properties")), original);

    // Readable again: writes go through and keep the other keys.
    ConfigStore config(file());
    EXPECT_TRUE(config.readable());
    EXPECT_TRUE(config.WriteConfig(QStringLiteral("serverport"), QStringLiteral("7101")));
    EXPECT_EQ(config.ReadConfig(QStringLiteral("username")), QStringLiteral("alice"));
}

TEST_F(ConfigTest, SectionHeaderFixUp)
{
    // changed is what FixUpSectionHeader must return, and after is the expected file.
    struct Case { QByteArray before; bool changed; QByteArray after; };
    // A file without a header gets [sys] put in front. A first line of [sys] with CRLF or LF ends
    // stays as it is. [SYS] counts as no header for the fix-up, so [sys] is added above it. An
    // empty file stays empty and is not reported as changed.
    const Case cases[] = {
        {"serverip=1.2.3.4\r\n", true, "[sys]\r\nserverip=1.2.3.4\r\n"},
        {"[sys]\r\nserverip=1.2.3.4\r\n", false, "[sys]\r\nserverip=1.2.3.4\r\n"},
        {"[sys]\nserverip=1.2.3.4\n", false, "[sys]\nserverip=1.2.3.4\n"},
        {"[SYS]\r\nserverip=1.2.3.4\r\n", true, "[sys]\r\n[SYS]\r\nserverip=1.2.3.4\r\n"},
        {"", false, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.before.toStdString());
        dir.write(QStringLiteral("config.properties"), c.before);
        ConfigStore config(file());
        // This read happens before the fix-up, so a file that starts with a key yields the default
        // "-".
        const QString before = config.ReadConfig(QStringLiteral("serverip"), QStringLiteral("-"));
        EXPECT_EQ(config.FixUpSectionHeader(), c.changed);
        EXPECT_EQ(dir.read(QStringLiteral("config.properties")), c.after);
        if (!c.before.isEmpty())
            EXPECT_EQ(config.ReadConfig(QStringLiteral("serverip")), QStringLiteral("1.2.3.4"));
        // Keys in front of the first header are not found until the fix-up.
        if (c.before.startsWith("serverip"))
            EXPECT_EQ(before, QStringLiteral("-"));
    }
    // A missing file makes the fix-up return false, and no file is created.
    ConfigStore missing(dir.path(QStringLiteral("absent.properties")));
    EXPECT_FALSE(missing.FixUpSectionHeader());
    EXPECT_FALSE(dir.exists(QStringLiteral("absent.properties")));
}

// A writer process is killed at random moments while it rewrites the file; every time the
// file must still hold all its keys with a value the writer really wrote.
TEST_F(ConfigTest, SurvivesKillAtAnyMoment)
{
    auto *rng = QRandomGenerator::global();
    int lastSeen = -1;
    for (int round = 0; round < 12; ++round) {
        QProcess writer;
        writer.start(QStringLiteral(CONFIG_WRITER_PATH), {file()});
        ASSERT_TRUE(writer.waitForStarted());
        // The writer prints a line once its first full write is done, so a kill always hits a file
        // that already holds every key.
        ASSERT_TRUE(writer.waitForReadyRead(10000)); // first write done
        QThread::msleep(rng->bounded(5, 60));
        ::kill(pid_t(writer.processId()), SIGKILL);
        writer.waitForFinished();

        const ConfigStore config(file());
        for (int k = 0; k < 20; ++k) {
            EXPECT_EQ(config.ReadConfig(QStringLiteral("fixed%1").arg(k)),
                      QStringLiteral("值%1 stays the same").arg(k));
        }
        bool ok = false;
        const int counter = config.ReadConfig(QStringLiteral("counter")).toInt(&ok);
        // On failure, the first 200 bytes of the file are printed to show what a torn write left
        // behind.
        ASSERT_TRUE(ok) << dir.read(QStringLiteral("config.properties")).left(200).toStdString();
        EXPECT_GE(counter, 0);
        // "mirror" is written just before "counter": equal, or one ahead after a kill between.
        const int mirror = config.ReadConfig(QStringLiteral("mirror")).toInt(&ok);
        ASSERT_TRUE(ok);
        // Since mirror is written first, a kill between the two writes leaves, for example, mirror
        // 8 with counter 7. Any other gap means a write was lost or torn.
        EXPECT_TRUE(mirror == counter || mirror == counter + 1) << mirror << " " << counter;
        lastSeen = counter;
    }
    // lastSeen holds the last round's counter, so this shows that round's writer got beyond its
    // first value.
    EXPECT_GT(lastSeen, 0);
}

} // namespace
