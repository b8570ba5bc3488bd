#pragma once

#include "map/placetree.h"

#include <QWidget>

class QLineEdit;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

// The panel "城市地图": the built-in places as a tree and a search field with "确定". Selecting
// or double-clicking a place asks for the map to be centred on it.
class CityPanel : public QWidget
{
    Q_OBJECT
public:
    explicit CityPanel(QWidget *parent = nullptr);

    // LoadPlaces: fills the tree (once, when the main window is made). A table that cannot be
    // read leaves the tree empty.
    void LoadPlaces(const QByteArray &gbkText);
    void LoadPlaces();

    QTreeWidget *tree() const { return m_tree; }
    QLineEdit *searchField() const { return m_search; }
    QPushButton *searchButton() const { return m_button; }
    const PlaceTree &places() const { return m_places; }
    // The place shown by a tree item.
    int placeOf(const QTreeWidgetItem *item) const;

Q_SIGNALS:
    // Centre the current map view here (WGS-84 degrees, no offset table).
    void centreRequested(double lon, double lat);

private:
    void search();
    void centreOn(QTreeWidgetItem *item);

    PlaceTree m_places;
    QTreeWidget *m_tree = nullptr;
    QLineEdit *m_search = nullptr;
    QPushButton *m_button = nullptr;
    std::vector<QTreeWidgetItem *> m_items; // by place index
};
