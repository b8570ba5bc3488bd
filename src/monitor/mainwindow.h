#pragma once

#include "commands/vehiclecommands.h"
#include "fleet/sinks.h"

#include <QMainWindow>
#include <QHash>
#include <QPointer>

#include <functional>
#include <memory>

class AlarmSound;
class AlarmWindow;
class ConsoleSession;
class DispatchDialog;
class SpeedLimitDialog;
class StationCheck;
class StationCheckWindow;
class VehicleMenuWidget;
class GroupTreeModel;
class LiveListModel;
class LoginController;
class MapPanel;
class PopupAlert;
class Prompter;
class QCheckBox;
class CityPanel;
class QuickSearchBox;
class QTimer;
class QComboBox;
class QLabel;
class QTabWidget;
class QTableView;
class QTreeView;
class RunningLine;

// The main window: tool bar, the grouped tree and "功能选项" on the left, the map panel in the
// centre with the running line under it, the live list, alarm, picture, log and driver panels
// at the bottom, the status bar. Its rules live in fleet_core (LiveView, the item models,
// LoginController); this class puts views on them and wires the controls.
class MainWindow : public QMainWindow, public AlarmWindowSink
{
    Q_OBJECT
public:
    MainWindow(ConsoleSession &session, LoginController &login, Prompter &prompter, QWidget *parent = nullptr);
    ~MainWindow() override;

    QTreeView *tree() const { return m_tree; }
    QTableView *liveList() const { return m_list; }
    LiveListModel *liveModel() const { return m_liveModel; }
    GroupTreeModel *treeModel() const { return m_treeModel; }
    QuickSearchBox *quickSearch() const { return m_search; }
    CityPanel *cityPanel() const { return m_cities; }
    QComboBox *companyFilter() const { return m_company; }
    QComboBox *onlineFilter() const { return m_online; }
    QLabel *statusLabel() const { return m_status; }
    QLabel *userLabel() const { return m_userLabel; }
    // Shown maximised, and first sized to the screen's free area itself: without a window
    // manager (a bare X server) the maximise request does nothing and the window would keep
    // its design size, larger or smaller than the screen.
    void showOnScreen();
    // Columns without a stored width take their contents' width at the first vehicle list.
    void fitUnstoredColumns();
    void emptyQuickSearch();
    // "功能选项" shows the options loaded at login, without writing them back.
    void refreshOptionSwitches();
    PopupAlert *popup() const { return m_popup; }
    RunningLine *runningLine() const { return m_running; }
    QWidget *mapPanel() const { return m_mapPanel; }
    // Puts the map views into the map panel: selection, search and double click go to it, the
    // map menu replaces "切换地图", position processing draws on it.
    void installMapPanel(MapPanel *map);
    MapPanel *map() const { return m_map; }

    // The quick search ("查询" or Enter in the box).
    void searchNext();
    // The filters, applied whenever either box is chosen.
    void applyFilters();
    void exportLiveList();
    // "视频监控": a new window "视频播放" for the focused vehicle.
    void openVideoWindow();
    // Logout: the video windows go with their streams, recordings and talk (the next user may
    // not be allowed to see those vehicles).
    void closeVideoWindows();
    void chooseColumns();
    void monitorCheckedVehicles();
    // Restore and store the live list's columns (start and close).
    void restoreColumns();
    void storeColumns();
    // The alarm window "报警信息" (AlarmWindowSink): docked into "报警监控" or floating.
    void ensureAlarmWindow(bool docked) override;
    void AddAlarm(RGps &row, bool docked) override;
    AlarmWindow *alarmWindow() const;
    QWidget *alarmPanel() const { return m_alarmPanel; }
    // Logout: the alarm window goes with all its entries.
    void destroyAlarmWindow();
    // The sound the alarm window plays (Qt Multimedia unless a test puts in another).
    void setAlarmSound(AlarmSound *sound);

