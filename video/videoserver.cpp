#include "videoserver.h"

#include "link/authenticator.h"
#include "http/httpserver.h"
#include "store/store.h"
#include "link/visibility.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTcpServer>
#include <QUrlQuery>
#include <QUuid>
#include <QWaitCondition>

#include <gst/gst.h>
#include <gst/rtsp-server/rtsp-server.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kMaxCameras = 6;
constexpr qint64 kMaxFileBytes = 64LL * 1024 * 1024;
const QString kTimeName = QStringLiteral("yyyyMMddHHmmss");

// Only letters, digits and a few marks reach the picture's text; the rest becomes a blank.
QString pictureText(const QString &text)
{
    QString out;
    for (const QChar c : text.left(24))
        out += (c.isLetterOrNumber() || c == QLatin1Char('-') || c == QLatin1Char(' ')) ? c : QLatin1Char(' ');
    return out;
}

HttpServer::Response textResponse(int status, const QString &text)
{
    HttpServer::Response r;
    r.status = status;
    r.contentType = "text/plain; charset=utf-8";
    r.body = text.toUtf8() + '\n';
    return r;
}

// Recordings show where vehicles were and what was said in them: folders and files are made
// for the owner alone, whatever the umask.
bool makePrivateFolder(const QString &path)
{
    if (QFileInfo(path).isDir())
        return true;
    if (!QDir().mkpath(path))
        return false;
    ::chmod(QFile::encodeName(path).constData(), 0700);
    return true;
}

// Makes a new empty file, owner-only, that the writer then opens ("wb" keeps the mode); false
// when the name is taken.
bool makePrivateFile(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    ::fchmod(fd, 0600);
    ::close(fd);
    return true;
}

// A new recording file "<folder>/<prefix><time><suffix>", made owner-only; two in one second
// (a viewer leaving and coming back) take the next free second.
QString newRecordingFile(const QString &folder, const QString &prefix, const QString &suffix)
{
    makePrivateFolder(folder);
    const QDateTime now = QDateTime::currentDateTime();
    QString path;
    for (int i = 0; i < 60; ++i) {
        path = QDir(folder).filePath(prefix + now.addSecs(i).toString(kTimeName) + suffix);
        if (makePrivateFile(path))
            break;
    }
    return path;
}

} // namespace

struct VideoServer::Mount
{
    QString videoNo;
    bool talk = false;
    QString folder;    // <record dir>/<video number>
    QString prefix;    // <video number>_<channel>_
    qint64 limit = 0;
    QString recordDir;
    std::shared_ptr<Shared> shared;
    std::atomic<int> running{0}; // media of this mount that hold an encoder
};

// What the RTSP threads share with the server object: the way to it while it lives (checks
// of credentials run on its thread, where the store is), and the count of running encoders.
struct VideoServer::Shared
{
    QMutex lock;
    QWaitCondition answered;
    VideoServer *server = nullptr; // null once the server is going away
    bool checkUsers = false;       // false for a list file: no users to check
    int maxEncoders = 0;
    std::atomic<int> encoders{0};

    // Runs on an RTSP thread: asks the server's thread and waits for the answer.
    Access ask(const std::shared_ptr<Shared> &self, const QString &user, const QString &password,
               const QHostAddress &peer, const QString &videoNo);
    // Any thread: the server closes the connection of the client of that media.
    void dropClientOf(GstRTSPMedia *media)
    {
        QMutexLocker l(&lock);
        if (!server)
            return;
        std::shared_ptr<GstRTSPMedia> ref(GST_RTSP_MEDIA(g_object_ref(media)),
                                          [](GstRTSPMedia *m) { g_object_unref(m); });
        VideoServer *s = server;
        QMetaObject::invokeMethod(
            s, [s, ref] { s->dropClientOf(ref.get()); }, Qt::QueuedConnection);
    }
};

namespace {

// A credentials check that takes longer than this (the store stuck) is answered "busy".
constexpr int kAccessWaitMs = 10000;

struct Answer
{
    bool done = false;
    VideoServer::Access access = VideoServer::Access::Busy;
};

} // namespace

VideoServer::Access VideoServer::Shared::ask(const std::shared_ptr<Shared> &self, const QString &user,
                                             const QString &password, const QHostAddress &peer,
                                             const QString &videoNo)
{
    if (!checkUsers)
        return Access::Allowed;
    if (user.isEmpty())
        return Access::NoCredentials;
    auto answer = std::make_shared<Answer>();
    QMutexLocker l(&lock);
    if (!server)
        return Access::Busy;
    VideoServer *s = server;
    QMetaObject::invokeMethod(
        s,
        [s, self, answer, user, password, peer, videoNo] {
            s->checkAccess(user, password, peer, videoNo, [self, answer](Access access) {
                QMutexLocker l(&self->lock);
                answer->access = access;
                answer->done = true;
                self->answered.wakeAll();
            });
        },
        Qt::QueuedConnection);
    const QDeadlineTimer deadline(kAccessWaitMs);
    while (!answer->done && server && !deadline.hasExpired())
        answered.wait(&lock, deadline);
    return answer->done ? answer->access : Access::Busy;
}

namespace {

using MountRef = std::shared_ptr<VideoServer::Mount>;

void dropMountRef(gpointer data, GClosure *)
{
    delete static_cast<MountRef *>(data);
}

const MountRef *mountOf(GstRTSPMediaFactory *factory)
{
    return factory ? static_cast<const MountRef *>(g_object_get_data(G_OBJECT(factory), "fleet-mount"))
                   : nullptr;
}

gchar *nextSegment(GstElement *, guint, gpointer data)
{
    const MountRef &m = *static_cast<MountRef *>(data);
    makePrivateFolder(m->folder);
    VideoServer::PruneRecordings(m->recordDir, m->limit);
    const QString path = newRecordingFile(m->folder, m->prefix, QStringLiteral(".vdo"));
    return g_strdup(QFile::encodeName(path).constData());
}

// A running live media holds one encoder until it is unprepared (or, failing that, freed).
struct EncoderToken
{
    MountRef mount;
    std::atomic<bool> released{false};

