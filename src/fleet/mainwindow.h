#pragma once

#include <QMainWindow>

class ConsoleSession;
class GroupTreeModel;
class LiveListModel;
class LoginController;
class MapPanel;
class PopupAlert;
class Prompter;
class QCheckBox;
class QComboBox;
class QLabel;
class QTableView;
class QTreeView;
class RunningLine;

// The main window: tool bar, the grouped tree and "功能选项" on the left, the map panel in the
// centre with the running line under it, the live list, alarm, picture, log and driver panels
// at the bottom, the status bar. Its rules live in fleet_core (LiveView, the item models,
// LoginController); this class puts views on them and wires the controls.
class MainWindow : public QMainWindow
{
    Q_OBJECT
public:
    MainWindow(ConsoleSession &session, LoginController &login, Prompter &prompter, QWidget *parent = nullptr);
    ~MainWindow() override;

    QTreeView *tree() const { return m_tree; }
    QTableView *liveList() const { return m_list; }
    LiveListModel *liveModel() const { return m_liveModel; }
    GroupTreeModel *treeModel() const { return m_treeModel; }
    QComboBox *quickSearch() const { return m_search; }
    QComboBox *companyFilter() const { return m_company; }
    QComboBox *onlineFilter() const { return m_online; }
    QLabel *statusLabel() const { return m_status; }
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
    void chooseColumns();
    void monitorCheckedVehicles();
    // Restore and store the live list's columns (start and close).
    void restoreColumns();
    void storeColumns();
    // Skip the "确定退出系统吗？" question (tests, end of the program).
    void setConfirmClose(bool on) { m_confirmClose = on; }

protected:
    void closeEvent(QCloseEvent *event) override;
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

    ConsoleSession &m_session;
    LoginController &m_login;
    Prompter &m_prompter;
    LiveListModel *m_liveModel;
    GroupTreeModel *m_treeModel;
    QTreeView *m_tree = nullptr;
    QTableView *m_list = nullptr;
    QComboBox *m_search = nullptr;
    QComboBox *m_company = nullptr;
    QComboBox *m_online = nullptr;
    QComboBox *m_pictureSize = nullptr;
    QComboBox *m_addressServices = nullptr;
    QLabel *m_status = nullptr;
    PopupAlert *m_popup = nullptr;
    RunningLine *m_running = nullptr;
    QWidget *m_mapPanel = nullptr;
    MapPanel *m_map = nullptr;
    QAction *m_mapMenuAction = nullptr;
    bool m_confirmClose = true;
    bool m_linking = false; // a selection made by the other view
};
