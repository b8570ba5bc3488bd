/*
 * Draws a loaded vector map in a widget, with a temporary layer over it of vehicle symbols and
 * plates, track segments, shapes and the measuring line. Map files load and the layers render on
 * the global thread pool. Each job carries a number from a shared counter, and its result is taken
 * on the user-interface thread only while that number is still the newest, so a later request or
 * the destructor makes older results drop. Pans and zooms change the viewport at once and show the
 * last drawing scaled to it until the new one arrives. Mouse tools collect lon/lat points and pass
 * finished shapes to the callbacks as coded text.
 */
#include "map/tfrmmapx.h"

#include "app/configstore.h"
#include "app/prompter.h"
#include "fleet/rgps.h"
#include "map/webmaprules.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QThreadPool>
#include <QToolBar>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <cmath>

namespace {

const QString kFileKey = QStringLiteral("MapFilename");
const QString kZoomKey = QStringLiteral("mapinfozoom");

// A value that is not a number, or is infinite, reads as 0; for example "abc" gives 0. SetZoom and
// SetCenter ignore 0, so a bad stored value leaves the fitted view in place.
double readNumber(const ConfigStore &config, const QString &key, const QString &dflt)
{
    bool ok = false;
    const double v = config.ReadConfig(key, dflt).trimmed().toDouble(&ok);
    return ok && std::isfinite(v) ? v : 0;
}

// A vehicle symbol: an arrow along the heading, green while moving, blue standing, red with an
// alarm. Drawn once per icon number and kept.
const QImage &vehicleImage(int icon)
{
    // The cache is static and is filled from paintEvent, so each icon number is painted once for
    // the program's lifetime.
    static QHash<int, QImage> images;
    auto it = images.find(icon);
    if (it != images.end())
        return *it;
    // For example, icon 50 gives base 48 (red) and heading 2, which rotates the arrow by 45
    // degrees. Icon 36 gives base 32 (blue) and heading 4, which is 90 degrees.
    const int base = icon >= 48 ? 48 : (icon >= 32 ? 32 : 0);
    const int heading = icon - base; // 0, 2, ..., 14: steps of 22.5 degrees from north
    const QColor colour = base == 48 ? QColor(0xd0, 0x20, 0x20) : (base == 32 ? QColor(0x30, 0x60, 0xc0) : QColor(0x20, 0x90, 0x30));
    QImage image(24, 24, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(12, 12);
    p.rotate(heading * 22.5);
    // The arrow's tip points up (north) before rotation, and the 24 x 24 image is centred on the
    // translated origin.
    static const QPointF arrow[] = {QPointF(0, -10), QPointF(7, 8), QPointF(0, 4), QPointF(-7, 8)};
    p.setPen(QPen(Qt::white, 1.5));
    p.setBrush(colour);
    p.drawPolygon(arrow, 4);
    p.end();
    return *images.insert(icon, image);
}

// Which parts of the screen already carry a plate: cells of 8 x 8 pixels.
class LabelGrid
{
public:
    // Two spare cells on each axis take the remainder of the division and boxes that reach past
    // the right or bottom edge. For example, a width of 100 gives 100/8 + 2 = 14 columns.
    explicit LabelGrid(QSize size) : m_columns(size.width() / 8 + 2), m_rows(size.height() / 8 + 2), m_taken(size_t(m_columns * m_rows)) {}
    // Takes the box's cells unless one of them is taken already.
    bool take(const QRect &box)
    {
        // Boxes are clipped to the grid. Integer division truncates toward zero, so a left edge of
        // -5 falls in column 0.
        const int x0 = std::max(0, box.left() / 8), x1 = std::min(m_columns - 1, box.right() / 8);
        const int y0 = std::max(0, box.top() / 8), y1 = std::min(m_rows - 1, box.bottom() / 8);
        // A box lying wholly off the grid, such as one whose right edge is -20 (giving x1 = -2),
        // is refused, so its plate is not drawn.
        if (x0 > x1 || y0 > y1)
            return false;
        // The whole box is checked first and marked only afterwards, so a refused box leaves no
        // cells taken. For example, a box at (40, 10) that is 30 x 14 spans columns 5 to 8 and
        // rows 1 to 2, which is eight cells.
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x)
                if (m_taken[size_t(y * m_columns + x)])
                    return false;
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x)
                m_taken[size_t(y * m_columns + x)] = true;
        return true;
    }

private:
    int m_columns;
    int m_rows;
    std::vector<bool> m_taken;
};

} // namespace

