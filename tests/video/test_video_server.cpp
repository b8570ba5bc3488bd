// fleet-video's rules: file names, the vehicle sources (a list file, and a store made by
// fleetd's own Store), and the bound on the recordings' disk use; then the server itself,
// in-process, against clients that send what a hostile one sends.
#include "store/store.h"
#include "support/tempdir.h"
#include "videoserver.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpSocket>
#include <QTest>
#include <QtEndian>

#include <gtest/gtest.h>

#include <optional>

#include <sys/stat.h>

TEST(VideoServerNames, OnlyPlainRecordingNamesAreServed)
{
    const struct
    {
        const char *name;
        bool valid;
        const char *videoNo;
    } cases[] = {
        {"V100001_0_20260501080000.vdo", true, "V100001"},
        {"A_B-1_3_20260501080000.vdo", true, "A_B-1"},
        {"../V100001_0_20260501080000.vdo", false, ""},
        {"V100001_0_20260501080000.vdo/../../x", false, ""},
        {"V100001_0_2026050108000.vdo", false, ""},
        {"V100001_0_20260501080000.mkv", false, ""},
        {"V100001_10_20260501080000.vdo", false, ""},
        {"talk_20260501080000.wav", false, ""},
        {"", false, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QString videoNo;
        EXPECT_EQ(VideoServer::ValidFileName(QString::fromUtf8(c.name), &videoNo), c.valid);
        if (c.valid)
            EXPECT_EQ(videoNo, QString::fromUtf8(c.videoNo));
    }
    EXPECT_FALSE(VideoServer::ValidVideoNo(QStringLiteral("a/b")));
    EXPECT_FALSE(VideoServer::ValidVideoNo(QString(33, QLatin1Char('a'))));
}

TEST(VideoServerVehicles, ListFileSkipsMalformedLines)
{
    TestFolder dir;
    dir.write("list.txt", "# comment\nV1,测A1,4\nV2,测A2,9\nV3,测A3,x\n../V4,测A4,2\nV5\n\nV6,测A6,-1\n");
    QString error;
    const auto vehicles = VideoServer::ReadVehiclesFile(dir.path("list.txt"), &error);
    EXPECT_TRUE(error.isEmpty());
    ASSERT_EQ(vehicles.size(), 3);
    EXPECT_EQ(vehicles.value(QStringLiteral("V1")).plate, QStringLiteral("测A1"));
    EXPECT_EQ(vehicles.value(QStringLiteral("V1")).cameras, 4);
    EXPECT_EQ(vehicles.value(QStringLiteral("V2")).cameras, 6); // at most six cameras
    EXPECT_EQ(vehicles.value(QStringLiteral("V6")).cameras, 0);
    VideoServer::ReadVehiclesFile(dir.path("missing.txt"), &error);
    EXPECT_FALSE(error.isEmpty());
}

TEST(VideoServerVehicles, StoreOfFleetdGivesVideoNumbersPlatesAndCameras)
{
    TestFolder dir;
    const QString path = dir.path("fleetd.db");
    int company = 0;
    {
        Store store(path);
        QString error;
        ASSERT_TRUE(store.open(&error)) << error.toStdString();
        company = store.addCompany(0, QStringLiteral("测试公司"));
        Store::Vehicle with;
        with.companyId = company;
        with.plate = QStringLiteral("测A00001");
        with.terminal = QStringLiteral("T1");
        with.sim = QStringLiteral("13800000001");
        with.videoNo = QStringLiteral("0123456789");
        with.cameras = 3;
        ASSERT_GT(store.addVehicle(with), 0);
        Store::Vehicle without = with;
        without.plate = QStringLiteral("测A00002");
        without.terminal = QStringLiteral("T2");
        without.videoNo.clear();
        ASSERT_GT(store.addVehicle(without), 0);
    }
    QString error;
    const auto vehicles = VideoServer::ReadStore(path, &error);
    EXPECT_TRUE(error.isEmpty()) << error.toStdString();
    ASSERT_EQ(vehicles.size(), 1);
    EXPECT_EQ(vehicles.value(QStringLiteral("0123456789")).plate, QStringLiteral("测A00001"));
    EXPECT_EQ(vehicles.value(QStringLiteral("0123456789")).cameras, 3);
    // What the viewers' rights are decided by: the vehicle and its company.
    EXPECT_GT(vehicles.value(QStringLiteral("0123456789")).id, 0);
    EXPECT_EQ(vehicles.value(QStringLiteral("0123456789")).companyId, company);
    VideoServer::ReadStore(dir.path("none.db"), &error);
    EXPECT_FALSE(error.isEmpty());
}

TEST(VideoServerRecordings, PruningKeepsTheNewestWithinTheLimit)
{
    TestFolder dir;
    const QDateTime base = QDateTime::currentDateTime().addSecs(-3600);
    for (int i = 0; i < 6; ++i) {
        const QString name = QStringLiteral("V1/V1_0_%1.vdo").arg(i);
        dir.write(name, QByteArray(1000, 'x'));
        QFile f(dir.path(name));
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(base.addSecs(i * 60), QFileDevice::FileModificationTime));
    }
    dir.write("V1/notes.txt", QByteArray(5000, 'n')); // not a recording: never removed
    EXPECT_EQ(VideoServer::PruneRecordings(dir.path(), 3500), 3000);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(QFile::exists(dir.path(QStringLiteral("V1/V1_0_%1.vdo").arg(i))), i >= 3) << i;
    EXPECT_TRUE(QFile::exists(dir.path("V1/notes.txt")));
    VideoServer::PruneRecordings(dir.path(), 1000000);
    EXPECT_TRUE(QFile::exists(dir.path("V1/V1_0_5.vdo")));
    // A file being written (a talk) is left alone and not counted: the others make room.
    const QString talk = dir.path("V1/talk_20260501080000.wav");
    dir.write("V1/talk_20260501080000.wav", QByteArray(1500, 't'));
    QFile talkFile(talk);
    ASSERT_TRUE(talkFile.open(QIODevice::ReadWrite));
    ASSERT_TRUE(talkFile.setFileTime(base.addSecs(-60), QFileDevice::FileModificationTime));
    talkFile.close();
    EXPECT_EQ(VideoServer::PruneRecordings(dir.path(), 1000, {talk}), 1000);
    EXPECT_TRUE(QFile::exists(talk));
    EXPECT_TRUE(QFile::exists(dir.path("V1/V1_0_5.vdo")));
    EXPECT_FALSE(QFile::exists(dir.path("V1/V1_0_4.vdo")));
}

