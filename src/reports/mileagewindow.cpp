/*
 * Runs the mileage query window: a form with plate, company, counting mode and minimum distance,
 * plus one page of range controls per mode. The mode combo picks the range page. Search reads the
 * form, encodes the plate and company as hex, builds the request address and hands it to a
 * background query. The reply is delivered back to fill m_rows. m_rows is the one store read by
 * the list model, the header sort, the bar chart and the CSV export, so every change to it goes
 * through setRows or sortBy, which reset the model. A running query is cancelled when the window
 * closes and when it is destroyed.
 */
#include "reports/mileagewindow.h"

#include "app/cipher.h"
#include "app/endpoints.h"
#include "app/fileutil.h"
#include "app/prompter.h"
#include "reports/csvexport.h"

#include <QBarCategoryAxis>
#include <QBarSeries>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QCloseEvent>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTableView>
#include <QToolBar>
#include <QVBoxLayout>
#include <QValueAxis>

#include <algorithm>
#include <cmath>

// Qt::Window keeps the form a top-level window even when a parent is given, and WA_DeleteOnClose
// deletes it once closed, so nothing may hold a plain pointer to it past closing.
Tfrmmileageqy::Tfrmmileageqy(const ReportsContext &context, QWidget *parent)
    : QWidget(parent, Qt::Window)
    , m_ctx(context)
{
    using namespace MileageQuery;
    setObjectName(QStringLiteral("Tfrmmileageqy"));
    setWindowTitle(tr("里程查询"));
    setAttribute(Qt::WA_DeleteOnClose);

    auto *top = new QVBoxLayout(this);
    auto *tools = new QToolBar(this);
    m_export = tools->addAction(tr("数据导出"));
    m_clear = tools->addAction(tr("清空数据"));
    // The preview action is created but hidden, so the toolbar shows only export and clear.
    tools->addAction(tr("报表预览"))->setVisible(false);
    top->addWidget(tools);

    const QDateTime now = QDateTime::currentDateTime();
    auto *params = new QHBoxLayout;
    top->addLayout(params);
    m_plate = new FilterComboBox(this);
    m_plate->setObjectName(QStringLiteral("plate"));
    m_company = new FilterComboBox(this);
    m_company->setObjectName(QStringLiteral("company"));
    m_mode = new QComboBox(this);
    m_mode->setObjectName(QStringLiteral("mode"));
    // The mode's index is used directly as the page index of m_ranges, whose pages are added below
    // in the order dates, years and months, exact times. ModeEntries must therefore list the modes
    // in that same order.
    m_mode->addItems(ModeEntries());
    m_minimum = new QLineEdit(QStringLiteral("0"), this);
    m_minimum->setObjectName(QStringLiteral("minimum"));
    FitDigits(m_minimum, 5);
    params->addWidget(new QLabel(tr("车    牌："), this));
    params->addWidget(m_plate);
    params->addWidget(new QLabel(tr("单    位："), this));
    params->addWidget(m_company);
    params->addWidget(new QLabel(tr("统计方式："), this));
    params->addWidget(m_mode);
    params->addWidget(new QLabel(tr("行驶里程>"), this));
    params->addWidget(m_minimum);
    params->addWidget(new QLabel(tr("公里"), this));
    params->addStretch();
    // The range of the mode and the button on a row of their own: one row would be wider than
    // a common screen once the captions are translated.
    auto *rangeRow = new QHBoxLayout;
    top->addLayout(rangeRow);

    // The range controls of each mode, one page each.
    m_ranges = new QStackedWidget(this);
    m_ranges->setObjectName(QStringLiteral("ranges"));
    {
        auto *page = new QWidget(m_ranges);
        auto *row = new QHBoxLayout(page);
        row->setContentsMargins(0, 0, 0, 0);
        // Both day edits start on today's date, so a search before any change covers a single day.
        m_dayStart = new QDateEdit(now.date(), page);
        m_dayStart->setObjectName(QStringLiteral("dayStart"));
        m_dayEnd = new QDateEdit(now.date(), page);
        m_dayEnd->setObjectName(QStringLiteral("dayEnd"));
        for (QDateEdit *d : {m_dayStart, m_dayEnd}) {
            d->setCalendarPopup(true);
            d->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
        }
        row->addWidget(new QLabel(tr("开始日期："), page));
        row->addWidget(m_dayStart);
        row->addWidget(new QLabel(tr("结束日期："), page));
        row->addWidget(m_dayEnd);
        row->addStretch();
        m_ranges->addWidget(page);
    }
    {
        auto *page = new QWidget(m_ranges);
        auto *row = new QHBoxLayout(page);
        row->setContentsMargins(0, 0, 0, 0);
        const QString year = QString::number(now.date().year());
        m_year1 = new QLineEdit(year, page);
        m_year1->setObjectName(QStringLiteral("year1"));
        m_year2 = new QLineEdit(year, page);
        m_year2->setObjectName(QStringLiteral("year2"));
        m_month1 = new QComboBox(page);
        m_month1->setObjectName(QStringLiteral("month1"));
        m_month2 = new QComboBox(page);
        m_month2->setObjectName(QStringLiteral("month2"));
        // Years are free text here; checking them is left to CheckRange in search.
        for (QLineEdit *y : {m_year1, m_year2})
            FitDigits(y, 5); // four digits and room for the caret
        for (QComboBox *m : {m_month1, m_month2})
            m->addItems(MonthEntries());
        row->addWidget(new QLabel(tr("开始日期："), page));
        row->addWidget(m_year1);
        row->addWidget(new QLabel(tr("年"), page));
        row->addWidget(m_month1);
        row->addWidget(new QLabel(tr("结束日期："), page));
        row->addWidget(m_year2);
        row->addWidget(new QLabel(tr("年"), page));
        row->addWidget(m_month2);
        row->addStretch();
        m_ranges->addWidget(page);
    }
    {
        auto *page = new QWidget(m_ranges);
        auto *row = new QHBoxLayout(page);
        row->setContentsMargins(0, 0, 0, 0);
        m_start = std::make_unique<RangePicker>(now, QStringLiteral("start"), page);
        m_end = std::make_unique<RangePicker>(now, QStringLiteral("end"), page);
        row->addWidget(new QLabel(tr("开始时间："), page));
        row->addWidget(m_start->date);
        row->addWidget(m_start->time);
        row->addWidget(new QLabel(tr("结束时间："), page));
        row->addWidget(m_end->date);
        row->addWidget(m_end->time);
        row->addStretch();
        m_ranges->addWidget(page);
    }
    rangeRow->addWidget(m_ranges);
    m_search = new QPushButton(QueryRules::SearchText(), this);
    rangeRow->addWidget(m_search);
    m_busy = MakeBusyBar(this);
    rangeRow->addWidget(m_busy);
    rangeRow->addStretch();
    // Connected before the initial index is set, so later mode changes switch the page.
    connect(m_mode, &QComboBox::currentIndexChanged, m_ranges, &QStackedWidget::setCurrentIndex);
    m_mode->setCurrentIndex(kInitialMode);
    // Set directly as well, because the combo already sits at index 0 after addItems. If
    // kInitialMode is 0, currentIndexChanged would not fire.
    m_ranges->setCurrentIndex(kInitialMode);

    QStringList titles;
    for (int c = 0; c < ColumnCount; ++c)
        titles.append(ColumnTitle(c));
    // Cells are read lazily from m_rows by row number, so m_rows must never change size without a
    // following m_model->reset. Otherwise the view would ask for rows that no longer exist.
    m_model = new ListTableModel(titles, [this](int r, int c) { return CellText(m_rows[r], c); }, this);
    m_model->setAlignment(StartTime, Qt::AlignHCenter);
    m_grid = MakeQueryGrid(m_model, this);
    // The two place columns are hidden in the list only; exportTable still writes them.
    m_grid->setColumnHidden(StartPlace, true);
    m_grid->setColumnHidden(EndPlace, true);
    m_grid->setColumnWidth(Company, 200);
    m_grid->setColumnWidth(StartTime, 160);
    m_grid->setColumnWidth(EndTime, 160);
    m_grid->horizontalHeader()->setSortIndicatorShown(true);
    // Section -1 shows no arrow until the first header click.
    m_grid->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder); // unsorted until a click
    connect(m_grid->horizontalHeader(), &QHeaderView::sectionClicked, this, &Tfrmmileageqy::sortBy);

    // Beside the list, the distances as bars.
    auto *chartPage = new QWidget(this);
    auto *chartLayout = new QVBoxLayout(chartPage);
    m_chart = new QChartView(new QChart, chartPage);
    m_chart->setObjectName(QStringLiteral("chart"));
    m_chart->setRenderHint(QPainter::Antialiasing);
    m_chart->chart()->legend()->hide();
    m_chartExport = new QPushButton(tr("导出图片"), chartPage);
    auto *chartTools = new QHBoxLayout;
    chartTools->addWidget(m_chartExport);
    chartTools->addStretch();
    chartLayout->addLayout(chartTools);
    chartLayout->addWidget(m_chart, 1);
    m_tabs = new QTabWidget(this);
    m_tabs->addTab(m_grid, tr("列表"));
    m_tabs->addTab(chartPage, tr("图表"));
    top->addWidget(m_tabs, 1);
    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("status"));
    top->addWidget(m_status);

    connect(m_search, &QPushButton::clicked, this, &Tfrmmileageqy::search);
    connect(m_export, &QAction::triggered, this, &Tfrmmileageqy::exportTable);
    connect(m_clear, &QAction::triggered, this, [this] {
        setRows({});
        m_status->clear();
    });
    connect(m_chartExport, &QPushButton::clicked, this, &Tfrmmileageqy::exportChart);
    // Draws the empty chart once, so the chart tab never shows a blank view without axes.
    updateChart();
}

