/*
 * Simulates a fleet of JT/T 808 vehicle terminals, each keeping its own TCP link to one of the
 * configured platform servers. All links share one asio io_context, run by the thread pool that
 * start launches. add builds a Terminal and posts its first connect onto that terminal's strand.
 * From there a terminal goes through connect, registration or authentication, then online, where
 * it sends heartbeats, positions and photo packages and answers platform commands. The caller
 * feeds positions and photos in through report, answerLocation and upload, and learns about
 * platform commands through the Hooks. Engine holds the counters, connect pacing and log
 * throttling shared by all terminals, while a per-terminal generation number makes callbacks left
 * over from an older link do nothing.
 */
#include "terminalfleet.h"

#include "jt808frame.h"
#include "jt808subpackages.h"

#include "app/gbk.h"

#include <asio.hpp>

#include <QMap>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <mutex>
#include <optional>
#include <random>
#include <thread>

#include <netinet/in.h>
#include <sys/socket.h>

using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

// How long a terminal waits for the platform to answer its registration or authentication.
constexpr auto kAnswerTimeout = std::chrono::seconds(30);
// A connect that neither succeeds nor fails within this time counts as a connect failure and leads
// to the next server.
constexpr auto kConnectTimeout = std::chrono::seconds(15);
// A photo the platform neither confirms nor asks packages of is given up after this.
constexpr auto kUploadLifetime = std::chrono::minutes(5);
// Caps both the photos taken for one camera command and the uploads a terminal keeps for
// retransmission.
constexpr int kMaxUploads = 3;

// The parameters a terminal answers with unless the platform set others.
QMap<quint32, QByteArray> defaultParameters(const QByteArray &plate)
{
    using namespace Jt808;
    // Keyed by parameter id, so iterating the map yields ascending ids; a query for all parameters
    // answers in that order.
    QMap<quint32, QByteArray> p;
    // Stores only the encoded value bytes of a DWORD parameter; the id is the map key.
    const auto dword = [&](quint32 id, quint32 v) { p.insert(id, Parameter::fromDword(id, v).value); };
    dword(Param::HeartbeatInterval, 60);
    dword(Param::TcpReplyTimeout, 10);
    dword(Param::TcpRetries, 3);
    p.insert(Param::MainServerApn, "CMNET");
    dword(Param::ReportStrategy, 0);
    dword(Param::ReportScheme, 0);
    dword(Param::SleepReportInterval, 300);
    dword(Param::EmergencyReportInterval, 10);
    dword(Param::DefaultReportInterval, 30);
    dword(Param::DefaultReportDistance, 500);
    dword(Param::TurnAngle, 30);
    dword(Param::AlarmMask, 0);
    dword(Param::TopSpeed, 80);
    dword(Param::OverspeedDuration, 10);
    dword(Param::ContinuousDrivingLimit, 4 * 3600);
    dword(Param::DailyDrivingLimit, 8 * 3600);
    dword(Param::MinimumRest, 20 * 60);
    dword(Param::MaximumParking, 3600);
    p.insert(Param::Province, Parameter::fromWord(Param::Province, 41).value);
    p.insert(Param::City, Parameter::fromWord(Param::City, 100).value);
    // The plate is stored as the GBK bytes the terminal was built with, not re-encoded.
    p.insert(Param::Plate, plate);
    p.insert(Param::PlateColor, Parameter::fromByte(Param::PlateColor, 1).value);
    p.insert(Param::GnssMode, Parameter::fromByte(Param::GnssMode, 3).value);
    return p;
}

} // namespace

// State shared by every terminal: settings, hooks, the event loop and its threads, resolved
// servers and source addresses, counters, and the pacing and log limits.
class TerminalFleet::Engine
{
public:
    Engine(const Settings &s, Hooks h)
        : settings(s)
        , hooks(std::move(h))
    {}

    Settings settings;
    Hooks hooks;
    asio::io_context io;
    // Keeps io.run from returning while no handler is pending; stop resets it before stopping the
    // loop.
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
    std::vector<std::thread> threads;
    // One endpoint per configured server, the first address its name resolved to; sources are
    // optional local addresses to bind to.
    std::vector<tcp::endpoint> servers;
    std::vector<asio::ip::address> sources;

    // Atomic because every terminal's strand updates them and stats reads them from the caller's
    // thread.
    std::atomic<qint64> connected{0}, authenticated{0}, reports{0}, blindReports{0}, commands{0}, photos{0},
        refused{0}, connectFailures{0};

    // New connections are paced over the fleet: each takes the next free slot.
    Clock::time_point slot()
    {
        std::lock_guard lock(paceMutex);
        const auto now = Clock::now();
        // Slots are spaced 1/connectsPerSecond apart: at 200 per second each connect gets a slot
        // 5000 µs after the previous one. After an idle gap the slot restarts from now, so the
        // idle time builds up no burst. The max(1, …) keeps a zero or negative setting from
        // dividing by zero.
        nextSlot = std::max(nextSlot, now)
                   + std::chrono::microseconds(1'000'000 / std::max(1, settings.connectsPerSecond));
        return nextSlot;
    }

    // A few lines per ten seconds: a platform refusing every terminal does not flood the log.
    bool allowLog()
    {
        std::lock_guard lock(logMutex);
        const auto now = Clock::now();
        // The window restarts at the first call that comes more than ten seconds after the window
        // began.
        if (now - logStart > std::chrono::seconds(10)) {
            logStart = now;
            logCount = 0;
        }
        // Only the first five calls in a window return true; later calls still count but print
        // nothing.
        return ++logCount <= 5;
    }

private:
    std::mutex paceMutex;
    Clock::time_point nextSlot = Clock::now();
    std::mutex logMutex;
    Clock::time_point logStart = Clock::now();
    int logCount = 0;
};

