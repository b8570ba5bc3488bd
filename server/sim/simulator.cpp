#include "sim/simulator.h"

#include <QSignalBlocker>

#include "app/gbk.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kKmPerDegreeLat = 111.195;

// Alarms the terminals raise now and then, besides overspeeding; they stay until an operator
// acknowledges them (CS_CANCELALARM).
const char16_t *const kRandomAlarms[] = {u"手动报警", u"断电报警", u"GPS天线开路报警", u"GPS天线短路报警",
                                         u"盗警"};

const char16_t *const kCardDrivers[] = {u"张伟", u"王芳", u"李强", u"刘洋", u"陈杰", u"杨静"};

QString fmt(double v, int decimals) { return QString::number(v, 'f', decimals); }

} // namespace

Simulator::Simulator(const PlaceTable &places, const QVector<Store::Vehicle> &vehicles, const Options &options,
                     QObject *parent)
    : QObject(parent)
    , m_places(places)
    , m_options(options)
    , m_rng(options.seed)
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    m_terminals.reserve(vehicles.size());
    for (const Store::Vehicle &v : vehicles) {
        m_byTerminal.insert(v.terminal.toUpper(), int(m_terminals.size()));
        m_byVehicle.insert(v.id, int(m_terminals.size()));
        m_terminals.append(makeTerminal(v, now));
        schedule(int(m_terminals.size()) - 1);
    }
    m_timer.setInterval(options.tickMs);
    connect(&m_timer, &QTimer::timeout, this, [this] { advance(QDateTime::currentMSecsSinceEpoch()); });
}

Simulator::Terminal Simulator::makeTerminal(const Store::Vehicle &v, qint64 now)
{
    Terminal t;
    t.vehicleId = v.id;
    t.plate = v.plate;
    t.terminal = v.terminal;
    t.companyId = v.companyId;
    t.cameras = v.cameras;
    t.speedLimit = v.speedLimit > 0 ? v.speedLimit : 80;
    t.intervalSec = std::max(1, m_options.intervalSec);
    t.homeLng = v.homeLng;
    t.homeLat = v.homeLat;
    if (t.homeLng < 1 || t.homeLat < 1) {
        // No home in the store: one of the places of the table.
        const auto &located = m_places.located();
        if (!located.isEmpty()) {
            const auto &p = m_places.places()[located[m_rng.bounded(int(located.size()))]];
            t.homeLng = p.lng;
            t.homeLat = p.lat;
        } else {
            t.homeLng = 113.65;
            t.homeLat = 34.76;
        }
    }
    // Start somewhere within a few kilometres of home.
    t.lng = t.homeLng + (m_rng.generateDouble() - 0.5) * 0.08;
    t.lat = t.homeLat + (m_rng.generateDouble() - 0.5) * 0.08;
    t.heading = m_rng.bounded(360.0);
    t.cruise = 40 + m_rng.bounded(45.0);
    t.speed = t.cruise;
    t.mileage = 1000 + m_rng.bounded(90000.0);
    t.hasFix = m_rng.generateDouble() >= m_options.noFixShare;
    t.lastUpdate = now;
    t.gpsTime = timeAt(now);
    t.gpsMs = now;
    // Spread the first reports over one interval so that the fleet does not report in
    // one burst.
    t.nextReport = now + qint64(m_rng.bounded(double(t.intervalSec * 1000)));
    chooseTarget(t);
    return t;
}

int Simulator::addTerminal(const Store::Vehicle &vehicle, qint64 nowMs)
{
    const int index = int(m_terminals.size());
    m_terminals.append(makeTerminal(vehicle, nowMs));
    m_byTerminal.insert(vehicle.terminal.toUpper(), index);
    m_byVehicle.insert(vehicle.id, index);
    schedule(index);
    return index;
}

