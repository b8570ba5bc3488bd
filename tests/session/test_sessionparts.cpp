/*
 * Tests the parts of a session that need no window: the login form's field checks and the login it
 * remembers in the configuration, enciphered with the shell's key; the update check's reading of
 * an offered version and its folder address; and the demo server's reading of its user lines and
 * how much of its output it keeps. Each test that touches files works in its own temporary folder,
 * and the stored-login test starts a fresh AppShell on the same folder to see what a later start
 * of the console would read.
 */
#include "app/appshell.h"
#include "app/cipher.h"
#include "app/configstore.h"
#include "session/demoserver.h"
#include "session/loginform.h"
#include "session/updatecheck.h"
#include "support/tempdir.h"

#include <QFile>
#include <QTest>

#include <gtest/gtest.h>

namespace {

TEST(LoginForm, ChecksAndRemembered)
{
    // An empty user is reported before the password is looked at.
    EXPECT_EQ(LoginForm::Check("", "secret"), LoginForm::Problem::NoUser);
    // Length is counted in GBK bytes: "ab" is 2 bytes and fails, "abc" is 3 and passes, so at
    // least 3 bytes are needed; one Chinese character (2 bytes) fails and two (4 bytes) pass.
    EXPECT_EQ(LoginForm::Check("u", "ab"), LoginForm::Problem::NoPassword);
    EXPECT_EQ(LoginForm::Check("u", "密"), LoginForm::Problem::NoPassword); // 2 GBK bytes
    EXPECT_EQ(LoginForm::Check("u", "密码"), LoginForm::Problem::None);    // 4 GBK bytes
    EXPECT_EQ(LoginForm::Check("u", "abc"), LoginForm::Problem::None);

    TestFolder dir;
    AppShell shell(dir.path());
    EXPECT_TRUE(LoginForm::Load(shell).user.isEmpty());
    // The user name is stored as the hex of its enciphered form, made with the shell's own cipher.
    shell.config().WriteConfig("username", *shell.cipher().EncryptHex("调度"));
    shell.config().WriteConfig("password", "");
    // With an empty stored password the form does not tick "remember"; a stored password ticks it.
    LoginForm::Remembered r = LoginForm::Load(shell);
    EXPECT_EQ(r.user, "调度");
    EXPECT_FALSE(r.remember);
    shell.config().WriteConfig("password", *shell.cipher().EncryptHex("pw123"));
    r = LoginForm::Load(shell);
    EXPECT_EQ(r.password, "pw123");
    EXPECT_TRUE(r.remember);
    EXPECT_FALSE(r.wrongKey);
}

TEST(LoginForm, StoredLoginAndTheKey)
{
    // A hand-written file without its "[sys]" line: the key in it holds from the first start.
    const Cipher own(QStringLiteral("k3y"));
    TestFolder dir;
    // The file carries its own key, and the stored login is enciphered with that key.
    dir.write("config.properties", "cipherkey=k3y\r\nusername=" + own.EncryptHex("调度")->toLatin1() + "\r\npassword="
                                       + own.EncryptHex("pw123")->toLatin1() + "\r\n");
    // Run twice: the first start may rewrite the file, and the second must still read the same key
    // and login.
    for (int start = 1; start <= 2; ++start) {
        AppShell shell(dir.path());
        shell.initialiseStorage();
        const LoginForm::Remembered r = LoginForm::Load(shell);
        EXPECT_EQ(r.user, "调度") << "start " << start;
        EXPECT_EQ(r.password, "pw123") << "start " << start;
        EXPECT_FALSE(r.wrongKey);
    }

    // Another key in the file: the stored login does not decipher, and the form says so.
    AppShell shell(dir.path());
    shell.initialiseStorage();
    // Changing the key makes the stored login undecipherable; the next start reports wrongKey and
    // leaves user and password empty rather than filling in garbage.
    ASSERT_TRUE(shell.config().WriteConfig("cipherkey", "other"));
    AppShell next(dir.path());
    next.initialiseStorage();
    const LoginForm::Remembered r = LoginForm::Load(next);
    EXPECT_TRUE(r.wrongKey);
    EXPECT_TRUE(r.user.isEmpty());
    EXPECT_TRUE(r.password.isEmpty());
}

TEST(UpdateCheck, OfferedVersion)
{
    // "version 1.40" reads as 140; text with no number, or no text, gives 0.
    EXPECT_EQ(UpdateCheck::OfferedVersion("version 1.40"), 140);
    EXPECT_GT(UpdateCheck::OfferedVersion("version 1.40"), UpdateCheck::kVersion);
    EXPECT_EQ(UpdateCheck::OfferedVersion("none"), 0);
    EXPECT_EQ(UpdateCheck::OfferedVersion(""), 0);
    // The update folder is the given address with "3g" appended: ".../up" becomes ".../up3g".
    EXPECT_EQ(UpdateCheck::UpdateFolder("http://h:30001/dbserver/up"), "http://h:30001/dbserver/up3g");
}

TEST(DemoServer, UserLines)
{
    QString user, password;
    int level = 0;
    // A user line reads "demo user: <user> <password> level <n>"; any other line returns false.
    EXPECT_TRUE(DemoServer::ParseUserLine("demo user: admin Xy7pQ level 1", &user, &password, &level));
    EXPECT_EQ(user, "admin");
    EXPECT_EQ(password, "Xy7pQ");
    EXPECT_EQ(level, 1);
    EXPECT_FALSE(DemoServer::ParseUserLine("link port: 7101", &user, &password, &level));
}

TEST(DemoServer, KeepsOnlyATailOfTheServersOutput)
{
    // A server that reports its ports, then writes far more than anyone reads, and stays.
    TestFolder dir;
    // The script reports both ports, writes 20 MB to stdout and 20 MB to stderr, ends stderr with
    // "last words" and then stays running for a minute, so nothing ends the output but the
    // reading.
    dir.write("talkative", "#!/bin/sh\n"
                           "echo 'link port: 7101'; echo 'http port: 7102'\n"
                           "head -c 20000000 /dev/zero | tr '\\0' 'x'\n"
                           "head -c 20000000 /dev/zero | tr '\\0' 'y' >&2\n"
                           "echo >&2; echo 'last words' >&2\n"
                           "exec sleep 60\n");
    // Made executable for its owner only.
    QFile::setPermissions(dir.path("talkative"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    DemoServer server;
    QString error;
    ASSERT_TRUE(server.start(dir.path("talkative"), dir.path("data"), 10000, &error)) << error.toStdString();
    EXPECT_EQ(server.linkPort(), 7101);
    EXPECT_EQ(server.httpPort(), 7102);
    // The tail must end with the final stderr line, so both streams are read to the end.
    EXPECT_TRUE(QTest::qWaitFor([&] { return server.lastOutput().endsWith("last words\n"); }, 30000));
    EXPECT_LE(server.lastOutput().size(), DemoServer::OutputTail);
    // Less than 1 MiB waits unread, so the 40 MB of output was drained rather than left buffered.
    EXPECT_LT(server.unreadOutput(), 1 << 20);
}

} // namespace