Tfrmmapx::Tfrmmapx(ConfigStore &config, Prompter &prompter, QWidget *parent)
    : Tfrmmap(parent), m_config(config), m_prompter(prompter)
{
    setWindowTitle(tr("地图浏览"));
    m_labelFont = font();
    m_labelFont.setPixelSize(12);
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setMinimumSize(100, 100);
    // The viewport needs the widget size before the initial view is fitted.
    m_view.size = size();
    buildToolBar();
    // The stored zoom and centre must be read before openMap, because applyInitialView uses them
    // once the load finishes.
    readInitialView();
    QString file = m_config.ReadConfig(kFileKey).trimmed();
    if (file.isEmpty())
        file = DefaultMapFile();
    // A missing map file leaves the map empty, without a message.
    if (!file.isEmpty() && !openMap(file, false, false))
        qInfo().noquote() << "vector map: the map file" << QDir::toNativeSeparators(file) << "does not exist";
}

Tfrmmapx::~Tfrmmapx()
{
    // Drawings and loads under way see the new generation and drop their results.
    ++*m_generation;
    // The counters are shared with queued jobs that outlive the widget. Moving them on makes every
    // job still running see that it is stale.
    ++*m_openGeneration;
}

QString Tfrmmapx::DefaultMapFile()
{
    return VectorMap::DemoMapFile();
}

void Tfrmmapx::buildToolBar()
{
    // The toolbar sits at the top, and the stretch below it leaves the rest of the widget to the
    // map painting.
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_toolBar = new QToolBar(this);
    layout->addWidget(m_toolBar);
    layout->addStretch();
    const auto add = [this](const QString &text, auto slot, const QString &hint = QString()) {
        QAction *a = m_toolBar->addAction(text);
        if (!hint.isEmpty())
            a->setToolTip(hint);
        connect(a, &QAction::triggered, this, slot);
        return a;
    };
    add(tr("放大"), [this] { ZoomIn(); });
    add(tr("缩小"), [this] { ZoomOut(); });
    add(tr("移动"), [this] { PanMode(); });
    add(tr("全图"), [this] { ShowWholeMap(); });
    add(tr("清除"), [this] { ClearOverlays(); }, tr("清除"));
    add(tr("测距"), [this] { MeasureDistance(); }, tr("测距"));
    add(tr("选择地图"), [this] { chooseMap(); });
    // The toolbar stays hidden until SetToolbarVisible shows it.
    m_toolBar->hide();

    m_menu = new QMenu(this);
    m_menu->addAction(tr("放大"), this, [this] { ZoomIn(); });
    m_menu->addAction(tr("缩小"), this, [this] { ZoomOut(); });
    m_menu->addAction(tr("移动"), this, [this] { PanMode(); });
    m_menu->addAction(tr("全图"), this, [this] { ShowWholeMap(); });
    // The measuring entry exists in the context menu but is not shown.
    m_menu->addAction(tr("测距"), this, [this] { MeasureDistance(); })->setVisible(false);
    m_menu->addAction(tr("清除"), this, [this] { ClearOverlays(); });
}

void Tfrmmapx::readInitialView()
{
    m_initialZoom = readNumber(m_config, kZoomKey, QStringLiteral("0"));
    m_initialX = readNumber(m_config, QStringLiteral("mapCenterX"), QStringLiteral("0"));
    m_initialY = readNumber(m_config, QStringLiteral("mapCenterY"), QStringLiteral("0"));
}

