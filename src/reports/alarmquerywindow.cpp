/*
 * Runs the alarm query window. The constructor lays out the toolbar, the chooser and range rows,
 * the grid and the status line, wires the address pass to the context's AddressWorker, and starts
 * loadTypes. Search checks the inputs, builds the request with AlarmQuery::RequestAddress and
 * hands the download and parsing to a worker through StartQuery; the result comes back to
 * delivered. The model's row vector is shared with the address pass by pointer, so every path that
 * empties the rows stops the pass first. exportCsv hands the visible columns to ExportCsv, and
 * closeEvent and the destructor cancel both queries.
 */
#include "reports/alarmquerywindow.h"

#include "app/cipher.h"
#include "app/endpoints.h"
#include "app/gbk.h"
#include "app/prompter.h"
#include "fleet/addressworker.h"
#include "net/queryclient.h"
#include "reports/csvexport.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTableView>
#include <QToolBar>
#include <QVBoxLayout>

namespace {
} // namespace

Tfrmalarminfoqy::Tfrmalarminfoqy(const ReportsContext &context, QWidget *parent)
    : QWidget(parent, Qt::Window)
    , m_ctx(context)
{
    setObjectName(QStringLiteral("Tfrmalarminfoqy"));
    setWindowTitle(tr("报警信息查询"));
    setAttribute(Qt::WA_DeleteOnClose);

    auto *top = new QVBoxLayout(this);
    m_tools = new QToolBar(this);
    m_export = m_tools->addAction(tr("数据导出"));
    QAction *clear = m_tools->addAction(tr("清空数据"));
    QAction *preview = m_tools->addAction(tr("报表预览"));
    preview->setVisible(false);
    top->addWidget(m_tools);

    auto *params = new QHBoxLayout;
    top->addLayout(params);
    const QDateTime now = QDateTime::currentDateTime();
    m_plate = new FilterComboBox(this);
    m_plate->setObjectName(QStringLiteral("plate"));
    m_company = new FilterComboBox(this);
    m_company->setObjectName(QStringLiteral("company"));
    m_overspeed = new QCheckBox(tr("只统计超速"), this);
    m_type = new QComboBox(this);
    m_type->setObjectName(QStringLiteral("type"));
    // Editable so a type can be typed, but NoInsert keeps typed text out of the entries; search
    // then treats it as no entry.
    m_type->setEditable(true);
    m_type->setInsertPolicy(QComboBox::NoInsert);
    // The drop-down has entry 0 before the type list arrives, so a search made before then asks
    // for every type.
    showTypes({});
    m_type->setMinimumContentsLength(10);
    m_start = std::make_unique<RangePicker>(now, QStringLiteral("start"), this);
    m_end = std::make_unique<RangePicker>(now, QStringLiteral("end"), this);
    m_search = new QPushButton(QueryRules::SearchText(), this);
    m_address = new QPushButton(tr("获取位置"), this);
    params->addWidget(new QLabel(tr("车牌："), this));
    params->addWidget(m_plate);
    params->addWidget(new QLabel(tr("单    位："), this));
    params->addWidget(m_company);
    params->addWidget(m_overspeed);
    params->addWidget(new QLabel(tr("类型"), this));
    params->addWidget(m_type);
    params->addStretch();
    // The range and the buttons on a row of their own: one row would be wider than a common
    // screen once the captions are translated, and the address pass adds its progress there.
    auto *rangeRow = new QHBoxLayout;
    top->addLayout(rangeRow);
    rangeRow->addWidget(new QLabel(tr("开始时间："), this));
    rangeRow->addWidget(m_start->date);
    rangeRow->addWidget(m_start->time);
    rangeRow->addWidget(new QLabel(tr("结束时间："), this));
    rangeRow->addWidget(m_end->date);
    rangeRow->addWidget(m_end->time);
    rangeRow->addWidget(m_search);
    rangeRow->addWidget(m_address);
    m_busy = MakeBusyBar(this);
    rangeRow->addWidget(m_busy);
    // Each look-up is forwarded to the context's AddressWorker. reuseNeighbours is false here, so
    // every row is looked up even when its position repeats the previous one.
    m_addressPass = new AddressPass(
        [this](quint64 ticket, double lon, double lat) { m_ctx.addresses.LookUp(ticket, lon, lat); }, false,
        this);
    m_addressProgress = new AddressProgress(m_addressPass, this);
    rangeRow->addWidget(m_addressProgress);
    rangeRow->addStretch();

    QStringList titles;
    for (int c = 0; c < AlarmQuery::ColumnCount; ++c)
        titles.append(AlarmQuery::ColumnTitle(c));
    // The model calls AlarmQuery::CellText for each cell, so the grid and the export show the same
    // text.
    m_model = new RowTableModel(titles, &AlarmQuery::CellText, this);
    m_model->setAlignment(AlarmQuery::Time, Qt::AlignHCenter);
    m_grid = new QTableView(this);
    m_grid->setObjectName(QStringLiteral("grid"));
    m_grid->setModel(m_model);
    m_grid->setSortingEnabled(false);
    m_grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_grid->verticalHeader()->hide();
    m_grid->verticalHeader()->setDefaultSectionSize(m_grid->fontMetrics().height() + 4);
    // On screen "公司" stands before "位置"; the model keeps the definition order for the export.
    m_grid->horizontalHeader()->moveSection(AlarmQuery::Company,
                                            AlarmQuery::VisualPosition(AlarmQuery::Company));
    m_grid->setColumnWidth(AlarmQuery::Time, 150);
    m_grid->setColumnWidth(AlarmQuery::Address, 260);
    m_grid->setColumnWidth(AlarmQuery::Company, 140);
    top->addWidget(m_grid, 1);
    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("status"));
    top->addWidget(m_status);

    connect(&m_ctx.addresses, &AddressWorker::lookedUp, m_addressPass, &AddressPass::lookedUp);
    connect(&m_ctx.addresses, &AddressWorker::lookUpDropped, m_addressPass, &AddressPass::lookUpDropped);
    // Each settled row repaints its grid row as soon as its address is in.
    connect(m_addressPass, &AddressPass::rowChanged, m_model, &RowTableModel::rowChanged);

    connect(m_search, &QPushButton::clicked, this, &Tfrmalarminfoqy::search);
    // The pass holds a pointer to the model's rows, which stays valid until search, "清空数据" or
    // closing stops the pass.
    connect(m_address, &QPushButton::clicked, this, [this] { m_addressPass->start(&m_model->rows()); });
    connect(m_export, &QAction::triggered, this, &Tfrmalarminfoqy::exportCsv);
    // "清空数据" empties the grid (it had no action in this window).
    connect(clear, &QAction::triggered, this, [this] {
        // Stopped before the rows are cleared, because the pass points into them.
        m_addressPass->stop();
        m_model->clear();
        m_status->clear();
    });
    loadTypes();
}

