/*
 * Runs a JT808 terminal server: an Asio engine on its own threads accepts TCP links, splits their
 * bytes into frames, joins sub-packages, checks registration and authentication, answers each
 * message and turns what it learns into events. All engine state lives on one strand, so it needs
 * no lock of its own. Events cross to the owning QObject through a mutex-guarded queue that
 * drain() empties on the object's thread and turns into signals. The same mutex guards the
 * directory snapshot, the code digests and the per-vehicle flow counters, which both sides use.
 * listen() must succeed before send() does anything, and the destructor stops the engine and joins
 * its threads.
 */
#include "terminalserver.h"

#include "jt808frame.h"
#include "jt808messages.h"

#include <QLoggingCategory>
#include <QMetaObject>
#include <QCryptographicHash>
#include <QRandomGenerator>

#include <asio.hpp>

#include <chrono>
#include <deque>
#include <thread>
#include <unordered_map>

// Every log entry of this file goes through this category, so it can be filtered as one.
Q_LOGGING_CATEGORY(lcTerminal, "fleetd.terminal")

namespace {

using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// A few log entries per peer and minute: a terminal sending garbage does not flood the log.
class LogWindow
{
public:
    // Counts entries per key within a one-minute window that starts at the first call after the
    // previous window ran out, and refuses the fourth and later entries of a key in that window.
    // Example: a peer logging five times in 20 seconds gets true, true, true, false, false.
    bool allow(const std::string &peer)
    {
        const auto now = Clock::now();
        if (now - m_start > std::chrono::minutes(1)) {
            m_start = now;
            m_counts.clear();
        }
        // Past 10000 distinct keys every entry is refused until the window resets, so the map
        // stops growing at about that size.
        if (m_counts.size() > 10000)
            return false;
        return ++m_counts[peer] <= 3;
    }

private:
    Clock::time_point m_start = Clock::now();
    std::unordered_map<std::string, int> m_counts;
};

} // namespace

// The Asio side: the acceptor, the connections and their sessions, all on the engine's threads
// (one strand: the sessions' state needs no lock).
class TerminalServer::Engine
{
public:
    // One TCP link's state, touched only on the strand. It is held by the connections table and by
    // each pending read or write handler, so it lives until all of them let go.
    struct Connection : std::enable_shared_from_this<Connection>
    {
        Connection(Engine &engine, tcp::socket socket, int serial)
            : engine(engine)
            , socket(std::move(socket))
            , serial(serial)
        {
        }
        Engine &engine;
        tcp::socket socket;
        int serial;
        // "address:port", or just the address ("?" included) when the remote end could not be
        // read.
        std::string peer;
        std::string address; // the peer without its port
        Jt808::FrameReader reader;
        std::array<char, 4096> buffer{};
        // Frames waiting to be written, in order; the front one is the one being written and stays
        // in place until its write completes.
        std::deque<QByteArray> unsent;
        // Sum of the sizes in unsent, checked against maxUnsentBytes on every write().
        qsizetype unsentBytes = 0;
        // True while an async_write is pending, so at most one is in flight per link.
        bool writing = false;
        // Set once by close(); every handler checks it first and drops its result.
        bool closed = false;
        // Renewed on every successful read, bad bytes included; the sweep compares it with the
        // silence timeout.
        Clock::time_point lastSeen = Clock::now();
        // Once registered or authenticated: the terminal's number, edition and vehicle.
        Jt808::Head head; // the last head it sent (edition, protocol version, phone)
        // Non-zero only once authenticated; from then on sendTo takes flow numbers from the
        // vehicle's shared counter.
        int vehicleId = 0;
        bool authenticated = false;
        quint16 ownFlow = 0; // before authentication, when no vehicle's counter applies
        // The edition its bodies are written in: the 2011 and 2013 editions share the head, and
        // only the registration tells them apart (kept by number for later connections).
        Jt808::Edition edition = Jt808::Edition::V2013;
    };

    // Members are built in declaration order: io comes before strand, acceptor and sweep, which
    // all need it.
    Engine(TerminalServer &owner, const Settings &settings)
        : owner(owner)
        , settings(settings)
        , assembler(settings.subpackages)
        , strand(asio::make_strand(io))
        , acceptor(strand)
        , sweep(strand)
    {
    }

    // Opens, binds and listens in that order, stopping at the first error. The port reported is
    // the one actually bound, so a configured port of 0 yields the system's choice. Only once the
    // acceptor works are the accept loop and the sweep started and the threads launched, each
    // running io until it has no work left; one thread runs even when settings.threads is 0 or
    // negative.
    bool listen(QString *error, quint16 *port)
    {
        asio::error_code ec;
        const auto address = asio::ip::make_address(settings.address.toString().toStdString(), ec);
        if (ec) {
            *error = QStringLiteral("bad address %1").arg(settings.address.toString());
            return false;
        }
        const tcp::endpoint endpoint(address, settings.port);
        acceptor.open(endpoint.protocol(), ec);
        if (!ec)
            acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
        if (!ec)
            acceptor.bind(endpoint, ec);
        if (!ec)
            acceptor.listen(asio::socket_base::max_listen_connections, ec);
        if (ec) {
            *error = QString::fromStdString(ec.message());
            return false;
        }
        *port = acceptor.local_endpoint().port();
        accept();
        armSweep();
        for (int i = 0; i < std::max(1, settings.threads); ++i)
            threads.emplace_back([this] { io.run(); });
        return true;
    }