// One terminal; everything it holds is touched on its strand only.
struct TerminalFleet::Terminal : std::enable_shared_from_this<Terminal>
{
    // Waiting covers both the pause before a connect and the time after a link is dropped; only
    // Online sends positions.
    enum class State { Waiting, Connecting, Registering, Authenticating, Online };

    // A photo already split into frames. firstFlow is the flow number of package 1, so package k
    // carries firstFlow + k − 1. mediaId matches MediaDataReply, and firstFlow matches
    // RetransmissionRequest.
    struct Upload
    {
        quint32 mediaId = 0;
        quint16 firstFlow = 0;
        std::vector<QByteArray> packages; // whole frames, package 1 first
        Clock::time_point started;
    };

    // The random stream is seeded from the fleet seed and the index, so the same seed repeats each
    // terminal's delays and blind-area draws.
    Terminal(Engine &engine, int index, const Vehicle &vehicle, Jt808::Edition edition,
             Jt808::PhoneNumber phone)
        : engine(engine)
        , index(index)
        , strand(asio::make_strand(engine.io))
        , socket(strand)
        , timer(strand)
        , edition(edition)
        , phone(phone)
        , plate(Gbk::encode(vehicle.plate))
        , rng(engine.settings.seed * 7919u + quint32(index))
    {
        // Terminals are spread over servers by index: with 3 servers, terminal 7 starts on server
        // 1. fail and a refused registration then move it on.
        if (!engine.servers.empty())
            serverIndex = index % int(engine.servers.size());
        // Source addresses are handed out the same way, so each source carries about an equal
        // share of the links.
        if (!engine.sources.empty())
            source = engine.sources[size_t(index) % engine.sources.size()];
    }

    Engine &engine;
    const int index;
    asio::strand<asio::io_context::executor_type> strand;
    tcp::socket socket;
    asio::steady_timer timer;
    const Jt808::Edition edition;
    const Jt808::PhoneNumber phone;
    QByteArray plate; // GBK
    // An empty code means the next link starts with registration instead of authentication.
    QByteArray code;  // the authentication code, kept across connections
    std::optional<asio::ip::address> source;
    State state = State::Waiting;
    int generation = 0; // moves on with each connection: late callbacks of an old one are ignored
    int serverIndex = 0;
    int failures = 0;
    // The next flow number to use; quint16 arithmetic makes it wrap from 65535 to 0.
    quint16 flow = 0;
    // Changed only by SetParameters, clamped there to 1–3600 seconds.
    int heartbeatSec = 60;
    Jt808::FrameReader reader;
    // One read chunk; the FrameReader joins frames that span several chunks.
    std::array<char, 1024> buffer{};
    std::deque<QByteArray> unsent; // replies, reports, heartbeats
    qsizetype unsentBytes = 0;
    std::deque<QByteArray> bulk; // photo packages: go out when nothing else waits
    // Holds the frame being written so its bytes stay alive until async_write completes.
    QByteArray writing;
    // True while an async_write is outstanding; only one write runs at a time, and enqueue starts
    // one only when this is false.
    bool inWrite = false;
    std::deque<Jt808::LocationReport> stored;
    // Positions sent that the platform has not acknowledged yet (by flow number): a link that
    // breaks may have taken them along, so they are kept again then.
    std::deque<std::pair<quint16, QList<Jt808::LocationReport>>> unacknowledged;
    // Positions are kept only once the terminal was on line: before its first link the platform
    // drives the vehicle itself (a simulating fleetd), and the two tracks must not overlap.
    bool wasOnline = false;
    // Set when a frame is queued, not when it is written; the heartbeat goes out only after a
    // quiet interval.
    Clock::time_point lastSent;
    Clock::time_point lastReport; // the last position sent on line
    QMap<quint32, QByteArray> params;
    std::deque<Upload> uploads;
    quint32 nextMediaId = 1;
    std::unique_ptr<Jt808::SubpackageAssembler> assembler; // only for a platform that splits
    std::minstd_rand rng;

    double random() { return std::uniform_real_distribution<double>(0, 1)(rng); }

    // Lets other threads reach a terminal: the posted handler holds a shared pointer, so the
    // terminal outlives the post even if the fleet drops it meanwhile.
    template <typename F> void onStrand(F &&f)
    {
        asio::post(strand, [self = shared_from_this(), f = std::forward<F>(f)]() mutable { f(*self); });
    }

    // ---- connection

    void scheduleConnect(Clock::duration delay)
    {
        // Called after drop or at first start, so no link is open.
        state = State::Waiting;
        // The later of the wanted delay and the next pacing slot. A slot is taken even when the
        // delay is longer, so long backoffs also use up pacing capacity.
        const auto at = std::max(Clock::now() + delay, engine.slot());
        // A new generation plus re-arming the timer (which cancels its pending wait) ensure only
        // this wait can start the connect.
        const int gen = ++generation;
        timer.expires_at(at);
        timer.async_wait([self = shared_from_this(), gen](asio::error_code ec) {
            if (!ec && gen == self->generation)
                self->connect();
        });
    }

