/*
 * Joins a CaptureList model and a PicturePageView in one top-level window that deletes itself on
 * close. Requests, statuses and arriving pictures go to the model first; a picture the model hands
 * back is passed on to the page, and each new request shows and raises the window.
 */
#include "terminal/photowindow.h"

#include "terminal/picturepageview.h"

#include <QHeaderView>
#include <QLabel>
#include <QSplitter>
#include <QTableView>
#include <QVBoxLayout>
#include <QShortcut>

namespace {

// Puts a caption label over the content; stretch 1 gives the content all the spare height.
QWidget *titled(const QString &title, QWidget *content, QWidget *parent)
{
    auto *pane = new QWidget(parent);
    auto *layout = new QVBoxLayout(pane);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    layout->addWidget(new QLabel(title, pane));
    layout->addWidget(content, 1);
    return pane;
}

} // namespace

PhotoWindow::PhotoWindow(const Clock &clock, const QString &pageFile, QWidget *over)
    : QWidget(nullptr)
    , m_requests(clock, this)
    , m_list(new QTableView)
    , m_page(new PicturePageView(pageFile))
{
    setAttribute(Qt::WA_DeleteOnClose);
    // Esc closes it, as it does a dialog.
    new QShortcut(QKeySequence(Qt::Key_Escape), this, this, &QWidget::close);
    setWindowTitle(tr("图像抓拍"));

    m_list->setModel(&m_requests);
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->verticalHeader()->setVisible(false);
    m_list->horizontalHeader()->setStretchLastSection(true);
    m_list->setColumnWidth(CaptureList::Name, 104);
    m_list->setColumnWidth(CaptureList::Start, 62);
    m_list->setColumnWidth(CaptureList::Finish, 62);

    auto *splitter = new QSplitter(Qt::Horizontal, this);
    splitter->addWidget(titled(tr("  任务列表："), m_list, splitter));
    splitter->addWidget(titled(tr("  图像浏览"), m_page, splitter));
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({345, 376});
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addWidget(splitter);

    resize(721, 619);
    // Centred on the frame of `over`; without it the system places the window.
    if (over) {
        QRect frame(QPoint(), size());
        frame.moveCenter(over->frameGeometry().center());
        move(frame.topLeft());
    }
    // The page starts loading here; pictures added before it finishes are queued by the view and
    // run once it loads.
    m_page->loadPage();
}

void PhotoWindow::AddCaptureRequest(const QString &name, const QString &key)
{
    m_requests.AddCaptureRequest(name, key);
    show();
    raise();
    activateWindow();
}

QDateTime PhotoWindow::PictureArrived(const QString &terminalNo, const QString &address, int channel)
{
    std::optional<PagePicture> picture;
    // The page gets a picture only when the model fills `picture`; the model's time is returned
    // either way.
    const QDateTime now = m_requests.PictureArrived(terminalNo, address, channel, &picture);
    if (picture)
        m_page->addPicture(*picture);
    return now;
}

void PhotoWindow::SetCaptureStatus(const QString &key, const QString &text)
{
    m_requests.SetCaptureStatus(key, text);
}
