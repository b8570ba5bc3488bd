#pragma once

#include <QHash>
#include <QString>
#include <QVector>

#include <optional>

// The place table of this project (resource "city": provinces, cities and districts with their
// centroids). fleetd uses it twice: the simulator drives between its places, and the address
// service answers a position with the nearest place and how far and in which direction it is.
class PlaceTable
{
public:
    struct Place
    {
        int id = 0;
        int parent = 0;
        QString name;
        double lng = 0; // degrees; 0 for provinces
        double lat = 0;
        int level = 0; // 0 country, 1 province, 2 city, 3 district
    };

    // Reads the GBK, CR LF table text; lines with fewer than five fields are skipped.
    static PlaceTable fromText(const QByteArray &gbkText);
    // The built-in resource ":/MYDB/city", or the file when a path is given.
    static std::optional<PlaceTable> load(const QString &file = QString());

    const QVector<Place> &places() const { return m_places; }
    // Places that carry coordinates (cities and districts).
    const QVector<int> &located() const { return m_located; }
    const Place *byId(int id) const;

    // Nearest located place, by distance on the sphere; nullptr for an empty table.
    const Place *nearest(double lng, double lat) const;
    // "河北省石家庄市长安区东北方向约2.3公里", or "...附近" within half a kilometre.
    QString describe(double lng, double lat) const;
    // The place's name with its ancestors below the country, highest first.
    QString fullName(const Place &p) const;

    // Located places within radiusKm of a point (for choosing a next destination).
    QVector<int> within(double lng, double lat, double radiusKm) const;

    static double distanceKm(double lng1, double lat1, double lng2, double lat2);
    // Compass bearing from the first point to the second, degrees clockwise from north.
    static double bearing(double lng1, double lat1, double lng2, double lat2);
    // "东北" for 45 and so on: the eight directions of the compass.
    static QString directionName(double degrees);

private:
    static qint64 cellKey(int cx, int cy) { return (qint64(cx) << 32) ^ quint32(cy); }

    QVector<Place> m_places;
    QVector<int> m_located;
    QHash<int, int> m_index;            // id -> position in m_places
    QHash<qint64, QVector<int>> m_grid; // one-degree cells -> positions of located places
};