    void connect()
    {
        if (engine.servers.empty())
            return;
        // Modulo lets serverIndex keep growing across failures while still picking a valid server.
        const tcp::endpoint &server = engine.servers[size_t(serverIndex) % engine.servers.size()];
        // Completions from any earlier attempt now see a stale generation and return.
        const int gen = ++generation;
        state = State::Connecting;
        asio::error_code ec;
        // On failure of open, bind or setsockopt's neighbours the terminal backs off through fail
        // like any other failure; the setsockopt result itself is not checked.
        socket.open(server.protocol(), ec);
        if (!ec && source) {
            // The port is chosen at connect time, per destination: a source address then
            // carries more connections than there are free ports.
            int on = 1;
            ::setsockopt(socket.native_handle(), IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &on, sizeof on);
            // Port 0 with the no-port option lets the kernel pick the port at connect time.
            socket.bind(tcp::endpoint(*source, 0), ec);
        }
        if (ec) {
            ++engine.connectFailures;
            if (engine.allowLog())
                std::fprintf(stderr, "fleet-terminals: %s: cannot open a connection: %s\n",
                             phone.digits(20).constData(), ec.message().c_str());
            fail();
            return;
        }
        socket.async_connect(
            server, asio::bind_executor(strand, [self = shared_from_this(), gen](asio::error_code e) {
                if (gen != self->generation)
                    return;
                if (e) {
                    ++self->engine.connectFailures;
                    self->fail();
                    return;
                }
                self->connected();
            }));
        // Re-arming the timer replaces the already fired scheduleConnect wait. Once connected, the
        // state has moved past Connecting, so this wait no longer fails anything; awaitAnswer then
        // re-arms the timer anyway.
        timer.expires_after(kConnectTimeout);
        timer.async_wait([self = shared_from_this(), gen](asio::error_code e) {
            if (!e && gen == self->generation && self->state == State::Connecting) {
                ++self->engine.connectFailures;
                self->fail();
            }
        });
    }

    void connected()
    {
        // Counted here and taken back in drop, which checks for the Registering, Authenticating or
        // Online state; connected always enters one of these before returning.
        ++engine.connected;
        // Bytes left over from the previous link must not be joined to this link's frames.
        reader.reset();
        asio::error_code ec;
        socket.set_option(tcp::no_delay(true), ec);
        read();
        // A code kept from an earlier link is tried first; a refusal clears it and the terminal
        // registers again.
        if (code.isEmpty())
            sendRegistration();
        else
            sendAuthentication();
    }

    // The link is gone: the terminal keeps its positions and comes back later.
    void drop()
    {
        // The counters are taken back according to the state being left, so each increment is
        // matched once.
        if (state == State::Online)
            --engine.authenticated;
        if (state == State::Registering || state == State::Authenticating || state == State::Online)
            --engine.connected;
        asio::error_code ec;
        socket.close(ec);
        // Every pending read, write and timer of the old link now returns without effect.
        ++generation;
        state = State::Waiting;
        std::deque<Jt808::LocationReport> again;
        // Unacknowledged positions are put in front of stored ones because they were taken
        // earlier. Trimming then drops from the front, the oldest first: with a limit of 1000, 30
        // unacknowledged plus 990 stored lose the 20 oldest.
        for (const auto &[sentFlow, reports] : unacknowledged)
            again.insert(again.end(), reports.cbegin(), reports.cend());
        unacknowledged.clear();
        stored.insert(stored.begin(), again.begin(), again.end());
        while (int(stored.size()) > engine.settings.maxStoredReports)
            stored.pop_front();
        // Queued frames, unfinished photo uploads and partial subpackages of the platform are all
        // given up; photos are not resent on the next link.
        unsent.clear();
        unsentBytes = 0;
        bulk.clear();
        uploads.clear();
        // The old write's completion is ignored by the generation check, so the flag is cleared
        // here for the next link.
        inWrite = false;
        assembler.reset();
    }

    // Could not connect, or lost the link: the next server, after a growing pause.
    void fail()
    {
        drop();
        // The next attempt goes to the next server in turn.
        ++serverIndex;
        ++failures;
        // Backoff base is 2^failures seconds, capped at 60, then scaled by 0.5–1.5. After the
        // first failure the wait is 1–3 s. From the sixth on, 64 is capped to 60, giving 30–90 s.
        // online resets failures.
        const double seconds = std::min(60.0, double(1 << std::min(failures, 6))) * (0.5 + random());
        scheduleConnect(std::chrono::milliseconds(qint64(seconds * 1000)));
    }

    void read()
    {
        // The generation of the link this read belongs to.
        const int gen = generation;
        socket.async_read_some(
            asio::buffer(buffer),
            asio::bind_executor(strand, [self = shared_from_this(), gen](asio::error_code ec, std::size_t n) {
                if (gen != self->generation)
                    return;
                if (ec) {
                    self->fail();
                    return;
                }
                self->reader.feed(QByteArrayView(self->buffer.data(), qsizetype(n)),
                                  [&](const Jt808::FrameEvent &e) {
                                      // A frame handler may drop the link, for example through a
                                      // send that overflows, so the rest of the chunk is skipped
                                      // once the generation moves on.
                                      if (gen == self->generation && e.kind == Jt808::FrameEvent::Kind::Frame)
                                          self->onFrame(e.bytes);
                                  });
                // The next read is armed only while the same link is still up.
                if (gen == self->generation)
                    self->read();
            }));
    }

    // ---- sending