void Tfrmmapx::applyInitialView()
{
    // Stored zeros are not applied: a new map shows whole first.
    if (m_map)
        m_view.fit(m_map->bounds());
    // SetZoom and SetCenter each request a render, and the final request supersedes theirs through
    // the generation counter.
    SetZoom(m_initialZoom);
    SetCenter(m_initialX, m_initialY);
    requestRender();
}

bool Tfrmmapx::openMap(const QString &path, bool remember, bool tellFailure)
{
    // True only means the file exists and a load has started. The outcome arrives later through
    // mapOpened, and on success through pageLoaded as well.
    if (!QFileInfo::exists(path)) {
        if (tellFailure)
            m_prompter.inform(tr("提示"),
                              tr("地图文件不存在：%1").arg(QDir::toNativeSeparators(path)));
        return false;
    }
    // Each load takes a new number. A load started later, or the destructor, makes this one's
    // result drop.
    const int mine = ++*m_openGeneration;
    auto generation = m_openGeneration;
    QPointer<Tfrmmapx> self(this);
    QThreadPool::globalInstance()->start([self, generation, mine, path, remember, tellFailure] {
        QString error;
        std::shared_ptr<const VectorMap> map = VectorMap::Open(path, &error);
        // This check on the worker saves posting a stale result. The second check on the
        // user-interface thread also catches a newer load that started while the result was
        // queued.
        if (generation->load() != mine)
            return;
        // Posting to the application object with a queued connection runs the lambda on the
        // user-interface thread. The QPointer says whether the widget still exists by then.
        QMetaObject::invokeMethod(QCoreApplication::instance(), [self, generation, mine, map, error, path, remember,
                                                                 tellFailure] {
            if (!self || generation->load() != mine)
                return;
            if (!map) {
                qWarning().noquote() << "vector map:" << error;
                if (tellFailure)
                    self->m_prompter.inform(tr("提示"), error);
                Q_EMIT self->mapOpened(false, error);
                return;
            }
            self->m_map = map;
            // The file name is stored only after a successful open, so a file that fails does not
            // become the start-up map.
            if (remember)
                self->m_config.WriteConfig(kFileKey, path);
            self->applyInitialView();
            Q_EMIT self->mapOpened(true, QString());
            Q_EMIT self->pageLoaded(true);
        }, Qt::QueuedConnection);
    });
    return true;
}

void Tfrmmapx::chooseMap()
{
    const QString path = m_prompter.openFileName(
        tr("选择地图"),
        tr("地图(*.gst *.tab *.mif *.shp *.geojson *.json *.gpkg)|*.gst;*.tab;*.mif;*.shp;*.geojson;*.json;*.gpkg"));
    if (!path.isEmpty())
        openMap(path, true, true);
}

void Tfrmmapx::requestRender()
{
    // Without a map or with a zero size, the widget is only repainted, and any stale base image
    // stays.
    if (!m_map || m_view.size.isEmpty()) {
        update();
        return;
    }
    // Every request advances the counter. RenderVectorMap is handed the counter and this number,
    // and a result whose number is no longer current is discarded on both threads.
    const int mine = ++*m_generation;
    // This stays true until a current result is shown. A superseded request leaves it set for the
    // newer one to clear.
    m_rendering = true;
    auto generation = m_generation;
    auto map = m_map;
    // The job works on copies of the map pointer and the viewport, so later pans do not change a
    // drawing under way.
    const MapViewport view = m_view;
    QPointer<Tfrmmapx> self(this);
    QThreadPool::globalInstance()->start([self, generation, mine, map, view] {
        QImage image = RenderVectorMap(*map, view, generation.get(), mine);
        if (image.isNull() || generation->load() != mine)
            return;
        QMetaObject::invokeMethod(QCoreApplication::instance(), [self, generation, mine, image, view] {
            if (!self || generation->load() != mine)
                return;
            self->m_base = image;
            // The viewport the image was drawn for is kept so that paintEvent can scale it to the
            // viewport shown later.
            self->m_baseView = view;
            self->m_rendering = false;
            self->update();
            Q_EMIT self->rendered();
        }, Qt::QueuedConnection);
    });
    // Repainting now shows the previous image moved to the new viewport while the new one is
    // drawn.
    update();
}

