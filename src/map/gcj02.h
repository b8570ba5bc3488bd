#pragma once

// The published transforms between WGS-84, the Chinese street-map datum GCJ-02 and Baidu's
// BD-09. The console itself corrects positions with the measured offset table (TNtuWGS);
// these formulas generate that table (tools/offsets) and are the reference the tests hold
// the table and the pages' coordtransform.js against.
namespace Gcj02 {

struct LonLat
{
    double lon = 0;
    double lat = 0;
};

// Outside the box 73.66-135.05 E, 3.86-53.55 N the datums coincide (no shift).
bool outOfChina(double lon, double lat);

// The GCJ-02 shift at a WGS-84 point, in degrees (0, 0 outside China).
LonLat offset(double lon, double lat);

LonLat wgsToGcj(double lon, double lat);
LonLat gcjToBd(double lon, double lat);
LonLat bdToGcj(double lon, double lat);

} // namespace Gcj02
