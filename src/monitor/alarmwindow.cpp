/*
 * Shows the alarms of an AlarmBook in a table with a toolbar and a context menu, plays the book's
 * alarm sounds through an AlarmSound, and fetches addresses for focused rows through an
 * AddressWorker. The constructor wires each toolbar and menu action to a book operation. It also
 * keeps the focused entry across model resets by matching terminal number and alarm text, and
 * forwards the book's sound requests to the sound object. Outstanding address look-ups are kept in
 * m_lookUps by ticket; a reply or a drop removes its ticket, and only replies whose ticket is
 * still known reach the book.
 */
#include "monitor/alarmwindow.h"

#include "fleet/addressworker.h"
#include "fleet/sinks.h"

#include <QAction>
#include <QAudioOutput>
#include <QCheckBox>
#include <QHeaderView>
#include <QMediaDevices>
#include <QMediaPlayer>
#include <QAudioDevice>
#include <QMenu>
#include <QTableView>
#include <QToolBar>
#include <QUrl>
#include <QVBoxLayout>
#include <QCoreApplication>

#include <memory>

namespace {


// Tickets start at 1 and only grow; the counter is a single static, so every window in the process
// draws from the same sequence.
quint64 nextTicket()
{
    static quint64 ticket = 0;
    return ++ticket;
}

} // namespace

// The environment is set here, before the sound's first play creates a player; a backend already
// named in the environment is left as it is.
void ChooseMediaBackend()
{
    if (qEnvironmentVariableIsEmpty("QT_MEDIA_BACKEND"))
        qputenv("QT_MEDIA_BACKEND", "ffmpeg");
}

MediaAlarmSound::MediaAlarmSound()
{
    ChooseMediaBackend();
}

MediaAlarmSound::~MediaAlarmSound()
{
    if (m_player)
        m_player->stop();
}

void MediaAlarmSound::play(const QString &file)
{
    // Without an audio device Qt 6.4's players write into a device that does not exist and
    // crash, so a machine without sound stays silent.
    if (QMediaDevices::defaultAudioOutput().isNull()) {
        // The flag is static, so the warning appears once per process however many alarms arrive.
        static bool told = false;
        if (!told)
            qWarning("alarm sound: no audio output device, alarms stay silent");
        told = true;
        return;
    }
    // The output and player are made on the first play that finds a device and are then kept for
    // later alarms.
    if (!m_player) {
        m_output = std::make_unique<QAudioOutput>();
        m_player = std::make_unique<QMediaPlayer>();
        m_player->setAudioOutput(m_output.get());
    }
    // Stop and close, then play the file once from the start.
    m_player->stop();
    // Clearing the source first makes the player load the file anew even when the same alarm file
    // plays twice in a row, so each request starts from the beginning.
    m_player->setSource(QUrl());
    m_player->setSource(QUrl::fromLocalFile(file));
    m_player->setLoops(1);
    m_player->play();
}

void MediaAlarmSound::stop()
{
    if (m_player)
        m_player->stop();
}