    void release()
    {
        if (released.exchange(true))
            return;
        mount->running.fetch_sub(1);
        mount->shared->encoders.fetch_sub(1);
    }
};

void freeEncoderToken(gpointer p)
{
    auto *t = static_cast<EncoderToken *>(p);
    t->release();
    delete t;
}

void onUnprepared(GstRTSPMedia *, gpointer data)
{
    static_cast<EncoderToken *>(data)->release();
}

// The top 16 rows carry the server's clock for latency measurements: 32 blocks of 16 x 16
// pixels, black for 0 and white for 1, most significant bit first, holding the wall-clock
// time in milliseconds modulo 2^32 at which the frame went to the encoder.
GstPadProbeReturn stampFrame(GstPad *, GstPadProbeInfo *info, gpointer)
{
    GstBuffer *buffer = gst_buffer_make_writable(GST_PAD_PROBE_INFO_BUFFER(info));
    GST_PAD_PROBE_INFO_DATA(info) = buffer;
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_WRITE))
        return GST_PAD_PROBE_OK;
    constexpr int kStride = 640; // I420, 640 wide: the Y plane's rows are 640 bytes
    if (map.size >= gsize(kStride) * 16) {
        const quint32 ms = quint32(g_get_real_time() / 1000);
        for (int bit = 0; bit < 32; ++bit) {
            const guint8 y = (ms >> (31 - bit)) & 1 ? 235 : 16;
            for (int row = 0; row < 16; ++row)
                std::memset(map.data + row * kStride + bit * 16, y, 16);
        }
    }
    gst_buffer_unmap(buffer, &map);
    return GST_PAD_PROBE_OK;
}

void configureLive(GstRTSPMediaFactory *, GstRTSPMedia *media, gpointer data)
{
    const MountRef &mount = *static_cast<MountRef *>(data);
    auto *token = new EncoderToken;
    token->mount = mount;
    mount->running.fetch_add(1);
    mount->shared->encoders.fetch_add(1);
    g_object_set_data_full(G_OBJECT(media), "fleet-encoder", token, freeEncoderToken);
    g_signal_connect(media, "unprepared", G_CALLBACK(onUnprepared), token);
    GstElement *bin = gst_rtsp_media_get_element(media);
    if (GstElement *stamp = gst_bin_get_by_name(GST_BIN(bin), "stamp")) {
        GstPad *pad = gst_element_get_static_pad(stamp, "src");
        gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, stampFrame, nullptr, nullptr);
        gst_object_unref(pad);
        gst_object_unref(stamp);
    }
    if (GstElement *rec = gst_bin_get_by_name(GST_BIN(bin), "rec")) {
        g_signal_connect_data(rec, "format-location", G_CALLBACK(nextSegment), new MountRef(mount),
                              dropMountRef, GConnectFlags(0));
        gst_object_unref(rec);
    }
    gst_object_unref(bin);
}

// A talk being written: its file, what has arrived, and whether it was cut.
struct TalkState
{
    MountRef mount;
    QString path;
    GstRTSPMedia *media = nullptr; // not owned: the state lives on the media
    qint64 startUs = 0;            // monotonic time of the first sound
    qint64 samples = 0;            // mu-law: one byte a sample, 8000 a second
    qint64 nextPrune = 0;
    bool cut = false;
};

constexpr qint64 kWavHeaderBytes = 44;
constexpr qint64 kTalkPruneStep = 64 * 1024; // about four seconds of talk

void freeTalkState(gpointer p)
{
    delete static_cast<TalkState *>(p);
}

// The sound as it leaves the depayloader, before anything is written: a talk is cut when it
// runs ahead of the clock (sent faster than anyone speaks) or when its file would pass the
// disk limit; older recordings make room for it as it grows.
GstPadProbeReturn watchTalk(GstPad *pad, GstPadProbeInfo *info, gpointer data)
{
    auto *t = static_cast<TalkState *>(data);
    if (t->cut)
        return GST_PAD_PROBE_DROP;
    GstBuffer *buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    if (!buffer)
        return GST_PAD_PROBE_OK;
    const qint64 now = g_get_monotonic_time();
    if (t->startUs == 0)
        t->startUs = now;
    t->samples += qint64(gst_buffer_get_size(buffer));
    const qint64 elapsedUs = now - t->startUs;
    const qint64 aheadUs = t->samples * 1000000 / 8000 - elapsedUs;
    const qint64 bytes = kWavHeaderBytes + 2 * t->samples; // 16-bit samples in the file
    const VideoServer::Mount &m = *t->mount;
    const char *why = nullptr;
    // A network stall and the burst after it leave the sound behind the clock, not ahead; a
    // sound card's clock may run a little fast (1% is far more than any does).
    if (aheadUs > qint64(VideoServer::kTalkLeadMs) * 1000 + elapsedUs / 100) {
        why = "its sound arrives faster than real time";
    } else if (bytes > m.limit) {
        why = "it reached the recordings' disk limit";
    } else if (bytes >= t->nextPrune) {
        t->nextPrune = bytes + kTalkPruneStep;
        const qint64 others =
            VideoServer::PruneRecordings(m.recordDir, m.limit - bytes - kTalkPruneStep, {t->path});
        if (others + bytes > m.limit)
            why = "the recordings' disk limit has no room left for it";
    }
    if (!why)
        return GST_PAD_PROBE_OK;
    t->cut = true;
    std::fprintf(stderr, "fleet-video: talk to %s cut after %lld bytes: %s\n", qPrintable(m.videoNo),
                 static_cast<long long>(bytes), why);
    // The file is finished with what came before (the header gets its lengths), and the
    // sender's connection is closed.
    gst_pad_push_event(pad, gst_event_new_eos());
    m.shared->dropClientOf(t->media);
    return GST_PAD_PROBE_DROP;
}