    Jt808::Head head(quint16 messageId)
    {
        Jt808::Head h;
        h.messageId = messageId;
        // A 2011 terminal uses the 2013 head form; only 2019 sets protocol version 1.
        h.edition = edition == Jt808::Edition::V2019 ? Jt808::Edition::V2019 : Jt808::Edition::V2013;
        h.protocolVersion = edition == Jt808::Edition::V2019 ? 1 : 0;
        h.phone = phone;
        // head uses the current flow number; send advances it by the number of frames actually
        // built.
        h.flowNumber = flow;
        return h;
    }

    quint16 send(quint16 messageId, QByteArrayView body)
    {
        const Jt808::Head h = head(messageId);
        QByteArray frame;
        // appendMessage may split a long body into several frames, each using one flow number. The
        // returned number is that of the first frame, and positions are matched to
        // acknowledgements by it.
        const int frames = Jt808::appendMessage(frame, h, body);
        // When no frame was built, nothing is queued and flow stays where it was.
        if (frames <= 0)
            return h.flowNumber;
        flow = quint16(flow + frames);
        enqueue(std::move(frame), false);
        return h.flowNumber;
    }

    template <typename T> quint16 sendBody(const T &msg)
    {
        QByteArray body;
        // On an encoding failure nothing is sent and 0 is returned.
        if (!Jt808::encode(msg, edition, body))
            return 0;
        return send(T::kId, body);
    }

    void reply(const Jt808::Head &to, quint8 result)
    {
        Jt808::TerminalReply r;
        r.replyFlow = to.flowNumber;
        r.replyId = to.messageId;
        r.result = result;
        sendBody(r);
        // Every general reply the terminal sends is counted as an answered command.
        ++engine.commands;
    }

    void enqueue(QByteArray frame, bool isBulk)
    {
        // Frames produced while no link is up are dropped silently.
        if (state == State::Waiting || state == State::Connecting)
            return;
        if (isBulk) {
            // Photo packages are not counted in unsentBytes, so they never trigger the overflow
            // reconnect below.
            bulk.push_back(std::move(frame));
        } else {
            unsentBytes += frame.size();
            unsent.push_back(std::move(frame));
            // A platform that stops reading leaves writes pending, so unsent grows. Past the limit
            // the terminal drops the link from inside enqueue, and callers check the state after
            // sending to notice this.
            if (unsentBytes > engine.settings.maxUnsentBytes) {
                if (engine.allowLog())
                    std::fprintf(stderr, "fleet-terminals: %s: the server reads nothing; connecting again\n",
                                 phone.digits(20).constData());
                fail();
                return;
            }
        }
        lastSent = Clock::now();
        if (!inWrite)
            writeNext();
    }

    void writeNext()
    {
        // Replies, positions and heartbeats always go before photo packages, so a large upload
        // never delays them.
        if (!unsent.empty()) {
            writing = std::move(unsent.front());
            unsent.pop_front();
            // unsentBytes counts only frames still queued, not the one being written.
            unsentBytes -= writing.size();
        } else if (!bulk.empty()) {
            writing = std::move(bulk.front());
            bulk.pop_front();
        } else {
            inWrite = false;
            return;
        }
        inWrite = true;
        const int gen = generation;
        asio::async_write(
            socket, asio::buffer(writing.constData(), size_t(writing.size())),
            asio::bind_executor(strand, [self = shared_from_this(), gen](asio::error_code ec, std::size_t) {
                if (gen != self->generation)
                    return;
                if (ec) {
                    self->fail();
                    return;
                }
                self->writeNext();
            }));
    }

    // ---- session

    void awaitAnswer()
    {
        // Fails the link if neither registration nor authentication is answered in time. A later
        // state change makes the wait harmless, and the timer is re-armed for the heartbeat once
        // online.
        const int gen = generation;
        timer.expires_after(kAnswerTimeout);
        timer.async_wait([self = shared_from_this(), gen](asio::error_code ec) {
            if (!ec && gen == self->generation
                && (self->state == State::Registering || self->state == State::Authenticating))
                self->fail();
        });
    }

    void sendRegistration()
    {
        state = State::Registering;
        Jt808::Registration r;
        // Province and city match the defaults the terminal reports as parameters.
        r.province = 41;
        r.city = 100;
        r.manufacturer = "FLEET";
        r.model = "FT808";
        const QByteArray digits = phone.digits(20);
        // The terminal id is the last seven characters of the 20-digit form of the phone number.
        r.terminalId = digits.right(7);
        r.plateColor = 1;
        r.plate = plate;
        sendBody(r);
        // If the send overflowed, fail has already armed the reconnect timer, and arming the
        // answer wait would cancel it.
        if (state == State::Registering) // not left at once (a server that reads nothing)
            awaitAnswer();
    }

    void sendAuthentication()
    {
        state = State::Authenticating;
        Jt808::Authentication a;
        a.code = code;
        if (edition == Jt808::Edition::V2019) {
            // IMEI of 15 characters: "86" followed by 13 digits of the phone number.
            a.imei = "86" + phone.digits(13);
            a.softwareVersion = "FT808-4.3";
        }
        sendBody(a);
        if (state == State::Authenticating)
            awaitAnswer();
    }

    void online()
    {
        state = State::Online;
        wasOnline = true;
        // Resets the report clock so the time spent off line does not count toward the blind-area
        // chance of the first report.
        lastReport = Clock::now();
        ++engine.authenticated;
        failures = 0;
        // Sending the kept positions may itself drop the link, hence the state check before arming
        // the heartbeat.
        sendStored();
        if (state == State::Online)
            armHeartbeat();
    }

