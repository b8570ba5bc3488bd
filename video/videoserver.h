#pragma once

#include <QDateTime>
#include <QHash>
#include <QHostAddress>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QTimer>

#include <list>
#include <memory>

class HttpServer;
typedef struct _GstRTSPServer GstRTSPServer;

// fleet-video: the video server of the demo and the tests.
//
// Live video: every channel of every vehicle with a video number is an RTSP stream at
// rtsp://host:port/<video number>/<channel, 0 based>, H.264 over RTP, 640x360 at 25 frames a
// second, a moving test picture with the plate, the channel and the time written on it, and
// the server's clock in milliseconds as a row of black and white blocks at the top, and a
// tone as its sound (G.711 mu-law over RTP, a pitch of its own per channel). A
// stream is made only while someone watches it: the first viewer starts its encoder, viewers
// after that share it, the last one leaving stops it.
//
// Recording: while a stream runs it is also written into files of `segmentSeconds` each,
// "<record dir>/<video number>/<video number>_<channel>_<yyyyMMddHHmmss>.vdo" (Matroska). After
// each new file the oldest files of the whole folder are removed until it holds at most
// `recordLimitBytes`, so the disk use is bounded by that limit plus one segment per running
// stream.
//
// Talk: rtsp://host:port/<video number>/talk takes an RTSP RECORD of G.711 mu-law audio and
// stores it as "<record dir>/<video number>/talk_<yyyyMMddHHmmss>.wav".
//
// HTTP on port + 1: "GET /video/list?dev=&date=yyyyMMdd&from=hhmmss&to=hhmmss" answers the
// recordings of that day overlapping the range as "file,channel,bytes,hh:mm:ss-hh:mm:ss;"
// records (channel 1 based); "GET /video/file/<file>" sends a recording. Unknown devices get
// 404, malformed requests 400, each with a one-line reason.
//
// The vehicles: from fleetd's store (column f3gno the video number, carno the plate, video the
// camera count), read again every 10 seconds, or from a text file of "video number,plate,
// cameras" lines (UTF-8).
class VideoServer : public QObject
{
    Q_OBJECT
public:
    struct Options
    {
        QString dbPath;        // fleetd's store, or
        QString vehiclesFile;  // a list file
        QString recordDir;
        QHostAddress listen = QHostAddress(QHostAddress::LocalHost);
        int port = 17891;      // RTSP; HTTP on port + 1; 0: a free pair
        int segmentSeconds = 60;
        qint64 recordLimitBytes = 256LL * 1024 * 1024;
    };
    struct Vehicle
    {
        QString plate;
        int cameras = 0;
    };

    explicit VideoServer(Options options, QObject *parent = nullptr);
    ~VideoServer() override;

    bool start(QString *error);
    int port() const { return m_port; }
    int httpPort() const { return m_port + 1; }
    QHash<QString, Vehicle> vehicles() const { return m_vehicles; }

    // The list answer for a device, day and time range (exposed for tests).
    QString listRecordings(const QString &videoNo, const QDate &day, const QTime &from, const QTime &to) const;
    static bool ValidVideoNo(const QString &videoNo);
    static bool ValidFileName(const QString &name, QString *videoNo = nullptr);
    // Removes the oldest recordings until the folder holds at most `limit` bytes.
    static void PruneRecordings(const QString &dir, qint64 limit);
    static QHash<QString, Vehicle> ReadVehiclesFile(const QString &path, QString *error);
    static QHash<QString, Vehicle> ReadStore(const QString &path, QString *error);

    struct Mount;

private:
    void reloadVehicles();
    void applyMounts(const QHash<QString, Vehicle> &next);
    void setUpHttp();

    Options m_options;
    int m_port = 0;
    GstRTSPServer *m_rtsp = nullptr;
    unsigned m_sourceId = 0;
    std::unique_ptr<HttpServer> m_http;
    QHash<QString, Vehicle> m_vehicles;
    std::list<std::unique_ptr<Mount>> m_mounts;
    QTimer m_reload;
};