AlarmWindow::AlarmWindow(AlarmBook *book, Prompter &prompter, const Cipher &cipher, AlarmSound &sound,
                         AddressWorker *addresses, bool docked, Hooks hooks, QWidget *parent)
    : QWidget(parent, docked ? Qt::Widget : Qt::Window | Qt::WindowStaysOnTopHint), m_book(book),
      m_prompter(prompter), m_cipher(cipher), m_sound(sound), m_addresses(addresses), m_docked(docked),
      m_hooks(std::move(hooks))
{
    // The window becomes the book's parent, so the book is deleted with the window.
    m_book->setParent(this);
    setObjectName(QStringLiteral("alarmWindow"));
    setWindowTitle(tr("报警信息"));
    // A docked window is sized by its host; only a separate window gets a starting size of 900 by
    // 320.
    if (!docked)
        resize(900, 320);

    m_toolBar = new QToolBar(this);
    m_selectAll = new QCheckBox(tr("全选"), m_toolBar);
    m_toolBar->addWidget(m_selectAll);
    connect(m_selectAll, &QCheckBox::toggled, m_book, &AlarmBook::setAllTicked);
    QAction *preview = m_toolBar->addAction(tr("打印预览"));
    preview->setVisible(false);
    addTool(QT_TR_NOOP("导出"), [this] { exportList(); });
    addTool(QT_TR_NOOP("停止声音"), [this] { m_book->StopSound(); });
    addTool(QT_TR_NOOP("全部解除"), [this] { m_book->CancelAll(); });
    addTool(QT_TR_NOOP("单车解除"), [this] { m_book->CancelFocused(focusedRow()); });
    addTool(QT_TR_NOOP("全部清除"), [this] { m_book->ClearAll(); });
    addTool(QT_TR_NOOP("语音调度"), [this] { dispatch(); });

    m_list = new QTableView(this);
    m_list->setObjectName(QStringLiteral("alarmList"));
    m_list->setModel(m_book);
    // The book drops its oldest entries past its bound, at times in one reset: the focused
    // entry, when it stays, stays focused.
    auto focused = std::make_shared<std::pair<QString, QString>>();
    connect(m_book, &QAbstractItemModel::modelAboutToBeReset, this, [this, focused] {
        const int row = focusedRow();
        *focused = row >= 0 ? std::make_pair(m_book->entry(row).terminalNo, m_book->entry(row).alarmText)
                            : std::make_pair(QString(), QString());
    });
    connect(m_book, &QAbstractItemModel::modelReset, this, [this, focused] {
        if (focused->first.isEmpty())
            return;
        for (int r = 0; r < m_book->count(); ++r) {
            const AlarmEntry &e = m_book->entry(r);
            // Only the first entry matching both terminal number and alarm text takes the focus;
            // if the entry was dropped, nothing is selected.
            if (e.terminalNo == focused->first && e.alarmText == focused->second) {
                m_list->selectionModel()->setCurrentIndex(
                    m_book->index(r, AlarmBook::Plate), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
                break;
            }
        }
        // Clearing it keeps a later reset, made with no focused row, from restoring this old
        // entry.
        focused->first.clear();
    });
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->verticalHeader()->hide();
    m_list->verticalHeader()->setDefaultSectionSize(20);
    QHeaderView *header = m_list->horizontalHeader();
    // Columns in display order; the first of the two address columns stays hidden.
    for (int visual = 0; visual < AlarmBook::kDisplayOrder.size(); ++visual)
        header->moveSection(header->visualIndex(AlarmBook::kDisplayOrder[visual]), visual);
    for (int c = 0; c < AlarmBook::ColumnCount; ++c)
        m_list->setColumnHidden(c, AlarmBook::isColumnHidden(c));
    header->setStretchLastSection(true);
    header->setSortIndicatorShown(true);
    // With column -1 no arrow shows until the book itself sorts.
    header->setSortIndicator(-1, Qt::AscendingOrder);
    connect(header, &QHeaderView::sectionClicked, this, [this, header](int column) {
        // "序号" does not sort; the indicator the header moved goes back in both cases.
        if (column != AlarmBook::Number)
            m_book->headerClicked(column);
        // The indicator is set from the book's sort state rather than the header's own toggling,
        // so the arrow always matches the list's real order.
        header->setSortIndicator(m_book->sortColumn(), m_book->sortOrder());
    });
    m_list->setColumnWidth(AlarmBook::Number, 60);
    m_list->setColumnWidth(AlarmBook::GpsTime, 140);
    m_list->setColumnWidth(AlarmBook::Alarm, 160);
    connect(m_list->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex &current) { rowFocused(current.row()); });
    connect(m_list, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex &index) {
        // Without a map hook the book receives a null map.
        m_book->ShowOnMap(index.row(), m_hooks.map ? m_hooks.map() : nullptr);
    });

    // Context menu; the hidden items do what their visible twins do.
    m_menu = new QMenu(this);
    // Entries are known by their Chinese captions and show them in the window's language.
    auto menuItem = [this](const char *caption, std::function<void()> run, bool visible = true) {
        QAction *a = m_menu->addAction(tr(caption));
        a->setVisible(visible);
        connect(a, &QAction::triggered, this, std::move(run));
        m_actions.insert(QStringLiteral("menu:") + QString::fromUtf8(caption), a);
        return a;
    };
    menuItem(QT_TR_NOOP("解除选择车辆"), [this] { m_book->CancelFocused(focusedRow()); }, false);
    menuItem(QT_TR_NOOP("解除全部车辆"), [this] { m_book->CancelAll(); });
    menuItem(QT_TR_NOOP("单车解除"), [this] { m_book->CancelFocused(focusedRow()); });
    menuItem(QT_TR_NOOP("清楚全部"), [this] { m_book->ClearAll(); }, false);
    QAction *editor = menuItem(QT_TR_NOOP("车辆属性"), [this] {
        const int row = focusedRow();
        if (row >= 0 && m_hooks.vehicleEditor)
            m_hooks.vehicleEditor(m_book->entry(row).plate);
    });
    // Without an editor hook the item stays visible but disabled, and its tooltip says so.
    if (!m_hooks.vehicleEditor) {
        editor->setEnabled(false);
        editor->setToolTip(tr("该功能尚未提供"));
        m_menu->setToolTipsVisible(true);
    }
    m_list->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_list, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &pos) { m_menu->popup(m_list->viewport()->mapToGlobal(pos)); });

    connect(m_book, &AlarmBook::soundRequested, this, [this](const QString &file) { m_sound.play(file); });
    connect(m_book, &AlarmBook::soundStopRequested, this, [this] { m_sound.stop(); });
    if (m_addresses) {
        // A reply whose ticket is unknown, because it was dropped or was never asked by this
        // window, is ignored. The address goes to the book by terminal number and position rather
        // than by row, so a resorted or trimmed list cannot misplace it.
        connect(m_addresses, &AddressWorker::lookedUp, this, [this](quint64 ticket, const QString &address) {
            const auto it = m_lookUps.constFind(ticket);
            if (it == m_lookUps.cend())
                return;
            m_book->setAddress(it->terminalNo, it->longitude, it->latitude, address);
            m_lookUps.erase(it);
        });
        // Not answered: the row may ask again when it is focused next.
        connect(m_addresses, &AddressWorker::lookUpDropped, this, [this](quint64 ticket) { m_lookUps.remove(ticket); });
    }

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_toolBar);
    layout->addWidget(m_list, 1);
}

