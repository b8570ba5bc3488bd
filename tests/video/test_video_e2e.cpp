// The video engine and the window "视频播放" against a real fleet-video process serving the
// vehicles of a fleetd store, as the logged-in user of the console.
#include "app/clock.h"
#include "store/store.h"
#include "support/scriptedprompter.h"
#include "video/videoengine.h"
#include "video/videopane.h"
#include "video/videorules.h"
#include "video/videowindow.h"

#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDateTimeEdit>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabBar>
#include <QTabWidget>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

namespace {

// kDevice is stored with four cameras and kOneCamera with one in initTestCase; both belong to the
// user's team.
const QString kDevice = QStringLiteral("V100001");
const QString kOneCamera = QStringLiteral("V100002");
// A vehicle of another company, which the console's user does not see.
const QString kHidden = QStringLiteral("V100003");
// The operator stored in initTestCase. The same pair is set on the engine and sent with the direct
// HTTP requests.
const QString kUser = QStringLiteral("video");
const QString kPassword = QStringLiteral("video-pw");

// Builds an HTTP Basic credential: "user:password" as UTF-8, in Base64, after "Basic ".
QByteArray basicAuthorization(const QString &user, const QString &password)
{
    return "Basic " + (user + QLatin1Char(':') + password).toUtf8().toBase64();
}

// True only if the file opens and its first four bytes are the EBML signature that starts a
// Matroska file; an unreadable or shorter file gives false.
bool isMatroska(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) && f.read(4) == QByteArray::fromHex("1a45dfa3");
}

// Matches the action's object name, not its text, and triggers it without showing the menu; false
// when no action has that name.
bool trigger(QMenu *menu, const QString &caption)
{
    for (QAction *a : menu->actions())
        if (a->objectName() == caption) {
            a->trigger();
            return true;
        }
    return false;
}

// Clicks an item of a menu that is showing, as the operator does.
bool clickMenuItem(QMenu *menu, const QString &caption)
{
    // Waits up to 5 s for the menu to appear, clicks the centre of the matching action, then waits
    // up to 5 s for the menu to close.
    if (!QTest::qWaitFor([menu] { return menu->isVisible(); }, 5000))
        return false;
    for (QAction *a : menu->actions())
        if (a->objectName() == caption) {
            QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(a).center());
            return QTest::qWaitFor([menu] { return !menu->isVisible(); }, 5000);
        }
    // With no matching action the menu is hidden, so the next step does not find it still open.
    menu->hide();
    return false;
}

// A click on a pane (which selects it), then its context menu and one of its items.
bool paneMenu(VideoWindow &w, int pane, const QString &caption)
{
    // The centre is clicked first so that the pane becomes the selected one. The context menu
    // event is then sent directly, with the same point in local and global coordinates.
    VideoPane *p = w.pane(pane);
    const QPoint at = p->rect().center();
    QTest::mouseClick(p, Qt::LeftButton, {}, at);
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, p->mapToGlobal(at));
    QApplication::sendEvent(p, &event);
    // The menu item is clicked only if the click really selected the pane.
    return w.selectedPane() == pane && clickMenuItem(w.paneMenu(), caption);
}

// The history list's context menu on a row, and one of its items.
bool historyMenu(VideoWindow &w, int row, const QString &caption)
{
    // Goes through the history list's context menu the same way as paneMenu.
    QTreeWidget *list = w.historyList();
    QTreeWidgetItem *item = list->topLevelItem(row);
    // A row that does not exist gives false.
    if (!item)
        return false;
    // visualItemRect() is in viewport coordinates, so both the click and the event go to the
    // viewport, not to the list.
    const QPoint at = list->visualItemRect(item).center();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, list->viewport()->mapToGlobal(at));
    QApplication::sendEvent(list->viewport(), &event);
    return list->currentItem() == item && clickMenuItem(w.historyMenu(), caption);
}

QPushButton *button(QWidget &w, const QString &caption)
{
    // Searches every descendant and returns the first push button whose text matches, or nullptr.
    for (QPushButton *b : w.findChildren<QPushButton *>())
        if (b->text() == caption)
            return b;
    return nullptr;
}

// An HTTP server of one fixed answer, for what the video server never sends.
class FixedHttpServer : public QTcpServer
{
public:
    // The text sent in answer to every request; the test changes it between queries.
    QByteArray body;
    // When false, no Content-Length is sent and the body ends only when the connection closes.
    bool withLength = true;

    FixedHttpServer()
    {
        // A connection is answered once a single read contains the blank line that ends the
        // request head; earlier reads are dropped. Every answer carries the same body, and the
        // socket disconnects after it.
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    if (!socket->readAll().contains("\r\n\r\n"))
                        return;
                    QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nConnection: close\r\n";
                    if (withLength)
                        head += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
                    socket->write(head + "\r\n" + body);
                    socket->disconnectFromHost();
                });
                // Sockets delete themselves once disconnected.
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
};

// A list text of `bytes` bytes: whole records, the last one cut where the size ends.
QByteArray listText(qint64 bytes)
{
    // The record is 54 bytes. For 100 bytes the text is one whole record plus the first 46 bytes
    // of a second; for 0 it is empty.
    const QByteArray record = "V100001_0_20260101080000.vdo,1,1000,08:00:00-08:01:00;";
    QByteArray text;
    // Reserving one record beyond the size leaves room for the last append before truncating.
    text.reserve(bytes + record.size());
    while (text.size() < bytes)
        text += record;
    text.truncate(bytes);
    return text;
}

} // namespace

// All slots share one fleet-video process started in initTestCase, and Qt Test runs them in
// declaration order. Later slots use what earlier ones leave behind. brokenRecordings and
// windowPaneMenusTalkAndCountdown replay pane.vdo from recordAndPlayBack, and history queries find
// segments the server recorded while earlier slots watched. streamThatStops must stay last because
// it kills the server.
class VideoE2E : public QObject
{
    Q_OBJECT

private:
    // Holds the store, the server's recordings, snapshots, pane recordings and window settings;
    // removed with the test object.
    QTemporaryDir m_dir;
    QProcess m_server;
    // The video port the server prints at start; the server's HTTP requests go to m_port + 1.
    int m_port = 0;
    // The server's --record-dir; talks are stored there in a folder named after the device.
    QString m_recordDir;

