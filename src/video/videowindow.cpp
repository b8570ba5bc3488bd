/*
 * Builds the "视频播放" window. A fixed-width tab column holds the live-video and recordings controls,
 * beside a video area of four VideoPanes that are placed by hand through video::LayoutPanes. A
 * pane's "opened" message starts its time in CloseRule, and any other message clears it. A
 * one-second timer ticks the rule, closes the panes whose time is over and shows countdowns in
 * their last seconds. Pane 0's engine serves every history query and download, whose signals fill
 * the list, status line and progress bar. The menus act on m_selected. Opening and querying do
 * nothing until setVehicle has given a video number.
 */
#include "video/videowindow.h"

#include "app/clock.h"
#include "app/prompter.h"
#include "video/videopane.h"

#include <QCoreApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateEdit>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QFormLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QTabWidget>
#include <QTimeEdit>
#include <QTimer>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>

#include <utility>

namespace {

// The old control wanted these integers; the engine takes and ignores them.
constexpr int kOpenReserved = 5556;
// Translated under the "VideoWindow" context, like the window's own tr() strings, and handed to
// Prompter as "caption|pattern" pairs.
QString recordingFilter()
{
    return QCoreApplication::translate("VideoWindow", "全部文件|*.*|视频文件|*.vdo");
}

} // namespace

