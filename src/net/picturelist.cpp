/*
 * Holds the picture list as a bounded table model. append drops the oldest row once MaxEntries
 * rows are held, then adds the new entry at the end; each change is wrapped in its begin/end calls
 * so attached views update row by row. data serves only the display role, giving the name, the
 * reception time as hh:mm:ss and the address; headerData supplies the three translated column
 * titles.
 */
#include "net/picturelist.h"

void PictureListModel::append(PictureEntry entry)
{
    // At 2000 rows, row 0 is removed first, so the count stays at 2000 after the insert.
    if (count() >= MaxEntries) {
        beginRemoveRows(QModelIndex(), 0, 0);
        m_entries.pop_front();
        endRemoveRows();
    }
    const int row = count();
    beginInsertRows(QModelIndex(), row, row);
    m_entries.push_back(std::move(entry));
    endInsertRows();
}

void PictureListModel::clear()
{
    beginResetModel();
    m_entries.clear();
    endResetModel();
}

int PictureListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : count();
}

int PictureListModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant PictureListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= count() || role != Qt::DisplayRole)
        return QVariant();
    const PictureEntry &e = m_entries[size_t(index.row())];
    switch (index.column()) {
    case Name: return e.name;
    // The reception time is shown, not pictureTime.
    case Time: return e.receptionTime.toString(QStringLiteral("hh:mm:ss"));
    case Address: return e.address;
    default: return QVariant();
    }
}

QVariant PictureListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QVariant();
    switch (section) {
    case Name: return tr("车牌");
    case Time: return tr("时间");
    case Address: return tr("地址");
    default: return QVariant();
    }
}
