#pragma once

#include <QAbstractTableModel>
#include <QDateTime>
#include <QHash>
#include <QString>

#include "terminal/picturepage.h"

#include <optional>
#include <vector>
#include <QCoreApplication>

class Clock;

// One photo request of the photo window "图像抓拍".
struct CaptureRequest
{
    QString name;      // plate + "_" + (channel + 1) + "路"
    QString key;       // terminal number + "_" + channel
    QString startText; // "hh:mm:ss" of the moment it was added
    QDateTime startTime;
    QDateTime finishTime; // last status change after the start; invalid until then
    QString status;       // "命令已下发", "重新抓拍", "完成" or the dispatcher's text
    QString address;      // the arrived picture
};

// The task list of "图像抓拍": requests in the order they were made, found by key.
// Columns "车牌", "开始时间", "完成时间" ("00:00:00" while pending), "状态".
class CaptureList : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum Column { Name, Start, Finish, Status, ColumnCount };

    inline static const QString kSent = QStringLiteral(QT_TRANSLATE_NOOP("CaptureList", "命令已下发"));
    inline static const QString kSentAgain = QStringLiteral(QT_TRANSLATE_NOOP("CaptureList", "重新抓拍"));
    inline static const QString kDone = QStringLiteral(QT_TRANSLATE_NOOP("CaptureList", "完成"));

    explicit CaptureList(const Clock &clock, QObject *parent = nullptr);

    static QString requestName(const QString &plate, int channel);
    static QString requestKey(const QString &terminalNo, int channel);

    // A photo command went out: a new request "命令已下发", or "重新抓拍" for a key already
    // listed (its times stay).
    void AddCaptureRequest(const QString &name, const QString &key);
    // "SC_GETPIC": the request of terminal number + "_" + channel is done. The current time
    // (taken first) is the picture time, and the picture for the page when a request had
    // the key; nothing changes otherwise.
    QDateTime PictureArrived(const QString &terminalNo, const QString &address, int channel,
                             std::optional<PagePicture> *page = nullptr);
    // "SC_GETPIC_ERROR": the request gets the text as its status.
    void SetCaptureStatus(const QString &key, const QString &text);

    const CaptureRequest *find(const QString &key) const;
    int count() const { return int(m_requests.size()); }
    const CaptureRequest &request(int row) const { return m_requests[size_t(row)]; }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    void rowChanged(int row);

    const Clock &m_clock;
    std::vector<CaptureRequest> m_requests;
    QHash<QString, int> m_index;
};
