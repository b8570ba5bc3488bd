/*
 * Builds a split panel with the picture list table on the left and a PicturePageView on the right,
 * both fed from the shared PictureListModel. Moving the current row reloads the page and queues
 * that row's picture, which the view hands to the page once it has finished loading.
 */
#include "terminal/picturepanel.h"

#include "net/picturelist.h"
#include "terminal/picturepage.h"
#include "terminal/picturepageview.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QSplitter>
#include <QTableView>

PicturePanel::PicturePanel(PictureListModel &pictures, const QString &pageFile, QWidget *parent)
    : QWidget(parent)
    , m_pictures(pictures)
    , m_list(new QTableView)
    , m_page(new PicturePageView(pageFile))
{
    m_list->setModel(&m_pictures);
    // The address column stays in the model for `entry(row)` but is not shown.
    m_list->setColumnHidden(PictureListModel::Address, true);
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Single selection with whole rows keeps one current row, and that row's picture is the only
    // one on the page.
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->verticalHeader()->setVisible(false);
    m_list->horizontalHeader()->setStretchLastSection(true);

    auto *splitter = new QSplitter(Qt::Horizontal, this);
    splitter->addWidget(m_list);
    splitter->addWidget(m_page);
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({220, 600});
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(splitter);

    // Losing the current row passes -1, which still reloads the page but adds no picture, so the
    // page ends up empty.
    connect(m_list->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex &current) { showRow(current.isValid() ? current.row() : -1); });
    // Shows the empty page before any row is focused.
    m_page->loadPage();
}

void PicturePanel::showRow(int row)
{
    // The page starts afresh for each focused row; the row's picture follows once it loaded.
    if (!m_page->loadPage() || row < 0 || row >= m_pictures.count())
        return;
    m_page->addPicture(PicturePage::fromListEntry(m_pictures.entry(row)));
}
