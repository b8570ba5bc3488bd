/*
 * Builds the history-track window: a map view above a panel of query fields, buttons, a status
 * line, a summary, the track table and a speed chart. search() starts an asynchronous query, and
 * its reply lands in delivered(), which fills the table model. The model's row vector is then
 * shared by the TrackPlayer, the address pass, the chart and both exports. m_playTimer drives
 * playback through tick(), and syncButtons() keeps the buttons and that timer in step with the
 * player after each player call. clearTrack() stops all of this before rows are replaced or the
 * window closes.
 */
#include "reports/historywindow.h"

#include "map/tfrmmapx.h"

#include "app/fileutil.h"
#include "app/gbk.h"
#include "app/prompter.h"
#include "fleet/addressworker.h"
#include "fleet/localtime.h"
#include "map/tfrmmap.h"
#include "map/webmaprules.h"
#include "map/webmapview.h"
#include "net/queryclient.h"
#include "reports/csvexport.h"
#include "reports/speedchart.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSaveFile>
#include <QSplitter>
#include <QTableView>
#include <QVBoxLayout>
#include <QCoreApplication>

namespace {

// Known by their Chinese captions (button()); shown in the window's language.
const char *const kButtons[] = {QT_TRANSLATE_NOOP("TfrmhistorLocus", "检索"),     QT_TRANSLATE_NOOP("TfrmhistorLocus", "播放"),
                                QT_TRANSLATE_NOOP("TfrmhistorLocus", "暂停"),     QT_TRANSLATE_NOOP("TfrmhistorLocus", "继续"),
                                QT_TRANSLATE_NOOP("TfrmhistorLocus", "重播"),     QT_TRANSLATE_NOOP("TfrmhistorLocus", "清除"),
                                QT_TRANSLATE_NOOP("TfrmhistorLocus", "获取位置"), QT_TRANSLATE_NOOP("TfrmhistorLocus", "导出"),
                                QT_TRANSLATE_NOOP("TfrmhistorLocus", "导出GPX")};

// The window's own view: 2 the vector map, 3 Gaode, 4 the generic web map, 5 Baidu, any
// other type the 51 map (the Google view, which the main window may show for type 1, draws no
// overview line and clears nothing, so tracks would pile up on it).
int ViewType(int mapType)
{
    // Types 2 to 5 pass through unchanged; every other type, including 1, becomes 0.
    return mapType >= 2 && mapType <= 5 ? mapType : 0;
}

} // namespace

// Playback's map calls on the window's own view.
class TfrmhistorLocus::MapAdapter : public TrackMapSink
{
public:
    // The Baidu flag is fixed when the adapter is built. tick() reads it to draw the played path
    // in one line at the end instead of segment by segment.
    MapAdapter(Tfrmmap *map, bool baidu)
        : m_map(map)
        , m_baidu(baidu)
    {}
    bool isBaiduView() const override { return m_baidu; }
    void ShowVehicle(const RGps &row, bool centre, bool replace) override
    {
        m_map->ShowVehicle(row, centre, replace);
    }
    void ShowTrackPoint(const RGps &row, bool centre, bool replace) override
    {
        m_map->ShowTrackPoint(row, centre, replace);
    }
    void DrawSegment(double lon1, double lat1, double lon2, double lat2, bool centre) override
    {
        m_map->DrawTrackSegment(lon1, lat1, lon2, lat2, centre);
    }
    void ClearOverlays() override { m_map->ClearOverlays(); }

private:
    Tfrmmap *m_map;
    bool m_baidu;
};