void Tfrmmapx::setCurrentTool(int tool)
{
    m_tool = tool;
    // Switching tools abandons any drag that was under way.
    m_dragging = false;
    setCursor(tool == PanTool ? Qt::OpenHandCursor : Qt::CrossCursor);
}

void Tfrmmapx::ZoomIn()
{
    // zoomKm is the span shown, so a smaller value is closer. For example, 10 km becomes 8 km.
    SetZoom(m_view.zoomKm * 0.8);
    setCurrentTool(ZoomInTool);
}

void Tfrmmapx::ZoomOut()
{
    SetZoom(m_view.zoomKm * 1.2);
    setCurrentTool(ZoomOutTool);
}

void Tfrmmapx::PanMode()
{
    setCurrentTool(PanTool);
}

void Tfrmmapx::MeasureDistance()
{
    clearMeasure();
    setCurrentTool(MeasureTool);
}

void Tfrmmapx::SetZoom(double zoom)
{
    // A NaN zoom fails the > 0 test as well, so it is rejected.
    if (!(zoom > 0) || !std::isfinite(zoom))
        return;
    // For example, 100000 becomes 40000, and 0.01 becomes 0.05.
    m_view.zoomKm = std::clamp(zoom, 0.05, 40000.0);
    requestRender();
}

void Tfrmmapx::SetCenter(double lon, double lat)
{
    // Only positive coordinates are taken. The zeros from an unset stored centre are therefore
    // ignored.
    if (!(lon > 0 && lat > 0) || !std::isfinite(lon) || !std::isfinite(lat))
        return;
    m_view.centreLon = lon;
    m_view.centreLat = std::min(lat, 89.0);
    requestRender();
}

bool Tfrmmapx::ShowVehicle(const RGps &row, bool centre, bool replace)
{
    // The result is true in every case, including this one.
    if (row.longitude < 3 || row.latitude < 3)
        return true; // no fix: nothing to draw
    // For example, speed 0 with an alarm gives base 48. The heading number is then added to that
    // base to choose the icon.
    int base = row.speed >= 5 ? 0 : 32;
    if (IsAlarmed(row.alarmText))
        base = 48;
    const Symbol symbol{row.plate, row.longitude, row.latitude, base + HeadingNumber(DirectionDegrees(row.direction)),
                        QFontMetrics(m_labelFont).horizontalAdvance(row.plate)};
    const auto found = m_symbolByPlate.constFind(row.plate);
    // A trail point where the vehicle's newest symbol already stands adds nothing to the trail:
    // the fleet drawn again (the map loaded again, shown again) stays one symbol per vehicle.
    const bool inPlace = found != m_symbolByPlate.constEnd() && m_symbols[*found].lon == symbol.lon
                         && m_symbols[*found].lat == symbol.lat;
    // Replacing keeps the plate's newest symbol slot. Otherwise a moved vehicle gets a new symbol,
    // and the older ones form its trail.
    if (found != m_symbolByPlate.constEnd() && (replace || inPlace)) {
        m_symbols[*found] = symbol;
    } else {
        // At the cap the oldest symbol goes. Every index then shifts down by one, so the plate
        // index is rebuilt before the new one is added.
        if (m_symbols.size() >= size_t(kMaxSymbols)) {
            m_symbols.erase(m_symbols.begin());
            reindexSymbols();
        }
        // The new symbol's index is the size before push_back, so the hash points at the plate's
        // newest symbol.
        m_symbolByPlate.insert(row.plate, m_symbols.size());
        m_symbols.push_back(symbol);
    }
    if (centre) {
        m_view.centreLon = row.longitude;
        m_view.centreLat = row.latitude;
        requestRender();
    } else {
        update();
    }
    return true;
}

