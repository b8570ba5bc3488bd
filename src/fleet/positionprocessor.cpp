/*
 * Applies one position report to the vehicle's live row, its tree node and the alarm, address and
 * map queues. ProcessPosition splits the payload into a reused field list, finds or creates the
 * row by fields 1 and 0, remembers the previous position and speed, and rewrites the row only for
 * reports of more than 7 fields. Alarms, follow drawing and queued map drawing then compare the
 * old and new positions. redrawAll repeats the map part for every visible row that has a fix.
 */
#include "fleet/positionprocessor.h"

#include "fleet/alarmprocessor.h"
#include "fleet/fleetmodel.h"
#include "fleet/localtime.h"
#include "fleet/monitoroptions.h"
#include "fleet/rgps.h"
#include "fleet/sinks.h"

#include <cmath>
#include <limits>

namespace {

const QString kStateNormal = QStringLiteral("正常");
const QString kStateInvalid = QStringLiteral("无效");
const QString kAlarmNone = QStringLiteral("正常");
const QString kAccOff = QStringLiteral("ACC关");
const QString kAccOn = QStringLiteral("ACC开");

void setText(QString &field, QStringView value)
{
    // Compares before assigning, so an unchanged text keeps its existing data.
    if (field != value)
        field = value.toString();
}

// Constant texts: most reports leave them as they are, and an assignment is not free.
void setConstant(QString &field, const QString &value)
{
    // Compares data pointers, not texts: a field already sharing the constant's data is left
    // alone, any other is pointed at the constant.
    if (field.constData() != value.constData())
        field = value;
}

// field := a + ";" + b, without building the text when it is already that (false then).
bool setJoined(QString &field, QStringView a, QStringView b)
{
    // Example: a "ACC开" (4 characters) and b "x" against field "ACC开;x": the size 4+1+1 and both
    // parts match, so nothing is built.
    if (field.size() == a.size() + 1 + b.size() && QStringView(field).startsWith(a)
        && field.at(a.size()) == QLatin1Char(';') && QStringView(field).mid(a.size() + 1) == b)
        return false;
    QString joined;
    joined.reserve(a.size() + 1 + b.size());
    joined.append(a).append(QLatin1Char(';')).append(b);
    field = std::move(joined);
    return true;
}

} // namespace

PositionProcessor::PositionProcessor(FleetModel &model, const MonitorOptions &options, AlarmProcessor &alarms)
    : m_model(model), m_options(options), m_alarms(alarms)
{
}

qint64 PositionProcessor::MovedDistance(double lon, double lat, double prevLon, double prevLat)
{
    // Both coordinates are scaled to 1/100000 degree before subtracting, so a move of 0.003 degree
    // gives a distance of about 300.
    const double dx = lon * 100000 - prevLon * 100000;
    const double dy = lat * 100000 - prevLat * 100000;
    const double d = std::sqrt(dx * dx + dy * dy);
    // Reports may carry any finite number; a distance beyond 64 bits counts as the farthest.
    if (!(d < 9.0e18))
        return std::numeric_limits<qint64>::max();
    return qint64(std::trunc(d));
}

