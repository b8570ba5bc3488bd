/*
 * Keeps the photo requests of the capture window as a table model. Rows are appended to a vector
 * in request order, and a hash from request key to row index finds a row again when a picture or
 * an error arrives. Rows are only ever appended, so a stored index stays valid. Each change emits
 * dataChanged over the whole row so that views repaint it.
 */
#include "terminal/capturelist.h"

#include "app/translations.h"

#include "app/clock.h"

CaptureList::CaptureList(const Clock &clock, QObject *parent)
    : QAbstractTableModel(parent)
    , m_clock(clock)
{}

QString CaptureList::requestName(const QString &plate, int channel)
{
    // The channel is zero-based here but is shown one-based in the name: plate "A1" with channel 0
    // gives "A1_1路", while requestKey("T9", 0) gives "T9_0".
    return plate + QLatin1Char('_') + QString::number(channel + 1) + QStringLiteral("路");
}

QString CaptureList::requestKey(const QString &terminalNo, int channel)
{
    return terminalNo + QLatin1Char('_') + QString::number(channel);
}

void CaptureList::AddCaptureRequest(const QString &name, const QString &key)
{
    // A repeated key adds no row. It only sets the status to kSentAgain, and the stored name and
    // both times are kept even when the new name differs.
    const auto it = m_index.constFind(key);
    if (it != m_index.constEnd()) {
        m_requests[size_t(*it)].status = kSentAgain;
        rowChanged(*it);
        return;
    }
    CaptureRequest r;
    r.name = name;
    r.key = key;
    r.startTime = m_clock.now();
    r.startText = r.startTime.toString(QStringLiteral("hh:mm:ss"));
    r.status = kSent;
    // The new row's index is the current size. The hash is updated before endInsertRows, so views
    // that read the model at that point find the row.
    const int row = count();
    beginInsertRows(QModelIndex(), row, row);
    m_requests.push_back(std::move(r));
    m_index.insert(key, row);
    endInsertRows();
}

QDateTime CaptureList::PictureArrived(const QString &terminalNo, const QString &address, int channel,
                                      std::optional<PagePicture> *page)
{
    // The time is taken before the lookup, so an unknown key still returns the current time, and a
    // known key stores that same value.
    const QDateTime now = m_clock.now();
    const auto it = m_index.constFind(requestKey(terminalNo, channel));
    // An unknown key changes no row and leaves `page` untouched.
    if (it == m_index.constEnd())
        return now;
    CaptureRequest &r = m_requests[size_t(*it)];
    r.status = kDone;
    r.finishTime = now;
    r.address = address;
    rowChanged(*it);
    if (page)
        *page = PagePicture{r.name, address, now.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")), 0};
    return now;
}

void CaptureList::SetCaptureStatus(const QString &key, const QString &text)
{
    const auto it = m_index.constFind(key);
    if (it == m_index.constEnd())
        return;
    CaptureRequest &r = m_requests[size_t(*it)];
    r.status = text;
    // An error also sets finishTime, so the "完成时间" column shows when the error arrived.
    r.finishTime = m_clock.now();
    rowChanged(*it);
}

const CaptureRequest *CaptureList::find(const QString &key) const
{
    const auto it = m_index.constFind(key);
    return it == m_index.constEnd() ? nullptr : &m_requests[size_t(*it)];
}

void CaptureList::rowChanged(int row)
{
    Q_EMIT dataChanged(index(row, 0), index(row, ColumnCount - 1));
}

int CaptureList::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : count();
}

int CaptureList::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant CaptureList::data(const QModelIndex &index, int role) const
{
    // Only DisplayRole gives text, and rows beyond count() give an empty value.
    if (!index.isValid() || index.row() >= count() || role != Qt::DisplayRole)
        return QVariant();
    const CaptureRequest &r = m_requests[size_t(index.row())];
    switch (index.column()) {
    case Name:
        return r.name;
    case Start:
        return r.startText;
    case Finish:
        // A pending row has an invalid finishTime and shows "00:00:00".
        return r.finishTime.isValid() ? r.finishTime.toString(QStringLiteral("hh:mm:ss"))
                                      : QStringLiteral("00:00:00");
    case Status:
        // The status is stored as untranslated source text and is translated only when displayed.
        return TranslatedCaption("CaptureList", r.status); // the list's own words translated
    default:
        return QVariant();
    }
}

QVariant CaptureList::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QVariant();
    switch (section) {
    case Name:
        return tr("车牌");
    case Start:
        return tr("开始时间");
    case Finish:
        return tr("完成时间");
    case Status:
        return tr("状态");
    default:
        return QVariant();
    }
}