    void open(VideoEngine &e, const QString &device, int channel, int port = 0)
    {
        e.openDevice(123, QStringLiteral("车牌1"), device, 5556, QStringLiteral("127.0.0.1"), port ? port : m_port);
        e.playChannel(channel, 1);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // The speaker: a sink that keeps time like a sound card and plays nowhere.
        qputenv("FLEET_AUDIO_SINK", "fakesink sync=true");
        // Talk takes its sound from a live sine tone instead of a microphone; both variables are
        // set before Initialize().
        qputenv("FLEET_TALK_SOURCE", "audiotestsrc is-live=true wave=sine");
        QString problem;
        // If Initialize() fails, the reason it writes into problem becomes the failure message.
        QVERIFY2(VideoEngine::Initialize(&problem), qPrintable(problem));
        const QString db = m_dir.filePath(QStringLiteral("fleetd.db"));
        {
            // The Store lives only in this block, so it is closed before the server process opens
            // the same database.
            Store store(db);
            QString error;
            QVERIFY2(store.open(&error), qPrintable(error));
            // A group company with two teams. The user belongs to the first team, so the second
            // team's vehicle is hidden from it.
            const int group = store.addCompany(0, QStringLiteral("集团"));
            const int ours = store.addCompany(group, QStringLiteral("一队"));
            const int other = store.addCompany(group, QStringLiteral("二队"));
            const struct
            {
                int company;
                QString videoNo;
                QString plate;
                int cameras;
            } vehicles[] = {{ours, kDevice, QStringLiteral("测A12345"), 4},
                            {ours, kOneCamera, QStringLiteral("测B00001"), 1},
                            {other, kHidden, QStringLiteral("测C00001"), 1},
                            {ours, QString(), QStringLiteral("测D00001"), 2}}; // no video number
            // n is increased before use, so the first vehicle gets terminal T1 and SIM
            // 13800000001, and the fourth gets T4 and 13800000004.
            int n = 0;
            for (const auto &v : vehicles) {
                Store::Vehicle row;
                row.companyId = v.company;
                row.plate = v.plate;
                row.terminal = QStringLiteral("T%1").arg(++n);
                row.sim = QStringLiteral("1380000000%1").arg(n);
                row.videoNo = v.videoNo;
                row.cameras = v.cameras;
                QVERIFY(store.addVehicle(row) > 0);
            }
            // An operator of the first team: it sees that team's vehicles.
            QVERIFY(store.addUser(kUser, kPassword, 3, ours) > 0);
        }
        // The console's login, which the engine sends to the video server.
        VideoEngine::SetCredentials(kUser, kPassword);
        m_recordDir = m_dir.filePath(QStringLiteral("rec"));
        // The server's error output goes to the test's own, while its standard output stays
        // readable for the port line.
        m_server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // --port 0 leaves the choice of port to the server, which prints it. --segment-seconds 5
        // sets the segment length the history test counts on.
        m_server.start(QStringLiteral(FLEET_VIDEO_PROGRAM),
                       {QStringLiteral("--db"), db, QStringLiteral("--port"), QStringLiteral("0"),
                        QStringLiteral("--record-dir"), m_recordDir, QStringLiteral("--segment-seconds"),
                        QStringLiteral("5")});
        QVERIFY(m_server.waitForStarted(5000));
        QElapsedTimer t;
        t.start();
        QByteArray out;
        // Polls for up to 15 s in 500 ms waits. All output so far is split again each time, so a
        // line that arrived in pieces is found once it is complete; mid(12) skips the 12
        // characters of "video port: ".
        while (m_port == 0 && t.elapsed() < 15000) {
            m_server.waitForReadyRead(500);
            out += m_server.readAllStandardOutput();
            for (const QByteArray &line : out.split('\n'))
                if (line.startsWith("video port: "))
                    m_port = line.mid(12).toInt();
        }
        QVERIFY(m_port > 0);
        QVERIFY(out.contains("vehicles: 3")); // those with a video number
    }

    void cleanupTestCase()
    {
        // The server may already be gone, killed by streamThatStops.
        if (m_server.state() != QProcess::NotRunning) {
            m_server.terminate();
            m_server.waitForFinished(5000);
        }
        VideoEngine::WaitForShutdown();
    }

    // Frames arrive decoded, in the stream's size, and message 0 names the channel.
    void liveFramesArrive()
    {
        VideoEngine e;
        // openVideoMessage carries the device, a message code and the channel.
        QSignalSpy opened(&e, &VideoEngine::openVideoMessage);
        QElapsedTimer t;
        t.start();
        open(e, kDevice, 2);
        QTRY_VERIFY_WITH_TIMEOUT(!opened.isEmpty(), 10000);
        qInfo("first frame after %lld ms", t.elapsed());
        QCOMPARE(opened.first().at(0).toString(), kDevice);
        QCOMPARE(opened.first().at(1).toInt(), int(VideoEngine::VideoOpened));
        QCOMPARE(opened.first().at(2).toInt(), 2);
        QTRY_VERIFY_WITH_TIMEOUT(e.framesShown() >= 25, 10000);
        QCOMPARE(e.currentFrame().size(), QSize(640, 360));
        // The picture moves: frames a second apart differ.
        const QImage before = e.currentFrame().copy();
        QTest::qWait(1000);
        QVERIFY(e.currentFrame() != before);

        const QString bmp = m_dir.filePath(QStringLiteral("snap.bmp"));
        const QString png = m_dir.filePath(QStringLiteral("snap.png"));
        // snapshot() writes the format the extension names: the .bmp starts with "BM", and both
        // files have the stream's size.
        QVERIFY(e.snapshot(bmp));
        QVERIFY(e.snapshot(png));
        QCOMPARE(QImage(bmp).size(), QSize(640, 360));
        QFile bmpFile(bmp);
        QVERIFY(bmpFile.open(QIODevice::ReadOnly));
        QCOMPARE(bmpFile.read(2), QByteArray("BM"));
        QCOMPARE(QImage(png).size(), QSize(640, 360));
        e.closeVideo();
        QVERIFY(!e.isLive());
        QVERIFY(!e.snapshot(bmp)); // nothing shown
    }

    void recordAndPlayBack()
    {
        VideoEngine live;
        open(live, kDevice, 0);
        QTRY_VERIFY_WITH_TIMEOUT(live.framesShown() > 0, 10000);
        const QString file = m_dir.filePath(QStringLiteral("pane.vdo"));
        QVERIFY(live.startRecording(file));
        QTest::qWait(3000);
        // The spy is made after recording starts. One signal right after stopRecording() returns
        // shows the signal is emitted within that call, with an empty error.
        QSignalSpy finished(&live, &VideoEngine::recordingFinished);
        live.stopRecording();
        QCOMPARE(finished.size(), 1);
        QCOMPARE(finished.first().at(1).toString(), QString());
        // The file's header is read only after WaitForShutdown returns true within 10 s.
        QVERIFY(VideoEngine::WaitForShutdown(10000));
        QVERIFY(isMatroska(file));

        VideoEngine player;
        QSignalSpy ended(&player, &VideoEngine::playbackFinished);
        // Plays the local file just written; the spy on playbackFinished exists before playback
        // starts.
        QVERIFY(player.playRecording(file, 121, 0));
        QTRY_VERIFY_WITH_TIMEOUT(player.framesShown() >= 10, 10000);
        QCOMPARE(player.currentFrame().size(), QSize(640, 360));
        // While paused, at most two more frames may show, those already under way.
        player.pausePlayback(true);
        const qint64 shown = player.framesShown();
        QTest::qWait(500);
        QVERIFY(player.framesShown() <= shown + 2);
        player.pausePlayback(false);
        QTRY_VERIFY_WITH_TIMEOUT(!ended.isEmpty(), 15000);
        // An empty first argument of playbackFinished means playback ended without an error.
        QCOMPARE(ended.first().at(0).toString(), QString());
        QVERIFY(player.framesShown() >= 50); // about three seconds at 25 frames a second
    }

