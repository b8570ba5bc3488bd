#pragma once

#include <QAbstractTableModel>
#include <QDateTime>
#include <deque>

// One arrived picture in "图片监控".
struct PictureEntry
{
    QString name;            // plate (or terminal number) + "_" + (channel + 1)
    QDateTime pictureTime;
    QDateTime receptionTime;
    QString address;
    QString longitude;       // decimal texts, empty when the vehicle is unknown
    QString latitude;
};

// The picture list: columns "车牌", "时间" (reception "hh:mm:ss"), "地址" (hidden by the view).
// Rows are appended; beyond MaxEntries the oldest row goes, so a terminal that sends pictures
// all day cannot grow the list without end.
class PictureListModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum Column { Name, Time, Address, ColumnCount };
    static constexpr int MaxEntries = 2000;

    using QAbstractTableModel::QAbstractTableModel;

    void append(PictureEntry entry);
    void clear();
    const PictureEntry &entry(int row) const { return m_entries[size_t(row)]; }
    int count() const { return int(m_entries.size()); }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    std::deque<PictureEntry> m_entries;
};