Tfrmalarminfoqy::~Tfrmalarminfoqy()
{
    // Cancelling here covers destruction without a close event.
    m_types.cancel();
    m_query.cancel();
}

void Tfrmalarminfoqy::fillChoosers()
{
    m_plate->setEntries(QueryRules::VehiclePlates(m_ctx.model));
    m_company->setEntries(QueryRules::CompanyNames(m_ctx.model));
}

void Tfrmalarminfoqy::loadTypes()
{
    // The type list is asked for once, on a worker: the window opens at once and the
    // drop-down gains its entries when the answer is there.
    const QString url = AlarmQuery::TypeListAddress(m_ctx.endpoints.currentQueryAddress, m_ctx.userHex(),
                                                    m_ctx.passwordHex());
    // The worker lambda captures only the address, never `this`; only the second lambda touches
    // the window, and it sets m_typesLoaded last.
    m_types = StartQuery<QStringList>(
        this, m_ctx.makeTransport,
        [url](HttpTransport &transport) { return AlarmQuery::ReadTypeList(Gbk::decode(transport.get(url))); },
        [this](QStringList &lines) {
            m_typeLines = lines;
            showTypes(m_typeLines);
            m_typesLoaded = true;
        });
}

void Tfrmalarminfoqy::showTypes(const QStringList &lines)
{
    // Entry 0 stands for every type; the service's names are shown as they come.
    m_type->clear();
    m_type->addItems(AlarmQuery::TypeEntries(lines));
    // Entry 0 gets the translated caption in place of kAllTypes; TypeCode ignores entry 0 whatever
    // its text.
    m_type->setItemText(0, tr("全部类型"));
    m_type->setCurrentIndex(0);
}

void Tfrmalarminfoqy::setQuerying(bool on)
{
    m_search->setEnabled(!on);
    m_search->setText(on ? QueryRules::WaitText() : QueryRules::SearchText());
    m_busy->setVisible(on);
}

