// fleetd and fleet-video under the system call filter of the packaged unit, applied by
// unit-syscall-filter as systemd applies it: a console logs in on the link, asks a query and
// uploads a document; a viewer watches a camera of fleet-video over RTSP. A call the filter
// refuses must not kill either program.
#include "../server/serverfixture.h"
#include "app/cipher.h"
#include "app/gbk.h"
#include "net/http.h"
#include "support/tempdir.h"

#include <QDirIterator>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// How the program under the filter ended, for failure messages.
std::string ending(QProcess &p)
{
    if (p.state() != QProcess::NotRunning)
        return "still running";
    const std::string err = p.readAllStandardError().right(2000).toStdString();
    if (p.exitStatus() == QProcess::CrashExit)
        return "killed by a signal (SIGSYS is the filter's); its error output:\n" + err;
    return "exited with " + std::to_string(p.exitCode()) + "; its error output:\n" + err;
}

// Hands `folder` and what is in it to `pw`.
bool giveTo(const QString &folder, const passwd *pw)
{
    QStringList paths{folder};
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        paths.append(it.next());
    for (const QString &path : paths)
        if (::lchown(QFile::encodeName(path).constData(), pw->pw_uid, pw->pw_gid) != 0)
            return false;
    return true;
}

// Starts PROGRAM under the unit's filter, with `folder` as its home, and reads standard output
// until `until` has come (true), or the program ended (false). The service runs as a user of
// its own, which changes what libraries call (SQLite as root hands its journal files to the
// store's owner, for one): started by root, the program runs as nobody and gets the folder.
// The launcher's 77 skips the test.
struct Filtered
{
    QProcess process;
    QByteArray out;
    bool skipped = false;
    QString skipReason;

    bool start(const QString &program, const QStringList &args, const QString &folder,
               const QByteArray &until)
    {
        QStringList launch;
        QString run = program;
        if (::geteuid() == 0) {
            const passwd *nobody = ::getpwnam("nobody");
            if (!nobody || !giveTo(folder, nobody)) {
                ADD_FAILURE() << "cannot hand " << folder.toStdString() << " to the user nobody";
                return false;
            }
            // The build may lie where nobody cannot enter (a clone in a folder of root's own):
            // the program runs from a copy in the folder it was given, as an installed one
            // runs from a folder its user may read.
            run = folder + QStringLiteral("/") + QFileInfo(program).fileName();
            QFile::remove(run);
            if (!QFile::copy(program, run) || ::chown(QFile::encodeName(run).constData(), nobody->pw_uid, nobody->pw_gid) != 0
                || ::chmod(QFile::encodeName(run).constData(), 0755) != 0) {
                ADD_FAILURE() << "cannot copy " << program.toStdString() << " for the user nobody";
                return false;
            }
            launch << QStringLiteral("--user") << QStringLiteral("nobody");
        }
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), folder);
        env.insert(QStringLiteral("XDG_CACHE_HOME"), folder + QStringLiteral("/cache"));
        env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
        process.setProcessEnvironment(env);
        process.setProgram(QStringLiteral(UNIT_FILTER_BINARY));
        process.setArguments(launch + QStringList{QStringLiteral(FLEETD_UNIT), run} + args);
        process.start();
        if (!process.waitForStarted(5000))
            return false;
        (void)QTest::qWaitFor(
            [&] {
                out += process.readAllStandardOutput();
                return (out.contains(until) && out.endsWith('\n')) || process.state() == QProcess::NotRunning;
            },
            60000);
        const bool ready = out.contains(until) && out.endsWith('\n');
        if (!ready && process.state() == QProcess::NotRunning && process.exitStatus() == QProcess::NormalExit
            && process.exitCode() == 77) {
            skipped = true;
            skipReason = QString::fromUtf8(process.readAllStandardError()).trimmed();
        }
        return ready;
    }

    // The number after "NAME: " in the output.
    int number(const QByteArray &name) const
    {
        for (const QByteArray &line : out.split('\n'))
            if (line.startsWith(name + ": "))
                return line.mid(name.size() + 2).trimmed().toInt();
        return 0;
    }

    ~Filtered()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(10000);
        }
    }
};

QByteArray httpCall(const QUrl &url, const QByteArray &postBody = QByteArray())
{
    QNetworkAccessManager nam;
    QNetworkRequest request(url);
    QNetworkReply *reply = nullptr;
    if (postBody.isNull()) {
        reply = nam.get(request);
    } else {
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("text/html;charset=GBK"));
        reply = nam.post(request, postBody);
    }
    QSignalSpy done(reply, &QNetworkReply::finished);
    if (!done.wait(20000))
        return QByteArray();
    const QByteArray body = reply->readAll();
    reply->deleteLater();
    return body;
}

} // namespace

