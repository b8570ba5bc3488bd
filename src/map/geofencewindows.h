#pragma once

#include "map/areasearch.h"
#include "map/geofence.h"
#include "map/routespeeds.h"
#include "reports/querytask.h"

#include <QDialog>
#include <QPointer>
#include <QWidget>

class MapTools;
class QAction;
class QButtonGroup;
class QCheckBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTableWidget;
class QTimeEdit;
class QToolBar;

// A date or a time that may be left unset: a check box beside the picker.
class OptionalDateTime : public QWidget
{
    Q_OBJECT
public:
    enum Kind { Date, Time };
    OptionalDateTime(Kind kind, const QString &caption, QWidget *parent = nullptr);
    QCheckBox *box() const { return m_box; }
    QDateEdit *dateEdit() const { return m_date; }
    QTimeEdit *timeEdit() const { return m_time; }
    std::optional<QDate> date() const;
    std::optional<QTime> time() const;
    void setDate(const std::optional<QDate> &date);
    void setTime(const std::optional<QTime> &time);

private:
    QCheckBox *m_box = nullptr;
    QDateEdit *m_date = nullptr;
    QTimeEdit *m_time = nullptr;
};

// "围栏管理": the stored fences with a check box per row, the adding items, edit, delete, and
// the second tool bar that hands the ticked fences to the vehicles ticked in the grouped tree.
class GeofenceListWindow : public QWidget
{
    Q_OBJECT
public:
    explicit GeofenceListWindow(MapTools &tools);
    ~GeofenceListWindow() override;

    // "下载围栏": empties the list and fills it from Q022.
    void refresh();
    QAction *action(const QString &caption) const;
    QTableWidget *table() const { return m_table; }
    const QList<Geofence> &fences() const { return m_fences; }
    QList<int> checkedFenceIds() const;
    bool isLoading() const { return m_query.isRunning(); }
    void cancel() { m_query.cancel(); }

Q_SIGNALS:
    void loaded();
    void deleted(int areaid);

private:
    void fill(const QList<Geofence> &fences);
    // The row the operator picked, or -1.
    int focusedRow() const;
    void editFocused();
    void deleteFocused();
    void assign(int mode); // 0 assign, 1 remove the ticked ones, 2 remove all
    void showOnMap(int row);

    MapTools &m_tools;
    QToolBar *m_bar = nullptr;
    QToolBar *m_vehicleBar = nullptr;
    QTableWidget *m_table = nullptr;
    QLabel *m_status = nullptr;
    QList<Geofence> m_fences;
    QueryHandle m_query;
    QueryHandle m_delete;
};

// "区域编辑": one fence's fields, its alarm switches and validity, saved with U021.
class GeofenceEditor : public QWidget
{
    Q_OBJECT
public:
    explicit GeofenceEditor(MapTools &tools);
    ~GeofenceEditor() override;

    // A shape from the map: type and points; the number cleared unless `keepNumber`.
    void setShape(int areatype, const QString &points, bool keepNumber);
    // "修改": every field of a stored fence.
    void load(const Geofence &fence);
    // The record as the fields hold it now (type, number, points, gdspeed and the rest).
    const Geofence &fence() const { return m_fence; }
    void setGdspeed(const QString &gdspeed) { m_fence.gdspeed = gdspeed; }
    GeofenceForm form() const;
    void save();
    bool isSaving() const { return m_upload.isRunning(); }
    void cancel() { m_upload.cancel(); }

    QLineEdit *nameEdit() const { return m_name; }
    QLineEdit *speedEdit() const { return m_speed; }
    QLineEdit *durationEdit() const { return m_duration; }
    QLineEdit *remarkEdit() const { return m_remark; }
    QCheckBox *switchBox(int index) const { return m_switches[index]; }
    OptionalDateTime *startDate() const { return m_startDate; }
    OptionalDateTime *startTime() const { return m_startTime; }
    OptionalDateTime *endDate() const { return m_endDate; }
    OptionalDateTime *endTime() const { return m_endTime; }
    QPushButton *button(const QString &caption) const;
    QLabel *measureLabel() const { return m_measure; }

Q_SIGNALS:
    void saved(int areaid);

private:
    void showShape();
    void openRouteSpeeds();

    MapTools &m_tools;
    Geofence m_fence;
    quint64 m_generation = 0; // counts the fences the editor has held
    QLabel *m_type = nullptr;
    QLabel *m_number = nullptr;
    QLabel *m_measure = nullptr;
    QPlainTextEdit *m_points = nullptr;
    QLineEdit *m_name = nullptr;
    QLineEdit *m_speed = nullptr;
    QLineEdit *m_duration = nullptr;
    QLineEdit *m_remark = nullptr;
    std::array<QCheckBox *, 6> m_switches{};
    OptionalDateTime *m_startDate = nullptr, *m_startTime = nullptr, *m_endDate = nullptr, *m_endTime = nullptr;
    QList<QPushButton *> m_buttons;
    QueryHandle m_upload;
};

