/*
 * Draws a fixed label and, right of it, a red text that a 100 ms timer moves 2 pixels left per
 * tick; paintEvent clips the moving text to the area past the label.
 */
#include "monitor/runningline.h"

#include <QPainter>

#include <algorithm>

RunningLine::RunningLine(QWidget *parent) : QWidget(parent)
{
    setMinimumHeight(22);
    m_timer.setInterval(100);
    connect(&m_timer, &QTimer::timeout, this, &RunningLine::tick);
    m_timer.start();
}

void RunningLine::setText(const QString &text)
{
    m_text = text;
    update();
}

int RunningLine::labelWidth() const
{
    // A translated label may be longer than the Chinese one; the plates never run over it.
    return std::max(94, fontMetrics().horizontalAdvance(tr("超速报警车辆：")) + 4);
}

void RunningLine::tick()
{
    const int start = labelWidth() + 2;
    if (m_text.isEmpty()) {
        m_x = start;
        return;
    }
    m_x -= 2;
    const int textWidth = fontMetrics().horizontalAdvance(m_text);
    // With a 94-pixel label the start is 96; a 300-pixel text restarts at the right edge once m_x
    // drops below -204.
    if (m_x + textWidth < start)
        m_x = width();
    update();
}

void RunningLine::paintEvent(QPaintEvent *)
{
    const int label = labelWidth();
    QPainter p(this);
    p.setClipRect(label + 2, 0, width() - label - 2, height());
    p.setPen(Qt::red);
    p.drawText(QRect(m_x, 0, width() * 4, height()), Qt::AlignVCenter | Qt::AlignLeft, m_text);
    p.setClipping(false);
    // The label is painted last, over its own background.
    p.fillRect(QRect(0, 0, label, height()), palette().window());
    p.setPen(palette().windowText().color());
    p.drawText(QRect(0, 0, label, height()), Qt::AlignVCenter | Qt::AlignLeft, tr("超速报警车辆："));
}
