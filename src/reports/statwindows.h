/*
 * Declares the three query windows. Each window keeps its own copy of the reports context, its
 * widgets, the handle of its running query and the address of its last request. Outside code can
 * reach these through the read accessors. The picture window also keeps a queue of reply lines and
 * a timer that feeds them to its page.
 */
#pragma once

#include "reports/querytask.h"
#include "reports/querywidgets.h"
#include "reports/reportscontext.h"
#include "reports/statqueries.h"

#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <memory>

class PicturePageView;
class QAction;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTableView;
class QToolBar;

// "司机插卡信息查询" (Tfrmqdivinfo): the driver cards inserted into the terminals in a time range,
// from the service named by the server setting "qdivinfo".
class Tfrmqdivinfo : public QWidget
{
    Q_OBJECT
public:
    explicit Tfrmqdivinfo(const ReportsContext &context, QWidget *parent = nullptr);
    ~Tfrmqdivinfo() override;

    QLineEdit *plateEdit() const { return m_plate; }
    // Dereferences the picker made in the constructor; valid for the window's whole life.
    RangePicker &startPicker() { return *m_start; }
    RangePicker &endPicker() { return *m_end; }
    QPushButton *searchButton() const { return m_search; }
    QAction *exportAction() const { return m_export; }
    QTableView *grid() const { return m_grid; }
    ListTableModel *model() const { return m_model; }
    const QVector<DriverCardQuery::Row> &rows() const { return m_rows; }
    // True between the start of a query and its completion or cancel.
    bool isQuerying() const { return m_query.isRunning(); }
    QThread *queryThread() const { return m_query.thread(); }
    // Empty until a search gets past its checks; set before the query is sent.
    const QString &lastRequest() const { return m_lastRequest; }

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void search();
    void exportTable();
    void setQuerying(bool on);

    ReportsContext m_ctx;
    QLineEdit *m_plate = nullptr;
    // Made in the constructor; the accessors dereference it without a check.
    std::unique_ptr<RangePicker> m_start;
    std::unique_ptr<RangePicker> m_end;
    QPushButton *m_search = nullptr;
    QAction *m_export = nullptr;
    QProgressBar *m_busy = nullptr;
    QLabel *m_status = nullptr;
    QTableView *m_grid = nullptr;
    ListTableModel *m_model = nullptr;
    // The only source of the grid's cells; the model reads it by row number.
    QVector<DriverCardQuery::Row> m_rows;
    QueryHandle m_query;
    QString m_lastRequest;
};

// "操作日志查询" (Tfrmloginfoqy): what the users did, for all users or one.
class Tfrmloginfoqy : public QWidget
{
    Q_OBJECT
public:
    explicit Tfrmloginfoqy(const ReportsContext &context, QWidget *parent = nullptr);
    ~Tfrmloginfoqy() override;

    QComboBox *userBox() const { return m_user; }
    RangePicker &startPicker() { return *m_start; }
    RangePicker &endPicker() { return *m_end; }
    QPushButton *searchButton() const { return m_search; }
    QToolBar *toolBar() const { return m_tools; }
    QAction *exportAction() const { return m_export; }
    QTableView *grid() const { return m_grid; }
    ListTableModel *model() const { return m_model; }
    const QVector<OpLogQuery::Row> &rows() const { return m_rows; }
    // True once the user list has come back and filled the drop-down.
    bool usersLoaded() const { return m_usersLoaded; }
    bool isQuerying() const { return m_query.isRunning(); }
    QThread *queryThread() const { return m_query.thread(); }
    const QString &lastRequest() const { return m_lastRequest; }

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void loadUsers();
    void search();
    void exportTable();
    void setQuerying(bool on);

    ReportsContext m_ctx;
    QComboBox *m_user = nullptr;
    std::unique_ptr<RangePicker> m_start;
    std::unique_ptr<RangePicker> m_end;
    QPushButton *m_search = nullptr;
    QToolBar *m_tools = nullptr;
    QAction *m_export = nullptr;
    QProgressBar *m_busy = nullptr;
    QLabel *m_status = nullptr;
    QTableView *m_grid = nullptr;
    ListTableModel *m_model = nullptr;
    QVector<OpLogQuery::Row> m_rows;
    bool m_usersLoaded = false;
    // The user-list load, separate from the log query so either can be cancelled alone.
    QueryHandle m_users;
    QueryHandle m_query;
    QString m_lastRequest;
};

// "图像查询" (Tfrmpicinfoqy): the pictures the terminals took in a time range, as thumbnails on
// the picture page, handed over one a second.
class Tfrmpicinfoqy : public QWidget
{
    Q_OBJECT
public:
    // One picture per tick: a full queue of 5000 pictures takes 5000 seconds, over 83 minutes, to
    // show.
    static constexpr int kFeedMs = 1000;

    explicit Tfrmpicinfoqy(const ReportsContext &context, QWidget *parent = nullptr);
    ~Tfrmpicinfoqy() override;

    // Fills both choosers from the context's model; the constructor leaves them empty.
    void fillChoosers();

    FilterComboBox *plateChooser() const { return m_plate; }
    FilterComboBox *companyChooser() const { return m_company; }
    RangePicker &startPicker() { return *m_start; }
    RangePicker &endPicker() { return *m_end; }
    QPushButton *searchButton() const { return m_search; }
    PicturePageView *page() const { return m_page; }
    QLabel *statusLabel() const { return m_status; }
    // Reply lines not yet handed to the page, each "plate,url,time,0".
    const QStringList &queue() const { return m_queue; }
    // The pictures handed to the page since it was last loaded.
    const QStringList &shown() const { return m_shown; }
    // Non-const so that callers can stop, start or reset the interval.
    QTimer &feedTimer() { return m_feed; }
    bool isQuerying() const { return m_query.isRunning(); }
    QThread *queryThread() const { return m_query.thread(); }
    const QString &lastRequest() const { return m_lastRequest; }
    // One tick of the feed (the timer calls it every second).
    void feed();

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void reloadPage();
    void search();

    ReportsContext m_ctx;
    FilterComboBox *m_plate = nullptr;
    FilterComboBox *m_company = nullptr;
    std::unique_ptr<RangePicker> m_start;
    std::unique_ptr<RangePicker> m_end;
    QPushButton *m_search = nullptr;
    QProgressBar *m_busy = nullptr;
    QLabel *m_status = nullptr;
    PicturePageView *m_page = nullptr;
    QStringList m_queue;
    // Lines that split well and were passed to the page; cleared on every reload.
    QStringList m_shown;
    QTimer m_feed;
    QueryHandle m_query;
    QString m_lastRequest;
};
