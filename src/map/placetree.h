#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

// The built-in place table "city" (country, provinces, cities, districts) as a tree, with the
// rules of the city list: where selecting a place centres the map, and the search by name or
// pinyin initials that goes on after its last hit.
//
// Lines are "parent id,id,name,x,y[,...]" in GBK with CR LF; x and y are longitude and
// latitude in 1/360000 degree, "0" when unknown.
class PlaceTree
{
public:
    struct Place
    {
        QString name;
        QString id;
        QString parentId;
        QString x; // as read
        QString y;
        int parent = -1; // index, -1 at the top
        std::vector<int> children;
    };

    // Lines with fewer than five fields are skipped; a place goes under the first place of its
    // parent id read so far, else at the top.
    void load(const QByteArray &gbkText);
    bool loadBuiltIn(); // the resource "city"; false (and empty) when it cannot be read

    int size() const { return int(m_places.size()); }
    const Place &place(int index) const { return m_places[size_t(index)]; }
    const std::vector<int> &topLevel() const { return m_top; }
    // Every place in tree order (depth first).
    const std::vector<int> &treeOrder() const { return m_order; }

    struct Centre
    {
        double lon = 0;
        double lat = 0;
    };
    // Where selecting `index` centres the map: a place without coordinates ("0") hands over to
    // its first child, at most three levels down; nothing when a place on the way has none.
    std::optional<Centre> centreOf(int index) const;

    // The next place after the last hit (or from the first place) whose name contains the text
    // (trimmed) or whose pinyin initials contain it in lower case; -1 when none, and the next
    // search starts at the top again. An empty text matches nothing.
    int searchNext(const QString &text);
    void resetSearch() { m_nextStart = -1; }

private:
    const QString &initials(int index) const;

    std::vector<Place> m_places;
    std::vector<int> m_top;
    std::vector<int> m_order;
    std::vector<int> m_positionInOrder;
    mutable std::vector<std::optional<QString>> m_initials;
    int m_nextStart = -1; // position in tree order
};
