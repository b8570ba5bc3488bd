/*
 * Maps a map result code, or a rectangle selection, together with the pending purpose, onto
 * exactly one MapReceivers call. The return value is false when no case matches.
 */
#include "map/maprouting.h"

bool RouteMapResult(quint8 code, const QString &text, int purpose, MapReceivers &receivers)
{
    using Shape = MapReceivers::Shape;
    switch (code) {
    case 0:
        receivers.openAnnotation(text);
        return true;
    case 2:
        // Code 2 depends on the purpose: 1 goes to the search, 2 to the area alarm, 0 or 3 to the
        // editor, and any other value routes nothing.
        if (purpose == 1)
            receivers.searchVehicles(text);
        else if (purpose == 2)
            receivers.showAreaAlarm(text);
        else if (purpose == 0 || purpose == 3)
            receivers.openGeofenceEditor(Shape::Rectangle, text, false);
        else
            return false;
        return true;
    case 3:
    // Codes 9, 7, 6 and 8 keep the editor's fence number, while 3 and 4 start a new fence.
    case 9:
        receivers.openGeofenceEditor(Shape::Circle, text, code == 9);
        return true;
    case 4:
    case 7:
        receivers.openGeofenceEditor(Shape::Polygon, text, code == 7);
        return true;
    case 6:
        receivers.openGeofenceEditor(Shape::Rectangle, text, true);
        return true;
    case 8:
        receivers.openGeofenceEditor(Shape::Line, text, true);
        return true;
    default:
        return false;
    }
}

bool RouteRectangleSelection(const RectangleSelection &rectangle, int purpose, MapReceivers &receivers)
{
    // Only purposes 1 and 2 take a rectangle selection. Geofence purposes return false.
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
