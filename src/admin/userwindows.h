#pragma once

#include "admin/userrecord.h"
#include "reports/reportscontext.h"

#include <QDialog>
#include <QPointer>
#include <QWidget>

class QAction;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QTabWidget;
class QTableWidget;
class QToolBar;
class QTreeWidget;
class QTreeWidgetItem;
class Tfrmuseredit;

// "用户管理": the service's users (Q005), with the editor and the MAC dialog. Passwords are
// shown masked.
class Tfrmuserlist : public QWidget
{
    Q_OBJECT
public:
    explicit Tfrmuserlist(const ReportsContext &context, QWidget *parent = nullptr);
    ~Tfrmuserlist() override;

    QTableWidget *grid() const { return m_grid; }
    QToolBar *toolBar() const { return m_bar; }
    QAction *action(const QString &caption) const;
    QMenu *popup() const { return m_popup; }
    const QList<UserRules::User> &users() const { return m_users; }
    Tfrmuseredit *editor() const { return m_editor; }
    bool isBusy() const { return m_query.isRunning(); }

    // The editor's save of a user: a new one becomes a new row, a known one refreshes its row.
    void takeSaved(const UserRules::User &user);

private:
    void reload();
    void fillRow(int row, const UserRules::User &user);
    void openEditor(int row); // -1: a new user
    void modifySelected();
    void removeSelected();
    void openMacDialog();

    ReportsContext m_ctx;
    QToolBar *m_bar = nullptr;
    QTableWidget *m_grid = nullptr;
    QMenu *m_popup = nullptr;
    QList<UserRules::User> m_users;
    QPointer<Tfrmuseredit> m_editor;
    QueryHandle m_query;
};

// "用户编辑": one user, saved with U003. Monitoring users ("监控员") also get the vehicles they
// may watch, ticked in a copy of the grouped tree.
class Tfrmuseredit : public QDialog
{
    Q_OBJECT
public:
    // `user` null: a new user.
    Tfrmuseredit(const ReportsContext &context, const UserRules::User *user, QWidget *parent = nullptr);
    ~Tfrmuseredit() override;

    QAction *action(const QString &caption) const;
    QToolBar *toolBar() const { return m_bar; }
    QLineEdit *field(const QString &element) const; // nm, mm, xm, dh, ml, sm
    QComboBox *roleBox() const { return m_role; }
    QComboBox *companyBox() const { return m_company; }
    QCheckBox *editBox() const { return m_fedit; }
    QPlainTextEdit *remarkEdit() const { return m_remark; }
    QTabWidget *tabs() const { return m_tabs; }
    QTreeWidget *vehicleTree() const { return m_tree; }
    QMenu *treeMenu() const { return m_treeMenu; }
    bool isBusy() const { return m_query.isRunning(); }
    const UserRules::User &record() const { return m_user; }
    bool isNew() const { return m_user.id.isEmpty(); }
    // The vehicle ids ticked in the tree, in tree order.
    QStringList tickedVehicles() const;
    void setSubtreeChecked(QTreeWidgetItem *item, bool on);

Q_SIGNALS:
    void userSaved(const UserRules::User &user);

private:
    enum class After { Stay, Close, New };
    // What the tree's ticks say about the user's vehicles on the service.
    enum class VehicleSet {
        Known,   // the service's set is in the tree (or the user has none there)
        Loading, // Q006 is under way: nothing may be saved, an empty set would go out
        Unknown, // Q006 gave nothing: the set stays on the service unless ticks are changed
    };
    void save(After after);
    void showVehicleTab(bool on);
    void loadVehicleSet();
    void setVehicleSet(VehicleSet state);
    UserRules::User fields() const;

    ReportsContext m_ctx;
    UserRules::User m_user;
    QToolBar *m_bar = nullptr;
    QTabWidget *m_tabs = nullptr;
    QWidget *m_vehiclePage = nullptr;
    QList<QLineEdit *> m_edits;
    QComboBox *m_role = nullptr;
    QComboBox *m_company = nullptr;
    QCheckBox *m_fedit = nullptr;
    QPlainTextEdit *m_remark = nullptr;
    QTreeWidget *m_tree = nullptr;
    QMenu *m_treeMenu = nullptr;
    QLabel *m_setNote = nullptr;
    QList<QAction *> m_saveActions;
    VehicleSet m_set = VehicleSet::Known;
    bool m_ticksChanged = false; // by the operator, since the set was read
    bool m_applyingSet = false;
    QueryHandle m_query;
    QueryHandle m_setQuery;
};

// "添加MAC地址": registers a computer's network address with the service (UT001). The MAC box
// offers this computer's adapters and takes any typed address.
class Tfrmmac : public QDialog
{
    Q_OBJECT
public:
    explicit Tfrmmac(const ReportsContext &context, QWidget *parent = nullptr);
    ~Tfrmmac() override;

    QComboBox *macBox() const { return m_mac; }
    QLineEdit *contactEdit() const { return m_contact; }
    QLineEdit *companyEdit() const { return m_company; }
    bool isBusy() const { return m_query.isRunning(); }
    void save();

private:
    ReportsContext m_ctx;
    QComboBox *m_mac = nullptr;
    QLineEdit *m_contact = nullptr;
    QLineEdit *m_company = nullptr;
    QWidget *m_buttons = nullptr;
    QueryHandle m_query;
};