TEST(ServiceFilter, FleetdServesLoginQueryAndUploadUnderTheUnitsFilter)
{
    if (QByteArrayLiteral(UNIT_FILTER_BINARY).isEmpty())
        GTEST_SKIP() << "libseccomp was not found when the build was configured";
    TestFolder dir;
    Filtered fleetd;
    const bool started =
        fleetd.start(QStringLiteral(FLEETD_BINARY),
                     {QStringLiteral("--db"), dir.path(QStringLiteral("fleet.db")),
                      QStringLiteral("--vehicles"), QStringLiteral("5"), QStringLiteral("--link-port"),
                      QStringLiteral("0"), QStringLiteral("--jt808-port"), QStringLiteral("0"), QStringLiteral("--http-port"), QStringLiteral("0")},
                     dir.path(), "http port:");
    if (fleetd.skipped)
        GTEST_SKIP() << fleetd.skipReason.toStdString();
    ASSERT_TRUE(started) << ending(fleetd.process);
    QHash<QString, QString> passwords;
    for (const QByteArray &line : fleetd.out.split('\n')) {
        const QList<QByteArray> f = line.split(' ');
        if (line.startsWith("demo user: ") && f.size() >= 4)
            passwords.insert(QString::fromUtf8(f[2]), QString::fromUtf8(f[3]));
    }
    ASSERT_TRUE(passwords.contains(QStringLiteral("admin"))) << fleetd.out.toStdString();

    // The first login is the first password check, in the hash pool's first thread.
    LinkClient link;
    ASSERT_TRUE(link.connectTo(quint16(fleetd.number("link port"))));
    link.send(loginLine(QStringLiteral("admin"), passwords.value(QStringLiteral("admin"))));
    ASSERT_TRUE(link.waitFor(QStringLiteral("CS_LOGINEND"), 20000).has_value()) << ending(fleetd.process);

    // Another user over HTTP: another password check, then a query and an upload.
    const QString other = [&] {
        for (auto it = passwords.cbegin(); it != passwords.cend(); ++it)
            if (it.key() != QLatin1String("admin"))
                return it.key();
        return QString();
    }();
    ASSERT_FALSE(other.isEmpty());
    const Cipher cipher;
    const auto credentials = [&](const QString &user) {
        return QStringLiteral("UserName=") + cipher.EncryptHex(user).value_or(QString())
               + QStringLiteral("&PassWord=") + cipher.EncryptHex(passwords.value(user)).value_or(QString());
    };
    const QString base = QStringLiteral("http://127.0.0.1:%1/dbserver/").arg(fleetd.number("http port"));
    const QString settings =
        Gbk::decode(httpCall(QUrl(base + QStringLiteral("QueryServer?QueryNum=Q001&") + credentials(other))));
    EXPECT_TRUE(settings.contains(QStringLiteral("<Setting>")))
        << settings.toStdString() << ending(fleetd.process);
    const QString document = QStringLiteral(
        "<?xml version=\"1.0\" encoding=\"GBK\"?><Root><head><type>U001</type></head>"
        "<body><pid>0</pid><companyname>滤网车队</companyname><manager>王五</manager>"
        "<address>一路1号</address><tel>1</tel><mobile></mobile><remark></remark></body></Root>");
    const QString saved =
        Gbk::decode(httpCall(QUrl(base + QStringLiteral("Upload?") + credentials(QStringLiteral("admin"))),
                             EncodePostBody(document)));
    EXPECT_TRUE(saved.contains(QStringLiteral("<resultCode>1</resultCode>")))
        << saved.toStdString() << ending(fleetd.process);

    // And it still stops the way it should, writing its history under the filter.
    ::kill(pid_t(fleetd.process.processId()), SIGTERM);
    ASSERT_TRUE(fleetd.process.waitForFinished(30000));
    EXPECT_EQ(fleetd.process.exitStatus(), QProcess::NormalExit) << ending(fleetd.process);
    EXPECT_EQ(fleetd.process.exitCode(), 0) << ending(fleetd.process);
}

namespace {

// A viewer of one RTSP stream over the TCP connection of its requests (RTP interleaved).
class RtspViewer
{
public:
    bool connectTo(quint16 port)
    {
        m_socket.connectToHost(QHostAddress::LocalHost, port);
        return m_socket.waitForConnected(5000);
    }

    // One request; the answer's head (and body, by its Content-Length) or nothing.
    std::optional<QByteArray> request(const QByteArray &method, const QByteArray &url,
                                      const QByteArray &headers = QByteArray())
    {
        m_socket.write(method + ' ' + url + " RTSP/1.0\r\nCSeq: " + QByteArray::number(++m_cseq) + "\r\n"
                       + headers + "\r\n");
        std::optional<QByteArray> answer;
        (void)QTest::qWaitFor(
            [&] {
                m_buffer += m_socket.readAll();
                answer = takeMessage();
                return answer.has_value() || m_socket.state() != QAbstractSocket::ConnectedState;
            },
            20000);
        return answer;
    }