void Tfrmmapx::RemoveVehicle(const RGps &row)
{
    // Symbols are keyed by plate, the trail's as well.
    if (!m_symbolByPlate.contains(row.plate))
        return;
    // This removes every symbol of the plate, which includes its whole trail.
    std::erase_if(m_symbols, [&row](const Symbol &s) { return s.plate == row.plate; });
    reindexSymbols();
    update();
}

void Tfrmmapx::reindexSymbols()
{
    m_symbolByPlate.clear();
    for (size_t i = 0; i < m_symbols.size(); ++i)
        m_symbolByPlate.insert(m_symbols[i].plate, i);
}

void Tfrmmapx::DrawSegment(double lon1, double lat1, double lon2, double lat2)
{
    // The segment is kept in lon/lat and converted at paint time, so it follows pans and zooms.
    m_segments.emplace_back(QPointF(lon1, lat1), QPointF(lon2, lat2));
    update();
}

void Tfrmmapx::clearMeasure()
{
    m_measureEnded = false;
    m_measure.clear();
    m_measureLabels.clear();
    m_measureTexts.clear();
    m_measuredMetres = 0;
    update();
}

void Tfrmmapx::ClearOverlays()
{
    clearMeasure();
    // The map and its drawn base image stay; only the temporary layer goes.
    m_symbols.clear();
    m_symbolByPlate.clear();
    m_segments.clear();
    m_shapes.clear();
    update();
}

void Tfrmmapx::ShowWholeMap()
{
    if (m_map)
        m_view.fit(m_map->bounds());
    requestRender();
}

void Tfrmmapx::SelectRectangle()
{
    clearMeasure();
    setCurrentTool(SelectRectangleTool);
}

void Tfrmmapx::Reload()
{
    // As a web page that loads again, the view starts empty (at a logout nothing of the user
    // who leaves may stay); whoever holds the fleet draws it again on pageLoaded.
    ClearOverlays();
    readInitialView();
    QString file = m_config.ReadConfig(kFileKey).trimmed();
    if (file.isEmpty())
        file = DefaultMapFile();
    // Without a map to load the view is ready again at once, over the empty map.
    if (file.isEmpty() || !openMap(file, false, false))
        QMetaObject::invokeMethod(this, [this] { Q_EMIT pageLoaded(true); }, Qt::QueuedConnection);
}

void Tfrmmapx::SetToolbarVisible(bool visible)
{
    m_toolBar->setVisible(visible);
}

void Tfrmmapx::DrawCircle()
{
    clearMeasure();
    setCurrentTool(CircleTool);
}

void Tfrmmapx::DrawLine()
{
    clearMeasure();
    setCurrentTool(LineTool);
}

void Tfrmmapx::DrawPolygon()
{
    clearMeasure();
    setCurrentTool(PolygonTool);
}

void Tfrmmapx::DrawRectangle()
{
    clearMeasure();
    setCurrentTool(ShapeRectangleTool);
}

void Tfrmmapx::SaveView()
{
    // Plain WGS-84, as shown.
    m_config.WriteConfig(kZoomKey, QString::number(m_view.zoomKm, 'g', 17));
    // 17 significant digits write a double that reads back as the same value.
    m_config.WriteConfig(QStringLiteral("mapCenterX"), QString::number(m_view.centreLon, 'g', 17));
    m_config.WriteConfig(QStringLiteral("mapCenterY"), QString::number(m_view.centreLat, 'g', 17));
}

QString Tfrmmapx::pointText(QPointF p) const
{
    // Gives "lon,lat" with 10 significant digits. For example, 116.39123456789 becomes
    // "116.3912346".
    return QString::number(p.x(), 'g', 10) + QLatin1Char(',') + QString::number(p.y(), 'g', 10);
}

void Tfrmmapx::resizeEvent(QResizeEvent *event)
{
    Tfrmmap::resizeEvent(event);
    m_view.size = size();
    requestRender();
}

