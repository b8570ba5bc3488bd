#pragma once

#include "reports/addresspass.h"
#include "reports/querytask.h"
#include "reports/querywidgets.h"
#include "reports/reportscontext.h"
#include "reports/track.h"
#include "reports/trackplayer.h"

#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>

class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QSplitter;
class QTableView;
class SpeedChart;
class TNtuWGS;
class Tfrmmap;

// "历史轨迹查询" (TfrmhistorLocus): one vehicle's track for a time range on a map of its own,
// listed, summed up, charted by speed and replayed point by point.
class TfrmhistorLocus : public QWidget
{
    Q_OBJECT
public:
    // Makes the window's own map view for a map type; the default makes the web map view
    // of that type (tests hand in a recording view).
    using MapFactory = std::function<Tfrmmap *(int mapType, QWidget *parent)>;

    explicit TfrmhistorLocus(const ReportsContext &context, MapFactory makeMap = {},
                             QWidget *parent = nullptr);
    ~TfrmhistorLocus() override;

    // The vehicle chooser's list (the plates of the fleet, in the model's order).
    void fillChooser();

    FilterComboBox *plateChooser() const { return m_plate; }
    RangePicker &startPicker() { return *m_start; }
    RangePicker &endPicker() { return *m_end; }
    QLineEdit *speedField() const { return m_speed; }
    QPushButton *button(const QString &caption) const;
    QCheckBox *followBox() const { return m_follow; }
    QTableView *list() const { return m_list; }
    RowTableModel *rows() const { return m_model; }
    Tfrmmap *mapView() const { return m_map; }
    SpeedChart *chart() const { return m_chart; }
    QLabel *summaryLabel() const { return m_summary; }
    QLabel *statusLabel() const { return m_status; }
    AddressPass *addressPass() const { return m_addressPass; }
    AddressProgress *addressProgress() const { return m_addressProgress; }
    QTimer &playbackTimer() { return m_playTimer; }
    QTimer &overviewTimer() { return m_overviewTimer; }
    const TrackPlayer &player() const { return *m_player; }
    const QVector<Track::Stop> &stops() const { return m_stops; }
    bool isQuerying() const { return m_query.isRunning(); }
    // The worker of the query under way (tests wait for it to end).
    QThread *queryThread() const { return m_query.thread(); }
    // The address of the last track request (tests compare its bytes).
    const QString &lastRequest() const { return m_lastRequest; }

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    class MapAdapter;
    void search();
    void delivered(Track::Reply &reply);
    void overview();
    void play();
    void tick();
    void clearTrack();
    void addresses();
    void exportCsv();
    void exportGpx();
    void showRow(const QModelIndex &index);
    void seek(int row);
    // Selects the row in the list, moves the chart's cursor and the vehicle on the map there.
    void markRow(int row, bool centre);
    const TNtuWGS *tableConverter() const;
    void syncButtons();
    void setQuerying(bool on);

    ReportsContext m_ctx;
    Tfrmmap *m_map = nullptr;
    std::unique_ptr<MapAdapter> m_sink;
    std::unique_ptr<TrackPlayer> m_player;
    QSplitter *m_splitter = nullptr;
    FilterComboBox *m_plate = nullptr;
    std::unique_ptr<RangePicker> m_start;
    std::unique_ptr<RangePicker> m_end;
    QLineEdit *m_speed = nullptr;
    QCheckBox *m_follow = nullptr;
    QHash<QString, QPushButton *> m_buttons;
    QProgressBar *m_busy = nullptr;
    QLabel *m_summary = nullptr;
    QLabel *m_status = nullptr;
    QTableView *m_list = nullptr;
    RowTableModel *m_model = nullptr;
    SpeedChart *m_chart = nullptr;
    QTimer m_playTimer;
    QTimer m_overviewTimer;
    AddressPass *m_addressPass = nullptr;
    AddressProgress *m_addressProgress = nullptr;
    QueryHandle m_query;
    QString m_lastRequest;
    QVector<Track::Stop> m_stops;
    QHash<quint64, int> m_rowLookUps; // double-clicked rows waiting for their address
};
