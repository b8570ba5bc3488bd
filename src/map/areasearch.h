#pragma once

#include <QList>
#include <QString>

#include <optional>

class FleetModel;
struct RGps;

// Map annotations ("添加标注") and the vehicle search in a rectangle ("车辆搜索").

// The <body> content of UT003: <fid> only for an existing annotation (number > 0), then
// <fname> and <fpoint> as typed, XML-escaped.
QString UT003Body(int fid, const QString &name, const QString &point);
// "保存"'s checks in order: the first message that applies, empty when the annotation may go.
// `uploadAddress` is the server setting "updata".
QString AnnotationProblem(const QString &name, const QString &point, const QString &uploadAddress);
inline constexpr char kAnnotationNameEmpty[] = "标注名称不能为空";
inline constexpr char kAnnotationPointEmpty[] = "标注坐标为空";
inline constexpr char kNoUploadAddress[] = "无法访问服务器，更新地址错误";

struct SearchRectangle
{
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0; // two longitudes and two latitudes, any order
    bool operator==(const SearchRectangle &) const = default;
};
// "lon1,lat1,lon2,lat2"; also the two-corner form "lon1,lat1;lon2,lat2" that the Baidu and
// Gaode pages send. Nothing for any other text (the search then keeps its last rectangle).
std::optional<SearchRectangle> ParseSearchRectangle(const QString &text);

// One row of "车辆搜索": a copy of the vehicle's fields.
struct SearchHit
{
    QString plate;
    qint64 gpsTime = 0;
    QString companyName;
    double speed = 0;
    QString direction;
    QString address;
    QString simNumber;
    QString terminalNo;
    bool checked = true;
};
// The vehicles strictly inside (a vehicle on the border is outside), in index order.
QList<SearchHit> VehiclesInside(const FleetModel &model, const SearchRectangle &rectangle);
// The rectangle's centre, for the address look-up.
std::pair<double, double> CentreOf(const SearchRectangle &rectangle);