void Simulator::updateTerminal(int index, const Store::Vehicle &vehicle)
{
    if (index < 0 || index >= m_terminals.size() || m_terminals[index].retired)
        return;
    Terminal &t = m_terminals[index];
    const QString oldKey = t.terminal.toUpper();
    if (m_byTerminal.value(oldKey, -1) == index)
        m_byTerminal.remove(oldKey);
    t.plate = vehicle.plate;
    t.terminal = vehicle.terminal;
    t.companyId = vehicle.companyId;
    t.cameras = vehicle.cameras;
    m_byTerminal.insert(vehicle.terminal.toUpper(), index);
}

void Simulator::retireTerminal(int index)
{
    if (index < 0 || index >= m_terminals.size() || m_terminals[index].retired)
        return;
    Terminal &t = m_terminals[index];
    const QString key = t.terminal.toUpper();
    if (m_byTerminal.value(key, -1) == index)
        m_byTerminal.remove(key);
    t.retired = true;
    t.online = false;
    if (m_byVehicle.value(t.vehicleId, -1) == index)
        m_byVehicle.remove(t.vehicleId);
    t.watches.clear();
    t.path.clear();
    t.alarm.clear();
    t.ownAlarm.clear();
    t.manualAlarm.clear();
    t.fenceAlarm.clear();
}

void Simulator::start() { m_timer.start(); }

Simulator::History Simulator::simulateHistory(qint64 fromMs, qint64 toMs)
{
    History h;
    const QSignalBlocker quiet(this); // nothing of the past reaches a console
    for (int i = 0; i < m_terminals.size(); ++i) {
        Terminal &t = m_terminals[i];
        if (t.retired)
            continue;
        t.lastUpdate = fromMs;
        t.stoppedUntil = 0;
        QString lastAlarm;
        for (qint64 ms = fromMs; ms < toMs; ms += qint64(t.intervalSec) * 1000) {
            move(t, ms);
            const Report r = makeReport(i);
            h.positions.append(r.position);
            if (!t.alarm.isEmpty() && t.alarm != lastAlarm) {
                Store::Alarm a;
                a.vehicleId = t.vehicleId;
                a.time = t.gpsTime;
                a.kind = t.alarm;
                a.lng = r.position.lng;
                a.lat = r.position.lat;
                a.speed = t.speed;
                a.direction = r.position.direction;
                h.alarms.append(a);
            }
            lastAlarm = t.alarm;
        }
        // The raised alarms of the past are over; the terminal drives on from here.
        t.manualAlarm.clear();
        t.alarm.clear();
        t.ownAlarm.clear();
        t.stoppedUntil = 0;
        t.lastUpdate = toMs;
        t.gpsTime = timeAt(toMs);
        t.gpsMs = toMs;
    }
    return h;
}

void Simulator::stop() { m_timer.stop(); }

QString Simulator::directionText(double heading)
{
    const int deg = int(std::lround(heading)) % 360;
    return PlaceTable::directionName(deg) + QLatin1Char('(') + QString::number(deg) + QLatin1Char(')');
}

void Simulator::chooseTarget(Terminal &t)
{
    // Drive to another place of the table, 5 to 60 km away; vehicles more than 150 km from
    // home head back home, so the fleet stays in its region.
    if (PlaceTable::distanceKm(t.lng, t.lat, t.homeLng, t.homeLat) > 150) {
        t.targetLng = t.homeLng;
        t.targetLat = t.homeLat;
        return;
    }
    const QVector<int> near = m_places.within(t.lng, t.lat, 60);
    QVector<int> candidates;
    for (int pos : near) {
        const auto &p = m_places.places()[pos];
        if (PlaceTable::distanceKm(t.lng, t.lat, p.lng, p.lat) >= 5)
            candidates.append(pos);
    }
    if (candidates.isEmpty()) {
        t.targetLng = t.homeLng + (m_rng.generateDouble() - 0.5) * 0.5;
        t.targetLat = t.homeLat + (m_rng.generateDouble() - 0.5) * 0.5;
        return;
    }
    const auto &p = m_places.places()[candidates[m_rng.bounded(int(candidates.size()))]];
    t.targetLng = p.lng;
    t.targetLat = p.lat;
}

