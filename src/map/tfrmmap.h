#pragma once

#include "map/webmaprules.h"

#include <QString>
#include <QWidget>

#include <functional>

struct RGps;

// The map view contract: every map view (the five web map views, later the vector view)
// derives from Tfrmmap, and the rest of the program draws on a map, moves it or asks it for
// shapes only through these operations. Coordinates are WGS-84 degrees, longitude first,
// unless said otherwise. In this base class every operation does nothing and returns 0.
class Tfrmmap : public QWidget
{
    Q_OBJECT
public:
    using ShapeCallback = std::function<void(quint8 code, const QString &text)>;
    using RectangleCallback = std::function<void(const RectangleSelection &)>;

    explicit Tfrmmap(QWidget *parent = nullptr);
    ~Tfrmmap() override;

    virtual void ZoomOut() {}
    virtual void ZoomIn() {}
    virtual void PanMode() {}
    virtual void MeasureDistance() {}
    // The last zoom the map reported (read without waiting on the map).
    virtual double GetZoom() const { return 0; }
    virtual void SetZoom(double) {}
    virtual void SetCenter(double, double) {}
    // True when the vehicle was handed to the map (drawn or deliberately skipped as having
    // no fix); false when the view could not take it now (the map queue keeps it then).
    virtual bool ShowVehicle(const RGps &, bool /*centre*/, bool /*replace*/) { return true; }
    // A vehicle deleted from the fleet: its marker, label and trail go.
    virtual void RemoveVehicle(const RGps &) {}
    virtual void ShowTrackPoint(const RGps &, bool /*centre*/, bool /*replace*/) {}
    virtual void DrawSegment(double, double, double, double) {}
    // DrawSegment that centres on the second point only when `centre` is set (history playback
    // with "跟随" off leaves the map where the operator put it). A view whose DrawSegment never
    // moves the map draws the same line.
    virtual void DrawTrackSegment(double lon1, double lat1, double lon2, double lat2, bool /*centre*/)
    {
        DrawSegment(lon1, lat1, lon2, lat2);
    }
    virtual void DrawPolyline(const QString &, const QString &) {}
    // DrawPolyline that brings the line into view only when `fit` is set (the track overview
    // does; the path drawn at the end of a replay that is not followed does not).
    virtual void DrawTrackPolyline(const QString &lons, const QString &lats, bool /*fit*/)
    {
        DrawPolyline(lons, lats);
    }
    virtual void ClearOverlays() {}
    virtual void ShowWholeMap() {}
    // Centre in the view's own datum, as last reported by the map.
    virtual double GetCenterX() const { return 0; }
    virtual double GetCenterY() const { return 0; }
    virtual void SelectRectangle() {}
    virtual void Reload() {}
    virtual void SetToolbarVisible(bool) {}
    virtual void DrawCircle() {}
    virtual void DrawLine() {}
    virtual void DrawPolygon() {}
    virtual void DrawRectangle() {}
    virtual void ShowArea(int, const QString &, int) {}
    virtual void AddMarker(const QString &, const QString &, double, double) {}

    // The view's "保存": writes its zoom and centre (WGS-84) to the configuration.
    virtual void SaveView() {}

    // Whether the view can draw now (a web view: its page has loaded once).
    virtual bool pageReady() const { return true; }

    // Whether the view's map is drawn in the offset table's datum, so that coordinates handed
    // over unconverted (DrawPolyline) must first go through WgsToMap. The views whose pages
    // convert WGS-84 themselves (Baidu, Gaode) and the vector view do not.
    virtual bool UsesOffsetTable() const { return false; }

    // What a rectangle-selection result is: 0 point, 2 rectangle, 3 circle, other values
    // passed on unparsed (read by the generic web map view).
    quint8 drawMode = 2;
    QString rectanglePrefix = QStringLiteral("togpsclient:");
    double initialZoom = 10;
    double initialCentreX = 0;
    double initialCentreY = 0;
    int nudgeEastWest = 0;   // E5 units added to SetCenter (51 map, generic, Google views)
    int nudgeNorthSouth = 0;

    // The main window's MapCallBack; empty in a private view (history playback).
    ShapeCallback shapeCallback;
    // A rectangle selection of the 51 map page, for the main window's pending purpose.
    RectangleCallback rectangleCallback;

Q_SIGNALS:
    // Every completed load of the view's map (ok false: it could not be loaded); whatever the
    // view showed is gone.
    void pageLoaded(bool ok);
};