    void armHeartbeat()
    {
        const int gen = generation;
        // Checks at half the interval. With 60 s, a check runs every 30 s and sends a heartbeat
        // once nothing was queued for 59.5 s or more. The 500 ms margin lets a check that falls
        // just short still count.
        timer.expires_after(std::chrono::seconds(std::max(1, heartbeatSec / 2)));
        timer.async_wait([self = shared_from_this(), gen](asio::error_code ec) {
            if (ec || gen != self->generation || self->state != State::Online)
                return;
            const auto now = Clock::now();
            if (now - self->lastSent
                >= std::chrono::seconds(self->heartbeatSec) - std::chrono::milliseconds(500))
                self->send(Jt808::Msg::Heartbeat, {});
            // Uploads are kept in start order, so expired ones are at the front; a photo neither
            // confirmed nor asked for again is forgotten here.
            while (!self->uploads.empty() && now - self->uploads.front().started > kUploadLifetime)
                self->uploads.pop_front();
            if (self->state == State::Online)
                self->armHeartbeat();
        });
    }

    // The positions kept while off line, as blind-area batches that each fit one frame.
    void sendStored()
    {
        std::deque<Jt808::LocationReport> pending;
        // stored is empty while sending, so a drop on the way can refill it with the
        // unacknowledged positions before the rest is appended.
        pending.swap(stored);
        Jt808::LocationBatch batch;
        batch.type = Jt808::LocationBatch::BlindArea;
        // The batch body starts with three bytes, and each report adds a two-byte length plus its
        // encoding. With 40-byte reports each adds 42, so a batch holds n reports while 3 + 42n
        // stays within kMaxBodyLength.
        qsizetype length = 3; // count WORD, type BYTE
        // False when the link broke on the way (the batch is not sent).
        const auto flush = [&] {
            if (batch.reports.isEmpty())
                return true;
            const quint16 sentFlow = sendBody(batch);
            if (state != State::Online)
                return false;
            // Counted only once the batch was queued on a link that is still up.
            engine.reports += batch.reports.size();
            engine.blindReports += batch.reports.size();
            awaitAcknowledgement(sentFlow, batch.reports);
            batch.reports.clear();
            length = 3;
            return true;
        };
        QByteArray one;
        size_t i = 0;
        for (; i < pending.size(); ++i) {
            one.clear();
            Jt808::encodeLocation(pending[i], one);
            // A report that would overflow the current batch first sends that batch; if the link
            // breaks in that send, the loop stops with the report not yet taken.
            if (length + 2 + one.size() > Jt808::kMaxBodyLength && !flush())
                break;
            batch.reports.append(pending[i]);
            length += 2 + one.size();
        }
        // All reports were batched and the last batch went out: nothing is left to keep.
        if (i == pending.size() && flush())
            return;
        // Kept again, after what the broken link had taken along unacknowledged.
        stored.insert(stored.end(), batch.reports.cbegin(), batch.reports.cend());
        // The failed batch comes first, then the reports never batched, keeping the original
        // order.
        stored.insert(stored.end(), pending.begin() + qsizetype(i), pending.end());
        while (int(stored.size()) > engine.settings.maxStoredReports)
            stored.pop_front();
    }

    void keep(const Jt808::LocationReport &r)
    {
        if (!wasOnline)
            return;
        stored.push_back(r);
        while (int(stored.size()) > engine.settings.maxStoredReports)
            stored.pop_front();
    }

    void report(const Jt808::LocationReport &r)
    {
        if (state != State::Online) {
            keep(r);
            return;
        }
        const auto now = Clock::now();
        // Hours since the previous position sent on line; a report clock never set counts as zero.
        const double hours = lastReport == Clock::time_point{}
                                 ? 0
                                 : std::chrono::duration<double>(now - lastReport).count() / 3600.0;
        lastReport = now;
        // The chance grows with elapsed time, capped at one hour. At 0.2 per hour and 30 s between
        // reports the chance is about 0.2 × 30 / 3600 ≈ 0.0017 per report.
        if (random() < engine.settings.blindPerHour * std::min(hours, 1.0)) {
            // Into a blind area: the link goes without a goodbye, the positions wait.
            drop();
            keep(r);
            // Comes back after 2–10 minutes on the same server; unlike fail, this leaves the
            // failure count and server choice untouched.
            scheduleConnect(std::chrono::seconds(120 + qint64(random() * 480)));
            return;
        }
        const quint16 sentFlow = sendBody(r);
        // The send may have dropped the link on overflow; the position is kept instead of lost.
        if (state != State::Online) {
            keep(r);
            return;
        }
        awaitAcknowledgement(sentFlow, {r});
        ++engine.reports;
    }

    void awaitAcknowledgement(quint16 sentFlow, const QList<Jt808::LocationReport> &reports)
    {
        unacknowledged.emplace_back(sentFlow, reports);
        // A platform that acknowledges nothing does not make the terminal hold everything.
        while (unacknowledged.size() > 64)
            unacknowledged.pop_front();
    }

    // ---- the platform's messages

