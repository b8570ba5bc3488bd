/*
 * Assembles and runs fleetd. start opens the place table and store, seeds a new store, then builds
 * the pictures, simulator, history writers, link server, query pool and service, an optional
 * cluster relay and an optional JT/T 808 terminal server, returning false with a reason at the
 * first failure. stop removes them largely in reverse, services before the simulator they use.
 * Signals carry edits from the query service and relay to the simulator, link server and
 * authenticator, send positions and records to the history writers, and let terminals that come on
 * line take vehicles over from the simulation. An hourly timer prunes old data.
 */
#include "fleetserver.h"

#include <QThread>

#include <cmath>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSaveFile>

Q_LOGGING_CATEGORY(lcServer, "fleetd")

FleetServer::FleetServer(const Options &options, QObject *parent)
    : QObject(parent)
    , m_options(options)
{
}

FleetServer::~FleetServer()
{
    // When stop already ran, every reset finds an empty pointer and m_history is empty, so this
    // call returns at once.
    stop();
}

bool FleetServer::stop()
{
    m_pruneTimer.stop();
    m_cluster.reset(); // it hands other nodes' reports to the link server
    // The services refer to the simulator and the store: they go first.
    m_terminals.reset(); // its signals reach the link server
    m_queryPool.reset(); // its threads call the query service
    m_query.reset();
    m_link.reset();
    m_auth.reset();
    m_simulator.reset();
    // No writer exists when start failed before creating one, or when stop already ran.
    if (m_history.empty())
        return true;
    // The pending count is read before the writers stop, since m_history is cleared afterwards.
    const qsizetype n = historyStats().pendingPositions;
    // The writers' last rounds write what is left.
    bool ok = true;
    for (auto &w : m_history)
        ok = w->stop() && ok;
    m_history.clear();
    if (ok && n > 0)
        qCInfo(lcServer) << "wrote the last" << n << "positions";
    return ok;
}

QString FleetServer::usersFile() const
{
    // The users file sits beside the store's files. Its base is filesBase when given, otherwise
    // what Store::fileBase derives from the database path, and ".users" is appended.
    return (m_options.filesBase.isEmpty() ? Store::fileBase(m_options.dbPath) : m_options.filesBase)
           + QStringLiteral(".users");
}