void Simulator::move(Terminal &t, qint64 nowMs)
{
    const double dt = std::clamp((nowMs - t.lastUpdate) / 1000.0, 0.0, 3600.0);
    t.lastUpdate = nowMs;
    t.gpsTime = timeAt(nowMs);
    t.gpsMs = nowMs;
    t.fenceAlarm.clear();

    if (!t.path.isEmpty()) {
        // A scripted drive: the next point as it is.
        const Waypoint w = t.path.takeFirst();
        const double km = PlaceTable::distanceKm(t.lng, t.lat, w.lng, w.lat);
        if (km > 0)
            t.heading = PlaceTable::bearing(t.lng, t.lat, w.lng, w.lat);
        t.lng = w.lng;
        t.lat = w.lat;
        t.speed = w.speed;
        t.mileage += km;
        t.acc = true;
        t.stoppedUntil = 0;
        if (t.path.isEmpty())
            chooseTarget(t);
    } else if (t.stoppedUntil > nowMs) {
        t.speed = 0;
        t.acc = false;
    } else {
        if (!t.acc) {
            t.acc = true;
            t.speed = 10;
        }
        if (m_rng.generateDouble() < m_options.stopChance) {
            // A stop of one to five minutes with the engine off.
            t.stoppedUntil = nowMs + 60000 + qint64(m_rng.bounded(240000.0));
            t.speed = 0;
            t.acc = false;
        } else {
            // Speed drifts around the cruising speed; now and then a driver speeds.
            const double goal = m_rng.generateDouble() < 0.05 ? t.speedLimit + 5 + m_rng.bounded(25.0) : t.cruise;
            t.speed = std::clamp(t.speed + (goal - t.speed) * 0.5 + (m_rng.generateDouble() - 0.5) * 10, 5.0, 130.0);
            const double distKm = t.speed * dt / 3600.0;
            const double toTarget = PlaceTable::distanceKm(t.lng, t.lat, t.targetLng, t.targetLat);
            if (toTarget <= distKm || toTarget < 0.2) {
                t.lng = t.targetLng;
                t.lat = t.targetLat;
                chooseTarget(t);
            } else {
                // Roads wind: the heading wanders around the bearing to the destination.
                const double bearing = PlaceTable::bearing(t.lng, t.lat, t.targetLng, t.targetLat);
                t.heading = std::fmod(bearing + (m_rng.generateDouble() - 0.5) * 40 + 360.0, 360.0);
                const double rad = t.heading * kPi / 180.0;
                t.lat += distKm * std::cos(rad) / kKmPerDegreeLat;
                t.lng += distKm * std::sin(rad) / (kKmPerDegreeLat * std::cos(t.lat * kPi / 180.0));
            }
            t.mileage += distKm;
        }
    }

    if (!t.watches.isEmpty() && t.hasFix)
        evaluateFences(t, nowMs);

    if (t.speed > t.speedLimit) {
        // One overspeed alarm while it lasts: a fence's limit passed first has raised it.
        if (t.ownAlarm != QStringLiteral("超速报警") && !speedingInFence(t))
            Q_EMIT alarmRaised(int(&t - m_terminals.data()), QStringLiteral("超速报警"));
        t.ownAlarm = QStringLiteral("超速报警");
    } else {
        if (t.manualAlarm.isEmpty() && m_rng.generateDouble() < m_options.alarmChance) {
            t.manualAlarm = QString::fromUtf16(kRandomAlarms[m_rng.bounded(int(std::size(kRandomAlarms)))]);
            Q_EMIT alarmRaised(int(&t - m_terminals.data()), t.manualAlarm);
        }
        t.ownAlarm = t.manualAlarm;
    }
    // A fence alarm is carried by the report of the position that raised it; the terminal's
    // own alarm goes on after it (and is not raised again for it).
    t.alarm = t.fenceAlarm.isEmpty() ? t.ownAlarm : t.fenceAlarm;
}

