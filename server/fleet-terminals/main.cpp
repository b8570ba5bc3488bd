// fleet-terminals: simulated vehicles as real JT/T 808 terminals over TCP. The vehicles drive as
// fleetd's own simulation drives them (the same Simulator: roads between places, stops with
// ACC off, speed, heading, mileage, alarms); each has its own connection to the platform,
// registers, authenticates, reports and answers the platform's commands. fleetd --demo runs
// it against itself; it runs as well against any platform that speaks the protocol.
#include "terminalfleet.h"

#include "store/picturestore.h"
#include "sim/placetable.h"
#include "sim/simulator.h"

#include <QBuffer>
#include <QImage>
#include <QCommandLineParser>
#include <QDateTime>
#include <QGuiApplication>
#include <QHash>
#include <QRandomGenerator>
#include <QSet>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <sys/resource.h>
#include <unistd.h>

namespace {

// File descriptors kept free for what is not a terminal's connection.
constexpr rlim_t kReservedFiles = 50;

// Raises the soft open-file limit up to the hard limit and returns the soft limit that holds
// afterwards. If the limit cannot be read it assumes 1024; if raising fails it reports why and
// returns the unraised soft limit. VehicleInput uses the result to cap how many terminals, one
// connection each, are taken.
rlim_t raiseOpenFileLimit()
{
    struct rlimit rl = {};
    if (::getrlimit(RLIMIT_NOFILE, &rl) != 0)
        return 1024;
    // Only a soft limit below the hard one can be raised; otherwise the current soft limit is
    // returned unchanged.
    if (rl.rlim_cur < rl.rlim_max) {
        struct rlimit raised = rl;
        raised.rlim_cur = rl.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0)
            rl = raised;
        else
            std::fprintf(stderr, "fleet-terminals: cannot raise the open-file limit to %llu: %s\n",
                         static_cast<unsigned long long>(rl.rlim_max), std::strerror(errno));
    }
    return rl.rlim_cur;
}

// A camera's picture has grain (sensor noise) that a drawn scene lacks, and with it the size of
// a real photo (some 200 KB at 1024x768): the drawn scene with noise of `grain` levels either way.
QByteArray withGrain(const QByteArray &jpeg, int grain, quint32 seed)
{
    // A grain of zero or less returns the input bytes untouched, with no decode or re-encode.
    if (grain <= 0)
        return jpeg;
    QImage img;
    // Bytes that do not decode as JPEG are passed back as they came.
    if (!img.loadFromData(jpeg, "JPEG"))
        return jpeg;
    // RGB32 stores one 32-bit QRgb per pixel, which the scan-line cast below relies on.
    img = img.convertToFormat(QImage::Format_RGB32);
    // Seeded, so the same seed gives the same noise and the same picture bytes each time.
    QRandomGenerator rng(seed);
    for (int y = 0; y < img.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(img.scanLine(y));
        for (int x = 0; x < img.width(); ++x) {
            // One offset per pixel is added to all three channels, so the noise changes
            // brightness, not hue; with grain 20 it lies in -20..20, and a channel at 250 with d =
            // +10 clamps to 255.
            const int d = rng.bounded(-grain, grain + 1);
            const QRgb c = line[x];
            line[x] = qRgb(std::clamp(qRed(c) + d, 0, 255), std::clamp(qGreen(c) + d, 0, 255),
                           std::clamp(qBlue(c) + d, 0, 255));
        }
    }
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    // Re-encoded at quality 90; if saving fails, the original JPEG is returned instead.
    return img.save(&buffer, "JPEG", 90) ? out : jpeg;
}

// Maps a simulator alarm kind to its protocol alarm bit; an unknown kind gives 0. The two area
// kinds share one bit, and locationOf tells them apart with the area information.
quint32 alarmBit(const QString &kind)
{
    static const QHash<QString, quint32> bits = {
        {QStringLiteral("超速报警"), Jt808::Alarm::Overspeed},
        {QStringLiteral("手动报警"), Jt808::Alarm::Emergency},
        {QStringLiteral("断电报警"), Jt808::Alarm::MainPowerOff},
        {QStringLiteral("GPS天线开路报警"), Jt808::Alarm::GnssAntennaOpen},
        {QStringLiteral("GPS天线短路报警"), Jt808::Alarm::GnssAntennaShort},
        {QStringLiteral("盗警"), Jt808::Alarm::Stolen},
        {QStringLiteral("驶入报警"), Jt808::Alarm::AreaInOut},
        {QStringLiteral("驶出报警"), Jt808::Alarm::AreaInOut},
    };
    return bits.value(kind, 0);
}

