#pragma once

#include <QString>

struct RGps;

// What position processing hands to the current map view. The map views implement it; with
// no view open `hasView()` is false and nothing else is called.
class MapSink
{
public:
    virtual ~MapSink() = default;
    virtual bool hasView() const = 0;
    virtual void ShowVehicle(const RGps &row, bool centre, bool replace) = 0;
    virtual void DrawSegment(double lon1, double lat1, double lon2, double lat2) = 0;
    // Appends the row to the map queue, drawn by the queue timer.
    virtual void QueueVehicle(RGps *row) = 0;
};

// The address worker's queue (terminal number and row).
class AddressQueue
{
public:
    virtual ~AddressQueue() = default;
    virtual void QueueAddress(const QString &terminalNo, RGps *row) = 0;
};

// The alarm window "报警信息": one for the whole program, docked into "报警监控" or floating
// on top. The window decides how to match the docked setting (destroying and re-creating
// itself when the setting changed).
class AlarmWindowSink
{
public:
    virtual ~AlarmWindowSink() = default;
    // Creates the window if it does not exist yet, in the given placement.
    virtual void ensureAlarmWindow(bool docked) = 0;
    // Hands one row to the window (AddAlarm) and shows it.
    virtual void AddAlarm(RGps &row, bool docked) = 0;
};