    void onFrame(QByteArrayView bytes)
    {
        Jt808::Frame frame;
        if (!Jt808::parseFrame(bytes, frame))
            return;
        // Split platform messages are joined by the assembler; it is created on the first such
        // message and dropped with the link.
        if (frame.head.subpackage) {
            if (!assembler)
                assembler = std::make_unique<Jt808::SubpackageAssembler>();
            // Milliseconds of the steady clock, the time base the assembler is given for its own
            // bookkeeping.
            const qint64 now =
                std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch())
                    .count();
            Jt808::SubpackageAssembler::Added added = assembler->add(frame.head, frame.body, now);
            if (added.outcome != Jt808::SubpackageAssembler::Outcome::Complete)
                return;
            Jt808::Head whole = frame.head;
            whole.subpackage = false;
            // The whole message carries the flow number of its first package, so replies refer to
            // that.
            whole.flowNumber = added.key.firstFlow;
            handle(whole, added.body);
            return;
        }
        handle(frame.head, frame.body);
    }

    void handle(const Jt808::Head &h, QByteArrayView body)
    {
        using namespace Jt808;
        switch (h.messageId) {
        case Msg::RegistrationReply: {
            RegistrationReply r;
            // Only a registration still waiting for an answer takes the reply; duplicates or late
            // ones are ignored.
            if (state != State::Registering || !decode(body, edition, r))
                return;
            // A refusal or an empty code is counted and sends the terminal to the next server
            // after 60–120 s, without touching the failure backoff.
            if (r.result != RegistrationResult::Ok || r.authCode.isEmpty()) {
                ++engine.refused;
                if (engine.allowLog())
                    std::fprintf(stderr, "fleet-terminals: %s: registration refused (result %d)\n",
                                 phone.digits(20).constData(), int(r.result));
                drop();
                ++serverIndex;
                scheduleConnect(std::chrono::seconds(60 + qint64(random() * 60)));
                return;
            }
            code = r.authCode;
            sendAuthentication();
            return;
        }
        case Msg::PlatformReply: {
            PlatformReply r;
            if (!decode(body, edition, r))
                return;
            // An acknowledgement removes just the matching pending batch; one that matches nothing
            // is ignored.
            if (r.replyId == Msg::Location || r.replyId == Msg::LocationBatch) {
                const auto it = std::find_if(unacknowledged.begin(), unacknowledged.end(),
                                             [&](const auto &u) { return u.first == r.replyFlow; });
                if (it != unacknowledged.end())
                    unacknowledged.erase(it);
                return;
            }
            if (r.replyId == Msg::Authentication && state == State::Authenticating) {
                if (r.result == Result::Ok) {
                    online();
                } else {
                    // The platform does not know the code (another server, or it started
                    // anew): the terminal registers again.
                    code.clear();
                    sendRegistration();
                }
            }
            return;
        }
        case Msg::LocationQuery:
            // The caller answers later through answerLocation, passing back this query's flow
            // number.
            if (engine.hooks.locate)
                engine.hooks.locate(index, h.flowNumber);
            return;
        case Msg::SetParameters: {
            SetParameters set;
            if (!decode(body, edition, set)) {
                reply(h, Result::BadMessage);
                return;
            }
            // Values are kept as raw bytes. A heartbeat interval is clamped to 3600 s, and zero or
            // an undecodable value is ignored. The new interval takes effect at the next heartbeat
            // arming.
            for (const Parameter &p : std::as_const(set.parameters)) {
                params.insert(p.id, p.value);
                if (p.id == Param::HeartbeatInterval)
                    if (const auto v = p.toDword(); v && *v > 0)
                        heartbeatSec = int(std::min<quint32>(*v, 3600));
            }
            if (engine.hooks.parametersSet)
                engine.hooks.parametersSet(index, set.parameters);
            reply(h, Result::Ok);
            return;
        }
        case Msg::QueryAllParameters:
        case Msg::QueryParameters: {
            // Parameters the platform set override the defaults; the plate default is always the
            // terminal's own.
            QMap<quint32, QByteArray> all = defaultParameters(plate);
            for (auto it = params.cbegin(); it != params.cend(); ++it)
                all.insert(it.key(), it.value());
            ParameterAnswer answer;
            answer.replyFlow = h.flowNumber;
            if (h.messageId == Msg::QueryParameters) {
                QueryParameters q;
                if (!decode(body, edition, q)) {
                    reply(h, Result::BadMessage);
                    return;
                }
                // Ids the terminal does not know are left out of the answer rather than refused.
                for (quint32 id : std::as_const(q.ids))
                    if (all.contains(id))
                        answer.parameters.append(Parameter{id, all.value(id)});
            } else {
                for (auto it = all.cbegin(); it != all.cend(); ++it)
                    answer.parameters.append(Parameter{it.key(), it.value()});
            }
            sendBody(answer);
            ++engine.commands;
            return;
        }
        case Msg::TextMessage: {
            TextMessage t;
            reply(h, decode(body, edition, t) ? Result::Ok : Result::BadMessage);
            return;
        }
        case Msg::AlarmConfirmation: {
            AlarmConfirmation c;
            if (!decode(body, edition, c)) {
                reply(h, Result::BadMessage);
                return;
            }
            if (engine.hooks.alarmsConfirmed)
                engine.hooks.alarmsConfirmed(index, c.alarmTypes);
            reply(h, Result::Ok);
            return;
        }
        case Msg::CameraCommand:
            camera(h, body);
            return;
        case Msg::MediaDataReply: {
            MediaDataReply r;
            if (!decode(body, edition, r))
                return;
            const auto it = std::find_if(uploads.begin(), uploads.end(),
                                         [&](const Upload &u) { return u.mediaId == r.mediaId; });
            if (it == uploads.end())
                return;
            if (r.packageIds.isEmpty()) {
                ++engine.photos;
                uploads.erase(it);
                return;
            }
            resend(*it, r.packageIds);
            return;
        }
        case Msg::RetransmissionRequest: {
            RetransmissionRequest r;
            if (!decode(body, edition, r))
                return;
            const auto it = std::find_if(uploads.begin(), uploads.end(),
                                         [&](const Upload &u) { return u.firstFlow == r.firstFlow; });
            if (it != uploads.end())
                resend(*it, r.packageIds);
            return;
        }
        // Areas and routes are acknowledged but not stored.
        case Msg::SetCircleAreas:
        case Msg::RemoveCircleAreas:
        case Msg::SetRectangleAreas:
        case Msg::RemoveRectangleAreas:
        case Msg::SetPolygonArea:
        case Msg::RemovePolygonAreas:
        case Msg::SetRoute:
        case Msg::RemoveRoutes:
            reply(h, Result::Ok);
            return;
        default:
            // Ids with the top bit set get a general reply of Unsupported; any others are ignored
            // without an answer.
            if (h.messageId & 0x8000)
                reply(h, Result::Unsupported);
            return;
        }
    }

    void camera(const Jt808::Head &h, QByteArrayView body)
    {
        using namespace Jt808;
        CameraCommand c;
        // Undecodable commands still get an answer; read says whether c holds a decoded command.
        const bool read = decode(body, edition, c);
        if (edition == Edition::V2011) {
            // A 2011 terminal has no camera reply: the general reply says it took the command.
            reply(h, read ? Result::Ok : Result::BadMessage);
            if (!read)
                return;
        } else {
            CameraReply r;
            r.replyFlow = h.flowNumber;
            // A record command or an undecodable one is answered as Failed.
            if (!read || c.command == CameraCommand::kRecord) {
                // The cameras take stills only.
                r.result = CameraResult::Failed;
            } else if (c.channel < 1 || c.channel > 8) {
                r.result = CameraResult::NoSuchChannel;
            } else {
                // The command value is taken as a photo count capped at kMaxUploads. The reply
                // lists ids from nextMediaId without using them up; the loop below then takes the
                // same ids. With nextMediaId 5 and 2 photos, the reply lists 5 and 6, and
                // nextMediaId becomes 7.
                for (int i = 0; i < std::min<int>(c.command, kMaxUploads); ++i)
                    r.mediaIds.append(nextMediaId + quint32(i));
            }
            sendBody(r);
            ++engine.commands;
            if (r.result != CameraResult::Ok)
                return;
        }
        // The 2011 path reaches here without the channel check of the camera reply, so it is
        // repeated; no ids are taken for stop, record or a bad channel.
        if (c.command == CameraCommand::kStop || c.command == CameraCommand::kRecord || c.channel < 1
            || c.channel > 8)
            return;
        QList<quint32> ids;
        for (int i = 0; i < std::min<int>(c.command, kMaxUploads); ++i)
            ids.append(nextMediaId++);
        // Kept on the terminal (save flag): nothing is uploaded.
        if (c.save == 0 && engine.hooks.photos)
            engine.hooks.photos(index, c, ids);
    }

    void upload(const QList<Jt808::MediaData> &media)
    {
        using namespace Jt808;
        // Photos handed in while off line are not kept for later.
        if (state != State::Online)
            return;
        for (const MediaData &m : media) {
            MediaEvent e;
            e.mediaId = m.mediaId;
            e.type = m.type;
            e.format = m.format;
            e.event = m.event;
            e.channel = m.channel;
            // The media event goes on the normal queue, so it leaves ahead of the packages on the
            // bulk queue.
            sendBody(e);
            QByteArray body;
            // If the data cannot be encoded, the event has gone out but no packages follow.
            if (!encode(m, edition, body))
                continue;
            Upload u;
            u.mediaId = m.mediaId;
            // Flow numbers continue after the one the media event used.
            u.firstFlow = flow;
            u.started = Clock::now();
            const qsizetype size = engine.settings.mediaPackageBytes;
            // Rounds up: a 2500-byte body in 1000-byte packages gives 3 packages of 1000, 1000 and
            // 500 bytes, with flow numbers firstFlow to firstFlow + 2.
            const int total = int((body.size() + size - 1) / size);
            Head h = head(Msg::MediaData);
            h.subpackage = true;
            h.packageTotal = quint16(total);
            for (int i = 0; i < total; ++i) {
                h.packageIndex = quint16(i + 1);
                h.flowNumber = quint16(u.firstFlow + i);
                QByteArray frame;
                // Frames are built directly rather than through send, so flow is advanced by hand
                // after the loop.
                appendFrame(frame, h,
                            QByteArrayView(body).sliced(i * size, std::min(size, body.size() - i * size)));
                // A copy is kept so single packages can be sent again on request.
                u.packages.push_back(frame);
                enqueue(std::move(frame), true);
            }
            flow = quint16(u.firstFlow + total);
            uploads.push_back(std::move(u));
            // Only the newest uploads are kept; older ones can no longer be confirmed or resent.
            while (int(uploads.size()) > kMaxUploads)
                uploads.pop_front();
        }
    }

    void resend(const Upload &u, const QList<quint16> &ids)
    {
        // An empty id list means the platform wants every package again.
        if (ids.isEmpty()) {
            for (const QByteArray &p : u.packages)
                enqueue(p, true);
            return;
        }
        // Package ids are 1-based; ids outside the upload are ignored.
        for (quint16 id : ids)
            if (id >= 1 && id <= u.packages.size())
                enqueue(u.packages[id - 1], true);
    }
};

