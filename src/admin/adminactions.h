#pragma once

#include "reports/reportscontext.h"

#include <QObject>
#include <QPointer>

#include "admin/companywindow.h"

#include <functional>

class QWidget;
struct GroupNode;

// The vehicle menu's administration items over the grouped tree: "添加单位" opens the
// company editor (the open one, or a new one), "属性" on a company node opens a new editor
// with that company loaded.
class AdminActions : public QObject
{
    Q_OBJECT
public:
    AdminActions(const ReportsContext &context, QWidget *mainWindow, std::function<GroupNode *()> currentTreeNode);
    ~AdminActions() override;

    bool handles(const QString &caption) const;
    void run(const QString &caption);
    // Logout and exit: the editors of the user who leaves close.
    void closeAll();
    Tfrmcompanyinfo *companyWindow() const { return m_company; }

private:
    Tfrmcompanyinfo *newCompanyWindow();

    ReportsContext m_ctx;
    QPointer<QWidget> m_mainWindow;
    std::function<GroupNode *()> m_currentTreeNode;
    QPointer<Tfrmcompanyinfo> m_company;
    QList<QPointer<QWidget>> m_windows;
};