void configureTalk(GstRTSPMediaFactory *, GstRTSPMedia *media, gpointer data)
{
    const MountRef &m = *static_cast<MountRef *>(data);
    makePrivateFolder(m->folder);
    VideoServer::PruneRecordings(m->recordDir, m->limit);
    auto *t = new TalkState;
    t->mount = m;
    t->media = media;
    t->path = newRecordingFile(m->folder, QStringLiteral("talk_"), QStringLiteral(".wav"));
    g_object_set_data_full(G_OBJECT(media), "fleet-talk", t, freeTalkState);
    GstElement *bin = gst_rtsp_media_get_element(media);
    if (GstElement *file = gst_bin_get_by_name(GST_BIN(bin), "talkfile")) {
        g_object_set(file, "location", QFile::encodeName(t->path).constData(), nullptr);
        gst_object_unref(file);
    }
    if (GstElement *depay = gst_bin_get_by_name(GST_BIN(bin), "depay0")) {
        GstPad *pad = gst_element_get_static_pad(depay, "src");
        gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, watchTalk, t, nullptr);
        gst_object_unref(pad);
        gst_object_unref(depay);
    }
    gst_object_unref(bin);
}

// A live media whose end does not hang: splitmuxsink may hold a streaming thread of its own
// queues in a wait (the sound waiting for the picture) while gst-rtsp-server sets the pipeline
// to NULL on the client thread, which then waits for that streaming thread for ever, and with
// it every client. Flushing the recorder's inputs first lets that thread go.
struct FleetLiveMedia
{
    GstRTSPMedia parent;
};

struct FleetLiveMediaClass
{
    GstRTSPMediaClass parent_class;
};

GType fleet_live_media_get_type();
G_DEFINE_TYPE(FleetLiveMedia, fleet_live_media, GST_TYPE_RTSP_MEDIA)

void fleet_live_media_init(FleetLiveMedia *) {}

gboolean unprepareLive(GstRTSPMedia *media)
{
    GstElement *bin = gst_rtsp_media_get_element(media);
    if (GstElement *rec = bin ? gst_bin_get_by_name(GST_BIN(bin), "rec") : nullptr) {
        GstIterator *pads = gst_element_iterate_sink_pads(rec);
        gst_iterator_foreach(
            pads,
            [](const GValue *value, gpointer) {
                gst_pad_send_event(GST_PAD(g_value_get_object(value)), gst_event_new_flush_start());
            },
            nullptr);
        gst_iterator_free(pads);
        gst_object_unref(rec);
    }
    if (bin)
        gst_object_unref(bin);
    return GST_RTSP_MEDIA_CLASS(fleet_live_media_parent_class)->unprepare(media);
}

void fleet_live_media_class_init(FleetLiveMediaClass *klass)
{
    GST_RTSP_MEDIA_CLASS(klass)->unprepare = unprepareLive;
}

// A client's connection is read on the client's own thread, and closing it from another thread
// races that reading: a client is closed by a call queued to its thread, as gst-rtsp-server
// closes one itself. The thread's context is noted when the client is first checked.
void noteClientContext(GstRTSPClient *client)
{
    if (g_object_get_data(G_OBJECT(client), "fleet-context"))
        return;
    if (GSource *current = g_main_current_source())
        if (GMainContext *context = g_source_get_context(current))
            g_object_set_data_full(G_OBJECT(client), "fleet-context", g_main_context_ref(context),
                                   reinterpret_cast<GDestroyNotify>(g_main_context_unref));
}

void closeOnItsThread(GstRTSPClient *client)
{
    auto *context = static_cast<GMainContext *>(g_object_get_data(G_OBJECT(client), "fleet-context"));
    if (!context)
        return;
    GSource *idle = g_idle_source_new();
    g_source_set_callback(
        idle,
        [](gpointer data) {
            gst_rtsp_client_close(GST_RTSP_CLIENT(data));
            return G_SOURCE_REMOVE;
        },
        g_object_ref(client), g_object_unref);
    g_source_attach(idle, context);
    g_source_unref(idle);
}

// The RTSP side's checks, made by gst-rtsp-server before it gives a client a stream or a
// talk: who the client is and whether it may see the vehicle (asked of the server object),
// and whether one more encoder may start. A refusal is answered here; the server then sends
// nothing more for that request.
struct FleetVideoAuth
{
    GstRTSPAuth parent;
    std::shared_ptr<VideoServer::Shared> *shared;
};

struct FleetVideoAuthClass
{
    GstRTSPAuthClass parent_class;
};

GType fleet_video_auth_get_type();
G_DEFINE_TYPE(FleetVideoAuth, fleet_video_auth, GST_TYPE_RTSP_AUTH)

void refuse(GstRTSPContext *ctx, GstRTSPStatusCode code, const char *reason = nullptr)
{
    gst_rtsp_message_init_response(ctx->response, code, reason ? reason : gst_rtsp_status_as_text(code),
                                   ctx->request);
    if (code == GST_RTSP_STS_UNAUTHORIZED)
        gst_rtsp_message_add_header(ctx->response, GST_RTSP_HDR_WWW_AUTHENTICATE,
                                    "Basic realm=\"fleet-video\"");
    gst_rtsp_client_send_message(ctx->client, ctx->session, ctx->response);
}

