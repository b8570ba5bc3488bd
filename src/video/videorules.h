#pragma once

#include <QDateTime>
#include <QList>
#include <QRect>
#include <QSize>
#include <QString>

#include <array>

class Clock;

// The rules of the window "视频播放" that do not need a widget: the device type of a video
// number, the pane layout, the automatic close of live video, the history result text and
// the video server settings of "conf.ini".

namespace video {

constexpr int PaneCount = 4;

// "n9m" (124) for a video number of 10 characters, else "mdvr" (123).
bool IsN9m(const QString &videoNo);
int DeviceTypeCode(const QString &videoNo);
int DeviceTypeCode(bool n9m);

// Where the four panes go in a video area of `area`. Single-pane mode shows only `selected`
// (0 to 3), filling the area; four-pane mode puts panes 1 to 4 at the top left, top right,
// bottom left and bottom right, each half the area's width and height (rounded toward zero).
struct PaneGeometry
{
    QRect rect;
    bool visible = false;
};
std::array<PaneGeometry, PaneCount> LayoutPanes(const QSize &area, bool singlePane, int selected);
// The picture sits 3 pixels inside its pane's frame on every side.
QRect PictureRect(const QRect &pane);
constexpr int PictureInset = 3;

// Live video closes itself after the default play length: each pane that reported its video
// open has an open time; tick() closes every pane open for more than minutes x 60 seconds.
class CloseRule
{
public:
    explicit CloseRule(const Clock &clock) : m_clock(clock) {}

    // Whole minutes 1 to 5; other values are brought into that range.
    void setPlayMinutes(int minutes);
    int playMinutes() const { return m_minutes; }

    void opened(int pane);        // the pane reported message 0: its open time is now
    void reset(int pane);         // the pane was closed by hand
    void resetAll();
    bool isOpen(int pane) const;
    bool anyOpen() const;
    // Whole seconds until the pane closes (at least 1 while it is open); -1 when it is not open.
    int secondsLeft(int pane) const;
    // The panes to close now (their open times are reset).
    QList<int> tick();

private:
    const Clock &m_clock;
    int m_minutes = 1;
    std::array<QDateTime, PaneCount> m_openTimes;
};

// The pane shows a countdown over its picture for this many seconds before it closes.
constexpr int CountdownSeconds = 10;

// One row of the history list: "通道号", "时间段", "文件名".
struct HistoryRow
{
    QString channel;
    QString timeRange;
    QString fileName;
    bool operator==(const HistoryRow &) const = default;
};
// The result text of a recordings query: records separated by ";", fields by ","; channel =
// field 1, time range = field 3, file name = field 0. Records with fewer than 4 fields are
// skipped (the closed control's text always had them; a short one is a broken reply).
QList<HistoryRow> ParseHistoryResult(const QString &text);

// Section "[sys]" of "conf.ini" in the program folder (the brackets are part of the name).
struct ServerSettings
{
    QString host;
    int port = 17891;
    QString recordFolder;
};
constexpr const char *DefaultServerHost = "127.0.0.1";
constexpr int DefaultServerPort = 17891;
ServerSettings ReadServerSettings(const QString &appFolder);
bool WriteRecordFolder(const QString &appFolder, const QString &folder);
// The demo's video server: when set, it takes the place of the host and port of "conf.ini".
void SetServerOverride(const QString &host, int port);

// Names of the menu's files: ".bmp" is appended when the extension is not "bmp", ".vdo" when
// it is not "vdo" (letter case ignored).
QString WithExtension(const QString &path, const QString &extension);

} // namespace video
