/*
 * Turns the callback navigations of the web map pages into MapCallBack codes and rectangle
 * selections, and builds the icon names and bubble markup the views hand to those pages.
 * ReadMapNavigation decides from the URL whether a navigation is a callback, then dispatches by
 * page kind to readShape, readWydituRectangle or readGenericSelection. These parse through number,
 * point and named, which throw ParseError, and ReadMapNavigation catches it, so malformed text
 * yields a cancelled navigation with no result. Coordinates from map-datum pages pass through the
 * TNtuWGS converter before being written out again as text.
 */
#include "map/webmaprules.h"

#include "fleet/localtime.h"
#include "fleet/rgps.h"

#include <QStringList>

#include <cmath>
#include <stdexcept>

namespace {

// Matched anywhere in the URL; readShape also skips the one character that follows it.
const QString kShapePrefix = QStringLiteral("maptoclient");
const QString kRectanglePrefix = QStringLiteral("togpsclient:");

// Any parse failure inside a callback text ends its handling with nothing sent.
struct ParseError : std::runtime_error
{
    // Thrown by every parser below and caught only in ReadMapNavigation.
    ParseError() : std::runtime_error("callback text") {}
};

// Surrounding whitespace is trimmed. Non-numbers, NaN and infinities all throw, so no later step
// sees a non-finite value.
double number(const QString &text)
{
    bool ok = false;
    const double v = text.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(v))
        throw ParseError();
    return v;
}

// "lon,lat" split at its first comma.
PointDeg point(const QString &text)
{
    // "116.3,39.9" gives (116.3, 39.9). "116.3" has no comma and throws. "1,2,3" leaves "2,3" as
    // the latitude, which fails to parse and throws.
    const qsizetype comma = text.indexOf(QLatin1Char(','));
    if (comma < 0)
        throw ParseError();
    return {number(text.left(comma)), number(text.mid(comma + 1))};
}

// Written with FloatText's 15 significant digits, so a converted point keeps its precision.
QString pointText(const PointDeg &p)
{
    return FloatText(p.lon) + QLatin1Char(',') + FloatText(p.lat);
}

// A point reported by a page in the map datum, corrected back to WGS-84.
PointDeg toWgs(const TNtuWGS &converter, const PointDeg &p)
{
    return converter.MapToWgs(p.lon, p.lat);
}

std::optional<MapResult> readShape(WebMapKind kind, const QString &url, const TNtuWGS &converter)
{
    // The text after the prefix and its separator, split on ';'; field 0 is the shape type.
    // "maptoclient:0;116.1,39.2;116.3,39.4" gives {"0", "116.1,39.2", "116.3,39.4"}.
    const QString text = url.mid(url.indexOf(kShapePrefix) + kShapePrefix.size() + 1);
    const QStringList f = text.split(QLatin1Char(';'));
    if (f.size() < 2)
        return std::nullopt;
    // The 51 map page reports in the map datum and is corrected back; the Baidu and Gaode
    // pages report WGS-84 already and are passed on unchanged.
    // The Gaode page's texts go on exactly as the page wrote them.
    const bool correct = kind == WebMapKind::Wyditu;
    // Gaode texts pass through untouched. Every other page has its text parsed and rewritten, even
    // when no correction applies, so a point that fails to parse throws.
    auto conv = [&](const QString &t) {
        if (kind == WebMapKind::Gaode)
            return t;
        const PointDeg p = point(t);
        return correct ? pointText(toWgs(converter, p)) : pointText(p);
    };
    const bool shapePage = kind == WebMapKind::Baidu || kind == WebMapKind::Gaode;
    const QString &type = f[0];
    // Type 0 needs two points. Baidu and Gaode pages report it as code 2 and the others as code 6;
    // too few fields gives no result.
    if (type == QLatin1String("0")) {
        if (f.size() < 3)
            return std::nullopt;
        return MapResult{quint8(shapePage ? 2 : 6), conv(f[1]) + QLatin1Char(';') + conv(f[2])};
    }
    if (type == QLatin1String("1")) {
        // Field 1 goes on unparsed; only field 2 is read as a point.
        if (f.size() < 3)
            throw ParseError();
        return MapResult{9, f[1] + QLatin1Char(';') + conv(f[2])};
    }
    if (type == QLatin1String("2") || type == QLatin1String("3")) {
        QString points;
        // Each non-empty point is converted and followed by ';', so "2;1,2;3,4;" on Baidu gives
        // "1,2;3,4;", trailing separator kept and empty fields dropped. Type 2 gives code 7 and
        // type 3 gives code 8.
        for (qsizetype i = 1; i < f.size(); ++i)
            if (!f[i].isEmpty())
                points += conv(f[i]) + QLatin1Char(';');
        if (points.isEmpty())
            return std::nullopt;
        const bool polygon = type == QLatin1String("2");
        return MapResult{quint8(polygon ? 7 : 8), points};
    }
    // Type 4 is read only from Baidu and Gaode pages, and its field is passed on as written.
    if (type == QLatin1String("4") && shapePage)
        return MapResult{0, f[1]};
    return std::nullopt;
}

