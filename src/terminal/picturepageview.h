#pragma once

#include "terminal/picturepage.h"

#include <QStringList>
#include <QWebEngineView>

// The picture page "res/Show.html" in a browser. Pictures handed in before the page has
// loaded wait for it; without the page file the browser stays empty and pictures are
// dropped. A picture's link opens the picture in a new browser window.
class PicturePageView : public QWebEngineView
{
    Q_OBJECT
public:
    PicturePageView(QString pageFile, QWidget *parent = nullptr);

    // Loads the page again (earlier pictures disappear). False when the file is missing.
    bool loadPage();
    bool pageReady() const { return m_ready; }
    // `addimg` on the page, now or once the page has loaded.
    void addPicture(const PagePicture &picture);

Q_SIGNALS:
    // The page finished loading and the waiting pictures were handed to it.
    void pageLoaded(bool ok);

protected:
    QWebEngineView *createWindow(QWebEnginePage::WebWindowType type) override;

private:
    void onLoadFinished(bool ok);

    QString m_pageFile;
    bool m_hasPage = false;
    bool m_ready = false;
    QStringList m_waiting;
};