gboolean checkRtsp(GstRTSPAuth *auth, GstRTSPContext *ctx, const gchar *check)
{
    // As without an auth object: clients choose no transport settings of the server's.
    if (g_str_equal(check, GST_RTSP_AUTH_CHECK_TRANSPORT_CLIENT_SETTINGS))
        return FALSE;
    if (!g_str_has_prefix(check, "auth.check.media.factory."))
        return TRUE; // the connection and the method: OPTIONS and the like need no user
    const std::shared_ptr<VideoServer::Shared> &shared = *reinterpret_cast<FleetVideoAuth *>(auth)->shared;
    const MountRef *mount = mountOf(ctx->factory);
    if (!mount) {
        refuse(ctx, GST_RTSP_STS_NOT_FOUND);
        return FALSE;
    }
    if (g_str_equal(check, GST_RTSP_AUTH_CHECK_MEDIA_FACTORY_ACCESS)) {
        noteClientContext(ctx->client);
        QString user, password;
        gchar *header = nullptr;
        if (ctx->request
            && gst_rtsp_message_get_header(ctx->request, GST_RTSP_HDR_AUTHORIZATION, &header, 0)
                   == GST_RTSP_OK)
            VideoServer::ParseBasic(QByteArray(header), &user, &password);
        const QHostAddress peer(QString::fromLatin1(ctx->conn ? gst_rtsp_connection_get_ip(ctx->conn) : ""));
        switch (shared->ask(shared, user, password, peer, (*mount)->videoNo)) {
        case VideoServer::Access::Allowed:
            return TRUE;
        case VideoServer::Access::NoCredentials:
        case VideoServer::Access::Refused:
            refuse(ctx, GST_RTSP_STS_UNAUTHORIZED);
            return FALSE;
        case VideoServer::Access::Hidden:
            refuse(ctx, GST_RTSP_STS_NOT_FOUND);
            return FALSE;
        case VideoServer::Access::Paused:
            refuse(ctx, GST_RTSP_STS_SERVICE_UNAVAILABLE,
                   "Too many failed logins from this address, try later");
            return FALSE;
        case VideoServer::Access::Busy:
            refuse(ctx, GST_RTSP_STS_SERVICE_UNAVAILABLE, "Busy checking logins, try again");
            return FALSE;
        }
        return FALSE;
    }
    if (g_str_equal(check, GST_RTSP_AUTH_CHECK_MEDIA_FACTORY_CONSTRUCT)) {
        // A talk has no encoder, and a stream already running is shared. Clients are served
        // by one thread, so no other construction runs between this check and the count.
        if ((*mount)->talk || (*mount)->running.load() > 0 || shared->encoders.load() < shared->maxEncoders)
            return TRUE;
        const QByteArray reason = QByteArrayLiteral("Too many streams at once (at most ")
                                  + QByteArray::number(shared->maxEncoders) + ')';
        std::fprintf(stderr, "fleet-video: %s refused: %s\n", qPrintable((*mount)->videoNo),
                     reason.constData());
        refuse(ctx, GST_RTSP_STS_SERVICE_UNAVAILABLE, reason.constData());
        return FALSE;
    }
    return TRUE;
}

void fleet_video_auth_init(FleetVideoAuth *self)
{
    self->shared = nullptr;
}

void fleetVideoAuthFinalize(GObject *object)
{
    delete reinterpret_cast<FleetVideoAuth *>(object)->shared;
    G_OBJECT_CLASS(fleet_video_auth_parent_class)->finalize(object);
}

void fleet_video_auth_class_init(FleetVideoAuthClass *klass)
{
    G_OBJECT_CLASS(klass)->finalize = fleetVideoAuthFinalize;
    GST_RTSP_AUTH_CLASS(klass)->check = checkRtsp;
}

GstRTSPAuth *newAuth(const std::shared_ptr<VideoServer::Shared> &shared)
{
    auto *auth = static_cast<FleetVideoAuth *>(g_object_new(fleet_video_auth_get_type(), nullptr));
    auth->shared = new std::shared_ptr<VideoServer::Shared>(shared);
    return GST_RTSP_AUTH(auth);
}

// Every connection's request bodies are bounded before they are read: gst-rtsp-server would
// otherwise take whatever length a request announces and keep the whole body in memory. A
// longer body closes the connection at its request head.
void onClientConnected(GstRTSPServer *, GstRTSPClient *client, gpointer)
{
    // The client hands its limit to a connection only when it is given one, which happened
    // before this signal: the connection gets it directly.
    gst_rtsp_client_set_content_length_limit(client, VideoServer::kMaxRtspBodyBytes);
    if (GstRTSPConnection *connection = gst_rtsp_client_get_connection(client))
        gst_rtsp_connection_set_content_length_limit(connection, VideoServer::kMaxRtspBodyBytes);
}

} // namespace

VideoServer::VideoServer(Options options, QObject *parent)
    : QObject(parent)
    , m_options(std::move(options))
{
    m_options.segmentSeconds = std::clamp(m_options.segmentSeconds, 5, 3600);
    m_options.maxEncoders = std::max(1, m_options.maxEncoders);
    m_shared = std::make_shared<Shared>();
    m_shared->server = this;
    m_shared->maxEncoders = m_options.maxEncoders;
    m_reload.setInterval(10000);
    connect(&m_reload, &QTimer::timeout, this, &VideoServer::reloadVehicles);
}

VideoServer::~VideoServer()
{
    {
        // RTSP threads waiting for an answer from this object stop waiting.
        QMutexLocker l(&m_shared->lock);
        m_shared->server = nullptr;
        m_shared->answered.wakeAll();
    }
    if (m_rtsp) {
        // Every viewer is let go, which stops the streams and their recordings.
        gst_rtsp_server_client_filter(
            m_rtsp, [](GstRTSPServer *, GstRTSPClient *, gpointer) { return GST_RTSP_FILTER_REMOVE; }, nullptr);
        if (m_sourceId)
            g_source_remove(m_sourceId);
        g_object_unref(m_rtsp);
    }
}