namespace {

// A bare RTSP client over TCP: what a hostile one sends, byte for byte.
class RtspClient
{
public:
    explicit RtspClient(int port)
    {
        m_socket.connectToHost(QHostAddress::LocalHost, quint16(port));
        m_connected =
            QTest::qWaitFor([this] { return m_socket.state() == QAbstractSocket::ConnectedState; }, 5000);
    }

    bool connected() const { return m_connected; }

    void setCredentials(const QString &user, const QString &password)
    {
        m_authorization = user.isEmpty()
                              ? QByteArray()
                              : "Basic " + (user + QLatin1Char(':') + password).toUtf8().toBase64();
    }

    // Sends a request head (with the credentials, if any) and `body`; `announcedLength` is
    // what Content-Length says (the body's size unless given).
    void send(const QByteArray &method, const QByteArray &url, const QByteArray &headers = {},
              const QByteArray &body = {}, std::optional<qint64> announcedLength = std::nullopt)
    {
        QByteArray head =
            method + ' ' + url + " RTSP/1.0\r\nCSeq: " + QByteArray::number(++m_cseq) + "\r\n" + headers;
        if (!m_authorization.isEmpty())
            head += "Authorization: " + m_authorization + "\r\n";
        const qint64 length = announcedLength.value_or(body.size());
        if (length > 0)
            head += "Content-Length: " + QByteArray::number(length) + "\r\n";
        m_socket.write(head + "\r\n" + body);
    }

