#include "videoserver.h"

#include "httpserver.h"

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

#include <gst/gst.h>
#include <gst/rtsp-server/rtsp-server.h>

#include <algorithm>
#include <cstring>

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

} // namespace

struct VideoServer::Mount
{
    QString folder;    // <record dir>/<video number>
    QString prefix;    // <video number>_<channel>_
    qint64 limit = 0;
    QString recordDir;
    QString path;      // mount path
};

namespace {

gchar *nextSegment(GstElement *, guint, gpointer data)
{
    auto *m = static_cast<VideoServer::Mount *>(data);
    QDir().mkpath(m->folder);
    VideoServer::PruneRecordings(m->recordDir, m->limit);
    QString path = QDir(m->folder).filePath(m->prefix + QDateTime::currentDateTime().toString(kTimeName)
                                            + QStringLiteral(".vdo"));
    // Two segments in one second (a viewer leaving and coming back): the later one waits for
    // its name by a suffix-free retry one second on.
    for (int i = 1; QFileInfo::exists(path) && i < 60; ++i)
        path = QDir(m->folder).filePath(m->prefix
                                        + QDateTime::currentDateTime().addSecs(i).toString(kTimeName)
                                        + QStringLiteral(".vdo"));
    return g_strdup(QFile::encodeName(path).constData());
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
    GstElement *bin = gst_rtsp_media_get_element(media);
    if (GstElement *stamp = gst_bin_get_by_name(GST_BIN(bin), "stamp")) {
        GstPad *pad = gst_element_get_static_pad(stamp, "src");
        gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, stampFrame, nullptr, nullptr);
        gst_object_unref(pad);
        gst_object_unref(stamp);
    }
    if (GstElement *rec = gst_bin_get_by_name(GST_BIN(bin), "rec")) {
        g_signal_connect(rec, "format-location", G_CALLBACK(nextSegment), data);
        gst_object_unref(rec);
    }
    gst_object_unref(bin);
}

void configureTalk(GstRTSPMediaFactory *, GstRTSPMedia *media, gpointer data)
{
    auto *m = static_cast<VideoServer::Mount *>(data);
    QDir().mkpath(m->folder);
    VideoServer::PruneRecordings(m->recordDir, m->limit);
    const QString path = QDir(m->folder).filePath(QStringLiteral("talk_")
                                                  + QDateTime::currentDateTime().toString(kTimeName)
                                                  + QStringLiteral(".wav"));
    GstElement *bin = gst_rtsp_media_get_element(media);
    if (GstElement *file = gst_bin_get_by_name(GST_BIN(bin), "talkfile")) {
        g_object_set(file, "location", QFile::encodeName(path).constData(), nullptr);
        gst_object_unref(file);
    }
    gst_object_unref(bin);
}

} // namespace

VideoServer::VideoServer(Options options, QObject *parent)
    : QObject(parent)
    , m_options(std::move(options))
{
    m_options.segmentSeconds = std::clamp(m_options.segmentSeconds, 5, 3600);
    m_reload.setInterval(10000);
    connect(&m_reload, &QTimer::timeout, this, &VideoServer::reloadVehicles);
}

VideoServer::~VideoServer()
{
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
        out.insert(parts[0].trimmed(), Vehicle{parts[1].trimmed(), std::clamp(cameras, 0, kMaxCameras)});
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
            if (!q.exec(QStringLiteral("SELECT f3gno, carno, video FROM vehicles WHERE f3gno <> ''"))) {
                if (error)
                    *error = q.lastError().text();
            }
            while (q.next()) {
                const QString no = q.value(0).toString().trimmed();
                if (ValidVideoNo(no))
                    out.insert(no, Vehicle{q.value(1).toString(), std::clamp(q.value(2).toInt(), 0, kMaxCameras)});
            }
        }
    }
    QSqlDatabase::removeDatabase(name);
    return out;
}

void VideoServer::PruneRecordings(const QString &dir, qint64 limit)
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
        entries.append({fi.filePath(), fi.lastModified(), fi.size()});
        total += fi.size();
    }
    if (total <= limit)
        return;
    std::sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) { return a.time < b.time; });
    for (const Entry &e : entries) {
        if (total <= limit)
            break;
        if (QFile::remove(e.path))
            total -= e.size;
    }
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
    applyMounts(next);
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
            auto mount = std::make_unique<Mount>();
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
            // No end-of-stream at shutdown: a viewer that paused before leaving leaves the
            // media paused, and an end of stream would then never arrive, so the media would
            // never be freed for the next viewer. The last segment ends without its index,
            // which players read as a cut recording (it plays; seeking in it is slower).
            g_signal_connect(f, "media-configure", G_CALLBACK(configureLive), mount.get());
            gst_rtsp_mount_points_add_factory(mounts, path(it.key(), ch).toUtf8().constData(), f);
            m_mounts.push_back(std::move(mount));
        }
        if (!had) {
            auto mount = std::make_unique<Mount>();
            mount->folder = folder;
            mount->limit = m_options.recordLimitBytes;
            mount->recordDir = m_options.recordDir;
            GstRTSPMediaFactory *f = gst_rtsp_media_factory_new();
            gst_rtsp_media_factory_set_transport_mode(f, GST_RTSP_TRANSPORT_MODE_RECORD);
            gst_rtsp_media_factory_set_launch(
                f, "( rtppcmudepay name=depay0 ! mulawdec ! audioconvert ! wavenc ! filesink name=talkfile )");
            gst_rtsp_media_factory_set_eos_shutdown(f, TRUE);
            g_signal_connect(f, "media-configure", G_CALLBACK(configureTalk), mount.get());
            gst_rtsp_mount_points_add_factory(mounts, QStringLiteral("/%1/talk").arg(it.key()).toUtf8().constData(), f);
            m_mounts.push_back(std::move(mount));
        }
    }
    g_object_unref(mounts);
    m_vehicles = next;
}

void VideoServer::setUpHttp()
{
    m_http->route("/video/list", "GET", [this](const HttpServer::Request &req, const HttpServer::Responder &respond) {
        const QUrlQuery q(QString::fromLatin1(req.query));
        const QString dev = q.queryItemValue(QStringLiteral("dev"), QUrl::FullyDecoded);
        const QDate day = QDate::fromString(q.queryItemValue(QStringLiteral("date")), QStringLiteral("yyyyMMdd"));
        const QTime from = QTime::fromString(q.queryItemValue(QStringLiteral("from")), QStringLiteral("HHmmss"));
        const QTime to = QTime::fromString(q.queryItemValue(QStringLiteral("to")), QStringLiteral("HHmmss"));
        if (!ValidVideoNo(dev) || !day.isValid() || !from.isValid() || !to.isValid() || to < from) {
            respond(textResponse(400, QStringLiteral("bad request: dev, date=yyyyMMdd, from and to=hhmmss wanted")));
            return;
        }
        if (!m_vehicles.contains(dev)) {
            respond(textResponse(404, QStringLiteral("unknown device %1").arg(dev)));
            return;
        }
        HttpServer::Response r;
        r.contentType = "text/plain; charset=GBK";
        r.body = listRecordings(dev, day, from, to).toLatin1();
        respond(r);
    });
    m_http->routePrefix("/video/file/", [this](const HttpServer::Request &req, const HttpServer::Responder &respond) {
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
    if (m_options.recordDir.isEmpty() || !QDir().mkpath(m_options.recordDir)) {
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