// A simulated terminal's state as the protocol reports it.
Jt808::LocationReport locationOf(const Simulator::Terminal &t, Jt808::Edition edition)
{
    // Builds a report from the simulated state; several fields are derived from position or
    // vehicle id rather than simulated.
    Jt808::LocationReport r;
    r.alarm = alarmBit(t.alarm);
    // The area alarms name polygon area 1, and the direction byte is 1 for one of the two area
    // kinds and 0 for the other.
    if (t.alarm == QLatin1String("驶出报警") || t.alarm == QLatin1String("驶入报警"))
        r.area =
            Jt808::AreaInfo{Jt808::Place::Polygon, 1, quint8(t.alarm == QLatin1String("驶出报警") ? 1 : 0)};
    // The overspeed extra information goes out with its default values whenever the overspeed bit
    // is set.
    if (r.alarm & Jt808::Alarm::Overspeed)
        r.overspeed = Jt808::OverspeedInfo{};
    r.status = Jt808::Status::UsesGps | Jt808::Status::UsesBeidou;
    if (t.acc)
        r.status |= Jt808::Status::AccOn;
    // Without a fix, the Positioned bit stays clear and no position is set.
    if (t.hasFix) {
        r.status |= Jt808::Status::Positioned;
        r.setPosition(t.lat, t.lng);
    }
    // Only the 2019 edition gets the Moving bit, and only while the speed is above zero.
    if (edition == Jt808::Edition::V2019 && t.speed > 0)
        r.status |= Jt808::Status::Moving;
    // Altitude is made up from the position: 80 plus a value in [0, 120), so 80 to 199. For lat
    // 30, lng 120, 30000 + 84000 = 114000 and fmod(114000, 120) = 0, giving 80.
    r.altitude = quint16(80 + int(std::fmod(std::fabs(t.lat * 1000 + t.lng * 700), 120.0)));
    // The speed goes out in tenths: it is clamped to 0..6000 first so that times ten it still fits
    // 16 bits. For example, 45.36 becomes 454.
    r.speed = quint16(std::lround(std::clamp(t.speed, 0.0, 6000.0) * 10));
    // The heading is rounded, then wrapped with % 360, so 359.6 rounds to 360 and is sent as 0.
    r.direction = quint16(std::lround(t.heading) % 360);
    r.time = Jt808::BcdTime::fromUtcSeconds(t.gpsMs / 1000);
    // Mileage goes out in tenths, so 1234.56 becomes 12346.
    r.mileage = quint32(std::llround(t.mileage * 10));
    r.signalStrength = quint8(t.hasFix ? 22 : 9);
    // With a fix, the count is 9 plus vehicleId mod 7 (9 to 15; id 10 gives 12); without one, it
    // is 2.
    r.satellites = quint8(t.hasFix ? 9 + (t.vehicleId % 7) : 2);
    return r;
}

// Accepts exactly three comma-separated non-negative integers whose sum is above zero. "0,70,30"
// passes; "0,0,0" and "1,2" fail. On failure `out` may already hold some of the parsed values.
bool parseEditions(const QString &text, std::array<int, 3> &out)
{
    const QStringList parts = text.split(QLatin1Char(','));
    if (parts.size() != 3)
        return false;
    int sum = 0;
    for (int i = 0; i < 3; ++i) {
        bool ok = false;
        out[size_t(i)] = parts[i].trimmed().toInt(&ok);
        if (!ok || out[size_t(i)] < 0)
            return false;
        sum += out[size_t(i)];
    }
    return sum > 0;
}

