/*
 * Plays an RTSP device's live picture and sound, plays recordings from disk or from the server's
 * HTTP file service, records the live stream to a Matroska file, sends talk audio back to the
 * device, and queries and downloads the server's recordings. Each GStreamer pipeline reports
 * through a VideoRelay: streaming threads queue bus messages and frames onto the engine's thread
 * tagged with a generation, and stopPipeline raises the generation and detaches the relay so
 * nothing from an old pipeline gets through. retire shuts pipelines down on a small shared pool,
 * sending an end of stream first when a file must be finished. The sound switch and counter reach
 * streaming threads through VideoSound, and one set of credentials serves all RTSP and HTTP
 * requests.
 */
#include "video/videoengine.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QThreadPool>
#include <QUrl>
#include <QUrlQuery>

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include <atomic>
#include <mutex>

// Pipelines hand their events to the engine through a relay, so that an engine can let go of
// a pipeline at once and leave its shutdown (which may wait on the network, or finish a file)
// to a pool thread: once detached, the relay drops whatever the old pipeline still says.
struct VideoRelay
{
    // Held by every callback that reads engine, and by detach; once detach returns, no callback
    // can still be using the engine pointer.
    QMutex lock;
    VideoEngine *engine = nullptr;
    // Which of the engine's pipelines this is (main, recorder or talk), passed on to handleBus.
    int role = 0;
    // The engine's generation when the pipeline was installed; handleBus and the frame handler
    // ignore anything older than the current one.
    int generation = 0;
    // Starts at one for the bus's sync handler, and installBus adds one for the appsink callbacks.
    // Each owner calls unref when GStreamer drops it, and the last one deletes the relay.
    std::atomic<int> refs{1};

    void ref() { refs.fetch_add(1); }
    static void unref(void *p)
    {
        auto *r = static_cast<VideoRelay *>(p);
        if (r->refs.fetch_sub(1) == 1)
            delete r;
    }
    void detach()
    {
        QMutexLocker l(&lock);
        engine = nullptr;
    }
};

// The pane's sound switch and how much sound reached the speaker, shared with the streaming
// threads that make and feed the sound branches.
struct VideoSound
{
    // Read by applyMute whenever a sound branch is made or changed, so a branch built later on a
    // streaming thread starts as the switch stands.
    std::atomic<bool> on{false};
    // Only grows: countSound adds one per audible buffer from any branch this engine made.
    std::atomic<qint64> buffers{0};
};

namespace {

// Tags of a relay: MainRole is the picture shown in the pane, and the recorder and talk pipelines
// run beside it.
enum Role { MainRole = 0, RecorderRole = 1, TalkRole = 2 };

using SoundRef = std::shared_ptr<VideoSound>;

// Destroy function for the heap copies of SoundRef given to probes and signal handlers; deleting a
// copy releases its share of VideoSound.
void dropSoundRef(gpointer p)
{
    delete static_cast<SoundRef *>(p);
}

// Muted sound is zeroes (or marked as a gap): only a buffer with something in it counts.
GstPadProbeReturn countSound(GstPad *, GstPadProbeInfo *info, gpointer data)
{
    // A missing buffer, or one flagged as a gap, is not counted.
    GstBuffer *buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    if (!buffer || GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_GAP))
        return GST_PAD_PROBE_OK;
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_READ))
        return GST_PAD_PROBE_OK;
    bool audible = false;
    // Scanning stops at the first non-zero byte.
    for (gsize i = 0; i < map.size && !audible; ++i)
        audible = map.data[i] != 0;
    gst_buffer_unmap(buffer, &map);
    if (audible)
        (*static_cast<SoundRef *>(data))->buffers.fetch_add(1);
    return GST_PAD_PROBE_OK;
}

void applyMute(GstElement *volume, const VideoSound &sound)
{
    // mute is the inverse of the switch: on means sound, off means mute.
    g_object_set(volume, "mute", gboolean(!sound.on.load()), nullptr);
}

// The speaker: the desktop's sound output (GStreamer falls back to a silent sink when there is
// none); FLEET_AUDIO_SINK puts another sink in its place.
QByteArray audioSinkDescription()
{
    // The variable's text is used as a pipeline fragment as it stands; unset or empty gives
    // autoaudiosink.
    const QByteArray sink = qgetenv("FLEET_AUDIO_SINK");
    return sink.isEmpty() ? QByteArrayLiteral("autoaudiosink") : sink;
}

// A bin with a "sink" pad: `head` (decoding, may be empty), then the volume switch and the
// speaker. The volume starts as the switch stands.
GstElement *soundBranch(const QByteArray &head, const SoundRef &sound, QString *error)
{
    // With the live head this reads "rtppcmudepay ! mulawdec ! audioconvert ! audioresample !
    // volume name=volume ! autoaudiosink"; with an empty head the bin's sink pad is
    // audioconvert's.
    const QByteArray description =
        head + "audioconvert ! audioresample ! volume name=volume ! " + audioSinkDescription();
    GError *err = nullptr;
    // TRUE makes the bin expose its unlinked pads as ghost pads, which gives it the "sink" pad.
    GstElement *bin = gst_parse_bin_from_description(description.constData(), TRUE, &err);
    if (err || !bin) {
        if (error)
            *error = err ? QString::fromUtf8(err->message) : QString();
        if (err)
            g_error_free(err);
        // A bin returned together with an error is still floating, so it is sunk and released to
        // free it.
        if (bin)
            gst_object_unref(gst_object_ref_sink(bin));
        return nullptr;
    }
    // The description names the element, so the lookup finds it; the reference it returns is
    // dropped below after use.
    GstElement *volume = gst_bin_get_by_name(GST_BIN(bin), "volume");
    applyMute(volume, *sound);
    GstPad *pad = gst_element_get_static_pad(volume, "src");
    // The probe sits after the volume element, so the count reflects what leaves the switch; it
    // owns its SoundRef copy and frees it through dropSoundRef.
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, countSound, new SoundRef(sound), dropSoundRef);
    gst_object_unref(pad);
    gst_object_unref(volume);
    return bin;
}