void Tfrmmapx::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), QColor(0xc9, 0xdd, 0xec));
    if (!m_base.isNull()) {
        // The last drawing, moved and scaled to the viewport shown now (pans and zooms show at
        // once; the new drawing replaces it when it is done).
        const QPointF topLeft = m_view.toScreen(m_baseView.toMap(QPointF(0, 0)).x(), m_baseView.toMap(QPointF(0, 0)).y());
        const QPointF corner = m_baseView.toMap(QPointF(m_baseView.size.width(), m_baseView.size.height()));
        const QPointF bottomRight = m_view.toScreen(corner.x(), corner.y());
        p.drawImage(QRectF(topLeft, bottomRight), m_base);
    }
    p.setRenderHint(QPainter::Antialiasing);
    const auto screen = [this](QPointF lonLat) { return m_view.toScreen(lonLat.x(), lonLat.y()); };

    // Shapes, then tracks (blue, width 2), the measuring line, and the vehicles on top.
    for (const Shape &s : m_shapes) {
        p.setPen(QPen(QColor(0x20, 0x50, 0xd0), 2));
        p.setBrush(QColor(0x20, 0x50, 0xd0, 40));
        if (s.kind == Shape::Kind::Circle && s.points.size() == 2) {
            const QPointF c = screen(s.points[0]);
            const double r = QLineF(c, screen(s.points[1])).length();
            p.drawEllipse(c, r, r);
        } else {
            QPolygonF poly;
            for (const QPointF &pt : s.points)
                poly.append(screen(pt));
            if (s.kind == Shape::Kind::Line) {
                p.setBrush(Qt::NoBrush);
                p.drawPolyline(poly);
            } else {
                p.drawPolygon(poly);
            }
        }
    }
    p.setPen(QPen(QColor(0, 0, 255), 2));
    for (const QLineF &l : m_segments)
        p.drawLine(screen(l.p1()), screen(l.p2()));

    if (!m_measure.isEmpty()) {
        QPolygonF line;
        for (const QPointF &pt : m_measure)
            line.append(screen(pt));
        p.setPen(QPen(QColor(0xd0, 0x30, 0x30), 2));
        p.setBrush(Qt::NoBrush);
        // The measuring line itself stays open; the polygon tool closes the line once it has three
        // points.
        if (m_tool == PolygonTool && line.size() > 2)
            p.drawPolygon(line);
        else
            p.drawPolyline(line);
        // While a point exists, a line follows the mouse from the last one.
        if (m_mouseInside && (m_tool == MeasureTool || m_tool == PolygonTool || m_tool == LineTool)) {
            p.setPen(QPen(QColor(0xd0, 0x30, 0x30), 1, Qt::DashLine));
            p.drawLine(line.last(), m_mouse);
        }
        p.setPen(Qt::black);
        p.setBrush(QColor(0xff, 0xd0, 0x40));
        p.drawEllipse(line.first(), 5, 5); // the start
        // Each label marks a segment's end with the distance summed from the start. With segments
        // of 1000 m and 500 m, the labels read 1000 and 1500 through MeasureLabel.
        for (qsizetype i = 0; i < m_measureLabels.size(); ++i) {
            const QPointF at = screen(m_measureLabels[i]);
            p.setBrush(QColor(0xd0, 0x30, 0x30));
            p.drawEllipse(at, 3.5, 3.5);
            const QRectF box = QRectF(p.fontMetrics().boundingRect(m_measureTexts[i])).adjusted(-3, -1, 3, 1).translated(at + QPointF(8, -6));
            p.fillRect(box, QColor(255, 255, 255, 220));
            p.drawText(box, Qt::AlignCenter, m_measureTexts[i]);
        }
    }
    if (m_dragging && (m_tool == SelectRectangleTool || m_tool == ShapeRectangleTool)) {
        p.setPen(QPen(QColor(0x20, 0x50, 0xd0), 1, Qt::DashLine));
        p.setBrush(QColor(0x20, 0x50, 0xd0, 30));
        p.drawRect(QRectF(m_pressAt, m_mouse).normalized());
    } else if (m_dragging && m_tool == CircleTool) {
        p.setPen(QPen(QColor(0x20, 0x50, 0xd0), 1, Qt::DashLine));
        p.setBrush(QColor(0x20, 0x50, 0xd0, 30));
        const double r = QLineF(m_pressAt, m_mouse).length();
        p.drawEllipse(m_pressAt, r, r);
    }

    // Vehicles, then their plates in red (text colour 255) where a plate does not cover another;
    // the newest plates are placed first.
    p.setFont(m_labelFont);
    // The 40-pixel margin keeps symbols whose centre lies just off the widget, so a half-visible
    // arrow still shows.
    const QRectF area = QRectF(rect()).adjusted(-40, -40, 40, 40);
    std::vector<QPointF> at(m_symbols.size());
    for (size_t i = 0; i < m_symbols.size(); ++i) {
        at[i] = m_view.toScreen(m_symbols[i].lon, m_symbols[i].lat);
        if (area.contains(at[i]))
            p.drawImage(at[i] - QPointF(12, 12), vehicleImage(m_symbols[i].icon));
    }
    LabelGrid grid(size());
    p.setPen(QColor(255, 0, 0));
    const int ascent = QFontMetrics(m_labelFont).ascent();
    // The walk runs backwards so the newest symbols claim grid cells first. An older plate whose
    // box overlaps a placed one is skipped.
    for (size_t k = m_symbols.size(); k-- > 0;) {
        if (!area.contains(at[k]))
            continue;
        // The plate's baseline starts 11 pixels right of the symbol's centre, just past the
        // 24-pixel icon. Its box then reaches up by the font ascent.
        const QPoint origin = (at[k] + QPointF(11, 5)).toPoint();
        if (grid.take(QRect(origin.x(), origin.y() - ascent, m_symbols[k].labelWidth, ascent + 2)))
            p.drawText(origin, m_symbols[k].plate);
    }
}