TfrmhistorLocus::TfrmhistorLocus(const ReportsContext &context, MapFactory makeMap, QWidget *parent)
    : QWidget(parent, Qt::Window)
    , m_ctx(context)
{
    setObjectName(QStringLiteral("TfrmhistorLocus"));
    setWindowTitle(tr("历史轨迹查询"));
    setAttribute(Qt::WA_DeleteOnClose);

    // mapType is optional in the context; without it the window uses view 0.
    const int viewType = ViewType(m_ctx.mapType ? m_ctx.mapType() : 0);
    if (!makeMap) {
        // The default factory gives type 2 the vector map and builds a web view for every other
        // type.
        makeMap = [this](int type, QWidget *p) -> Tfrmmap * {
            if (type == 2)
                return new Tfrmmapx(m_ctx.config, m_ctx.prompter, p); // the vector map, in WGS-84
            return CreateWebMapView(type, m_ctx.config, m_ctx.converter, m_ctx.appFolder, p);
        };
    }
    m_splitter = new QSplitter(Qt::Vertical, this);
    m_map = makeMap(viewType, m_splitter);
    m_map->SetToolbarVisible(true);
    m_map->shapeCallback = nullptr; // a private view: nothing the operator draws goes anywhere
    // The adapter must exist before the player, because the player is built on it; both are owned
    // by the window and live as long as it does.
    m_sink = std::make_unique<MapAdapter>(m_map, viewType == 5);
    m_player = std::make_unique<TrackPlayer>(*m_sink);

    auto *panel = new QWidget(m_splitter);
    auto *column = new QVBoxLayout(panel);
    column->setContentsMargins(4, 4, 4, 4);
    auto *params = new QHBoxLayout;
    column->addLayout(params);
    // Both range pickers start at the current moment.
    const QDateTime now = QDateTime::currentDateTime();
    m_plate = new FilterComboBox(panel);
    m_plate->setObjectName(QStringLiteral("plate"));
    m_start = std::make_unique<RangePicker>(now, QStringLiteral("start"), panel);
    m_end = std::make_unique<RangePicker>(now, QStringLiteral("end"), panel);
    // The default of 200 ms matches the play timer's first interval.
    m_speed = new QLineEdit(QStringLiteral("200"), panel);
    m_speed->setObjectName(QStringLiteral("speed"));
    m_speed->setToolTip(tr("1秒=1000毫秒"));
    FitDigits(m_speed, 6);
    m_follow = new QCheckBox(tr("跟随"), panel);
    m_follow->setChecked(true);
    m_follow->setToolTip(tr("回放时让车辆保持在地图中间"));
    params->addWidget(new QLabel(tr("车牌："), panel));
    params->addWidget(m_plate);
    params->addWidget(new QLabel(tr("开始时间："), panel));
    params->addWidget(m_start->date);
    params->addWidget(m_start->time);
    params->addWidget(new QLabel(tr("结束时间："), panel));
    params->addWidget(m_end->date);
    params->addWidget(m_end->time);
    params->addWidget(new QLabel(tr("播放速度："), panel));
    params->addWidget(m_speed);
    params->addWidget(new QLabel(tr("毫秒"), panel));
    params->addWidget(m_follow);
    params->addStretch();

    auto *buttons = new QHBoxLayout;
    column->addLayout(buttons);
    // Each untranslated caption is the key in m_buttons, and its translation is the button's text,
    // so button() lookups work in any language.
    for (const char *caption : kButtons) {
        auto *b = new QPushButton(tr(caption), panel);
        m_buttons.insert(QString::fromUtf8(caption), b);
        buttons->addWidget(b);
    }
    m_busy = MakeBusyBar(panel);
    buttons->addWidget(m_busy);
    // The lookup function hands each ticket and position to the shared address worker; the replies
    // come back through the connections below.
    m_addressPass = new AddressPass(
        [this](quint64 ticket, double lon, double lat) { m_ctx.addresses.LookUp(ticket, lon, lat); }, true,
        this);
    m_addressProgress = new AddressProgress(m_addressPass, panel);
    buttons->addWidget(m_addressProgress);
    m_status = new QLabel(panel);
    m_status->setObjectName(QStringLiteral("status"));
    buttons->addWidget(m_status, 1);
    m_summary = new QLabel(panel);
    m_summary->setObjectName(QStringLiteral("summary"));
    m_summary->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(m_summary);

    auto *lower = new QSplitter(Qt::Vertical, panel);
    column->addWidget(lower, 1);
    QStringList titles;
    for (int c = 0; c < Track::ColumnCount; ++c)
        titles.append(Track::ColumnTitle(c));
    m_model = new RowTableModel(titles, &Track::CellText, this);
    m_model->setHeaderHint(Track::Number, tr("绿行、红停、黄报警、灰离线"));
    // The checks run in order: an alarm colours the number yellow even without a fix; otherwise no
    // fix gives grey, standing gives red and moving gives green.
    m_model->setNumberColour([](const RGps &r) {
        if (!r.alarmText.isEmpty())
            return QColor(0xc0, 0x90, 0x00);
        if (!Track::HasFix(r))
            return QColor(Qt::gray);
        return Track::IsStanding(r) ? QColor(Qt::red) : QColor(0x00, 0x80, 0x00);
    });
    m_list = new QTableView(lower);
    m_list->setObjectName(QStringLiteral("track"));
    m_list->setModel(m_model);
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Table row numbers are used directly as indexes into the model's rows (showRow, markRow, the
    // chart), so the view stays unsorted.
    m_list->setSortingEnabled(false);
    m_list->verticalHeader()->hide();
    m_list->verticalHeader()->setDefaultSectionSize(m_list->fontMetrics().height() + 4);
    m_list->horizontalHeader()->setSectionsClickable(false);
    m_list->setColumnWidth(Track::Time, 150);
    m_list->setColumnWidth(Track::Address, 220);
    m_chart = new SpeedChart(lower);
    lower->addWidget(m_list);
    lower->addWidget(m_chart);
    lower->setStretchFactor(0, 3);
    lower->setStretchFactor(1, 2);

    m_splitter->addWidget(m_map);
    m_splitter->addWidget(panel);
    m_splitter->setStretchFactor(0, 3);
    m_splitter->setStretchFactor(1, 2);
    // The map takes most of the window; the list and the chart share the rest.
    m_splitter->setSizes({600, 400});
    lower->setSizes({200, 200});
    auto *top = new QVBoxLayout(this);
    top->setContentsMargins(0, 0, 0, 0);
    top->addWidget(m_splitter);

    // The interval is set again from the player whenever playback runs.
    m_playTimer.setInterval(200);
    m_overviewTimer.setSingleShot(true);
    // After a reply, the overview is drawn once, half a second later.
    m_overviewTimer.setInterval(500);
    connect(&m_playTimer, &QTimer::timeout, this, &TfrmhistorLocus::tick);
    connect(&m_overviewTimer, &QTimer::timeout, this, &TfrmhistorLocus::overview);

    connect(&m_ctx.addresses, &AddressWorker::lookedUp, m_addressPass, &AddressPass::lookedUp);
    connect(&m_ctx.addresses, &AddressWorker::lookUpDropped, m_addressPass, &AddressPass::lookUpDropped);
    connect(m_addressPass, &AddressPass::rowChanged, m_model, &RowTableModel::rowChanged);
    // Double-clicked rows get their address the same way, by ticket.
    connect(&m_ctx.addresses, &AddressWorker::lookedUp, this, [this](quint64 ticket, const QString &address) {
        const auto it = m_rowLookUps.find(ticket);
        if (it == m_rowLookUps.end())
            return;
        const int row = it.value();
        m_rowLookUps.erase(it);
        if (row < m_model->rows().size()) {
            m_model->rows()[row].address = address;
            m_model->rowChanged(row);
        }
    });
    connect(&m_ctx.addresses, &AddressWorker::lookUpDropped, this,
            [this](quint64 ticket) { m_rowLookUps.remove(ticket); });

    connect(button(QStringLiteral("检索")), &QPushButton::clicked, this, &TfrmhistorLocus::search);
    connect(button(QStringLiteral("播放")), &QPushButton::clicked, this, &TfrmhistorLocus::play);
    connect(button(QStringLiteral("暂停")), &QPushButton::clicked, this, [this] {
        m_player->pause();
        syncButtons();
    });
    connect(button(QStringLiteral("继续")), &QPushButton::clicked, this, [this] {
        m_player->resume();
        syncButtons();
    });
    connect(button(QStringLiteral("重播")), &QPushButton::clicked, this, [this] {
        // Replay reads the speed field again, so an edited speed takes effect.
        m_player->replay(m_speed->text());
        m_playTimer.setInterval(m_player->intervalMs());
        syncButtons();
    });
    connect(button(QStringLiteral("清除")), &QPushButton::clicked, this, &TfrmhistorLocus::clearTrack);
    connect(button(QStringLiteral("获取位置")), &QPushButton::clicked, this, &TfrmhistorLocus::addresses);
    connect(button(QStringLiteral("导出")), &QPushButton::clicked, this, &TfrmhistorLocus::exportCsv);
    connect(button(QStringLiteral("导出GPX")), &QPushButton::clicked, this, &TfrmhistorLocus::exportGpx);
    connect(m_follow, &QCheckBox::toggled, this, [this](bool on) { m_player->setFollow(on); });
    connect(m_list, &QTableView::doubleClicked, this, &TfrmhistorLocus::showRow);
    connect(m_chart, &SpeedChart::rowClicked, this, &TfrmhistorLocus::seek);
    syncButtons();
}