bool VideoServer::ValidVideoNo(const QString &videoNo)
{
    static const QRegularExpression re(QStringLiteral("^[A-Za-z0-9_-]{1,32}$"));
    return re.match(videoNo).hasMatch();
}

bool VideoServer::ValidFileName(const QString &name, QString *videoNo)
{
    static const QRegularExpression re(QStringLiteral("^([A-Za-z0-9_-]{1,32})_([0-9])_([0-9]{14})\\.vdo$"));
    const QRegularExpressionMatch m = re.match(name);
    if (!m.hasMatch())
        return false;
    if (videoNo)
        *videoNo = m.captured(1);
    return true;
}

QHash<QString, VideoServer::Vehicle> VideoServer::ReadVehiclesFile(const QString &path, QString *error)
{
    QHash<QString, Vehicle> out;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        if (error)
            *error = QStringLiteral("cannot read %1").arg(path);
        return out;
    }
    int lines = 0;
    while (!f.atEnd() && lines++ < 100000) {
        const QString line = QString::fromUtf8(f.readLine(4096)).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        const QStringList parts = line.split(QLatin1Char(','));
        if (parts.size() < 3 || !ValidVideoNo(parts[0].trimmed()))
            continue;
        bool ok = false;
        const int cameras = parts[2].trimmed().toInt(&ok);
        if (!ok)
            continue;
        out.insert(parts[0].trimmed(),
                   Vehicle{parts[1].trimmed(), std::clamp(cameras, 0, kMaxCameras), 0, 0});
    }
    return out;
}

QHash<QString, VideoServer::Vehicle> VideoServer::ReadStore(const QString &path, QString *error)
{
    QHash<QString, Vehicle> out;
    const QString name = QStringLiteral("fleet-video-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=2000"));
        if (!QFileInfo::exists(path) || !db.open()) {
            if (error)
                *error = QStringLiteral("cannot open the store %1").arg(path);
        } else {
            QSqlQuery q(db);
            if (!q.exec(QStringLiteral(
                    "SELECT f3gno, carno, video, id, company_id FROM vehicles WHERE f3gno <> ''"))) {
                if (error)
                    *error = q.lastError().text();
            }
            while (q.next()) {
                const QString no = q.value(0).toString().trimmed();
                if (ValidVideoNo(no))
                    out.insert(no,
                               Vehicle{q.value(1).toString(), std::clamp(q.value(2).toInt(), 0, kMaxCameras),
                                       q.value(3).toInt(), q.value(4).toInt()});
            }
        }
    }
    QSqlDatabase::removeDatabase(name);
    return out;
}

qint64 VideoServer::PruneRecordings(const QString &dir, qint64 limit, const QSet<QString> &keep)
{
    struct Entry
    {
        QString path;
        QDateTime time;
        qint64 size;
    };
    QList<Entry> entries;
    qint64 total = 0;
    QDirIterator it(dir, {QStringLiteral("*.vdo"), QStringLiteral("*.wav")}, QDir::Files,
                     QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo fi = it.fileInfo();
        if (keep.contains(fi.filePath()))
            continue;
        entries.append({fi.filePath(), fi.lastModified(), fi.size()});
        total += fi.size();
    }
    if (total <= limit)
        return total;
    std::sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) { return a.time < b.time; });
    for (const Entry &e : entries) {
        if (total <= limit)
            break;
        if (QFile::remove(e.path))
            total -= e.size;
    }
    return total;
}

bool VideoServer::ParseBasic(const QByteArray &header, QString *user, QString *password)
{
    const QByteArray value = header.trimmed();
    if (value.size() > 2048 || !value.left(6).toLower().startsWith("basic "))
        return false;
    const auto decoded =
        QByteArray::fromBase64Encoding(value.mid(6).trimmed(), QByteArray::AbortOnBase64DecodingErrors);
    const qsizetype colon = decoded.decoded.indexOf(':');
    if (!decoded || colon <= 0)
        return false;
    *user = QString::fromUtf8(decoded.decoded.left(colon));
    *password = QString::fromUtf8(decoded.decoded.mid(colon + 1));
    return true;
}

void VideoServer::checkAccess(const QString &user, const QString &password, const QHostAddress &peer,
                              const QString &videoNo, const std::function<void(Access)> &done)
{
    if (!m_auth) {
        done(Access::Allowed); // a list file: there are no users (the server listens on loopback)
        return;
    }
    if (user.isEmpty()) {
        done(Access::NoCredentials);
        return;
    }
    m_auth->check(
        user, password, peer, this, [this, videoNo, done](Authenticator::Outcome outcome, Store::User u) {
            switch (outcome) {
            case Authenticator::Outcome::Accepted: {
                // The rule of fleetd's vehicle list and queries, read from the store now: a change
                // of the user's company or vehicle set counts at once.
                const auto it = m_vehicles.constFind(videoNo);
                const bool seen = it != m_vehicles.cend()
                                  && VisibilityOf(u, m_store->companies(), m_store->userVehicleIds(u.id))
                                         .allows(it->id, it->companyId);
                done(seen ? Access::Allowed : Access::Hidden);
                return;
            }
            case Authenticator::Outcome::Refused:
                done(Access::Refused);
                return;
            case Authenticator::Outcome::BackedOff:
                done(Access::Paused);
                return;
            case Authenticator::Outcome::Busy:
                done(Access::Busy);
                return;
            }
        });
}

int VideoServer::runningEncoders() const
{
    return m_shared->encoders.load();
}

