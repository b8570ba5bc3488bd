/*
 * Converts coordinates between WGS-84, GCJ-02 and BD-09. wgsToGcj adds the offset computed by
 * offset. That function evaluates the two shift polynomials at the point relative to 105 E, 35 N
 * and turns them into degrees on the Krasovsky ellipsoid. Points outside a bounding box of China
 * get no offset. gcjToBd and bdToGcj convert through a small polar-coordinate perturbation and a
 * fixed shift, applied in opposite orders.
 */
#include "map/gcj02.h"

#include <cmath>
#include <numbers>

namespace {

// Krasovsky 1940 ellipsoid, which GCJ-02 is defined on.
constexpr double kSemiMajor = 6378245.0;
constexpr double kEccentricitySquared = 0.00669342162296594323;
constexpr double kPi = std::numbers::pi;
constexpr double kBdPi = kPi * 3000.0 / 180.0;

// The two polynomial-plus-sine fields of the transform, in metres-like units, taken at the
// point relative to 105 E, 35 N.
double shiftLat(double x, double y)
{
    double r = -100.0 + 2.0 * x + 3.0 * y + 0.2 * y * y + 0.1 * x * y + 0.2 * std::sqrt(std::fabs(x));
    r += (20.0 * std::sin(6.0 * x * kPi) + 20.0 * std::sin(2.0 * x * kPi)) * 2.0 / 3.0;
    r += (20.0 * std::sin(y * kPi) + 40.0 * std::sin(y / 3.0 * kPi)) * 2.0 / 3.0;
    r += (160.0 * std::sin(y / 12.0 * kPi) + 320.0 * std::sin(y * kPi / 30.0)) * 2.0 / 3.0;
    return r;
}

double shiftLon(double x, double y)
{
    double r = 300.0 + x + 2.0 * y + 0.1 * x * x + 0.1 * x * y + 0.1 * std::sqrt(std::fabs(x));
    r += (20.0 * std::sin(6.0 * x * kPi) + 20.0 * std::sin(2.0 * x * kPi)) * 2.0 / 3.0;
    r += (20.0 * std::sin(x * kPi) + 40.0 * std::sin(x / 3.0 * kPi)) * 2.0 / 3.0;
    r += (150.0 * std::sin(x / 12.0 * kPi) + 300.0 * std::sin(x / 30.0 * kPi)) * 2.0 / 3.0;
    return r;
}

} // namespace

namespace Gcj02 {

bool outOfChina(double lon, double lat)
{
    // E.g. 116.4, 39.9 lies inside the box, while 139.7, 35.7 is outside because its longitude
    // exceeds 135.05.
    return !(lon >= 73.66 && lon <= 135.05 && lat >= 3.86 && lat <= 53.55);
}

LonLat offset(double lon, double lat)
{
    // Outside the box a default-constructed LonLat is returned, and wgsToGcj adds it to the point.
    if (outOfChina(lon, lat))
        return {};
    const double x = lon - 105.0;
    const double y = lat - 35.0;
    const double radLat = lat / 180.0 * kPi;
    const double magic = 1.0 - kEccentricitySquared * std::sin(radLat) * std::sin(radLat);
    const double sqrtMagic = std::sqrt(magic);
    // The latitude shift is divided by the meridian radius of curvature a(1-e²)/(1-e²sin²φ)^1.5
    // times π/180. The longitude shift is divided by the parallel's radius a/√(1-e²sin²φ)·cosφ
    // times π/180. Together these turn the metre-like shifts into degrees.
    const double dLat = shiftLat(x, y) * 180.0
                        / ((kSemiMajor * (1.0 - kEccentricitySquared)) / (magic * sqrtMagic) * kPi);
    const double dLon = shiftLon(x, y) * 180.0 / (kSemiMajor / sqrtMagic * std::cos(radLat) * kPi);
    return {dLon, dLat};
}

LonLat wgsToGcj(double lon, double lat)
{
    const LonLat d = offset(lon, lat);
    return {lon + d.lon, lat + d.lat};
}

LonLat gcjToBd(double lon, double lat)
{
    const double z = std::sqrt(lon * lon + lat * lat) + 0.00002 * std::sin(lat * kBdPi);
    const double theta = std::atan2(lat, lon) + 0.000003 * std::cos(lon * kBdPi);
    return {z * std::cos(theta) + 0.0065, z * std::sin(theta) + 0.006};
}

LonLat bdToGcj(double lon, double lat)
{
    // The fixed shift is removed first and the radius and angle perturbations are undone
    // afterwards, the reverse of gcjToBd's order.
    const double x = lon - 0.0065;
    const double y = lat - 0.006;
    const double z = std::sqrt(x * x + y * y) - 0.00002 * std::sin(y * kBdPi);
    const double theta = std::atan2(y, x) - 0.000003 * std::cos(x * kBdPi);
    return {z * std::cos(theta), z * std::sin(theta)};
}

} // namespace Gcj02
