#pragma once

#include "map/ntuwgs.h"

#include <QString>

#include <optional>

struct RGps;

// The rules of the web map bridge that need no browser: which page a view loads, the vehicle
// icon and info bubble each view hands its page, and how each view reads the callback
// navigations of its page ("maptoclient:" shape results, "togpsclient:" rectangle
// selections) into `MapCallBack` codes.
enum class WebMapKind {
    Wyditu,  // type 0, "51map.htm": pages in the map datum, E5 rectangle selection
    Google,  // type 1, "gm.htm"
    Gaode,   // type 3, "gdmap.html": WGS-84 at the program boundary
    Generic, // type 4, "zaviri.htm": map datum, results by draw mode
    Baidu,   // type 5, "baidu.htm": WGS-84 at the program boundary
};

// Map types 0-5 (type 2 is the vector view); anything else acts as type 0.
int NormaliseMapType(int type);

// Code and text for MapCallBack.
struct MapResult
{
    quint8 code = 0;
    QString text;
    bool operator==(const MapResult &) const = default;
};

// A rectangle selection of the 51 map page, converted to WGS-84; the main window hands it
// on by its pending purpose (vehicle search or area alarm).
struct RectangleSelection
{
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
};

struct NavigationOutcome
{
    bool cancel = false;                      // a callback navigation: the page stays
    std::optional<MapResult> result;          // for MapCallBack
    std::optional<RectangleSelection> rectangle;
};

// Reads one navigation of a view's page. `drawMode` is the generic view's draw mode.
// Navigations to either callback scheme are always cancelled, in every view, so a page never
// leaves the map even when the view ignores the result.
NavigationOutcome ReadMapNavigation(WebMapKind kind, const QString &url, const TNtuWGS &converter,
                                    quint8 drawMode = 2);

// Vehicle icon (file name the view passes to its page).
int DirectionDegrees(const QString &directionText); // the "(45)" part, rounded; -1 when none
int HeadingNumber(int degrees);                     // 0, 2, ..., 14
bool IsAlarmed(const QString &alarmText);
QString VehicleIcon(WebMapKind kind, const RGps &row);

// The info bubbles of ShowVehicle and ShowTrackPoint.
QString VehicleBubble(WebMapKind kind, const RGps &row);
QString TrackPointBubble(WebMapKind kind, const RGps &point);

// The default float-to-text conversion of callback results (up to 15 significant digits).
QString FloatText(double value);
