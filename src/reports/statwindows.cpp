/*
 * Builds three query windows: driver cards inserted, the operation log, and pictures. Each window
 * gathers its parameters, keeps the request address, and starts one query through StartQuery. The
 * query's first lambda fetches and reads the reply from copies of its inputs. The second lambda
 * takes the reply back into the window: the grid windows move the rows into `m_rows` and reset the
 * model, whose cell callback reads `m_rows`. The picture window instead appends the reply to a
 * queue that its timer hands to the page one line per tick. Every window cancels its handles on
 * close and in its destructor.
 */
#include "reports/statwindows.h"

#include "app/cipher.h"
#include "app/endpoints.h"
#include "app/gbk.h"
#include "app/prompter.h"
#include "net/queryclient.h"
#include "reports/csvexport.h"
#include "terminal/picturepage.h"
#include "terminal/picturepageview.h"

#include <QCoreApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QShowEvent>
#include <QTableView>
#include <QToolBar>
#include <QVBoxLayout>

namespace {

// Only the prefix of the count box; the callers append the row count.
QString countText()
{
    return QCoreApplication::translate("StatWindows", "检索完成记录数：");
}

// Start label, date and time, then end label, date and time, appended to `row` in that order.
void addRange(QHBoxLayout *row, QWidget *owner, RangePicker &start, RangePicker &end)
{
    row->addWidget(new QLabel(QCoreApplication::translate("StatWindows", "开始时间："), owner));
    row->addWidget(start.date);
    row->addWidget(start.time);
    row->addWidget(new QLabel(QCoreApplication::translate("StatWindows", "结束时间："), owner));
    row->addWidget(end.date);
    row->addWidget(end.time);
}

// Precedence: a failed result with its description, then a server notice, then the count. For
// example, an ok result with 12 rows and no notice gives "共12条记录".
QString statusOf(const RowListResult &result, qsizetype rows)
{
    if (!result.ok())
        return QCoreApplication::translate("StatWindows", "查询失败：") + result.describe();
    if (!result.notice.isEmpty())
        return result.notice;
    return QCoreApplication::translate("StatWindows", "共%1条记录").arg(rows);
}

} // namespace

// ---- 司机插卡信息查询 ----

Tfrmqdivinfo::Tfrmqdivinfo(const ReportsContext &context, QWidget *parent)
    : QWidget(parent, Qt::Window)
    , m_ctx(context)
{
    using namespace DriverCardQuery;
    setObjectName(QStringLiteral("Tfrmqdivinfo"));
    setWindowTitle(tr("司机插卡信息查询"));
    // The window deletes itself once closed; closeEvent cancels the query first.
    setAttribute(Qt::WA_DeleteOnClose);
    auto *top = new QVBoxLayout(this);
    auto *tools = new QToolBar(this);
    m_export = tools->addAction(tr("数据导出"));
    QAction *clear = tools->addAction(tr("清空数据"));
    top->addWidget(tools);

    // Both pickers start at the same instant, so the first search covers no time unless the user
    // changes them.
    const QDateTime now = QDateTime::currentDateTime();
    auto *params = new QHBoxLayout;
    top->addLayout(params);
    m_plate = new QLineEdit(this);
    m_plate->setObjectName(QStringLiteral("plate"));
    m_start = std::make_unique<RangePicker>(now, QStringLiteral("start"), this);
    m_end = std::make_unique<RangePicker>(now, QStringLiteral("end"), this);
    m_search = new QPushButton(QueryRules::SearchText(), this);
    params->addWidget(new QLabel(tr("车牌号："), this));
    params->addWidget(m_plate);
    addRange(params, this, *m_start, *m_end);
    params->addWidget(m_search);
    m_busy = MakeBusyBar(this);
    params->addWidget(m_busy);
    params->addStretch();

    QStringList titles;
    for (int c = 0; c < ColumnCount; ++c)
        titles.append(ColumnTitle(c));
    // The model holds no data of its own: each cell is asked of `m_rows`, so `m_rows` must hold
    // the new rows before the model is reset to their count.
    m_model = new ListTableModel(titles, [this](int r, int c) { return CellText(m_rows[r], r, c); }, this);
    m_model->setAlignment(Driver, Qt::AlignHCenter);
    m_grid = MakeQueryGrid(m_model, this);
    m_grid->setColumnWidth(Plate, 140);
    m_grid->setColumnWidth(Driver, 260);
    top->addWidget(m_grid, 1);
    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("status"));
    top->addWidget(m_status);

    connect(m_search, &QPushButton::clicked, this, &Tfrmqdivinfo::search);
    connect(m_export, &QAction::triggered, this, &Tfrmqdivinfo::exportTable);
    // "清空数据" empties the grid here too, as in the other query windows.
    connect(clear, &QAction::triggered, this, [this] {
        m_rows.clear();
        m_model->reset(0);
        m_status->clear();
    });
}