QHash<QString, QString> namedFields(const QString &text)
{
    QHash<QString, QString> values;
    // "X1= 116.1,y1=39.9" gives keys "x1" and "y1". Keys are trimmed and lower-cased; values are
    // left for number to trim. Pairs with no '=', or starting with '=', are ignored, and a
    // repeated key keeps its last value.
    for (const QString &pair : text.split(QLatin1Char(','))) {
        const qsizetype eq = pair.indexOf(QLatin1Char('='));
        if (eq > 0)
            values.insert(pair.left(eq).trimmed().toLower(), pair.mid(eq + 1));
    }
    return values;
}

double named(const QHash<QString, QString> &values, const char *name)
{
    const auto it = values.constFind(QLatin1String(name));
    // A missing field throws, so a partial rectangle never reaches the caller.
    if (it == values.constEnd())
        throw ParseError();
    return number(*it);
}

std::optional<RectangleSelection> readWydituRectangle(const QString &text, const TNtuWGS &converter)
{
    const QHash<QString, QString> v = namedFields(text);
    const double x1 = named(v, "x1"), y1 = named(v, "y1"), x2 = named(v, "x2"), y2 = named(v, "y2");
    // All four corners are required. Each coordinate goes through TNtuWGS::truncKey with step 1.0
    // before the E5 conversion. The corners keep the order the page gave; no min/max sorting is
    // done.
    const PointDeg a = converter.MapToWgsE5(TNtuWGS::truncKey(x1, 1.0), TNtuWGS::truncKey(y1, 1.0));
    const PointDeg b = converter.MapToWgsE5(TNtuWGS::truncKey(x2, 1.0), TNtuWGS::truncKey(y2, 1.0));
    return RectangleSelection{a.lon, a.lat, b.lon, b.lat};
}

std::optional<MapResult> readGenericSelection(const QString &text, const TNtuWGS &converter, quint8 drawMode)
{
    const QStringList f = text.split(QLatin1Char(','));
    // The generic page's result depends on the view's draw mode. Mode 2 is two comma-separated
    // points, mode 0 is the named x1/y1 point, and mode 3 is a centre plus a third value written
    // with two decimals and not converted. Any other mode passes the text on with the mode as its
    // code.
    switch (drawMode) {
    case 2: {
        if (f.size() < 4)
            throw ParseError();
        const PointDeg a = toWgs(converter, {number(f[0]), number(f[1])});
        const PointDeg b = toWgs(converter, {number(f[2]), number(f[3])});
        return MapResult{2, QString::asprintf("%0.6f,%0.6f,%0.6f,%0.6f", a.lon, a.lat, b.lon, b.lat)};
    }
    case 0: {
        const QHash<QString, QString> v = namedFields(text);
        const PointDeg p = toWgs(converter, {named(v, "x1"), named(v, "y1")});
        return MapResult{0, QString::asprintf("%0.6f,%0.6f", p.lon, p.lat)};
    }
    case 3: {
        if (f.size() < 3)
            throw ParseError();
        const PointDeg c = toWgs(converter, {number(f[0]), number(f[1])});
        return MapResult{3, QString::asprintf("%0.6f,%0.6f,%0.2f", c.lon, c.lat, number(f[2]))};
    }
    default:
        return MapResult{drawMode, text};
    }
}

QString timeText(const RGps &row)
{
    return LocalStamp::format(row.gpsTime);
}

QString speedText(double speed)
{
    // Always two decimals: 60 becomes "60.00".
    return QString::asprintf("%.2f", speed);
}

} // namespace

int NormaliseMapType(int type)
{
    // Negative or too-large types become 0; type 2 passes through unchanged.
    return type >= 0 && type <= 5 ? type : 0;
}

QString FloatText(double value)
{
    return QString::number(value, 'g', 15);
}

NavigationOutcome ReadMapNavigation(WebMapKind kind, const QString &url, const TNtuWGS &converter,
                                    quint8 drawMode)
{
    NavigationOutcome out;
    const bool shape = url.contains(kShapePrefix);
    // Also matches a URL that begins with the scheme name but lacks the colon; such a URL is
    // cancelled but has no text to read.
    const bool rectangle = url.contains(kRectanglePrefix) || url.startsWith(QLatin1String("togpsclient"));
    if (!shape && !rectangle)
        return out;
    // Set before any parsing, so even a failed parse keeps the page where it is.
    out.cancel = true;
    try {
        // Shape callbacks from the generic and Google pages fall through to the rectangle lookup;
        // without "togpsclient:" they end with nothing.
        if (shape && kind != WebMapKind::Generic && kind != WebMapKind::Google) {
            out.result = readShape(kind, url, converter);
            return out;
        }
        const qsizetype at = url.indexOf(kRectanglePrefix);
        if (at < 0)
            return out;
        const QString text = url.mid(at + kRectanglePrefix.size());
        // Rectangle selections are read only from the 51 map and generic pages; from Baidu, Gaode
        // or Google they are cancelled and ignored.
        if (kind == WebMapKind::Wyditu)
            out.rectangle = readWydituRectangle(text, converter);
        else if (kind == WebMapKind::Generic)
            out.result = readGenericSelection(text, converter, drawMode);
    } catch (const ParseError &) {
        // A failed parse leaves neither result, while cancel stays true.
        out.result.reset();
        out.rectangle.reset();
    }
    return out;
}