    // A truncated file and a file of garbage each end with a message; the engine stays usable.
    void brokenRecordings()
    {
        // Reads pane.vdo from recordAndPlayBack, so this slot must run after it.
        QFile whole(m_dir.filePath(QStringLiteral("pane.vdo")));
        QVERIFY(whole.open(QIODevice::ReadOnly));
        const QByteArray bytes = whole.readAll();
        // The cut file keeps the first two fifths: of 100000 bytes, the first 40000.
        const struct
        {
            const char *name;
            QByteArray content;
        } cases[] = {
            {"cut.vdo", bytes.left(bytes.size() * 2 / 5)},
            {"garbage.vdo", QByteArray(50000, 'x')},
            {"empty.vdo", QByteArray()},
        };
        VideoEngine player;
        // One engine plays all three files in turn, with fresh spies for each, so only that file's
        // signals count.
        for (const auto &c : cases) {
            QFile f(m_dir.filePath(QString::fromLatin1(c.name)));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(c.content);
            f.close();
            QSignalSpy status(&player, &VideoEngine::statusText);
            QSignalSpy ended(&player, &VideoEngine::playbackFinished);
            player.playRecording(f.fileName(), 121, 0);
            QTRY_VERIFY_WITH_TIMEOUT(!ended.isEmpty(), 15000);
            QVERIFY(!status.isEmpty());
            QVERIFY2(!status.last().at(0).toString().isEmpty(), c.name);
            // Only the garbage and empty files must report an error in playbackFinished. The cut
            // file only has to end and leave a status.
            if (QByteArray(c.name) != "cut.vdo")
                QVERIFY(!ended.first().at(0).toString().isEmpty());
        }
        // The same engine then opens a live channel, to show the failures left it usable.
        QSignalSpy opened(&player, &VideoEngine::openVideoMessage);
        open(player, kDevice, 1);
        QTRY_VERIFY_WITH_TIMEOUT(!opened.isEmpty(), 10000);
        QCOMPARE(opened.first().at(1).toInt(), int(VideoEngine::VideoOpened));
    }

    void refusedAndUnreachable()
    {
        // Listening and closing again yields a local port with nothing listening on it.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        const int closedPort = probe.serverPort();
        probe.close();
        // kOneCamera has one camera, so the server treats its channel 3 like the unknown device
        // NOPE. A port of 0 goes to the shared server.
        const struct
        {
            QString device;
            int channel;
            int port;
            QString message;
        } cases[] = {
            {QStringLiteral("NOPE"), 0, 0, QStringLiteral("视频服务器没有这个设备或通道")},
            {kOneCamera, 3, 0, QStringLiteral("视频服务器没有这个设备或通道")},
            {kDevice, 0, closedPort, QStringLiteral("无法连接视频服务器")},
        };
        for (const auto &c : cases) {
            // A new engine per case, so each case sees only its own signals.
            VideoEngine e;
            QSignalSpy status(&e, &VideoEngine::statusText);
            QSignalSpy opened(&e, &VideoEngine::openVideoMessage);
            open(e, c.device, c.channel, c.port);
            QTRY_VERIFY_WITH_TIMEOUT(!opened.isEmpty(), 12000);
            QCOMPARE(opened.first().at(1).toInt(), int(VideoEngine::VideoFailed));
            // The last status names the cause: a missing device or channel, or no connection.
            QCOMPARE(status.last().at(0).toString(), c.message);
            QVERIFY(!e.isLive());
        }
    }

    // The engine sends the logged-in user with every request, and the server lets it see its
    // own company's vehicles only: without a login nothing opens, another company's vehicle is
    // unknown, and a wrong password is refused.
    void credentialsOfTheLogin()
    {
        // The hidden vehicle fails live with the same words as any unknown device, while its
        // history reply names it.
        const struct
        {
            QString user;
            QString password;
            QString device;
            QString liveStatus;   // empty: the picture opens
            QString historyError; // empty: the list comes
        } cases[] = {
            {kUser, kPassword, kOneCamera, QString(), QString()},
            {QString(), QString(), kOneCamera, QStringLiteral("视频服务器拒绝了登录：用户名或密码不对"),
             QStringLiteral("视频服务器拒绝了登录：用户名或密码不对")},
            {kUser, kPassword, kHidden, QStringLiteral("视频服务器没有这个设备或通道"),
             QStringLiteral("unknown device %1").arg(kHidden)},
        };
        for (const auto &c : cases) {
            // SetCredentials is static and applies to every engine, so each case sets it before
            // making its engine. The slot restores the operator at the end for the slots that
            // follow.
            VideoEngine::SetCredentials(c.user, c.password);
            VideoEngine e;
            QSignalSpy status(&e, &VideoEngine::statusText);
            QSignalSpy opened(&e, &VideoEngine::openVideoMessage);
            open(e, c.device, 0);
            QTRY_VERIFY_WITH_TIMEOUT(!opened.isEmpty(), 12000);
            QCOMPARE(opened.first().at(1).toInt(),
                     int(c.liveStatus.isEmpty() ? VideoEngine::VideoOpened : VideoEngine::VideoFailed));
            if (!c.liveStatus.isEmpty())
                QCOMPARE(status.last().at(0).toString(), c.liveStatus);
            // The live picture is closed before the recordings of the same device are queried.
            e.closeVideo();
            QSignalSpy ready(&e, &VideoEngine::historyReady);
            e.queryRecordings(c.device, QDate::currentDate(), QTime(0, 0), QTime(23, 59, 59));
            QTRY_VERIFY_WITH_TIMEOUT(!ready.isEmpty(), 10000);
            // historyReady's second argument is the error, empty when the list came.
            QCOMPARE(ready.first().at(1).toString(), c.historyError);
        }
        // A wrong password (one try: the server pauses an address after a few).
        VideoEngine::SetCredentials(kUser, QStringLiteral("wrong"));
        VideoEngine e;
        QSignalSpy ready(&e, &VideoEngine::historyReady);
        // The device is opened without playing a channel, and then only its list is asked for.
        e.openDevice(123, QString(), kDevice, 5556, QStringLiteral("127.0.0.1"), m_port);
        e.queryRecordings(kDevice, QDate::currentDate(), QTime(0, 0), QTime(23, 59, 59));
        QTRY_VERIFY_WITH_TIMEOUT(!ready.isEmpty(), 10000);
        QCOMPARE(ready.first().at(1).toString(), QStringLiteral("视频服务器拒绝了登录：用户名或密码不对"));
        // Talk without a login is refused too.
        VideoEngine::SetCredentials(QString(), QString());
        QSignalSpy talkStatus(&e, &VideoEngine::statusText);
        // openTalk() accepts the start. The refusal arrives later, ends the talk and leaves a
        // status that names it.
        QVERIFY(e.openTalk(123, kDevice, kDevice, 0, QStringLiteral("127.0.0.1"), m_port));
        QTRY_VERIFY_WITH_TIMEOUT(!e.isTalking(), 10000);
        QVERIFY2(talkStatus.last().at(0).toString().contains(QStringLiteral("视频服务器拒绝了登录")),
                 qPrintable(talkStatus.last().at(0).toString()));
        VideoEngine::SetCredentials(kUser, kPassword);
    }