TfrmhistorLocus::~TfrmhistorLocus()
{
    // Cancels a running query and stops playback before the members are destroyed.
    m_query.cancel();
    m_playTimer.stop();
}

QPushButton *TfrmhistorLocus::button(const QString &caption) const
{
    // An unknown caption gives nullptr, so callers must pass one of the captions in kButtons.
    return m_buttons.value(caption);
}

// Fills the plate chooser from the vehicles in the context's model.
void TfrmhistorLocus::fillChooser()
{
    m_plate->setEntries(QueryRules::VehiclePlates(m_ctx.model));
}

// Mirrors the player's state onto the four playback buttons. While the player wants ticks, the
// timer's interval is refreshed from the player on each call, so a new speed applies at once.
void TfrmhistorLocus::syncButtons()
{
    const TrackPlayer::Buttons &b = m_player->buttons();
    button(QStringLiteral("播放"))->setEnabled(b.play);
    button(QStringLiteral("暂停"))->setEnabled(b.pause);
    button(QStringLiteral("继续"))->setEnabled(b.resume);
    button(QStringLiteral("重播"))->setEnabled(b.replay);
    if (m_player->timerActive()) {
        m_playTimer.setInterval(m_player->intervalMs());
        if (!m_playTimer.isActive())
            m_playTimer.start();
    } else {
        m_playTimer.stop();
    }
}

