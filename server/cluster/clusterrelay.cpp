#include "cluster/clusterrelay.h"

#include "link/linkserver.h"
#include "store/store.h"

#include <QDataStream>
#include <QIODevice>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QSignalBlocker>

Q_DECLARE_LOGGING_CATEGORY(lcNats)

namespace {

// A message: a format byte, a kind byte ('R' reports, 'O' off line, 'E' an edit), then a
// QDataStream of the publishing node's name and the kind's fields. The two bytes up front let
// the reader thread tell positions (droppable) from state changes without decoding: only
// reports may be dropped, an edit notice never is (the node would keep the old row until its
// restart).
constexpr char kFormat = 1;
constexpr char kReports = 'R';
constexpr char kOffline = 'O';
constexpr char kEdit = 'E';
constexpr QDataStream::Version kStreamVersion = QDataStream::Qt_6_0;

QByteArray head(char kind)
{
    QByteArray out;
    out += kFormat;
    out += kind;
    return out;
}

} // namespace

ClusterRelay::ClusterRelay(const Settings &settings, Store &store, Simulator &simulator, LinkServer &link,
                           QObject *parent)
    : QObject(parent)
    , m_settings(settings)
    , m_store(store)
    , m_simulator(simulator)
    , m_link(link)
    , m_subject(subjectOf(settings.node))
{}

ClusterRelay::~ClusterRelay() = default;

bool ClusterRelay::validNodeName(const QString &name)
{
    static const QRegularExpression re(QStringLiteral("^[A-Za-z0-9_-]{1,64}$"));
    return re.match(name).hasMatch();
}

QByteArray ClusterRelay::subjectOf(const QString &node)
{
    return "fleet.node." + node.toLatin1();
}

bool ClusterRelay::start(QString *error)
{
    if (!validNodeName(m_settings.node)) {
        *error = QStringLiteral("the node name \"%1\" is not letters, digits, \"-\" and \"_\" (at most 64)")
                     .arg(m_settings.node);
        return false;
    }
    NatsLink::Settings s;
    s.url = m_settings.url;
    s.name = QStringLiteral("fleetd ") + m_settings.node;
    s.maxQueued = m_settings.maxQueued;
    s.reconnectWaitMs = m_settings.reconnectWaitMs;
    m_nats = std::make_unique<NatsLink>(s);
    m_nats->setDroppable([](const QByteArray &data) { return data.size() > 1 && data[1] == kReports; });
    connect(m_nats.get(), &NatsLink::received, this, &ClusterRelay::onMessage);
    connect(m_nats.get(), &NatsLink::connectedChanged, this, &ClusterRelay::connectedChanged);
    if (!m_nats->start("fleet.node.*", error)) {
        m_nats.reset();
        return false;
    }
    qCInfo(lcNats).noquote() << "cluster: node" << m_settings.node << "joined via" << NatsLink::shownUrl(m_settings.url);
    return true;
}

void ClusterRelay::publishReports(const QVector<Simulator::Report> &reports)
{
    if (!m_nats || reports.isEmpty())
        return;
    QByteArray body;
    quint32 count = 0;
    const auto flush = [&] {
        if (count == 0)
            return;
        QByteArray msg = head(kReports);
        {
            QDataStream out(&msg, QIODevice::WriteOnly | QIODevice::Append);
            out.setVersion(kStreamVersion);
            out << m_settings.node << count;
        }
        msg += body;
        m_nats->publish(m_subject, msg);
        body.clear();
        count = 0;
    };
    const auto &terminals = m_simulator.terminals();
    for (const Simulator::Report &r : reports) {
        const Simulator::Terminal &t = terminals[r.index];
        QByteArray item;
        {
            QDataStream out(&item, QIODevice::WriteOnly);
            out.setVersion(kStreamVersion);
            out << qint32(t.vehicleId) << r.line << t.lng << t.lat << t.speed << t.heading << t.mileage
                << t.acc << t.hasFix << qint64(t.gpsMs) << t.alarm;
        }
        body += item;
        ++count;
        if (body.size() >= m_settings.maxMessageBytes)
            flush();
    }
    flush();
}

void ClusterRelay::publishOffline(int index)
{
    if (!m_nats)
        return;
    QByteArray msg = head(kOffline);
    QDataStream out(&msg, QIODevice::WriteOnly | QIODevice::Append);
    out.setVersion(kStreamVersion);
    out << m_settings.node << qint32(m_simulator.terminals()[index].vehicleId);
    m_nats->publish(m_subject, msg);
}

void ClusterRelay::publishEdit(Edit edit, int id)
{
    if (!m_nats)
        return;
    QByteArray msg = head(kEdit);
    QDataStream out(&msg, QIODevice::WriteOnly | QIODevice::Append);
    out.setVersion(kStreamVersion);
    out << m_settings.node << quint8(edit) << qint32(id);
    m_nats->publish(m_subject, msg);
}

