/*
 * Checks the storage side of start-up: the embedded resources and how they are extracted, and the
 * folders, resource files and configuration that AppShell::initialiseStorage lays out. It also
 * covers per-user settings files written through a Cipher, how the application folder is chosen
 * from arguments, environment and executable folder, and the small path, URL, filter and string
 * helpers. Each test works inside its own TestFolder. Several tests start a second AppShell on the
 * same folder to see what a restart keeps, restores or reads differently.
 */
#include "app/appfolder.h"
#include "app/appshell.h"
#include "app/cipher.h"
#include "app/fileutil.h"
#include "app/resources.h"
#include "app/usersettings.h"
#include "support/tempdir.h"

#include <QBuffer>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

// Extracts a named resource into memory. The EXPECT only marks the test as failed, so on failure
// an empty array still comes back and comparisons against it go on running.
QByteArray resourceBytes(const char *name)
{
    QByteArray data;
    EXPECT_TRUE(ExtractResourceToStream(QLatin1String(name), QLatin1String(kResourceType), data));
    return data;
}

TEST(Resources, BuiltInFilesAreCarried)
{
    // Checking that each resource is non-empty keeps the later equality checks against disk files
    // meaningful, since two empty arrays would compare equal.
    for (const char *name : {"pichtm", "picjs", "picimg", "piccss", "soundfile"}) {
        EXPECT_TRUE(HasResource(QLatin1String(name))) << name;
        EXPECT_FALSE(resourceBytes(name).isEmpty()) << name;
    }
    // Only the leading signature bytes are compared, which is enough to show each resource is of
    // the expected file kind without pinning its whole content.
    EXPECT_TRUE(resourceBytes("soundfile").startsWith("RIFF"));
    EXPECT_TRUE(resourceBytes("picimg").startsWith("\xff\xd8"));
    const QByteArray page = resourceBytes("pichtm");
    const QByteArray script = resourceBytes("picjs");
    // Substring checks tie the page to the script path and the script to its function signatures,
    // so they survive unrelated edits of the resources.
    EXPECT_TRUE(script.contains("function addimg(car, path, dt, dn)"));
    EXPECT_TRUE(script.contains("function divreset()"));
    EXPECT_TRUE(page.contains("src=\"js/show.js\""));
    EXPECT_TRUE(page.contains("Content-Security-Policy"));
    EXPECT_TRUE(page.contains("charset=gb2312"));
}

// A failed lookup must leave no trace: no output file on disk and nothing written into a stream.
TEST(Resources, AbsentResourceWritesNothing)
{
    TestFolder dir;
    EXPECT_FALSE(HasResource(QStringLiteral("no-such-resource")));
    EXPECT_FALSE(ExtractResource(QStringLiteral("no-such-resource"), QLatin1String(kResourceType),
                                 dir.path(QStringLiteral("out"))));
    // "out" must still be absent, so the extraction may not create its target before it has found
    // the resource.
    EXPECT_FALSE(dir.exists(QStringLiteral("out")));
    // An in-memory buffer stands in for any writable stream target.
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    EXPECT_FALSE(ExtractResourceToStream(QStringLiteral("no-such-resource"), QLatin1String(kResourceType), buffer));
    EXPECT_TRUE(buffer.data().isEmpty());
    // A file that cannot be created.
    EXPECT_FALSE(ExtractResource(QStringLiteral("piccss"), QLatin1String(kResourceType),
                                 dir.path(QStringLiteral("missing/folder/style.css"))));
}

// A single initialiseStorage on an empty folder creates every working folder and writes each
// resource file byte for byte as embedded.
TEST(Startup, PreparesFoldersResourcesAndConfiguration)
{
    TestFolder dir;
    AppShell shell(dir.path());
    shell.initialiseStorage();
    // WorkingFolders gives relative names, and each one is checked under the temporary root.
    for (const QString &folder : WorkingFolders())
        EXPECT_TRUE(QFileInfo(dir.path(folder)).isDir()) << folder.toStdString();
    EXPECT_EQ(dir.read(QStringLiteral("res/Show.html")), resourceBytes("pichtm"));
    EXPECT_EQ(dir.read(QStringLiteral("res/images/bg.jpg")), resourceBytes("picimg"));
    EXPECT_EQ(dir.read(QStringLiteral("res/css/style.css")), resourceBytes("piccss"));
    EXPECT_EQ(dir.read(QStringLiteral("sound/alarm.wav")), resourceBytes("soundfile"));
    // A new file gets the query address under "DataServer".
    EXPECT_EQ(dir.read(QStringLiteral("config.properties")),
              "[sys]\r\nDataServer=" + shell.endpoints().queryAddress.toLatin1() + "\r\n");
}