    // Runs the teardown on the strand, then waits for the threads. With the acceptor closed, the
    // timer cancelled and every socket closed, the pending handlers finish with errors and queue
    // no new work, so io.run() returns and the joins end. It joins the engine's threads, so it
    // cannot be called from one of them.
    void stop()
    {
        asio::post(strand, [this] {
            asio::error_code ec;
            acceptor.close(ec);
            sweep.cancel();
            for (auto &[serial, c] : connections)
                c->socket.close(ec);
            connections.clear();
            byVehicle.clear();
        });
        for (std::thread &t : threads)
            t.join();
        threads.clear();
    }

    // Each accepted socket gets a strand of its own, but adopt() and every handler after it run on
    // the engine's strand. Any error but operation_aborted (the acceptor closed) is followed by
    // another accept, so one failed accept does not end the loop.
    void accept()
    {
        acceptor.async_accept(asio::make_strand(io), [this](asio::error_code ec, tcp::socket socket) {
            if (ec == asio::error::operation_aborted)
                return;
            if (!ec)
                asio::post(strand, [this, s = std::move(socket)]() mutable { adopt(std::move(s)); });
            accept();
        });
    }

    // What the log budget counts a connection's entries by: the terminal once it is known, its
    // address before (a flood from one address over many connections is one budget).
    static std::string logKey(const Connection &c)
    {
        return c.authenticated ? "terminal " + std::to_string(c.vehicleId) : c.address;
    }

    // Refuses the socket when either the total or this address's count has reached its limit.
    // Otherwise it gives the socket the next serial, which names it in every table and event,
    // counts it against its address and starts reading. Sockets whose remote end could not be read
    // all count as "?", so they share one per-address limit.
    void adopt(tcp::socket socket)
    {
        asio::error_code ec;
        const auto remote = socket.remote_endpoint(ec);
        const std::string address = ec ? std::string("?") : remote.address().to_string();
        if (int(connections.size()) >= settings.maxConnections
            || perAddress[address] >= settings.maxConnectionsPerAddress) {
            if (log.allow(address))
                qCWarning(lcTerminal).noquote() << QString::fromStdString(address)
                                               << "terminal connection refused: too many connections";
            socket.close(ec);
            return;
        }
        auto c = std::make_shared<Connection>(*this, std::move(socket), ++serials);
        c->peer = ec ? address : address + ":" + std::to_string(remote.port());
        c->address = address;
        ++perAddress[address];
        connections.emplace(c->serial, c);
        read(c);
    }

    // One read at a time per link: the next read starts only after the bytes are fed to the frame
    // reader, and never once a frame has closed the link. The handler's copy of c keeps the
    // connection alive while the read is pending; any read error, end of stream included, closes
    // it without a log entry.
    void read(const std::shared_ptr<Connection> &c)
    {
        c->socket.async_read_some(asio::buffer(c->buffer),
                                  asio::bind_executor(strand, [this, c](asio::error_code ec, std::size_t n) {
                                      if (c->closed)
                                          return;
                                      if (ec) {
                                          close(c, nullptr);
                                          return;
                                      }
                                      c->lastSeen = Clock::now();
                                      c->reader.feed(QByteArrayView(c->buffer.data(), qsizetype(n)),
                                                     [&](const Jt808::FrameEvent &e) { onFrame(c, e); });
                                      if (!c->closed)
                                          read(c);
                                  }));
    }

    // Bad framing and bad heads are logged within the budget and dropped without an answer, and
    // the link stays open. The head of every good frame becomes the connection's last head, from
    // which later replies and commands copy edition, version and phone, even before
    // authentication.
    void onFrame(const std::shared_ptr<Connection> &c, const Jt808::FrameEvent &e)
    {
        if (c->closed)
            return;
        if (e.kind == Jt808::FrameEvent::Kind::Error) {
            if (log.allow(logKey(*c)))
                qCWarning(lcTerminal).noquote() << QString::fromStdString(c->peer) << "sent a bad frame:"
                                                << Jt808::frameErrorText(e.error);
            return;
        }
        Jt808::Frame frame;
        QString why;
        if (!Jt808::parseFrame(e.bytes, frame, &why)) {
            if (log.allow(logKey(*c)))
                qCWarning(lcTerminal).noquote() << QString::fromStdString(c->peer) << "sent a bad head:" << why;
            return;
        }
        c->head = frame.head;
        if (frame.head.subpackage) {
            subpackage(c, frame);
            return;
        }
        handle(c, frame);
    }