    // The next answer (status line, headers and body); empty if none came.
    QByteArray answer(int timeoutMs = 15000)
    {
        QByteArray out;
        (void)QTest::qWaitFor(
            [&] {
                m_buffer += m_socket.readAll();
                // Interleaved data before the answer (a stream already playing) is skipped.
                while (m_buffer.startsWith('$') && m_buffer.size() >= 4) {
                    const int n = qFromBigEndian<quint16>(m_buffer.constData() + 2);
                    if (m_buffer.size() < 4 + n)
                        return false;
                    m_buffer.remove(0, 4 + n);
                }
                const qsizetype end = m_buffer.indexOf("\r\n\r\n");
                if (end < 0)
                    return false;
                const QByteArray length = header(m_buffer.left(end + 4), "Content-Length");
                const qsizetype total = end + 4 + length.toLongLong();
                if (m_buffer.size() < total)
                    return false;
                out = m_buffer.left(total);
                m_buffer.remove(0, total);
                return true;
            },
            timeoutMs);
        return out;
    }

    QByteArray request(const QByteArray &method, const QByteArray &url, const QByteArray &headers = {},
                       const QByteArray &body = {})
    {
        send(method, url, headers, body);
        return answer();
    }

    static QByteArray header(const QByteArray &message, const QByteArray &name)
    {
        for (const QByteArray &line : message.split('\n'))
            if (line.toLower().startsWith(name.toLower() + ':'))
                return line.mid(name.size() + 1).trimmed();
        return QByteArray();
    }

    bool waitClosed(int timeoutMs)
    {
        return QTest::qWaitFor([this] { return m_socket.state() == QAbstractSocket::UnconnectedState; },
                               timeoutMs);
    }

    QTcpSocket &socket() { return m_socket; }

private:
    QTcpSocket m_socket;
    bool m_connected = false;
    QByteArray m_buffer;
    QByteArray m_authorization;
    int m_cseq = 0;
};

QByteArray statusLine(const QByteArray &message)
{
    return message.left(message.indexOf("\r\n"));
}

const QByteArray kTalkSdp = "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=talk\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                            "m=audio 0 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\na=control:stream=0\r\n";

// A talk set up over RTSP (ANNOUNCE, SETUP over TCP, RECORD); false with the refusal otherwise.
bool startTalk(RtspClient &c, const QByteArray &base, QByteArray *refusal = nullptr)
{
    QByteArray a = c.request("ANNOUNCE", base, "Content-Type: application/sdp\r\n", kTalkSdp);
    if (a.startsWith("RTSP/1.0 200"))
        a = c.request("SETUP", base + "/stream=0",
                      "Transport: RTP/AVP/TCP;unicast;interleaved=0-1;mode=record\r\n");
    if (a.startsWith("RTSP/1.0 200")) {
        const QByteArray session = RtspClient::header(a, "Session").split(';').first();
        a = c.request("RECORD", base, "Session: " + session + "\r\nRange: npt=0.000-\r\n");
    }
    if (refusal)
        *refusal = statusLine(a);
    return a.startsWith("RTSP/1.0 200");
}

// `seconds` of G.711 sound in RTP packets of 20 ms, interleaved on channel 0, all at once.
QByteArray talkPackets(int seconds)
{
    QByteArray out;
    const QByteArray payload(160, char(0x55));
    for (int i = 0; i < seconds * 50; ++i) {
        char rtp[12] = {char(0x80), 0};
        qToBigEndian<quint16>(quint16(i), rtp + 2);
        qToBigEndian<quint32>(quint32(i * 160), rtp + 4);
        qToBigEndian<quint32>(0x1234, rtp + 8);
        char frame[4] = {'$', 0};
        qToBigEndian<quint16>(quint16(12 + payload.size()), frame + 2);
        out += QByteArray(frame, 4) + QByteArray(rtp, 12) + payload;
    }
    return out;
}

qint64 folderBytes(const QString &dir)
{
    qint64 total = 0;
    QDirIterator it(dir, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        total += it.fileInfo().size();
    }
    return total;
}

QStringList filesIn(const QString &dir, const QString &pattern)
{
    QStringList out;
    QDirIterator it(dir, {pattern}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        out.append(it.next());
    return out;
}

// A finished WAV file: its header's lengths agree with the file's size.
bool finishedWav(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly) || f.size() < 44)
        return false;
    const QByteArray head = f.read(44);
    return head.startsWith("RIFF")
           && qFromLittleEndian<quint32>(head.constData() + 4) == quint32(f.size() - 8)
           && qFromLittleEndian<quint32>(head.constData() + 40) == quint32(f.size() - 44);
}