    // Counts RTP packets of payload type `type` on interleaved channel 0 until `count` came.
    bool receive(int type, int count, int *received)
    {
        return QTest::qWaitFor(
                   [&] {
                       m_buffer += m_socket.readAll();
                       while (m_buffer.size() >= 4 && m_buffer[0] == '$') {
                           const int length = (quint8(m_buffer[2]) << 8) | quint8(m_buffer[3]);
                           if (m_buffer.size() < 4 + length)
                               break;
                           if (m_buffer[1] == 0 && length >= 12 && (quint8(m_buffer[5]) & 0x7f) == type)
                               ++*received;
                           m_buffer.remove(0, 4 + length);
                       }
                       if (!m_buffer.isEmpty() && m_buffer[0] != '$')
                           (void)takeMessage(); // a message of the server between the packets
                       return *received >= count || m_socket.state() != QAbstractSocket::ConnectedState;
                   },
                   30000)
               && *received >= count;
    }

private:
    std::optional<QByteArray> takeMessage()
    {
        const qsizetype end = m_buffer.indexOf("\r\n\r\n");
        if (m_buffer.startsWith('$') || end < 0)
            return std::nullopt;
        qsizetype length = 0;
        for (const QByteArray &line : m_buffer.left(end).split('\n'))
            if (line.toLower().startsWith("content-length:"))
                length = line.mid(15).trimmed().toLongLong();
        if (m_buffer.size() < end + 4 + length)
            return std::nullopt;
        const QByteArray message = m_buffer.left(end + 4 + length);
        m_buffer.remove(0, message.size());
        return message;
    }

    QTcpSocket m_socket;
    QByteArray m_buffer;
    int m_cseq = 0;
};

QByteArray header(const QByteArray &message, const QByteArray &name)
{
    for (const QByteArray &line : message.split('\n'))
        if (line.toLower().startsWith(name.toLower() + ':'))
            return line.mid(name.size() + 1).trimmed();
    return QByteArray();
}

} // namespace

TEST(ServiceFilter, FleetVideoServesAStreamUnderTheUnitsFilter)
{
    if (QByteArrayLiteral(UNIT_FILTER_BINARY).isEmpty())
        GTEST_SKIP() << "libseccomp was not found when the build was configured";
    if (QByteArrayLiteral(FLEET_VIDEO_BINARY).isEmpty())
        GTEST_SKIP() << "fleet-video is not part of this build";
    TestFolder dir;
    dir.write(QStringLiteral("vehicles.txt"), QStringLiteral("V100001,测A00001,1\n").toUtf8());
    Filtered video;
    const bool started = video.start(QStringLiteral(FLEET_VIDEO_BINARY),
                                     {QStringLiteral("--vehicles"), dir.path(QStringLiteral("vehicles.txt")),
                                      QStringLiteral("--port"), QStringLiteral("0"),
                                      QStringLiteral("--record-dir"), dir.path(QStringLiteral("rec"))},
                                     dir.path(), "vehicles:");
    if (video.skipped)
        GTEST_SKIP() << video.skipReason.toStdString();
    ASSERT_TRUE(started) << ending(video.process);

    RtspViewer viewer;
    ASSERT_TRUE(viewer.connectTo(quint16(video.number("video port"))));
    const QByteArray url =
        "rtsp://127.0.0.1:" + QByteArray::number(video.number("video port")) + "/V100001/0";
    const auto described = viewer.request("DESCRIBE", url, "Accept: application/sdp\r\n");
    ASSERT_TRUE(described && described->startsWith("RTSP/1.0 200"))
        << described.value_or("").toStdString() << ending(video.process);
    // Every track of the description (the picture first, then the sound), each on its own pair
    // of interleaved channels: the picture on 0 and 1.
    const QByteArray sdp = described->mid(described->indexOf("\r\n\r\n") + 4);
    QByteArray base = header(*described, "Content-Base");
    if (base.isEmpty())
        base = url + '/';
    QByteArray session;
    int channel = 0;
    for (const QByteArray &part : sdp.split('\n')) {
        if (!part.startsWith("a=control:") || part.startsWith("a=control:*"))
            continue;
        const QByteArray track = part.mid(10).trimmed();
        const auto set =
            viewer.request("SETUP", track.startsWith("rtsp:") ? track : base + track,
                           "Transport: RTP/AVP/TCP;unicast;interleaved=" + QByteArray::number(channel) + '-'
                               + QByteArray::number(channel + 1) + "\r\n"
                               + (session.isEmpty() ? "" : "Session: " + session + "\r\n"));
        ASSERT_TRUE(set && set->startsWith("RTSP/1.0 200"))
            << set.value_or("").toStdString() << ending(video.process);
        session = header(*set, "Session").split(';').value(0);
        channel += 2;
    }
    ASSERT_GT(channel, 0) << sdp.toStdString();
    const auto played = viewer.request("PLAY", base, "Session: " + session + "\r\n");
    ASSERT_TRUE(played && played->startsWith("RTSP/1.0 200"))
        << played.value_or("").toStdString() << ending(video.process);
    int received = 0;
    EXPECT_TRUE(viewer.receive(96, 50, &received)) << received << " packets; " << ending(video.process);

    ::kill(pid_t(video.process.processId()), SIGTERM);
    ASSERT_TRUE(video.process.waitForFinished(30000));
    EXPECT_EQ(video.process.exitStatus(), QProcess::NormalExit) << ending(video.process);
}