    // One package of a long message (a photo): kept until the message is whole, then handled as
    // if it had come in one frame. Packages that are missing once the last one came are asked
    // for at once; the sweep asks again for those of a message that went quiet.
    void subpackage(const std::shared_ptr<Connection> &c, const Jt808::Frame &frame)
    {
        // Only authenticated terminals may send long messages; each package from an unknown
        // terminal gets its own Failed reply.
        if (!c->authenticated) {
            reply(c, frame.head, Jt808::Result::Failed);
            return;
        }
        // Timestamps are steady-clock milliseconds, the same scale the sweep passes to tick().
        const Jt808::SubpackageAssembler::Added added = assembler.add(frame.head, frame.body, nowMs());
        switch (added.outcome) {
        case Jt808::SubpackageAssembler::Outcome::Duplicate:
            return;
        case Jt808::SubpackageAssembler::Outcome::Stored:
            // Stored packages get no reply of their own; when the assembler reports gaps, a
            // retransmission request names them by the first package's flow number.
            if (!added.missing.isEmpty())
                requestMissing(c, added.key.firstFlow, added.missing);
            return;
        case Jt808::SubpackageAssembler::Outcome::Refused:
            // Once a message: the refusal of its first package says why, the rest go quietly.
            if (!added.repeated) {
                if (log.allow(logKey(*c)))
                    qCWarning(lcTerminal).noquote()
                        << QString::fromStdString(c->peer) << "long message refused:" << added.reason;
                reply(c, frame.head, Jt808::Result::Failed);
            }
            return;
        // The joined message takes the first package's flow number, so the reply refers to the
        // message the terminal started; the length field saturates at 0xffff for bodies longer
        // than it can hold.
        case Jt808::SubpackageAssembler::Outcome::Complete: {
            Jt808::Frame whole;
            whole.head = frame.head;
            whole.head.subpackage = false;
            whole.head.packageTotal = whole.head.packageIndex = 0;
            whole.head.flowNumber = added.key.firstFlow;
            whole.head.bodyLength = quint16(std::min<qsizetype>(added.body.size(), 0xffff));
            whole.body = added.body; // `added` outlives the call
            handle(c, whole);
            return;
        }
        }
    }

    // Encoded in the connection's body edition and sent with its last head; when encoding fails
    // nothing is sent.
    void requestMissing(const std::shared_ptr<Connection> &c, quint16 firstFlow,
                        const QList<quint16> &missing)
    {
        Jt808::RetransmissionRequest request;
        request.firstFlow = firstFlow;
        request.packageIds = missing;
        QByteArray body;
        if (Jt808::encode(request, bodyEdition(c, c->head), body))
            sendTo(c, c->head, Jt808::Msg::RetransmissionRequest, body);
    }