// rtspsrc makes a pad per stream as its data arrives. The picture's pad is linked by the
// pipeline's description; the sound's (G.711 mu-law) gets its branch here, so a stream
// without sound has no sink waiting for data that never comes.
void onLivePad(GstElement *src, GstPad *pad, gpointer data)
{
    // Runs on a streaming thread; data is the SoundRef owned by the pad-added handler's closure.
    const SoundRef &sound = *static_cast<SoundRef *>(data);
    // The current caps may not be set yet when the pad appears, so the pad is queried as a
    // fallback.
    GstCaps *caps = gst_pad_get_current_caps(pad);
    if (!caps)
        caps = gst_pad_query_caps(pad, nullptr);
    bool pcmu = false;
    if (caps && gst_caps_get_size(caps) > 0) {
        const GstStructure *st = gst_caps_get_structure(caps, 0);
        const gchar *media = gst_structure_get_string(st, "media");
        const gchar *encoding = gst_structure_get_string(st, "encoding-name");
        // Only an audio stream whose encoding is PCMU, compared without case, gets a branch; other
        // sound encodings are left unlinked.
        pcmu = g_strcmp0(media, "audio") == 0 && encoding && g_ascii_strcasecmp(encoding, "PCMU") == 0;
    }
    if (caps)
        gst_caps_unref(caps);
    if (!pcmu)
        return;
    // The parent is the pipeline; a source no longer in a bin has nothing to add a branch to.
    GstObject *parent = gst_element_get_parent(src);
    if (!parent)
        return;
    GstBin *pipeline = GST_BIN(parent);
    // A second PCMU pad finds the branch named "sound" and stays unlinked.
    if (GstElement *existing = gst_bin_get_by_name(pipeline, "sound")) {
        gst_object_unref(existing); // one sound per pane
    } else if (GstElement *branch = soundBranch("rtppcmudepay ! mulawdec ! ", sound, nullptr)) {
        gst_object_set_name(GST_OBJECT(branch), "sound");
        gst_bin_add(pipeline, branch);
        // The branch joins a running pipeline, so it must be brought to the pipeline's state
        // before data flows into it.
        gst_element_sync_state_with_parent(branch);
        GstPad *sink = gst_element_get_static_pad(branch, "sink");
        gst_pad_link(pad, sink);
        gst_object_unref(sink);
        // The switch may have moved while the branch was made, before setSound() could find it.
        if (GstElement *volume = gst_bin_get_by_name(GST_BIN(branch), "volume")) {
            applyMute(volume, *sound);
            gst_object_unref(volume);
        }
    }
    gst_object_unref(parent);
}

struct Credentials
{
    // Guards user and password, which streaming threads read while the engine's thread may change
    // them.
    QMutex lock;
    QString user;
    QString password;
};

// One set of credentials for the whole process, shared by every engine.
Credentials &credentials()
{
    static Credentials c;
    return c;
}

// User "a" with password "b" gives "Basic YTpi"; an empty user means no header at all, even with a
// password set.
QByteArray basicAuthorization()
{
    Credentials &c = credentials();
    QMutexLocker l(&c.lock);
    if (c.user.isEmpty())
        return QByteArray();
    return "Basic " + (c.user + QLatin1Char(':') + c.password).toUtf8().toBase64();
}

// playbin's HTTP source for a recording of the server's list: the credentials go with the
// request (the server answers without them with 401 and no challenge to answer).
void onSourceSetup(GstElement *, GstElement *source, gpointer)
{
    const QByteArray authorization = basicAuthorization();
    // Sources without an extra-headers property, such as a local file source, are left as they
    // are.
    if (authorization.isEmpty() || !g_object_class_find_property(G_OBJECT_GET_CLASS(source), "extra-headers"))
        return;
    GstStructure *headers = gst_structure_new("extra-headers", "Authorization", G_TYPE_STRING,
                                              authorization.constData(), nullptr);
    g_object_set(source, "extra-headers", headers, nullptr);
    gst_structure_free(headers);
}

QThreadPool *teardownPool()
{
    // Created once and never deleted; with two threads at most, slow shutdowns queue instead of
    // starting threads.
    static QThreadPool *pool = [] {
        auto *p = new QThreadPool;
        p->setMaxThreadCount(2);
        return p;
    }();
    return pool;
}

void detachRelay(GstElement *pipeline)
{
    // The relay is found through the pipeline's object data set by installBus; a pipeline without
    // one is left alone.
    if (auto *r = static_cast<VideoRelay *>(g_object_get_data(G_OBJECT(pipeline), "fleet-relay")))
        r->detach();
}

// The pipeline's relays are detached first; then a pool thread ends it. A recorder gets an
// end of stream first so that its file is finished (cues, duration) before it closes.
void retire(GstElement *pipeline, bool finishFile)
{
    // The caller's reference passes to the pool task, which drops it after setting the state to
    // NULL.
    if (!pipeline)
        return;
    teardownPool()->start([pipeline, finishFile] {
        if (finishFile) {
            GstBus *bus = gst_element_get_bus(pipeline);
            // onBusSync drops every message, so the sync handler is removed first for the end of
            // stream to reach the bus queue; removing it also releases the bus's share of the
            // relay.
            gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
            gst_element_send_event(pipeline, gst_event_new_eos());
            // Waits at most five seconds for the end of stream to pass through, or for an error,
            // before stopping the pipeline anyway.
            GstMessage *m = gst_bus_timed_pop_filtered(bus, 5 * GST_SECOND,
                                                       GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
            if (m)
                gst_message_unref(m);
            gst_object_unref(bus);
        }
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(pipeline);
    });
}

// Keeps a sample and its mapped buffer alive for as long as a QImage points into the mapped
// memory.
struct MappedSample
{
    GstSample *sample;
    GstBuffer *buffer;
    GstMapInfo map;
};

// Undoes onSample's setup in reverse: unmaps the buffer, drops the sample and frees the holder.
void releaseSample(void *p)
{
    auto *m = static_cast<MappedSample *>(p);
    gst_buffer_unmap(m->buffer, &m->map);
    gst_sample_unref(m->sample);
    delete m;
}

// Maps GStreamer's error text and debug detail to a message for the operator; the order of the
// tests decides, so a 404 wins over any connection wording.
QString friendlyError(const QString &text, const QString &detail, bool live)
{
    const QString all = text + QLatin1Char(' ') + detail;
    // Words are searched case-insensitively in text and detail together.
    auto has = [&all](const char *word) { return all.contains(QLatin1String(word), Qt::CaseInsensitive); };
    if (has("Not Found") || has(" 404"))
        return live ? QCoreApplication::translate("VideoEngine", "视频服务器没有这个设备或通道") : QCoreApplication::translate("VideoEngine", "服务器上没有这个录像文件");
    if (has("Bad Request") || has(" 400"))
        return QCoreApplication::translate("VideoEngine", "视频服务器拒绝了请求");
    if (has("Unauthorized") || has("(401)"))
        return QCoreApplication::translate("VideoEngine", "视频服务器拒绝了登录：用户名或密码不对");
    if (has("Too many streams"))
        return QCoreApplication::translate("VideoEngine", "视频服务器同时播放的视频已达上限，请稍后再试");
    if (has("Service Unavailable") || has("(503)"))
        return QCoreApplication::translate("VideoEngine", "视频服务器忙，请稍后再试");
    // Connection wording counts only for a live stream; a recording that fails for any reason not
    // matched above gets the general unplayable message.
    if (live && (has("Could not open resource") || has("connect") || has("refused")))
        return QCoreApplication::translate("VideoEngine", "无法连接视频服务器");
    if (!live)
        return QCoreApplication::translate("VideoEngine", "录像文件无法播放（文件不完整或格式不对）");
    return QCoreApplication::translate("VideoEngine", "视频出错：%1").arg(text);
}

} // namespace