    // The server recorded what was watched (segments of 5 s): listed, downloaded, replayed.
    void historyListDownloadAndReplay()
    {
        VideoEngine e;
        open(e, kDevice, 3);
        QTRY_VERIFY_WITH_TIMEOUT(e.framesShown() > 0, 10000);
        QTest::qWait(6500); // more than one segment
        e.closeVideo();
        QTest::qWait(1500);

        QSignalSpy ready(&e, &VideoEngine::historyReady);
        e.queryRecordings(kDevice, QDate::currentDate(), QTime(0, 0), QTime(23, 59, 59));
        QTRY_VERIFY_WITH_TIMEOUT(!ready.isEmpty(), 10000);
        QCOMPARE(ready.first().at(1).toString(), QString());
        // ParseHistoryResult turns the reply text into rows. Watching for 6.5 s with 5 s segments
        // should give two or more.
        const QList<video::HistoryRow> rows = video::ParseHistoryResult(e.historyResult());
        QVERIFY(rows.size() >= 2);
        QList<video::HistoryRow> channel4;
        // The list numbers channels from one while file names carry the channel from zero. Stream
        // channel 3 gives rows with channel "4" and names starting V100001_3_.
        for (const video::HistoryRow &r : rows)
            if (r.channel == QLatin1String("4"))
                channel4.append(r);
        QVERIFY(channel4.size() >= 2);
        QVERIFY(channel4.first().fileName.startsWith(kDevice + QStringLiteral("_3_")));
        // A time range is two times joined by a dash, as in 08:00:00-08:01:00.
        QVERIFY(channel4.first().timeRange.contains(QLatin1Char('-')));

        // A range before any recording lists nothing; an unknown device is refused.
        ready.clear();
        // Yesterday from 00:00 to 01:00 gives no text and no error.
        e.queryRecordings(kDevice, QDate::currentDate().addDays(-1), QTime(0, 0), QTime(1, 0));
        QTRY_VERIFY_WITH_TIMEOUT(!ready.isEmpty(), 10000);
        QCOMPARE(ready.first().at(0).toString(), QString());
        QCOMPARE(ready.first().at(1).toString(), QString());
        ready.clear();
        // The engine is pointed at NOPE before asking for its list, then back at kDevice for the
        // downloads.
        e.openDevice(123, QString(), QStringLiteral("NOPE"), 5556, QStringLiteral("127.0.0.1"), m_port);
        e.queryRecordings(QStringLiteral("NOPE"), QDate::currentDate(), QTime(0, 0), QTime(23, 0));
        QTRY_VERIFY_WITH_TIMEOUT(!ready.isEmpty(), 10000);
        QVERIFY(ready.first().at(1).toString().contains(QLatin1String("unknown device")));

        e.openDevice(123, QString(), kDevice, 5556, QStringLiteral("127.0.0.1"), m_port);
        const QString folder = m_dir.filePath(QStringLiteral("downloads"));
        QSignalSpy progress(&e, &VideoEngine::downloadProgress);
        QSignalSpy done(&e, &VideoEngine::downloadFinished);
        // download() returns true once the download has started. downloadFinished later carries
        // the saved path and an error, and downloadProgress fires at least once.
        QVERIFY(e.download(channel4.first().fileName, folder));
        QTRY_VERIFY_WITH_TIMEOUT(!done.isEmpty(), 10000);
        QCOMPARE(done.first().at(1).toString(), QString());
        const QString got = done.first().at(0).toString();
        QVERIFY(isMatroska(got));
        QVERIFY(!progress.isEmpty());
        // A name that climbs out of the folder is refused at once: download() returns false.
        QVERIFY(!e.download(QStringLiteral("../etc/passwd"), folder));
        done.clear();
        // A well-formed name with no recording behind it starts, then ends with an error and
        // leaves no file.
        QVERIFY(e.download(kDevice + QStringLiteral("_0_20000101000000.vdo"), folder));
        QTRY_VERIFY_WITH_TIMEOUT(!done.isEmpty(), 10000);
        QVERIFY(!done.first().at(1).toString().isEmpty());
        QVERIFY(!QFile::exists(QDir(folder).filePath(kDevice + QStringLiteral("_0_20000101000000.vdo"))));

        // Replay straight from the server by file name.
        QSignalSpy ended(&e, &VideoEngine::playbackFinished);
        // Given a server file name instead of a local path, playback comes straight from the
        // server.
        QVERIFY(e.playRecording(channel4.first().fileName, 0, 1));
        QTRY_VERIFY_WITH_TIMEOUT(e.framesShown() > 0 && e.isPlayingFile(), 10000);
        e.stopPlayback();
    }

    void talkIsStoredByTheServer()
    {
        // Sets the same talk source as initTestCase again before the talk starts.
        qputenv("FLEET_TALK_SOURCE", "audiotestsrc is-live=true wave=sine");
        VideoEngine e;
        QSignalSpy status(&e, &VideoEngine::statusText);
        QVERIFY(e.openTalk(123, kDevice, kDevice, 0, QStringLiteral("127.0.0.1"), m_port));
        // The talk runs for 2.5 s before it is ended.
        QTest::qWait(2500);
        QVERIFY(e.isTalking());
        e.endTalk(kDevice);
        // The server's file is looked for after the engine's shutdown and another second.
        QVERIFY(VideoEngine::WaitForShutdown(10000));
        QTest::qWait(1000);
        const QStringList talks = QDir(QDir(m_recordDir).filePath(kDevice))
                                      .entryList({QStringLiteral("talk_*.wav")}, QDir::Files);
        // Exactly one talk_*.wav under rec/V100001. The talk refused in credentialsOfTheLogin left
        // none, and the window test that talks runs later.
        QCOMPARE(talks.size(), 1);
        // More than 8000 bytes for 2.5 s of sound.
        QVERIFY(QFileInfo(QDir(QDir(m_recordDir).filePath(kDevice)).filePath(talks.first())).size() > 8000);
    }

