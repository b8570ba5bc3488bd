/*
 * Rules of the video window that need no widget. They cover the device type from a video number's
 * length, placing the four panes, the picture inset, each pane's automatic close measured on a
 * Clock, parsing the recordings text, and the server settings in conf.ini's "[sys]" section. A
 * process-wide server override, kept under a mutex, replaces the host and port from the file
 * whenever its host is not empty. ReadServerSettings applies it after reading the file.
 */
#include "video/videorules.h"

#include "app/clock.h"
#include "app/configstore.h"

#include <QDir>
#include <QFileInfo>
#include <QMutex>

namespace video {

namespace {

const QString kSection = QStringLiteral("[sys]");

// The lock keeps the override's host and port written and read as one pair.
QMutex g_overrideLock;
QString g_overrideHost;
int g_overridePort = 0;

QString confPath(const QString &appFolder)
{
    return QDir(appFolder).filePath(QStringLiteral("conf.ini"));
}

} // namespace

bool IsN9m(const QString &videoNo)
{
    // Only the length counts: any 10 characters give n9m, and 9 or 11 give mdvr.
    return videoNo.size() == 10;
}

int DeviceTypeCode(bool n9m)
{
    return n9m ? 124 : 123;
}

int DeviceTypeCode(const QString &videoNo)
{
    return DeviceTypeCode(IsN9m(videoNo));
}

std::array<PaneGeometry, PaneCount> LayoutPanes(const QSize &area, bool singlePane, int selected)
{
    std::array<PaneGeometry, PaneCount> panes;
    const int w = std::max(0, area.width());
    const int h = std::max(0, area.height());
    if (singlePane) {
        // An out-of-range selection is clamped: 7 shows pane 3, -1 shows pane 0. Every pane gets
        // the full area, but only that one is visible.
        const int s = std::clamp(selected, 0, PaneCount - 1);
        for (int i = 0; i < PaneCount; ++i)
            panes[i].rect = QRect(0, 0, w, h);
        panes[s].visible = true;
        return panes;
    }
    // Example: an area of 801 x 601 gives panes of 400 x 300, with pane 3 at (400, 300). The odd
    // last column and row of pixels stay uncovered.
    const int pw = w / 2;
    const int ph = h / 2;
    for (int i = 0; i < PaneCount; ++i) {
        panes[i].rect = QRect((i % 2) * pw, (i / 2) * ph, pw, ph);
        panes[i].visible = true;
    }
    return panes;
}

QRect PictureRect(const QRect &pane)
{
    const QRect r = pane.adjusted(PictureInset, PictureInset, -PictureInset, -PictureInset);
    // A pane 6 pixels or less across makes the inset rectangle invalid. An empty rectangle at the
    // pane's corner is returned instead, and drawing into it shows nothing.
    return r.isValid() ? r : QRect(pane.topLeft(), QSize(0, 0));
}

void CloseRule::setPlayMinutes(int minutes)
{
    // 0 becomes 1 and 9 becomes 5.
    m_minutes = std::clamp(minutes, 1, 5);
}

void CloseRule::opened(int pane)
{
    if (pane >= 0 && pane < PaneCount)
        m_openTimes[pane] = m_clock.now();
}

void CloseRule::reset(int pane)
{
    if (pane >= 0 && pane < PaneCount)
        m_openTimes[pane] = QDateTime();
}

void CloseRule::resetAll()
{
    for (QDateTime &t : m_openTimes)
        t = QDateTime();
}

bool CloseRule::isOpen(int pane) const
{
    return pane >= 0 && pane < PaneCount && m_openTimes[pane].isValid();
}

bool CloseRule::anyOpen() const
{
    for (const QDateTime &t : m_openTimes)
        if (t.isValid())
            return true;
    return false;
}

int CloseRule::secondsLeft(int pane) const
{
    if (!isOpen(pane))
        return -1;
    // Example with 1 minute: opened 59.2 s ago leaves 800 ms, and (800 + 999) / 1000 = 1. Past the
    // limit, the result stays 1 until tick() resets the pane.
    const qint64 left = qint64(m_minutes) * 60 * 1000 - m_openTimes[pane].msecsTo(m_clock.now());
    // Rounded up: the pane closes at the first tick after its time is over, never before.
    return int(std::max<qint64>(1, (left + 999) / 1000));
}

QList<int> CloseRule::tick()
{
    QList<int> closed;
    const QDateTime now = m_clock.now();
    for (int i = 0; i < PaneCount; ++i) {
        // The test is strictly greater, so at exactly 60000 ms the pane is still open; it closes
        // at the next tick.
        if (m_openTimes[i].isValid() && m_openTimes[i].msecsTo(now) > qint64(m_minutes) * 60 * 1000) {
            m_openTimes[i] = QDateTime();
            closed.append(i);
        }
    }
    return closed;
}

QList<HistoryRow> ParseHistoryResult(const QString &text)
{
    QList<HistoryRow> rows;
    QStringList records = text.split(QLatin1Char(';'));
    // A trailing ";" leaves an empty last piece, which is dropped; empty text gives no rows.
    if (!records.isEmpty() && records.last().isEmpty())
        records.removeLast();
    for (const QString &record : records) {
        const QStringList f = record.split(QLatin1Char(','));
        // Field 2 (the size) and any fields after the fourth are not used.
        if (f.size() < 4)
            continue;
        rows.append(HistoryRow{f[1].trimmed(), f[3].trimmed(), f[0].trimmed()});
    }
    return rows;
}

ServerSettings ReadServerSettings(const QString &appFolder)
{
    ConfigStore conf(confPath(appFolder));
    ServerSettings s;
    // A missing or empty key gives the default host.
    s.host = conf.readValue(kSection, QStringLiteral("3GServerIp"), QString::fromLatin1(DefaultServerHost));
    if (s.host.isEmpty())
        s.host = QString::fromLatin1(DefaultServerHost);
    bool ok = false;
    const int port = conf.readValue(kSection, QStringLiteral("3GServerPort")).toInt(&ok);
    // A port that is not a number, is 0, or is 65536 or more falls back to DefaultServerPort.
    s.port = ok && port > 0 && port < 65536 ? port : DefaultServerPort;
    s.recordFolder = conf.readValue(kSection, QStringLiteral("3Gpath"), appFolder);
    if (s.recordFolder.isEmpty())
        s.recordFolder = appFolder;
    QMutexLocker lock(&g_overrideLock);
    // A set override wins even over valid values from the file; its port is taken as it was given,
    // without the range check.
    if (!g_overrideHost.isEmpty()) {
        s.host = g_overrideHost;
        s.port = g_overridePort;
    }
    return s;
}

bool WriteRecordFolder(const QString &appFolder, const QString &folder)
{
    ConfigStore conf(confPath(appFolder));
    return conf.writeValues(kSection, {{QStringLiteral("3Gpath"), folder}});
}

void SetServerOverride(const QString &host, int port)
{
    QMutexLocker lock(&g_overrideLock);
    g_overrideHost = host;
    g_overridePort = port;
}

QString WithExtension(const QString &path, const QString &extension)
{
    // "a.VDO" is kept; "a.mp4" becomes "a.mp4.vdo"; "a" becomes "a.vdo".
    if (QFileInfo(path).suffix().compare(extension, Qt::CaseInsensitive) == 0)
        return path;
    return path + QLatin1Char('.') + extension;
}

} // namespace video