Tfrmqdivinfo::~Tfrmqdivinfo()
{
    // Cancels a running query before the members that the completion lambda uses are destroyed.
    m_query.cancel();
}

// Called with true just before a query starts and with false first thing in its completion, so the
// button cannot start a second query meanwhile.
void Tfrmqdivinfo::setQuerying(bool on)
{
    m_search->setEnabled(!on);
    m_search->setText(on ? QueryRules::WaitText() : QueryRules::SearchText());
    m_busy->setVisible(on);
}

void Tfrmqdivinfo::search()
{
    using namespace DriverCardQuery;
    // One query at a time; a click while one runs does nothing.
    if (m_query.isRunning())
        return;
    // Emptied before any check, so a refused search still leaves an empty grid and status.
    m_rows.clear();
    m_model->reset(0);
    m_status->clear();
    // An empty server setting means there is no service address; the user is told and nothing is
    // sent.
    const QString templ = m_ctx.settings.ServerSetting(QStringLiteral("qdivinfo"));
    if (templ.isEmpty()) {
        m_ctx.prompter.ask(QueryRules::Tip(), tr("无法获取到司机插卡查询地址！"), Prompter::Icon::Information, true);
        return;
    }
    setQuerying(true);
    // Kept for lastRequest(); it is set before the query starts.
    m_lastRequest = RequestAddress(templ, m_plate->text(), m_start->instant(), m_end->instant(), m_ctx.userHex(),
                                   m_ctx.passwordHex());
    // The worker captures its own copy of the address rather than the window.
    const QString url = m_lastRequest;
    m_query = StartQuery<Reply>(
        this, m_ctx.makeTransport, [url](HttpTransport &t) { return ReadReply(t.get(url)); },
        [this](Reply &reply) {
            setQuerying(false);
            // Rows are moved in before the reset, as the model callback requires.
            m_rows = std::move(reply.rows);
            m_model->reset(int(m_rows.size()));
            m_status->setText(statusOf(reply.result, m_rows.size()));
            // Shown after every completed query, failed ones included, where it reports 0.
            m_ctx.prompter.ask(QueryRules::Tip(), countText() + QString::number(m_rows.size()),
                               Prompter::Icon::Information, true);
        });
}

void Tfrmqdivinfo::exportTable()
{
    using namespace DriverCardQuery;
    CsvTable table;
    for (int c = 0; c < ColumnCount; ++c)
        table.header.append(ColumnTitle(c));
    using T = CsvTable::CellType;
    // One type per column, in Column order: number, plate, driver, time.
    table.types = {T::Number, T::Text, T::Text, T::DateTime};
    table.style = CsvTable::RowStyle::Fields;
    table.rowCount = m_rows.size();
    // Each exported row uses the same CellText as the grid, so file and grid agree, row number
    // included.
    table.row = [this](qsizetype r, QStringList &cells) {
        for (int c = 0; c < ColumnCount; ++c)
            cells.append(CellText(m_rows[r], int(r), c));
    };
    ExportCsv(m_ctx.prompter, table, false);
}

void Tfrmqdivinfo::closeEvent(QCloseEvent *event)
{
    // Cancelled before the base handler, because WA_DeleteOnClose deletes the window after
    // closing.
    m_query.cancel();
    QWidget::closeEvent(event);
}

// ---- 操作日志查询 ----