void VideoServer::dropClientOf(GstRTSPMedia *media)
{
    if (!m_rtsp)
        return;
    gst_rtsp_server_client_filter(
        m_rtsp,
        [](GstRTSPServer *, GstRTSPClient *client, gpointer data) {
            bool holds = false;
            GList *sessions = gst_rtsp_client_session_filter(client, nullptr, nullptr);
            for (GList *s = sessions; s && !holds; s = s->next) {
                GList *medias = gst_rtsp_session_filter(GST_RTSP_SESSION(s->data), nullptr, nullptr);
                for (GList *m = medias; m && !holds; m = m->next)
                    holds = gst_rtsp_session_media_get_media(GST_RTSP_SESSION_MEDIA(m->data)) == data;
                g_list_free_full(medias, g_object_unref);
            }
            g_list_free_full(sessions, g_object_unref);
            if (holds)
                closeOnItsThread(client);
            return GST_RTSP_FILTER_KEEP;
        },
        media);
}

QString VideoServer::listRecordings(const QString &videoNo, const QDate &day, const QTime &from, const QTime &to) const
{
    const QDir folder(QDir(m_options.recordDir).filePath(videoNo));
    const QDateTime rangeStart(day, from), rangeEnd(day, to);
    QStringList names = folder.entryList({videoNo + QStringLiteral("_*.vdo")}, QDir::Files, QDir::Name);
    QString out;
    for (const QString &name : names) {
        if (!ValidFileName(name))
            continue;
        const QStringList parts = name.chopped(4).split(QLatin1Char('_'));
        const QDateTime start = QDateTime::fromString(parts.last(), kTimeName);
        const QFileInfo fi(folder.filePath(name));
        QDateTime end = fi.lastModified();
        if (!start.isValid())
            continue;
        if (end < start)
            end = start;
        if (end < rangeStart || start > rangeEnd)
            continue;
        const int channel = parts.at(parts.size() - 2).toInt() + 1;
        out += QStringLiteral("%1,%2,%3,%4-%5;")
                   .arg(name)
                   .arg(channel)
                   .arg(fi.size())
                   .arg(start.toString(QStringLiteral("HH:mm:ss")), end.toString(QStringLiteral("HH:mm:ss")));
    }
    return out;
}

void VideoServer::reloadVehicles()
{
    QString error;
    QHash<QString, Vehicle> next = m_options.dbPath.isEmpty() ? ReadVehiclesFile(m_options.vehiclesFile, &error)
                                                               : ReadStore(m_options.dbPath, &error);
    if (!error.isEmpty()) {
        std::fprintf(stderr, "fleet-video: %s\n", qPrintable(error));
        if (next.isEmpty())
            return; // a store being rewritten keeps the last list
    }
    // A password changed or a user removed in fleetd counts from the next check on.
    if (m_auth)
        m_auth->forgetRemembered();
    applyMounts(next);
}

std::shared_ptr<VideoServer::Mount> VideoServer::newMount(const QString &videoNo) const
{
    auto mount = std::make_shared<Mount>();
    mount->videoNo = videoNo;
    mount->shared = m_shared;
    return mount;
}

void VideoServer::attachMount(GstRTSPMediaFactory *factory, const std::shared_ptr<Mount> &mount,
                              GCallback configure)
{
    g_object_set_data_full(G_OBJECT(factory), "fleet-mount", new MountRef(mount),
                           [](gpointer p) { delete static_cast<MountRef *>(p); });
    g_signal_connect_data(factory, "media-configure", configure, new MountRef(mount), dropMountRef,
                          GConnectFlags(0));
}