// "路段属性设置（路段为拐点到下一拐点）": one section's rule.
class SectionDialog : public QDialog
{
    Q_OBJECT
public:
    explicit SectionDialog(const QString &rule, QWidget *parent = nullptr);
    QString rule() const;
    QCheckBox *travelBox() const { return m_travel; }
    QCheckBox *speedBox() const { return m_speedLimit; }
    QLineEdit *field(int index) const { return m_fields[index]; } // 0..3: fields 2 to 5

private:
    QCheckBox *m_travel = nullptr;
    QCheckBox *m_speedLimit = nullptr;
    std::array<QLineEdit *, 4> m_fields{};
};

// "线路拐点速度": the rule of every point of a route line, written back to the editor.
class RouteSpeedWindow : public QWidget
{
    Q_OBJECT
public:
    RouteSpeedWindow(const QString &points, const QString &gdspeed, QWidget *parent = nullptr);
    QTableWidget *table() const { return m_table; }
    const QList<RouteSpeeds::Row> &rows() const { return m_rows; }
    // "设置路段属性" on the selected row; the dialog is handed to `run`, which returns whether
    // it was accepted (tests fill it in; the window runs it modally).
    void editSelected(const std::function<bool(SectionDialog &)> &run);
    QPushButton *button(const QString &caption) const;

Q_SIGNALS:
    // "确定": the joined rules.
    void accepted(const QString &gdspeed);

private:
    void showRow(int row);

    QTableWidget *m_table = nullptr;
    QList<RouteSpeeds::Row> m_rows;
    QList<QPushButton *> m_buttons;
};

// "区域报警设置": one rectangular area alarm sent straight to the ticked vehicles.
class AreaAlarmWindow : public QWidget
{
    Q_OBJECT
public:
    explicit AreaAlarmWindow(MapTools &tools);
    void setRectangle(double west, double north, double east, double south);
    const AreaAlarm &area() const { return m_area; }
    QSpinBox *numberBox() const { return m_number; }
    QLineEdit *triggerEdit() const { return m_trigger; }
    QLineEdit *rangeEdit() const { return m_range; }
    QRadioButton *choice(const QString &caption) const;
    QPushButton *button(const QString &caption) const;

private:
    void draw();
    void confirm();

    MapTools &m_tools;
    AreaAlarm m_area;
    QSpinBox *m_number = nullptr;
    QLineEdit *m_trigger = nullptr;
    QLineEdit *m_range = nullptr;
    QLineEdit *m_speed = nullptr;
    QList<QRadioButton *> m_choices;
    QList<QPushButton *> m_buttons;
};

// "添加标注": a named point saved with UT003 and drawn on the map; one use, then closed.
class AnnotationDialog : public QDialog
{
    Q_OBJECT
public:
    AnnotationDialog(MapTools &tools, const QString &point, QWidget *parent = nullptr);
    ~AnnotationDialog() override;
    QLineEdit *nameEdit() const { return m_name; }
    QLineEdit *pointEdit() const { return m_point; }
    QPushButton *saveButton() const { return m_save; }
    int annotationNumber() const { return m_fid; }
    void save();

private:
    MapTools &m_tools;
    QLineEdit *m_name = nullptr;
    QLineEdit *m_point = nullptr;
    QPushButton *m_save = nullptr;
    int m_fid = 0;
    QueryHandle m_upload;
};

// "车辆搜索": the vehicles inside a rectangle, each ticked, and a dispatch text to them.
class VehicleSearchWindow : public QWidget
{
    Q_OBJECT
public:
    explicit VehicleSearchWindow(MapTools &tools);
    // Searches the rectangle, keeps it, and shows the window.
    void search(const SearchRectangle &rectangle);
    // The text form; text that is no rectangle searches the kept one again.
    void search(const QString &text);
    const SearchRectangle &rectangle() const { return m_rect; }
    QTableWidget *table() const { return m_table; }
    QLineEdit *textEdit() const { return m_text; }
    QLineEdit *centreAddress() const { return m_address; }
    QPushButton *button(const QString &caption) const;

private:
    void sendText();

    MapTools &m_tools;
    SearchRectangle m_rect;
    QList<SearchHit> m_hits;
    QTableWidget *m_table = nullptr;
    QLineEdit *m_text = nullptr;
    QLineEdit *m_address = nullptr;
    QList<QPushButton *> m_buttons;
    quint64 m_ticket = 0;
};
