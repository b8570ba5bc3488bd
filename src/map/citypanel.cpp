/*
 * Shows a PlaceTree as a tree widget with a search row above it. LoadPlaces rebuilds the tree and
 * m_items, which maps each place index to its item. search() asks the PlaceTree for the next match
 * and selects that item. Every current-item change or double-click goes through centreOn, which
 * emits centreRequested when the place has a centre.
 */
#include "map/citypanel.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {
// Each item keeps its place index under this role; placeOf reads it back.
constexpr int kPlaceRole = Qt::UserRole + 1;
}

CityPanel::CityPanel(QWidget *parent) : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 2);
    auto *row = new QHBoxLayout;
    m_search = new QLineEdit(this);
    m_search->setObjectName(QStringLiteral("placeSearch"));
    m_search->setPlaceholderText(tr("地名或拼音首字母"));
    m_button = new QPushButton(tr("确定"), this);
    row->addWidget(m_search, 1);
    row->addWidget(m_button);
    layout->addLayout(row);
    m_tree = new QTreeWidget(this);
    m_tree->setObjectName(QStringLiteral("placeTree"));
    m_tree->setHeaderHidden(true);
    m_tree->setUniformRowHeights(true);
    layout->addWidget(m_tree, 1);

    connect(m_button, &QPushButton::clicked, this, &CityPanel::search);
    connect(m_search, &QLineEdit::returnPressed, this, &CityPanel::search);
    connect(m_tree, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem *current) { centreOn(current); });
    connect(m_tree, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem *item) { centreOn(item); });
}

void CityPanel::LoadPlaces()
{
    m_places.loadBuiltIn();
    LoadPlaces(QByteArray()); // builds the tree from what was read
}

void CityPanel::LoadPlaces(const QByteArray &gbkText)
{
    // A null array only rebuilds the tree from the places already loaded; an empty but non-null
    // one is still handed to load.
    if (!gbkText.isNull())
        m_places.load(gbkText);
    // Blocks currentItemChanged while the tree is cleared and refilled, so the rebuild does not
    // emit centreRequested.
    const QSignalBlocker quiet(m_tree);
    m_tree->clear();
    m_items.assign(size_t(m_places.size()), nullptr);
    // Places with children show a folder, the others a plain page.
    const QIcon branch = style()->standardIcon(QStyle::SP_DirIcon);
    const QIcon leaf = style()->standardIcon(QStyle::SP_FileIcon);
    // Relies on treeOrder listing a parent before its children, because a child's item is created
    // under m_items[parent], which must already be set.
    for (const int index : m_places.treeOrder()) {
        const PlaceTree::Place &p = m_places.place(index);
        QTreeWidgetItem *item = p.parent < 0 ? new QTreeWidgetItem(m_tree)
                                             : new QTreeWidgetItem(m_items[size_t(p.parent)]);
        item->setText(0, p.name);
        item->setData(0, kPlaceRole, index);
        item->setIcon(0, p.children.empty() ? leaf : branch);
        m_items[size_t(index)] = item;
    }
    if (m_tree->topLevelItemCount() > 0)
        m_tree->topLevelItem(0)->setExpanded(true);
}

int CityPanel::placeOf(const QTreeWidgetItem *item) const
{
    return item ? item->data(0, kPlaceRole).toInt() : -1;
}

void CityPanel::centreOn(QTreeWidgetItem *item)
{
    if (const auto centre = m_places.centreOf(placeOf(item)))
        Q_EMIT centreRequested(centre->lon, centre->lat);
}

void CityPanel::search()
{
    const int found = m_places.searchNext(m_search->text());
    if (found < 0)
        return; // the selection stays; the next search starts at the top
    QTreeWidgetItem *item = m_items[size_t(found)];
    // The only selected and focused place; selecting it centres the map.
    m_tree->clearSelection();
    // setCurrentItem on the item that is already current emits no currentItemChanged, so the map
    // is centred directly here.
    if (m_tree->currentItem() == item)
        centreOn(item);
    m_tree->setCurrentItem(item);
    item->setSelected(true);
    m_tree->scrollToItem(item);
}
