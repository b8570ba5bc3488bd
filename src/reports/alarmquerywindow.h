/*
 * Declares the alarm query window. Its public accessors hand out the widgets, the model, the
 * address pass and the query state directly. The private members follow one flow: the constructor
 * calls loadTypes, search starts m_query, and delivered receives its reply. closeEvent and the
 * destructor cancel m_types and m_query.
 */
#pragma once

#include "reports/addresspass.h"
#include "reports/alarmquery.h"
#include "reports/querytask.h"
#include "reports/querywidgets.h"
#include "reports/reportscontext.h"

#include <QWidget>

#include <memory>

class QAction;
class QCheckBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QTableView;
class QToolBar;

// "报警信息查询" (Tfrmalarminfoqy): the alarms the service recorded for a vehicle, a company or
// the whole fleet within at most a month, optionally one type or overspeed only.
class Tfrmalarminfoqy : public QWidget
{
    Q_OBJECT
public:
    explicit Tfrmalarminfoqy(const ReportsContext &context, QWidget *parent = nullptr);
    ~Tfrmalarminfoqy() override;

    // Both choosers (at opening, by the main window).
    void fillChoosers();

    // Direct access to the window's parts; each returns the object the constructor built.
    FilterComboBox *plateChooser() const { return m_plate; }
    FilterComboBox *companyChooser() const { return m_company; }
    QCheckBox *overspeedBox() const { return m_overspeed; }
    QComboBox *typeBox() const { return m_type; }
    RangePicker &startPicker() { return *m_start; }
    RangePicker &endPicker() { return *m_end; }
    QPushButton *searchButton() const { return m_search; }
    QPushButton *addressButton() const { return m_address; }
    QAction *exportAction() const { return m_export; }
    QToolBar *toolBar() const { return m_tools; }
    QTableView *grid() const { return m_grid; }
    RowTableModel *rows() const { return m_model; }
    QLabel *statusLabel() const { return m_status; }
    AddressPass *addressPass() const { return m_addressPass; }
    AddressProgress *addressProgress() const { return m_addressProgress; }
    const QStringList &typeLines() const { return m_typeLines; }
    bool isQuerying() const { return m_query.isRunning(); }
    // The worker of the query under way (tests wait for it to end).
    QThread *queryThread() const { return m_query.thread(); }
    bool typesLoaded() const { return m_typesLoaded; }
    const QString &lastRequest() const { return m_lastRequest; }

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void loadTypes();
    void showTypes(const QStringList &lines);
    void search();
    void delivered(AlarmQuery::Reply &reply);
    void exportCsv();
    void setQuerying(bool on);

    ReportsContext m_ctx;
    FilterComboBox *m_plate = nullptr;
    FilterComboBox *m_company = nullptr;
    QCheckBox *m_overspeed = nullptr;
    QComboBox *m_type = nullptr;
    // The range pickers are owned here through unique_ptr; the constructor lays out their date and
    // time widgets.
    std::unique_ptr<RangePicker> m_start;
    std::unique_ptr<RangePicker> m_end;
    QPushButton *m_search = nullptr;
    QPushButton *m_address = nullptr;
    QToolBar *m_tools = nullptr;
    QAction *m_export = nullptr;
    QProgressBar *m_busy = nullptr;
    QLabel *m_status = nullptr;
    QTableView *m_grid = nullptr;
    RowTableModel *m_model = nullptr;
    AddressPass *m_addressPass = nullptr;
    AddressProgress *m_addressProgress = nullptr;
    // The raw "code=name" lines; search passes them to RequestAddress, so they must match the
    // drop-down's entries.
    QStringList m_typeLines;
    // Becomes true only once the type list answer has been shown.
    bool m_typesLoaded = false;
    // Handles of the type-list load and of the search; both are cancelled on close and on
    // destruction.
    QueryHandle m_types;
    QueryHandle m_query;
    // The last address built by search, kept even when the query fails.
    QString m_lastRequest;
};
