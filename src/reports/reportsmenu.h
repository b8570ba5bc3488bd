#pragma once

#include "reports/reportscontext.h"

#include <QObject>
#include <QPointer>

#include <functional>

class QAction;
class QMenu;
class QWidget;
class Tfrmmap;

// The pop-up menu of the main tool bar's "统计查询": one item per query window, in the
// established order; each choice opens a new window of that kind beside the main window.
class ReportsMenu : public QObject
{
    Q_OBJECT
public:
    using MapFactory = std::function<Tfrmmap *(int mapType, QWidget *parent)>;

    ReportsMenu(const ReportsContext &context, QObject *parent = nullptr);
    ~ReportsMenu() override;

    // Gives the tool-bar action its menu and enables it; its button opens the menu on a click.
    void attach(QAction *toolAction);
    QMenu *menu() const { return m_menu; }
    const ReportsContext &context() const { return m_ctx; }
    // Tests hand in a recording map view for the history window.
    void setMapFactory(MapFactory factory) { m_makeMap = std::move(factory); }

    QWidget *openHistory();
    QWidget *openAlarmQuery();
    QWidget *openPictureQuery();
    QWidget *openMileageQuery();
    QWidget *openLogQuery();
    QWidget *openDriverCardQuery();
    // Logout and exit: the windows of the user who leaves close, their queries cancelled.
    void closeAll();
    int openWindows() const;

Q_SIGNALS:
    void windowOpened(QWidget *window);

private:
    QWidget *opened(QWidget *w, bool maximised);

    ReportsContext m_ctx;
    QMenu *m_menu = nullptr;
    QPointer<QAction> m_action;
    QList<QPointer<QWidget>> m_windows;
    MapFactory m_makeMap;
};