Tfrmloginfoqy::Tfrmloginfoqy(const ReportsContext &context, QWidget *parent)
    : QWidget(parent, Qt::Window)
    , m_ctx(context)
{
    using namespace OpLogQuery;
    setObjectName(QStringLiteral("Tfrmloginfoqy"));
    setWindowTitle(tr("操作日志查询"));
    setAttribute(Qt::WA_DeleteOnClose);
    auto *top = new QVBoxLayout(this);
    m_tools = new QToolBar(this);
    m_export = m_tools->addAction(tr("数据导出"));
    QAction *clear = m_tools->addAction(tr("清空数据"));
    top->addWidget(m_tools);
    // Only administrators and managers export the log.
    const bool mayExport = MayExport(m_ctx.userLevel());
    m_tools->setVisible(mayExport);
    m_export->setEnabled(mayExport);

    const QDateTime now = QDateTime::currentDateTime();
    auto *params = new QHBoxLayout;
    top->addLayout(params);
    m_start = std::make_unique<RangePicker>(now, QStringLiteral("start"), this);
    m_end = std::make_unique<RangePicker>(now, QStringLiteral("end"), this);
    // Editable, with NoInsert, so a typed name is sent as it stands but never added to the list.
    m_user = new QComboBox(this);
    m_user->setObjectName(QStringLiteral("user"));
    m_user->setEditable(true);
    m_user->setInsertPolicy(QComboBox::NoInsert);
    m_user->setMinimumContentsLength(12);
    m_search = new QPushButton(QueryRules::SearchText(), this);
    addRange(params, this, *m_start, *m_end);
    params->addWidget(m_user);
    params->addWidget(m_search);
    m_busy = MakeBusyBar(this);
    params->addWidget(m_busy);
    params->addStretch();

    QStringList titles;
    for (int c = 0; c < ColumnCount; ++c)
        titles.append(ColumnTitle(c));
    m_model = new ListTableModel(titles, [this](int r, int c) { return CellText(m_rows[r], r, c); }, this);
    m_model->setAlignment(Company, Qt::AlignHCenter);
    m_grid = MakeQueryGrid(m_model, this);
    m_grid->setColumnWidth(Company, 160);
    m_grid->setColumnWidth(Operation, 320);
    m_grid->setColumnWidth(Time, 160);
    top->addWidget(m_grid, 1);
    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("status"));
    top->addWidget(m_status);

    connect(m_search, &QPushButton::clicked, this, &Tfrmloginfoqy::search);
    connect(m_export, &QAction::triggered, this, &Tfrmloginfoqy::exportTable);
    // "清空数据" has no action in this window.
    Q_UNUSED(clear);
    // Starts with no user, which asks for all users; the list then loads in the background.
    m_user->setCurrentText(QString());
    loadUsers();
}

Tfrmloginfoqy::~Tfrmloginfoqy()
{
    // Both the user-list query and the log query may still run.
    m_users.cancel();
    m_query.cancel();
}

void Tfrmloginfoqy::loadUsers()
{
    // Asked for once, on a worker: the window opens at once and the drop-down gains its
    // entries when the answer is there.
    const QString url =
        OpLogQuery::UserListAddress(m_ctx.endpoints.currentQueryAddress, m_ctx.userHex(), m_ctx.passwordHex());
    m_users = StartQuery<QStringList>(
        this, m_ctx.makeTransport,
        [url](HttpTransport &t) { return OpLogQuery::ReadUserList(Gbk::decode(t.get(url))); },
        [this](QStringList &names) {
            // The typed text is saved because clear() empties the editable text and addItems() on
            // an empty box selects its first entry. Restoring it keeps "all users" (empty) or the
            // user's own typing.
            const QString typed = m_user->currentText();
            m_user->clear();
            m_user->addItems(names);
            m_user->setCurrentText(typed);
            // Set only by a completed load, so it stays false when the load is cancelled.
            m_usersLoaded = true;
        });
}

void Tfrmloginfoqy::setQuerying(bool on)
{
    m_search->setEnabled(!on);
    m_search->setText(on ? QueryRules::WaitText() : QueryRules::SearchText());
    m_busy->setVisible(on);
}