void VideoServer::applyMounts(const QHash<QString, Vehicle> &next)
{
    GstRTSPMountPoints *mounts = gst_rtsp_server_get_mount_points(m_rtsp);
    auto path = [](const QString &no, int ch) { return QStringLiteral("/%1/%2").arg(no).arg(ch); };
    for (auto it = m_vehicles.cbegin(); it != m_vehicles.cend(); ++it) {
        const Vehicle now = next.value(it.key());
        if (next.contains(it.key()) && now.cameras == it->cameras && now.plate == it->plate)
            continue;
        for (int ch = 0; ch < it->cameras; ++ch)
            gst_rtsp_mount_points_remove_factory(mounts, path(it.key(), ch).toUtf8().constData());
        if (!next.contains(it.key()))
            gst_rtsp_mount_points_remove_factory(mounts, QStringLiteral("/%1/talk").arg(it.key()).toUtf8().constData());
    }
    static const quint32 colours[kMaxCameras] = {0xffffd040, 0xff40d0ff, 0xff80ff60, 0xffff6080, 0xffc080ff, 0xffffffff};
    for (auto it = next.cbegin(); it != next.cend(); ++it) {
        const bool had = m_vehicles.contains(it.key());
        const Vehicle old = m_vehicles.value(it.key());
        if (had && old.cameras == it->cameras && old.plate == it->plate)
            continue;
        const QString folder = QDir(m_options.recordDir).filePath(it.key());
        for (int ch = 0; ch < it->cameras; ++ch) {
            auto mount = newMount(it.key());
            mount->folder = folder;
            mount->prefix = QStringLiteral("%1_%2_").arg(it.key()).arg(ch);
            mount->limit = m_options.recordLimitBytes;
            mount->recordDir = m_options.recordDir;
            const QString launch =
                QStringLiteral(
                    "( videotestsrc is-live=true pattern=ball foreground-color=%1 background-color=0xff203040 "
                    "! video/x-raw,format=I420,width=640,height=360,framerate=25/1 "
                    "! textoverlay text=\"%2  通道%3\" valignment=top halignment=left font-desc=\"Sans 22\" "
                    "shaded-background=true "
                    "! clockoverlay time-format=\"%Y-%m-%d %H:%M:%S\" valignment=bottom halignment=right "
                    "font-desc=\"Sans 18\" shaded-background=true "
                    "! identity name=stamp ! videoconvert ! x264enc tune=zerolatency speed-preset=ultrafast bitrate=600 key-int-max=12 "
                    "threads=1 ! video/x-h264,profile=constrained-baseline ! h264parse config-interval=-1 "
                    "! tee name=t ! queue ! rtph264pay name=pay0 pt=96 config-interval=-1 "
                    "t. ! queue ! splitmuxsink name=rec muxer-factory=matroskamux max-size-time=%4 "
                    // The sound: a quiet tone of its own pitch per camera, G.711 mu-law in
                    // packets of 20 ms, sent beside the picture and recorded with it.
                    "audiotestsrc is-live=true wave=sine freq=%5 volume=0.2 samplesperbuffer=160 "
                    "! audio/x-raw,rate=8000,channels=1 ! mulawenc ! tee name=a "
                    "! queue ! rtppcmupay name=pay1 pt=0 "
                    "a. ! queue ! rec.audio_%u )")
                    .arg(colours[ch])
                    .arg(pictureText(it->plate))
                    .arg(ch + 1)
                    .arg(qint64(m_options.segmentSeconds) * 1000000000LL)
                    .arg(330 + 110 * ch);
            GstRTSPMediaFactory *f = gst_rtsp_media_factory_new();
            gst_rtsp_media_factory_set_launch(f, launch.toUtf8().constData());
            gst_rtsp_media_factory_set_shared(f, TRUE);
            gst_rtsp_media_factory_set_media_gtype(f, fleet_live_media_get_type());
            // No end-of-stream at shutdown: a viewer that paused before leaving leaves the
            // media paused, and an end of stream would then never arrive, so the media would
            // never be freed for the next viewer. The last segment ends without its index,
            // which players read as a cut recording (it plays; seeking in it is slower).
            attachMount(f, mount, G_CALLBACK(configureLive));
            gst_rtsp_mount_points_add_factory(mounts, path(it.key(), ch).toUtf8().constData(), f);
            m_mounts.push_back(std::move(mount));
        }
        if (!had) {
            auto mount = newMount(it.key());
            mount->talk = true;
            mount->folder = folder;
            mount->limit = m_options.recordLimitBytes;
            mount->recordDir = m_options.recordDir;
            GstRTSPMediaFactory *f = gst_rtsp_media_factory_new();
            gst_rtsp_media_factory_set_transport_mode(f, GST_RTSP_TRANSPORT_MODE_RECORD);
            // Only 8 kHz mono is taken: the bounds on a talk count its samples at that rate.
            gst_rtsp_media_factory_set_launch(
                f, "( rtppcmudepay name=depay0 ! audio/x-mulaw,rate=8000,channels=1 "
                   "! mulawdec ! audioconvert ! wavenc ! filesink name=talkfile )");
            gst_rtsp_media_factory_set_eos_shutdown(f, TRUE);
            attachMount(f, mount, G_CALLBACK(configureTalk));
            gst_rtsp_mount_points_add_factory(mounts, QStringLiteral("/%1/talk").arg(it.key()).toUtf8().constData(), f);
            m_mounts.push_back(std::move(mount));
        }
    }
    g_object_unref(mounts);
    m_vehicles = next;
}

namespace {

// The answer of an HTTP request that may not go on; empty when it may.
std::optional<HttpServer::Response> refusal(VideoServer::Access access, const QString &videoNo)
{
    switch (access) {
    case VideoServer::Access::Allowed:
        return std::nullopt;
    case VideoServer::Access::NoCredentials:
        return textResponse(401,
                            QStringLiteral("log-in wanted: a fleet user's name and password (HTTP Basic)"));
    case VideoServer::Access::Refused:
        return textResponse(401, QStringLiteral("wrong user name or password"));
    case VideoServer::Access::Hidden:
        return textResponse(404, QStringLiteral("unknown device %1").arg(videoNo));
    case VideoServer::Access::Paused:
        return textResponse(503, QStringLiteral("too many failed logins from this address; try later"));
    case VideoServer::Access::Busy:
        return textResponse(503, QStringLiteral("busy checking logins; try again"));
    }
    return textResponse(500, QStringLiteral("internal error"));
}

} // namespace

void VideoServer::setUpHttp()
{
    // The viewer of a request, checked before anything of the vehicle is read.
    auto withAccess = [this](const HttpServer::Request &req, const HttpServer::Responder &respond,
                             const QString &videoNo, std::function<void()> go) {
        QString user, password;
        ParseBasic(req.header("authorization"), &user, &password);
        checkAccess(user, password, req.peer, videoNo, [respond, videoNo, go = std::move(go)](Access access) {
            if (const auto r = refusal(access, videoNo))
                respond(*r);
            else
                go();
        });
    };
    m_http->route(
        "/video/list", "GET",
        [this, withAccess](const HttpServer::Request &req, const HttpServer::Responder &respond) {
            const QUrlQuery q(QString::fromLatin1(req.query));
            const QString dev = q.queryItemValue(QStringLiteral("dev"), QUrl::FullyDecoded);
            const QDate day =
                QDate::fromString(q.queryItemValue(QStringLiteral("date")), QStringLiteral("yyyyMMdd"));
            const QTime from =
                QTime::fromString(q.queryItemValue(QStringLiteral("from")), QStringLiteral("HHmmss"));
            const QTime to =
                QTime::fromString(q.queryItemValue(QStringLiteral("to")), QStringLiteral("HHmmss"));
            if (!ValidVideoNo(dev) || !day.isValid() || !from.isValid() || !to.isValid() || to < from) {
                respond(textResponse(
                    400, QStringLiteral("bad request: dev, date=yyyyMMdd, from and to=hhmmss wanted")));
                return;
            }
            withAccess(req, respond, dev, [this, respond, dev, day, from, to] {
                if (!m_vehicles.contains(dev)) {
                    respond(textResponse(404, QStringLiteral("unknown device %1").arg(dev)));
                    return;
                }
                HttpServer::Response r;
                r.contentType = "text/plain; charset=GBK";
                r.body = listRecordings(dev, day, from, to).toLatin1();
                respond(r);
            });
        });
    m_http->routePrefix("/video/file/", [this, withAccess](const HttpServer::Request &req,
                                                           const HttpServer::Responder &respond) {
        if (req.method != "GET") {
            respond(textResponse(405, QStringLiteral("GET only")));
            return;
        }
        const QString name = QString::fromLatin1(req.path.mid(int(qstrlen("/video/file/"))));
        QString dev;
        if (!ValidFileName(name, &dev)) {
            respond(textResponse(400, QStringLiteral("bad file name")));
            return;
        }
        withAccess(req, respond, dev, [this, respond, dev, name] {
            QFile f(QDir(QDir(m_options.recordDir).filePath(dev)).filePath(name));
            if (!m_vehicles.contains(dev) || !f.open(QIODevice::ReadOnly)) {
                respond(textResponse(404, QStringLiteral("no such recording")));
                return;
            }
            if (f.size() > kMaxFileBytes) {
                respond(textResponse(413, QStringLiteral("recording too large")));
                return;
            }
            HttpServer::Response r;
            r.contentType = "video/x-matroska";
            r.body = f.readAll();
            respond(r);
        });
    });
}