// m_sound is created here and shared with every sound branch and pad handler this engine makes, so
// it outlives pipelines still being retired on the pool.
VideoEngine::VideoEngine(QObject *parent)
    : QObject(parent)
    , m_sound(std::make_shared<VideoSound>())
{
    // The live watchdog runs every 500 ms, the recording size check every second.
    m_watchdog.setInterval(500);
    connect(&m_watchdog, &QTimer::timeout, this, &VideoEngine::watchdog);
    m_recordCheck.setInterval(1000);
    connect(&m_recordCheck, &QTimer::timeout, this, &VideoEngine::checkRecordingSize);
}

VideoEngine::~VideoEngine()
{
    // The main pipeline stops first; recorder and talk then get an end of stream so their file and
    // session finish on the pool.
    stopPipeline();
    if (m_recorder) {
        detachRelay(m_recorder);
        retire(m_recorder, true);
        m_recorder = nullptr;
    }
    if (m_talk) {
        detachRelay(m_talk);
        retire(m_talk, true);
        m_talk = nullptr;
    }
    if (m_download) {
        // The reply's handlers must not run into a half-destroyed engine.
        m_download->disconnect(this);
        m_download->abort();
    }
    // An unfinished download is never kept: its .part file is deleted.
    if (m_downloadFile) {
        const QString part = m_downloadFile->fileName();
        delete m_downloadFile;
        QFile::remove(part);
    }
}

bool VideoEngine::WaitForShutdown(int msecs)
{
    // Waits for queued and running retire tasks; false when some are still running after msecs.
    return teardownPool()->waitForDone(msecs);
}

namespace {

// Windows are closed (at logout) without waiting for their pipelines; the program waits once,
// as it ends, so that a recording or a talk being finished on the pool is complete.
void waitAtExit()
{
    VideoEngine::WaitForShutdown(10000);
}

} // namespace

bool VideoEngine::Initialize(QString *error)
{
    // The first call decides once; later calls return the same result without initialising again.
    static std::once_flag once;
    static QString problem;
    std::call_once(once, [] {
        // Registered even when initialisation then fails, so the exit wait is in place for every
        // program that called this.
        qAddPostRoutine(&waitAtExit);
        GError *err = nullptr;
        if (!gst_init_check(nullptr, nullptr, &err)) {
            problem = QStringLiteral("GStreamer: %1").arg(err ? QString::fromUtf8(err->message) : QString());
            if (err)
                g_error_free(err);
            return;
        }
        // The listed elements must all be installed; the first missing one is named and
        // initialisation counts as failed.
        for (const char *name : {"rtspsrc", "rtph264depay", "h264parse", "avdec_h264", "videoconvert", "appsink",
                                 "matroskamux", "playbin"}) {
            GstElementFactory *f = gst_element_factory_find(name);
            if (!f) {
                problem = QStringLiteral("GStreamer element %1 is missing").arg(QLatin1String(name));
                return;
            }
            gst_object_unref(f);
        }
    });
    // problem stays empty on success, so the returned flag and *error agree.
    if (error)
        *error = problem;
    return problem.isEmpty();
}

void VideoEngine::SetCredentials(const QString &user, const QString &password)
{
    Credentials &c = credentials();
    QMutexLocker l(&c.lock);
    c.user = user;
    c.password = password;
}

// The lock is held while user and password are set, so the two always belong together.
void VideoEngine::applyCredentials(GstElement *rtsp)
{
    Credentials &c = credentials();
    QMutexLocker l(&c.lock);
    if (c.user.isEmpty())
        return;
    // Sent when the server asks (401 with a Basic challenge), and with every request after.
    g_object_set(rtsp, "user-id", c.user.toUtf8().constData(), "user-pw", c.password.toUtf8().constData(),
                 nullptr);
}

void VideoEngine::addCredentials(QNetworkRequest &request)
{
    const QByteArray authorization = basicAuthorization();
    if (!authorization.isEmpty())
        request.setRawHeader("Authorization", authorization);
}

QString VideoEngine::StreamUrl(const QString &host, int port, const QString &deviceId, int channel)
{
    QUrl url;
    url.setScheme(QStringLiteral("rtsp"));
    url.setHost(host);
    url.setPort(port);
    url.setPath(QLatin1Char('/') + deviceId + QLatin1Char('/') + QString::number(channel));
    return QString::fromLatin1(url.toEncoded());
}

QString VideoEngine::FileUrl(const QString &host, int port, const QString &fileName)
{
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(host);
    url.setPort(HttpPort(port));
    // The file name follows /video/file/ as given, and toEncoded percent-encodes it where needed.
    url.setPath(QStringLiteral("/video/file/") + fileName);
    return QString::fromLatin1(url.toEncoded());
}

GstElement *VideoEngine::makePipeline(const char *description, QString *error)
{
    // Initialises GStreamer on first use; its initialisation error is passed on through *error.
    if (!Initialize(error))
        return nullptr;
    GError *err = nullptr;
    GstElement *p = gst_parse_launch(description, &err);
    // Parsing can return a pipeline together with an error; that pipeline is released and the call
    // treated as failed.
    if (err) {
        if (error)
            *error = QString::fromUtf8(err->message);
        g_error_free(err);
        if (p)
            gst_object_unref(p);
        return nullptr;
    }
    return p;
}

void VideoEngine::installBus(GstElement *pipeline, int role, GstElement *appSink)
{
    // At first the relay's only owner is the bus's sync handler, which calls unref when the
    // handler is replaced or the bus goes.
    auto *relay = new VideoRelay;
    relay->engine = this;
    relay->role = role;
    relay->generation = m_generation;
    GstBus *bus = gst_element_get_bus(pipeline);
    gst_bus_set_sync_handler(bus, reinterpret_cast<GstBusSyncHandler>(&VideoEngine::onBusSync), relay,
                             &VideoRelay::unref);
    gst_object_unref(bus);
    if (role == MainRole) {
        // playRecording passes its appsink because it sits inside playbin's video-sink bin; a live
        // pipeline names its appsink "sink".
        if (GstElement *sink = appSink ? GST_ELEMENT(gst_object_ref(appSink))
                                       : gst_bin_get_by_name(GST_BIN(pipeline), "sink")) {
            GstAppSinkCallbacks cb = {};
            cb.new_sample = reinterpret_cast<GstFlowReturn (*)(GstAppSink *, gpointer)>(&VideoEngine::onSample);
            // A second reference for the appsink callbacks, released when the appsink drops them.
            relay->ref();
            gst_app_sink_set_callbacks(GST_APP_SINK(sink), &cb, relay, &VideoRelay::unref);
            gst_object_unref(sink);
        }
    }
    // The pipeline keeps only a borrowed pointer to the relay for detachRelay; the empty destroy
    // function means this data adds no owner.
    g_object_set_data_full(G_OBJECT(pipeline), "fleet-relay", relay, [](gpointer) {});
}