int DirectionDegrees(const QString &directionText)
{
    const qsizetype open = directionText.indexOf(QLatin1Char('('));
    // The search for ')' starts after '('. "NE(45.4)" gives 45; "NE" or "(x)" gives −1.
    const qsizetype close = directionText.indexOf(QLatin1Char(')'), open + 1);
    if (open < 0 || close < 0)
        return -1;
    bool ok = false;
    const double v = directionText.mid(open + 1, close - open - 1).trimmed().toDouble(&ok);
    // The magnitude bound keeps the rounded value well inside int range.
    if (!ok || !std::isfinite(v) || std::fabs(v) > 1e6)
        return -1;
    return int(std::lround(v));
}

int HeadingNumber(int d)
{
    // Mostly 30° sectors, plus two 60° ones around the diagonals: 90 gives 4, 200 gives 10, and
    // 350 or 10 gives 0. The −1 from a missing direction also falls here and gives 0.
    if (d > 345 || d <= 15)
        return 0;
    if (d <= 75)
        return 2;
    if (d <= 105)
        return 4;
    if (d <= 165)
        return 6;
    if (d <= 195)
        return 8;
    if (d <= 255)
        return 10;
    if (d <= 285)
        return 12;
    return 14;
}

bool IsAlarmed(const QString &alarmText)
{
    // Empty text, or exactly the normal status text, counts as no alarm; any other text is an
    // alarm.
    return !alarmText.isEmpty() && alarmText != QStringLiteral("正常");
}

QString VehicleIcon(WebMapKind kind, const RGps &row)
{
    // Vehicles below speed 5 use the second icon set, which starts at 32. A Baidu vehicle at 40
    // heading 90 gets "car4.png"; a stopped one on the 51 map gets "car36.bmp".
    int base = row.speed >= 5 ? 0 : 32;
    int heading = HeadingNumber(DirectionDegrees(row.direction));
    const bool wyStyle = kind == WebMapKind::Wyditu || kind == WebMapKind::Generic;
    if (IsAlarmed(row.alarmText)) {
        // The 51 map and generic pages (and the Google page) have their own alarm icon; the
        // Baidu and Gaode pages show the yellow set pointing north.
        if (wyStyle || kind == WebMapKind::Google)
            return QStringLiteral("alarm.gif");
        // Alarmed vehicles on Baidu and Gaode all use car48.png.
        base = 48;
        heading = 0;
    }
    return QStringLiteral("car%1%2").arg(base + heading).arg(wyStyle ? QStringLiteral(".bmp") : QStringLiteral(".png"));
}

namespace {

// The pages show bubbles as markup: every value from the server, the terminals or the address
// service goes through this, so it shows as the text it is and can never run (the same
// characters as the pages' own escapeHtml).
QString e(const QString &text)
{
    // toHtmlEscaped covers &, <, > and the double quote; the apostrophe is added so single-quoted
    // attributes cannot be closed early either.
    return text.toHtmlEscaped().replace(QLatin1Char('\''), QLatin1String("&#39;"));
}

} // namespace

QString VehicleBubble(WebMapKind kind, const RGps &row)
{
    // Gaode gets semicolon-separated plain fields and no address; the other pages get an HTML
    // block that includes the address.
    if (kind == WebMapKind::Gaode)
        return QStringLiteral("车牌：%1;时间：%2;速度：%3;方向：%4;警情：%5;联系电话：%6;所属单位：%7")
            .arg(e(row.plate), e(timeText(row)), e(speedText(row.speed)), e(row.direction), e(row.alarmText),
                 e(row.driverInfo), e(row.companyName));
    return QStringLiteral("<div align=left>车牌：%1;时间：%2<br>详细位置：%3</span><br>速度：%4;方向：%5<br>"
                          "警情：%6<br>联系电话：%7<br>所属单位：%8</div>")
        .arg(e(row.plate), e(timeText(row)), e(row.address), e(speedText(row.speed)), e(row.direction),
             e(row.alarmText), e(row.driverInfo), e(row.companyName));
}

QString TrackPointBubble(WebMapKind kind, const RGps &point)
{
    // The Gaode page uses the same bubble for track points as for vehicles.
    if (kind == WebMapKind::Gaode)
        return VehicleBubble(kind, point);
    return QStringLiteral("<div align=left>车牌：%1<br>时间：%2<br>速度：%3;方向：%4<br></div>")
        .arg(e(point.plate), e(timeText(point)), e(speedText(point.speed)), e(point.direction));
}
