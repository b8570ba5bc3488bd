// The console's process ends when its main window closes, whatever else is open. Each case
// runs the whole console (ConsoleApp) in a child process of this program, logged in to a
// fleetd started in that child; the child opens a window (or starts an address look-up that
// never finishes), closes the main window as the operator does, and must end by itself.
#include "app/appshell.h"
#include "app/configstore.h"
#include "monitor/alarmwindow.h"
#include "session/consoleapp.h"
#include "session/consolesession.h"
#include "monitor/mainwindow.h"
#include "serverfixture.h"
#include "support/tempdir.h"
#include "terminal/photowindow.h"
#include "terminal/terminalactions.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

constexpr char kCaseVariable[] = "FLEET_EXIT_TEST_CASE";

int runChild(int argc, char **argv, const QString &which)
{
    ConsoleApp::PrepareProcess();
    QApplication app(argc, argv);
    ServerUnderTest server;
    TestFolder folder;
    {
        ConfigStore config(folder.path(QStringLiteral("config.properties")));
        config.WriteConfig(QStringLiteral("serverip"), QStringLiteral("127.0.0.1"));
        config.WriteConfig(QStringLiteral("dbserverport"), QString::number(server.server->httpPort()));
        config.WriteConfig(QStringLiteral("serverport"), QString::number(server.server->linkPort()));
    }
    // An address service that takes the request and never answers (it outlives the console).
    QTcpServer stalled;
    stalled.listen(QHostAddress::LocalHost, 0);
    ConsoleApp console(app, {folder.path(), false, QStringLiteral("admin"), server.password(QStringLiteral("admin"))});
    if (!console.start())
        return 2;
    MainWindow &main = console.mainWindow();
    if (!QTest::qWaitFor([&] { return main.isVisible() && console.session().model.rowCount() > 0; }, 20000)) {
        fprintf(stderr, "child: no login\n");
        return 3;
    }

    if (which == u"alarm") {
        main.ensureAlarmWindow(false);
        main.alarmWindow()->show();
    } else if (which == u"parameters") {
        console.terminal().ShowParameterResult(QStringLiteral("豫A00001"), QStringLiteral("1,2,3"));
    } else if (which == u"photo") {
        console.terminal().AddCaptureRequest(QStringLiteral("豫A00001"), QStringLiteral("T00001"));
    } else if (which == u"lookup") {
        const QString url = QStringLiteral("http://127.0.0.1:%1/a?x=%s&y=%s&r=%s&t=%s").arg(stalled.serverPort());
        console.session().addresses.setTemplateSource([url] { return url; });
        console.session().addresses.LookUp(1, 113.6, 34.7);
        if (!stalled.waitForNewConnection(10000)) {
            fprintf(stderr, "child: the look-up did not start\n");
            return 4;
        }
    }
    QTest::qWait(200);
    int topLevels = 0;
    for (QWidget *w : QApplication::topLevelWidgets())
        topLevels += w->isVisible() && w != &main ? 1 : 0;
    fprintf(stderr, "child: %d other windows open\n", topLevels);
    main.setConfirmClose(false);
    QTimer::singleShot(0, &main, [&main] { main.close(); });
    return app.exec();
}

class ExitTest : public ::testing::TestWithParam<const char *>
{
};

TEST_P(ExitTest, ClosingTheMainWindowEndsTheProgram)
{
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kCaseVariable), QString::fromLatin1(GetParam()));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {});
    ASSERT_TRUE(child.waitForStarted(10000));
    // Generous for a login and a close; far below what a look-up or a window left running
    // would hold the process for.
    const bool ended = child.waitForFinished(25000);
    const QByteArray output = child.readAll();
    if (!ended) {
        child.kill();
        child.waitForFinished(5000);
    }
    ASSERT_TRUE(ended) << "still running after the main window closed:\n" << output.toStdString();
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << output.toStdString();
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    if (QByteArray(GetParam()) != "lookup" && QByteArray(GetParam()) != "none")
        EXPECT_TRUE(output.contains("child: 1 other windows open")) << output.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Windows, ExitTest, ::testing::Values("none", "alarm", "parameters", "photo", "lookup"));

// The real program as a newcomer starts it: "--demo", without the variable that switches the
// browser engine's sandbox off (which refuses to start as root). The map page must run.
TEST(RealConsole, DemoShowsTheMapWithoutTheSandboxVariable)
{
    TestFolder folder;
    QProcess console;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"));
    console.setProcessEnvironment(env);
    console.setProcessChannelMode(QProcess::MergedChannels);
    console.start(QStringLiteral(FLEET_CONSOLE_PROGRAM), {QStringLiteral("--demo"), QStringLiteral("--app-dir"), folder.path()});
    ASSERT_TRUE(console.waitForStarted(10000));
    QByteArray output;
    const bool running = QTest::qWaitFor([&] {
        console.waitForReadyRead(50);
        output += console.readAll();
        return output.contains("map page running:") || console.state() == QProcess::NotRunning;
    }, 60000);
    console.terminate();
    if (!console.waitForFinished(10000)) {
        console.kill();
        console.waitForFinished(5000);
    }
    output += console.readAll();
    EXPECT_TRUE(running && output.contains("map page running:")) << output.toStdString();
    EXPECT_FALSE(output.contains("Running as root without --no-sandbox")) << output.toStdString();
}

// The map and picture pages, both files of the application folder, share one renderer
// process; switches given in the variable stay.
TEST(EngineFlags, OneRendererProcessForThePagesOfTheApplicationFolder)
{
    const struct
    {
        const char *given;
        const char *expected;
    } cases[] = {
        {"", "--process-per-site"},
        {"  ", "--process-per-site"},
        {"--disable-gpu", "--disable-gpu --process-per-site"},
        {" --disable-gpu --no-sandbox ", "--disable-gpu --no-sandbox --process-per-site"},
        {"--process-per-site --disable-gpu", "--process-per-site --disable-gpu"},
        {"--single-process", "--single-process"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ConsoleApp::EngineFlags(c.given), QByteArray(c.expected)) << c.given;
}

} // namespace

int main(int argc, char **argv)
{
    const QString which = qEnvironmentVariable(kCaseVariable);
    if (!which.isEmpty())
        return runChild(argc, argv, which);
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
