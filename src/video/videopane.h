#pragma once

#include "video/videoengine.h"

#include <QFrame>

// One pane of the window "视频播放": a frame (red when selected) with the picture 3 pixels
// inside it, and a line of text over the picture for what the engine reports.
class VideoPane : public QFrame
{
    Q_OBJECT
public:
    VideoPane(int index, QWidget *parent = nullptr);

    int index() const { return m_index; }
    VideoEngine &engine() { return m_engine; }
    void setSelected(bool selected);
    bool isSelected() const { return m_selected; }
    QString statusText() const { return m_status; }
    // Seconds until the automatic close, shown over the picture; -1 hides the countdown.
    void setCountdown(int seconds);
    int countdown() const { return m_countdown; }
    QString countdownText() const;

Q_SIGNALS:
    void clicked(int index);
    void doubleClicked(int index);
    void menuRequested(int index, const QPoint &globalPos);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    int m_index;
    bool m_selected = false;
    QString m_status;
    int m_countdown = -1;
    VideoEngine m_engine;
};