Tfrmmileageqy::~Tfrmmileageqy()
{
    // The reply callback captures this, so the running query is cancelled before the members go
    // away.
    m_query.cancel();
}

void Tfrmmileageqy::fillChoosers()
{
    m_plate->setEntries(QueryRules::VehiclePlates(m_ctx.model));
    m_company->setEntries(QueryRules::CompanyNames(m_ctx.model));
}

// Used in pairs: set on before the query starts and off when its reply is delivered, so the button
// cannot start a second query meanwhile.
void Tfrmmileageqy::setQuerying(bool on)
{
    m_search->setEnabled(!on);
    m_search->setText(on ? QueryRules::WaitText() : QueryRules::SearchText());
    m_busy->setVisible(on);
}

void Tfrmmileageqy::search()
{
    using namespace MileageQuery;
    // Only one query at a time; a call while one runs does nothing and keeps the current rows.
    if (m_query.isRunning())
        return;
    setRows({});
    m_status->clear();
    Parameters p;
    // The clamp keeps the index inside the three modes; an empty combo reports -1, which becomes
    // the first mode.
    p.mode = Mode(std::clamp(m_mode->currentIndex(), 0, 2));
    p.plate = m_plate->currentText();
    p.company = m_company->currentText();
    p.startDay = m_dayStart->date();
    p.endDay = m_dayEnd->date();
    p.year1 = m_year1->text();
    p.year2 = m_year2->text();
    p.month1 = m_month1->currentIndex();
    p.month2 = m_month2->currentIndex();
    // Start and end times are read only in the exact-time mode; the other modes leave them at
    // their defaults.
    if (p.mode == Mode::Period) {
        p.start = m_start->instant();
        p.end = m_end->instant();
    }
    // CheckRange answers with a message, and an empty one means the range is valid. On a problem
    // the message is shown and the search stops before the busy state is set, so the button stays
    // usable.
    if (const QString problem = CheckRange(p); !problem.isEmpty()) {
        m_ctx.prompter.ask(QueryRules::Tip(), problem, Prompter::Icon::Information, true);
        return;
    }
    setQuerying(true);
    // A failed encryption yields an empty string, so the request still goes out with that field
    // empty.
    const auto hex = [this](const QString &text) { return m_ctx.cipher.EncryptHex(text).value_or(QString()); };
    m_lastRequest = RequestAddress(m_ctx.endpoints.currentQueryAddress, p, hex(p.plate.trimmed()),
                                   hex(p.company.trimmed()), m_ctx.userHex(), m_ctx.passwordHex());
    // The address and the minimum are copied into the worker lambda, so the worker reads neither
    // widgets nor m_lastRequest.
    const QString url = m_lastRequest;
    const int minimum = MinimumKm(m_minimum->text());
    // Recorded at search time, so the chart title describes the mode the rows came from even if
    // the combo changes afterwards.
    m_rowsMode = p.mode;
    m_query = StartQuery<Reply>(
        this, m_ctx.makeTransport, [url, minimum](HttpTransport &t) { return ReadReply(t.get(url), minimum); },
        [this](Reply &reply) { delivered(reply); });
}