QByteArray Simulator::reportLine(const Terminal &t) const
{
    // plate, terminal, GPS time ("_" for the blank), longitude, latitude, speed, direction,
    // mileage, ACC, alarm ("0" for none), status, road, address.
    const bool fix = t.hasFix;
    const QString text = QStringLiteral("SS_GPSPOS ") + t.plate + QLatin1Char(',') + t.terminal + QLatin1Char(',')
                         + timeText(t.gpsMs, t.gpsTime) + QLatin1Char(',')
                         + (fix ? fmt(t.lng, 6) : QStringLiteral("0")) + QLatin1Char(',')
                         + (fix ? fmt(t.lat, 6) : QStringLiteral("0")) + QLatin1Char(',') + fmt(t.speed, 1)
                         + QLatin1Char(',') + directionText(t.heading) + QLatin1Char(',') + fmt(t.mileage, 1)
                         + QLatin1Char(',') + (t.acc ? QLatin1Char('1') : QLatin1Char('0')) + QLatin1Char(',')
                         + (t.alarm.isEmpty() ? QStringLiteral("0") : t.alarm) + QLatin1Char(',')
                         + (fix ? QStringLiteral("定位") : QStringLiteral("未定位")) + QStringLiteral(",null,null");
    return Gbk::encode(text);
}

const QDateTime &Simulator::timeAt(qint64 ms) const
{
    if (m_roundTime.ms != ms) {
        m_roundTime.ms = ms;
        m_roundTime.time = QDateTime::fromMSecsSinceEpoch(ms);
    }
    return m_roundTime.time;
}

const QString &Simulator::timeText(qint64 ms, const QDateTime &time) const
{
    // The reports of one second share the text.
    const qint64 second = ms >= 0 ? ms / 1000 : (ms - 999) / 1000;
    if (m_roundTime.second != second) {
        m_roundTime.second = second;
        m_roundTime.text = time.toString(QStringLiteral("yyyy-MM-dd_HH:mm:ss"));
    }
    return m_roundTime.text;
}

void Simulator::setExternal(int index, bool external)
{
    Terminal &t = m_terminals[index];
    if (t.external == external)
        return;
    t.external = external;
    t.path.clear();
    if (!external) {
        // The simulation takes the vehicle back from where the terminal left it.
        t.nextReport = QDateTime::currentMSecsSinceEpoch() + qint64(t.intervalSec) * 1000;
        schedule(index);
    }
}

Simulator::Report Simulator::applyExternal(int index, const ExternalFix &fix)
{
    Terminal &t = m_terminals[index];
    t.external = true;
    t.online = true;
    t.hasFix = fix.hasFix;
    if (fix.hasFix) {
        t.lng = fix.lng;
        t.lat = fix.lat;
    }
    t.speed = fix.speed;
    t.heading = fix.heading;
    if (fix.mileage)
        t.mileage = *fix.mileage;
    t.acc = fix.acc;
    t.gpsTime = fix.gpsTime.isValid() ? fix.gpsTime : QDateTime::currentDateTime();
    t.gpsMs = t.gpsTime.toMSecsSinceEpoch();
    // An alarm is raised when the terminal sets it, once while it lasts; it is cleared when the
    // terminal clears it.
    if (!fix.alarm.isEmpty() && fix.alarm != t.ownAlarm)
        Q_EMIT alarmRaised(index, fix.alarm);
    t.alarm = fix.alarm;
    t.ownAlarm = fix.alarm;
    Report r = makeReport(index);
    Q_EMIT reported({r});
    return r;
}

Simulator::Report Simulator::makeReport(int index)
{
    const Terminal &t = m_terminals[index];
    Report r;
    r.index = index;
    r.line = reportLine(t);
    r.position.vehicleId = t.vehicleId;
    r.position.time = t.gpsTime;
    r.position.lng = t.hasFix ? t.lng : 0;
    r.position.lat = t.hasFix ? t.lat : 0;
    r.position.speed = t.speed;
    r.position.direction = int(std::lround(t.heading)) % 360;
    r.position.mileage = t.mileage;
    r.position.acc = t.acc;
    r.position.alarm = t.alarm;
    return r;
}