VideoWindow::VideoWindow(const QString &appFolder, const Clock &clock, Prompter &prompter, QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::WindowStaysOnTopHint)
    , m_appFolder(appFolder)
    , m_clock(clock)
    , m_prompter(prompter)
    , m_settings(video::ReadServerSettings(appFolder))
    , m_close(clock)
{
    setObjectName(QStringLiteral("videoWindow"));
    setWindowTitle(tr("视频播放"));
    resize(1100, 640);
    QString problem;
    // A failed initialization does not stop the window: the reason is shown as a label on the live
    // tab further down.
    VideoEngine::Initialize(&problem);

    auto *top = new QHBoxLayout(this);
    m_tabs = new QTabWidget(this);
    m_tabs->setFixedWidth(320);
    top->addWidget(m_tabs);

    // Live video.
    auto *live = new QWidget(m_tabs);
    auto *form = new QFormLayout(live);
    m_plate = new QLineEdit(live);
    m_plate->setReadOnly(true);
    form->addRow(tr("车牌号："), m_plate);
    m_deviceType = new QComboBox(live);
    // Index 0 is mdvr and index 1 is n9m; setVehicle and openOn depend on this order.
    m_deviceType->addItems({QStringLiteral("mdvr"), QStringLiteral("n9m")});
    form->addRow(QString(), m_deviceType);
    m_camera = new QComboBox(live);
    // Index 0 opens channels 0 to 3 on the four panes. Index k opens channel k - 1 on the selected
    // pane (see openVideo).
    m_camera->addItems({tr("全部摄像头"), tr("第一路摄像头"), tr("第二路摄像头"),
                        tr("第三路摄像头"), tr("第四路摄像头"), tr("第五路摄像头"),
                        tr("第六路摄像头")});
    form->addRow(tr("视频通道号："), m_camera);
    m_minutes = new QSpinBox(live);
    m_minutes->setRange(1, 5);
    // This matches CloseRule's starting value of 1, so the rule agrees with the box before any
    // change.
    m_minutes->setValue(1);
    form->addRow(tr("默认播放时长（分）："), m_minutes);
    // A new length also applies to panes already open, because tick() and secondsLeft() read the
    // minutes each time.
    connect(m_minutes, &QSpinBox::valueChanged, this, [this](int v) { m_close.setPlayMinutes(v); });
    auto *open = new QPushButton(tr("打开视频"), live);
    connect(open, &QPushButton::clicked, this, &VideoWindow::openVideo);
    form->addRow(open);
    auto *closeAllButton = new QPushButton(tr("全部关闭视频"), live);
    connect(closeAllButton, &QPushButton::clicked, this, &VideoWindow::closeAll);
    form->addRow(closeAllButton);
    if (!problem.isEmpty())
        form->addRow(new QLabel(tr("视频组件不可用：%1").arg(problem), live));
    m_tabs->addTab(live, tr("实时视频"));

    // Stored recordings.
    auto *hist = new QWidget(m_tabs);
    auto *hl = new QVBoxLayout(hist);
    auto *hf = new QFormLayout;
    m_date = new QDateEdit(hist);
    m_date->setCalendarPopup(true);
    m_date->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
    hf->addRow(tr("查询日期："), m_date);
    m_from = new QTimeEdit(QTime(0, 0), hist);
    m_from->setDisplayFormat(QStringLiteral("HH:mm:ss"));
    hf->addRow(tr("开始时间："), m_from);
    m_to = new QTimeEdit(QTime(12, 0), hist);
    m_to->setDisplayFormat(QStringLiteral("HH:mm:ss"));
    hf->addRow(tr("结束时间："), m_to);
    hl->addLayout(hf);
    auto *query = new QPushButton(tr("查询"), hist);
    connect(query, &QPushButton::clicked, this, &VideoWindow::queryHistory);
    hl->addWidget(query);
    m_history = new QTreeWidget(hist);
    m_history->setObjectName(QStringLiteral("historyList"));
    m_history->setRootIsDecorated(false);
    m_history->setHeaderLabels({tr("通道号"), tr("时间段"), tr("文件名")});
    m_history->headerItem()->setToolTip(1, tr("拖动可改变位置"));
    m_history->headerItem()->setToolTip(2, tr("拖动可改变位置"));
    m_history->header()->setSectionsMovable(true);
    m_history->setContextMenuPolicy(Qt::CustomContextMenu);
    hl->addWidget(m_history, 1);
    m_historyStatus = new QLabel(hist);
    m_historyStatus->setWordWrap(true);
    hl->addWidget(m_historyStatus);
    m_progress = new QProgressBar(hist);
    m_progress->hide();
    hl->addWidget(m_progress);
    m_tabs->addTab(hist, tr("历史视频查询"));

    // The video area: the panes are placed by hand (see layoutPanes).
    m_area = new QWidget(this);
    m_area->setObjectName(QStringLiteral("videoArea"));
    m_area->setMinimumSize(320, 240);
    // The panes are in no layout, so the area's resize events must lay them out again.
    m_area->installEventFilter(this);
    top->addWidget(m_area, 1);
    for (int i = 0; i < video::PaneCount; ++i) {
        auto *p = new VideoPane(i, m_area);
        m_panes[i] = p;
        connect(p, &VideoPane::clicked, this, &VideoWindow::selectPane);
        connect(p, &VideoPane::doubleClicked, this, &VideoWindow::toggleSinglePane);
        // The pane has already emitted clicked, so the menu's actions find it selected.
        connect(p, &VideoPane::menuRequested, this, [this](int, const QPoint &pos) { m_paneMenu->popup(pos); });
        connect(&p->engine(), &VideoEngine::openVideoMessage, this, [this, i](const QString &, int message, int) {
            // A failure or stop clears the pane's close time, so its countdown disappears.
            if (message != VideoEngine::VideoOpened) {
                m_close.reset(i);
                updateCountdowns();
                return;
            }
            m_close.opened(i);
            // The timer runs only while some pane is open; tickClose and closeAll stop it.
            if (!m_closeTimer->isActive())
                m_closeTimer->start();
        });
        // The text goes out through the engine's own statusText signal, so the pane shows it. A
        // finish without error clears the recording text that startRecording put there.
        connect(&p->engine(), &VideoEngine::recordingFinished, this, [p](const QString &path, const QString &error) {
            if (!error.isEmpty())
                Q_EMIT p->engine().statusText(tr("录像停止：%1").arg(error));
            else if (!path.isEmpty())
                Q_EMIT p->engine().statusText(QString());
        });
    }
    m_panes[0]->setSelected(true);

    // Only pane 0's engine carries history and downloads; queryHistory and downloadRow use the
    // same one.
    VideoEngine &first = m_panes[0]->engine();
    connect(&first, &VideoEngine::historyReady, this, [this](const QString &, const QString &error) {
        if (!error.isEmpty()) {
            m_historyStatus->setText(error);
            m_prompter.inform(tr("提示"), error, Prompter::Icon::Warning);
            return;
        }
        // The rows come from historyResult() and are appended after any rows already in the list.
        const QList<video::HistoryRow> rows = video::ParseHistoryResult(m_panes[0]->engine().historyResult());
        for (const video::HistoryRow &r : rows)
            new QTreeWidgetItem(m_history, {r.channel, r.timeRange, r.fileName});
        m_historyStatus->setText(tr("查到 %1 个录像").arg(rows.size()));
        Q_EMIT historyRowsAdded(int(rows.size()));
    });
    connect(&first, &VideoEngine::downloadProgress, this, [this](qint64 received, qint64 total) {
        m_progress->show();
        // With an unknown total, the range 0..0 shows a busy bar. Otherwise the value is per
        // mille: 250 of 1000 bytes gives 250.
        m_progress->setRange(0, total > 0 ? 1000 : 0);
        if (total > 0)
            m_progress->setValue(int(received * 1000 / total));
    });
    connect(&first, &VideoEngine::downloadFinished, this, [this](const QString &path, const QString &error) {
        m_progress->hide();
        // Reading and clearing the flag together means one cancel silences only its own finish.
        const bool stopped = std::exchange(m_stoppingDownload, false);
        m_historyStatus->setText(error.isEmpty() ? tr("已下载到 %1").arg(QDir::toNativeSeparators(path))
                                                 : error);
        Q_EMIT downloadDone(path, error);
        // A download stopped from the menu still shows its error in the status line, but opens no
        // dialog.
        if (!error.isEmpty() && !stopped)
            m_prompter.inform(tr("提示"), error, Prompter::Icon::Warning);
    });

    m_closeTimer = new QTimer(this);
    m_closeTimer->setInterval(1000);
    connect(m_closeTimer, &QTimer::timeout, this, &VideoWindow::tickClose);

    buildPaneMenu();
    buildHistoryMenu();
}

