#include "monitor/runningline.h"

#include <QPainter>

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

void RunningLine::tick()
{
    if (m_text.isEmpty()) {
        m_x = 96;
        return;
    }
    m_x -= 2;
    const int textWidth = fontMetrics().horizontalAdvance(m_text);
    if (m_x + textWidth < 96)
        m_x = width();
    update();
}

void RunningLine::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setClipRect(96, 0, width() - 96, height());
    p.setPen(Qt::red);
    p.drawText(QRect(m_x, 0, width() * 4, height()), Qt::AlignVCenter | Qt::AlignLeft, m_text);
    p.setClipping(false);
    p.fillRect(QRect(0, 0, 94, height()), palette().window());
    p.setPen(palette().windowText().color());
    p.drawText(QRect(0, 0, 94, height()), Qt::AlignVCenter | Qt::AlignLeft, tr("超速报警车辆："));
}