    // Milliseconds since the steady clock's own epoch: meaningful only as differences, such as the
    // ages the assembler measures.
    static qint64 nowMs()
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
    }

    // A bad body: the terminal is told, the log hears of it a few times a minute at most.
    void badBody(const std::shared_ptr<Connection> &c, const Jt808::Head &head, const QString &why)
    {
        if (log.allow(logKey(*c)))
            qCWarning(lcTerminal).noquote()
                << QString::fromStdString(c->peer)
                << QStringLiteral("sent a bad body of 0x%1:").arg(head.messageId, 4, 16, QLatin1Char('0'))
                << why;
        reply(c, head, Jt808::Result::BadMessage);
    }

    // Hands the raw body to the owner, copied out of the frame and tagged with the body edition so
    // the receiver can decode it.
    void postMessage(const std::shared_ptr<Connection> &c, const Jt808::Frame &frame)
    {
        Event ev;
        ev.kind = Event::Message;
        ev.vehicleId = c->vehicleId;
        ev.connection = c->serial;
        ev.messageId = frame.head.messageId;
        ev.flow = frame.head.flowNumber;
        ev.body = frame.body.toByteArray();
        ev.edition = bodyEdition(c, frame.head);
        owner.post(std::move(ev));
    }

    // Dispatches a whole message. Registration and authentication are taken on any link;
    // everything else needs an authenticated one and is decoded in bodyEdition(). Most messages
    // get a general reply: Ok when handled, BadMessage when the body does not decode, Unsupported
    // for an unknown id. Answers from the terminal (location, parameter and camera answers,
    // general replies) get none, and media data gets a media reply instead.
    void handle(const std::shared_ptr<Connection> &c, const Jt808::Frame &frame)
    {
        QString why;
        switch (frame.head.messageId) {
        case Jt808::Msg::Registration:
            registration(c, frame);
            return;
        case Jt808::Msg::Authentication:
            authentication(c, frame);
            return;
        default:
            break;
        }
        if (!c->authenticated) {
            // Nothing but registration and authentication before the terminal is known.
            reply(c, frame.head, Jt808::Result::Failed);
            return;
        }
        const Jt808::Edition edition = bodyEdition(c, frame.head);
        switch (frame.head.messageId) {
        case Jt808::Msg::Heartbeat:
            reply(c, frame.head, Jt808::Result::Ok);
            return;
        // The code is forgotten before closing, so a later authentication with it fails; close()
        // then reports the vehicle off line.
        case Jt808::Msg::Deregistration: {
            reply(c, frame.head, Jt808::Result::Ok);
            owner.forgetCode(frame.head.phone);
            close(c, "deregistered");
            return;
        }
        case Jt808::Msg::Location: {
            Location l;
            l.vehicleId = c->vehicleId;
            if (!Jt808::decode(frame.body, edition, l.report, &why)) {
                reply(c, frame.head, Jt808::Result::BadMessage);
                return;
            }
            reply(c, frame.head, Jt808::Result::Ok);
            postLocation(c, std::move(l));
            return;
        }
        case Jt808::Msg::LocationBatch: {
            Jt808::LocationBatch batch;
            if (!Jt808::decode(frame.body, edition, batch, &why)) {
                reply(c, frame.head, Jt808::Result::BadMessage);
                return;
            }
            reply(c, frame.head, Jt808::Result::Ok);
            // One reply covers the whole batch; each report becomes a position event of its own,
            // marked blindArea when the batch is of that type.
            for (Jt808::LocationReport &r : batch.reports) {
                Location l;
                l.vehicleId = c->vehicleId;
                l.report = std::move(r);
                l.blindArea = batch.type == Jt808::LocationBatch::BlindArea;
                postLocation(c, std::move(l));
            }
            return;
        }
        // An answer to a location query: no reply is sent, and answerFlow carries the flow number
        // of the query it answers.
        case Jt808::Msg::LocationAnswer: {
            Jt808::LocationAnswer answer;
            if (!Jt808::decode(frame.body, edition, answer, &why)) {
                reply(c, frame.head, Jt808::Result::BadMessage);
                return;
            }
            Location l;
            l.vehicleId = c->vehicleId;
            l.report = std::move(answer.location);
            l.answer = true;
            l.answerFlow = answer.replyFlow;
            postLocation(c, std::move(l));
            return;
        }
        case Jt808::Msg::TerminalReply: {
            // A general reply that does not decode is dropped: no answer, no log, no event.
            Jt808::TerminalReply r;
            if (!Jt808::decode(frame.body, edition, r, &why))
                return;
            Event ev;
            ev.kind = Event::Reply;
            ev.vehicleId = c->vehicleId;
            ev.connection = c->serial;
            ev.replyFlow = r.replyFlow;
            ev.replyId = r.replyId;
            ev.result = r.result;
            owner.post(std::move(ev));
            return;
        }
        case Jt808::Msg::ParameterAnswer: {
            // Answers get no reply of their own; a bad one is only logged.
            Jt808::ParameterAnswer answer;
            if (!Jt808::decode(frame.body, edition, answer, &why)) {
                if (log.allow(logKey(*c)))
                    qCWarning(lcTerminal).noquote()
                        << QString::fromStdString(c->peer) << "sent a bad parameter answer:" << why;
                return;
            }
            postMessage(c, frame);
            return;
        }
        case Jt808::Msg::CameraReply: {
            Jt808::CameraReply answer;
            if (!Jt808::decode(frame.body, edition, answer, &why)) {
                if (log.allow(logKey(*c)))
                    qCWarning(lcTerminal).noquote()
                        << QString::fromStdString(c->peer) << "sent a bad camera answer:" << why;
                return;
            }
            postMessage(c, frame);
            return;
        }
        case Jt808::Msg::MediaEvent: {
            Jt808::MediaEvent event;
            if (!Jt808::decode(frame.body, edition, event, &why)) {
                badBody(c, frame.head, why);
                return;
            }
            reply(c, frame.head, Jt808::Result::Ok);
            return;
        }
        case Jt808::Msg::MediaData: {
            Jt808::MediaData data;
            if (!Jt808::decode(frame.body, edition, data, &why)) {
                badBody(c, frame.head, why);
                return;
            }
            // Every package arrived: the media id alone says so.
            Jt808::MediaDataReply done;
            done.mediaId = data.mediaId;
            QByteArray body;
            Jt808::encode(done, edition, body);
            sendTo(c, frame.head, Jt808::Msg::MediaDataReply, body);
            postMessage(c, frame);
            return;
        }
        case Jt808::Msg::DriverIdentity: {
            Jt808::DriverIdentity identity;
            if (!Jt808::decode(frame.body, edition, identity, &why)) {
                badBody(c, frame.head, why);
                return;
            }
            reply(c, frame.head, Jt808::Result::Ok);
            postMessage(c, frame);
            return;
        }
        default:
            reply(c, frame.head, Jt808::Result::Unsupported);
            return;
        }
    }

    // Registering does not authenticate: it answers with a result and, for a number in the
    // directory, a fresh code whose digest replaces the kept one, so any earlier code stops
    // matching. Registrations are counted per address in the sweep's window; past the limit the
    // link closes without a reply.
    void registration(const std::shared_ptr<Connection> &c, const Jt808::Frame &frame)
    {
        // The address is the peer up to its last colon, so an IPv6 address keeps its own colons
        // and "?" stays whole.
        const std::string address = c->peer.substr(0, c->peer.rfind(':'));
        if (++registrations[address] > settings.maxRegistrationsPerMinute) {
            if (log.allow(address))
                qCWarning(lcTerminal).noquote() << QString::fromStdString(address)
                                               << "registers too often; its connection is closed";
            close(c, nullptr);
            return;
        }
        Jt808::RegistrationReply answer;
        answer.replyFlow = frame.head.flowNumber;
        const QByteArray phone = TerminalServer::phoneKey(frame.head.phone.digits());
        // Looked up in the current directory snapshot; 0 means the number is not in the fleet.
        const int vehicleId = owner.directory()->vehicleByPhone.value(phone, 0);
        if (vehicleId == 0) {
            answer.result = Jt808::RegistrationResult::NoSuchTerminal;
            if (log.allow(logKey(*c)))
                qCInfo(lcTerminal).noquote() << QString::fromStdString(c->peer) << "registration of unknown number"
                                             << phone;
        } else {
            answer.result = Jt808::RegistrationResult::Ok;
            answer.authCode = owner.codeFor(frame.head.phone);
            // Numbers of the fleet only, so the map is as big as the fleet at most.
            const Jt808::Edition edition = Jt808::registrationEdition(frame.head, frame.body);
            registeredEditions[phone.toStdString()] = edition;
            c->edition = edition;
        }
        QByteArray body;
        // The reply is written in the head's edition, not in bodyEdition().
        Jt808::encode(answer, frame.head.edition, body);
        sendTo(c, frame.head, Jt808::Msg::RegistrationReply, body);
    }

    // Succeeds only when the body decodes, the number is in the directory and the code's digest
    // matches the kept one; otherwise a Failed reply goes out and the link stays open. On success
    // the link records its vehicle and edition, takes the vehicle's entry in byVehicle, gets an Ok
    // reply, and an Online event goes to the owner.
    void authentication(const std::shared_ptr<Connection> &c, const Jt808::Frame &frame)
    {
        Jt808::Authentication auth;
        const QByteArray phone = TerminalServer::phoneKey(frame.head.phone.digits());
        const int vehicleId = owner.directory()->vehicleByPhone.value(phone, 0);
        // The && chain stops early: a body that does not decode is never checked against the
        // codes.
        const bool ok = Jt808::decode(frame.body, frame.head.edition, auth) && vehicleId != 0
                        && owner.codeMatches(frame.head.phone, auth.code);
        if (!ok) {
            if (log.allow(logKey(*c)))
                qCInfo(lcTerminal).noquote() << QString::fromStdString(c->peer) << "authentication refused for"
                                             << phone;
            reply(c, frame.head, Jt808::Result::Failed);
            return;
        }
        // The newer authenticated connection wins: a link lost without a goodbye still looks
        // open until its silence runs out, and the terminal must not be locked out meanwhile.
        if (auto old = byVehicle.find(vehicleId); old != byVehicle.end() && old->second != c->serial) {
            if (auto it = connections.find(old->second); it != connections.end()) {
                const std::shared_ptr<Connection> previous = it->second;
                // offline=false: the vehicle stays on line for the owner, and its half-joined
                // messages are kept for this link.
                close(previous, "replaced by a new connection of the same terminal", false);
            }
        }
        c->authenticated = true;
        c->vehicleId = vehicleId;
        // A 2019 head decides by itself; otherwise the edition registered for this number counts,
        // even from an earlier connection; with neither, 2013.
        if (frame.head.edition == Jt808::Edition::V2019)
            c->edition = Jt808::Edition::V2019;
        else if (auto known = registeredEditions.find(phone.toStdString()); known != registeredEditions.end())
            c->edition = known->second;
        else
            c->edition = Jt808::Edition::V2013;
        byVehicle[vehicleId] = c->serial;
        reply(c, frame.head, Jt808::Result::Ok);
        Event ev;
        ev.kind = Event::Online;
        ev.vehicleId = vehicleId;
        ev.connection = c->serial;
        ev.edition = c->edition;
        owner.post(std::move(ev));
    }

    // The edition of a body from this connection: a 2019 head says so itself; otherwise what
    // the registration (or the last one of this number) said.
    static Jt808::Edition bodyEdition(const std::shared_ptr<Connection> &c, const Jt808::Head &head)
    {
        return head.edition == Jt808::Edition::V2019 ? Jt808::Edition::V2019 : c->edition;
    }

    // Wraps a position in an event; when the queue is full, post() drops these first.
    void postLocation(const std::shared_ptr<Connection> &c, Location l)
    {
        Event ev;
        ev.kind = Event::Position;
        ev.vehicleId = c->vehicleId;
        ev.connection = c->serial;
        ev.location = std::move(l);
        owner.post(std::move(ev));
    }

    // The platform's general reply to a terminal's message.
    void reply(const std::shared_ptr<Connection> &c, const Jt808::Head &to, quint8 result)
    {
        // Echoes the flow number and id of the message it answers and is written in that head's
        // edition; result is a code from Jt808::Result.
        Jt808::PlatformReply r;
        r.replyFlow = to.flowNumber;
        r.replyId = to.messageId;
        r.result = result;
        QByteArray body;
        Jt808::encode(r, to.edition, body);
        sendTo(c, to, Jt808::Msg::PlatformReply, body);
    }

    // A message to the terminal in the edition and with the number of the head it sent last.
    void sendTo(const std::shared_ptr<Connection> &c, const Jt808::Head &like, quint16 messageId,
                QByteArrayView body, std::optional<quint16> flow = std::nullopt)
    {
        Jt808::Head head;
        head.messageId = messageId;
        head.edition = like.edition;
        head.protocolVersion = like.protocolVersion;
        head.phone = like.phone;
        // The flow number comes from, in order: the one given (reserved by
        // TerminalServer::send()), the vehicle's shared counter once authenticated, or the link's
        // own counter before that, which wraps from 65535 to 0.
        head.flowNumber = flow ? *flow : (c->vehicleId ? owner.nextFlow(c->vehicleId) : c->ownFlow++);
        QByteArray frame;
        // Bodies up to kMaxBodyLength go as one frame; longer ones are split by appendMessage,
        // which counts as written only when it produced at least one frame.
        const bool written = body.size() <= Jt808::kMaxBodyLength ? Jt808::appendFrame(frame, head, body)
                                                                  : Jt808::appendMessage(frame, head, body) > 0;
        if (!written)
            return;
        write(c, std::move(frame));
    }

    // Queues before checking the limit, so the frame that pushes unsentBytes past maxUnsentBytes
    // closes the link. When a write is already in flight, its completion picks this frame up.
    void write(const std::shared_ptr<Connection> &c, QByteArray bytes)
    {
        if (c->closed)
            return;
        c->unsentBytes += bytes.size();
        c->unsent.push_back(std::move(bytes));
        if (c->unsentBytes > settings.maxUnsentBytes) {
            close(c, "does not read what it is sent");
            return;
        }
        if (!c->writing)
            writeNext(c);
    }

    // The buffer points into the deque's front; std::deque keeps its elements in place on
    // push_back, so frames queued meanwhile do not move it, and it is popped only after its write
    // completes.
    void writeNext(const std::shared_ptr<Connection> &c)
    {
        if (c->unsent.empty() || c->closed) {
            c->writing = false;
            return;
        }
        c->writing = true;
        const QByteArray &front = c->unsent.front();
        asio::async_write(c->socket, asio::buffer(front.constData(), size_t(front.size())),
                          asio::bind_executor(strand, [this, c](asio::error_code ec, std::size_t) {
                              if (c->closed)
                                  return;
                              if (ec) {
                                  close(c, nullptr);
                                  return;
                              }
                              c->unsentBytes -= c->unsent.front().size();
                              c->unsent.pop_front();
                              writeNext(c);
                          }));
    }

    // By value: the connection is erased from the table here, and a reference into the table
    // would die with it.
    void close(std::shared_ptr<Connection> c, const char *why, bool offline = true)
    {
        // Closing twice does nothing, so handlers, the sweep and the send path may all close
        // without checking first.
        if (c->closed)
            return;
        c->closed = true;
        asio::error_code ec;
        // Pending reads and writes complete with errors; their handlers see closed and return.
        c->socket.close(ec);
        connections.erase(c->serial);
        const std::string address = c->peer.substr(0, c->peer.rfind(':'));
        // The count is erased when it reaches zero, so the map keeps only addresses with links
        // still open.
        if (auto it = perAddress.find(address); it != perAddress.end() && --it->second <= 0)
            perAddress.erase(it);
        if (why && log.allow(logKey(*c)))
            qCInfo(lcTerminal).noquote() << QString::fromStdString(c->peer) << "closed:" << why;
        if (c->authenticated) {
            // Only when this link is still the vehicle's: a link whose vehicle has moved to a
            // newer link leaves that one alone.
            if (auto it = byVehicle.find(c->vehicleId); it != byVehicle.end() && it->second == c->serial) {
                byVehicle.erase(it);
                // A message half joined dies with the terminal's link (a newer link of the same
                // terminal, taking over, keeps them).
                if (offline)
                    assembler.dropTerminal(c->head.phone);
                if (offline) {
                    Event ev;
                    ev.kind = Event::Offline;
                    ev.vehicleId = c->vehicleId;
                    ev.connection = c->serial;
                    owner.post(std::move(ev));
                }
            }
        }
    }

    // Every ten seconds: silent terminals are off line, and the registration counts start anew
    // each minute.
    void armSweep()
    {
        // A cancelled wait (from stop()) or any other error ends the cycle; otherwise the handler
        // re-arms itself at the end.
        sweep.expires_after(std::chrono::seconds(10));
        sweep.async_wait([this](asio::error_code ec) {
            if (ec)
                return;
            const auto now = Clock::now();
            // Silent links are collected first and closed afterwards, since close() erases from
            // the table being iterated.
            std::vector<std::shared_ptr<Connection>> silent;
            for (auto &[serial, c] : connections)
                if (now - c->lastSeen > std::chrono::seconds(settings.silenceTimeoutSec))
                    silent.push_back(c);
            for (auto &c : silent)
                close(c, "silent");
            // For each message the assembler reports as overdue: a dropped one is logged against
            // its terminal, or "?" when it is off line; a kept one with gaps gets a new
            // retransmission request if its terminal is on line.
            for (const Jt808::SubpackageAssembler::Overdue &o : assembler.tick(nowMs())) {
                const std::shared_ptr<Connection> c = connectionOf(o.key.phone);
                if (o.dropped) {
                    if (log.allow(c ? logKey(*c) : std::string("?")))
                        qCWarning(lcTerminal).noquote()
                            << QStringLiteral("long message 0x%1 of %2 given up: %3 packages missing")
                                   .arg(o.key.messageId, 4, 16, QLatin1Char('0'))
                                   .arg(QLatin1String(TerminalServer::phoneKey(o.key.phone.digits())))
                                   .arg(o.missing.size());
                } else if (c && !o.missing.isEmpty()) {
                    requestMissing(c, o.key.firstFlow, o.missing);
                }
            }
            // Example: with registrationsSince at 0 s, the sweep at 60 s finds exactly a minute
            // and waits, and the one at 70 s clears the counts, so a window lasts up to 70
            // seconds.
            if (now - registrationsSince > std::chrono::minutes(1)) {
                registrations.clear();
                registrationsSince = now;
            }
            armSweep();
        });
    }

    // The connection on line now of the terminal with this number, or none.
    std::shared_ptr<Connection> connectionOf(const Jt808::PhoneNumber &phone)
    {
        // Phone key to vehicle, vehicle to serial, serial to connection; a failed step at any
        // point gives null, and vehicle 0 is never in byVehicle.
        const int vehicleId =
            owner.directory()->vehicleByPhone.value(TerminalServer::phoneKey(phone.digits()), 0);
        const auto v = byVehicle.find(vehicleId);
        if (v == byVehicle.end())
            return nullptr;
        const auto it = connections.find(v->second);
        return it == connections.end() ? nullptr : it->second;
    }

    // From fleetd's loop: a message for a vehicle's terminal.
    void sendToVehicle(int vehicleId, quint16 messageId, QByteArray body, quint16 flow)
    {
        // Runs on the strand: a vehicle that went off line in the meantime gets nothing, and the
        // flow numbers reserved for it are not handed out again.
        asio::post(strand, [this, vehicleId, messageId, body = std::move(body), flow] {
            const auto v = byVehicle.find(vehicleId);
            if (v == byVehicle.end())
                return;
            const auto it = connections.find(v->second);
            if (it == connections.end())
                return;
            const std::shared_ptr<Connection> c = it->second; // a copy: a full send queue closes it
            sendTo(c, c->head, messageId, body, flow);
        });
    }

    TerminalServer &owner;
    Settings settings;
    Jt808::SubpackageAssembler assembler; // the strand's
    // Declared before strand, acceptor and sweep, which are built from it.
    asio::io_context io;
    asio::strand<asio::io_context::executor_type> strand;
    tcp::acceptor acceptor;
    asio::steady_timer sweep;
    std::vector<std::thread> threads;
    // Every open link by serial; besides pending handlers, the only owner of a connection.
    std::unordered_map<int, std::shared_ptr<Connection>> connections;
    std::unordered_map<int, int> byVehicle; // vehicle -> connection serial
    // Open links per remote address, checked against maxConnectionsPerAddress.
    std::unordered_map<std::string, int> perAddress;
    // Registrations per address in the current window, checked against maxRegistrationsPerMinute
    // and cleared by the sweep.
    std::unordered_map<std::string, int> registrations;
    // The edition each number registered with (2011 or 2013 share the head): phone key -> edition.
    std::unordered_map<std::string, Jt808::Edition> registeredEditions;
    // Start of the current registration window.
    Clock::time_point registrationsSince = Clock::now();
    // Last serial handed out; the first link gets 1.
    int serials = 0;
    LogWindow log;
};