// A restart does not overwrite a file the operator changed, but it re-extracts one that was
// removed.
TEST(Startup, EditedFilesStayDeletedOnesComeBack)
{
    TestFolder dir;
    // A temporary shell is enough here because only what it leaves on disk matters.
    AppShell(dir.path()).initialiseStorage();
    dir.write(QStringLiteral("res/Show.html"), "edited by the operator");
    QFile::remove(dir.path(QStringLiteral("sound/alarm.wav")));
    AppShell(dir.path()).initialiseStorage();
    EXPECT_EQ(dir.read(QStringLiteral("res/Show.html")), "edited by the operator");
    EXPECT_EQ(dir.read(QStringLiteral("sound/alarm.wav")), resourceBytes("soundfile"));
}

// The configuration below has keys but no "[sys]" section line. The first start adds the header
// but has already read its endpoints, so it still uses the defaults. Only the next start sees the
// values.
TEST(Startup, FixUpAndEndpointsOrder)
{
    TestFolder dir;
    dir.write(QStringLiteral("config.properties"), "serverip=10.9.8.7\r\ndbserverport=30009\r\n");
    AppShell shell(dir.path());
    shell.initialiseStorage();
    // The endpoints were read before the fix-up: the keys were not found in that start.
    EXPECT_EQ(shell.endpoints().serverHost, Endpoints::defaultServerHost());
    // The rewritten file keeps the original key lines right after the added header.
    EXPECT_TRUE(dir.read(QStringLiteral("config.properties")).startsWith("[sys]\r\nserverip=10.9.8.7"));
    AppShell next(dir.path());
    next.initialiseStorage();
    EXPECT_EQ(next.endpoints().serverHost, QStringLiteral("10.9.8.7"));
    EXPECT_EQ(next.endpoints().linkPort, 30009);
}

// The remembered user name sits in the configuration as cipher hex. On the next start its settings
// file is loaded into serverSettings.
TEST(Startup, RememberedUserSettingsAreLoaded)
{
    TestFolder dir;
    const Cipher cipher;
    {
        AppShell shell(dir.path());
        shell.initialiseStorage();
        // The name is written encrypted, so the second start can only find the settings file if it
        // decrypts the name with the same cipher.
        shell.config().WriteConfig(QStringLiteral("username"), *cipher.EncryptHex(QStringLiteral("调度01")));
        UserSettingsFiles(dir.path(), cipher)
            .SaveUserSettings(QStringLiteral("调度01"), {QStringLiteral("picaddr=http://%addr:%port/pic/")});
    }
    AppShell shell(dir.path());
    shell.initialiseStorage();
    EXPECT_EQ(shell.serverSettings(), QStringList{QStringLiteral("picaddr=http://%addr:%port/pic/")});
}