    // "全部摄像头" leaves single-pane mode and fills the four panes; message 0 starts the close
    // timer; a pane open longer than the play length is closed at the next tick.
    void windowFourPanesAndCloseTimer()
    {
        // Points the window at the local server; the last line clears the override for the slots
        // after this one.
        video::SetServerOverride(QStringLiteral("127.0.0.1"), m_port);
        ManualClock clock(QDateTime::currentDateTime());
        ScriptedPrompter prompter;
        // The window keeps its settings in m_dir, where ReadServerSettings finds them below.
        VideoWindow w(m_dir.path(), clock, prompter);
        w.setVehicle(QStringLiteral("测A12345"), kDevice);
        QCOMPARE(w.deviceTypeBox()->currentText(), QStringLiteral("mdvr"));
        w.resize(1200, 700);
        w.show();
        QVERIFY(w.singlePane());
        // Camera entry 0 opens all four panes, with pane i on channel i.
        w.cameraBox()->setCurrentIndex(0);
        w.openVideo();
        QVERIFY(!w.singlePane());
        for (int i = 0; i < video::PaneCount; ++i) {
            QTRY_VERIFY_WITH_TIMEOUT(w.pane(i)->engine().framesShown() >= 5, 10000);
            QVERIFY(w.pane(i)->isVisible());
            QCOMPARE(w.pane(i)->engine().channel(), i);
            QTRY_VERIFY(w.closeRule().isOpen(i));
        }
        QVERIFY(w.closeTimer()->isActive());
        // Pane 3 fills the lower right quarter: for an area of 1000 by 600 it is QRect(500, 300,
        // 500, 300).
        const QSize area = w.videoArea()->size();
        QCOMPARE(w.pane(3)->geometry(), QRect(area.width() / 2, area.height() / 2, area.width() / 2, area.height() / 2));

        // "录像" on the selected pane: the name gets ".vdo", its folder becomes "3Gpath"; "停止".
        const QString recorded = m_dir.filePath(QStringLiteral("menu/pane1.vdo"));
        prompter.fileName = m_dir.filePath(QStringLiteral("menu/pane1"));
        // trigger() acts on the selected pane without showing its menu.
        QVERIFY(trigger(w.paneMenu(), QStringLiteral("录像")));
        QTest::qWait(2000);
        QVERIFY(trigger(w.paneMenu(), QStringLiteral("停止")));
        QVERIFY(VideoEngine::WaitForShutdown(10000));
        QVERIFY(isMatroska(recorded));
        QCOMPARE(video::ReadServerSettings(m_dir.path()).recordFolder, m_dir.filePath(QStringLiteral("menu")));

        // Pane 3 reopened later than the others: with one minute, the others close first.
        clock.advanceSecs(30);
        w.selectPane(2);
        w.cameraBox()->setCurrentIndex(2);
        w.openVideo();
        QTRY_VERIFY_WITH_TIMEOUT(w.pane(2)->engine().framesShown() > 0 && w.closeRule().isOpen(2), 10000);
        QCOMPARE(w.pane(2)->engine().channel(), 1);
        // At 61 s the panes opened first are past the one-minute length and close. Pane 2 has had
        // only 31 s and stays open, so the timer keeps running.
        clock.advanceSecs(31);
        w.tickClose();
        for (int i : {0, 1, 3})
            QVERIFY(!w.pane(i)->engine().isLive());
        QVERIFY(w.pane(2)->engine().isLive());
        QVERIFY(w.closeTimer()->isActive());
        // Another 30 s brings pane 2 to 61 s. With no pane left open, the timer stops.
        clock.advanceSecs(30);
        w.tickClose();
        QVERIFY(!w.pane(2)->engine().isLive());
        QVERIFY(!w.closeTimer()->isActive());

        // "回放本地文件" on the selected pane (3): the recording made from the menu plays.
        prompter.fileName = recorded;
        // Pane 2 is still the selected pane from selectPane(2).
        QVERIFY(trigger(w.paneMenu(), QStringLiteral("回放本地文件")));
        QTRY_VERIFY_WITH_TIMEOUT(w.pane(2)->engine().isPlayingFile() && !w.pane(2)->engine().currentFrame().isNull(), 10000);
        QVERIFY(trigger(w.paneMenu(), QStringLiteral("停止回放")));
        QVERIFY(!w.pane(2)->engine().isPlayingFile());

        // Double click: single pane of the selected one, and back.
        w.toggleSinglePane(1);
        QVERIFY(w.singlePane());
        QVERIFY(w.pane(1)->isVisible() && !w.pane(0)->isVisible());
        QCOMPARE(w.pane(1)->geometry().size(), w.videoArea()->size());

        // The history tab fills from the server, rows appended per query.
        QSignalSpy rows(&w, &VideoWindow::historyRowsAdded);
        // The history range starts as 00:00 to 12:00 and is widened to the whole day.
        QCOMPARE(w.historyFrom()->time(), QTime(0, 0));
        QCOMPARE(w.historyTo()->time(), QTime(12, 0));
        w.historyTo()->setTime(QTime(23, 59, 59));
        w.queryHistory();
        QTRY_VERIFY_WITH_TIMEOUT(!rows.isEmpty(), 10000);
        const int first = w.historyList()->topLevelItemCount();
        QVERIFY2(first > 0, qPrintable(w.historyStatus()->text()));
        // A second, identical query appends instead of replacing, so the row count doubles.
        w.queryHistory();
        QTRY_COMPARE_WITH_TIMEOUT(rows.size(), 2, 10000);
        QCOMPARE(w.historyList()->topLevelItemCount(), first * 2);
        video::SetServerOverride(QString(), 0);
    }