void ClusterRelay::onEdit(Edit edit, int id)
{
    // A saved row is read again here: what the notice names may have been changed again or
    // removed meanwhile, and the store has the last word. A row that is gone is skipped; the
    // notice of its removal follows on the same subject.
    switch (edit) {
    case Edit::CompanyListed:
        if (!m_store.company(id)) {
            ++m_stats.vanishedRows;
            return;
        }
        Q_EMIT companyListed(id);
        break;
    case Edit::CompanyRemoved:
        Q_EMIT companyRemoved(id);
        break;
    case Edit::VehicleSaved: {
        if (!m_store.vehicle(id)) {
            ++m_stats.vanishedRows;
            return;
        }
        // A vehicle new to the fleet reports at once, to this node's consoles; the position
        // is the history of the node where it was saved, which wrote it.
        const QSignalBlocker quiet(&m_link);
        Q_EMIT vehicleSaved(id);
        break;
    }
    case Edit::VehicleRemoved:
        Q_EMIT vehicleRemoved(id);
        break;
    case Edit::UserSaved:
        Q_EMIT userSaved(id);
        break;
    case Edit::UserRemoved:
        Q_EMIT userRemoved(id);
        break;
    case Edit::FenceSaved: {
        const std::optional<Fencing::Fence> fence = m_store.fence(id);
        if (!fence) {
            ++m_stats.vanishedRows;
            return;
        }
        Q_EMIT fenceSaved(*fence);
        break;
    }
    case Edit::FenceRemoved:
        Q_EMIT fenceRemoved(id);
        break;
    default:
        ++m_stats.malformed;
        return;
    }
    ++m_stats.relayedEdits;
    Q_EMIT relayed();
}

void ClusterRelay::onMessage(const QByteArray &subject, const QByteArray &data)
{
    if (subject == m_subject || data.size() < 2 || data[0] != kFormat) {
        if (subject != m_subject)
            ++m_stats.malformed;
        return;
    }
    QDataStream in(data.sliced(2));
    in.setVersion(kStreamVersion);
    QString node;
    in >> node;
    if (node == m_settings.node || in.status() != QDataStream::Ok)
        return; // this node's own (a second node of the same name is a mistake of its own)
    if (data[1] == kEdit) {
        quint8 edit = 0;
        qint32 id = 0;
        in >> edit >> id;
        if (in.status() != QDataStream::Ok || id <= 0) {
            ++m_stats.malformed;
            return;
        }
        onEdit(Edit(edit), id);
        return;
    }
    if (data[1] == kOffline) {
        qint32 vehicleId = 0;
        in >> vehicleId;
        if (in.status() != QDataStream::Ok) {
            ++m_stats.malformed;
            return;
        }
        const int index = m_simulator.indexOfVehicle(vehicleId);
        if (index < 0) {
            ++m_stats.unknownVehicles;
            return;
        }
        m_link.terminalOffline(index);
        ++m_stats.relayedOffline;
        Q_EMIT relayed();
        return;
    }
    if (data[1] != kReports) {
        ++m_stats.malformed;
        return;
    }
    quint32 count = 0;
    in >> count;
    QVector<Simulator::Report> reports;
    for (quint32 i = 0; i < count && in.status() == QDataStream::Ok; ++i) {
        qint32 vehicleId = 0;
        QByteArray line;
        Simulator::ExternalFix fix;
        double mileage = 0;
        qint64 gpsMs = 0;
        in >> vehicleId >> line >> fix.lng >> fix.lat >> fix.speed >> fix.heading >> mileage >> fix.acc
            >> fix.hasFix >> gpsMs >> fix.alarm;
        if (in.status() != QDataStream::Ok) {
            ++m_stats.malformed;
            break;
        }
        // Only a report line goes on to the consoles, as one line: whatever else a message
        // carries is not written to a console's link.
        if (!line.startsWith("SS_GPSPOS ") || line.contains('\n') || line.contains('\r')) {
            ++m_stats.malformed;
            continue;
        }
        const int index = m_simulator.indexOfVehicle(vehicleId);
        if (index < 0) {
            ++m_stats.unknownVehicles;
            continue;
        }
        fix.mileage = mileage;
        fix.gpsTime = QDateTime::fromMSecsSinceEpoch(gpsMs);
        {
            // The vehicle's state follows the other node's report, quietly: that node writes
            // the history and raised the alarm; here only the consoles hear of it, below.
            const QSignalBlocker quiet(&m_simulator);
            m_simulator.applyExternal(index, fix);
        }
        Simulator::Report r;
        r.index = index;
        r.line = line;
        reports.append(r);
    }
    if (reports.isEmpty())
        return;
    m_stats.relayedReports += quint64(reports.size());
    m_link.relayReports(reports);
    Q_EMIT relayed();
}

ClusterRelay::Stats ClusterRelay::stats() const
{
    Stats s = m_stats;
    if (m_nats)
        s.link = m_nats->stats();
    return s;
}