// Disabling search while a query runs keeps a second query from starting.
void TfrmhistorLocus::setQuerying(bool on)
{
    QPushButton *search = button(QStringLiteral("检索"));
    search->setEnabled(!on);
    search->setText(on ? QueryRules::WaitText() : QueryRules::SearchText());
    m_busy->setVisible(on);
}

// Timers and the address pass stop first, so nothing reads the rows while they are cleared. The
// player drops its pointer before the model empties the vector it points at.
void TfrmhistorLocus::clearTrack()
{
    m_playTimer.stop();
    m_overviewTimer.stop();
    m_addressPass->stop();
    m_rowLookUps.clear();
    m_player->clear(); // forgets the rows before they go
    m_model->clear();
    m_chart->clearTrack();
    m_stops.clear();
    m_summary->clear();
    syncButtons();
}

void TfrmhistorLocus::search()
{
    // A click that arrives while a query runs is ignored.
    if (m_query.isRunning())
        return;
    clearTrack();
    m_status->clear();
    const QString templ = m_ctx.settings.ServerSetting(QStringLiteral("historyurl"));
    if (templ.isEmpty()) {
        m_ctx.prompter.ask(tr("提示"), tr("无法获取到查询轨迹地址！"), Prompter::Icon::Information,
                           true);
        return;
    }
    const QDateTime start = m_start->instant(), end = m_end->instant();
    // The range is limited to 10 days; any problem text is shown and no query is sent.
    const QString problem = QueryRules::CheckRange(start, end, 10, QueryRules::TenDaysText());
    if (!problem.isEmpty()) {
        m_ctx.prompter.ask(tr("提示"), problem, Prompter::Icon::Information, true);
        return;
    }
    setQuerying(true);
    m_lastRequest = Track::RequestAddress(templ, m_plate->currentText(), start, end, m_ctx.userHex(),
                                          m_ctx.passwordHex());
    // The URL is copied into the lambda, so the request does not depend on m_lastRequest changing
    // later.
    const QString url = m_lastRequest;
    m_query = StartQuery<Track::Reply>(
        this, m_ctx.makeTransport,
        [url](HttpTransport &transport) { return Track::ReadReply(transport.get(url)); },
        [this](Track::Reply &reply) { delivered(reply); });
}

