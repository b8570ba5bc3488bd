#include "map/maprouting.h"

bool RouteMapResult(quint8 code, const QString &text, int purpose, MapReceivers &receivers)
{
    using Shape = MapReceivers::Shape;
    switch (code) {
    case 0:
        receivers.openAnnotation(text);
        return true;
    case 2:
        if (purpose == 1)
            receivers.searchVehicles(text);
        else if (purpose == 2)
            receivers.showAreaAlarm(text);
        else if (purpose == 0 || purpose == 3)
            receivers.openGeofenceEditor(Shape::Rectangle, text);
        else
            return false;
        return true;
    case 3:
    case 9:
        receivers.openGeofenceEditor(Shape::Circle, text);
        return true;
    case 4:
    case 7:
        receivers.openGeofenceEditor(Shape::Polygon, text);
        return true;
    case 6:
        receivers.openGeofenceEditor(Shape::Rectangle, text);
        return true;
    case 8:
        receivers.openGeofenceEditor(Shape::Line, text);
        return true;
    default:
        return false;
    }
}

bool RouteRectangleSelection(const RectangleSelection &rectangle, int purpose, MapReceivers &receivers)
{
    if (purpose == 1) {
        receivers.searchVehiclesIn(rectangle);
        return true;
    }
    if (purpose == 2) {
        receivers.setAreaAlarmRectangle(rectangle);
        return true;
    }
    return false;
}