VideoWindow::~VideoWindow()
{
    // Nothing waits here (a logout closes every window at once): the pipelines end on the
    // engine's pool, which the program waits for as it ends. A download is dropped with its
    // engine, without a word.
    stopTalk();
    for (VideoPane *p : m_panes)
        p->engine().closeVideo();
}

void VideoWindow::setVehicle(const QString &plate, const QString &videoNo)
{
    m_plate->setText(plate);
    m_videoNo = videoNo.trimmed();
    // A 10-character number preselects "n9m".
    m_deviceType->setCurrentIndex(video::IsN9m(m_videoNo) ? 1 : 0);
}

void VideoWindow::showCentered()
{
    // Without a primary screen the window shows wherever it already is.
    if (QScreen *screen = QGuiApplication::primaryScreen()) {
        QRect r = frameGeometry();
        r.moveCenter(screen->availableGeometry().center());
        move(r.topLeft());
    }
    show();
    raise();
}

void VideoWindow::showEvent(QShowEvent *event)
{
    // A restore from the task bar (a spontaneous show) leaves the date chosen and the running
    // panes' close times alone.
    if (!event->spontaneous()) {
        // A shown window starts with today's date and no close times; closeEvent closed every pane
        // before hiding it.
        m_date->setDate(m_clock.now().date());
        m_close.resetAll();
        updateCountdowns();
    }
    // The area may have changed size while the window was hidden.
    layoutPanes();
    QWidget::showEvent(event);
}

void VideoWindow::closeEvent(QCloseEvent *event)
{
    closeAll();
    stopTalk();
    // The close is refused and the window hidden, so the same window is shown again later. Video
    // and talk are stopped first, so nothing runs hidden.
    event->ignore();
    hide();
}

