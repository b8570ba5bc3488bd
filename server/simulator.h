#pragma once

#include "placetable.h"
#include "store.h"

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QRandomGenerator>
#include <QStringList>
#include <QTimer>
#include <QVector>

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
        QString alarm;       // empty when none
        QString manualAlarm; // a raised alarm that waits for the operator's acknowledgement
        qint64 stoppedUntil = 0; // ms since epoch
        qint64 offlineUntil = 0;
        qint64 lastUpdate = 0;
        qint64 nextReport = 0;
        QDateTime gpsTime;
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
    int indexOf(const QString &terminalNo) const { return m_byTerminal.value(terminalNo.toUpper(), -1); }

    // Moves every terminal whose report is due at `nowMs` and reports it. The timer calls it
    // with the current time; tests call it with their own.
    void advance(qint64 nowMs);

    // Terminal side of the commands.
    Report reportNow(int index, qint64 nowMs);
    void setInterval(int index, int seconds, qint64 nowMs);
    void setSpeedLimit(int index, int kmh);
    void clearAlarm(int index);
    // Raises `kind` on the terminal now and reports it at once; false when the terminal is
    // offline or already waits for an acknowledgement.
    bool raiseAlarm(int index, const QString &kind, qint64 nowMs);
    // The kinds the alarm rate cycles through.
    static QStringList demoAlarmKinds();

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
    void driverCard(int index, const QString &driver, const QString &card);

private:
    void move(Terminal &t, qint64 nowMs);
    void chooseTarget(Terminal &t);
    Report makeReport(int index);
    void raiseScheduledAlarms(qint64 nowMs);

    const PlaceTable &m_places;
    Options m_options;
    QRandomGenerator m_rng;
    QVector<Terminal> m_terminals;
    QHash<QString, int> m_byTerminal; // upper-case terminal number -> index
    QTimer m_timer;
    double m_alarmCredit = 0; // alarms owed by the alarm rate
    qint64 m_lastAlarmTick = 0;
    int m_nextAlarmKind = 0;
};