void Simulator::schedule(int index)
{
    m_due.push({m_terminals[index].nextReport, index});
}

void Simulator::advance(qint64 nowMs)
{
    // The terminals due now, from the schedule (an entry whose time is no longer the
    // terminal's next report was replaced by a later entry), in the order of the fleet.
    QVector<int> due;
    while (!m_due.empty() && m_due.top().first <= nowMs) {
        const auto [at, i] = m_due.top();
        m_due.pop();
        if (at == m_terminals[i].nextReport && !m_terminals[i].retired && !m_terminals[i].external)
            due.append(i);
    }
    std::sort(due.begin(), due.end());
    due.erase(std::unique(due.begin(), due.end()), due.end());
    QVector<Report> out;
    out.reserve(due.size());
    for (const int i : std::as_const(due)) {
        Terminal &t = m_terminals[i];
        if (t.retired || t.nextReport > nowMs)
            continue;
        t.nextReport = std::max(t.nextReport + qint64(t.intervalSec) * 1000, nowMs + 1);
        if (!t.online) {
            if (t.offlineUntil > nowMs)
                continue;
            t.online = true;
        } else if (t.path.isEmpty() && m_rng.generateDouble() < m_options.offlineChance) {
            // The terminal loses its link for two to ten minutes.
            t.online = false;
            t.offlineUntil = nowMs + 120000 + qint64(m_rng.bounded(480000.0));
            Q_EMIT wentOffline(i);
            continue;
        }
        move(t, nowMs);
        if (!t.path.isEmpty())
            t.nextReport = nowMs + t.pathStepMs;
        out.append(makeReport(i));
        if (m_rng.generateDouble() < m_options.driverCardChance) {
            const QString driver = QString::fromUtf16(kCardDrivers[m_rng.bounded(int(std::size(kCardDrivers)))]);
            Q_EMIT driverCard(i, driver, QStringLiteral("41%1").arg(m_rng.bounded(10000000, 99999999)));
        }
    }
    for (const int i : std::as_const(due))
        schedule(i);
    if (!out.isEmpty())
        Q_EMIT reported(out);
    raiseScheduledAlarms(nowMs);
}

QStringList Simulator::alarmKinds()
{
    QStringList kinds = {QStringLiteral("超速报警"), QStringLiteral("手动报警"), QStringLiteral("断电报警"),
                         QStringLiteral("驶入报警"), QStringLiteral("驶出报警"), QStringLiteral("盗警"),
                         QStringLiteral("GPS天线短路报警"), QStringLiteral("GPS天线开路报警")};
    // Whatever else the terminals raise on their own follows.
    for (const char16_t *k : kRandomAlarms)
        if (!kinds.contains(QString::fromUtf16(k)))
            kinds.append(QString::fromUtf16(k));
    return kinds;
}

QStringList Simulator::demoAlarmKinds()
{
    // The console's default watched kinds; overspeeding is not among them because it comes
    // from the speed itself and happens often enough.
    return {QStringLiteral("手动报警"),        QStringLiteral("断电报警"),        QStringLiteral("驶入报警"),
            QStringLiteral("驶出报警"),        QStringLiteral("盗警"),            QStringLiteral("GPS天线短路报警"),
            QStringLiteral("GPS天线开路报警")};
}