// Rows were already cleared by search, so on a transport error the list stays empty and only the
// message is shown.
void Tfrmmileageqy::delivered(MileageQuery::Reply &reply)
{
    setQuerying(false);
    if (!reply.error.isEmpty()) {
        m_ctx.prompter.inform(QueryRules::Tip(), reply.error);
        m_status->setText(reply.error);
        return;
    }
    // Rows are taken even when the result reports failure; the status line then shows the failure
    // instead of the count.
    setRows(std::move(reply.rows));
    if (!reply.result.ok()) {
        m_status->setText(tr("查询失败：") + reply.result.describe());
    } else {
        m_status->setText(tr("共%1条记录").arg(m_rows.size()));
    }
}

// Replacing the rows drops any sort: new rows arrive in reply order, so the column and arrow are
// cleared before the model reset and the chart redraw.
void Tfrmmileageqy::setRows(QVector<MileageQuery::Row> rows)
{
    m_rows = std::move(rows);
    m_sortColumn = -1;
    m_grid->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
    m_model->reset(int(m_rows.size()));
    updateChart();
}

// Clicking the sorted column again flips the direction, and any other column starts ascending.
// Example: Distance, then Distance, gives ascending then descending.
void Tfrmmileageqy::sortBy(int column)
{
    if (column < 0 || column >= MileageQuery::ColumnCount)
        return;
    m_sortAscending = column == m_sortColumn ? !m_sortAscending : true;
    m_sortColumn = column;
    // By the displayed texts, ignoring case; the distance by its value, so that ten kilometres
    // come after nine (as text "10.00公里" would come first).
    std::stable_sort(m_rows.begin(), m_rows.end(), [&](const MileageQuery::Row &a, const MileageQuery::Row &b) {
        int c = 0;
        if (column == MileageQuery::Distance) {
            // Distances compare in hundredths, as displayed. 9.004 and 9.001 both round to 900 and
            // tie, so the stable sort keeps their earlier order.
            const double da = std::round(a.distance() * 100), db = std::round(b.distance() * 100);
            c = da < db ? -1 : da > db ? 1 : 0;
        } else {
            c = MileageQuery::CellText(a, column).compare(MileageQuery::CellText(b, column), Qt::CaseInsensitive);
        }
        // The direction is applied by the comparison itself, so equal rows stay in place in both
        // directions.
        return m_sortAscending ? c < 0 : c > 0;
    });
    m_grid->horizontalHeader()->setSortIndicator(column, m_sortAscending ? Qt::AscendingOrder : Qt::DescendingOrder);
    m_model->reset(int(m_rows.size()));
}