void Tfrmloginfoqy::search()
{
    using namespace OpLogQuery;
    if (m_query.isRunning())
        return;
    m_rows.clear();
    m_model->reset(0);
    m_status->clear();
    // Read once, so the same instants are checked and sent.
    const QDateTime start = m_start->instant();
    const QDateTime end = m_end->instant();
    // Only the dates are compared; the times of day play no part in the check.
    if (const QString problem = CheckRange(start.date(), end.date()); !problem.isEmpty()) {
        m_ctx.prompter.ask(QueryRules::Tip(), problem, Prompter::Icon::Information, true);
        return;
    }
    setQuerying(true);
    m_lastRequest = RequestAddress(m_ctx.endpoints.currentQueryAddress, m_ctx.userHex(), m_ctx.passwordHex(), start,
                                   end, m_user->currentText());
    const QString url = m_lastRequest;
    m_query = StartQuery<Reply>(
        this, m_ctx.makeTransport, [url](HttpTransport &t) { return ReadReply(t.get(url)); },
        [this](Reply &reply) {
            setQuerying(false);
            m_rows = std::move(reply.rows);
            m_model->reset(int(m_rows.size()));
            m_status->setText(statusOf(reply.result, m_rows.size()));
            m_ctx.prompter.ask(QueryRules::Tip(), countText() + QString::number(m_rows.size()),
                               Prompter::Icon::Information, true);
        });
}

void Tfrmloginfoqy::exportTable()
{
    using namespace OpLogQuery;
    // Guards the action even when it is triggered from outside the hidden tool bar.
    if (!MayExport(m_ctx.userLevel()))
        return;
    CsvTable table;
    for (int c = 0; c < ColumnCount; ++c)
        table.header.append(ColumnTitle(c));
    using T = CsvTable::CellType;
    // Seven types, one per column: number, user, company, operation, type, time, address.
    table.types = {T::Number, T::Text, T::Text, T::Text, T::Text, T::DateTime, T::Text};
    table.style = CsvTable::RowStyle::Fields;
    table.rowCount = m_rows.size();
    table.row = [this](qsizetype r, QStringList &cells) {
        for (int c = 0; c < ColumnCount; ++c)
            cells.append(CellText(m_rows[r], int(r), c));
    };
    ExportCsv(m_ctx.prompter, table, false);
}

void Tfrmloginfoqy::closeEvent(QCloseEvent *event)
{
    m_users.cancel();
    m_query.cancel();
    QWidget::closeEvent(event);
}

// ---- 图像查询 ----

Tfrmpicinfoqy::Tfrmpicinfoqy(const ReportsContext &context, QWidget *parent)
    : QWidget(parent, Qt::Window)
    , m_ctx(context)
{
    setObjectName(QStringLiteral("Tfrmpicinfoqy"));
    setWindowTitle(tr("图像查询"));
    setAttribute(Qt::WA_DeleteOnClose);
    auto *top = new QVBoxLayout(this);
    auto *params = new QHBoxLayout;
    top->addLayout(params);
    // From the start of today to now.
    const QDateTime now = QDateTime::currentDateTime();
    // From the start of today to now.
    m_start = std::make_unique<RangePicker>(QDateTime(now.date(), QTime(0, 0)), QStringLiteral("start"), this);
    m_end = std::make_unique<RangePicker>(now, QStringLiteral("end"), this);
    // The choosers stay empty until fillChoosers() gives them their entries.
    m_plate = new FilterComboBox(this);
    m_plate->setObjectName(QStringLiteral("plate"));
    m_company = new FilterComboBox(this);
    m_company->setObjectName(QStringLiteral("company"));
    m_search = new QPushButton(QueryRules::SearchText(), this);
    params->addWidget(new QLabel(tr("车牌："), this));
    params->addWidget(m_plate);
    params->addWidget(new QLabel(tr("单位："), this));
    params->addWidget(m_company);
    addRange(params, this, *m_start, *m_end);
    params->addWidget(m_search);
    m_busy = MakeBusyBar(this);
    params->addWidget(m_busy);
    params->addStretch();
    m_page = new PicturePageView(PicturePage::pagePath(m_ctx.appFolder), this);
    m_page->setObjectName(QStringLiteral("page"));
    top->addWidget(m_page, 1);
    // Below the pictures, where a long message does not widen the row of parameters.
    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("status"));
    top->addWidget(m_status);

    connect(m_search, &QPushButton::clicked, this, &Tfrmpicinfoqy::search);
    // The timer runs for the whole life of the window; each tick hands at most one queued picture
    // to the page.
    m_feed.setInterval(kFeedMs);
    connect(&m_feed, &QTimer::timeout, this, &Tfrmpicinfoqy::feed);
    m_feed.start();
}

Tfrmpicinfoqy::~Tfrmpicinfoqy()
{
    m_feed.stop();
    m_query.cancel();
}