void VideoWindow::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layoutPanes();
}

bool VideoWindow::eventFilter(QObject *watched, QEvent *event)
{
    // The base result is returned, so the resize still reaches the area.
    if (watched == m_area && event->type() == QEvent::Resize)
        layoutPanes();
    return QWidget::eventFilter(watched, event);
}

void VideoWindow::layoutPanes()
{
    const auto geometry = video::LayoutPanes(m_area->size(), m_single, m_selected);
    for (int i = 0; i < video::PaneCount; ++i) {
        m_panes[i]->setGeometry(geometry[i].rect);
        m_panes[i]->setVisible(geometry[i].visible);
        // The frames are marked again, because in single-pane mode only the selected pane is
        // visible.
        m_panes[i]->setSelected(i == m_selected);
    }
}

void VideoWindow::selectPane(int pane)
{
    if (pane < 0 || pane >= video::PaneCount)
        return;
    m_selected = pane;
    for (int i = 0; i < video::PaneCount; ++i)
        m_panes[i]->setSelected(i == pane);
}

void VideoWindow::toggleSinglePane(int pane)
{
    // Double-clicking pane 2 among four shows it alone; a second double click brings back all
    // four.
    m_single = !m_single;
    selectPane(pane);
    layoutPanes();
}

void VideoWindow::openOn(int pane, int channel)
{
    VideoEngine &e = m_panes[pane]->engine();
    // The old video is closed and its close time cleared. A new time starts only when this open
    // reports message 0, so the old time cannot close the new video.
    e.closeVideo();
    m_close.reset(pane);
    m_panes[pane]->setCountdown(-1);
    e.openDevice(video::DeviceTypeCode(m_deviceType->currentIndex() == 1), QStringLiteral("车牌1"), m_videoNo,
                 kOpenReserved, m_settings.host, m_settings.port);
    e.playChannel(channel, 1);
}

void VideoWindow::openVideo()
{
    if (m_videoNo.isEmpty())
        return;
    const int k = m_camera->currentIndex();
    // A single camera opens channel k - 1 on the selected pane only.
    if (k >= 1) {
        openOn(m_selected, k - 1);
        return;
    }
    // "All cameras" leaves single-pane mode, so the four panes it fills are all visible; pane i
    // gets channel i.
    if (m_single) {
        m_single = false;
        layoutPanes();
    }
    for (int i = 0; i < video::PaneCount; ++i)
        openOn(i, i);
}

void VideoWindow::closePane(int pane)
{
    m_panes[pane]->engine().closeVideo();
    m_close.reset(pane);
    m_panes[pane]->setCountdown(-1);
}

void VideoWindow::closeAll()
{
    for (int i = 0; i < video::PaneCount; ++i)
        closePane(i);
    m_closeTimer->stop();
}

void VideoWindow::tickClose()
{
    // tick() has already cleared these panes' close times, so only the engines are closed here,
    // and each pane gets a text naming the play length.
    for (int pane : m_close.tick()) {
        m_panes[pane]->engine().closeVideo();
        Q_EMIT m_panes[pane]->engine().statusText(
            tr("已播放 %1 分钟，视频已关闭").arg(m_close.playMinutes()));
    }
    updateCountdowns();
    // With no pane left open, the timer stops until the next opened message.
    if (!m_close.anyOpen())
        m_closeTimer->stop();
}

void VideoWindow::updateCountdowns()
{
    for (int i = 0; i < video::PaneCount; ++i) {
        const int left = m_close.secondsLeft(i);
        // Countdowns show only in the last CountdownSeconds: 25 seconds left hides it (-1), and 7
        // shows 7.
        m_panes[i]->setCountdown(left >= 0 && left <= video::CountdownSeconds ? left : -1);
    }
}