// Only stores the settings; nothing listens until listen().
TerminalServer::TerminalServer(const Settings &settings, QObject *parent)
    : QObject(parent)
    , m_settings(settings)
{
}

// Stops the engine and joins its threads while the server they call back into still exists.
TerminalServer::~TerminalServer()
{
    if (m_engine)
        m_engine->stop();
}

// Builds a new engine and returns the bound port; on failure the engine is discarded, error is
// filled in when given, and 0 is returned.
quint16 TerminalServer::listen(QString *error)
{
    m_engine = std::make_unique<Engine>(*this, m_settings);
    QString why;
    if (!m_engine->listen(&why, &m_port)) {
        m_engine.reset();
        if (error)
            *error = why;
        return 0;
    }
    return m_port;
}

// Strips leading zeros but always keeps the last digit, then upper-cases. Example: "013800138000"
// gives "13800138000", and "000" stops at i = 2 and gives "0".
QByteArray TerminalServer::phoneKey(QByteArrayView digits)
{
    qsizetype i = 0;
    while (i + 1 < digits.size() && digits[i] == '0')
        ++i;
    return digits.sliced(i).toByteArray().toUpper();
}

// The snapshot is built outside the lock and swapped in under it; a lookup holding the previous
// snapshot keeps using it until it lets go.
void TerminalServer::setDirectory(Directory directory)
{
    auto next = std::make_shared<const Directory>(std::move(directory));
    const std::lock_guard lock(m_mutex);
    m_directory = std::move(next);
}