    // The stream's sound goes through the pane's switch: nothing while it is off, sound once it
    // is on, switched at any time. A recording of the pane keeps the sound, and its replay
    // (started muted) gets sound when the switch goes on. A recording stops at its size limit.
    void soundSwitchesAndRecordingLimit()
    {
        VideoEngine live;
        open(live, kDevice, 1);
        QTRY_VERIFY_WITH_TIMEOUT(live.framesShown() >= 25, 10000); // about a second of the stream
        // Sound starts off: no buffers are played in the first second.
        QCOMPARE(live.soundBuffers(), 0);
        live.setSound(true);
        QTRY_VERIFY_WITH_TIMEOUT(live.soundBuffers() >= 10, 10000);
        live.setSound(false);
        const qint64 heard = live.soundBuffers();
        qint64 frames = live.framesShown();
        QTRY_VERIFY_WITH_TIMEOUT(live.framesShown() >= frames + 25, 10000);
        QVERIFY(live.soundBuffers() <= heard + 2); // what was under way as it switched

        const QString file = m_dir.filePath(QStringLiteral("sound.vdo"));
        QVERIFY(live.startRecording(file));
        frames = live.framesShown();
        // 75 frames is about three seconds of stream.
        QTRY_VERIFY_WITH_TIMEOUT(live.framesShown() >= frames + 75, 10000);
        live.stopRecording();
        QVERIFY(VideoEngine::WaitForShutdown(10000));
        QVERIFY(isMatroska(file));

        VideoEngine player;
        QVERIFY(player.playRecording(file, 121, 0));
        QTRY_VERIFY_WITH_TIMEOUT(player.framesShown() >= 10, 10000);
        // The replay starts muted.
        QCOMPARE(player.soundBuffers(), 0);
        player.setSound(true);
        QTRY_VERIFY_WITH_TIMEOUT(player.soundBuffers() > 0, 10000);
        player.stopPlayback();

        // 64 * 1024 is 65536 bytes.
        const qint64 limit = 64 * 1024;
        const QString capped = m_dir.filePath(QStringLiteral("capped.vdo"));
        // The limit is set on the engine that is still live; the next recording stops by itself
        // once the limit is reached.
        live.setRecordingLimit(limit);
        QSignalSpy finished(&live, &VideoEngine::recordingFinished);
        QVERIFY(live.startRecording(capped));
        QTRY_VERIFY_WITH_TIMEOUT(!finished.isEmpty(), 20000);
        QCOMPARE(finished.first().at(0).toString(), capped);
        // The message carries the limit as the locale formats data sizes.
        QVERIFY2(finished.first().at(1).toString().contains(QLocale().formattedDataSize(limit)),
                 qPrintable(finished.first().at(1).toString()));
        QVERIFY(!live.isRecording());
        // Only the recording stops; the picture stays live.
        QVERIFY(live.isLive());
        QVERIFY(VideoEngine::WaitForShutdown(10000));
        QVERIFY(isMatroska(capped));
        // The file is at least the limit in size, so the stop comes after the limit is passed, not
        // before.
        QVERIFY(QFileInfo(capped).size() >= limit);
    }

    // The window's panes through their menus: minimising and restoring keeps the close times
    // and the chosen date; sound on and off; talk ends from any pane and with the window;
    // "回放本地文件" ends the pane's recording; a recording's size limit shows in the pane;
    // the last seconds before the automatic close count down on the pane.
    void windowPaneMenusTalkAndCountdown()
    {
        video::SetServerOverride(QStringLiteral("127.0.0.1"), m_port);
        ManualClock clock(QDateTime::currentDateTime());
        ScriptedPrompter prompter;
        VideoWindow w(m_dir.path(), clock, prompter);
        w.setVehicle(QStringLiteral("测A12345"), kDevice);
        w.resize(1200, 700);
        w.showCentered();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.cameraBox()->setCurrentIndex(0);
        // Clicks the button as the operator does; camera entry 0 opens all four panes.
        QTest::mouseClick(button(w, QStringLiteral("打开视频")), Qt::LeftButton);
        for (int i = 0; i < video::PaneCount; ++i)
            QTRY_VERIFY_WITH_TIMEOUT(w.closeRule().isOpen(i), 10000);

        // A date three days back must survive minimising and restoring.
        const QDate chosen = clock.now().date().addDays(-3);
        w.historyDate()->setDate(chosen);
        w.showMinimized();
        QTRY_VERIFY(w.isMinimized());
        w.showNormal();
        QTRY_VERIFY(!w.isMinimized() && w.isVisible());
        for (int i = 0; i < video::PaneCount; ++i)
            QVERIFY2(w.closeRule().isOpen(i), qPrintable(QString::number(i)));
        QCOMPARE(w.historyDate()->date(), chosen);

        QVERIFY(paneMenu(w, 1, QStringLiteral("声音开")));
        QVERIFY(w.pane(1)->engine().soundOn());
        QTRY_VERIFY_WITH_TIMEOUT(w.pane(1)->engine().soundBuffers() > 0, 10000);
        QVERIFY(paneMenu(w, 1, QStringLiteral("声音关")));
        QVERIFY(!w.pane(1)->engine().soundOn());

        // Lists the panes whose engine is talking.
        auto talking = [&w] {
            QList<int> panes;
            for (int i = 0; i < video::PaneCount; ++i)
                if (w.pane(i)->engine().isTalking())
                    panes.append(i);
            return panes;
        };
        QVERIFY(paneMenu(w, 0, QStringLiteral("对讲")));
        QCOMPARE(talking(), QList<int>{0});
        // "停止对讲" on pane 2, which was not talking, still ends pane 0's talk.
        QVERIFY(paneMenu(w, 2, QStringLiteral("停止对讲")));
        QCOMPARE(talking(), QList<int>{});
        QVERIFY(paneMenu(w, 3, QStringLiteral("对讲")));
        QVERIFY(paneMenu(w, 1, QStringLiteral("对讲"))); // one microphone: the talk moves
        QCOMPARE(talking(), QList<int>{1});

        // A recording replaced by a local file on its pane ends, complete.
        const QString recorded = m_dir.filePath(QStringLiteral("replaced/pane2.vdo"));
        prompter.fileName = m_dir.filePath(QStringLiteral("replaced/pane2"));
        QVERIFY(paneMenu(w, 1, QStringLiteral("录像")));
        QVERIFY(w.pane(1)->engine().isRecording());
        // Waits until the recording has more than 20000 bytes on disk.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(recorded).size() > 20000, 10000);
        QSignalSpy recordEnded(&w.pane(1)->engine(), &VideoEngine::recordingFinished);
        QSignalSpy replayEnded(&w.pane(1)->engine(), &VideoEngine::playbackFinished);
        prompter.fileName = m_dir.filePath(QStringLiteral("pane.vdo")); // made by recordAndPlayBack
        QVERIFY(paneMenu(w, 1, QStringLiteral("回放本地文件")));
        // Starting the replay ends the recording at once: one recordingFinished, with no error.
        QVERIFY(!w.pane(1)->engine().isRecording());
        QCOMPARE(recordEnded.size(), 1);
        QCOMPARE(recordEnded.first().at(1).toString(), QString());
        QTRY_VERIFY_WITH_TIMEOUT(w.pane(1)->engine().isPlayingFile() && w.pane(1)->engine().framesShown() > 0,
                                 10000);
        QVERIFY(VideoEngine::WaitForShutdown(10000));
        QVERIFY(isMatroska(recorded));
        const qint64 size = QFileInfo(recorded).size();
        QTRY_VERIFY_WITH_TIMEOUT(!replayEnded.isEmpty(), 15000); // the replay's seconds went by
        // After the replay has run its course, the recorded file has not grown.
        QCOMPARE(QFileInfo(recorded).size(), size);

        // The size limit ends a recording with a word in the pane; the live picture stays.
        const qint64 limit = 64 * 1024;
        // A limit on pane 0's engine makes its recording stop by itself, and the pane then shows
        // "录像停止：" with the size.
        w.pane(0)->engine().setRecordingLimit(limit);
        prompter.fileName = m_dir.filePath(QStringLiteral("replaced/pane1"));
        QVERIFY(paneMenu(w, 0, QStringLiteral("录像")));
        QTRY_VERIFY_WITH_TIMEOUT(!w.pane(0)->engine().isRecording(), 20000);
        QVERIFY2(w.pane(0)->statusText().startsWith(QStringLiteral("录像停止："))
                     && w.pane(0)->statusText().contains(QLocale().formattedDataSize(limit)),
                 qPrintable(w.pane(0)->statusText()));
        QVERIFY(w.pane(0)->engine().isLive());

        // Panes 1, 3 and 4 opened at the same moment; pane 2 played a file.
        const int open[] = {0, 2, 3};
        // Elapsed seconds against the expected countdown: 49 s none, 50 s 10, 57 s 3, 60 s 1. At
        // 61 s the three panes close and clear their countdown. Pane 1, which played a file, never
        // counts down.
        const struct
        {
            int advance;
            int countdown;
        } steps[] = {{49, -1}, {1, 10}, {7, 3}, {3, 1}};
        for (const auto &step : steps) {
            clock.advanceSecs(step.advance);
            w.tickClose();
            for (int i : open) {
                QCOMPARE(w.pane(i)->countdown(), step.countdown);
                QCOMPARE(w.pane(i)->countdownText(),
                         step.countdown < 0 ? QString()
                                            : QStringLiteral("%1 秒后自动关闭").arg(step.countdown));
                QVERIFY(w.pane(i)->engine().isLive());
            }
            QCOMPARE(w.pane(1)->countdown(), -1);
        }
        clock.advanceSecs(1);
        w.tickClose();
        for (int i : open) {
            QVERIFY(!w.pane(i)->engine().isLive());
            QCOMPARE(w.pane(i)->countdown(), -1);
        }

        // The talk still going ends with the window.
        QCOMPARE(talking(), QList<int>{1});
        // Closing the window ends pane 1's talk.
        w.close();
        QVERIFY(!w.isVisible());
        QCOMPARE(talking(), QList<int>{});
        video::SetServerOverride(QString(), 0);
    }

