/*
 * Declares the mileage query window: choosers for plate, company and mode, a minimum-distance
 * field and a stacked set of day, month and period ranges. A grid shows rows the window keeps
 * itself in m_rows, through a ListTableModel, and a chart draws at most kMaxBars bars. The query
 * runs through a QueryHandle, so isQuerying and queryThread only forward to it. The accessors
 * expose the form's widgets and the current rows and bars.
 */
#pragma once

#include "reports/querytask.h"
#include "reports/querywidgets.h"
#include "reports/reportscontext.h"
#include "reports/statqueries.h"

#include <QWidget>

#include <memory>

class QAction;
class QChartView;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QTabWidget;
class QTableView;

// "里程查询" (Tfrmmileageqy): how far vehicles drove per day, per month or in a period, for one
// vehicle, a company or all, listed and drawn as bars.
class Tfrmmileageqy : public QWidget
{
    Q_OBJECT
public:
    // At most this many bars are drawn (the longest distances).
    static constexpr int kMaxBars = 30;

    explicit Tfrmmileageqy(const ReportsContext &context, QWidget *parent = nullptr);
    ~Tfrmmileageqy() override;

    void fillChoosers();

    FilterComboBox *plateChooser() const { return m_plate; }
    FilterComboBox *companyChooser() const { return m_company; }
    QComboBox *modeBox() const { return m_mode; }
    QLineEdit *minimumEdit() const { return m_minimum; }
    QDateEdit *dayStart() const { return m_dayStart; }
    QDateEdit *dayEnd() const { return m_dayEnd; }
    QLineEdit *yearStart() const { return m_year1; }
    QLineEdit *yearEnd() const { return m_year2; }
    QComboBox *monthStart() const { return m_month1; }
    QComboBox *monthEnd() const { return m_month2; }
    // Dereferences the unique_ptr, so the constructor must have made the picker first.
    RangePicker &periodStart() { return *m_start; }
    RangePicker &periodEnd() { return *m_end; }
    QStackedWidget *rangePages() const { return m_ranges; }
    QPushButton *searchButton() const { return m_search; }
    QAction *exportAction() const { return m_export; }
    QAction *clearAction() const { return m_clear; }
    QTableView *grid() const { return m_grid; }
    ListTableModel *model() const { return m_model; }
    const QVector<MileageQuery::Row> &rows() const { return m_rows; }
    QTabWidget *tabs() const { return m_tabs; }
    QChartView *chart() const { return m_chart; }
    QPushButton *chartExportButton() const { return m_chartExport; }
    // The bars drawn now (label, km).
    const QVector<MileageQuery::Bar> &bars() const { return m_bars; }
    // True from the start of a query until its queued finished handler runs or it is cancelled;
    // false before the first search, since a default handle has no state.
    bool isQuerying() const { return m_query.isRunning(); }
    // Null before the first search and again once the finished thread has deleted itself, because
    // the handle keeps it through a QPointer.
    QThread *queryThread() const { return m_query.thread(); }
    const QString &lastRequest() const { return m_lastRequest; }

    // A click on a column header: by that column's text (the distance by its value), a second
    // click the other way round.
    void sortBy(int column);

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void search();
    void delivered(MileageQuery::Reply &reply);
    void setRows(QVector<MileageQuery::Row> rows);
    void updateChart();
    void exportTable();
    void exportChart();
    void setQuerying(bool on);

    // A copy of the context; its references still point at the console's shared objects, which
    // must outlive the window.
    ReportsContext m_ctx;
    FilterComboBox *m_plate = nullptr;
    FilterComboBox *m_company = nullptr;
    QComboBox *m_mode = nullptr;
    QLineEdit *m_minimum = nullptr;
    QStackedWidget *m_ranges = nullptr;
    QDateEdit *m_dayStart = nullptr;
    QDateEdit *m_dayEnd = nullptr;
    QLineEdit *m_year1 = nullptr;
    QLineEdit *m_year2 = nullptr;
    QComboBox *m_month1 = nullptr;
    QComboBox *m_month2 = nullptr;
    // RangePicker is a plain struct over two widgets parented to the form, so the unique_ptr owns
    // only the struct, not the pickers.
    std::unique_ptr<RangePicker> m_start;
    std::unique_ptr<RangePicker> m_end;
    QPushButton *m_search = nullptr;
    QAction *m_export = nullptr;
    QAction *m_clear = nullptr;
    QProgressBar *m_busy = nullptr;
    QLabel *m_status = nullptr;
    QTabWidget *m_tabs = nullptr;
    QTableView *m_grid = nullptr;
    ListTableModel *m_model = nullptr;
    QChartView *m_chart = nullptr;
    QPushButton *m_chartExport = nullptr;
    QVector<MileageQuery::Row> m_rows;
    QVector<MileageQuery::Bar> m_bars;
    MileageQuery::Mode m_rowsMode = MileageQuery::Mode::Month;
    // -1 while no header has been clicked; together with m_sortAscending it decides which way the
    // next click on the same column sorts.
    int m_sortColumn = -1;
    bool m_sortAscending = true;
    QueryHandle m_query;
    QString m_lastRequest;
};