TEST(UserSettings, FileNameLinesAndDelete)
{
    TestFolder dir;
    // "data" is created by hand because no initialiseStorage runs in this test.
    QDir().mkpath(dir.path(QStringLiteral("data")));
    const Cipher cipher;
    const UserSettingsFiles files(dir.path(), cipher);
    const QString user = QStringLiteral("a");
    // The file name is derived from the user name alone, and the expected name is a fixed literal.
    EXPECT_EQ(files.filePath(user), dir.path(QStringLiteral("data/e6723ff8a1a84d86.dll")));

    // The trailing empty QString checks how an empty setting is stored and read back.
    const QStringList settings{QStringLiteral("updata=http://h/up"), QStringLiteral("gmapurl=地图"),
                               QString()};
    // Under umask 022 a plain file would also get group and other read bits. Expecting owner read
    // and write only shows that SaveUserSettings sets the permissions itself. The old mask is put
    // back straight away.
    const mode_t oldMask = ::umask(022);
    ASSERT_TRUE(files.SaveUserSettings(user, settings));
    ::umask(oldMask);
    EXPECT_EQ(QFile::permissions(files.filePath(user)), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser
                                                            | QFile::WriteUser);
    const QByteArray raw = dir.read(QStringLiteral("data/e6723ff8a1a84d86.dll"));
    // Three CRLF-terminated lines split on '\n' give four parts, the last one empty.
    const QList<QByteArray> lines = raw.split('\n');
    ASSERT_EQ(lines.size(), 4);
    // Each stored line is the setting's EncryptHex text followed by '\r'.
    EXPECT_EQ(lines[0], cipher.EncryptHex(settings[0])->toLatin1() + '\r');
    EXPECT_EQ(lines[2], "\r"); // an empty setting is an empty line
    EXPECT_TRUE(raw.endsWith("\r\n"));

    // The list already holds an entry, which shows that LoadUserSettings appends to it rather than
    // replacing it.
    QStringList loaded{QStringLiteral("already=there")};
    EXPECT_TRUE(files.LoadUserSettings(user, loaded));
    EXPECT_EQ(loaded, QStringList{QStringLiteral("already=there")} + settings);

    files.DeleteUserSettings(user);
    EXPECT_FALSE(dir.exists(QStringLiteral("data/e6723ff8a1a84d86.dll")));
    files.DeleteUserSettings(user); // a missing file is no error
    QStringList none;
    // Loading a missing file returns false and leaves the list untouched.
    EXPECT_FALSE(files.LoadUserSettings(user, none));
    EXPECT_TRUE(none.isEmpty());
}

// Precedence checked here: --app-dir, in either its separate or its "=" form, wins over the
// environment folder, which wins over the executable folder. An unwritable executable folder falls
// back to xdg/<programName>, and --demo adds a "demo/" subfolder unless a folder is given. Every
// result ends in "/".
TEST(AppFolder, Resolution)
{
    TestFolder dir;
    QDir().mkpath(dir.path(QStringLiteral("exe")));
    AppFolderInputs in;
    // The first argument is the program name, as in argv, so the option parsing skips it.
    in.arguments = {QStringLiteral("fleet-console")};
    in.executableDir = dir.path(QStringLiteral("exe"));
    in.xdgDataHome = dir.path(QStringLiteral("xdg"));
    in.programName = QStringLiteral("fleet-console");
    // With nothing else given, the writable executable folder is chosen and a trailing slash is
    // added.
    EXPECT_EQ(ResolveAppFolder(in), dir.path(QStringLiteral("exe/")));

    in.envAppDir = dir.path(QStringLiteral("env"));
    EXPECT_EQ(ResolveAppFolder(in), dir.path(QStringLiteral("env/")));

    in.arguments << QStringLiteral("--app-dir") << dir.path(QStringLiteral("arg"));
    EXPECT_EQ(ResolveAppFolder(in), dir.path(QStringLiteral("arg/")));
    in.arguments = {QStringLiteral("x"), QStringLiteral("--app-dir=") + dir.path(QStringLiteral("arg2"))};
    EXPECT_EQ(ResolveAppFolder(in), dir.path(QStringLiteral("arg2/")));

    // A read-only program folder sends the data to the XDG folder.
    in.arguments = {QStringLiteral("x")};
    in.envAppDir.clear();
    // /proc cannot take new files, so this forces the XDG fallback.
    in.executableDir = QStringLiteral("/proc");
    EXPECT_EQ(ResolveAppFolder(in), dir.path(QStringLiteral("xdg/fleet-console/")));

    // The demo never uses the real installation's folder unless it is told a folder.
    in.arguments = {QStringLiteral("x"), QStringLiteral("--demo")};
    EXPECT_EQ(ResolveAppFolder(in), dir.path(QStringLiteral("xdg/fleet-console/demo/")));
    in.executableDir = dir.path(QStringLiteral("exe"));
    // With a writable executable folder, demo data goes into its "demo/" subfolder.
    EXPECT_EQ(ResolveAppFolder(in), dir.path(QStringLiteral("exe/demo/")));
    in.arguments << QStringLiteral("--app-dir") << dir.path(QStringLiteral("arg"));
    // An explicit --app-dir overrides demo mode and gets no demo subfolder.
    EXPECT_EQ(ResolveAppFolder(in), dir.path(QStringLiteral("arg/")));
}