    // A list of recordings past its limit is refused with a message, whether or not its size was
    // announced; one at the limit fills the list. A download that cannot be written, or whose
    // name is taken by a folder, is reported as a failure and leaves no ".part" behind.
    void windowHistoryFailuresAreReported()
    {
        FixedHttpServer http;
        QVERIFY(http.listen(QHostAddress::LocalHost, 0));
        // The override is one below the fixed server's port. History requests go one above the
        // video port, as with the real server, so they reach FixedHttpServer.
        video::SetServerOverride(QStringLiteral("127.0.0.1"), http.serverPort() - 1);
        const QString app = m_dir.filePath(QStringLiteral("app-history"));
        const QString folder = m_dir.filePath(QStringLiteral("app-history/downloads"));
        QVERIFY(QDir().mkpath(app));
        QFile conf(QDir(app).filePath(QStringLiteral("conf.ini")));
        QVERIFY(conf.open(QIODevice::WriteOnly));
        // conf.ini in the window's folder sets 3Gpath, the folder where the window saves
        // downloads.
        conf.write("[[sys]]\r\n3Gpath=" + folder.toUtf8() + "\r\n");
        conf.close();
        ManualClock clock(QDateTime::currentDateTime());
        ScriptedPrompter prompter;
        VideoWindow w(app, clock, prompter);
        w.setVehicle(QStringLiteral("测A12345"), kDevice);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // Clicks the second tab so the query button is shown.
        QTabBar *tabs = w.findChild<QTabWidget *>()->tabBar();
        QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(1).center());
        QPushButton *query = button(w, QStringLiteral("查询"));
        QVERIFY(query && query->isVisible());
        w.historyTo()->setTime(QTime(23, 59, 59));

        // MaxHistoryReply + 1 bytes is refused whether Content-Length announces it or it is found
        // while reading. Exactly MaxHistoryReply bytes with no length is accepted.
        const struct
        {
            qint64 bytes;
            bool withLength;
            bool refused;
        } cases[] = {
            {VideoEngine::MaxHistoryReply + 1, true, true},
            {VideoEngine::MaxHistoryReply + 1, false, true},
            {VideoEngine::MaxHistoryReply, false, false},
        };
        for (const auto &c : cases) {
            http.body = listText(c.bytes);
            http.withLength = c.withLength;
            const int rows = w.historyList()->topLevelItemCount();
            const size_t boxes = prompter.boxes.size();
            QTest::mouseClick(query, Qt::LeftButton);
            // The query is over once the status no longer reads "正在查询……".
            QTRY_VERIFY_WITH_TIMEOUT(w.historyStatus()->text() != QStringLiteral("正在查询……"), 10000);
            if (c.refused) {
                // A refusal adds no rows and shows one warning box with the status text, which
                // names the limit in MB.
                QCOMPARE(w.historyList()->topLevelItemCount(), rows);
                QCOMPARE(prompter.boxes.size(), boxes + 1);
                QCOMPARE(prompter.boxes.back().icon, Prompter::Icon::Warning);
                QCOMPARE(prompter.boxes.back().text, w.historyStatus()->text());
                QVERIFY2(w.historyStatus()->text().contains(QStringLiteral("1 MB")),
                         qPrintable(w.historyStatus()->text()));
            } else {
                // When accepted, the rows added equal what ParseHistoryResult makes of the same
                // body.
                QCOMPARE(w.historyList()->topLevelItemCount(),
                         rows + video::ParseHistoryResult(QString::fromLatin1(http.body)).size());
                QCOMPARE(prompter.boxes.size(), boxes);
            }
        }
        w.historyList()->clear();