// fleet-video in-process on free ports, with fleetd's store: a company with a team below it
// and another team, a vehicle with a camera in each team, and users of three kinds.
class ServerFixture : public ::testing::Test
{
protected:
    TestFolder dir;
    QString storePath;
    std::unique_ptr<VideoServer> server;
    QHash<QString, QString> passwords;

    void SetUp() override { storePath = dir.path("fleetd.db"); }

    void makeStore()
    {
        Store store(storePath);
        QString error;
        ASSERT_TRUE(store.open(&error)) << error.toStdString();
        const int group = store.addCompany(0, QStringLiteral("集团"));
        const int teamA = store.addCompany(group, QStringLiteral("一队"));
        const int teamB = store.addCompany(group, QStringLiteral("二队"));
        int vehicleB = 0;
        for (const auto &[company, no] : {std::pair{teamA, "VA1"}, std::pair{teamB, "VB1"}}) {
            Store::Vehicle v;
            v.companyId = company;
            v.plate = QStringLiteral("测") + QLatin1String(no);
            v.terminal = QStringLiteral("T") + QLatin1String(no);
            v.sim = QStringLiteral("1380000") + QLatin1String(no);
            v.videoNo = QLatin1String(no);
            v.cameras = 3;
            vehicleB = store.addVehicle(v);
            ASSERT_GT(vehicleB, 0);
        }
        passwords = {{QStringLiteral("boss"), QStringLiteral("boss-pw")},
                     {QStringLiteral("teamA"), QStringLiteral("team-pw")},
                     {QStringLiteral("setB"), QStringLiteral("set-pw")}};
        ASSERT_GT(store.addUser(QStringLiteral("boss"), passwords[QStringLiteral("boss")], 1, group), 0);
        ASSERT_GT(store.addUser(QStringLiteral("teamA"), passwords[QStringLiteral("teamA")], 3, teamA), 0);
        // An operator of team A whose vehicle set holds team B's vehicle: the set decides.
        const int setB = store.addUser(QStringLiteral("setB"), passwords[QStringLiteral("setB")], 3, teamA);
        ASSERT_TRUE(store.assignVehicleToUser(setB, vehicleB));
    }

    void startServer(VideoServer::Options o)
    {
        o.port = 0;
        o.recordDir = dir.path("rec");
        if (o.vehiclesFile.isEmpty()) {
            makeStore();
            o.dbPath = storePath;
        }
        server = std::make_unique<VideoServer>(o);
        QString error;
        ASSERT_TRUE(server->start(&error)) << error.toStdString();
    }

    QByteArray url(const QByteArray &path) const
    {
        return "rtsp://127.0.0.1:" + QByteArray::number(server->port()) + path;
    }
};

} // namespace