int VideoEngine::onBusSync(GstBus *, GstMessage *message, void *data)
{
    auto *relay = static_cast<VideoRelay *>(data);
    const GstMessageType type = GST_MESSAGE_TYPE(message);
    // Only errors, warnings and end of stream are forwarded, and since a sync handler returns DROP
    // for everything, nothing reaches the bus queue.
    if (type != GST_MESSAGE_ERROR && type != GST_MESSAGE_EOS && type != GST_MESSAGE_WARNING)
        return GST_BUS_DROP;
    QString text, detail;
    if (type == GST_MESSAGE_ERROR || type == GST_MESSAGE_WARNING) {
        GError *err = nullptr;
        gchar *dbg = nullptr;
        if (type == GST_MESSAGE_ERROR)
            gst_message_parse_error(message, &err, &dbg);
        else
            gst_message_parse_warning(message, &err, &dbg);
        // The text is copied into QStrings before the GLib strings are freed, since the queued
        // call runs later on another thread.
        text = err ? QString::fromUtf8(err->message) : QString();
        detail = dbg ? QString::fromUtf8(dbg) : QString();
        if (err)
            g_error_free(err);
        g_free(dbg);
    }
    // Holding the relay's lock makes checking the engine and posting the call one step with
    // respect to detach.
    QMutexLocker l(&relay->lock);
    if (VideoEngine *e = relay->engine) {
        const int role = relay->role, gen = relay->generation, t = int(type);
        // Queued onto the engine's thread, where handleBus compares the generation.
        QMetaObject::invokeMethod(e, [e, role, gen, t, text, detail] { e->handleBus(role, gen, t, text, detail); },
                                  Qt::QueuedConnection);
    }
    return GST_BUS_DROP;
}

int VideoEngine::onSample(GstElement *sink, void *data)
{
    auto *relay = static_cast<VideoRelay *>(data);
    // Runs on the appsink's streaming thread for each new frame.
    GstSample *sample = gst_app_sink_pull_sample(GST_APP_SINK(sink));
    if (!sample)
        return GST_FLOW_EOS;
    GstCaps *caps = gst_sample_get_caps(sample);
    GstBuffer *buffer = gst_sample_get_buffer(sample);
    GstVideoInfo info;
    // Samples without caps, without a buffer or without a positive size are dropped without
    // stopping the stream.
    if (!caps || !buffer || !gst_video_info_from_caps(&info, caps) || GST_VIDEO_INFO_WIDTH(&info) <= 0
        || GST_VIDEO_INFO_HEIGHT(&info) <= 0) {
        gst_sample_unref(sample);
        return GST_FLOW_OK;
    }
    const int w = GST_VIDEO_INFO_WIDTH(&info), h = GST_VIDEO_INFO_HEIGHT(&info);
    const int stride = GST_VIDEO_INFO_PLANE_STRIDE(&info, 0);
    auto *m = new MappedSample{sample, buffer, {}};
    // The plane must hold h-1 full strides plus one row of w*4 bytes: at 640 by 480 with a
    // 2560-byte stride that is 2560*479+2560 = 1,228,800 bytes. A stride shorter than w*4 is
    // refused too.
    if (!gst_buffer_map(buffer, &m->map, GST_MAP_READ) || stride < w * 4
        || m->map.size < gsize(stride) * gsize(h - 1) + gsize(w) * 4) {
        if (m->map.data)
            gst_buffer_unmap(buffer, &m->map);
        gst_sample_unref(sample);
        delete m;
        return GST_FLOW_OK;
    }
    // The image wraps the decoded buffer; it is released when the last copy of the image goes.
    QImage image(static_cast<const uchar *>(m->map.data), w, h, stride, QImage::Format_RGB32, &releaseSample, m);
    // If the engine was detached, the image goes out of scope at the return and releases the
    // sample.
    QMutexLocker l(&relay->lock);
    VideoEngine *e = relay->engine;
    if (!e)
        return GST_FLOW_OK;
    const int gen = relay->generation;
    bool post = false;
    {
        QMutexLocker fl(&e->m_frameLock);
        // Only the newest frame is kept; a frame not yet taken is replaced, and its sample
        // released with it.
        e->m_pending = std::move(image);
        // At most one call is queued at a time: later frames only replace m_pending until
        // takeFrame clears m_posted.
        post = !e->m_posted;
        e->m_posted = true;
    }
    if (post)
        QMetaObject::invokeMethod(e, [e, gen] {
            // A call queued for a pipeline since stopped clears the pending frame instead of
            // showing it.
            if (gen == e->m_generation)
                e->takeFrame();
            else {
                QMutexLocker fl(&e->m_frameLock);
                e->m_pending = QImage();
                e->m_posted = false;
            }
        }, Qt::QueuedConnection);
    return GST_FLOW_OK;
}

void VideoEngine::takeFrame()
{
    {
        QMutexLocker fl(&m_frameLock);
        m_frame = std::move(m_pending);
        m_pending = QImage();
        m_posted = false;
    }
    // An empty pending image, as left by stopPipeline, is not counted as a frame.
    if (m_frame.isNull())
        return;
    ++m_frames;
    // Restarting the timer feeds the watchdog's stall check.
    m_sinceFrame.restart();
    // The first frame marks the video as open: the status line clears, and live video reports the
    // open.
    if (!m_opened) {
        m_opened = true;
        Q_EMIT statusText(QString());
        if (m_mode == Mode::Live)
            Q_EMIT openVideoMessage(m_deviceId, VideoOpened, m_channel);
    }
    Q_EMIT frameReady();
}