AlarmWindow::~AlarmWindow()
{
    // The sound belongs to the main window; an alarm that still plays stops with its list.
    m_sound.stop();
}

QAction *AlarmWindow::addTool(const char *caption, std::function<void()> run)
{
    QAction *a = m_toolBar->addAction(tr(caption));
    connect(a, &QAction::triggered, this, std::move(run));
    // Toolbar actions are stored under their untranslated caption, whatever language the window
    // shows.
    m_actions.insert(QString::fromUtf8(caption), a);
    return a;
}

int AlarmWindow::focusedRow() const
{
    const QModelIndex current = m_list->selectionModel()->currentIndex();
    // A current index past the book's count, left over after entries went, counts as no focus and
    // gives -1.
    return current.isValid() && current.row() < m_book->count() ? current.row() : -1;
}

void AlarmWindow::rowFocused(int row)
{
    // Nothing is asked for a row out of range, a row that already has an address, or when there is
    // no address worker.
    if (row < 0 || row >= m_book->count() || !m_book->entry(row).address.isEmpty() || !m_addresses)
        return;
    // The look-up runs on the address worker so that a slow address service cannot stop the
    // console; the row takes the address when it comes back.
    const AlarmEntry &e = m_book->entry(row);
    // A request for the same terminal at the same coordinates is already outstanding; a moved
    // vehicle asks again.
    for (const LookUp &l : std::as_const(m_lookUps))
        if (l.terminalNo == e.terminalNo && l.longitude == e.longitude && l.latitude == e.latitude)
            return; // already asked
    // kMaxLookUps bounds the requests still waiting; past it, focusing the row does nothing for
    // now.
    if (m_lookUps.size() >= kMaxLookUps)
        return; // the row asks when it is focused again
    // The ticket is recorded before the request goes out, so the reply finds it whenever it
    // arrives.
    const quint64 ticket = nextTicket();
    m_lookUps.insert(ticket, LookUp{e.terminalNo, e.longitude, e.latitude});
    m_addresses->LookUp(ticket, e.longitude, e.latitude);
}

void AlarmWindow::exportList()
{
    m_book->Export(m_prompter);
}

void AlarmWindow::dispatch()
{
    QString text;
    // Without a dispatch-dialog hook, accepted is false and the text stays empty, yet the book is
    // still called with that result.
    const bool accepted = m_hooks.dispatchDialog && m_hooks.dispatchDialog(text);
    m_book->DispatchToTicked(accepted, text, m_cipher);
}