void Tfrmmapx::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        Tfrmmap::mousePressEvent(event);
        return;
    }
    const QPointF at = event->position();
    m_pressAt = at;
    m_lastMouse = at;
    m_mouse = at;
    switch (m_tool) {
    case PanTool:
        m_dragging = true;
        setCursor(Qt::ClosedHandCursor);
        break;
    case ZoomInTool:
    case ZoomOutTool: {
        // A click with a zoom tool centres on the clicked point and then halves or doubles the
        // span, which is a stronger step than the 0.8 and 1.2 of the toolbar buttons.
        const QPointF c = mapAt(at);
        m_view.centreLon = c.x();
        m_view.centreLat = c.y();
        SetZoom(m_view.zoomKm * (m_tool == ZoomInTool ? 0.5 : 2.0));
        break;
    }
    case MeasureTool: {
        // After a double click has ended a measurement, the next click clears its line and starts
        // a new one.
        if (m_measureEnded) {
            clearMeasure();
            m_measureEnded = false;
        }
        const QPointF pt = mapAt(at);
        m_measure.append(pt);
        if (m_measure.size() >= 2) {
            const QPointF a = m_measure[m_measure.size() - 2];
            // The distance is summed segment by segment along the great circle between consecutive
            // points.
            m_measuredMetres += GreatCircleMetres(a.x(), a.y(), pt.x(), pt.y());
            m_measureLabels.append(pt);
            m_measureTexts.append(MeasureLabel(m_measuredMetres));
        }
        update();
        break;
    }
    case PolygonTool:
    case LineTool:
        m_measure.append(mapAt(at));
        update();
        break;
    case SelectRectangleTool:
    case ShapeRectangleTool:
    case CircleTool:
        m_dragging = true;
        break;
    default:
        break;
    }
}

void Tfrmmapx::mouseMoveEvent(QMouseEvent *event)
{
    m_mouse = event->position();
    m_mouseInside = true;
    // A pan only moves the viewport by the mouse step since the last event. The new drawing is
    // requested on release.
    if (m_dragging && m_tool == PanTool) {
        m_view.panBy(m_mouse - m_lastMouse);
        m_lastMouse = m_mouse;
    }
    if (m_dragging || !m_measure.isEmpty())
        update();
}

