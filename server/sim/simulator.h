#pragma once

#include "sim/geofence.h"
#include "sim/placetable.h"
#include "store/store.h"

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QRandomGenerator>
#include <QStringList>
#include <QTimer>
#include <QVector>

#include <optional>

#include <functional>
#include <limits>
#include <queue>
#include <utility>
#include <vector>
#include <memory>

// The simulated fleet: one terminal per vehicle of the store, driving between the places of
// the place table with speed changes, stops with ACC off, alarms, loss of the link and of the
// satellite fix. Each terminal reports at its own interval; the link server relays the
// reports and hands the terminals the operators' commands.
class Simulator : public QObject
{
    Q_OBJECT

public:
    struct Options
    {
        int intervalSec = 30;
        quint32 seed = 1;
        int tickMs = 100;
        // Per-report chances of the rarer events.
        double stopChance = 0.03;
        double offlineChance = 0.002;
        double alarmChance = 0.0005;
        double noFixShare = 0.02;
        double driverCardChance = 0.002;
        // Extra alarms raised across the fleet per minute (0: none), cycling through the
        // console's default alarm kinds, so that a demo shows alarms at a steady pace.
        double alarmsPerMinute = 0;
    };

    // One fence or area a terminal watches, with the side of it the terminal was last on.
    struct FenceWatch
    {
        enum class Side : qint8 { Unknown, Inside, Outside };
        int fenceId = 0;    // a stored fence (CS_SETAREAS); 0 for an area (CS_SETAREA)
        int areaNo = -1;    // the area's number
        QChar areaKind;     // 'O': alarm on leaving, 'I': alarm on entering
        int triggerSec = 0; // how long the vehicle must stay out (O) or in (I) first
        Fencing::Box area;
        Side side = Side::Unknown;
        qint64 sideSince = 0;  // ms; when the side last changed
        bool areaFired = true; // the area alarm of the current stay was raised (or is not due)
        qint64 overSince = -1; // ms; speeding inside the fence since, -1 when not
        bool speedFired = false;
    };

    // A point of a scripted drive (a drive through a fence): position and speed.
    struct Waypoint
    {
        double lng = 0, lat = 0, speed = 0;
    };

    struct Terminal
    {
        int vehicleId = 0;
        QString plate;
        QString terminal;
        int companyId = 0;
        int cameras = 0;
        int speedLimit = 80;
        int intervalSec = 30;
        double homeLng = 0, homeLat = 0;
        double lng = 0, lat = 0;
        double heading = 0; // degrees clockwise from north
        double speed = 0;   // km/h
        double cruise = 60;
        double mileage = 0; // km
        double targetLng = 0, targetLat = 0;
        bool acc = true;
        bool hasFix = true;
        bool online = true;
        QString alarm;       // the alarm of the last report, empty when none
        QString ownAlarm;    // the terminal's own alarm, without the fence alarms
        QString manualAlarm; // a raised alarm that waits for the operator's acknowledgement
        qint64 stoppedUntil = 0; // ms since epoch
        qint64 offlineUntil = 0;
        qint64 lastUpdate = 0;
        qint64 nextReport = 0;
        QDateTime gpsTime;
        qint64 gpsMs = 0; // gpsTime in ms since the epoch
        QVector<FenceWatch> watches; // empty for most terminals
        QString fenceAlarm;          // the fence alarm of the report being made
        QVector<Waypoint> path;      // scripted positions still to report, first first
        int pathStepMs = 0;
        // The vehicle was removed: the slot stays (indexes elsewhere remain valid), but the
        // terminal reports nothing, answers nothing and is found by no terminal number.
        bool retired = false;
        // A real terminal drives this vehicle (it is connected over the terminal protocol): the
        // simulation leaves it alone, and its reports are those the terminal sends.
        bool external = false;
    };

    // A fix as a real terminal reported it.
    struct ExternalFix
    {
        QDateTime gpsTime;
        double lng = 0, lat = 0;
        double speed = 0;   // km/h
        double heading = 0; // degrees
        std::optional<double> mileage; // km, when the terminal sent it
        bool acc = false;
        bool hasFix = false;
        QString alarm; // the alarm texts of the report, "/" between several; empty for none
    };

    // A fence as the terminals evaluate it.
    struct CompiledFence
    {
        Fencing::Fence record;
        Fencing::Shape shape;
        int speedLimit = 0; // km/h, 0 when the fence limits no speed
    };

    struct Report
    {
        int index = 0;        // position in terminals()
        QByteArray line;      // "SS_GPSPOS ..." in GBK, without the line end
        Store::Position position;
    };

    Simulator(const PlaceTable &places, const QVector<Store::Vehicle> &vehicles, const Options &options,
              QObject *parent = nullptr);

    void start();
    void stop();

    const QVector<Terminal> &terminals() const { return m_terminals; }
    // The fleet follows the vehicle editor. A new vehicle gets a terminal at the end (its
    // index is returned) that reports from now on; a changed one keeps its slot and its
    // position, with the new plate, terminal number, company and cameras; a removed one is
    // retired in its slot. Indexes never move.
    int addTerminal(const Store::Vehicle &vehicle, qint64 nowMs);
    void updateTerminal(int index, const Store::Vehicle &vehicle);
    void retireTerminal(int index);
    int indexOf(const QString &terminalNo) const { return m_byTerminal.value(terminalNo.toUpper(), -1); }
    int indexOfVehicle(int vehicleId) const { return m_byVehicle.value(vehicleId, -1); }

