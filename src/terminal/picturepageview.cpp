#include "terminal/picturepageview.h"

#include <QCoreApplication>
#include <QFile>
#include <QUrl>
#include <QWebEngineSettings>

PicturePageView::PicturePageView(QString pageFile, QWidget *parent)
    : QWebEngineView(parent)
    , m_pageFile(std::move(pageFile))
{
    // The page is a local file and the pictures come from the picture server: without this
    // the engine refuses every remote image of a file page.
    settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, true);
    connect(this, &QWebEngineView::loadFinished, this, &PicturePageView::onLoadFinished);
}

bool PicturePageView::loadPage()
{
    m_waiting.clear();
    m_ready = false;
    m_hasPage = QFile::exists(m_pageFile);
    if (!m_hasPage)
        return false;
    load(QUrl::fromLocalFile(m_pageFile));
    return true;
}

void PicturePageView::addPicture(const PagePicture &picture)
{
    if (!m_hasPage)
        return;
    const QString script = PicturePage::addImageScript(picture);
    if (m_ready)
        page()->runJavaScript(script);
    else
        m_waiting.append(script);
}

void PicturePageView::onLoadFinished(bool ok)
{
    m_ready = ok;
    if (ok) {
        for (const QString &script : std::as_const(m_waiting))
            page()->runJavaScript(script);
    }
    m_waiting.clear();
    Q_EMIT pageLoaded(ok);
}

QWebEngineView *PicturePageView::createWindow(QWebEnginePage::WebWindowType)
{
    // The picture links open in a window of their own, which lives until it is closed or the
    // program ends (a browser must not outlive the application object).
    auto *window = new QWebEngineView;
    window->setAttribute(Qt::WA_DeleteOnClose);
    connect(qApp, &QCoreApplication::aboutToQuit, window, [window] { delete window; });
    window->setWindowTitle(tr("图像"));
    window->resize(680, 540);
    window->show();
    return window;
}
