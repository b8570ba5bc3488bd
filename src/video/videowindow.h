#pragma once

#include "video/videorules.h"

#include <QWidget>

#include <array>

class Clock;
class Prompter;
class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QMenu;
class QProgressBar;
class QSpinBox;
class QTabWidget;
class QTimeEdit;
class QTimer;
class QTreeWidget;
class VideoPane;

// The window "视频播放": four video panes for a vehicle's cameras, live, recorded and
// replayed, its stored recordings on the tab "历史视频查询", and talk.
class VideoWindow : public QWidget
{
    Q_OBJECT
public:
    VideoWindow(const QString &appFolder, const Clock &clock, Prompter &prompter, QWidget *parent = nullptr);
    // Everything the window holds ends with it: live video, playback, recordings (finished
    // complete on a pool thread), talk and a download.
    ~VideoWindow() override;

    void setVehicle(const QString &plate, const QString &videoNo);
    // Shown at the screen centre; the history date becomes today and the open times 0.
    void showCentered();

    // "打开视频" and "全部关闭视频".
    void openVideo();
    void closeAll();
    void closePane(int pane);
    // "对讲" on the selected pane (one talk per window at a time); "停止对讲" from any pane,
    // and closing the window, end it.
    void talk();
    void stopTalk();
    bool isTalking() const;
    // "查询" of "历史视频查询".
    void queryHistory();
    // The history list's "下载" and "历史回放" for a row.
    void downloadRow(int row);
    void replayRow(int row);
    void tickClose();

    void selectPane(int pane);
    void toggleSinglePane(int pane);
    int selectedPane() const { return m_selected; }
    bool singlePane() const { return m_single; }
    VideoPane *pane(int i) const { return m_panes[i]; }
    video::CloseRule &closeRule() { return m_close; }
    QTimer *closeTimer() const { return m_closeTimer; }
    QWidget *videoArea() const { return m_area; }
    QComboBox *cameraBox() const { return m_camera; }
    QComboBox *deviceTypeBox() const { return m_deviceType; }
    QSpinBox *playLengthBox() const { return m_minutes; }
    QTreeWidget *historyList() const { return m_history; }
    QDateEdit *historyDate() const { return m_date; }
    QTimeEdit *historyFrom() const { return m_from; }
    QTimeEdit *historyTo() const { return m_to; }
    QLabel *historyStatus() const { return m_historyStatus; }
    video::ServerSettings settings() const { return m_settings; }
    // The pane menu's actions, by caption (for the menu and for tests).
    QMenu *paneMenu() const { return m_paneMenu; }
    QMenu *historyMenu() const { return m_historyMenu; }

Q_SIGNALS:
    void historyRowsAdded(int count);
    void downloadDone(const QString &path, const QString &error);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void layoutPanes();
    void updateCountdowns();
    void buildPaneMenu();
    void buildHistoryMenu();
    void openOn(int pane, int channel);
    void playLocalFile();
    void snapshot();
    void startRecording();

    QString m_appFolder;
    const Clock &m_clock;
    Prompter &m_prompter;
    video::ServerSettings m_settings;
    QString m_videoNo;
    std::array<VideoPane *, video::PaneCount> m_panes{};
    int m_selected = 0;
    bool m_single = true;
    video::CloseRule m_close;
    QTimer *m_closeTimer = nullptr;

    QLineEdit *m_plate = nullptr;
    QComboBox *m_deviceType = nullptr;
    QComboBox *m_camera = nullptr;
    QSpinBox *m_minutes = nullptr;
    QWidget *m_area = nullptr;
    QTabWidget *m_tabs = nullptr;
    QDateEdit *m_date = nullptr;
    QTimeEdit *m_from = nullptr;
    QTimeEdit *m_to = nullptr;
    QTreeWidget *m_history = nullptr;
    QLabel *m_historyStatus = nullptr;
    QProgressBar *m_progress = nullptr;
    QMenu *m_paneMenu = nullptr;
    QMenu *m_historyMenu = nullptr;
    bool m_stoppingDownload = false; // "停止下载": its end is no failure to report
};