void Tfrmmileageqy::updateChart()
{
    QVector<MileageQuery::Bar> bars = MileageQuery::ChartBars(m_rows, m_rowsMode);
    // One plate's own bars are titled by that plate only when every row has the same plate and the
    // mode is not exact-time. Example: three rows for one plate in month mode give "<plate>
    // 每月行驶里程". Any second plate, no rows or no bars fall back to the per-vehicle title.
    const bool perVehicle = bars.isEmpty() || m_rows.isEmpty()
                            || std::any_of(m_rows.cbegin(), m_rows.cend(),
                                           [&](const MileageQuery::Row &r) { return r.plate != m_rows.first().plate; })
                            || m_rowsMode == MileageQuery::Mode::Period;
    QString title = perVehicle ? tr("各车辆行驶里程（公里）")
                               : m_rows.first().plate + tr(" 每%1行驶里程（公里）")
                                                            .arg(m_rowsMode == MileageQuery::Mode::Month
                                                                     ? tr("月")
                                                                     : tr("天"));
    // Above kMaxBars, only the largest distances are kept. The stable sort keeps equal distances
    // in their row order, and the title tells that the chart is cut.
    if (bars.size() > kMaxBars) {
        std::stable_sort(bars.begin(), bars.end(), [](const auto &a, const auto &b) { return a.km > b.km; });
        bars.resize(kMaxBars);
        title += tr("，里程最多的%1辆").arg(kMaxBars);
    }
    m_bars = bars;

    // The same chart is rebuilt on each call: old series and axes are removed first, so a redraw
    // never stacks a second series or axis pair.
    QChart *chart = m_chart->chart();
    chart->removeAllSeries();
    for (QAbstractAxis *axis : chart->axes())
        chart->removeAxis(axis);
    chart->setTitle(title);
    auto *set = new QBarSet(tr("里程"));
    QStringList labels;
    double top = 0;
    for (const auto &bar : bars) {
        *set << bar.km;
        labels << bar.label;
        top = std::max(top, bar.km);
    }
    set->setLabelColor(Qt::black);
    auto *series = new QBarSeries;
    series->append(set);
    // Value labels are shown on up to 20 bars, and category labels turn vertical above 10 bars,
    // where they would overlap.
    series->setLabelsVisible(bars.size() <= 20);
    series->setLabelsFormat(QStringLiteral("@value"));
    series->setLabelsPrecision(5);
    chart->addSeries(series);
    auto *x = new QBarCategoryAxis;
    x->append(labels);
    x->setLabelsAngle(bars.size() > 10 ? -90 : 0);
    x->setTruncateLabels(false); // plates are short; cut ones say nothing
    auto *y = new QValueAxis;
    // A tenth of headroom keeps the tallest bar below the top; for example 250 km gives 275 before
    // the nice-number rounding. With no distance, 0 to 1 avoids an empty range.
    y->setRange(0, top > 0 ? top * 1.1 : 1);
    y->applyNiceNumbers();
    y->setLabelFormat(QStringLiteral("%.0f"));
    y->setTitleText(tr("公里"));
    chart->addAxis(x, Qt::AlignBottom);
    chart->addAxis(y, Qt::AlignLeft);
    series->attachAxis(x);
    series->attachAxis(y);
}