// Splits at the last colon, so a bracketed IPv6 form works: "[::1]:7808" gives host "::1" and port
// 7808. A missing colon or an empty host (colon at 0) fails, as does a port outside 1..65535.
bool parseServer(const QString &text, TerminalFleet::Server &out)
{
    const qsizetype colon = text.lastIndexOf(QLatin1Char(':'));
    if (colon <= 0)
        return false;
    bool ok = false;
    const uint port = text.mid(colon + 1).toUInt(&ok);
    if (!ok || port == 0 || port > 65535)
        return false;
    QString host = text.left(colon);
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2);
    out.host = host.toStdString();
    out.port = quint16(port);
    return true;
}

// The vehicles: lines of standard input, read as they come.
class VehicleInput : public QObject
{
public:
    // Watches standard input for readability with a socket notifier, so vehicles are taken from
    // the event loop as they arrive.
    VehicleInput(Simulator &simulator, TerminalFleet &fleet, rlim_t maxTerminals)
        : m_simulator(simulator)
        , m_fleet(fleet)
        , m_max(maxTerminals)
        , m_notifier(STDIN_FILENO, QSocketNotifier::Read)
    {
        connect(&m_notifier, &QSocketNotifier::activated, this, [this] { readInput(); });
    }

private:
    // Reads at most 64 KB per notification and takes each complete line. The bytes after the last
    // newline wait in m_pending for the next read.
    void readInput()
    {
        char chunk[65536];
        const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
        // Zero means end of input; a negative value is an error.
        if (n <= 0) {
            // An interrupted or would-block read is not an end: the next notification retries.
            if (n < 0 && (errno == EINTR || errno == EAGAIN))
                return;
            // The list ended; the terminals drive on.
            m_notifier.setEnabled(false);
            // A last line without a trailing newline is still taken.
            if (!m_pending.isEmpty())
                take(m_pending);
            m_pending.clear();
            return;
        }
        m_pending.append(chunk, n);
        qsizetype start = 0;
        // After this loop, start points just past the last newline found, or stays 0 if there is
        // none.
        for (qsizetype nl; (nl = m_pending.indexOf('\n', start)) >= 0; start = nl + 1)
            take(m_pending.mid(start, nl - start));
        m_pending.remove(0, start);
        // A partial line longer than 4096 bytes is thrown away. It has not been counted yet, so
        // its number is m_lineNo + 1.
        if (m_pending.size() > 4096) {
            std::fprintf(stderr, "fleet-terminals: input line %lld is too long; skipped\n",
                         static_cast<long long>(m_lineNo + 1));
            m_pending.clear();
        }
    }