TEST(FileUtil, Helpers)
{
    // The extension is lowercased and taken from the last path component and its last suffix only,
    // so "b.d/file" has none and "x.tar.gz" gives "gz".
    EXPECT_EQ(FileExtension(QStringLiteral("/a/b/Report.CSV")), QStringLiteral("csv"));
    EXPECT_EQ(FileExtension(QStringLiteral("/a/b.d/file")), QString());
    EXPECT_EQ(FileExtension(QStringLiteral("x.tar.gz")), QStringLiteral("gz"));

    EXPECT_EQ(DocumentAddress(QStringLiteral("http://a.b/c")), QStringLiteral("http://a.b/c"));
    EXPECT_EQ(DocumentAddress(QStringLiteral("www.a.b")), QStringLiteral("www.a.b"));
    EXPECT_EQ(DocumentAddress(QStringLiteral("a.b/c")), QStringLiteral("http://a.b/c"));
    EXPECT_EQ(DocumentAddress(QStringLiteral("https://a.b")), QStringLiteral("https://a.b"));

    // What the desktop gets always names its scheme; anything else is refused, not opened.
    const std::pair<const char *, const char *> desktop[] = {
        {"www.a.b", "http://www.a.b"},
        {" www.a.b/x?y=1 ", "http://www.a.b/x?y=1"},
        {"a.b/c", "http://a.b/c"},
        {"https://a.b", "https://a.b"},
        {"http://a.b/c", "http://a.b/c"},
        {"file:///etc/passwd", ""},
        {"ftp://a.b", ""},
        {"", ""},
        {"abc http://a.b", ""},
    };
    // File dialog filters in the "描述|模式" form become Qt's form.
    const std::pair<const char *, const char *> filters[] = {
        {"文件(*.csv)|*.csv", "文件 (*.csv)"},
        {"文件 (*.csv)", "文件 (*.csv)"},
        {"表格|*.csv;*.txt|全部|*.*", "表格 (*.csv *.txt);;全部 (*.*)"},
        {"图片(*.bmp)|*.bmp|PNG|*.png", "图片 (*.bmp);;PNG (*.png)"},
        {"", ""},
    };
    // Each "description|patterns" pair becomes "description (patterns)". Semicolons inside the
    // patterns become spaces, several pairs are joined with ";;", and text already in Qt form
    // passes unchanged.
    for (const auto &[original, qt] : filters)
        EXPECT_EQ(QtFileFilter(QString::fromUtf8(original)), QString::fromUtf8(qt)) << original;

    // DesktopUrl trims the text and adds http to scheme-less addresses. It keeps http and https,
    // and gives an empty URL for other schemes, empty text, or text with an inner space.
    for (const auto &[text, url] : desktop)
        EXPECT_EQ(DesktopUrl(QString::fromUtf8(text)).toString(), QString::fromUtf8(url)) << text;

    // With true, "%ADDR" stays, so true means the match is case-sensitive and false matches any
    // case.
    EXPECT_EQ(ReplaceAll(QStringLiteral("%addr:%port/%ADDR"), QStringLiteral("%addr"), QStringLiteral("h"), true),
              QStringLiteral("h:%port/%ADDR"));
    EXPECT_EQ(ReplaceAll(QStringLiteral("%addr:%port/%ADDR"), QStringLiteral("%addr"), QStringLiteral("h"), false),
              QStringLiteral("h:%port/h"));
    // Matches do not overlap and are taken left to right: "aaa" with "aa" leaves "ba". An empty
    // pattern changes nothing.
    EXPECT_EQ(ReplaceAll(QStringLiteral("aaa"), QStringLiteral("aa"), QStringLiteral("b"), true), QStringLiteral("ba"));
    EXPECT_EQ(ReplaceAll(QStringLiteral("abc"), QString(), QStringLiteral("x"), true), QStringLiteral("abc"));

    TestFolder dir;
    // RunProgram returns false for a program that does not exist and true for one that starts.
    EXPECT_FALSE(RunProgram(dir.path(QStringLiteral("no-such-program"))));
    EXPECT_TRUE(RunProgram(QStringLiteral("/bin/true")));
    // EnsureFolder creates the nested folders and returns the path with a trailing slash.
    EXPECT_EQ(EnsureFolder(dir.path(QStringLiteral("x/y"))), dir.path(QStringLiteral("x/y/")));
    EXPECT_TRUE(QFileInfo(dir.path(QStringLiteral("x/y"))).isDir());
}

} // namespace