// Cells come from the model in m_rows order, so the file follows the list's current sort. The
// seven types must stay in step with ColumnCount.
void Tfrmmileageqy::exportTable()
{
    // All seven columns, the two hidden place columns included.
    CsvTable table;
    for (int c = 0; c < MileageQuery::ColumnCount; ++c)
        table.header.append(MileageQuery::ColumnTitle(c));
    using T = CsvTable::CellType;
    table.types = {T::Text, T::Text, T::DateTime, T::Text, T::DateTime, T::Text, T::Number};
    table.rowCount = m_rows.size();
    table.row = [this](qsizetype r, QStringList &cells) {
        for (int c = 0; c < MileageQuery::ColumnCount; ++c)
            cells.append(m_model->cellText(int(r), c));
    };
    ExportCsv(m_ctx.prompter, table, true);
}

void Tfrmmileageqy::exportChart()
{
    QString name = m_ctx.prompter.saveFileName(tr("导出图片"), QString(), tr("图片(*.png)|*.png"));
    if (name.isEmpty())
        return;
    // A name without the png extension gets one added, so "trip" is saved as "trip.png".
    if (FileExtension(name) != QLatin1String("png"))
        name += QStringLiteral(".png");
    // An existing file is overwritten only on an explicit Yes.
    if (QFileInfo::exists(name)
        && m_ctx.prompter.ask(QueryRules::Tip(), tr("文件已经存在，确认覆盖吗？"), Prompter::Icon::Question,
                              false)
               != Prompter::Answer::Yes)
        return;
    // Drawn at its own size, whether the tab is shown or not.
    QSize size = m_chart->size();
    // A view that was never laid out, such as on a tab not yet shown, reports a small size; below
    // 640 by 400 it is drawn at 1000 by 600 instead. The view keeps that size afterwards.
    if (size.width() < 640 || size.height() < 400)
        size = QSize(1000, 600);
    QImage image(size, QImage::Format_ARGB32);
    // The image starts without defined contents, so it is filled white before drawing.
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    m_chart->resize(size);
    m_chart->render(&painter);
    // The painter is ended before saving, so all drawing is finished in the image.
    painter.end();
    if (!image.save(name, "PNG"))
        m_ctx.prompter.inform(QueryRules::Tip(), tr("导出失败：无法写入") + name, Prompter::Icon::Warning);
}

void Tfrmmileageqy::closeEvent(QCloseEvent *event)
{
    // Closing cancels the query as well, so a reply arriving after close is not shown in a closing
    // window.
    m_query.cancel();
    QWidget::closeEvent(event);
}