    // Every line, blank and comment lines included, advances m_lineNo, so skip messages name the
    // true line of the input.
    void take(const QByteArray &raw)
    {
        ++m_lineNo;
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            return;
        // Tab-separated fields: SIM, plate, then optionally latitude and longitude; fields past
        // the fourth are ignored.
        const QStringList f = line.split(QLatin1Char('\t'));
        const auto skip = [&](const char *why) {
            std::fprintf(stderr, "fleet-terminals: input line %lld skipped: %s: %s\n",
                         static_cast<long long>(m_lineNo), why, qPrintable(line));
        };
        // The SIM must be 1 to 20 ASCII digits; a skipped line uses up no vehicle id.
        const QByteArray sim = f.value(0).trimmed().toLatin1();
        if (sim.isEmpty() || sim.size() > 20
            || !std::all_of(sim.begin(), sim.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return skip("the SIM card number must be 1 to 20 digits");
        Store::Vehicle v;
        // Ids follow acceptance order, so the nth vehicle taken gets id n.
        v.id = m_fleet.size() + 1;
        v.sim = QString::fromLatin1(sim);
        v.terminal = v.sim;
        v.plate = f.value(1).trimmed();
        // A vehicle without a plate reports its SIM number as the plate.
        if (v.plate.isEmpty())
            v.plate = v.sim;
        // With fewer than three fields, no home is set.
        if (f.size() >= 4) {
            bool okLat = false, okLng = false;
            const double lat = f[2].trimmed().toDouble(&okLat);
            const double lng = f[3].trimmed().toDouble(&okLng);
            if (!okLat || !okLng || std::fabs(lat) > 90 || std::fabs(lng) > 180)
                return skip("latitude and longitude must be degrees");
            v.homeLat = lat;
            v.homeLng = lng;
        } else if (f.size() == 3) {
            return skip("a latitude needs its longitude");
        }
        // Leading zeros are stripped but one digit is always kept ("013800" gives "13800", "000"
        // gives "0"), so numbers that differ only by leading zeros count as duplicates.
        QByteArray key = sim; // the number without its leading zeros, as a platform keys it
        while (key.size() > 1 && key.startsWith('0'))
            key.remove(0, 1);
        if (m_seen.contains(key))
            return skip("that SIM card number is driven already");
        // Fifty descriptors stay in reserve: with a limit of 1024, at most 974 terminals are
        // taken. The message is printed once; later vehicles are dropped silently.
        if (rlim_t(m_fleet.size()) + kReservedFiles >= m_max) {
            if (!m_full)
                std::fprintf(stderr,
                             "fleet-terminals: the open-file limit allows %llu terminals; the vehicles from "
                             "input line %lld on are left out\n",
                             static_cast<unsigned long long>(m_max - kReservedFiles),
                             static_cast<long long>(m_lineNo));
            m_full = true;
            return;
        }
        // The key is recorded only for a vehicle that is actually added.
        m_seen.insert(key);
        // The simulator and the fleet must get each vehicle in the same order so that one index
        // names the same vehicle in both; the hooks and reports depend on it.
        const int index = m_simulator.addTerminal(v, QDateTime::currentMSecsSinceEpoch());
        const int added = m_fleet.add(TerminalFleet::Vehicle{sim, v.plate});
        Q_ASSERT(index == added);
        // Q_ASSERT compiles away in release builds, where these variables would otherwise be
        // unused.
        Q_UNUSED(added);
        Q_UNUSED(index);
    }

    Simulator &m_simulator;
    TerminalFleet &m_fleet;
    rlim_t m_max;
    QSocketNotifier m_notifier;
    // Bytes after the last newline read so far.
    QByteArray m_pending;
    qint64 m_lineNo = 0;
    // SIM numbers without leading zeros, one per vehicle taken.
    QSet<QByteArray> m_seen;
    // Set once the open-file limit is reached, so the message is printed only once.
    bool m_full = false;
};

} // namespace

int main(int argc, char **argv)
{
    // The photos are drawn with the system's fonts (a GUI application object); no window.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The platform plugin is chosen when this object is built, which is why QT_QPA_PLATFORM is set
    // before it.
    QGuiApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("fleet-terminals"));

