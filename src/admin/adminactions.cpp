/*
 * Opens and tracks the administration windows. Each menu caption leads to a company, vehicle,
 * user-list or options window, created when needed with the main window as parent and centred on
 * it. The add-company, vehicle, user-list and options windows sit in QPointer members and are
 * reused while they live. Property, info and by-plate windows are opened fresh each time. Every
 * window created is also recorded in a list, so closeAll can delete whatever is still open. Tree
 * and live-list state reaches this class only through the hooks.
 */
#include "admin/adminactions.h"

#include "fleet/fleetmodel.h"
#include "fleet/rgps.h"

#include <QWidget>

AdminActions::AdminActions(const ReportsContext &context, QWidget *mainWindow, Hooks hooks)
    : m_ctx(context), m_mainWindow(mainWindow), m_hooks(std::move(hooks))
{
}

AdminActions::~AdminActions()
{
    closeAll();
}

// "属性" counts only when there is something to show it for: a live-list row under the menu, or a
// current tree node. The other three captions need nothing.
bool AdminActions::handles(const QString &caption) const
{
    if (caption == u"添加单位" || caption == u"添加车辆" || caption == u"用户管理")
        return true;
    if (caption == u"属性") {
        if (m_hooks.menuOverLiveList && m_hooks.menuOverLiveList())
            return true;
        return m_hooks.currentTreeNode && m_hooks.currentTreeNode();
    }
    return false;
}

void AdminActions::place(QWidget *w)
{
    // The list holds QPointers, so a window that closed and deleted itself leaves a null entry,
    // not a dangling one.
    m_windows.append(w);
    // Centred on the main window.
    if (m_mainWindow)
        w->move(m_mainWindow->geometry().center() - w->rect().center());
}

Tfrmcompanyinfo *AdminActions::newCompanyWindow()
{
    auto *w = new Tfrmcompanyinfo(m_ctx, m_mainWindow);
    place(w);
    return w;
}

Tfrmcarinfo *AdminActions::newVehicleWindow(bool viewOnly)
{
    auto *w = new Tfrmcarinfo(m_ctx, viewOnly, m_mainWindow);
    place(w);
    return w;
}

namespace {

void bringUp(QWidget *w)
{
    w->show();
    w->raise();
    w->activateWindow();
}

// Returns the trimmed decimal text as a number, or -1: " 42 " gives 42, while "" or "A7" give -1.
// Callers drop anything below zero, which also rejects a parsed negative.
qint64 idOf(const QString &text)
{
    bool ok = false;
    const qint64 id = text.trimmed().toLongLong(&ok);
    return ok ? id : -1;
}

} // namespace

void AdminActions::run(const QString &caption, const RGps *focused)
{
    if (caption == u"添加单位") {
        if (!m_company)
            m_company = newCompanyWindow();
        bringUp(m_company);
    } else if (caption == u"添加车辆") {
        if (!m_vehicle) {
            m_vehicle = newVehicleWindow(false);
            // A new vehicle starts in the company chosen in the tree.
            if (const GroupNode *node = m_hooks.currentTreeNode ? m_hooks.currentTreeNode() : nullptr)
                m_vehicle->selectCompany(node->isCompany ? node->ownId : node->parentId);
        }
        // Qt ignores a modality change on a visible window, so a reused vehicle window is hidden
        // first and shown again by bringUp.
        m_vehicle->hide();
        m_vehicle->setWindowModality(Qt::ApplicationModal);
        bringUp(m_vehicle);
    } else if (caption == u"用户管理") {
        if (!m_users) {
            m_users = new Tfrmuserlist(m_ctx, m_mainWindow);
            place(m_users);
        }
        bringUp(m_users);
    } else if (caption == u"属性") {
        if (m_hooks.menuOverLiveList && m_hooks.menuOverLiveList()) {
            showVehicleInfo(focused);
            return;
        }
        const GroupNode *node = m_hooks.currentTreeNode ? m_hooks.currentTreeNode() : nullptr;
        if (!node)
            return;
        const qint64 id = idOf(node->ownId);
        if (id < 0)
            return;
        // Each property request opens a new window rather than reusing m_company or m_vehicle.
        if (node->isCompany) {
            Tfrmcompanyinfo *w = newCompanyWindow();
            w->load(id);
            bringUp(w);
        } else {
            Tfrmcarinfo *w = newVehicleWindow(false);
            w->load(id);
            bringUp(w);
        }
    }
}

void AdminActions::openVehicleFromTree(const GroupNode *node)
{
    if (!node || node->isCompany)
        return;
    const qint64 id = idOf(node->ownId);
    if (id < 0)
        return;
    // Unlike "属性", the double click reuses the single vehicle window and leaves its modality as it
    // was.
    if (!m_vehicle)
        m_vehicle = newVehicleWindow(false);
    m_vehicle->load(id);
    bringUp(m_vehicle);
}

void AdminActions::showVehicleInfo(const RGps *row)
{
    if (!row)
        return;
    const qint64 id = idOf(row->vehicleId);
    if (id < 0)
        return;
    Tfrmcarinfo *w = newVehicleWindow(true);
    w->load(id);
    bringUp(w);
}

void AdminActions::openVehicleByPlate(const QString &plate)
{
    for (int i = 0; i < m_ctx.model.rowCount(); ++i) {
        const RGps *row = m_ctx.model.row(i);
        if (row->plate != plate)
            continue;
        // The first row with the plate decides. If its id does not parse, later rows with the same
        // plate are not tried; with no match, nothing opens.
        const qint64 id = idOf(row->vehicleId);
        if (id < 0)
            return;
        Tfrmcarinfo *w = newVehicleWindow(false);
        w->load(id);
        bringUp(w);
        return;
    }
}

void AdminActions::openOptions()
{
    if (!m_options) {
        m_options = new Tfrmoptions(m_ctx, m_hooks.optionsApplied, m_mainWindow);
        place(m_options);
        // Set before the first show, so no hide and show is needed here as it is for the vehicle
        // window.
        m_options->setWindowModality(Qt::ApplicationModal);
    }
    bringUp(m_options);
}

void AdminActions::closeAll()
{
    // Windows that already closed are null here, and deleting null does nothing.
    for (const QPointer<QWidget> &w : std::as_const(m_windows))
        delete w.data();
    m_windows.clear();
}