// Returns the current snapshot; callers read it without the lock.
std::shared_ptr<const TerminalServer::Directory> TerminalServer::directory() const
{
    const std::lock_guard lock(m_mutex);
    return m_directory;
}

// Replaces every kept digest at once, keyed by phone key.
void TerminalServer::setCodes(QHash<QByteArray, QByteArray> codes)
{
    const std::lock_guard lock(m_mutex);
    m_codes = std::move(codes);
}

// Lower-case hex of the code's SHA-256, 64 characters; the same form is kept, compared in
// codeMatches() and published with CodeMade.
QByteArray TerminalServer::codeDigest(QByteArrayView code)
{
    return QCryptographicHash::hash(code, QCryptographicHash::Sha256).toHex();
}

QByteArray TerminalServer::codeFor(const Jt808::PhoneNumber &phone)
{
    const QByteArray key = phoneKey(phone.digits());
    // A new code at each registration (the terminal authenticates with the last one it got).
    // Only its digest is kept, here and in the store: what the store holds does not let anyone
    // authenticate as the terminal. 96 random bits: a fast digest is enough.
    quint32 words[3];
    QRandomGenerator::system()->fillRange(words);
    // 12 random bytes become 24 upper-case hex characters; the plain code is returned, and the
    // event carries only the digest.
    const QByteArray code = QByteArray(reinterpret_cast<const char *>(words), sizeof(words)).toHex().toUpper();
    const QByteArray digest = codeDigest(code);
    {
        const std::lock_guard lock(m_mutex);
        m_codes.insert(key, digest);
    }
    Event ev;
    ev.kind = Event::CodeMade;
    ev.body = key;
    ev.code = digest;
    post(std::move(ev));
    return code;
}