    QCommandLineParser p;
    p.setApplicationDescription(QStringLiteral(
        "Simulated vehicles as JT/T 808 terminals (2011, 2013 and 2019 editions), one TCP connection each.\n"
        "The vehicles are read from standard input, one a line, as they come (more may follow at any time):\n"
        "  SIM<TAB>plate[<TAB>latitude<TAB>longitude]\n"
        "SIM: the SIM card number the platform knows the vehicle by (the phone number of the frame head, "
        "1 to 20 digits); plate: sent in the registration (UTF-8); latitude and longitude: degrees of the "
        "vehicle's home, near which it starts (without them, a place of the built-in table). Empty lines and "
        "lines starting with # are skipped.\n"
        "Each terminal registers (0x0100), authenticates (0x0102), heartbeats, reports its position at the "
        "interval, keeps its positions while it has no link and sends them as a blind-area batch (0x0704) "
        "when it is back, and answers the platform's commands (location query, parameters, text, alarm "
        "confirmation, photos as multimedia sub-packages, areas; anything else as not supported).\n"
        "A summary goes to standard error every 10 seconds."));
    p.addHelpOption();
    const QList<QCommandLineOption> options{
        {QStringLiteral("server"),
         QStringLiteral(
             "Platform address HOST:PORT (default 127.0.0.1:7808). Repeat it for backup servers: a "
             "terminal that cannot connect or loses its link tries the next."),
         QStringLiteral("HOST:PORT")},
        {QStringLiteral("interval"), QStringLiteral("Report interval in seconds (default 30)."),
         QStringLiteral("S")},
        {QStringLiteral("editions"),
         QStringLiteral(
             "Weights of the protocol editions 2011,2013,2019 among the terminals (default 0,70,30). A "
             "SIM card number of more than 12 digits always speaks 2019."),
         QStringLiteral("W11,W13,W19")},
        {QStringLiteral("source"),
         QStringLiteral("Local addresses the connections are made from, comma-separated, used in turn (e.g. "
                        "127.0.0.2,127.0.0.3): spreads the terminals over addresses, as a platform may limit "
                        "connections and registrations per address."),
         QStringLiteral("ADDR,...")},
        {QStringLiteral("threads"), QStringLiteral("Network threads (default 2)."), QStringLiteral("N")},
        {QStringLiteral("heartbeat"), QStringLiteral("Heartbeat interval in seconds (default 60)."),
         QStringLiteral("S")},
        {QStringLiteral("connect-rate"),
         QStringLiteral("New connections per second over all terminals (default 500)."), QStringLiteral("N")},
        {QStringLiteral("blind-areas"),
         QStringLiteral("Blind areas a vehicle drives into per hour, each two to ten minutes without a link "
                        "(default 0.1; 0 for none)."),
         QStringLiteral("N")},
        {QStringLiteral("alarm-rate"),
         QStringLiteral("Extra alarms raised across the vehicles per minute (default 0)."),
         QStringLiteral("N")},
        {QStringLiteral("seed"), QStringLiteral("Seed of the simulation (default 1)."), QStringLiteral("N")},
        {QStringLiteral("photo-package"),
         QStringLiteral("Body bytes of each package of a photo (default 512)."), QStringLiteral("BYTES")},
        {QStringLiteral("photo-grain"),
         QStringLiteral("Noise added to the pictures, in levels either way (default 20, a camera's "
                        "photo size; 0 for the bare drawn scene)."),
         QStringLiteral("N")},
    };
    p.addOptions(options);
    p.process(app);

    // Usage errors exit with 2, and callers write `return fail(...)`.
    const auto fail = [](const char *what) {
        std::fprintf(stderr, "fleet-terminals: %s\n", what);
        return 2;
    };
    // Gives the default when the option is not set. A bad value is reported and clears `ok`, but
    // the parse goes on, so every bad option is reported in one run before the exit below.
    const auto number = [&](const QString &name, qint64 def, qint64 min, qint64 max, bool &ok) -> qint64 {
        if (!p.isSet(name))
            return def;
        bool good = false;
        const qint64 v = p.value(name).toLongLong(&good);
        if (!good || v < min || v > max) {
            std::fprintf(stderr, "fleet-terminals: --%s wants a number from %lld to %lld\n", qPrintable(name),
                         static_cast<long long>(min), static_cast<long long>(max));
            ok = false;
        }
        return v;
    };
    bool ok = true;
    TerminalFleet::Settings settings;
    const qint64 interval = number(QStringLiteral("interval"), 30, 1, 86400, ok);
    settings.threads = int(number(QStringLiteral("threads"), 2, 1, 64, ok));
    settings.heartbeatSec = int(number(QStringLiteral("heartbeat"), 60, 1, 3600, ok));
    settings.connectsPerSecond = int(number(QStringLiteral("connect-rate"), 500, 1, 100000, ok));
    const qint64 alarmRate = number(QStringLiteral("alarm-rate"), 0, 0, 6000, ok);
    settings.seed = quint32(number(QStringLiteral("seed"), 1, 0, 0xFFFFFFFFLL, ok));
    // One photo package is at least 64 body bytes and at most the protocol's longest body.
    settings.mediaPackageBytes = number(QStringLiteral("photo-package"), 512, 64, Jt808::kMaxBodyLength, ok);
    const int grain = int(number(QStringLiteral("photo-grain"), 20, 0, 64, ok));
    if (!ok)
        return 2;
    if (p.isSet(QStringLiteral("blind-areas"))) {
        bool good = false;
        settings.blindPerHour = p.value(QStringLiteral("blind-areas")).toDouble(&good);
        // Written as a negated range test so that a NaN, which fails both comparisons, is also
        // rejected.
        if (!good || !(settings.blindPerHour >= 0 && settings.blindPerHour <= 60))
            return fail("--blind-areas wants a number from 0 to 60");
    }
    if (p.isSet(QStringLiteral("editions"))
        && !parseEditions(p.value(QStringLiteral("editions")), settings.editionWeights))
        return fail("--editions wants three weights W11,W13,W19, not all zero, e.g. 0,70,30");
    // Servers keep the order given on the command line, which is the order terminals fall back
    // through.
    for (const QString &s : p.values(QStringLiteral("server"))) {
        TerminalFleet::Server server;
        if (!parseServer(s, server)) {
            std::fprintf(stderr, "fleet-terminals: --server wants HOST:PORT, not %s\n", qPrintable(s));
            return 2;
        }
        settings.servers.push_back(server);
    }
    if (settings.servers.empty())
        settings.servers.push_back({"127.0.0.1", 7808});
    // Each --source may hold a comma list; empty items are skipped, and the order is kept.
    for (const QString &s : p.values(QStringLiteral("source")))
        for (const QString &a : s.split(QLatin1Char(','), Qt::SkipEmptyParts))
            settings.sources.push_back(a.trimmed().toStdString());