void Simulator::raiseScheduledAlarms(qint64 nowMs)
{
    if (m_options.alarmsPerMinute <= 0 || m_terminals.isEmpty()) {
        m_lastAlarmTick = nowMs;
        return;
    }
    if (m_lastAlarmTick == 0 || nowMs < m_lastAlarmTick)
        m_lastAlarmTick = nowMs;
    m_alarmCredit += m_options.alarmsPerMinute * double(nowMs - m_lastAlarmTick) / 60000.0;
    m_lastAlarmTick = nowMs;
    // A long pause (a stopped timer, a suspended machine) does not end in a burst.
    m_alarmCredit = std::min(m_alarmCredit, 5.0);
    const QStringList kinds = demoAlarmKinds();
    while (m_alarmCredit >= 1) {
        m_alarmCredit -= 1;
        // A few tries to find a terminal that is online and has no alarm waiting.
        for (int attempt = 0; attempt < 8; ++attempt) {
            const int index = int(m_rng.bounded(int(m_terminals.size())));
            if (raiseAlarm(index, kinds[m_nextAlarmKind % kinds.size()], nowMs)) {
                ++m_nextAlarmKind;
                break;
            }
        }
    }
}

bool Simulator::raiseAlarm(int index, const QString &kind, qint64 nowMs)
{
    if (index < 0 || index >= m_terminals.size())
        return false;
    Terminal &t = m_terminals[index];
    if (t.retired || t.external || !t.online || !t.manualAlarm.isEmpty())
        return false;
    t.manualAlarm = kind;
    Q_EMIT alarmRaised(index, kind);
    move(t, nowMs); // carries the alarm into the report unless the vehicle is speeding
    Q_EMIT reported({makeReport(index)});
    return true;
}

Simulator::Report Simulator::reportNow(int index, qint64 nowMs)
{
    Terminal &t = m_terminals[index];
    t.online = true;
    t.offlineUntil = 0;
    move(t, nowMs);
    return makeReport(index);
}

void Simulator::setInterval(int index, int seconds, qint64 nowMs)
{
    Terminal &t = m_terminals[index];
    t.intervalSec = std::max(1, seconds);
    t.nextReport = std::min(t.nextReport, nowMs + qint64(t.intervalSec) * 1000);
    schedule(index);
}

void Simulator::setSpeedLimit(int index, int kmh)
{
    m_terminals[index].speedLimit = std::max(1, kmh);
}

void Simulator::clearAlarm(int index)
{
    Terminal &t = m_terminals[index];
    t.manualAlarm.clear();
    if (t.speed <= t.speedLimit) {
        t.alarm.clear();
        t.ownAlarm.clear();
    }
}

void Simulator::setFence(const Fencing::Fence &fence)
{
    auto compiled = std::make_shared<CompiledFence>();
    compiled->record = fence;
    const auto shape = Fencing::parseShape(fence.areaType, fence.points, nullptr);
    if (!shape) {
        removeFence(fence.id);
        return;
    }
    compiled->shape = *shape;
    if (fence.alarmType & Fencing::SpeedLimit)
        compiled->speedLimit = std::max(0, fence.speed.toInt());
    const auto old = m_fences.constFind(fence.id);
    const bool moved =
        old != m_fences.cend()
        && ((*old)->record.areaType != fence.areaType || (*old)->record.points != fence.points);
    m_fences.insert(fence.id, std::move(compiled));
    if (!moved)
        return;
    // A border that moved is a new fence: the next position sets the side again instead of
    // raising an alarm for a vehicle that did not move.
    for (Terminal &t : m_terminals) {
        for (FenceWatch &w : t.watches) {
            if (w.fenceId == fence.id) {
                w.side = FenceWatch::Side::Unknown;
                w.overSince = -1;
                w.speedFired = false;
            }
        }
    }
}

void Simulator::removeFence(int fenceId)
{
    m_fences.remove(fenceId);
    for (Terminal &t : m_terminals) {
        if (!t.watches.isEmpty())
            t.watches.removeIf([fenceId](const FenceWatch &w) { return w.fenceId == fenceId; });
    }
}

const Simulator::CompiledFence *Simulator::fence(int fenceId) const
{
    const auto it = m_fences.constFind(fenceId);
    return it == m_fences.cend() ? nullptr : it->get();
}

