/*
 * Draws one video pane and turns its mouse input into signals that carry the pane's index. The
 * pane owns its VideoEngine. The engine's frameReady and statusText signals only store text and
 * schedule a repaint. paintEvent then pulls the newest frame from the engine and draws, in order,
 * the border, the picture, the status text and the countdown. Clicks, double clicks and the
 * context menu each report the index, so the window decides what happens.
 */
#include "video/videopane.h"

#include "video/videorules.h"

#include <QContextMenuEvent>
#include <QMouseEvent>
#include <QPainter>

VideoPane::VideoPane(int index, QWidget *parent)
    : QFrame(parent)
    , m_index(index)
{
    // The object name counts from 1: pane index 0 is named "videoPane1".
    setObjectName(QStringLiteral("videoPane%1").arg(index + 1));
    // paintEvent covers the whole rectangle every time (border colour, then picture or black), so
    // Qt need not erase the background first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // frameReady carries no image, so several frames that arrive before one paint are drawn once,
    // as whichever frame currentFrame() holds then.
    connect(&m_engine, &VideoEngine::frameReady, this, [this] { update(); });
    connect(&m_engine, &VideoEngine::statusText, this, [this](const QString &text) {
        m_status = text;
        update();
    });
}

void VideoPane::setSelected(bool selected)
{
    if (m_selected == selected)
        return;
    m_selected = selected;
    update();
}

void VideoPane::setCountdown(int seconds)
{
    // Every negative value becomes -1, so -5 and -1 count as equal and cause no repaint.
    seconds = seconds < 0 ? -1 : seconds;
    if (m_countdown == seconds)
        return;
    m_countdown = seconds;
    update();
}

QString VideoPane::countdownText() const
{
    return m_countdown < 0 ? QString() : tr("%1 秒后自动关闭").arg(m_countdown);
}

void VideoPane::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    // Only the 3-pixel ring around the picture stays visible in this colour, which marks the
    // selected pane.
    p.fillRect(rect(), m_selected ? QColor(Qt::red) : palette().color(QPalette::Mid));
    const QRect picture = video::PictureRect(rect());
    const QImage frame = m_engine.currentFrame();
    if (frame.isNull())
        p.fillRect(picture, Qt::black);
    else
        p.drawImage(picture, frame); // nearest-pixel scaling: cheap enough for four live panes
    if (!m_status.isEmpty()) {
        p.setPen(Qt::white);
        p.drawText(picture.adjusted(8, 8, -8, -8), Qt::AlignCenter | Qt::TextWordWrap, m_status);
    }
    if (m_countdown >= 0) {
        // Bottom right, on a dark band, so that it reads over any picture.
        const QString text = countdownText();
        // The text's box is padded 6 pixels left and right and 3 above and below. It is then
        // placed 6 pixels in from the picture's bottom-right corner.
        QRect band = p.fontMetrics().boundingRect(text).adjusted(-6, -3, 6, 3);
        band.moveBottomRight(picture.bottomRight() - QPoint(6, 6));
        p.fillRect(band, QColor(0, 0, 0, 160));
        p.setPen(Qt::yellow);
        p.drawText(band, Qt::AlignCenter, text);
    }
}

void VideoPane::mousePressEvent(QMouseEvent *event)
{
    // Both buttons select the pane; the press is still passed on to QFrame.
    if (event->button() == Qt::LeftButton || event->button() == Qt::RightButton)
        Q_EMIT clicked(m_index);
    QFrame::mousePressEvent(event);
}

void VideoPane::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        Q_EMIT doubleClicked(m_index);
}

void VideoPane::contextMenuEvent(QContextMenuEvent *event)
{
    // clicked comes first, so the window selects this pane before the menu opens, and the menu's
    // actions then act on it.
    Q_EMIT clicked(m_index);
    Q_EMIT menuRequested(m_index, event->globalPos());
}