    // Command actions.
    VehicleCommands &commands() const { return *m_commands; }
    VehicleMenuWidget *vehicleMenu() const { return m_vehicleMenu; }
    // The focused vehicle of the live list, or nullptr.
    RGps *focusedVehicle() const;
    // Runs a vehicle menu item in a target mode (channel: photo sub-items, else -1).
    void runMenuItem(const QString &caption, TargetMode mode, int channel);
    // A main tool bar action by caption.
    QAction *toolAction(const QString &caption) const;
    // "调度信息", made on first use and kept.
    DispatchDialog *dispatchDialog();
    // Shows the dispatch dialog; true on OK with the message in `text`. Tests replace it.
    void setDispatchAsker(std::function<bool(QString &text)> asker) { m_dispatchAsker = std::move(asker); }
    bool askDispatchText(QString &text);
    // "限速设置": runs the dialog; tests replace it (accepted, speed text, seconds text).
    using SpeedLimitAsker = std::function<bool(QString &speed, QString &seconds)>;
    void setSpeedLimitAsker(SpeedLimitAsker asker) { m_speedLimitAsker = std::move(asker); }
    StationCheck &stationCheck() const { return *m_stationCheck; }
    StationCheckWindow *stationCheckWindow() const { return m_stationCheckWindow; }
    // Extra vehicle menu items handled elsewhere (parameters, photos): the captions it takes
    // and the handler.
    using ExtraHandler = std::function<bool(const QString &caption, TargetMode mode, const RGps *focused, int channel)>;
    void setExtraCommands(std::function<bool(const QString &caption)> handles, ExtraHandler run);
    // The administration windows: the tree's double click on a vehicle, the live list's
    // "车辆信息", the alarm window's "车辆属性" and the tool bar's "系统设置".
    struct AdminHooks
    {
        std::function<void(const GroupNode *node)> treeVehicle;
        std::function<void(const RGps *row)> vehicleInfo;
        std::function<void(const QString &plate)> vehicleByPlate;
        std::function<void()> options;
    };
    void setAdminHooks(AdminHooks hooks);

    // The "抓拍图像大小：" choice (-1: none).
    int pictureSizeIndex() const;
    // Puts `panel` into the tab "图片监控" in place of the plain picture list.
    void setPicturePanel(QWidget *panel);

    // Skip the "确定退出系统吗？" question (tests, end of the program).
    void setConfirmClose(bool on) { m_confirmClose = on; }

Q_SIGNALS:
    // The window closed for good (the question answered OK): the program ends.
    void closed();

protected:
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *buildLeftTabs();
    QWidget *buildLiveListPanel();
    QWidget *buildOptionsPanel();
    void buildToolBar();
    void selectRowFromTree(const QModelIndex &index);
    void selectNodeFromRow(const QModelIndex &index);
    void focusRow(int row);
    void refreshHiddenRows();
    void vehicleListFinished(const QStringList &companies);
    bool menuItemAvailable(const QString &caption) const;
    void showTreeVehicles();

    ConsoleSession &m_session;
    LoginController &m_login;
    Prompter &m_prompter;
    LiveListModel *m_liveModel;
    GroupTreeModel *m_treeModel;
    QTreeView *m_tree = nullptr;
    QTableView *m_list = nullptr;
    QuickSearchBox *m_search = nullptr;
    QTimer *m_searchRefill = nullptr; // gathers the vehicle edits of a moment into one refill
    QTimer *m_treeFit = nullptr;      // the tree's column width, a moment after a change
    CityPanel *m_cities = nullptr;
    QComboBox *m_company = nullptr;
    QComboBox *m_online = nullptr;
    QComboBox *m_pictureSize = nullptr;
    QComboBox *m_addressServices = nullptr;
    QLabel *m_status = nullptr;
    QLabel *m_userLabel = nullptr;
    bool m_columnsFitted = false;
    PopupAlert *m_popup = nullptr;
    RunningLine *m_running = nullptr;
    QWidget *m_mapPanel = nullptr;
    MapPanel *m_map = nullptr;
    QAction *m_mapMenuAction = nullptr;
    QWidget *m_alarmPanel = nullptr;
    QTabWidget *m_bottomTabs = nullptr;
    QWidget *m_picturePanel = nullptr;
    QPointer<AlarmWindow> m_alarmWindow;
    std::unique_ptr<AlarmSound> m_ownSound;
    AlarmSound *m_sound = nullptr;
    std::unique_ptr<VehicleCommands> m_commands;
    StationCheck *m_stationCheck = nullptr;
    StationCheckWindow *m_stationCheckWindow = nullptr;
    DispatchDialog *m_dispatchDialog = nullptr;
    std::function<bool(QString &)> m_dispatchAsker;
    SpeedLimitAsker m_speedLimitAsker;
    VehicleMenuWidget *m_vehicleMenu = nullptr;
    std::function<bool(const QString &)> m_extraHandles;
    ExtraHandler m_extraRun;
    AdminHooks m_adminHooks;
    QHash<QString, QAction *> m_toolActions;
    QHash<QString, QCheckBox *> m_optionSwitches; // "功能选项" by their keys
    bool m_confirmClose = true;
    bool m_linking = false; // a selection made by the other view
};