void Tfrmalarminfoqy::search()
{
    // A second click while a query runs is ignored.
    if (m_query.isRunning())
        return;
    m_addressPass->stop();
    // The grid empties before the checks, so a rejected search also leaves it empty.
    m_model->clear();
    m_status->clear();
    const QString templ = m_ctx.settings.ServerSetting(QStringLiteral("StatAlarmURL"));
    if (templ.isEmpty()) {
        m_ctx.prompter.ask(tr("提示"), AlarmQuery::kNoAddress, Prompter::Icon::Information, true);
        return;
    }
    AlarmQuery::Parameters p;
    p.start = m_start->instant();
    p.end = m_end->instant();
    // 31 is the limit handed to CheckRange; a non-empty answer is the reason shown to the user.
    const QString problem = QueryRules::CheckRange(p.start, p.end, 31, QueryRules::MonthAlarmsText());
    if (!problem.isEmpty()) {
        m_ctx.prompter.ask(tr("提示"), problem, Prompter::Icon::Information, true);
        return;
    }
    // Set only after both checks, so an early return leaves the search button usable.
    setQuerying(true);
    p.plate = m_plate->currentText();
    p.company = m_company->currentText();
    p.onlyOverspeed = m_overspeed->isChecked();
    // Typed text that is no entry counts as no type.
    const int index = m_type->currentIndex();
    // Example: with entry 0 current and "abc" typed, itemText(0) differs from the text, so
    // typeEntry is -1 and no alarmtype is sent.
    p.typeEntry = index >= 0 && m_type->itemText(index) == m_type->currentText() ? index : -1;
    // A failed encipherment gives an empty company value rather than stopping the search.
    const QString companyHex = m_ctx.cipher.EncryptHex(p.company.trimmed()).value_or(QString());
    // Kept so lastRequest() returns the address of the latest search.
    m_lastRequest = AlarmQuery::RequestAddress(templ, p, m_typeLines, m_ctx.userName(), companyHex,
                                               m_ctx.userHex(), m_ctx.passwordHex());
    const QString url = m_lastRequest;
    // Downloads go through the "res" folder below the application folder.
    const QString folder = QDir(m_ctx.appFolder).filePath(QStringLiteral("res"));
    m_query = StartQuery<AlarmQuery::Reply>(
        this, m_ctx.makeTransport,
        [url, folder](HttpTransport &transport) {
            return AlarmQuery::ReadReply(AlarmQuery::DownloadThroughFile(transport, url, folder));
        },
        [this](AlarmQuery::Reply &reply) { delivered(reply); });
}

void Tfrmalarminfoqy::delivered(AlarmQuery::Reply &reply)
{
    setQuerying(false);
    // The rows are moved into the model even on failure; ReadReply leaves them empty then.
    m_model->setRows(std::move(reply.rows));
    // The failure text comes first, then the service's notice, else the row count.
    if (!reply.result.ok())
        m_status->setText(tr("查询失败：") + reply.result.describe());
    else if (!reply.result.notice.isEmpty())
        m_status->setText(reply.result.notice);
    else
        m_status->setText(tr("共%1条记录").arg(m_model->rows().size()));
}

void Tfrmalarminfoqy::exportCsv()
{
    // The columns shown, in definition order; each cell is the text the grid shows.
    QVector<int> columns;
    QStringList header;
    // Hidden columns are left out of both the header and the rows.
    for (int c = 0; c < AlarmQuery::ColumnCount; ++c) {
        if (!m_grid->isColumnHidden(c)) {
            columns.append(c);
            header.append(AlarmQuery::ColumnTitle(c));
        }
    }
    CsvTable table;
    table.header = header;
    // The workbook export writes these as numbers and date-times.
    for (int c : columns) {
        using T = CsvTable::CellType;
        // Speed cells such as "60.00" become the number 60, shown with two decimals in a workbook.
        table.types.append(c == AlarmQuery::Time                                   ? T::DateTime
                           : c == AlarmQuery::Number || c == AlarmQuery::Speed ? T::Number
                                                                                  : T::Text);
    }
    table.rowCount = m_model->rows().size();
    table.row = [this, columns](qsizetype r, QStringList &cells) {
        for (int c : columns)
            cells.append(m_model->cellText(int(r), c));
    };
    // announce is false, so no message follows a successful export.
    ExportCsv(m_ctx.prompter, table, false);
}

void Tfrmalarminfoqy::closeEvent(QCloseEvent *event)
{
    m_types.cancel();
    m_query.cancel();
    // The pass is stopped before WA_DeleteOnClose destroys the model whose rows it points into.
    m_addressPass->stop();
    QWidget::closeEvent(event);
}