void VideoEngine::handleBus(int role, int generation, int type, const QString &text, const QString &detail)
{
    if (role == MainRole) {
        // Messages from a stopped pipeline, or arriving after everything stopped, are ignored.
        if (generation != m_generation || m_mode == Mode::None)
            return;
        if (type == GST_MESSAGE_WARNING) {
            // rtspsrc warns when the server refuses the setup it tried first; the error follows.
            return;
        }
        const bool live = m_mode == Mode::Live;
        if (type == GST_MESSAGE_EOS) {
            // A live stream has no end, so end of stream counts as an interruption; a recording's
            // end is normal.
            if (live) {
                fail(QCoreApplication::translate("VideoEngine", "视频已中断"));
            } else {
                stopPipeline();
                Q_EMIT statusText(QCoreApplication::translate("VideoEngine", "回放结束"));
                Q_EMIT playbackFinished(QString());
            }
            return;
        }
        const QString message = friendlyError(text, detail, live);
        // For playback, playbackFinished carries the error before fail stops the pipeline and
        // shows it.
        if (!live)
            Q_EMIT playbackFinished(message);
        fail(message);
    } else if (role == RecorderRole) {
        // A recorder error ends the recording without an end of stream, and the main picture goes
        // on.
        if (type == GST_MESSAGE_ERROR && m_recorder)
            finishRecorder(friendlyError(text, detail, true), false);
    } else if (role == TalkRole) {
        // A talk error retires the talk pipeline without an end of stream and shows the reason;
        // the picture goes on.
        if (type == GST_MESSAGE_ERROR && m_talk) {
            detachRelay(m_talk);
            retire(m_talk, false);
            m_talk = nullptr;
            Q_EMIT statusText(QCoreApplication::translate("VideoEngine", "对讲失败：%1").arg(friendlyError(text, detail, true)));
        }
    }
}

void VideoEngine::fail(const QString &text)
{
    // Mode, device and channel are read before stopPipeline, which resets the mode to None.
    const bool live = m_mode == Mode::Live;
    const QString dev = m_deviceId;
    const int channel = m_channel;
    stopPipeline();
    // A recording is of the picture that failed, so it ends too, with the same reason.
    if (m_recorder)
        finishRecorder(text, false);
    Q_EMIT statusText(text);
    if (live)
        Q_EMIT openVideoMessage(dev, VideoFailed, channel);
}

void VideoEngine::watchdog()
{
    // Only live video is timed; playback may pause or run slowly without failing.
    if (m_mode != Mode::Live)
        return;
    // Before the first frame the limit is OpenTimeoutMs since the start; afterwards StallMs since
    // the last frame.
    if (!m_opened && m_sinceStart.elapsed() > OpenTimeoutMs)
        fail(QCoreApplication::translate("VideoEngine", "视频打开超时"));
    else if (m_opened && m_sinceFrame.elapsed() > StallMs)
        fail(QCoreApplication::translate("VideoEngine", "视频已中断"));
}