// Before: anyone could watch every camera, list and download every recording, and talk to
// every vehicle. Now a viewer is a user of fleetd's store who sees what fleetd shows it.
TEST_F(ServerFixture, ViewersNeedCredentialsAndSeeOnlyTheirVehicles)
{
    startServer({});
    const struct
    {
        const char *user;
        const char *password; // nullptr: the user's own
        const char *device;
        int status;
    } cases[] = {
        {"", "", "VA1", 401},           {"teamA", "wrong", "VA1", 401}, {"nobody", "x", "VA1", 401},
        {"teamA", nullptr, "VA1", 200}, {"teamA", nullptr, "VB1", 404}, {"setB", nullptr, "VB1", 200},
        {"setB", nullptr, "VA1", 404},  {"boss", nullptr, "VA1", 200},  {"boss", nullptr, "VB1", 200},
    };
    QNetworkAccessManager net;
    for (const auto &c : cases) {
        const QString user = QString::fromLatin1(c.user);
        const QString password = c.password ? QString::fromLatin1(c.password) : passwords.value(user);
        SCOPED_TRACE(std::string(c.user) + " " + c.device);
        // A live stream (RTSP); a refusal for want of credentials asks for them (Basic).
        RtspClient viewer(server->port());
        viewer.setCredentials(user, password);
        const QByteArray described =
            viewer.request("DESCRIBE", url("/" + QByteArray(c.device) + "/0"), "Accept: application/sdp\r\n");
        EXPECT_EQ(statusLine(described).mid(9, 3).toInt(), c.status) << described.toStdString();
        if (c.status == 401)
            EXPECT_EQ(RtspClient::header(described, "WWW-Authenticate"), "Basic realm=\"fleet-video\"");
        // Talk (RTSP RECORD): the same rule.
        RtspClient talker(server->port());
        talker.setCredentials(user, password);
        QByteArray refusal;
        const bool talking = startTalk(talker, url("/" + QByteArray(c.device) + "/talk"), &refusal);
        EXPECT_EQ(talking, c.status == 200) << refusal.toStdString();
        if (!talking)
            EXPECT_EQ(refusal.mid(9, 3).toInt(), c.status);
        // The recordings list (HTTP): the same rule, and a vehicle not seen is an unknown one.
        QNetworkRequest request(
            QUrl(QStringLiteral("http://127.0.0.1:%1/video/list?dev=%2&date=20260501&from=000000&to=235959")
                     .arg(server->httpPort())
                     .arg(QLatin1String(c.device))));
        if (!user.isEmpty())
            request.setRawHeader("Authorization",
                                 "Basic " + (user + QLatin1Char(':') + password).toUtf8().toBase64());
        std::unique_ptr<QNetworkReply> reply(net.get(request));
        ASSERT_TRUE(QTest::qWaitFor([&] { return reply->isFinished(); }, 15000));
        EXPECT_EQ(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), c.status);
        if (c.status == 404)
            EXPECT_EQ(reply->readAll().trimmed(), "unknown device " + QByteArray(c.device));
    }
}

// Before: a request announcing 400 MiB was read whole into memory (three of them took the
// server to 1.2 GB). Now a body past the bound is refused at the request head.
TEST_F(ServerFixture, RtspRequestBodiesAreBoundedBeforeTheyAreRead)
{
    startServer({});
    const qint64 limit = VideoServer::kMaxRtspBodyBytes;
    const struct
    {
        qint64 announced;
        qint64 sent;
        bool refused;
    } cases[] = {
        {1024, 1024, false},
        {limit, limit, false},
        // Refused at the head: no body is sent (the server closes with it unread, and the
        // peer's reset could then discard the answer before the client reads it).
        {limit + 1, 0, true},
        {400LL * 1024 * 1024, 0, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.announced);
        RtspClient client(server->port());
        client.send("SET_PARAMETER", url("/VA1/0"), "Content-Type: text/parameters\r\n",
                    QByteArray(c.sent, 'x'), c.announced);
        const QByteArray answer = client.answer();
        ASSERT_FALSE(answer.isEmpty()) << "no answer";
        if (c.refused) {
            EXPECT_EQ(statusLine(answer), "RTSP/1.0 413 Request Entity Too Large");
            EXPECT_TRUE(client.waitClosed(5000));
        } else {
            EXPECT_TRUE(answer.startsWith("RTSP/1.0 ")) << answer.toStdString();
            EXPECT_FALSE(answer.startsWith("RTSP/1.0 413"));
            EXPECT_EQ(client.socket().state(), QAbstractSocket::ConnectedState);
        }
    }
}