void Tfrmmapx::mouseReleaseEvent(QMouseEvent *event)
{
    // A release with no drag under way goes to the base class. This includes a release after a
    // zoom or point click.
    if (event->button() != Qt::LeftButton || !m_dragging) {
        Tfrmmap::mouseReleaseEvent(event);
        return;
    }
    m_dragging = false;
    const QPointF at = event->position();
    switch (m_tool) {
    case PanTool:
        setCursor(Qt::OpenHandCursor);
        requestRender();
        break;
    case SelectRectangleTool:
    case ShapeRectangleTool: {
        // A drag shorter than 3 pixels, counted as the Manhattan length, counts as a click and
        // makes no shape.
        if ((at - m_pressAt).manhattanLength() < 3)
            break;
        const QPointF a = mapAt(m_pressAt);
        const QPointF b = mapAt(at);
        Shape s;
        s.kind = Shape::Kind::Region;
        // The two corners become four in lon/lat, going round from the press corner.
        s.points = QPolygonF{a, QPointF(b.x(), a.y()), b, QPointF(a.x(), b.y())};
        m_shapes.push_back(s);
        clearMeasure();
        if (m_tool == SelectRectangleTool) {
            // Always the vehicle search, whatever the main window waits for.
            if (rectangleCallback)
                rectangleCallback(RectangleSelection{a.x(), a.y(), b.x(), b.y()});
        } else if (shapeCallback) {
            // Code 6 sends "lon,lat;lon,lat", the press corner first.
            shapeCallback(6, pointText(a) + QLatin1Char(';') + pointText(b));
        }
        break;
    }
    case CircleTool: {
        if ((at - m_pressAt).manhattanLength() < 3)
            break;
        const QPointF c = mapAt(m_pressAt);
        const QPointF edge = mapAt(at);
        Shape s;
        s.kind = Shape::Kind::Circle;
        s.points = QPolygonF{c, edge};
        s.radiusMetres = GreatCircleMetres(c.x(), c.y(), edge.x(), edge.y());
        m_shapes.push_back(s);
        if (shapeCallback)
            shapeCallback(9, QString::number(s.radiusMetres, 'f', 2) + QLatin1Char(';') + pointText(c));
        break;
    }
    default:
        break;
    }
    update();
}

void Tfrmmapx::finishPolyShape()
{
    const bool polygon = m_tool == PolygonTool;
    Shape s;
    s.kind = polygon ? Shape::Kind::Region : Shape::Kind::Line;
    s.points = QPolygonF(m_measure);
    m_shapes.push_back(s);
    QString text;
    for (const QPointF &pt : std::as_const(m_measure))
        text += pointText(pt) + QLatin1Char(';');
    m_measure.clear();
    // Code 7 is for a polygon and code 8 for a line.
    if (shapeCallback)
        shapeCallback(polygon ? 7 : 8, text);
    update();
}

void Tfrmmapx::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    // The first click of the pair already added its point.
    if (m_tool == MeasureTool && m_measure.size() >= 3) {
        m_measuredMetres = 0; // the measurement ends; its line stays until the next one
        m_measureEnded = true;
        m_mouseInside = false;
        update();
        return;
    }
    // A polygon needs three points and a line needs two before a double click finishes it.
    if ((m_tool == PolygonTool && m_measure.size() >= 3) || (m_tool == LineTool && m_measure.size() >= 2)) {
        finishPolyShape();
        return;
    }
    // A double click that finishes nothing counts as a second press, so the tool still handles the
    // click.
    mousePressEvent(event);
}

void Tfrmmapx::wheelEvent(QWheelEvent *event)
{
    // The wheel is taken and does nothing: it never zooms this map by accident.
    event->accept();
}

void Tfrmmapx::contextMenuEvent(QContextMenuEvent *event)
{
    // popup does not block, and the actions run through the menu's connections.
    m_menu->popup(event->globalPos());
}