        // Downloads of a recording the video server made while the tests before watched.
        video::SetServerOverride(QStringLiteral("127.0.0.1"), m_port);
        // A second window on the same folder, this time against the real server.
        VideoWindow v(app, clock, prompter);
        v.setVehicle(QStringLiteral("测A12345"), kDevice);
        v.show();
        QVERIFY(QTest::qWaitForWindowExposed(&v));
        QTabBar *vtabs = v.findChild<QTabWidget *>()->tabBar();
        QTest::mouseClick(vtabs, Qt::LeftButton, {}, vtabs->tabRect(1).center());
        v.historyTo()->setTime(QTime(23, 59, 59));
        QSignalSpy added(&v, &VideoWindow::historyRowsAdded);
        QTest::mouseClick(button(v, QStringLiteral("查询")), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!added.isEmpty(), 10000);
        QVERIFY(v.historyList()->topLevelItemCount() > 0);
        // Column 2 holds the recording's file name, which the download keeps inside the 3Gpath
        // folder.
        const QString name = v.historyList()->topLevelItem(0)->text(2);
        const QString target = QDir(folder).filePath(name);
        const QString part = target + QStringLiteral(".part");
        QVERIFY(QDir().mkpath(folder));

        enum Obstacle { None, FolderOfThatName, FullDisk };
        const struct
        {
            Obstacle obstacle;
            QString error; // a part of the message; empty: the download succeeds
        } downloads[] = {
            {FolderOfThatName, QStringLiteral("文件夹")},
            {FullDisk, QStringLiteral("无法写文件")},
            {None, QString()},
        };
        for (const auto &d : downloads) {
            // Each case first removes what the previous one left: a folder, a file or the .part
            // link.
            QDir(target).removeRecursively();
            QFile::remove(target);
            QFile::remove(part);
            if (d.obstacle == FolderOfThatName)
                QVERIFY(QDir().mkpath(target));
            if (d.obstacle == FullDisk)
                QVERIFY(QFile::link(QStringLiteral("/dev/full"), part));
            const size_t boxes = prompter.boxes.size();
            QSignalSpy done(&v, &VideoWindow::downloadDone);
            QVERIFY(historyMenu(v, 0, QStringLiteral("下载")));
            QTRY_VERIFY_WITH_TIMEOUT(!done.isEmpty(), 15000);
            const QString status = v.historyStatus()->text();
            // isSymLink() is checked on its own because exists() looks through a link to its
            // target.
            QVERIFY2(!QFileInfo(part).isSymLink() && !QFileInfo::exists(part), qPrintable(part));
            if (d.error.isEmpty()) {
                QCOMPARE(done.first().at(0).toString(), target);
                QVERIFY(status.startsWith(QStringLiteral("已下载到")));
                QVERIFY(isMatroska(target));
                QCOMPARE(prompter.boxes.size(), boxes);
            } else {
                QVERIFY2(done.first().at(1).toString().contains(d.error),
                         qPrintable(done.first().at(1).toString()));
                QVERIFY2(!status.startsWith(QStringLiteral("已下载到")), qPrintable(status));
                QCOMPARE(prompter.boxes.size(), boxes + 1);
                QCOMPARE(prompter.boxes.back().icon, Prompter::Icon::Warning);
                // After a failure the target is a folder only in the folder case, and it is never
                // a file.
                QCOMPARE(QFileInfo(target).isDir(), d.obstacle == FolderOfThatName);
                QVERIFY(!QFileInfo(target).isFile());
            }
        }
        video::SetServerOverride(QString(), 0);
    }

    // Malformed and hostile requests get a status and a one-line reason.
    void httpRefusesBadRequests()
    {
        QNetworkAccessManager net;
        // The first case is answered. Each of the others breaks one rule: a path in dev, a date
        // with dashes, from after to, an unknown device, slashes encoded into a file name, a
        // recording that does not exist, and another team's vehicle, which reads as unknown.
        const struct
        {
            QString target;
            int status;
            QString reason;
        } cases[] = {
            {QStringLiteral("/video/list?dev=%1&date=20260101&from=000000&to=120000").arg(kDevice), 200,
             QString()},
            {QStringLiteral("/video/list?dev=../x&date=20260101&from=000000&to=120000"), 400,
             QStringLiteral("bad request")},
            {QStringLiteral("/video/list?dev=%1&date=2026-01-01&from=000000&to=120000").arg(kDevice), 400,
             QStringLiteral("bad request")},
            {QStringLiteral("/video/list?dev=%1&date=20260101&from=120000&to=000000").arg(kDevice), 400,
             QStringLiteral("bad request")},
            {QStringLiteral("/video/list?dev=NOPE&date=20260101&from=000000&to=120000"), 404,
             QStringLiteral("unknown device NOPE")},
            {QStringLiteral("/video/file/..%2F..%2Fvehicles.txt"), 400, QStringLiteral("bad file name")},
            {QStringLiteral("/video/file/%1_0_20000101000000.vdo").arg(kDevice), 404,
             QStringLiteral("no such recording")},
            // Another company's vehicle is one the user does not know.
            {QStringLiteral("/video/list?dev=%1&date=20260101&from=000000&to=120000").arg(kHidden), 404,
             QStringLiteral("unknown device %1").arg(kHidden)},
            {QStringLiteral("/video/file/%1_0_20000101000000.vdo").arg(kHidden), 404,
             QStringLiteral("unknown device %1").arg(kHidden)},
        };
        for (const auto &c : cases) {
            // fromEncoded keeps %2F as written. HTTP goes to m_port + 1, with the operator's Basic
            // credentials.
            QNetworkRequest request(QUrl::fromEncoded(
                QStringLiteral("http://127.0.0.1:%1%2").arg(m_port + 1).arg(c.target).toLatin1()));
            request.setRawHeader("Authorization", basicAuthorization(kUser, kPassword));
            QNetworkReply *reply = net.get(request);
            QTRY_VERIFY_WITH_TIMEOUT(reply->isFinished(), 10000);
            QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), c.status);
            // Every body must start with the reason; an empty reason matches any body.
            QVERIFY2(QString::fromUtf8(reply->readAll()).startsWith(c.reason), qPrintable(c.target));
            delete reply;
        }
    }

    // Last: the server goes away under a live pane.
    void streamThatStops()
    {
        VideoEngine e;
        QSignalSpy status(&e, &VideoEngine::statusText);
        open(e, kDevice, 0);
        QTRY_VERIFY_WITH_TIMEOUT(e.framesShown() > 0, 10000);
        // Kills the shared server; cleanupTestCase then finds it no longer running.
        m_server.kill();
        m_server.waitForFinished(5000);
        // The engine must notice the silence and leave live within StallMs plus 5 s.
        QTRY_VERIFY_WITH_TIMEOUT(!e.isLive(), VideoEngine::StallMs + 5000);
        QVERIFY(!status.last().at(0).toString().isEmpty());
    }
};

QTEST_MAIN(VideoE2E)
#include "test_video_e2e.moc"