// Before: talk was written as fast as it came and without a bound (100 MiB of sound sent in
// 0.7 s became a 210 MB file against an 8 MiB limit). Now a talk runs no faster than a
// microphone and counts against the recordings' limit; it is cut (its file finished, the
// connection closed) otherwise.
TEST_F(ServerFixture, TalkIsCutWhenItOutrunsTheClockOrTheDiskLimit)
{
    const struct
    {
        const char *name;
        qint64 limit;
        qint64 maxFile;
    } cases[] = {
        // Sent faster than real time: a couple of seconds of sound at most are kept.
        {"fast", 8LL * 1024 * 1024, 44 + 2 * 8000 * 6},
        // A limit smaller than that: the talk and the older recordings stay within it.
        {"limit", 16 * 1024, 16 * 1024},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        storePath = dir.path(QStringLiteral("fleetd-%1.db").arg(QLatin1String(c.name)));
        dir.write("rec/VA1/VA1_0_20000101000000.vdo", QByteArray(10 * 1024, 'v')); // an old recording
        VideoServer::Options o;
        o.recordLimitBytes = c.limit;
        startServer(o);
        RtspClient talker(server->port());
        talker.setCredentials(QStringLiteral("teamA"), passwords.value(QStringLiteral("teamA")));
        ASSERT_TRUE(startTalk(talker, url("/VA1/talk")));
        // Twenty minutes of sound in one go (19 MB as WAV).
        talker.socket().write(talkPackets(20 * 60));
        EXPECT_TRUE(talker.waitClosed(30000)) << "the talk was not cut";
        const QStringList talks = filesIn(dir.path("rec"), QStringLiteral("talk_*.wav"));
        ASSERT_EQ(talks.size(), 1);
        EXPECT_TRUE(QTest::qWaitFor([&] { return finishedWav(talks.first()); }, 10000)) << "not finished";
        EXPECT_LE(QFileInfo(talks.first()).size(), c.maxFile);
        EXPECT_GT(QFileInfo(talks.first()).size(), 44); // what came before the cut is kept
        EXPECT_LE(folderBytes(dir.path("rec")), c.limit);
        server.reset();
        QDir(dir.path("rec")).removeRecursively();
    }
}

// Before: every stream asked for started an encoder (14 of 14 on a two-core machine). Now at
// most maxEncoders run; a stream already running is shared still; one more is refused with a
// reason until one ends.
TEST_F(ServerFixture, EncodersRunningAtOnceAreBounded)
{
    VideoServer::Options o;
    o.maxEncoders = 2;
    startServer(o);
    auto describe = [this](RtspClient &c, const QByteArray &path) {
        c.setCredentials(QStringLiteral("boss"), passwords.value(QStringLiteral("boss")));
        return statusLine(c.request("DESCRIBE", url(path), "Accept: application/sdp\r\n"));
    };
    auto first = std::make_unique<RtspClient>(server->port());
    RtspClient second(server->port()), third(server->port()), shared(server->port());
    EXPECT_EQ(describe(*first, "/VA1/0"), "RTSP/1.0 200 OK");
    EXPECT_EQ(describe(second, "/VB1/0"), "RTSP/1.0 200 OK");
    EXPECT_EQ(server->runningEncoders(), 2);
    EXPECT_EQ(describe(third, "/VA1/1"), "RTSP/1.0 503 Too many streams at once (at most 2)");
    EXPECT_EQ(describe(shared, "/VA1/0"), "RTSP/1.0 200 OK");
    EXPECT_EQ(server->runningEncoders(), 2);
    // The first viewer leaves; the stream it shared goes on for the other.
    first.reset();
    EXPECT_EQ(describe(third, "/VA1/1"), "RTSP/1.0 503 Too many streams at once (at most 2)");
    shared.socket().abort();
    ASSERT_TRUE(QTest::qWaitFor([this] { return server->runningEncoders() == 1; }, 10000));
    EXPECT_EQ(describe(third, "/VA1/1"), "RTSP/1.0 200 OK");
}