void Simulator::assignFences(int index, const QVector<int> &fenceIds)
{
    Terminal &t = m_terminals[index];
    for (int id : fenceIds) {
        const bool watched = std::any_of(t.watches.cbegin(), t.watches.cend(),
                                         [id](const FenceWatch &w) { return w.fenceId == id; });
        if (watched || id <= 0)
            continue;
        FenceWatch w;
        w.fenceId = id;
        t.watches.append(w);
    }
}

void Simulator::unassignFences(int index, const QVector<int> &fenceIds)
{
    m_terminals[index].watches.removeIf([&fenceIds](const FenceWatch &w) {
        return w.fenceId > 0 && (fenceIds.isEmpty() || fenceIds.contains(w.fenceId));
    });
}

void Simulator::setArea(int index, int areaNo, QChar kind, const Fencing::Box &box, int triggerSec)
{
    Terminal &t = m_terminals[index];
    t.watches.removeIf([areaNo](const FenceWatch &w) { return w.fenceId == 0 && w.areaNo == areaNo; });
    if (kind != u'O' && kind != u'I')
        return;
    FenceWatch w;
    w.areaNo = areaNo;
    w.areaKind = kind;
    w.area = box;
    w.triggerSec = std::max(0, triggerSec);
    t.watches.append(w);
}

void Simulator::followPath(int index, const QVector<Waypoint> &path, int stepMs, qint64 nowMs)
{
    Terminal &t = m_terminals[index];
    t.path = path;
    t.pathStepMs = std::max(1, stepMs);
    t.online = true;
    t.offlineUntil = 0;
    t.hasFix = true;
    t.stoppedUntil = 0;
    t.nextReport = nowMs;
    schedule(index);
}

bool Simulator::driveThrough(int index, int fenceId, qint64 nowMs, QString *why)
{
    const auto fail = [why](const QString &message) {
        if (why)
            *why = message;
        return false;
    };
    if (index < 0 || index >= m_terminals.size() || m_terminals[index].retired)
        return fail(QStringLiteral("没有这辆车"));
    const CompiledFence *f = fence(fenceId);
    if (!f)
        return fail(QStringLiteral("围栏%1不存在").arg(fenceId));
    const Terminal &t = m_terminals[index];
    if (std::none_of(t.watches.cbegin(), t.watches.cend(),
                     [fenceId](const FenceWatch &w) { return w.fenceId == fenceId; }))
        return fail(QStringLiteral("该车辆未配置围栏%1").arg(fenceId));
    const Fencing::Shape &shape = f->shape;
    const Fencing::Point inside = Fencing::insidePoint(shape);
    // Start and end beyond the fence's box on either side of the inside point: across a
    // route's first section, east to west through other shapes.
    double dx = 1, dy = 0; // east, north; unit vector in metres
    if (shape.kind == Fencing::Kind::Route) {
        const double k = std::cos(inside.lat * kPi / 180.0);
        const double sx = (shape.points[1].lng - shape.points[0].lng) * k;
        const double sy = shape.points[1].lat - shape.points[0].lat;
        const double len = std::hypot(sx, sy);
        if (len > 0) {
            dx = -sy / len;
            dy = sx / len;
        }
    }
    const double diagonal =
        Fencing::distanceMetres({shape.box.west, shape.box.south}, {shape.box.east, shape.box.north});
    const double reach = diagonal + 300;
    const double metresPerDegree = kKmPerDegreeLat * 1000;
    const auto at = [&](double metres) {
        return Fencing::Point{inside.lng
                                   + dx * metres / (metresPerDegree * std::cos(inside.lat * kPi / 180.0)),
                               inside.lat + dy * metres / metresPerDegree};
    };
    const double speed = std::clamp(t.speed, 30.0, 60.0);
    QVector<Waypoint> path;
    for (double share : {-1.0, -0.5, 0.0, 0.5, 1.0}) {
        const Fencing::Point p = share == 0 ? inside : at(share * reach);
        path.append({p.lng, p.lat, speed});
    }
    followPath(index, path, 2000, nowMs);
    return true;
}