bool VideoServer::start(QString *error)
{
    GError *err = nullptr;
    if (!gst_init_check(nullptr, nullptr, &err)) {
        *error = QStringLiteral("GStreamer: %1").arg(err ? QString::fromUtf8(err->message) : QString());
        return false;
    }
    for (const char *name :
         {"videotestsrc", "x264enc", "textoverlay", "clockoverlay", "rtph264pay", "splitmuxsink",
          "matroskamux", "rtppcmudepay", "wavenc", "audiotestsrc", "mulawenc", "rtppcmupay"}) {
        GstElementFactory *f = gst_element_factory_find(name);
        if (!f) {
            *error = QStringLiteral("GStreamer element %1 is missing (see scripts/setup)").arg(QLatin1String(name));
            return false;
        }
        gst_object_unref(f);
    }
    if (m_options.dbPath.isEmpty() && !m_options.listen.isLoopback()) {
        *error =
            QStringLiteral("a vehicle list has no users to check viewers against: it is served on a loopback "
                           "address only (give --db for other addresses)");
        return false;
    }
    if (m_options.recordDir.isEmpty() || !makePrivateFolder(m_options.recordDir)) {
        *error = QStringLiteral("cannot make the recording folder %1").arg(m_options.recordDir);
        return false;
    }
    QString readError;
    m_vehicles.clear();
    const QHash<QString, Vehicle> first = m_options.dbPath.isEmpty()
                                              ? ReadVehiclesFile(m_options.vehiclesFile, &readError)
                                              : ReadStore(m_options.dbPath, &readError);
    if (!readError.isEmpty()) {
        *error = readError;
        return false;
    }
    if (!m_options.dbPath.isEmpty()) {
        // The users, their companies and vehicle sets: fleetd's own store code reads them.
        m_store = std::make_unique<Store>(m_options.dbPath);
        if (!m_store->open(&readError)) {
            *error = QStringLiteral("cannot open the store %1: %2").arg(m_options.dbPath, readError);
            m_store.reset();
            return false;
        }
        m_auth = std::make_unique<Authenticator>(*m_store);
        m_shared->checkUsers = true;
    }

    // RTSP on a port, HTTP on the next one; for port 0 the pair is looked for.
    for (int attempt = 0; attempt < 20 && !m_sourceId; ++attempt) {
        int port = m_options.port;
        if (port == 0) {
            QTcpServer probe;
            if (!probe.listen(m_options.listen, 0))
                break;
            port = probe.serverPort();
            if (port >= 65535)
                continue;
        }
        m_http = std::make_unique<HttpServer>();
        if (m_http->listen(m_options.listen, quint16(port + 1)) == 0) {
            m_http.reset();
            if (m_options.port)
                break;
            continue;
        }
        if (m_rtsp)
            g_object_unref(m_rtsp);
        m_rtsp = gst_rtsp_server_new();
        gst_rtsp_server_set_address(m_rtsp, m_options.listen.toString().toUtf8().constData());
        gst_rtsp_server_set_service(m_rtsp, QByteArray::number(port).constData());
        // One thread serves every client (gst-rtsp-server's default, made explicit): the check
        // of the encoders and their count are not interleaved by another client.
        GstRTSPThreadPool *pool = gst_rtsp_server_get_thread_pool(m_rtsp);
        gst_rtsp_thread_pool_set_max_threads(pool, 1);
        g_object_unref(pool);
        GstRTSPAuth *auth = newAuth(m_shared);
        gst_rtsp_server_set_auth(m_rtsp, auth);
        g_object_unref(auth);
        g_signal_connect(m_rtsp, "client-connected", G_CALLBACK(onClientConnected), nullptr);
        GSource *source = gst_rtsp_server_create_source(m_rtsp, nullptr, &err);
        if (!source) {
            if (err) {
                g_error_free(err);
                err = nullptr;
            }
            m_http.reset();
            if (m_options.port)
                break;
            continue;
        }
        m_sourceId = g_source_attach(source, nullptr);
        g_source_unref(source);
        m_port = port;
    }
    if (!m_sourceId) {
        *error = QStringLiteral("cannot listen on %1 port %2 and the next one")
                     .arg(m_options.listen.toString())
                     .arg(m_options.port);
        return false;
    }
    applyMounts(first);
    setUpHttp();
    if (!m_options.dbPath.isEmpty())
        m_reload.start();
    return true;
}
