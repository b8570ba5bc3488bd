#include "terminalserver.h"

#include "jt808frame.h"
#include "jt808messages.h"

#include <QLoggingCategory>
#include <QMetaObject>
#include <QRandomGenerator>

#include <asio.hpp>

#include <chrono>
#include <deque>
#include <thread>
#include <unordered_map>

Q_LOGGING_CATEGORY(lcTerminal, "fleetd.terminal")

namespace {

using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// A few log entries per peer and minute: a terminal sending garbage does not flood the log.
class LogWindow
{
public:
    bool allow(const std::string &peer)
    {
        const auto now = Clock::now();
        if (now - m_start > std::chrono::minutes(1)) {
            m_start = now;
            m_counts.clear();
        }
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
        std::string peer;
        Jt808::FrameReader reader;
        std::array<char, 4096> buffer{};
        std::deque<QByteArray> unsent;
        qsizetype unsentBytes = 0;
        bool writing = false;
        bool closed = false;
        Clock::time_point lastSeen = Clock::now();
        // Once registered or authenticated: the terminal's number, edition and vehicle.
        Jt808::Head head; // the last head it sent (edition, protocol version, phone)
        int vehicleId = 0;
        bool authenticated = false;
        quint16 ownFlow = 0; // before authentication, when no vehicle's counter applies
    };

    Engine(TerminalServer &owner, const Settings &settings)
        : owner(owner)
        , settings(settings)
        , strand(asio::make_strand(io))
        , acceptor(strand)
        , sweep(strand)
    {
    }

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
        ++perAddress[address];
        connections.emplace(c->serial, c);
        read(c);
    }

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