void VideoWindow::talk()
{
    // One microphone: a talk started from another pane ends first.
    stopTalk();
    VideoEngine &e = m_panes[m_selected]->engine();
    // The pane's sound is switched on with the talk and stays on after it, because setSound keeps
    // its setting.
    e.setSound(true);
    // The type code comes from the number's length, not from the combo box, and the number serves
    // as both display name and device id.
    e.openTalk(video::DeviceTypeCode(m_videoNo), m_videoNo, m_videoNo, 0, m_settings.host, m_settings.port);
}

void VideoWindow::stopTalk()
{
    for (VideoPane *p : m_panes)
        if (p->engine().isTalking())
            p->engine().endTalk(m_videoNo);
}

bool VideoWindow::isTalking() const
{
    for (VideoPane *p : m_panes)
        if (p->engine().isTalking())
            return true;
    return false;
}

void VideoWindow::queryHistory()
{
    if (m_videoNo.isEmpty())
        return;
    // Pane 0's video is closed before its engine is pointed at this device for the query.
    closePane(0);
    VideoEngine &e = m_panes[0]->engine();
    e.openDevice(video::DeviceTypeCode(m_videoNo), QString(), m_videoNo, kOpenReserved, m_settings.host,
                 m_settings.port);
    e.prepareHistoryQuery();
    m_historyStatus->setText(tr("正在查询……"));
    e.queryRecordings(m_videoNo, m_date->date(), m_from->time(), m_to->time());
}

void VideoWindow::downloadRow(int row)
{
    QTreeWidgetItem *item = m_history->topLevelItem(row);
    if (!item)
        return;
    VideoEngine &e = m_panes[0]->engine();
    e.openDevice(video::DeviceTypeCode(m_videoNo), QString(), m_videoNo, kOpenReserved, m_settings.host,
                 m_settings.port);
    // Column 2 holds the file name, which is saved into the record folder; the status changes only
    // if the download started.
    if (e.download(item->text(2), m_settings.recordFolder))
        m_historyStatus->setText(tr("正在下载 %1").arg(item->text(2)));
}

void VideoWindow::replayRow(int row)
{
    QTreeWidgetItem *item = m_history->topLevelItem(row);
    if (!item)
        return;
    VideoEngine &e = m_panes[m_selected]->engine();
    e.closeVideo();
    // The replay runs on the selected pane, so that pane's close time is cleared and cannot close
    // the replay.
    m_close.reset(m_selected);
    e.openDevice(video::DeviceTypeCode(m_videoNo), QString(), m_videoNo, kOpenReserved, m_settings.host,
                 m_settings.port);
    e.playRecording(item->text(2), 0, 1);
}

void VideoWindow::playLocalFile()
{
    const QString file = m_prompter.openFileName(tr("回放本地文件"), recordingFilter());
    if (file.isEmpty())
        return;
    VideoEngine &e = m_panes[m_selected]->engine();
    // A local file is not live video, so the automatic close and its countdown are cleared for
    // this pane.
    m_close.reset(m_selected);
    m_panes[m_selected]->setCountdown(-1);
    e.playRecording(file, 121, 0);
}