// An empty code, or a number with no kept digest, never matches. The digest is taken of the bytes
// as sent, so case matters: the code must come back exactly as issued.
bool TerminalServer::codeMatches(const Jt808::PhoneNumber &phone, QByteArrayView code) const
{
    if (code.isEmpty())
        return false;
    QByteArray kept;
    {
        const std::lock_guard lock(m_mutex);
        kept = m_codes.value(phoneKey(phone.digits()));
    }
    return !kept.isEmpty() && codeDigest(code) == kept;
}

// Publishes CodeForgotten only when a digest was actually removed.
void TerminalServer::forgetCode(const Jt808::PhoneNumber &phone)
{
    const QByteArray key = phoneKey(phone.digits());
    {
        const std::lock_guard lock(m_mutex);
        if (m_codes.remove(key) == 0)
            return;
    }
    Event ev;
    ev.kind = Event::CodeForgotten;
    ev.body = key;
    post(std::move(ev));
}

// Post-increment under the lock it shares with send(): a vehicle's first number is 0, and the
// counter wraps from 65535 to 0.
quint16 TerminalServer::nextFlow(int vehicleId)
{
    const std::lock_guard lock(m_mutex);
    return m_flows[vehicleId]++;
}

// Reads the owner-side view that drain() builds, which lags the engine by any events still queued.
bool TerminalServer::isOnline(int vehicleId) const
{
    return m_online.contains(vehicleId);
}