void Tfrmpicinfoqy::fillChoosers()
{
    m_plate->setEntries(QueryRules::VehiclePlates(m_ctx.model));
    m_company->setEntries(QueryRules::CompanyNames(m_ctx.model));
}

void Tfrmpicinfoqy::reloadPage()
{
    // Both lists are emptied with the page, so pictures left over from an earlier search are never
    // added to the new page.
    m_queue.clear();
    m_shown.clear();
    m_page->loadPage();
}

void Tfrmpicinfoqy::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Only a show asked for by the program reloads the page; one from the window system, such as
    // restoring from minimised, keeps the pictures.
    if (!event->spontaneous())
        reloadPage();
}

void Tfrmpicinfoqy::feed()
{
    // The button returns to idle here, not in the query's completion. It stays in its waiting
    // state until both the query has finished and the queue has been drained, and search() refuses
    // while it is disabled.
    if (m_queue.isEmpty()) {
        if (!m_query.isRunning()) {
            m_search->setEnabled(true);
            m_search->setText(QueryRules::SearchText());
            m_busy->hide();
        }
        return;
    }
    // Lines go in reply order. A line that does not split into its parts is dropped but still uses
    // up its tick.
    const QString line = m_queue.takeFirst();
    if (const auto entry = PictureQuery::SplitQueueLine(line)) {
        // The page escapes what it shows: the texts become script strings and text nodes,
        // and an address that is not a web or file address is not linked.
        m_page->addPicture(PagePicture{entry->plate, entry->url, entry->time, 0});
        m_shown.append(line);
    }
}

void Tfrmpicinfoqy::search()
{
    // A disabled button means earlier results are still being fed to the page.
    if (m_query.isRunning() || !m_search->isEnabled())
        return;
    // The page is emptied before the range check, so a refused search also clears it.
    reloadPage();
    const QDateTime start = m_start->instant();
    const QDateTime end = m_end->instant();
    // At most 31 days, with the month text in the refusal.
    if (const QString problem = QueryRules::CheckRange(start, end, 31, QueryRules::MonthText()); !problem.isEmpty()) {
        m_ctx.prompter.ask(QueryRules::Tip(), problem, Prompter::Icon::Information, true);
        return;
    }
    m_search->setEnabled(false);
    m_search->setText(QueryRules::WaitText());
    m_busy->show();
    m_status->clear();
    // A plate or company that cannot be enciphered is sent as an empty string.
    const auto hex = [this](const QString &text) { return m_ctx.cipher.EncryptHex(text).value_or(QString()); };
    m_lastRequest = PictureQuery::RequestAddress(m_ctx.endpoints.currentQueryAddress,
                                                 hex(m_plate->currentText().trimmed()),
                                                 hex(m_company->currentText().trimmed()), m_ctx.userHex(),
                                                 m_ctx.passwordHex(), start, end);
    const QString url = m_lastRequest;
    // Read on the window side and copied into the worker, which then needs nothing of the window.
    const QString host = m_ctx.endpoints.serverHost;
    const QString picaddr = m_ctx.settings.ServerSetting(QStringLiteral("picaddr"));
    m_query = StartQuery<PictureQuery::Reply>(
        this, m_ctx.makeTransport,
        [url, host, picaddr](HttpTransport &t) { return PictureQuery::ReadReply(t.get(url), host, picaddr); },
        [this](PictureQuery::Reply &reply) {
            // The pictures are only queued here; feed() shows them one a second.
            m_queue.append(reply.queue);
            // A refusal says why; no answer, or one that is no picture list, is a failed
            // query, not an empty one.
            if (!reply.notice.isEmpty() && reply.queue.isEmpty())
                m_status->setText(reply.notice);
            else if (!reply.result.ok())
                m_status->setText(tr("查询失败：") + reply.result.describe());
            else if (reply.cut)
                m_status->setText(tr("图片超过%1张，只显示前%1张").arg(PictureQuery::kMaxQueue));
            else
                m_status->setText(tr("共%1张图片").arg(reply.queue.size()));
            // A notice is also put in a box, even when pictures came with it.
            if (!reply.notice.isEmpty())
                m_ctx.prompter.inform(QueryRules::Tip(), reply.notice);
        });
}

void Tfrmpicinfoqy::closeEvent(QCloseEvent *event)
{
    // The timer stops first so no tick touches the page during closing.
    m_feed.stop();
    m_query.cancel();
    QWidget::closeEvent(event);
}
