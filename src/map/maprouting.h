#pragma once

#include "map/webmaprules.h"

#include <QString>

// The windows that receive what the operator draws or picks on a map. Each is built by its
// own part of the program (annotations, geofences, vehicle search, area alarm); the main
// window hands the map's results to them through this interface.
class MapReceivers
{
public:
    enum class Shape { Rectangle, Circle, Polygon, Line };

    virtual ~MapReceivers() = default;
    // Code 0: a picked point "lon,lat" for the annotation window "添加标注".
    virtual void openAnnotation(const QString &point) = 0;
    // Codes 2 (purpose 0 or 3), 3, 4, 6-9: the geofence editor "区域编辑" with the shape's text.
    // Codes 2, 3 and 4 start a new fence (number 0); 6-9 keep the editor's fence number.
    virtual void openGeofenceEditor(Shape shape, const QString &text, bool keepNumber) = 0;
    // Code 2 with purpose 1: the rectangle text for the vehicle search "车辆搜索".
    virtual void searchVehicles(const QString &rectangle) = 0;
    // Code 2 with purpose 2: show the area alarm window "区域报警设置".
    virtual void showAreaAlarm(const QString &rectangle) = 0;
    // A 51 map rectangle selection: to the vehicle search (purpose 1) or the open area
    // alarm window (purpose 2), corners in WGS-84.
    virtual void searchVehiclesIn(const RectangleSelection &rectangle) = 0;
    virtual void setAreaAlarmRectangle(const RectangleSelection &rectangle) = 0;
};

// What the next rectangle result is for (set by "区域查车" and the area alarm window).
enum class RectanglePurpose { Geofence = 0, VehicleSearch = 1, AreaAlarm = 2, GeofenceToo = 3 };

// MapCallBack: one map result to its receiver by code and pending purpose; other codes are
// ignored. False when nothing was routed.
bool RouteMapResult(quint8 code, const QString &text, int purpose, MapReceivers &receivers);
bool RouteRectangleSelection(const RectangleSelection &rectangle, int purpose, MapReceivers &receivers);