void VideoEngine::startPipeline(Mode mode)
{
    m_mode = mode;
    m_opened = false;
    // The relay is installed before PLAYING, so nothing from the start of the pipeline is missed.
    installBus(m_pipeline, MainRole);
    m_sinceStart.start();
    m_sinceFrame.start();
    if (gst_element_set_state(m_pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        fail(mode == Mode::Live ? QCoreApplication::translate("VideoEngine", "无法连接视频服务器") : QCoreApplication::translate("VideoEngine", "录像文件无法播放"));
        return;
    }
    if (mode == Mode::Live)
        m_watchdog.start();
}

void VideoEngine::stopPipeline()
{
    // Raising the generation first makes every call already queued for this pipeline stale.
    ++m_generation;
    m_watchdog.stop();
    if (m_volume) {
        gst_object_unref(m_volume);
        m_volume = nullptr;
    }
    if (m_pipeline) {
        // Detach before retire: once the relay lets go, the pool may take as long as it needs to
        // shut the pipeline down.
        detachRelay(m_pipeline);
        retire(m_pipeline, false);
        m_pipeline = nullptr;
    }
    m_mode = Mode::None;
    m_opened = false;
    // A frame still pending from the old pipeline is dropped.
    QMutexLocker fl(&m_frameLock);
    m_pending = QImage();
}

void VideoEngine::closeVideo()
{
    const bool had = m_pipeline != nullptr;
    stopPipeline();
    if (m_recorder)
        finishRecorder(QString(), true);
    // The empty frame and frameReady clear the pane's picture.
    m_frame = QImage();
    if (had)
        Q_EMIT statusText(QString());
    Q_EMIT frameReady();
}

// Only stores the device's identity and address; nothing plays until playChannel or playRecording.
void VideoEngine::openDevice(int typeCode, const QString &displayName, const QString &deviceId, int,
                             const QString &host, int port, const QString &, const QString &)
{
    m_typeCode = typeCode;
    m_displayName = displayName;
    m_deviceId = deviceId;
    m_host = host;
    m_port = port;
}

bool VideoEngine::playChannel(int channel, int)
{
    stopPipeline();
    // A recording is of the picture the pane shows: it ends when the pane shows another.
    if (m_recorder)
        finishRecorder(QString(), true);
    m_channel = channel;
    m_frame = QImage();
    QString error;
    if (m_deviceId.isEmpty() || channel < 0) {
        Q_EMIT statusText(QCoreApplication::translate("VideoEngine", "没有打开设备"));
        return false;
    }
    // The appsink keeps only the newest frame, drops older ones and does not wait for the clock,
    // so each frame shows as soon as it is decoded.
    m_pipeline = makePipeline("rtspsrc name=src latency=100 ! rtph264depay ! h264parse ! avdec_h264 max-threads=1 "
                              "! videoconvert ! video/x-raw,format=BGRx ! appsink name=sink max-buffers=1 drop=true "
                              "sync=false",
                              &error);
    if (!m_pipeline) {
        Q_EMIT statusText(QCoreApplication::translate("VideoEngine", "视频组件不可用：%1").arg(error));
        return false;
    }
    // The sound branch joins a running pipeline; on the system clock it follows the stream
    // whether or not the speaker offers a clock of its own.
    GstClock *clock = gst_system_clock_obtain();
    gst_pipeline_use_clock(GST_PIPELINE(m_pipeline), clock);
    gst_object_unref(clock);
    GstElement *src = gst_bin_get_by_name(GST_BIN(m_pipeline), "src");
    // tcp-timeout and timeout are in microseconds: 5 s and 3 s.
    g_object_set(src, "location", StreamUrl(m_host, m_port, m_deviceId, channel).toUtf8().constData(),
                 "tcp-timeout", guint64(5000000), "timeout", guint64(3000000), nullptr);
    applyCredentials(src);
    // The handler gets its own SoundRef, freed by the closure's destroy notify when the handler
    // goes with the source.
    g_signal_connect_data(
        src, "pad-added", G_CALLBACK(onLivePad), new SoundRef(m_sound),
        reinterpret_cast<GClosureNotify>(+[](gpointer data, GClosure *) { dropSoundRef(data); }),
        GConnectFlags(0));
    gst_object_unref(src);
    Q_EMIT statusText(QCoreApplication::translate("VideoEngine", "正在打开视频……"));
    startPipeline(Mode::Live);
    // startPipeline may have failed and cleared m_pipeline through fail.
    return m_pipeline != nullptr;
}

bool VideoEngine::playRecording(const QString &fileOrName, int, int)
{
    stopPipeline();
    // The live picture being recorded is gone from the pane: its recording ends (complete)
    // instead of going on unseen.
    if (m_recorder)
        finishRecorder(QString(), true);
    m_frame = QImage();
    QString uri;
    const QFileInfo local(fileOrName);
    // An absolute or existing path plays from disk; any other name is taken as a file on the
    // server.
    if (local.isAbsolute() || local.exists()) {
        if (!local.isFile()) {
            Q_EMIT statusText(QCoreApplication::translate("VideoEngine", "录像文件不存在"));
            return false;
        }
        uri = QString::fromLatin1(QUrl::fromLocalFile(local.absoluteFilePath()).toEncoded());
    } else {
        if (m_host.isEmpty()) {
            Q_EMIT statusText(QCoreApplication::translate("VideoEngine", "没有打开设备"));
            return false;
        }
        uri = FileUrl(m_host, m_port, fileOrName);
    }
    QString error;
    m_pipeline = makePipeline("playbin name=play", &error);
    if (!m_pipeline) {
        Q_EMIT statusText(QCoreApplication::translate("VideoEngine", "视频组件不可用：%1").arg(error));
        return false;
    }
    GError *err = nullptr;
    // Unlike live video, playback keeps up to two frames, blocks instead of dropping and follows
    // the clock, so recordings play at their own speed.
    GstElement *videoSink = gst_parse_bin_from_description(
        "videoconvert ! video/x-raw,format=BGRx ! appsink name=sink max-buffers=2 drop=false sync=true", TRUE, &err);
    if (err) {
        g_error_free(err);
        // stopPipeline releases the playbin already made; no status is shown in this case.
        stopPipeline();
        return false;
    }
    gst_object_set_name(GST_OBJECT(videoSink), "videobin");
    // The sound always goes to the speaker through the pane's volume switch, so that it can be
    // switched on at any time; without a sound output it goes nowhere.
    GstElement *audioSink = soundBranch(QByteArray(), m_sound, nullptr);
    // m_volume keeps a reference to the volume element for setSound; without a sound branch the
    // sound goes into a fakesink.
    if (audioSink)
        m_volume = gst_bin_get_by_name(GST_BIN(audioSink), "volume");
    else
        audioSink = gst_element_factory_make("fakesink", nullptr);
    g_object_set(m_pipeline, "uri", uri.toUtf8().constData(), "video-sink", videoSink, "audio-sink",
                 audioSink, nullptr);
    // Adds the Authorization header to the HTTP source playbin creates for a server recording.
    g_signal_connect(m_pipeline, "source-setup", G_CALLBACK(onSourceSetup), nullptr);
    // playbin takes its video sink in only when it starts: the appsink is found in the bin now.
    GstElement *appSink = gst_bin_get_by_name(GST_BIN(videoSink), "sink");
    Q_EMIT statusText(QCoreApplication::translate("VideoEngine", "正在打开录像……"));
    m_mode = Mode::File;
    m_opened = false;
    // Mode and opened are set here instead of through startPipeline, which would start the live
    // watchdog.
    installBus(m_pipeline, MainRole, appSink);
    if (appSink)
        gst_object_unref(appSink);
    if (gst_element_set_state(m_pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        fail(QCoreApplication::translate("VideoEngine", "录像文件无法播放"));
        return false;
    }
    return true;
}

void VideoEngine::stopPlayback()
{
    // Only playback stops this way; a live picture is left alone.
    if (m_mode != Mode::File)
        return;
    stopPipeline();
    m_frame = QImage();
    Q_EMIT statusText(QCoreApplication::translate("VideoEngine", "回放已停止"));
    Q_EMIT frameReady();
}

void VideoEngine::pausePlayback(bool pause)
{
    if (m_mode != Mode::File || !m_pipeline)
        return;
    // Asks for the state change without waiting for it.
    gst_element_set_state(m_pipeline, pause ? GST_STATE_PAUSED : GST_STATE_PLAYING);
    Q_EMIT statusText(pause ? QCoreApplication::translate("VideoEngine", "已暂停") : QString());
}

void VideoEngine::setSound(bool on)
{
    // The switch is stored first, so branches made afterwards on streaming threads start as it now
    // stands.
    m_sound->on.store(on);
    if (!m_pipeline)
        return;
    // Live: the branch is made when the stream's sound arrives (it reads the switch then).
    GstElement *volume =
        m_volume ? GST_ELEMENT(gst_object_ref(m_volume)) : gst_bin_get_by_name(GST_BIN(m_pipeline), "volume");
    // Playback's volume comes from m_volume; for live video gst_bin_get_by_name searches child
    // bins and finds the volume inside the "sound" branch, which exists only once sound has
    // arrived.
    if (volume) {
        applyMute(volume, *m_sound);
        gst_object_unref(volume);
    }
}

bool VideoEngine::soundOn() const
{
    return m_sound->on.load();
}

qint64 VideoEngine::soundBuffers() const
{
    return m_sound->buffers.load();
}

bool VideoEngine::liveHasSound() const
{
    if (m_mode != Mode::Live || !m_pipeline)
        return false;
    // True only once onLivePad has added the branch, that is, once PCMU sound has arrived.
    GstElement *sound = gst_bin_get_by_name(GST_BIN(m_pipeline), "sound");
    if (sound)
        gst_object_unref(sound);
    return sound != nullptr;
}

bool VideoEngine::snapshot(const QString &path, int)
{
    if (m_frame.isNull())
        return false;
    // A .png path is saved as PNG; anything else is saved as BMP, whatever its suffix.
    const QString suffix = QFileInfo(path).suffix().toLower();
    const char *format = suffix == QLatin1String("png") ? "PNG" : "BMP";
    // RGB888 drops the unused fourth byte of each RGB32 pixel before saving.
    return m_frame.convertToFormat(QImage::Format_RGB888).save(path, format);
}

bool VideoEngine::startRecording(const QString &path)
{
    // Only a live picture can be recorded; the recorder opens its own RTSP session to the same
    // device and channel.
    if (m_mode != Mode::Live || m_deviceId.isEmpty()) {
        Q_EMIT statusText(QCoreApplication::translate("VideoEngine", "没有实时视频，不能录像"));
        return false;
    }
    if (m_recorder)
        finishRecorder(QString(), true);
    // The sound is recorded when the live stream has it: the muxer waits for every stream it
    // was given, so a stream without sound gets no sound track.
    QByteArray description = "matroskamux name=mux ! filesink name=file "
                             "rtspsrc name=src latency=100 src. ! rtph264depay ! h264parse ! mux.video_0 ";
    // Whether sound is recorded is decided now: sound that reaches the live picture later is not
    // added to a recording already running.
    if (liveHasSound())
        description += "src. ! rtppcmudepay ! mux.audio_0 ";
    QString error;
    m_recorder = makePipeline(description.constData(), &error);
    if (!m_recorder) {
        Q_EMIT statusText(QCoreApplication::translate("VideoEngine", "视频组件不可用：%1").arg(error));
        return false;
    }
    GstElement *src = gst_bin_get_by_name(GST_BIN(m_recorder), "src");
    g_object_set(src, "location", StreamUrl(m_host, m_port, m_deviceId, m_channel).toUtf8().constData(),
                 "tcp-timeout", guint64(5000000), nullptr);
    applyCredentials(src);
    gst_object_unref(src);
    GstElement *file = gst_bin_get_by_name(GST_BIN(m_recorder), "file");
    // encodeName gives the path in the file system's encoding.
    g_object_set(file, "location", QFile::encodeName(path).constData(), nullptr);
    gst_object_unref(file);
    m_recordPath = path;
    installBus(m_recorder, RecorderRole);
    // A failed state change ends the recording at once, reported through recordingFinished.
    if (gst_element_set_state(m_recorder, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        finishRecorder(QCoreApplication::translate("VideoEngine", "无法写录像文件"), false);
        return false;
    }
    // The size check runs every second until finishRecorder stops it.
    m_recordCheck.start();
    return true;
}

void VideoEngine::checkRecordingSize()
{
    if (!m_recorder) {
        m_recordCheck.stop();
        return;
    }
    // Once the file reaches m_recordLimit bytes it is finished with an end of stream, and the
    // limit is named in the reason.
    if (QFileInfo(m_recordPath).size() >= m_recordLimit)
        finishRecorder(QCoreApplication::translate("VideoEngine", "文件已达到 %1 的上限")
                           .arg(QLocale().formattedDataSize(m_recordLimit)),
                       true);
}

void VideoEngine::finishRecorder(const QString &error, bool finishFile)
{
    // The timer stops even with no recorder, so a stray check does not keep running.
    m_recordCheck.stop();
    if (!m_recorder)
        return;
    detachRelay(m_recorder);
    retire(m_recorder, finishFile);
    m_recorder = nullptr;
    // An empty error means a normal end; the path is the one given to startRecording.
    Q_EMIT recordingFinished(m_recordPath, error);
}

void VideoEngine::stopRecording()
{
    finishRecorder(QString(), true);
}

bool VideoEngine::openTalk(int typeCode, const QString &displayName, const QString &deviceId, int,
                           const QString &host, int port)
{
    // One talk at a time: an earlier talk is ended first.
    if (m_talk)
        endTalk(deviceId);
    m_typeCode = typeCode;
    Q_UNUSED(displayName);
    QString error;
    QByteArray source = qgetenv("FLEET_TALK_SOURCE");
    if (source.isEmpty())
        source = "autoaudiosrc";
    // Microphone sound is converted to 8 kHz mono, encoded as mu-law and sent with rtspclientsink;
    // FLEET_TALK_SOURCE replaces the microphone with its own pipeline fragment.
    const QByteArray description = source
        + " ! audioconvert ! audioresample ! audio/x-raw,rate=8000,channels=1 ! mulawenc ! rtspclientsink name=out "
          "latency=100";
    m_talk = makePipeline(description.constData(), &error);
    if (!m_talk) {
        Q_EMIT statusText(QCoreApplication::translate("VideoEngine", "对讲不可用：%1").arg(error));
        return false;
    }
    GstElement *out = gst_bin_get_by_name(GST_BIN(m_talk), "out");
    QUrl url;
    url.setScheme(QStringLiteral("rtsp"));
    url.setHost(host);
    url.setPort(port);
    url.setPath(QLatin1Char('/') + deviceId + QStringLiteral("/talk"));
    g_object_set(out, "location", url.toEncoded().constData(), nullptr);
    applyCredentials(out);
    gst_object_unref(out);
    installBus(m_talk, TalkRole);
    if (gst_element_set_state(m_talk, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        detachRelay(m_talk);
        retire(m_talk, false);
        m_talk = nullptr;
        Q_EMIT statusText(QCoreApplication::translate("VideoEngine", "对讲失败"));
        return false;
    }
    Q_EMIT statusText(QCoreApplication::translate("VideoEngine", "对讲中"));
    return true;
}

void VideoEngine::endTalk(const QString &)
{
    if (!m_talk)
        return;
    detachRelay(m_talk);
    // An end of stream lets the talk session finish before the pipeline stops.
    retire(m_talk, true);
    m_talk = nullptr;
    Q_EMIT statusText(QString());
}

QNetworkAccessManager *VideoEngine::network()
{
    // Made on first use and owned by the engine.
    if (!m_network)
        m_network = new QNetworkAccessManager(this);
    return m_network;
}

void VideoEngine::queryRecordings(const QString &deviceId, const QDate &day, const QTime &from, const QTime &to)
{
    // The query it replaces ends without an answer.
    if (QNetworkReply *old = m_history) {
        // m_history is cleared before the abort, so the old reply's finished handler finds itself
        // replaced and emits nothing.
        m_history = nullptr;
        old->abort();
    }
    m_historyResult.clear();
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(m_host);
    url.setPort(HttpPort(m_port));
    url.setPath(QStringLiteral("/video/list"));
    QUrlQuery q;
    q.addQueryItem(QStringLiteral("dev"), deviceId);
    // The day goes as yyyyMMdd and the times as HHmmss, all digits without separators.
    q.addQueryItem(QStringLiteral("date"), day.toString(QStringLiteral("yyyyMMdd")));
    q.addQueryItem(QStringLiteral("from"), from.toString(QStringLiteral("HHmmss")));
    q.addQueryItem(QStringLiteral("to"), to.toString(QStringLiteral("HHmmss")));
    url.setQuery(q);
    QNetworkRequest request(url);
    request.setTransferTimeout(10000);
    addCredentials(request);
    QNetworkReply *reply = network()->get(request);
    m_history = reply;
    // A list past the limit is refused whole: a list cut anywhere would look complete.
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64 total) {
        // Either the announced total or the bytes received so far above MaxHistoryReply stops the
        // query; the property tells the finished handler why it was aborted.
        if (received > MaxHistoryReply || total > MaxHistoryReply) {
            reply->setProperty("fleetTooLarge", true);
            reply->abort();
        }
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply] {
        // The reply is deleted later in every case; a replaced query stops here without a signal.
        reply->deleteLater();
        if (m_history != reply)
            return;
        m_history = nullptr;
        // Also checked at the end, for a body past the limit that no progress report caught.
        const bool tooLarge =
            reply->property("fleetTooLarge").toBool() || reply->bytesAvailable() > MaxHistoryReply;
        const QByteArray body = tooLarge ? QByteArray() : reply->readAll();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        QString error;
        // Errors are chosen in order: too large, no HTTP answer at all, refused login, then any
        // other status with the server's own text or a general message; only status 200 gives a
        // list.
        if (tooLarge)
            error =
                QCoreApplication::translate("VideoEngine", "录像列表超过 %1 MB，没有列出；请缩短查询的时间段")
                    .arg(MaxHistoryReply / (1024 * 1024));
        else if (reply->error() != QNetworkReply::NoError && status == 0)
            error = QCoreApplication::translate("VideoEngine", "无法连接视频服务器");
        else if (status == 401)
            error = QCoreApplication::translate("VideoEngine", "视频服务器拒绝了登录：用户名或密码不对");
        else if (status != 200)
            error = QString::fromUtf8(body).trimmed().isEmpty() ? QCoreApplication::translate("VideoEngine", "视频服务器拒绝了查询")
                                                                : QString::fromUtf8(body).trimmed();
        else
            m_historyResult = QString::fromLatin1(body);
        // The list is the body read as Latin-1; on any error it is empty.
        Q_EMIT historyReady(m_historyResult, error);
    });
}

bool VideoEngine::download(const QString &fileName, const QString &folder)
{
    // One download at a time; the refusal is reported through downloadFinished like any other
    // failure.
    if (m_download) {
        Q_EMIT downloadFinished(QString(), QCoreApplication::translate("VideoEngine", "已有文件在下载"));
        return false;
    }
    // Only a plain file name of the list: no folder parts from outside reach the disk.
    if (fileName.isEmpty() || fileName.contains(QLatin1Char('/')) || fileName.contains(QLatin1Char('\\'))
        || fileName.startsWith(QLatin1Char('.')) || m_host.isEmpty()) {
        Q_EMIT downloadFinished(QString(), QCoreApplication::translate("VideoEngine", "文件名不对"));
        return false;
    }
    // The folder is created when missing; if that fails, the .part file below does not open.
    QDir().mkpath(folder);
    const QString target = QDir(folder).filePath(fileName);
    if (QFileInfo(target).isDir()) {
        Q_EMIT downloadFinished(QString(),
                                QCoreApplication::translate("VideoEngine", "无法保存为 %1：已有同名的文件夹")
                                    .arg(QDir::toNativeSeparators(target)));
        return false;
    }
    // Data goes to target plus ".part" and is renamed to target only when complete, so a broken
    // download never looks like a finished file.
    m_downloadFile = new QFile(target + QStringLiteral(".part"));
    m_downloadError.clear();
    if (!m_downloadFile->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        delete m_downloadFile;
        m_downloadFile = nullptr;
        Q_EMIT downloadFinished(QString(), QCoreApplication::translate("VideoEngine", "无法写文件 %1").arg(target));
        return false;
    }
    QNetworkRequest request{QUrl(FileUrl(m_host, m_port, fileName))};
    request.setTransferTimeout(30000);
    addCredentials(request);
    QNetworkReply *reply = network()->get(request);
    m_download = reply;
    // Builds the write error from the open file's state; both handlers use it while m_downloadFile
    // exists.
    auto writeFailed = [this, target] {
        return QCoreApplication::translate("VideoEngine", "无法写文件 %1：%2")
            .arg(QDir::toNativeSeparators(target), m_downloadFile->errorString());
    };
    connect(reply, &QNetworkReply::readyRead, this, [this, reply, writeFailed] {
        // After a write failure further data is ignored while the abort completes.
        if (!m_downloadFile || !m_downloadError.isEmpty())
            return;
        const QByteArray data = reply->readAll();
        // A short write (a full disk) is a failure as much as an error is.
        if (m_downloadFile->write(data) != data.size()) {
            m_downloadError = writeFailed();
            reply->abort();
        }
    });
    connect(reply, &QNetworkReply::downloadProgress, this, &VideoEngine::downloadProgress);
    connect(reply, &QNetworkReply::finished, this, [this, reply, target, writeFailed] {
        reply->deleteLater();
        if (m_download == reply)
            m_download = nullptr;
        if (!m_downloadFile)
            return;
        // A write error recorded during the transfer wins over the abort it caused; otherwise
        // cancel, 404, 401, network error and other statuses are tried in this order.
        QString error = m_downloadError;
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (error.isEmpty()) {
            if (reply->error() == QNetworkReply::OperationCanceledError)
                error = QCoreApplication::translate("VideoEngine", "下载已停止");
            else if (status == 404)
                error = QCoreApplication::translate("VideoEngine", "服务器上没有这个录像文件");
            else if (status == 401)
                error = QCoreApplication::translate("VideoEngine", "视频服务器拒绝了登录：用户名或密码不对");
            else if (reply->error() != QNetworkReply::NoError)
                error = QCoreApplication::translate("VideoEngine", "下载失败：%1").arg(reply->errorString());
            else if (status != 200)
                error = QCoreApplication::translate("VideoEngine", "下载失败：%1")
                            .arg(QStringLiteral("HTTP %1").arg(status));
        }
        if (error.isEmpty()) {
            // Bytes that readyRead has not yet taken are written before the file is closed.
            const QByteArray rest = reply->readAll();
            if (m_downloadFile->write(rest) != rest.size() || !m_downloadFile->flush())
                error = writeFailed();
        }
        m_downloadFile->close();
        // close can still fail to write buffered data, which also counts as a write failure.
        if (error.isEmpty() && m_downloadFile->error() != QFileDevice::NoError)
            error = writeFailed();
        const QString part = m_downloadFile->fileName();
        delete m_downloadFile;
        m_downloadFile = nullptr;
        // Cleared so the next download starts without an old error.
        m_downloadError.clear();
        if (error.isEmpty()) {
            // An earlier download of the same file is replaced; anything else of that name stays.
            const QFileInfo existing(target);
            if (existing.isDir())
                error = QCoreApplication::translate("VideoEngine", "无法保存为 %1：已有同名的文件夹")
                            .arg(QDir::toNativeSeparators(target));
            else if ((existing.exists() || existing.isSymLink()) && !QFile::remove(target))
                error = QCoreApplication::translate("VideoEngine", "无法保存为 %1")
                            .arg(QDir::toNativeSeparators(target));
            else if (!QFile::rename(part, target))
                error = QCoreApplication::translate("VideoEngine", "无法保存为 %1")
                            .arg(QDir::toNativeSeparators(target));
        }
        // On any failure the partial file is removed and downloadFinished gets an empty path.
        if (!error.isEmpty())
            QFile::remove(part);
        Q_EMIT downloadFinished(error.isEmpty() ? target : QString(), error);
    });
    return true;
}

void VideoEngine::cancelDownload()
{
    // The abort ends in the finished handler, which reports the download as stopped and deletes
    // the .part file.
    if (m_download)
        m_download->abort();
}
