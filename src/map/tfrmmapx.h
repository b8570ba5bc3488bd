#pragma once

#include "map/tfrmmap.h"
#include "map/vectormap.h"

#include <QFont>
#include <QHash>
#include <QImage>
#include <QPointF>
#include <QVector>

#include <atomic>
#include <memory>
#include <vector>

class ConfigStore;
class Prompter;
class QMenu;
class QToolBar;

// The vector map view of map type 2 ("MapInfo地图", window caption "地图浏览"): a local map
// (a geoset or any file OGR reads) drawn natively, in plain WGS-84 (no offset table, no centre
// nudge). The layers are drawn off the user-interface thread into an image; a newer request
// makes an older one stop. Vehicles, tracks, shapes and the measuring line are the temporary
// layer, drawn over that image on the user-interface thread.
//
// Mouse tools by number ("CurrentTool"): 1001 pan, 1003 zoom in, 1004 zoom out, 87 distance
// measuring, 89 rectangle selection (the vehicle search), 90 circle; and for shapes handed to
// MapCallBack: 88 rectangle (code 6), 91 polygon (code 7), 92 route line (code 8); the circle
// reports code 9 as well.
class Tfrmmapx : public Tfrmmap
{
    Q_OBJECT
public:
    enum Tool {
        PanTool = 1001,
        ZoomInTool = 1003,
        ZoomOutTool = 1004,
        MeasureTool = 87,
        ShapeRectangleTool = 88,
        SelectRectangleTool = 89,
        CircleTool = 90,
        PolygonTool = 91,
        LineTool = 92,
    };
    static constexpr int kMaxSymbols = 5000; // a trail of "全车描点" keeps the newest

    Tfrmmapx(ConfigStore &config, Prompter &prompter, QWidget *parent = nullptr);
    ~Tfrmmapx() override;

    // The map a new installation shows (the demo map built with the program), or empty.
    static QString DefaultMapFile();

    void ZoomOut() override;
    void ZoomIn() override;
    void PanMode() override;
    void MeasureDistance() override;
    double GetZoom() const override { return m_view.zoomKm; }
    void SetZoom(double zoom) override;
    void SetCenter(double lon, double lat) override;
    bool ShowVehicle(const RGps &row, bool centre, bool replace) override;
    void RemoveVehicle(const RGps &row) override;
    void DrawSegment(double lon1, double lat1, double lon2, double lat2) override;
    void ClearOverlays() override;
    void ShowWholeMap() override;
    double GetCenterX() const override { return m_view.centreLon; }
    double GetCenterY() const override { return m_view.centreLat; }
    void SelectRectangle() override;
    void Reload() override;
    void SetToolbarVisible(bool visible) override;
    void DrawCircle() override;
    void DrawLine() override;
    void DrawPolygon() override;
    void DrawRectangle() override;
    void SaveView() override;

    // "打开" / "选择地图": the operator picks a map file; a file that does not open is said
    // so and the view keeps what it showed.
    void chooseMap();
    // Loads a map file on a worker; `remember` writes it to "MapFilename" once it opened.
    // False at once when the file does not exist.
    bool openMap(const QString &path, bool remember, bool tellFailure);

    int currentTool() const { return m_tool; }
    void setCurrentTool(int tool);
    const MapViewport &viewport() const { return m_view; }
    std::shared_ptr<const VectorMap> map() const { return m_map; }
    bool isRendering() const { return m_rendering; }
    QToolBar *toolBar() const { return m_toolBar; }
    QMenu *contextMenu() const { return m_menu; }

    // The temporary layer, for tests and the history window.
    struct Symbol
    {
        QString plate;
        double lon = 0;
        double lat = 0;
        int icon = 0; // base (0 moving, 32 standing, 48 alarm) + heading number
        int labelWidth = 0;
    };
    const std::vector<Symbol> &symbols() const { return m_symbols; }
    const QVector<QPointF> &measurePoints() const { return m_measure; }
    double measuredMetres() const { return m_measuredMetres; }
    QString measureLabel() const { return MeasureLabel(m_measuredMetres); }
    int shapeCount() const { return int(m_shapes.size()); }

Q_SIGNALS:
    // A map file finished loading (ok) or could not be read (message says why).
    void mapOpened(bool ok, const QString &message);
    // A new drawing of the layers is on screen.
    void rendered();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    struct Shape
    {
        enum class Kind { Region, Circle, Line } kind = Kind::Region;
        QPolygonF points; // lon/lat; a circle: centre then a point on its edge
        double radiusMetres = 0;
    };

    void buildToolBar();
    void requestRender();
    void applyInitialView();
    void readInitialView();
    void clearMeasure();
    void reindexSymbols();
    void finishPolyShape();
    QPointF mapAt(QPointF screen) const { return m_view.toMap(screen); }
    QString pointText(QPointF lonLat) const;

    ConfigStore &m_config;
    Prompter &m_prompter;
    QFont m_labelFont;
    QToolBar *m_toolBar = nullptr;
    QMenu *m_menu = nullptr;

    std::shared_ptr<const VectorMap> m_map;
    MapViewport m_view;
    QImage m_base;             // the layers as last drawn
    MapViewport m_baseView;    // ... for this viewport
    std::shared_ptr<std::atomic<int>> m_generation = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<std::atomic<int>> m_openGeneration = std::make_shared<std::atomic<int>>(0);
    bool m_rendering = false;

    double m_initialZoom = 0;
    double m_initialX = 0;
    double m_initialY = 0;

    int m_tool = PanTool;
    bool m_dragging = false;
    QPointF m_pressAt;
    QPointF m_lastMouse;
    QPointF m_mouse;
    bool m_mouseInside = false;

    std::vector<Symbol> m_symbols;
    QHash<QString, size_t> m_symbolByPlate; // the newest symbol of each plate
    std::vector<QLineF> m_segments;         // lon/lat
    std::vector<Shape> m_shapes;
    QVector<QPointF> m_measure;             // the point collection (measuring and drawn shapes)
    double m_measuredMetres = 0;
    bool m_measureEnded = false; // a double click ended it: the next click starts anew
    QVector<QPointF> m_measureLabels;       // points with a label
    QStringList m_measureTexts;
};