TerminalFleet::TerminalFleet(const Settings &settings, Hooks hooks)
    : m_engine(std::make_unique<Engine>(settings, std::move(hooks)))
{}

TerminalFleet::~TerminalFleet()
{
    // stop returns at once if already stopped.
    stop();
}

// Resolves every server by its first address and parses every source address before any thread
// starts. On failure error must not be null: it gets the message, false is returned and no thread
// is started.
bool TerminalFleet::start(QString *error)
{
    Engine &e = *m_engine;
    tcp::resolver resolver(e.io);
    for (const Server &s : e.settings.servers) {
        asio::error_code ec;
        const auto results = resolver.resolve(s.host, std::to_string(s.port), ec);
        if (ec || results.empty()) {
            *error = QStringLiteral("cannot resolve %1: %2")
                         .arg(QString::fromStdString(s.host), QString::fromStdString(ec.message()));
            return false;
        }
        e.servers.push_back(*results.begin());
    }
    for (const std::string &s : e.settings.sources) {
        asio::error_code ec;
        const auto a = asio::ip::make_address(s, ec);
        if (ec) {
            *error = QStringLiteral("%1 is no IP address").arg(QString::fromStdString(s));
            return false;
        }
        e.sources.push_back(a);
    }
    // The work guard goes in before the threads, so io.run does not return at once when no
    // terminal has work queued.
    e.work.emplace(e.io.get_executor());
    // At least one thread runs the loop even if the setting is zero.
    for (int i = 0; i < std::max(1, e.settings.threads); ++i)
        e.threads.emplace_back([&e] { e.io.run(); });
    return true;
}

