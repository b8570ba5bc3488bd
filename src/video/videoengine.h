#pragma once

#include <QDateTime>
#include <QElapsedTimer>
#include <QImage>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <memory>

class QNetworkAccessManager;
class QNetworkRequest;
class QNetworkReply;
class QFile;
struct VideoSound;
typedef struct _GstElement GstElement;
typedef struct _GstMessage GstMessage;
typedef struct _GstBus GstBus;

// The video engine of one pane: live video from the video server (RTSP, RTP, H.264), playing
// of recordings (".vdo": Matroska), recording the live picture, snapshots, the recordings of
// a day, downloads and talk (RTP G.711 mu-law). A stream's sound (G.711 mu-law beside the
// picture) and a recording's sound play muted until the pane's sound is switched on.
// GStreamer does the media work on its own threads; frames are decoded there and handed to
// the user-interface thread as images, the newest one only (a frame not yet taken is
// replaced, never queued). Every call returns at once; what happens later comes as signals on
// the thread that owns the engine.
//
// The comments name the operation numbers of the closed control the window once drove.
class VideoEngine : public QObject
{
    Q_OBJECT
public:
    // How the video server is reached: RTSP on `port`, its HTTP services on `port + 1`.
    static int HttpPort(int rtspPort) { return rtspPort + 1; }
    // Message numbers of openVideoMessage.
    enum Message { VideoOpened = 0, VideoFailed = 1, VideoStopped = 2 };
    // Without a frame for this long a live picture counts as stopped.
    static constexpr int StallMs = 5000;
    // A live open that brings no frame in this time has failed.
    static constexpr int OpenTimeoutMs = 10000;
    // A pane's recording stops at this size (about four hours of a camera at 600 kbit/s).
    static constexpr qint64 DefaultRecordingLimit = 1024LL * 1024 * 1024;
    // The recordings list of a day is refused beyond this size.
    static constexpr qint64 MaxHistoryReply = 1024 * 1024;

    explicit VideoEngine(QObject *parent = nullptr);
    ~VideoEngine() override;

    // GStreamer once per process; false (with the reason) when its plug-ins are missing.
    static bool Initialize(QString *error = nullptr);
    // Pipelines end on pool threads (a recording's file is finished there); the program waits
    // for them before it exits.
    static bool WaitForShutdown(int msecs = 10000);
    // The logged-in user, whom the video server asks for (RTSP and HTTP Basic authentication
    // with the name and password of the login); empty after a logout. What is open keeps the
    // credentials it started with.
    static void SetCredentials(const QString &user, const QString &password);

    // (1) Closes live video or playback of this pane; a running recording ends with it.
    void closeVideo();
    // (2) Remembers the device and server for the next playChannel(). The type code (123 "mdvr",
    // 124 "n9m") and the display name go with the request; `reserved` and the texts are the old
    // control's own and unused.
    void openDevice(int typeCode, const QString &displayName, const QString &deviceId, int reserved,
                    const QString &host, int port, const QString &text1 = QString(),
                    const QString &text2 = QString());
    // (3) Live video of a channel (0 based) of the opened device.
    bool playChannel(int channel, int stream = 1);
    // (12) Nothing to prepare: queries go over HTTP; kept so the window reads as before.
    void prepareHistoryQuery() {}
    // (15) Talk: the microphone goes to the server as RTP G.711 mu-law.
    bool openTalk(int typeCode, const QString &displayName, const QString &deviceId, int reserved,
                  const QString &host, int port);
    // (16)
    void endTalk(const QString &deviceId);
    bool isTalking() const { return m_talk != nullptr; }
    // (20) The picture now shown, as BMP or PNG by the file's extension.
    bool snapshot(const QString &path, int reserved = 0);
    // (21) Sound of the pane, live or played, switched at any time; it stays as set for
    // what the pane opens next.
    void setSound(bool on);
    bool soundOn() const;
    // Buffers of sound (not silence) given to the speaker so far.
    qint64 soundBuffers() const;
    // (28) Plays a recording: a local file, or a file name of the server's list.
    bool playRecording(const QString &fileOrName, int reserved1 = 0, int reserved2 = 1);
    // (29)
    void stopPlayback();
    // (73) true pauses, false resumes.
    void pausePlayback(bool pause);
    // (59) Records the live video of this pane, with its sound, into a ".vdo" file (Matroska).
    // The recording ends with the live video and at recordingLimit() bytes (recordingFinished
    // with the reason).
    bool startRecording(const QString &path);
    void setRecordingLimit(qint64 bytes) { m_recordLimit = bytes; }
    qint64 recordingLimit() const { return m_recordLimit; }
    // (60)
    void stopRecording();
    bool isRecording() const { return m_recorder != nullptr; }
    // (67) Asks for the recordings of a day between two times; historyReady() follows.
    void queryRecordings(const QString &deviceId, const QDate &day, const QTime &from, const QTime &to);
    // (35) The text of the last answer: "file,channel,bytes,hh:mm:ss-hh:mm:ss;" per recording.
    QString historyResult() const { return m_historyResult; }
    // (79) Downloads a file of the list into `folder`; downloadProgress() and downloadFinished().
    bool download(const QString &fileName, const QString &folder);
    void cancelDownload();
    bool isDownloading() const { return !m_download.isNull(); }