    // Raised before any vehicle is read, because the result caps how many terminals VehicleInput
    // accepts.
    const rlim_t files = raiseOpenFileLimit();
    std::optional<PlaceTable> places = PlaceTable::load();
    if (!places)
        return fail("cannot read the built-in place table");

    Simulator::Options sim;
    sim.intervalSec = int(interval);
    sim.seed = settings.seed;
    sim.offlineChance = 0; // the links are lost on the wire here (blind areas), not in the simulation
    sim.alarmsPerMinute = double(alarmRate);
    Simulator simulator(*places, {}, sim);
    QRandomGenerator rng(settings.seed);

    // The hooks run on the network threads; the simulation lives on this one.
    TerminalFleet *fleetPtr = nullptr;
    // Each hook is called on a network thread and posts its work to the simulator's thread with
    // invokeMethod. The arguments are captured by value; the simulator and fleetPtr are captured
    // by reference and must outlive the fleet's threads.
    TerminalFleet::Hooks hooks;
    // Location query: the simulator reports at once, and the answer carries the query's flow
    // number.
    hooks.locate = [&](int index, quint16 flow) {
        QMetaObject::invokeMethod(&simulator, [&, index, flow] {
            simulator.reportNow(index, QDateTime::currentMSecsSinceEpoch());
            fleetPtr->answerLocation(index, flow,
                                     locationOf(simulator.terminals()[index], fleetPtr->editionOf(index)));
        });
    };
    // Only nonzero dword values count: the report interval is capped at 86400 and the top speed at
    // 300; other parameters are ignored.
    hooks.parametersSet = [&](int index, const QList<Jt808::Parameter> &parameters) {
        QMetaObject::invokeMethod(&simulator, [&, index, parameters] {
            for (const Jt808::Parameter &param : parameters) {
                const auto v = param.toDword();
                if (!v || *v == 0)
                    continue;
                if (param.id == Jt808::Param::DefaultReportInterval)
                    simulator.setInterval(index, int(std::min<quint32>(*v, 86400)),
                                          QDateTime::currentMSecsSinceEpoch());
                else if (param.id == Jt808::Param::TopSpeed)
                    simulator.setSpeedLimit(index, int(std::min<quint32>(*v, 300)));
            }
        });
    };
    // The confirmed alarm bits are ignored: whatever alarm the terminal holds is cleared.
    hooks.alarmsConfirmed = [&](int index, quint32) {
        // The operator handled it: the alarm that waits for a confirmation ends.
        QMetaObject::invokeMethod(&simulator, [&, index] { simulator.clearAlarm(index); });
    };
    // Builds one picture per requested id, all with the terminal's current location. Empty renders
    // are left out, and the list is uploaded even when it is empty.
    hooks.photos = [&](int index, const Jt808::CameraCommand &command, const QList<quint32> &ids) {
        QMetaObject::invokeMethod(&simulator, [&, index, command, ids] {
            const Simulator::Terminal &t = simulator.terminals()[index];
            const Jt808::LocationReport where = locationOf(t, fleetPtr->editionOf(index));
            QList<Jt808::MediaData> media;
            for (quint32 id : ids) {
                Jt808::MediaData m;
                m.mediaId = id;
                m.channel = command.channel;
                m.location = where;
                // Size 0 for the three small resolutions, 3 for 800x600 and 1024x768, and 2 for
                // any other.
                int size = 2;
                switch (command.resolution) {
                case Jt808::Resolution::R320x240:
                case Jt808::Resolution::R176x144:
                case Jt808::Resolution::R352x288:
                    size = 0;
                    break;
                case Jt808::Resolution::R800x600:
                case Jt808::Resolution::R1024x768:
                    size = 3;
                    break;
                default:
                    break;
                }
                // The grain seed mixes the run's seed, the terminal index and the media id, so
                // each picture gets its own noise.
                m.data = withGrain(PictureStore::render(t.plate, t.terminal, command.channel - 1, size,
                                                        QDateTime::currentDateTime()),
                                   grain, settings.seed ^ quint32(index) ^ m.mediaId);
                if (!m.data.isEmpty())
                    media.append(m);
            }
            fleetPtr->upload(index, media);
        });
    };

