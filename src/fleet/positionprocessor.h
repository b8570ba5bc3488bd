#pragma once

#include "net/linkline.h"

#include <QString>
#include <QStringView>

class AlarmProcessor;
class AddressQueue;
class FleetModel;
class MapSink;
struct MonitorOptions;
struct RGps;

// Position reports ("SS_GPSPOS", "CS_GPSPOS"): one hashed look-up, the row's fields, its state,
// the tree node's copy, then alarms, address look-ups and the map, each handed on to its
// own queue so the user-interface thread never waits for the network or the map.
class PositionProcessor
{
public:
    PositionProcessor(FleetModel &model, const MonitorOptions &options, AlarmProcessor &alarms);

    void setMapSink(MapSink *map) { m_map = map; }
    void setAddressQueue(AddressQueue *queue) { m_addresses = queue; }

    // The terminal numbers the map follows (set by the follow commands).
    void setTrackedVehicles(const QString &text) { m_tracked = text; }
    const QString &trackedVehicles() const { return m_tracked; }

    void ProcessPosition(QStringView payload);
    // After the map was cleared, reloaded or switched: every vehicle that belongs on it is
    // drawn again at its current position (reports only draw a vehicle that moved, so one
    // standing still would otherwise stay off the map).
    void redrawAll();

    // The moved distance of the address rule: the truncated distance in 1/100000 degree.
    static qint64 MovedDistance(double lon, double lat, double prevLon, double prevLat);

private:
    FleetModel &m_model;
    const MonitorOptions &m_options;
    AlarmProcessor &m_alarms;
    MapSink *m_map = nullptr;
    AddressQueue *m_addresses = nullptr;
    QString m_tracked;
    LinkFields m_fields; // reused: no allocation per report
};