    // Moves every terminal whose report is due at `nowMs` and reports it. The timer calls it
    // with the current time; tests call it with their own.
    void advance(qint64 nowMs);

    // A real terminal took over the vehicle (true) or left it (false). While it is external
    // the simulation does not move it, report it or answer for it.
    void setExternal(int index, bool external);
    // The report of a fix a real terminal sent: the terminal's state follows it, and the report
    // goes out as the simulated ones do (`reported`).
    Report applyExternal(int index, const ExternalFix &fix);

    // Terminal side of the commands.
    Report reportNow(int index, qint64 nowMs);
    void setInterval(int index, int seconds, qint64 nowMs);
    void setSpeedLimit(int index, int kmh);
    void clearAlarm(int index);
    // Raises `kind` on the terminal now and reports it at once; false when the terminal is
    // offline or already waits for an acknowledgement.
    bool raiseAlarm(int index, const QString &kind, qint64 nowMs);
    // Fences. setFence adds or replaces one (a record whose shape does not read is removed);
    // removeFence also takes it from every terminal.
    void setFence(const Fencing::Fence &fence);
    void removeFence(int fenceId);
    const CompiledFence *fence(int fenceId) const;
    // CS_SETAREAS: the terminal watches these fences too (fences it watches keep their state);
    // unassign with an empty list removes every fence (not the areas).
    void assignFences(int index, const QVector<int> &fenceIds);
    void unassignFences(int index, const QVector<int> &fenceIds);
    // CS_SETAREA: kind 'O' or 'I' sets (or replaces) area areaNo, 'D' cancels it.
    void setArea(int index, int areaNo, QChar kind, const Fencing::Box &box, int triggerSec);
    // The terminal reports these positions next, one every stepMs from nowMs, then drives on
    // from the last one.
    void followPath(int index, const QVector<Waypoint> &path, int stepMs, qint64 nowMs);
    // Drives the terminal through a fence it watches: from outside across a point inside to
    // outside again, five positions two seconds apart. False with *why when it cannot.
    bool driveThrough(int index, int fenceId, qint64 nowMs, QString *why);
    // The kinds the alarm rate cycles through.
    static QStringList demoAlarmKinds();
    // Every alarm text the fleet can raise (the terminals' own alarms, overspeeding, the
    // fence and area alarms), in the order the consoles offer them.
    static QStringList alarmKinds();

    // The report line of a terminal's current state.
    QByteArray reportLine(const Terminal &t) const;
    static QString directionText(double heading);
    // The drive of the last stretch of time, simulated report by report for a new store's
    // history (nothing is sent): every terminal's positions from fromMs to toMs at its
    // report interval, and the alarms raised on the way. The terminals go on from there.
    struct History
    {
        QVector<Store::Position> positions;
        QVector<Store::Alarm> alarms;
    };
    History simulateHistory(qint64 fromMs, qint64 toMs);

Q_SIGNALS:
    void reported(const QVector<Simulator::Report> &reports);
    void wentOffline(int index);
    void alarmRaised(int index, const QString &kind);
    // A fence told the driver something (alarmtype bits 4 and 16).
    void fenceNotice(int index, const QString &text);
    void driverCard(int index, const QString &driver, const QString &card);

private:
    Terminal makeTerminal(const Store::Vehicle &v, qint64 nowMs);
    void move(Terminal &t, qint64 nowMs);
    void chooseTarget(Terminal &t);
    Report makeReport(int index);
    void raiseScheduledAlarms(qint64 nowMs);
    void evaluateFences(Terminal &t, qint64 nowMs);
    // True while one of the fences the terminal is in has its overspeed alarm raised.
    static bool speedingInFence(const Terminal &t);

    QHash<int, std::shared_ptr<const CompiledFence>> m_fences;

    const PlaceTable &m_places;
    Options m_options;
    QRandomGenerator m_rng;
    QVector<Terminal> m_terminals;
    QHash<int, int> m_byVehicle; // vehicle id -> index of a terminal not retired
    QHash<QString, int> m_byTerminal; // upper-case terminal number -> index
    QTimer m_timer;
    // The terminals reporting in one round share its time: the date-time and its text are
    // made once per round, not once per report.
    struct RoundTime
    {
        qint64 ms = std::numeric_limits<qint64>::min();
        QDateTime time;
        qint64 second = std::numeric_limits<qint64>::min();
        QString text; // "yyyy-MM-dd_HH:mm:ss"
    };
    mutable RoundTime m_roundTime;
    // When each terminal reports next: (time, index), earliest first. An entry is stale when
    // the terminal's nextReport has changed since; every change pushes a new one.
    std::priority_queue<std::pair<qint64, int>, std::vector<std::pair<qint64, int>>, std::greater<>> m_due;
    void schedule(int index);
    const QDateTime &timeAt(qint64 ms) const;
    const QString &timeText(qint64 ms, const QDateTime &time) const;
    double m_alarmCredit = 0; // alarms owed by the alarm rate
    qint64 m_lastAlarmTick = 0;
    int m_nextAlarmKind = 0;
};