    QImage currentFrame() const { return m_frame; }
    QString deviceId() const { return m_deviceId; }
    int channel() const { return m_channel; }
    bool isLive() const { return m_mode == Mode::Live; }
    bool isPlayingFile() const { return m_mode == Mode::File; }
    QString lastRecordingFile() const { return m_recordPath; }
    qint64 framesShown() const { return m_frames; }

    // Address of a stream or file of the server (for tests and messages).
    static QString StreamUrl(const QString &host, int port, const QString &deviceId, int channel);
    static QString FileUrl(const QString &host, int port, const QString &fileName);

Q_SIGNALS:
    // Message 0: the live video of the channel opened (its first frame arrived).
    void openVideoMessage(const QString &deviceId, int message, int channel);
    void frameReady();
    // A text for the pane ("" clears it): failures and states, never a dialog.
    void statusText(const QString &text);
    void historyReady(const QString &result, const QString &error);
    void downloadProgress(qint64 received, qint64 total);
    void downloadFinished(const QString &path, const QString &error);
    void recordingFinished(const QString &path, const QString &error);
    void playbackFinished(const QString &error);

private:
    enum class Mode { None, Live, File };

    GstElement *makePipeline(const char *description, QString *error);
    // Gives an rtspsrc or rtspclientsink the logged-in user's name and password.
    static void applyCredentials(GstElement *rtsp);
    static void addCredentials(QNetworkRequest &request);
    void startPipeline(Mode mode);
    void stopPipeline();
    void installBus(GstElement *pipeline, int role, GstElement *appSink = nullptr);
    static int onBusSync(GstBus *bus, GstMessage *message, void *data);
    void handleBus(int role, int generation, int type, const QString &text, const QString &detail);
    GstElement *makeSoundBranch(const char *head, QString *error);
    bool liveHasSound() const;
    void checkRecordingSize();
    static int onSample(GstElement *sink, void *data);
    void takeFrame();
    void watchdog();
    void fail(const QString &text);
    // `finishFile`: the recorder gets an end of stream first, so that the file is complete.
    void finishRecorder(const QString &error, bool finishFile);
    QNetworkAccessManager *network();

    QString m_host;
    int m_port = 0;
    QString m_deviceId;
    QString m_displayName;
    int m_typeCode = 123;
    int m_channel = -1;
    Mode m_mode = Mode::None;
    // Shared with the pipelines' streaming threads: the sound switch and the sound counter.
    std::shared_ptr<VideoSound> m_sound;
    GstElement *m_volume = nullptr; // of the playing recording's sound
    bool m_opened = false;
    int m_generation = 0;

    GstElement *m_pipeline = nullptr;
    GstElement *m_recorder = nullptr;
    GstElement *m_talk = nullptr;
    QString m_recordPath;
    qint64 m_recordLimit = DefaultRecordingLimit;
    QTimer m_recordCheck;
    QTimer m_watchdog;
    QElapsedTimer m_sinceFrame;
    QElapsedTimer m_sinceStart;

    // Filled by the streaming thread, taken by the user-interface thread.
    QMutex m_frameLock;
    QImage m_pending;
    bool m_posted = false;
    QImage m_frame;
    qint64 m_frames = 0;

    QString m_historyResult;
    QNetworkAccessManager *m_network = nullptr;
    QPointer<QNetworkReply> m_history;
    QPointer<QNetworkReply> m_download;
    QFile *m_downloadFile = nullptr;
    QString m_downloadError; // a write that failed while the file came in
};
