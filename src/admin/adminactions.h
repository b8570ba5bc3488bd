#pragma once

#include "reports/reportscontext.h"

#include <QObject>
#include <QPointer>

#include "admin/companywindow.h"
#include "admin/optionswindow.h"
#include "admin/userwindows.h"
#include "admin/vehiclewindow.h"

#include <functional>

class QWidget;
struct GroupNode;
struct RGps;

// The administration windows and where they open from: the grouped tree's menu ("添加单位",
// "添加车辆", "用户管理", "属性"), its double click on a vehicle, the live list's "车辆信息" and
// "属性", the alarm window's "车辆属性" and the tool bar's "系统设置".
class AdminActions : public QObject
{
    Q_OBJECT
public:
    struct Hooks
    {
        std::function<GroupNode *()> currentTreeNode;
        // True while the vehicle menu is open over the live list rather than the tree.
        std::function<bool()> menuOverLiveList = [] { return false; };
        // "系统配置" applied: the running console follows the alarm texts and sound choice.
        std::function<void(const QString &alarmType, bool sound)> optionsApplied;
    };

    AdminActions(const ReportsContext &context, QWidget *mainWindow, Hooks hooks);
    ~AdminActions() override;

    bool handles(const QString &caption) const;
    // A menu item; `focused` is the live list's focused vehicle.
    void run(const QString &caption, const RGps *focused = nullptr);
    // The tree's double click on a vehicle node: the one vehicle window, not modal.
    void openVehicleFromTree(const GroupNode *node);
    // "车辆信息": the record of a live vehicle, shown only.
    void showVehicleInfo(const RGps *row);
    // The alarm window's "车辆属性": the vehicle with that plate.
    void openVehicleByPlate(const QString &plate);
    // "系统设置".
    void openOptions();
    // Logout and exit: the editors of the user who leaves close.
    void closeAll();

    Tfrmcompanyinfo *companyWindow() const { return m_company; }
    Tfrmcarinfo *vehicleWindow() const { return m_vehicle; }
    Tfrmuserlist *userList() const { return m_users; }
    Tfrmoptions *optionsWindow() const { return m_options; }
    // The last window opened (tests and screenshots).
    QWidget *lastWindow() const { return m_windows.isEmpty() ? nullptr : m_windows.last().data(); }

private:
    Tfrmcompanyinfo *newCompanyWindow();
    Tfrmcarinfo *newVehicleWindow(bool viewOnly);
    void place(QWidget *w);

    ReportsContext m_ctx;
    QPointer<QWidget> m_mainWindow;
    Hooks m_hooks;
    QPointer<Tfrmcompanyinfo> m_company;
    QPointer<Tfrmcarinfo> m_vehicle;
    QPointer<Tfrmuserlist> m_users;
    QPointer<Tfrmoptions> m_options;
    QList<QPointer<QWidget>> m_windows;
};
