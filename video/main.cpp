// fleet-video: the video server of the demo (see videoserver.h).
#include "videoserver.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// This is a socket pair: index 1 is written by the signal handler and index 0 is watched by the
// event loop. This turns an asynchronous signal into an ordinary event.
int g_pair[2] = {-1, -1};

void onSignal(int)
{
    const char b = 1;
    // Only write() runs in the handler, since Qt calls are not async-signal-safe. The byte's value
    // is never read; its arrival is what wakes the notifier.
    [[maybe_unused]] const ssize_t n = ::write(g_pair[1], &b, 1);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("fleet-video"));
    QCommandLineParser p;
    p.setApplicationDescription(QStringLiteral("Video server of the fleet demo: live RTSP streams of every vehicle's "
                                               "cameras, their recordings over HTTP, and talk."));
    p.addHelpOption();
    p.addOptions({
        {QStringLiteral("db"), QStringLiteral("fleetd's store to read the vehicles from."), QStringLiteral("FILE")},
        {QStringLiteral("vehicles"), QStringLiteral("Vehicle list file: \"video number,plate,cameras\" lines."),
         QStringLiteral("FILE")},
        {QStringLiteral("record-dir"), QStringLiteral("Folder of the recordings (default: video/ beside the store)."),
         QStringLiteral("DIR")},
        {QStringLiteral("listen"), QStringLiteral("Address to listen on (default 127.0.0.1)."), QStringLiteral("ADDR")},
        {QStringLiteral("port"), QStringLiteral("RTSP port, HTTP on the next (default 17891, 0: a free pair)."),
         QStringLiteral("PORT")},
        {QStringLiteral("segment-seconds"), QStringLiteral("Length of one recording file (default 60)."),
         QStringLiteral("S")},
        {QStringLiteral("record-limit-mb"),
         QStringLiteral("Disk the recordings and talks may take (default 256)."), QStringLiteral("MB")},
        {QStringLiteral("max-encoders"),
         QStringLiteral("Live streams encoding at once; a viewer that would start one more is refused "
                        "(default 16)."),
         QStringLiteral("N")},
    });
    p.process(app);

    VideoServer::Options o;
    o.dbPath = p.value(QStringLiteral("db"));
    o.vehiclesFile = p.value(QStringLiteral("vehicles"));
    // Exactly one source must be given: both empty or both set is refused.
    if (o.dbPath.isEmpty() == o.vehiclesFile.isEmpty()) {
        std::fprintf(stderr, "fleet-video: give either --db or --vehicles\n");
        return 2;
    }
    // The default recording folder is "video" beside whichever file was given, for example
    // /srv/fleet.db gives /srv/video.
    const QString beside = QFileInfo(o.dbPath.isEmpty() ? o.vehiclesFile : o.dbPath).absolutePath();
    o.recordDir = p.isSet(QStringLiteral("record-dir")) ? p.value(QStringLiteral("record-dir"))
                                                         : QDir(beside).filePath(QStringLiteral("video"));
    bool ok = true;
    if (p.isSet(QStringLiteral("port"))) {
        o.port = p.value(QStringLiteral("port")).toInt(&ok);
        // HTTP takes port + 1, so 65534 is the highest RTSP port accepted. 0 asks the server for a
        // free pair.
        ok = ok && o.port >= 0 && o.port < 65535;
    }
    if (ok && p.isSet(QStringLiteral("segment-seconds")))
        o.segmentSeconds = p.value(QStringLiteral("segment-seconds")).toInt(&ok);
    if (ok && p.isSet(QStringLiteral("record-limit-mb"))) {
        const qint64 mb = p.value(QStringLiteral("record-limit-mb")).toLongLong(&ok);
        // The bound keeps mb * 1024 * 1024 below 2^40 bytes, far from overflowing qint64.
        ok = ok && mb > 0 && mb < 1024 * 1024;
        o.recordLimitBytes = mb * 1024 * 1024;
    }
    if (ok && p.isSet(QStringLiteral("max-encoders"))) {
        o.maxEncoders = p.value(QStringLiteral("max-encoders")).toInt(&ok);
        ok = ok && o.maxEncoders > 0 && o.maxEncoders <= 1000;
    }
    if (p.isSet(QStringLiteral("listen"))) {
        o.listen = QHostAddress(p.value(QStringLiteral("listen")));
        // An address that does not parse gives a null QHostAddress.
        ok = ok && !o.listen.isNull();
    }
    if (!ok) {
        std::fprintf(stderr, "fleet-video: bad option value\n");
        return 2;
    }

    // The pair is made before the handlers are installed, so a signal never writes to descriptor
    // -1.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_pair) != 0)
        return 1;
    std::signal(SIGTERM, onSignal);
    std::signal(SIGINT, onSignal);
    QSocketNotifier stop(g_pair[0], QSocketNotifier::Read);

    auto *server = new VideoServer(o);
    QString error;
    if (!server->start(&error)) {
        std::fprintf(stderr, "fleet-video: %s\n", qPrintable(error));
        return 1;
    }
    QObject::connect(&stop, &QSocketNotifier::activated, &app, [&] {
        // A second signal must not run this again: deleting the server twice would free it twice.
        stop.setEnabled(false);
        // Viewers are let go first; their recordings get a moment to finish their files.
        delete server;
        server = nullptr;
        // The 1.5 s lets recordings finish their files before the loop quits.
        QTimer::singleShot(1500, &app, &QCoreApplication::quit);
    });
    // With --port 0 these lines show the pair that was actually chosen. The flush makes a parent
    // reading a pipe see them at once.
    std::printf("video port: %d\nvideo http port: %d\nvehicles: %d\n", server->port(), server->httpPort(),
                int(server->vehicles().size()));
    std::fflush(stdout);
    const int rc = app.exec();
    // After a signal the pointer is null, so this delete does nothing.
    delete server;
    return rc;
}