void TfrmhistorLocus::delivered(Track::Reply &reply)
{
    setQuerying(false);
    // The result is copied before the rows are moved out of the reply.
    const RowListResult result = reply.result;
    m_model->setRows(std::move(reply.rows));
    // The player points at the model's own vector, so playback walks exactly the rows in the
    // table.
    m_player->setRows(&m_model->rows());
    syncButtons();
    const int n = int(m_model->rows().size());
    // A failure with no rows gives a warning dialog. A failure after some rows keeps them and
    // reports the count: a reply that broke after 350 points lists 350. Otherwise the server's
    // notice, or the point count, is shown.
    if (!result.ok() && n == 0) {
        // No answer, an HTTP error, an empty or a broken reply: say what failed.
        m_status->setText(tr("轨迹查询失败：") + result.describe());
        m_ctx.prompter.inform(tr("提示"), tr("轨迹查询失败：") + result.describe(),
                              Prompter::Icon::Warning);
    } else if (!result.ok()) {
        m_status->setText(tr("轨迹数据不完整，已列出前%1个点：").arg(n) + result.describe());
    } else if (!result.notice.isEmpty()) {
        m_status->setText(result.notice);
    } else {
        m_status->setText(n == 0 ? tr("没有轨迹数据") : tr("共%1个轨迹点").arg(n));
    }
    m_overviewTimer.start();
}

void TfrmhistorLocus::overview()
{
    const QVector<RGps> &rows = m_model->rows();
    if (rows.isEmpty())
        return;
    // The first point is shown without replacing what is already on the map.
    m_map->ShowVehicle(rows.first(), true, false);
    const bool line = rows.size() > 1;
    if (line) {
        // The line brings the whole track into view; the last position then is not centred,
        // which would push part of the track off the map.
        const Track::Polyline overviewLine = Track::OverviewLine(rows, tableConverter());
        m_map->DrawPolyline(overviewLine.longitudes, overviewLine.latitudes);
    }
    // The last point is centred only when there is a single point and no line was drawn.
    m_map->ShowVehicle(rows.last(), !line, false);
    // The stops, marked where they began, and the figures of the whole track.
    m_stops = Track::FindStops(rows);
    for (const Track::Stop &s : std::as_const(m_stops)) {
        RGps mark = rows[s.firstRow];
        // Each stop's label is appended to the plate in full-width parentheses and shown as a
        // track point where the stop began.
        mark.plate = rows[s.firstRow].plate + QStringLiteral("（") + s.label() + QStringLiteral("）");
        m_map->ShowTrackPoint(mark, false, false);
    }
    QString summary = Track::Summarise(rows).text();
    if (!m_stops.isEmpty())
        summary += tr("  停车 %1 次（3分钟以上）").arg(m_stops.size());
    m_summary->setText(summary);
    m_chart->setTrack(rows);
}

void TfrmhistorLocus::play()
{
    m_player->play(m_speed->text());
    m_chart->setCursorRow(m_player->cursor());
    syncButtons();
}

const TNtuWGS *TfrmhistorLocus::tableConverter() const
{
    // Only a view drawn in the table's datum gets corrected coordinates; the Baidu and Gaode
    // pages correct WGS-84 themselves.
    return m_map->UsesOffsetTable() ? &m_ctx.converter : nullptr;
}

// An out-of-range row is ignored, for example −1 when tick() finds the table empty.
void TfrmhistorLocus::markRow(int row, bool centre)
{
    const QVector<RGps> &rows = m_model->rows();
    if (row < 0 || row >= rows.size())
        return;
    const QModelIndex index = m_model->index(row, 0);
    m_list->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect
                                                         | QItemSelectionModel::Rows);
    m_list->scrollTo(index);
    m_chart->setCursorRow(row);
    // The vehicle stands where playback is, over the points already drawn.
    m_map->ShowVehicle(rows[row], centre, true);
}

// A Moved tick only marks the new row. Any other result draws the Baidu path when needed and marks
// the last row.
void TfrmhistorLocus::tick()
{
    const TrackPlayer::TickResult r = m_player->tick();
    const int cursor = m_player->cursor();
    m_chart->setCursorRow(cursor);
    syncButtons();
    // A negative cursor means there is no row to show.
    if (cursor < 0)
        return;
    if (r == TrackPlayer::TickResult::Moved) {
        markRow(cursor, false);
        return;
    }
    if (m_sink->isBaiduView() && cursor > 0) {
        // Playback draws no segments on the Baidu view: the path played is drawn at the end.
        const QVector<RGps> played(m_model->rows().cbegin(), m_model->rows().cbegin() + cursor + 1);
        const Track::Polyline line = Track::OverviewLine(played, tableConverter());
        m_map->DrawTrackPolyline(line.longitudes, line.latitudes, m_player->follow());
    }
    // The end of the drive, also when standing time at the end was skipped: its row and the
    // vehicle there.
    markRow(int(m_model->rows().size()) - 1, m_player->follow());
    // The dialog appears only for Completed, not for the other results that reach the end.
    if (r == TrackPlayer::TickResult::Completed)
        m_ctx.prompter.ask(tr("提示"), tr("轨迹播放完成！"), Prompter::Icon::Information, true);
}