void VideoWindow::snapshot()
{
    QString path = m_prompter.saveFileName(tr("抓图"), QString(), tr("图片|*.bmp|PNG 图片|*.png"));
    if (path.isEmpty())
        return;
    // A PNG name is kept; anything else gets ".bmp", so "shot.jpg" becomes "shot.jpg.bmp".
    if (QFileInfo(path).suffix().compare(QLatin1String("png"), Qt::CaseInsensitive) != 0)
        path = video::WithExtension(path, QStringLiteral("bmp"));
    VideoEngine &e = m_panes[m_selected]->engine();
    if (!e.snapshot(path, 0)) {
        m_prompter.inform(tr("提示"), tr("没有图像可以保存，或文件无法写入。"),
                          Prompter::Icon::Warning);
        return;
    }
    // The saved picture opens in the system's default viewer.
    QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

void VideoWindow::startRecording()
{
    // The suggested name is the video number, "_" and the clock's time to the second, inside the
    // last record folder.
    const QString suggested = QDir(m_settings.recordFolder)
                                  .filePath(m_videoNo + QLatin1Char('_')
                                            + m_clock.now().toString(QStringLiteral("yyyyMMddHHmmss"))
                                            + QStringLiteral(".vdo"));
    QString path = m_prompter.saveFileName(tr("录像"), suggested, recordingFilter());
    if (path.isEmpty())
        return;
    path = video::WithExtension(path, QStringLiteral("vdo"));
    const QString folder = QFileInfo(path).absolutePath();
    // The chosen folder becomes the new default and is written to conf.ini before recording
    // starts, even if the start then fails.
    QDir().mkpath(folder);
    m_settings.recordFolder = folder;
    video::WriteRecordFolder(m_appFolder, folder);
    VideoEngine &e = m_panes[m_selected]->engine();
    if (e.startRecording(path))
        Q_EMIT e.statusText(tr("录像中：%1").arg(QFileInfo(path).fileName()));
}

void VideoWindow::buildPaneMenu()
{
    m_paneMenu = new QMenu(this);
    auto add = [this](const QString &caption, auto slot) {
        QAction *a = m_paneMenu->addAction(caption);
        // Each action's object name is its caption, so it can be found by that caption.
        a->setObjectName(caption);
        connect(a, &QAction::triggered, this, slot);
    };
    // m_selected is read when an action fires, not when the menu is built.
    auto engine = [this]() -> VideoEngine & { return m_panes[m_selected]->engine(); };
    add(tr("回放本地文件"), [this] { playLocalFile(); });
    add(tr("声音开"), [engine] { engine().setSound(true); });
    add(tr("声音关"), [engine] { engine().setSound(false); });
    add(tr("暂停回放"), [engine] { engine().pausePlayback(true); });
    add(tr("恢复播放"), [engine] { engine().pausePlayback(false); });
    add(tr("停止回放"), [engine] { engine().stopPlayback(); });
    add(tr("抓图"), [this] { snapshot(); });
    add(tr("录像"), [this] { startRecording(); });
    add(tr("停止"), [engine] { engine().stopRecording(); });
    add(tr("对讲"), [this] { talk(); });
    add(tr("停止对讲"), [this] { stopTalk(); });
    add(tr("关闭"), [this] { closePane(m_selected); });
    add(tr("全部关闭"), [this] { closeAll(); });
}

void VideoWindow::buildHistoryMenu()
{
    m_historyMenu = new QMenu(this);
    auto add = [this](const QString &caption, auto slot) {
        QAction *a = m_historyMenu->addAction(caption);
        a->setObjectName(caption);
        connect(a, &QAction::triggered, this, slot);
    };
    // The row is -1 when nothing is current; topLevelItem(-1) is null, so downloadRow and
    // replayRow then return.
    auto row = [this] {
        QTreeWidgetItem *item = m_history->currentItem();
        return item ? m_history->indexOfTopLevelItem(item) : -1;
    };
    add(tr("下载"), [this, row] { downloadRow(row()); });
    add(tr("停止下载"), [this] {
        VideoEngine &e = m_panes[0]->engine();
        if (!e.isDownloading())
            return;
        // The flag is set before the cancel, so downloadFinished sees it even if it comes while
        // cancelDownload runs.
        m_stoppingDownload = true;
        e.cancelDownload();
    });
    add(tr("历史回放"), [this, row] { replayRow(row()); });
    add(tr("暂停回放"), [this] { m_panes[m_selected]->engine().pausePlayback(true); });
    add(tr("停止回放"), [this] { m_panes[m_selected]->engine().stopPlayback(); });
    add(tr("抓图"), [this] { snapshot(); });
    connect(m_history, &QWidget::customContextMenuRequested, this, [this](const QPoint &pos) {
        // The menu opens only over a current row, translated from viewport to screen coordinates.
        if (m_history->currentItem())
            m_historyMenu->popup(m_history->viewport()->mapToGlobal(pos));
    });
}