void TerminalFleet::stop()
{
    if (!m_engine)
        return;
    Engine &e = *m_engine;
    // io.stop makes run return even with handlers pending, so the joins below do not wait for
    // them.
    e.work.reset();
    e.io.stop();
    for (std::thread &t : e.threads)
        t.join();
    e.threads.clear();
    // The terminals go before the event loop they belong to; the handlers still queued hold
    // them too and go with the loop.
    m_terminals.clear();
    m_engine.reset();
}

// The returned index is the terminal's place in the fleet and the handle for report,
// answerLocation and upload.
int TerminalFleet::add(const Vehicle &vehicle)
{
    Engine &e = *m_engine;
    const int index = int(m_terminals.size());
    // A separate seeded stream picks the edition, so the same seed gives each index the same
    // edition.
    std::minstd_rand rng(e.settings.seed * 104729u + quint32(index));
    // Weights are for 2011, 2013 and 2019. With {1, 2, 7} the total is 10: a pick of 0 gives 2011,
    // 1–2 gives 2013, and 3–9 gives 2019.
    const int total = std::max(1, e.settings.editionWeights[0] + e.settings.editionWeights[1]
                                      + e.settings.editionWeights[2]);
    int pick = std::uniform_int_distribution<int>(0, total - 1)(rng);
    Jt808::Edition edition = Jt808::Edition::V2019;
    if (pick < e.settings.editionWeights[0])
        edition = Jt808::Edition::V2011;
    else if (pick < e.settings.editionWeights[0] + e.settings.editionWeights[1])
        edition = Jt808::Edition::V2013;
    // A SIM that does not parse as digits gives a default phone number rather than an error.
    const Jt808::PhoneNumber phone =
        Jt808::PhoneNumber::fromDigits(vehicle.sim).value_or(Jt808::PhoneNumber{});
    // A number longer than twelve digits fits only a 2019 head.
    if (!phone.fitsShortForm())
        edition = Jt808::Edition::V2019;
    auto t = std::make_shared<Terminal>(e, index, vehicle, edition, phone);
    m_terminals.push_back(t);
    // The first connect has no delay of its own but still waits for a pacing slot.
    t->onStrand([](Terminal &self) { self.scheduleConnect(Clock::duration::zero()); });
    return index;
}

Jt808::Edition TerminalFleet::editionOf(int index) const
{
    // Read off the strand: edition is const after construction.
    return m_terminals[size_t(index)]->edition;
}

void TerminalFleet::report(int index, const Jt808::LocationReport &report)
{
    // The position is captured by value and handled on the terminal's strand; while off line it is
    // kept for a later blind-area batch.
    m_terminals[size_t(index)]->onStrand([report](Terminal &t) { t.report(report); });
}

void TerminalFleet::answerLocation(int index, quint16 flow, const Jt808::LocationReport &report)
{
    m_terminals[size_t(index)]->onStrand([flow, report](Terminal &t) {
        // An answer arriving after the link went away is dropped.
        if (t.state != Terminal::State::Online)
            return;
        Jt808::LocationAnswer a;
        a.replyFlow = flow;
        a.location = report;
        t.sendBody(a);
        ++t.engine.commands;
    });
}

void TerminalFleet::upload(int index, const QList<Jt808::MediaData> &media)
{
    // Runs on the strand; photos given to a terminal that is off line are discarded there.
    m_terminals[size_t(index)]->onStrand([media](Terminal &t) { t.upload(media); });
}

TerminalFleet::Stats TerminalFleet::stats() const
{
    // Each counter is read separately, so the figures need not form one consistent moment.
    const Engine &e = *m_engine;
    Stats s;
    s.terminals = qint64(m_terminals.size());
    s.connected = e.connected.load();
    s.authenticated = e.authenticated.load();
    s.reports = e.reports.load();
    s.blindReports = e.blindReports.load();
    s.commands = e.commands.load();
    s.photos = e.photos.load();
    s.refused = e.refused.load();
    s.connectFailures = e.connectFailures.load();
    return s;
}