// Chart clicks are ignored until playback has started.
void TfrmhistorLocus::seek(int row)
{
    if (!m_player->started())
        return;
    m_player->seek(row);
    markRow(row, false);
}

void TfrmhistorLocus::addresses()
{
    if (!m_map) {
        m_ctx.prompter.ask(tr("提示"), tr("地图未加载成功，无法获取位置信息！"),
                           Prompter::Icon::Information, true);
        return;
    }
    // Starts the pass over every row now in the table; its progress shows in m_addressProgress.
    m_addressPass->start(&m_model->rows());
}

void TfrmhistorLocus::showRow(const QModelIndex &index)
{
    if (!index.isValid() || !m_map)
        return;
    const RGps &row = m_model->rows()[index.row()];
    m_map->ShowVehicle(row, true, false);
    // The ticket is recorded before the lookup, so a reply that arrives at once still finds its
    // row.
    const quint64 ticket = AddressPass::nextTicket();
    m_rowLookUps.insert(ticket, index.row());
    m_ctx.addresses.LookUp(ticket, row.longitude, row.latitude);
}

void TfrmhistorLocus::exportCsv()
{
    CsvTable table;
    table.header = m_model->titles();
    // The workbook export writes these as numbers and date-times.
    for (int c = 0; c < Track::ColumnCount; ++c) {
        using T = CsvTable::CellType;
        // Time is typed as a date-time; number, speed, longitude and latitude are numbers;
        // everything else is text.
        table.types.append(c == Track::Time ? T::DateTime
                           : c == Track::Number || c == Track::Speed || c == Track::Longitude || c == Track::Latitude
                               ? T::Number
                               : T::Text);
    }
    table.rowCount = m_model->rows().size();
    // The lambda reads the model while ExportCsv runs and is not kept after it returns.
    table.row = [this](qsizetype r, QStringList &cells) {
        for (int c = 0; c < Track::ColumnCount; ++c)
            cells.append(m_model->cellText(int(r), c));
    };
    ExportCsv(m_ctx.prompter, table, true);
}

void TfrmhistorLocus::exportGpx()
{
    QString name = m_ctx.prompter.saveFileName(tr("导出..."), QString(),
                                               tr("GPX 文件(*.gpx)|*.gpx"));
    if (name.isEmpty())
        return;
    if (FileExtension(name) != QLatin1String("gpx"))
        name += QStringLiteral(".gpx");
    // Any answer other than Yes keeps the existing file.
    if (QFileInfo::exists(name)
        && m_ctx.prompter.ask(tr("提示"), tr("文件已经存在，确认覆盖吗？"), Prompter::Icon::Question,
                              false)
               != Prompter::Answer::Yes)
        return;
    const QVector<RGps> &rows = m_model->rows();
    // The GPX title is the first row's plate and time, or empty when there are no rows.
    const QString title =
        rows.isEmpty() ? QString()
                       : rows.first().plate + QLatin1Char(' ') + LocalStamp::format(rows.first().gpsTime);
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
    // write leaves any existing file untouched.
    QSaveFile file(name);
    if (!file.open(QIODevice::WriteOnly) || !Track::WriteGpx(file, rows, title) || !file.commit()) {
        m_ctx.prompter.inform(tr("提示"), tr("导出失败：") + file.errorString(),
                              Prompter::Icon::Warning);
        return;
    }
    m_ctx.prompter.inform(tr("提示"), tr("导出完成"), Prompter::Icon::Question);
}

void TfrmhistorLocus::closeEvent(QCloseEvent *event)
{
    m_query.cancel();
    m_playTimer.stop();
    // clearTrack also stops the overview timer and the address pass; the window is then deleted
    // because WA_DeleteOnClose is set.
    clearTrack();
    QWidget::closeEvent(event);
}