bool Simulator::speedingInFence(const Terminal &t)
{
    return std::any_of(t.watches.cbegin(), t.watches.cend(), [](const FenceWatch &w) { return w.speedFired; });
}

void Simulator::evaluateFences(Terminal &t, qint64 nowMs)
{
    using Side = FenceWatch::Side;
    const int index = int(&t - m_terminals.data());
    const Fencing::Point p{t.lng, t.lat};
    QString edgeAlarm, speedAlarm;
    // Overspeeding is one alarm per vehicle while it lasts, whichever limit was passed first:
    // the vehicle's own, or one of the fences it is in.
    bool speeding = t.ownAlarm == QStringLiteral("超速报警") || speedingInFence(t);
    for (FenceWatch &w : t.watches) {
        if (w.fenceId == 0) {
            // An area of CS_SETAREA: the alarm once the vehicle has stayed out (O) or in (I)
            // for the trigger time after crossing the border.
            const Side side = w.area.contains(p) ? Side::Inside : Side::Outside;
            if (w.side != side) {
                w.areaFired = w.side == Side::Unknown; // the first position only sets the side
                w.side = side;
                w.sideSince = nowMs;
            }
            const bool due =
                (w.areaKind == u'O' && side == Side::Outside) || (w.areaKind == u'I' && side == Side::Inside);
            if (!w.areaFired && due && nowMs - w.sideSince >= qint64(w.triggerSec) * 1000) {
                w.areaFired = true;
                const QString kind =
                    side == Side::Inside ? QStringLiteral("驶入报警") : QStringLiteral("驶出报警");
                Q_EMIT alarmRaised(index, kind);
                edgeAlarm = kind;
            }
            continue;
        }
        const auto it = m_fences.constFind(w.fenceId);
        if (it == m_fences.cend())
            continue;
        const CompiledFence &f = **it;
        const int bits = f.record.alarmType;
        const bool inside = Fencing::contains(f.shape, p);
        const bool active =
            !(bits & Fencing::ByTime) || Fencing::activeAt(f.record.startTime, f.record.endTime, t.gpsTime);
        const Side side = inside ? Side::Inside : Side::Outside;
        if (w.side != Side::Unknown && w.side != side && active) {
            const bool platform = bits & (inside ? Fencing::EnterPlatform : Fencing::LeavePlatform);
            const bool driver = bits & (inside ? Fencing::EnterDriver : Fencing::LeaveDriver);
            if (platform) {
                const QString kind = inside ? QStringLiteral("驶入报警") : QStringLiteral("驶出报警");
                Q_EMIT alarmRaised(index, kind);
                edgeAlarm = kind;
            }
            if (driver)
                Q_EMIT fenceNotice(index, (inside ? QStringLiteral("已提示驾驶员:驶入区域")
                                                  : QStringLiteral("已提示驾驶员:驶出区域"))
                                              + f.record.name);
        }
        if (w.side != side)
            w.sideSince = nowMs;
        w.side = side;
        // The fence's speed limit may be passed for speedTime seconds, then it is an alarm
        // (once per stretch of speeding).
        if (inside && active && f.speedLimit > 0 && t.speed > f.speedLimit) {
            if (w.overSince < 0)
                w.overSince = nowMs;
            if (!w.speedFired && nowMs - w.overSince >= qint64(f.record.speedTime) * 1000) {
                w.speedFired = true;
                if (!speeding) {
                    Q_EMIT alarmRaised(index, QStringLiteral("超速报警"));
                    speedAlarm = QStringLiteral("超速报警");
                    speeding = true;
                }
            }
        } else {
            w.overSince = -1;
            w.speedFired = false;
        }
    }
    // One alarm text per report: a border crossing before speeding.
    t.fenceAlarm = !edgeAlarm.isEmpty() ? edgeAlarm : speedAlarm;
}
