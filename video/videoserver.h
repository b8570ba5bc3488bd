#pragma once

#include <QDateTime>
#include <QHash>
#include <QHostAddress>
#include <QMutex>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>

#include <functional>
#include <list>
#include <memory>

class Authenticator;
class HttpServer;
class Store;
typedef struct _GstRTSPServer GstRTSPServer;
typedef struct _GstRTSPMedia GstRTSPMedia;
typedef struct _GstRTSPMediaFactory GstRTSPMediaFactory;
typedef void (*GCallback)(void);

// fleet-video: the video server of the demo and the tests.
//
// Live video: every channel of every vehicle with a video number is an RTSP stream at
// rtsp://host:port/<video number>/<channel, 0 based>, H.264 over RTP, 640x360 at 25 frames a
// second, a moving test picture with the plate, the channel and the time written on it, and
// the server's clock in milliseconds as a row of black and white blocks at the top, and a
// tone as its sound (G.711 mu-law over RTP, a pitch of its own per channel). A
// stream is made only while someone watches it: the first viewer starts its encoder, viewers
// after that share it, the last one leaving stops it. At most `maxEncoders` streams run at
// once; a viewer that would start one more is refused with 503 and a reason.
//
// Viewers: with fleetd's store every request names a user of that store (RTSP and HTTP Basic
// authentication with the name and password the console logs in with), checked as fleetd checks
// it (fleetd's Authenticator: hashes off the event loop, a failure budget per address), and a
// user sees only the vehicles fleetd shows it (Visibility). No or wrong credentials get 401; a
// vehicle the user may not see is answered as one that does not exist (404). A vehicle list
// file has no users: such a server answers anyone, so it listens on a loopback address only.
//
// Hostile clients: an RTSP request body may be at most kMaxRtspBodyBytes (a longer one gets 413
// and the connection is closed before the body is read); recordings and talks are made
// owner-only (0600) in folders of the owner's (0700), whatever the umask.
//
// Recording: while a stream runs it is also written into files of `segmentSeconds` each,
// "<record dir>/<video number>/<video number>_<channel>_<yyyyMMddHHmmss>.vdo" (Matroska). After
// each new file the oldest files of the whole folder are removed until it holds at most
// `recordLimitBytes`, so the disk use is bounded by that limit plus one segment per running
// stream.
//
// Talk: rtsp://host:port/<video number>/talk takes an RTSP RECORD of G.711 mu-law audio (8 kHz,
// mono) and stores it as "<record dir>/<video number>/talk_<yyyyMMddHHmmss>.wav", under the
// same disk limit as the recordings: older recordings are removed as the talk grows, and a talk
// is cut (file finished, connection closed) when its own file would pass the limit, or when its
// sound arrives more than kTalkLeadMs (plus 1% of its length) ahead of the clock: a microphone
// cannot.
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
        int maxEncoders = 16; // live streams encoding at once
    };
    struct Vehicle
    {
        QString plate;
        int cameras = 0;
        int id = 0; // the store's vehicle and company (0 for a list file)
        int companyId = 0;
    };

    static constexpr int kMaxRtspBodyBytes = 64 * 1024;
    static constexpr int kTalkLeadMs = 2000;
    // What a viewer may do with a vehicle.
    enum class Access { Allowed, NoCredentials, Refused, Hidden, Paused, Busy };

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
    // Removes the oldest recordings but those in `keep` (files being written) until the others
    // hold at most `limit` bytes; returns what the others hold then.
    static qint64 PruneRecordings(const QString &dir, qint64 limit, const QSet<QString> &keep = {});
    // "Basic <base64 of name:password>" of an Authorization header.
    static bool ParseBasic(const QByteArray &header, QString *user, QString *password);
    // Whether the user may watch, record or talk to the vehicle; `done` runs on this object's
    // thread, now or when the password is checked.
    void checkAccess(const QString &user, const QString &password, const QHostAddress &peer,
                     const QString &videoNo, const std::function<void(Access)> &done);
    int runningEncoders() const;
    static QHash<QString, Vehicle> ReadVehiclesFile(const QString &path, QString *error);
    static QHash<QString, Vehicle> ReadStore(const QString &path, QString *error);

    struct Mount;
    struct Shared;

private:
    void reloadVehicles();
    // Closes the connection of the client whose talk `media` is (a talk that was cut).
    void dropClientOf(GstRTSPMedia *media);
    void applyMounts(const QHash<QString, Vehicle> &next);
    std::shared_ptr<Mount> newMount(const QString &videoNo) const;
    void attachMount(GstRTSPMediaFactory *factory, const std::shared_ptr<Mount> &mount, GCallback configure);
    void setUpHttp();

    Options m_options;
    int m_port = 0;
    GstRTSPServer *m_rtsp = nullptr;
    unsigned m_sourceId = 0;
    std::unique_ptr<HttpServer> m_http;
    std::unique_ptr<Store> m_store;
    std::unique_ptr<Authenticator> m_auth;
    std::shared_ptr<Shared> m_shared;
    QHash<QString, Vehicle> m_vehicles;
    // Shared with the media and their streaming threads, which may outlive this object.
    std::list<std::shared_ptr<Mount>> m_mounts;
    QTimer m_reload;
};