    void onFrame(const std::shared_ptr<Connection> &c, const Jt808::FrameEvent &e)
    {
        if (c->closed)
            return;
        if (e.kind == Jt808::FrameEvent::Kind::Error) {
            if (log.allow(c->peer))
                qCWarning(lcTerminal).noquote() << QString::fromStdString(c->peer) << "sent a bad frame:"
                                                << Jt808::frameErrorText(e.error);
            return;
        }
        Jt808::Frame frame;
        QString why;
        if (!Jt808::parseFrame(e.bytes, frame, &why)) {
            if (log.allow(c->peer))
                qCWarning(lcTerminal).noquote() << QString::fromStdString(c->peer) << "sent a bad head:" << why;
            return;
        }
        c->head = frame.head;
        if (frame.head.subpackage) {
            // Split messages (multimedia data) are not taken yet: the terminal is told so.
            reply(c, frame.head, Jt808::Result::Unsupported);
            return;
        }
        const Jt808::Edition edition = frame.head.edition;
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
        switch (frame.head.messageId) {
        case Jt808::Msg::Heartbeat:
            reply(c, frame.head, Jt808::Result::Ok);
            return;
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
            for (Jt808::LocationReport &r : batch.reports) {
                Location l;
                l.vehicleId = c->vehicleId;
                l.report = std::move(r);
                l.blindArea = batch.type == Jt808::LocationBatch::BlindArea;
                postLocation(c, std::move(l));
            }
            return;
        }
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
        default:
            reply(c, frame.head, Jt808::Result::Unsupported);
            return;
        }
    }

    void registration(const std::shared_ptr<Connection> &c, const Jt808::Frame &frame)
    {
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
        const int vehicleId = owner.directory()->vehicleByPhone.value(phone, 0);
        if (vehicleId == 0) {
            answer.result = Jt808::RegistrationResult::NoSuchTerminal;
            if (log.allow(c->peer))
                qCInfo(lcTerminal).noquote() << QString::fromStdString(c->peer) << "registration of unknown number"
                                             << phone;
        } else {
            answer.result = Jt808::RegistrationResult::Ok;
            answer.authCode = owner.codeFor(frame.head.phone);
        }
        QByteArray body;
        Jt808::encode(answer, frame.head.edition, body);
        sendTo(c, frame.head, Jt808::Msg::RegistrationReply, body);
    }

    void authentication(const std::shared_ptr<Connection> &c, const Jt808::Frame &frame)
    {
        Jt808::Authentication auth;
        const QByteArray phone = TerminalServer::phoneKey(frame.head.phone.digits());
        const int vehicleId = owner.directory()->vehicleByPhone.value(phone, 0);
        const QByteArray code = owner.knownCode(frame.head.phone);
        const bool ok = Jt808::decode(frame.body, frame.head.edition, auth) && vehicleId != 0 && !code.isEmpty()
                        && auth.code == code;
        if (!ok) {
            if (log.allow(c->peer))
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
                close(previous, "replaced by a new connection of the same terminal", false);
            }
        }
        c->authenticated = true;
        c->vehicleId = vehicleId;
        byVehicle[vehicleId] = c->serial;
        reply(c, frame.head, Jt808::Result::Ok);
        Event ev;
        ev.kind = Event::Online;
        ev.vehicleId = vehicleId;
        ev.connection = c->serial;
        ev.edition = frame.head.edition;
        owner.post(std::move(ev));
    }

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
        head.flowNumber = flow ? *flow : (c->vehicleId ? owner.nextFlow(c->vehicleId) : c->ownFlow++);
        QByteArray frame;
        const bool written = body.size() <= Jt808::kMaxBodyLength ? Jt808::appendFrame(frame, head, body)
                                                                  : Jt808::appendMessage(frame, head, body) > 0;
        if (!written)
            return;
        write(c, std::move(frame));
    }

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
        if (c->closed)
            return;
        c->closed = true;
        asio::error_code ec;
        c->socket.close(ec);
        connections.erase(c->serial);
        const std::string address = c->peer.substr(0, c->peer.rfind(':'));
        if (auto it = perAddress.find(address); it != perAddress.end() && --it->second <= 0)
            perAddress.erase(it);
        if (why && log.allow(c->peer))
            qCInfo(lcTerminal).noquote() << QString::fromStdString(c->peer) << "closed:" << why;
        if (c->authenticated) {
            if (auto it = byVehicle.find(c->vehicleId); it != byVehicle.end() && it->second == c->serial) {
                byVehicle.erase(it);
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
        sweep.expires_after(std::chrono::seconds(10));
        sweep.async_wait([this](asio::error_code ec) {
            if (ec)
                return;
            const auto now = Clock::now();
            std::vector<std::shared_ptr<Connection>> silent;
            for (auto &[serial, c] : connections)
                if (now - c->lastSeen > std::chrono::seconds(settings.silenceTimeoutSec))
                    silent.push_back(c);
            for (auto &c : silent)
                close(c, "silent");
            if (now - registrationsSince > std::chrono::minutes(1)) {
                registrations.clear();
                registrationsSince = now;
            }
            armSweep();
        });
    }

    // From fleetd's loop: a message for a vehicle's terminal.
    void sendToVehicle(int vehicleId, quint16 messageId, QByteArray body, quint16 flow)
    {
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
    asio::io_context io;
    asio::strand<asio::io_context::executor_type> strand;
    tcp::acceptor acceptor;
    asio::steady_timer sweep;
    std::vector<std::thread> threads;
    std::unordered_map<int, std::shared_ptr<Connection>> connections;
    std::unordered_map<int, int> byVehicle; // vehicle -> connection serial
    std::unordered_map<std::string, int> perAddress;
    std::unordered_map<std::string, int> registrations;
    Clock::time_point registrationsSince = Clock::now();
    int serials = 0;
    LogWindow log;
};

TerminalServer::TerminalServer(const Settings &settings, QObject *parent)
    : QObject(parent)
    , m_settings(settings)
{
}

TerminalServer::~TerminalServer()
{
    if (m_engine)
        m_engine->stop();
}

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

QByteArray TerminalServer::phoneKey(QByteArrayView digits)
{
    qsizetype i = 0;
    while (i + 1 < digits.size() && digits[i] == '0')
        ++i;
    return digits.sliced(i).toByteArray().toUpper();
}

void TerminalServer::setDirectory(Directory directory)
{
    auto next = std::make_shared<const Directory>(std::move(directory));
    const std::lock_guard lock(m_mutex);
    m_directory = std::move(next);
}

std::shared_ptr<const TerminalServer::Directory> TerminalServer::directory() const
{
    const std::lock_guard lock(m_mutex);
    return m_directory;
}

QByteArray TerminalServer::codeFor(const Jt808::PhoneNumber &phone)
{
    const QByteArray key = phoneKey(phone.digits());
    const std::lock_guard lock(m_mutex);
    QByteArray &code = m_codes[key];
    if (code.isEmpty()) {
        // A code of its own for each terminal, kept for as long as fleetd runs (a terminal
        // refused after a restart registers again, as the protocol has it).
        quint32 words[3];
        QRandomGenerator::system()->fillRange(words);
        code = QByteArray(reinterpret_cast<const char *>(words), sizeof(words)).toHex().toUpper();
    }
    return code;
}

QByteArray TerminalServer::knownCode(const Jt808::PhoneNumber &phone) const
{
    const std::lock_guard lock(m_mutex);
    return m_codes.value(phoneKey(phone.digits()));
}

void TerminalServer::forgetCode(const Jt808::PhoneNumber &phone)
{
    const std::lock_guard lock(m_mutex);
    m_codes.remove(phoneKey(phone.digits()));
}

quint16 TerminalServer::nextFlow(int vehicleId)
{
    const std::lock_guard lock(m_mutex);
    return m_flows[vehicleId]++;
}

bool TerminalServer::isOnline(int vehicleId) const
{
    return m_online.contains(vehicleId);
}

int TerminalServer::onlineCount() const { return int(m_online.size()); }

std::optional<quint16> TerminalServer::send(int vehicleId, quint16 messageId, QByteArray body)
{
    if (!m_engine || !m_online.contains(vehicleId))
        return std::nullopt;
    const quint16 flow = nextFlow(vehicleId);
    m_engine->sendToVehicle(vehicleId, messageId, std::move(body), flow);
    return flow;
}

void TerminalServer::post(Event event)
{
    bool wake = false;
    {
        const std::lock_guard lock(m_mutex);
        if (qsizetype(m_queue.size()) >= m_settings.maxQueuedEvents) {
            // The loop fell far behind: positions go (the oldest first); a terminal's coming
            // and going and its answers are kept.
            if (event.kind == Event::Position) {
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
        }
    }
    flush();
}