bool FleetServer::writeUsersFile(const QVector<Store::Credential> &users, QString *error)
{
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
    // write leaves the previous file as it was.
    QSaveFile f(usersFile());
    if (!f.open(QIODevice::WriteOnly)) {
        *error = QStringLiteral("cannot write %1: %2").arg(usersFile(), f.errorString());
        return false;
    }
    // Readable by its owner only: it holds the demo passwords in the clear.
    f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    for (const auto &u : users)
        f.write(QStringLiteral("demo user: %1 %2 level %3\n").arg(u.name, u.password).arg(u.level).toUtf8());
    if (!f.commit()) {
        *error = QStringLiteral("cannot write %1").arg(usersFile());
        return false;
    }
    // Permissions are set again by path, on the file the commit put in place.
    QFile::setPermissions(usersFile(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return true;
}

QStringList FleetServer::userLines() const
{
    QFile f(usersFile());
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QStringList out;
    // A missing or unreadable file gives an empty list; only lines beginning "demo user: " are
    // kept, trimmed of their line ending.
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("demo user: "))
            out.append(QString::fromUtf8(line.trimmed()));
    return out;
}

// Any source with these signals works: the query service for this node's edits and the cluster
// relay for other nodes'. Both therefore update the simulator, link server and authenticator in
// the same way.
template <class Source> void FleetServer::followEdits(Source *source)
{
    connect(source, &Source::fenceSaved, m_simulator.get(), &Simulator::setFence);
    connect(source, &Source::fenceRemoved, m_simulator.get(), &Simulator::removeFence);
    connect(source, &Source::companyListed, m_link.get(), &LinkServer::companyListed);
    connect(source, &Source::companyRemoved, m_link.get(), &LinkServer::companyRemoved);
    connect(source, &Source::vehicleSaved, m_link.get(), &LinkServer::vehicleSaved);
    connect(source, &Source::vehicleRemoved, m_link.get(), &LinkServer::vehicleRemoved);
    connect(source, &Source::userRemoved, m_link.get(), &LinkServer::userRemoved);
    // The logins remembered with a user's old password, role, company or vehicle set are
    // checked against the store again (the query service forgets its own node's at once).
    connect(source, &Source::userSaved, m_auth.get(), &Authenticator::forgetUser);
    connect(source, &Source::userRemoved, m_auth.get(), &Authenticator::forgetUser);
    connect(source, &Source::vehicleSaved, this, [this](int vehicleId) {
        // A vehicle added or changed may have a new SIM card number.
        refreshTerminalDirectory();
        // A vehicle new to a shared-out simulation is driven by the node whose share it is;
        // the others hear of it from there.
        const int index = m_simulator->indexOfVehicle(vehicleId);
        // In a cluster with simulation on, a new vehicle whose id falls to another node is marked
        // external, so it is driven only by the reports relayed from that node.
        if (index >= 0 && m_options.simulate && !simulatesVehicle(vehicleId))
            m_simulator->setExternal(index, true);
    });
    connect(source, &Source::vehicleRemoved, this, [this] { refreshTerminalDirectory(); });
}

bool FleetServer::start(QString *error)
{
    // The cluster settings are checked before anything is opened, so a bad setting fails without
    // creating a store.
    if (!m_options.cluster.natsUrl.isEmpty()) {
        // The nodes of a cluster share the store: one SQLite file cannot be shared.
        if (!Store::isPostgres(m_options.dbPath)) {
            *error = QStringLiteral("--nats needs a PostgreSQL store (--db postgresql://...), which the nodes "
                                    "of the cluster share; %1 is not one")
                         .arg(Store::describe(m_options.dbPath));
            return false;
        }
        // For example, with 3 nodes the valid indexes are 0, 1 and 2; index 3 or a node count of 0
        // is refused.
        if (m_options.cluster.nodes < 1 || m_options.cluster.nodeIndex < 0
            || m_options.cluster.nodeIndex >= m_options.cluster.nodes) {
            *error = QStringLiteral("the node index %1 is not below the node count %2")
                         .arg(m_options.cluster.nodeIndex)
                         .arg(m_options.cluster.nodes);
            return false;
        }
    }
    std::optional<PlaceTable> places = PlaceTable::load(m_options.placesFile);
    if (!places) {
        *error = QStringLiteral("cannot read the place table %1")
                     .arg(m_options.placesFile.isEmpty() ? QStringLiteral(":/MYDB/city") : m_options.placesFile);
        return false;
    }
    m_places = std::move(*places);

    m_store = std::make_unique<Store>(m_options.dbPath, m_options.dbPassword);
    // The store's own reason is read by arg() before *error is overwritten, so it ends up inside
    // the wrapped message.
    if (!m_store->open(error)) {
        *error = QStringLiteral("cannot open the store %1: %2").arg(Store::describe(m_options.dbPath), *error);
        return false;
    }

    // Homes of the demo fleet: the places within 300 km of Zhengzhou, central China.
    QVector<QPair<double, double>> homes;
    // within(lng, lat, 300) yields indexes into places(); the homes keep (lng, lat) in that order.
    for (int pos : m_places.within(113.65, 34.76, 300)) {
        const auto &p = m_places.places()[pos];
        homes.append({p.lng, p.lat});
    }

    if (!m_store->hasUsers()) {
        // A new store gets the explicit vehicle count when it is 0 or more, otherwise 100 for a
        // demo and 10 otherwise. For example, vehicles = -1 without demo seeds 10.
        const int n = m_options.vehicles >= 0 ? m_options.vehicles : (m_options.demo ? 100 : 10);
        // The users file is written before the store commits the users: a failed write
        // leaves no users whose passwords nobody knows.
        QString writeError;
        const auto users =
            m_store->seedDemo(n, m_options.seed, homes, [&](const QVector<Store::Credential> &u) {
                return writeUsersFile(u, &writeError);
            });
        if (!users) {
            *error = writeError.isEmpty()
                         ? QStringLiteral("cannot create the demo data in %1").arg(Store::describe(m_options.dbPath))
                         : writeError;
            return false;
        }
        m_createdStore = true;
        qCInfo(lcServer).noquote() << "created the store" << Store::describe(m_options.dbPath) << "with" << n
                                   << "vehicles";
    } else if (m_options.vehicles > 0) {
        if (!m_store->ensureVehicles(m_options.vehicles, m_options.seed, homes)) {
            *error = QStringLiteral("cannot add vehicles to %1").arg(Store::describe(m_options.dbPath));
            return false;
        }
    }
    // Pictures go to picturesDir when it is given, otherwise to the same file base as the users
    // file with ".pictures" appended.
    const QString picturesDir =
        m_options.picturesDir.isEmpty()
            ? (m_options.filesBase.isEmpty() ? Store::fileBase(m_options.dbPath) : m_options.filesBase)
                  + QStringLiteral(".pictures")
            : m_options.picturesDir;
    m_pictures = std::make_unique<PictureStore>(picturesDir);
    // The first prune runs now, because the hourly timer first fires an hour after start.
    prune();

    Simulator::Options sim = m_options.simulation;
    sim.intervalSec = m_options.intervalSec;
    sim.seed = m_options.seed;
    m_simulator = std::make_unique<Simulator>(m_places, m_store->vehicles(), sim);
    // History is simulated only for a store created in this run, with simulation on and a positive
    // minute count. For example, 30 minutes spans from now minus 1,800,000 ms to now.
    if (m_options.simulate && m_createdStore && m_options.historyMinutes > 0) {
        // A new demo store has something to replay and to query at once.
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        const Simulator::History past = m_simulator->simulateHistory(now - m_options.historyMinutes * 60000LL, now);
        // A failure to store the simulated history only logs a warning, and start goes on.
        if (!m_store->appendPositions(past.positions) || !m_store->addAlarms(past.alarms))
            qCWarning(lcServer) << "could not store the simulated history";
        else
            qCInfo(lcServer) << "simulated" << m_options.historyMinutes << "minutes of history:"
                             << past.positions.size() << "positions," << past.alarms.size() << "alarms";
    }

    // History goes to the store on threads of their own, each through its own connection.
    HistoryWriter::Settings history;
    history.storePath = m_options.dbPath;
    history.storePassword = m_options.dbPassword;
    history.intervalMs = m_options.historyFlushMs;
    // At least one writer is started, even when the option is 0 or negative.
    const int writers = std::max(1, m_options.historyWriters);
    // The pending-position cap is split over the writers, at least 1 each. For example, 100,000
    // with 4 writers gives 25,000 each; 3 with 4 writers gives 1 each, where integer division
    // would give 0.
    history.maxPositions = std::max<qsizetype>(1, m_options.maxPendingHistory / writers);
    for (int i = 0; i < writers; ++i) {
        m_history.push_back(std::make_unique<HistoryWriter>(history));
        if (!m_history.back()->start(error)) {
            *error = QStringLiteral("history writer: cannot open the store %1: %2")
                         .arg(Store::describe(m_options.dbPath), *error);
            // The writer that failed is dropped; writers started before it stay in m_history for
            // stop to end.
            m_history.pop_back();
            return false;
        }
    }

    LinkServer::Settings link = m_options.link;
    link.maxConnections = m_options.maxConnections;
    link.maxConnectionsPerAddress = m_options.maxConnectionsPerAddress;
    link.cipherKey = m_options.cipherKey;
    link.pictureDelayMs = m_options.pictureDelayMs;
    link.photoFailureRate = m_options.photoFailureRate;
    link.photoSeed = m_options.seed;
    link.maxBacklogBytes = m_options.maxBacklogBytes;
    link.stationCheckIntervalSec = m_options.stationCheckIntervalSec;
    m_auth = std::make_unique<Authenticator>(*m_store, m_options.auth);
    m_link = std::make_unique<LinkServer>(*m_store, *m_auth, *m_simulator, m_pictures.get(), link);
    if (!m_link->listen(m_options.listen, m_options.linkPort, error)) {
        *error = QStringLiteral("link server: ") + *error;
        return false;
    }
    // The fences and which terminals watch them, as the store keeps them.
    {
        // Store assignments name vehicle ids while the simulator works by terminal index. Vehicles
        // the simulator lacks give -1 and are skipped, as are fences it does not hold.
        QHash<int, int> terminalOf; // vehicle id -> terminal index
        for (int i = 0; i < m_simulator->terminals().size(); ++i)
            terminalOf.insert(m_simulator->terminals()[i].vehicleId, i);
        for (const Fencing::Fence &f : m_store->fences())
            m_simulator->setFence(f);
        for (const auto &[fenceId, vehicleId] : m_store->fenceAssignments()) {
            const int index = terminalOf.value(vehicleId, -1);
            if (index >= 0 && m_simulator->fence(fenceId))
                m_simulator->assignFences(index, {fenceId});
        }
    }
    HttpServer::Limits http = m_options.http;
    http.maxConnections = m_options.maxConnections;
    http.maxConnectionsPerAddress = m_options.maxConnectionsPerAddress;
    QueryPool::Settings pool;
    pool.storePath = m_options.dbPath;
    pool.storePassword = m_options.dbPassword;
    // The event loop keeps a core of its own: it carries every console's heartbeat.
    pool.workers = m_options.queryWorkers > 0 ? m_options.queryWorkers : std::max(1, QThread::idealThreadCount() - 1);
    pool.maxPerUser = std::max(1, m_options.queriesPerUser);
    m_queryPool = std::make_unique<QueryPool>(pool);
    if (!m_queryPool->start(error)) {
        *error = QStringLiteral("query pool: cannot open the store %1: %2").arg(Store::describe(m_options.dbPath), *error);
        return false;
    }
    m_query = std::make_unique<QueryService>(*m_store, *m_auth, m_places, m_pictures.get(),
                                             m_options.cipherKey, http);
    m_query->setQueryPool(m_queryPool.get());
    if (!m_query->listen(m_options.listen, m_options.httpPort, error)) {
        *error = QStringLiteral("query service: ") + *error;
        return false;
    }

    followEdits(m_query.get());
    m_query->setDriveThrough([this](const QString &terminal, int fenceId, QString *msg) {
        const int index = m_simulator->indexOf(terminal);
        if (!m_simulator->driveThrough(index, fenceId, QDateTime::currentMSecsSinceEpoch(), msg))
            return false;
        const auto *f = m_simulator->fence(fenceId);
        // When the fence alarms by time and now is outside its window, the Chinese message adds
        // that no alarm will be raised; the message gives the plate, the fence and the five
        // positions two seconds apart.
        const bool timed =
            f && (f->record.alarmType & Fencing::ByTime)
            && !Fencing::activeAt(f->record.startTime, f->record.endTime, QDateTime::currentDateTime());
        *msg = QStringLiteral("车辆%1将驶过围栏%2（5个位置，每2秒一个）")
                   .arg(m_simulator->terminals()[index].plate)
                   .arg(fenceId)
               + (timed ? QStringLiteral("；围栏现在不在有效时间内，不会报警") : QString());
        return true;
    });
    // Positions and alarms go to the history writer, which stores them in batches.
    connect(m_simulator.get(), &Simulator::reported, this, [this](const QVector<Simulator::Report> &reports) {
        QList<Store::Position> positions;
        positions.reserve(reports.size());
        for (const auto &r : reports)
            positions.append(r.position);
        // A single writer takes the whole batch. With more, each position goes to the writer at
        // vehicleId modulo the writer count, so one vehicle's positions stay with one writer. For
        // example, vehicle 7 with 3 writers goes to writer 1.
        if (m_history.size() == 1) {
            m_history.front()->add(positions);
            return;
        }
        std::vector<QList<Store::Position>> shares(m_history.size());
        for (const Store::Position &p : std::as_const(positions))
            shares[size_t(p.vehicleId) % shares.size()].append(p);
        for (size_t i = 0; i < shares.size(); ++i)
            m_history[i]->add(shares[i]);
    });
    connect(m_link.get(), &LinkServer::positionReported, this,
            [this](const Store::Position &p) { writerOf(p.vehicleId).add({p}); });
    connect(m_link.get(), &LinkServer::driverCardRead, this,
            [this](const Store::DriverCardEvent &e) { m_history.front()->add(e); });
    connect(m_link.get(), &LinkServer::operationLogged, this,
            [this](const Store::OpLogEntry &e) { m_history.front()->add(e); });
    connect(m_simulator.get(), &Simulator::alarmRaised, this, [this](int index, const QString &kind) {
        const auto &t = m_simulator->terminals()[index];
        Store::Alarm a;
        a.vehicleId = t.vehicleId;
        a.time = QDateTime::currentDateTime();
        a.kind = kind;
        // Without a fix, the alarm is stored at 0, 0.
        a.lng = t.hasFix ? t.lng : 0;
        a.lat = t.hasFix ? t.lat : 0;
        a.speed = t.speed;
        // The heading is rounded to whole degrees and wrapped, so 359.6 becomes 360 and is stored
        // as 0.
        a.direction = int(std::lround(t.heading)) % 360;
        m_history.front()->add(a);
    });
    // One hour, in milliseconds.
    m_pruneTimer.setInterval(3600 * 1000);
    connect(&m_pruneTimer, &QTimer::timeout, this, &FleetServer::prune);
    m_pruneTimer.start();

    if (!m_options.cluster.natsUrl.isEmpty()) {
        ClusterRelay::Settings cluster;
        cluster.node = m_options.cluster.node;
        cluster.url = m_options.cluster.natsUrl;
        cluster.reconnectWaitMs = m_options.cluster.reconnectWaitMs;
        cluster.maxQueued = m_options.cluster.maxQueued;
        m_cluster = std::make_unique<ClusterRelay>(cluster, *m_store, *m_simulator, *m_link);
        if (!m_cluster->start(error)) {
            *error = QStringLiteral("cluster: ") + *error;
            return false;
        }
        // Simulator::reported also feeds the history writers through the earlier connection; the
        // relay receives the same batches for the other nodes.
        connect(m_simulator.get(), &Simulator::reported, m_cluster.get(), &ClusterRelay::publishReports);
        connect(m_simulator.get(), &Simulator::wentOffline, m_cluster.get(), &ClusterRelay::publishOffline);
        // This node's edits go out after its own handlers ran; the other nodes' come back
        // through the relay's signals, which are not published again.
        using Edit = ClusterRelay::Edit;
        ClusterRelay *relay = m_cluster.get();
        // publish links one QueryService signal carrying an int id to the relay. fenceSaved is
        // connected separately because it carries a whole Fence, of which only the id is
        // published.
        const auto publish = [&](auto signal, Edit edit) {
            connect(m_query.get(), signal, relay, [relay, edit](int id) { relay->publishEdit(edit, id); });
        };
        publish(&QueryService::companyListed, Edit::CompanyListed);
        publish(&QueryService::companyRemoved, Edit::CompanyRemoved);
        publish(&QueryService::vehicleSaved, Edit::VehicleSaved);
        publish(&QueryService::vehicleRemoved, Edit::VehicleRemoved);
        publish(&QueryService::userSaved, Edit::UserSaved);
        publish(&QueryService::userRemoved, Edit::UserRemoved);
        publish(&QueryService::fenceRemoved, Edit::FenceRemoved);
        connect(m_query.get(), &QueryService::fenceSaved, relay,
                [relay](const Fencing::Fence &f) { relay->publishEdit(Edit::FenceSaved, f.id); });
        followEdits(relay);
        // Only with simulation on and more than one node are other nodes' vehicles handed over.
        if (m_options.simulate && m_options.cluster.nodes > 1) {
            // The other nodes' vehicles are left to them: to the simulation they are driven
            // from outside, by the reports relayed here.
            int others = 0;
            for (int i = 0; i < m_simulator->terminals().size(); ++i) {
                if (!simulatesVehicle(m_simulator->terminals()[i].vehicleId)) {
                    m_simulator->setExternal(i, true);
                    ++others;
                }
            }
            qCInfo(lcServer) << "cluster: simulating" << m_simulator->terminals().size() - others << "of"
                             << m_simulator->terminals().size() << "vehicles (node" << m_options.cluster.nodeIndex
                             << "of" << m_options.cluster.nodes << ")";
        }
    }
    // A negative JT/T 808 port leaves the terminal server unstarted; any other value starts it,
    // and a failure there fails start.
    if (m_options.jt808Port >= 0 && !startTerminals(error))
        return false;
    // The simulation starts last, after every receiver of its signals is connected.
    if (m_options.simulate)
        m_simulator->start();
    else
        qCInfo(lcServer) << "no simulated terminals: positions come only from the vehicles' terminals";
    return true;
}

void FleetServer::prune()
{
    // Everything the service records ages out together: positions, alarms, pictures (rows
    // and files), driver-card events, the operation log and stored areas.
    const QDateTime cutoff = QDateTime::currentDateTime().addDays(-m_options.keepDays);
    const int positions = m_store->prunePositions(cutoff);
    const int records = m_store->pruneRecords(cutoff);
    const int files = m_pictures ? m_pictures->removeOlderThan(cutoff) : 0;
    // The log line appears only when something was removed, and a negative count is printed as 0.
    if (positions > 0 || records > 0 || files > 0)
        qCInfo(lcServer) << "removed" << std::max(positions, 0) << "positions," << std::max(records, 0)
                         << "other records and" << files << "pictures older than" << m_options.keepDays
                         << "days";
}

bool FleetServer::flushHistory()
{
    bool ok = true;
    for (auto &w : m_history)
        ok = w->flush() && ok;
    return ok;
}

HistoryWriter::Stats FleetServer::historyStats() const
{
    // The counters of every writer are added into one total.
    HistoryWriter::Stats sum;
    for (const auto &w : m_history) {
        const HistoryWriter::Stats s = w->stats();
        sum.pendingPositions += s.pendingPositions;
        sum.setAsideRecords += s.setAsideRecords;
        sum.pendingRecords += s.pendingRecords;
        sum.writtenPositions += s.writtenPositions;
        sum.writtenRecords += s.writtenRecords;
        sum.droppedPositions += s.droppedPositions;
        sum.droppedRecords += s.droppedRecords;
        sum.failedRounds += s.failedRounds;
    }
    return sum;
}

namespace {

// The console's alarm text of a terminal's alarm bits: the first that applies, in the order of
// what an operator must see first; empty when no alarm is set.
QString alarmText(const Jt808::LocationReport &r)
{
    const quint32 a = r.alarm;
    if (a & Jt808::Alarm::Emergency)
        return QStringLiteral("手动报警");
    if (a & Jt808::Alarm::Stolen)
        return QStringLiteral("盗警");
    if (a & Jt808::Alarm::AreaInOut)
        return r.area && r.area->direction == 1 ? QStringLiteral("驶出报警") : QStringLiteral("驶入报警");
    if (a & Jt808::Alarm::Overspeed)
        return QStringLiteral("超速报警");
    if (a & Jt808::Alarm::MainPowerOff)
        return QStringLiteral("断电报警");
    if (a & Jt808::Alarm::GnssAntennaShort)
        return QStringLiteral("GPS天线短路报警");
    if (a & Jt808::Alarm::GnssAntennaOpen)
        return QStringLiteral("GPS天线开路报警");
    return QString();
}

Simulator::ExternalFix fixOf(const Jt808::LocationReport &r)
{
    Simulator::ExternalFix f;
    // gpsTime stays unset when the report's time cannot be converted.
    if (const auto secs = r.time.toUtcSeconds())
        f.gpsTime = QDateTime::fromSecsSinceEpoch(*secs);
    f.hasFix = r.status & Jt808::Status::Positioned;
    f.lat = r.latitudeDegrees();
    f.lng = r.longitudeDegrees();
    // Speed and mileage come in tenths: 655 gives 65.5 and a mileage of 12345 gives 1234.5.
    f.speed = r.speed / 10.0;
    // A direction of 360 becomes 0.
    f.heading = r.direction % 360;
    if (r.mileage)
        f.mileage = *r.mileage / 10.0;
    f.acc = r.status & Jt808::Status::AccOn;
    f.alarm = alarmText(r);
    return f;
}

} // namespace

bool FleetServer::startTerminals(QString *error)
{
    // The terminal settings come from the options, with the listen address and port replaced by
    // fleetd's own.
    TerminalServer::Settings settings = m_options.terminals;
    settings.address = m_options.listen;
    settings.port = quint16(m_options.jt808Port);
    m_terminals = std::make_unique<TerminalServer>(settings);
    // refreshTerminalDirectory returns at once while m_terminals is null, so it runs here, just
    // after the server is created and before it listens.
    refreshTerminalDirectory();
    // The codes given out before: the terminals authenticate with them after a restart. New
    // ones are written here, on the loop, never by the terminal threads.
    m_terminals->setCodes(m_store->terminalCodes());
    connect(m_terminals.get(), &TerminalServer::codeMade, this,
            [this](const QByteArray &phone, const QByteArray &code) {
                // A code that cannot be stored only logs a warning; the terminal keeps its
                // session.
                if (!m_store->setTerminalCode(phone, code))
                    qCWarning(lcServer) << "the authentication code of terminal" << phone << "was not stored";
            });
    connect(m_terminals.get(), &TerminalServer::codeForgotten, this,
            [this](const QByteArray &phone) { m_store->removeTerminalCode(phone); });
    // A result of 0 from listen means failure.
    if (m_terminals->listen(error) == 0) {
        *error = QStringLiteral("terminal server: ") + *error;
        return false;
    }
    connect(m_terminals.get(), &TerminalServer::terminalOnline, this, [this](int vehicleId) {
        // A vehicle whose terminal comes on line is marked external, so the simulator takes its
        // positions from applyExternal instead of driving it.
        const int index = m_simulator->indexOfVehicle(vehicleId);
        if (index >= 0)
            m_simulator->setExternal(index, true);
    });
    connect(m_terminals.get(), &TerminalServer::terminalOffline, this, [this](int vehicleId) {
        const int index = m_simulator->indexOfVehicle(vehicleId);
        if (index < 0)
            return;
        // The link server and, in a cluster, the other nodes hear of the vehicle going off line
        // before the simulation may take it back.
        m_link->terminalOffline(index);
        if (m_cluster)
            m_cluster->publishOffline(index);
        // In a simulating fleetd the simulation takes the vehicle back (if it is this node's).
        if (m_options.simulate && simulatesVehicle(vehicleId))
            m_simulator->setExternal(index, false);
    });
    connect(m_terminals.get(), &TerminalServer::locationsArrived, this,
            [this](const QVector<TerminalServer::Location> &locations) {
                for (const TerminalServer::Location &l : locations) {
                    const int index = m_simulator->indexOfVehicle(l.vehicleId);
                    // Positions of vehicles the simulator does not know are dropped.
                    if (index < 0)
                        continue;
                    m_simulator->applyExternal(index, fixOf(l.report));
                    // A location that answered a platform query also completes that query at the
                    // link server, with result 0.
                    if (l.answer)
                        m_link->terminalAnswered(index, l.answerFlow, Jt808::Msg::LocationQuery, 0);
                }
            });
    connect(m_terminals.get(), &TerminalServer::terminalReplied, this,
            [this](int vehicleId, quint16 flow, quint16 id, quint8 result) {
                const int index = m_simulator->indexOfVehicle(vehicleId);
                // Replies and other messages of vehicles unknown to the simulator are dropped, as
                // their positions are.
                if (index >= 0)
                    m_link->terminalAnswered(index, flow, id, result);
            });
    connect(m_terminals.get(), &TerminalServer::messageArrived, this,
            [this](int vehicleId, quint16 id, quint16 flow, const QByteArray &body, Jt808::Edition edition) {
                const int index = m_simulator->indexOfVehicle(vehicleId);
                if (index >= 0)
                    m_link->terminalMessage(index, id, flow, body, edition);
            });
    // The link server gets the terminal server once all its signals are connected, along with
    // whether this fleetd simulates.
    m_link->setTerminals(m_terminals.get(), m_options.simulate);
    qCInfo(lcServer) << "terminals connect on port" << m_terminals->port();
    return true;
}

void FleetServer::refreshTerminalDirectory()
{
    if (!m_terminals)
        return;
    TerminalServer::Directory d;
    for (const Store::Vehicle &v : m_store->vehicles()) {
        // Each vehicle's trimmed SIM number is keyed through phoneKey. An empty key or "0" is not
        // entered, so no terminal can be matched to that vehicle.
        const QByteArray key = TerminalServer::phoneKey(v.sim.trimmed().toLatin1());
        if (!key.isEmpty() && key != "0")
            d.vehicleByPhone.insert(key, v.id);
    }
    m_terminals->setDirectory(std::move(d));
}

bool FleetServer::simulatesVehicle(int vehicleId) const
{
    const auto &c = m_options.cluster;
    // Without a NATS URL or with one node, every vehicle is simulated here. Otherwise a node
    // simulates the ids whose remainder matches its index; for example, node 2 of 3 drives
    // vehicles 2, 5 and 8.
    return c.natsUrl.isEmpty() || c.nodes <= 1 || vehicleId % c.nodes == c.nodeIndex;
}

// Each port reads 0 until its server exists.
quint16 FleetServer::jt808Port() const { return m_terminals ? m_terminals->port() : 0; }

quint16 FleetServer::linkPort() const { return m_link ? m_link->port() : 0; }

quint16 FleetServer::httpPort() const { return m_query ? m_query->port() : 0; }