void PositionProcessor::ProcessPosition(QStringView payload)
{
    LinkFields &f = m_fields;
    f.split(payload);
    const qsizetype n = f.size();
    // Reports of at most 3 fields change nothing: no row is looked up or created.
    if (n <= 3)
        return;

    bool created = false;
    RGps *row = m_model.rowForReport(f[1], f[0], &created);
    // A new row has no previous position, so 0 is used and no segment is drawn from it.
    const double prevLon = created ? 0 : row->longitude;
    const double prevLat = created ? 0 : row->latitude;
    // -1 means no previous speed; it is also used while drawing all vehicles is off.
    const double prevSpeed = (!created && m_options.drawAllVehicles) ? row->speed : -1;

    if (n > 7) {
        setConstant(row->state, kStateNormal);
        setText(row->terminalNo, f[1]);
        if (!f[2].isEmpty()) {
            if (const auto t = LocalStamp::parseReportTime(f[2]))
                row->gpsTime = *t;
        }
        // Speed is reset to 0 and read only when both coordinates parse.
        row->speed = 0;
        if (ParseLinkDouble(f[3], row->longitude) && ParseLinkDouble(f[4], row->latitude))
            ParseLinkDouble(f[5], row->speed);
        m_model.texts().set(row->direction, f[6]);
        setText(row->mileage, f[7]);
        // Reset on each full report, so an alarm shows only while field 9 carries it.
        setConstant(row->alarmText, kAlarmNone);
        if (n > 8) {
            if (f[8] == QLatin1String("0"))
                setConstant(row->accText, kAccOff);
            else if (f[8] == QLatin1String("1"))
                setConstant(row->accText, kAccOn);
            else
                row->accText.clear();
        }
        if (n > 9 && f[9] != QLatin1String("0"))
            m_model.texts().set(row->alarmText, f[9]);
        if (n > 10) {
            const QString acc = row->accText;
            // The old ACC text is joined with field 10 as "ACC;field10"; when that changes the
            // field, the pooled copy replaces it.
            if (setJoined(row->accText, acc, f[10]))
                row->accText = m_model.texts().get(row->accText);
        }
        if (n > 11 && f[11] != QLatin1String("null"))
            m_model.texts().set(row->roadInfo, f[11]);
        if (n > 12 && f[12] != QLatin1String("null"))
            setText(row->address, f[12]);

        // Queued only with auto-address on, the row visible and a queue set, then when the address
        // is blank or the vehicle moved more than 100 (1/100000 degree).
        if (m_options.autoAddress && !row->hidden && m_addresses) {
            if (row->address.trimmed().isEmpty()
                || MovedDistance(row->longitude, row->latitude, prevLon, prevLat) > 100)
                m_addresses->QueueAddress(row->terminalNo, row);
        }
        // A coordinate below 3 degrees counts as no fix and overrides the "正常" set above.
        if (row->longitude < 3 || row->latitude < 3)
            setConstant(row->state, kStateInvalid);

        if (GroupNode *node = row->node) {
            node->timeStamp = row->gpsTime;
            node->speed = row->speed;
            // A tree node shows its plate and state only: it is repainted when the state
            // changes, not at every report (a view that finds the node's row per change costs
            // a scan of the expanded rows, and a company may hold tens of thousands).
            if (node->stateText != row->state) {
                node->stateText = row->state;
                m_model.nodeChanged(node);
            }
        }
        m_model.rowChanged(row);
    }

    // Also runs for short reports that left the row unchanged, using the alarm text the row
    // already holds.
    if (row->alarmText != kAlarmNone)
        m_alarms.ProcessAlarm(*row);

    if (m_map && m_map->hasView()) {
        // Followed vehicles are drawn at once with their track; others are only queued, and only
        // while all vehicles are drawn.
        if (!row->terminalNo.isEmpty() && m_tracked.contains(row->terminalNo)) {
            // A segment only between two fixes: a report without one (below 3 degrees) would
            // draw a line from or to (0,0).
            const bool fixes = prevLon >= 3 && prevLat >= 3 && row->longitude >= 3 && row->latitude >= 3;
            if (!created && fixes)
                m_map->DrawSegment(prevLon, prevLat, row->longitude, row->latitude);
            m_map->ShowVehicle(*row, true, false);
        } else if (m_options.drawAllVehicles && !row->hidden) {
            const bool unchanged = row->longitude * 100000 == prevLon * 100000
                                   && std::trunc(row->latitude * 100000) == std::trunc(prevLat * 100000);
            // A row with a previous speed at the same scaled position is not queued again; new
            // rows and rows with prevSpeed -1 always are.
            if (!(prevSpeed >= 0 && unchanged))
                m_map->QueueVehicle(row);
        }
    }
}

void PositionProcessor::redrawAll()
{
    if (!m_map || !m_map->hasView())
        return;
    for (int i = 0; i < m_model.rowCount(); ++i) {
        RGps *row = m_model.row(i);
        // Hidden rows and rows without a fix are skipped, followed or not.
        if (!row || row->hidden || row->longitude < 3 || row->latitude < 3)
            continue;
        if (!row->terminalNo.isEmpty() && m_tracked.contains(row->terminalNo))
            m_map->ShowVehicle(*row, false, true);
        else if (m_options.drawAllVehicles)
            m_map->QueueVehicle(row);
    }
}