int TerminalServer::onlineCount() const { return int(m_online.size()); }

// Returns the first reserved flow number, or nullopt when there is no engine or the vehicle is not
// on line in drain()'s view. Example: an empty body reserves 1 number; a body of 2.5 times
// kMaxBodyLength reserves 3, so the next message starts 3 numbers later.
std::optional<quint16> TerminalServer::send(int vehicleId, quint16 messageId, QByteArray body)
{
    if (!m_engine || !m_online.contains(vehicleId))
        return std::nullopt;
    // A long body goes as sub-packages, each with a flow number of its own: all are taken
    // here, so that the next message does not reuse one.
    const int packages =
        int(std::max<qsizetype>(1, (body.size() + Jt808::kMaxBodyLength - 1) / Jt808::kMaxBodyLength));
    quint16 flow = 0;
    {
        const std::lock_guard lock(m_mutex);
        quint16 &next = m_flows[vehicleId];
        flow = next;
        next = quint16(next + packages);
    }
    m_engine->sendToVehicle(vehicleId, messageId, std::move(body), flow);
    return flow;
}

// Called from the engine's threads and from codeFor(). Only the first event after a drain queues a
// call to drain(); later ones join the queue until it runs.
void TerminalServer::post(Event event)
{
    bool wake = false;
    {
        const std::lock_guard lock(m_mutex);
        if (qsizetype(m_queue.size()) >= m_settings.maxQueuedEvents) {
            // The loop fell far behind: positions, photos and driver cards go; a terminal's
            // coming and going, its codes and its answers to commands are kept.
            const bool answer = event.kind == Event::Message
                                && (event.messageId == Jt808::Msg::ParameterAnswer
                                    || event.messageId == Jt808::Msg::CameraReply);
            if (event.kind == Event::Position || (event.kind == Event::Message && !answer)) {
                // Dropped events are only counted in m_dropped.
                ++m_dropped;
                return;
            }
        }
        m_queue.push_back(std::move(event));
        wake = !m_drainPosted;
        m_drainPosted = true;
    }
    if (wake)
        QMetaObject::invokeMethod(this, &TerminalServer::drain, Qt::QueuedConnection);
}

// Takes the whole queue under the lock and emits outside it, so slots never hold up the engine's
// threads. Consecutive positions go out as one locationsArrived batch; online, offline, reply and
// message events flush the batch first, so slots see positions and those events in the order they
// came.
void TerminalServer::drain()
{
    std::vector<Event> events;
    {
        const std::lock_guard lock(m_mutex);
        events.swap(m_queue);
        m_drainPosted = false;
    }
    QVector<Location> locations;
    const auto flush = [&] {
        if (!locations.isEmpty()) {
            Q_EMIT locationsArrived(locations);
            locations.clear();
        }
    };
    for (Event &e : events) {
        switch (e.kind) {
        case Event::Position:
            locations.append(std::move(e.location));
            break;
        case Event::Online:
            flush();
            // Records which connection is on line for the vehicle, for the Offline check below.
            m_online.insert(e.vehicleId, e.connection);
            m_editions.insert(e.vehicleId, e.edition);
            Q_EMIT terminalOnline(e.vehicleId);
            break;
        case Event::Offline:
            flush();
            // Only the connection that is on line now takes the vehicle off line.
            if (m_online.value(e.vehicleId) == e.connection) {
                m_online.remove(e.vehicleId);
                Q_EMIT terminalOffline(e.vehicleId);
            }
            break;
        case Event::Reply:
            flush();
            Q_EMIT terminalReplied(e.vehicleId, e.replyFlow, e.replyId, e.result);
            break;
        case Event::Message:
            flush();
            Q_EMIT messageArrived(e.vehicleId, e.messageId, e.flow, e.body, e.edition);
            break;
        case Event::CodeMade:
            Q_EMIT codeMade(e.body, e.code);
            break;
        case Event::CodeForgotten:
            Q_EMIT codeForgotten(e.body);
            break;
        }
    }
    // Positions after the last other event still go out in one final batch.
    flush();
}