    TerminalFleet fleet(settings, hooks);
    // Set before start(), so the hooks' posted work always finds the fleet.
    fleetPtr = &fleet;
    QString error;
    // A failed start exits with 1, apart from the usage errors that exit with 2.
    if (!fleet.start(&error)) {
        std::fprintf(stderr, "fleet-terminals: %s\n", qPrintable(error));
        return 1;
    }

    // Each batch from the simulator is sent terminal by terminal, every report encoded in that
    // terminal's edition.
    QObject::connect(
        &simulator, &Simulator::reported, &simulator, [&](const QVector<Simulator::Report> &reports) {
            for (const Simulator::Report &r : reports)
                fleet.report(r.index, locationOf(simulator.terminals()[r.index], fleet.editionOf(r.index)));
        });
    // Alarms the terminal raises by itself end by themselves after a while; the emergency
    // button's waits for the platform's confirmation, and overspeeding ends with the speed.
    QObject::connect(&simulator, &Simulator::alarmRaised, &simulator, [&](int index, const QString &kind) {
        // Overspeed alarms and alarms with the NeedConfirmation bit get no timer here.
        if (kind == QLatin1String("超速报警") || (alarmBit(kind) & Jt808::Alarm::NeedConfirmation))
            return;
        // Ends between 60 and 300 seconds later. It clears the alarm only if the same kind is
        // still raised, so a newer alarm raised meanwhile stays.
        QTimer::singleShot(60000 + int(rng.bounded(240000)), &simulator, [&, index, kind] {
            if (simulator.terminals()[index].manualAlarm == kind)
                simulator.clearAlarm(index);
        });
    });

    // Created after the fleet has started; vehicles are added as their lines arrive, including
    // after the run begins.
    VehicleInput input(simulator, fleet, files);
    simulator.start();

    QTimer summary;
    summary.setInterval(10000);
    QObject::connect(&summary, &QTimer::timeout, &summary, [&] {
        const TerminalFleet::Stats s = fleet.stats();
        // One write: the line is not cut by the parent's own lines on a shared standard error.
        QByteArray line =
            QStringLiteral("fleet-terminals: %1 terminals, %2 connected, %3 authenticated; %4 reports "
                           "sent (%5 from blind areas), %6 commands answered, %7 photos uploaded")
                .arg(s.terminals)
                .arg(s.connected)
                .arg(s.authenticated)
                .arg(s.reports)
                .arg(s.blindReports)
                .arg(s.commands)
                .arg(s.photos)
                .toUtf8();
        // Refusals and failed connections are added only when there are some.
        if (s.refused > 0 || s.connectFailures > 0)
            line += QStringLiteral("; %1 registrations refused, %2 connections failed")
                        .arg(s.refused)
                        .arg(s.connectFailures)
                        .toUtf8();
        line += '\n';
        std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    });
    summary.start();
    const int rc = app.exec();
    // Once the event loop has returned, the fleet is stopped before the simulator and the other
    // locals its hooks refer to are destroyed.
    fleet.stop();
    return rc;
}