// Before: a stream's end could hang the thread that serves every RTSP client (the recorder
// held one of its streaming threads while the pipeline was stopped): after a few dozen viewers
// that asked for a stream's description and left, no client got an answer any more.
TEST_F(ServerFixture, ViewersThatComeAndGoDoNotStallTheServer)
{
    startServer({});
    for (int round = 0; round < 100; ++round) {
        SCOPED_TRACE(round);
        std::vector<std::unique_ptr<RtspClient>> viewers;
        for (const QByteArray path : {"/VA1/0", "/VA1/1", "/VB1/0"}) {
            viewers.push_back(std::make_unique<RtspClient>(server->port()));
            viewers.back()->setCredentials(QStringLiteral("boss"), passwords.value(QStringLiteral("boss")));
            viewers.back()->send("DESCRIBE", url(path), "Accept: application/sdp\r\n");
        }
        for (auto &viewer : viewers)
            ASSERT_EQ(statusLine(viewer->answer()), "RTSP/1.0 200 OK");
    }
}

// Before: recordings and talks took the umask's mode (0644 under 022): anyone on the machine
// could read them. Now they are the owner's alone, in folders of the owner's alone.
TEST_F(ServerFixture, RecordingsAndTalksAreOwnerOnly)
{
    const mode_t old = ::umask(022);
    startServer({});
    RtspClient viewer(server->port()), talker(server->port());
    viewer.setCredentials(QStringLiteral("boss"), passwords.value(QStringLiteral("boss")));
    talker.setCredentials(QStringLiteral("boss"), passwords.value(QStringLiteral("boss")));
    EXPECT_TRUE(
        viewer.request("DESCRIBE", url("/VA1/0"), "Accept: application/sdp\r\n").startsWith("RTSP/1.0 200"));
    EXPECT_TRUE(startTalk(talker, url("/VB1/talk")));
    talker.socket().write(talkPackets(1));
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return !filesIn(dir.path("rec"), QStringLiteral("*.vdo")).isEmpty(); }, 15000));
    const QStringList files =
        filesIn(dir.path("rec"), QStringLiteral("*.vdo")) + filesIn(dir.path("rec"), QStringLiteral("*.wav"));
    ASSERT_EQ(files.size(), 2);
    for (const QString &path : files) {
        SCOPED_TRACE(path.toStdString());
        struct stat st;
        ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        ASSERT_EQ(::stat(QFile::encodeName(QFileInfo(path).absolutePath()).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
    }
    server.reset();
    ::umask(old);
}

// A vehicle list has no users: such a server is for this machine alone.
TEST_F(ServerFixture, ListFileServesOnlyLoopback)
{
    dir.write("list.txt", "V1,测A1,1\n");
    for (const auto &[address, ok] :
         {std::pair{QHostAddress::AnyIPv4, false}, std::pair{QHostAddress::LocalHost, true}}) {
        VideoServer::Options o;
        o.vehiclesFile = dir.path("list.txt");
        o.listen = QHostAddress(address);
        o.port = 0;
        o.recordDir = dir.path("rec");
        VideoServer s(o);
        QString error;
        EXPECT_EQ(s.start(&error), ok) << error.toStdString();
        if (!ok)
            EXPECT_TRUE(error.contains(QLatin1String("loopback"))) << error.toStdString();
    }
}
