#include "admin/adminactions.h"

#include "admin/companywindow.h"
#include "fleet/rgps.h"

#include <QScreen>
#include <QWidget>

AdminActions::AdminActions(const ReportsContext &context, QWidget *mainWindow,
                           std::function<GroupNode *()> currentTreeNode)
    : m_ctx(context), m_mainWindow(mainWindow), m_currentTreeNode(std::move(currentTreeNode))
{
}

AdminActions::~AdminActions()
{
    closeAll();
}

bool AdminActions::handles(const QString &caption) const
{
    if (caption == u"添加单位")
        return true;
    if (caption == u"属性") {
        const GroupNode *node = m_currentTreeNode ? m_currentTreeNode() : nullptr;
        return node && node->isCompany;
    }
    return false;
}

Tfrmcompanyinfo *AdminActions::newCompanyWindow()
{
    auto *w = new Tfrmcompanyinfo(m_ctx, m_mainWindow);
    m_windows.append(w);
    // Centred on the main window.
    if (m_mainWindow)
        w->move(m_mainWindow->geometry().center() - w->rect().center());
    return w;
}

void AdminActions::run(const QString &caption)
{
    if (caption == u"添加单位") {
        if (!m_company)
            m_company = newCompanyWindow();
        m_company->show();
        m_company->raise();
        m_company->activateWindow();
    } else if (caption == u"属性") {
        GroupNode *node = m_currentTreeNode ? m_currentTreeNode() : nullptr;
        if (!node || !node->isCompany)
            return;
        bool ok = false;
        const qint64 id = node->ownId.toLongLong(&ok);
        if (!ok)
            return;
        Tfrmcompanyinfo *w = newCompanyWindow();
        w->load(id);
        w->show();
        w->raise();
    }
}

void AdminActions::closeAll()
{
    for (const QPointer<QWidget> &w : std::as_const(m_windows))
        delete w.data();
    m_windows.clear();
}
