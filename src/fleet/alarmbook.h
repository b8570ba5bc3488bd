#pragma once

#include <QAbstractTableModel>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

struct RGps;
struct MonitorOptions;
class Clock;
class Cipher;
class LinkSender;
class Notifier;
class Prompter;
class MapSink;

// One row of the alarm window "报警信息": the alarmed vehicle's values at its last alarm plus
// the window's own count, receive time and handled flag.
struct AlarmEntry
{
    QString plate;
    QString terminalNo;
    qint64 gpsTime = 0; // local stamp
    QString alarmText;
    QString driverInfo;
    QString companyName;
    QString address;
    double speed = 0;
    double longitude = 0;
    double latitude = 0;

    qint32 count = 0;
    QDateTime received;
    bool handled = false; // shown as "_已解除" after the alarm text
    bool ticked = false;  // the row's check box
    int row = -1;         // its place in the list, kept by the book
    quint64 sequence = 0; // order of its last alarm among all entries, kept by the book
};

// The entries of the alarm window and everything done with them: accepting and merging
// alarms, acknowledging them on the terminals ("CS_CANCELALARM" / "CS_CONFIRMALARM"),
// dispatch texts to ticked rows and the CSV export. It is also the item model the window's
// list shows; the window itself only plays the sound and forwards clicks.
class AlarmBook : public QAbstractTableModel
{
    Q_OBJECT
public:
    // Column indexes as the export writes them; the list displays them in kDisplayOrder and
    // hides HiddenAddress.
    enum Column {
        Number = 0,
        Plate = 1,
        GpsTime = 2,
        Alarm = 3,
        Count = 4,
        DriverInfo = 5,
        Speed = 6,
        HiddenAddress = 7,
        Company = 8,
        Address = 9,
        ColumnCount = 10
    };
    static const QList<int> kDisplayOrder;
    static bool isColumnHidden(int column) { return column == HiddenAddress; }

    AlarmBook(const MonitorOptions &options, const Clock &clock, LinkSender *sender, Notifier *notifier,
              QObject *parent = nullptr);
    ~AlarmBook() override;

    // The sound the window plays for each accepted alarm (application folder + "sound/alarm.wav").
    void setSoundFile(const QString &path) { m_soundFile = path; }
    const QString &soundFile() const { return m_soundFile; }
    // True when the sound file can be played: it exists and its extension is avi, wav or mid.
    bool soundFilePlayable() const;

    // Accepts the vehicle's alarm when one of the watched kinds occurs in its alarm text; the
    // entry (new or merged) or nullptr.
    AlarmEntry *AddAlarm(const RGps &vehicle);

    // The list keeps at most this many entries (an alarm storm across a fleet of 100,000
    // would grow it without end): past the bound the entries whose last alarm is the oldest
    // go, a tenth of the bound at a time.
    static constexpr int kDefaultMaxEntries = 10000;
    void setMaxEntries(int entries) { m_maxEntries = std::max(1, entries); }
    int maxEntries() const { return m_maxEntries; }

    int count() const { return int(m_entries.size()); }
    const AlarmEntry &entry(int row) const { return *m_entries[size_t(row)]; }
    const QStringList &watchedKinds() const { return m_kinds; }

    // The entry as a vehicle record (the fields it took from the vehicle).
    RGps vehicleOf(int row) const;
    // Selecting a row: an entry without an address gets one from `resolve` (the synchronous
    // look-up with the entry's longitude and latitude). True when the row was resolved.
    bool SelectRow(int row, const std::function<QString(double longitude, double latitude)> &resolve);
    // The address of a look-up that finished later: every row of the vehicle that still has
    // no address and stands at the looked-up position takes it. The number of rows written.
    int setAddress(const QString &terminalNo, double longitude, double latitude, const QString &address);
    // Double click: shows the entry on the main map view (centred, replacing the last one).
    bool ShowOnMap(int row, MapSink *map) const;

    // "全部解除" / "解除全部车辆".
    void CancelAll();
    // "单车解除" / "解除选择车辆" for the focused row (-1: none).
    void CancelFocused(int row);
    // "全部清除" / "清楚全部".
    void ClearAll();
    // "停止声音".
    void StopSound() { Q_EMIT soundStopRequested(); }
    // "全选".
    void setAllTicked(bool ticked);
    void setTicked(int row, bool ticked);
    // "语音调度" after the dispatch dialog: the text to every ticked row, in row order. False
    // when nothing was tried (dialog cancelled or empty text).
    bool DispatchToTicked(bool accepted, const QString &text, const Cipher &cipher);

    // The export file's lines (header first), without line ends.
    QStringList exportLines() const;
    // "导出": asks for the file through the prompter and writes it (GBK, CR LF). False when
    // cancelled or not written; write errors show nothing.
    bool Export(Prompter &prompter) const;

    // A click on a column header: sorts by it, a second click on the same column reverses.
    void headerClicked(int column);
    int sortColumn() const { return m_sortColumn; }
    Qt::SortOrder sortOrder() const { return m_sortOrder; }

    // Text a column shows for a row.
    QString cellText(int row, int column) const;
    // In Chinese, as the export writes it; the header shows it in the window's language.
    static QString columnTitle(int column);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

Q_SIGNALS:
    // An accepted alarm while the alarm sound is on and the file is playable: the window stops
    // the player and plays the file once from the start.
    void soundRequested(const QString &file);
    void soundStopRequested();
    // "全部解除" empties the main window's over-speed plate label.
    void overspeedLabelCleared();

private:
    int rowOf(const AlarmEntry *entry) const;
    // Removes the entries with the oldest last alarms until a tenth of the bound is free.
    void trim();
    void refreshKinds();
    bool sendAcknowledgement(const AlarmEntry &entry);
    void rowChanged(int row);

    const MonitorOptions &m_options;
    const Clock &m_clock;
    LinkSender *m_sender;
    Notifier *m_notifier;
    QString m_soundFile;
    QStringList m_kinds;
    QString m_kindsSource;
    std::vector<std::unique_ptr<AlarmEntry>> m_entries; // in display order
    // Merge index. The key keeps terminal number and alarm text apart, so "12"+"3报警" and
    // "123"+"报警" are different entries.
    QHash<QPair<QString, QString>, AlarmEntry *> m_merge;
    int m_maxEntries = kDefaultMaxEntries;
    quint64 m_sequence = 0;
    int m_sortColumn = -1;
    Qt::SortOrder m_sortOrder = Qt::AscendingOrder;
};
