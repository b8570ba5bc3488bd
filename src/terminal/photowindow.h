#pragma once

#include "terminal/capturelist.h"

#include <QWidget>

class Clock;
class PicturePageView;
class QTableView;

// "图像抓拍": the task list of photo requests on the left, the picture page on the right.
// A top-level window of its own, not modal; closing it destroys it with its requests.
class PhotoWindow : public QWidget
{
    Q_OBJECT
public:
    // Placed at the centre of `over` (the main window) when given.
    PhotoWindow(const Clock &clock, const QString &pageFile, QWidget *over = nullptr);

    void AddCaptureRequest(const QString &name, const QString &key);
    QDateTime PictureArrived(const QString &terminalNo, const QString &address, int channel);
    void SetCaptureStatus(const QString &key, const QString &text);

    CaptureList &requests() { return m_requests; }
    QTableView *taskList() const { return m_list; }
    PicturePageView *page() const { return m_page; }

private:
    CaptureList m_requests;
    QTableView *m_list;
    PicturePageView *m_page;
};
