#include "reports/speedchart.h"

#include "fleet/localtime.h"

#include <QDateTimeAxis>
#include <QLineSeries>
#include <QMouseEvent>
#include <QValueAxis>

#include <algorithm>
#include <cmath>

SpeedChart::SpeedChart(QWidget *parent)
    : QChartView(parent)
{
    setObjectName(QStringLiteral("speedChart"));
    auto *chart = new QChart;
    chart->legend()->hide();
    chart->setMargins(QMargins(4, 4, 4, 4));
    m_speed = new QLineSeries(chart);
    m_speed->setName(tr("速度"));
    m_cursor = new QLineSeries(chart);
    QPen pen(Qt::red);
    pen.setWidth(2);
    m_cursor->setPen(pen);
    chart->addSeries(m_speed);
    chart->addSeries(m_cursor);
    m_x = new QDateTimeAxis(chart);
    m_x->setFormat(QStringLiteral("HH:mm"));
    m_y = new QValueAxis(chart);
    m_y->setTitleText(tr("公里/小时"));
    m_y->setLabelFormat(QStringLiteral("%.0f"));
    m_y->setTickCount(5); // more ticks than this crowd a short chart and lose their labels
    chart->addAxis(m_x, Qt::AlignBottom);
    chart->addAxis(m_y, Qt::AlignLeft);
    for (QLineSeries *s : {m_speed, m_cursor}) {
        s->attachAxis(m_x);
        s->attachAxis(m_y);
    }
    setChart(chart);
    setRenderHint(QPainter::Antialiasing, false);
    setMinimumHeight(170);
    clearTrack();
}

void SpeedChart::setTrack(const QVector<RGps> &rows)
{
    m_times.clear();
    m_rowOf.clear();
    m_allTimes = QVector<qint64>(rows.size(), -1);
    m_maxSpeed = 0;
    m_cursorRow = -1;
    for (int i = 0; i < rows.size(); ++i) {
        if (rows[i].gpsTime == 0)
            continue;
        const qint64 t = LocalStamp::toDateTime(rows[i].gpsTime).toMSecsSinceEpoch();
        m_allTimes[i] = t;
        m_times.append(t);
        m_rowOf.append(i);
        m_maxSpeed = std::max(m_maxSpeed, rows[i].speed);
    }
    // Slices of the track, each drawn by its fastest point (peaks stay visible).
    QList<QPointF> points;
    const int n = int(m_times.size());
    const int slice = std::max(1, (n + kMaxDrawn - 1) / kMaxDrawn);
    points.reserve(n / slice + 1);
    for (int start = 0; start < n; start += slice) {
        int best = start;
        for (int k = start + 1; k < std::min(n, start + slice); ++k) {
            if (rows[m_rowOf[k]].speed > rows[m_rowOf[best]].speed)
                best = k;
        }
        points.append(QPointF(qreal(m_times[best]), rows[m_rowOf[best]].speed));
    }
    m_speed->replace(points);
    m_cursor->clear();
    if (n > 0) {
        m_x->setRange(QDateTime::fromMSecsSinceEpoch(m_times.first()),
                      QDateTime::fromMSecsSinceEpoch(std::max(m_times.last(), m_times.first() + 60000)));
    } else {
        const QDateTime now = QDateTime::currentDateTime();
        m_x->setRange(now.addSecs(-3600), now);
    }
    // Five ticks on whole multiples of 5 km/h (at least 0 to 20).
    const double step = std::max(5.0, std::ceil(m_maxSpeed / 4.0 / 5.0) * 5.0);
    m_y->setRange(0, step * 4);
}

int SpeedChart::drawnPoints() const
{
    return int(m_speed->count());
}

void SpeedChart::setCursorRow(int row)
{
    if (row == m_cursorRow)
        return;
    m_cursorRow = row;
    if (row < 0 || row >= m_allTimes.size() || m_allTimes[row] < 0) {
        m_cursor->clear();
        return;
    }
    const qreal x = qreal(m_allTimes[row]);
    m_cursor->replace(QList<QPointF>{QPointF(x, 0), QPointF(x, m_y->max())});
}

int SpeedChart::rowNearest(qreal x) const
{
    if (m_times.isEmpty())
        return -1;
    const auto it = std::lower_bound(m_times.cbegin(), m_times.cend(), qint64(x));
    qsizetype k = it - m_times.cbegin();
    if (k >= m_times.size())
        k = m_times.size() - 1;
    else if (k > 0 && (qint64(x) - m_times[k - 1]) <= (m_times[k] - qint64(x)))
        --k;
    return m_rowOf[k];
}

QPoint SpeedChart::positionOfRow(int row) const
{
    if (row < 0 || row >= m_allTimes.size() || m_allTimes[row] < 0)
        return {};
    const QPointF scene = chart()->mapToPosition(QPointF(qreal(m_allTimes[row]), 0), m_speed);
    return mapFromScene(chart()->mapToScene(scene));
}

void SpeedChart::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && !m_times.isEmpty()) {
        const QPointF inChart = chart()->mapFromScene(mapToScene(event->position().toPoint()));
        const QPointF value = chart()->mapToValue(inChart, m_speed);
        const int row = rowNearest(value.x());
        if (row >= 0)
            Q_EMIT rowClicked(row);
    }
    QChartView::mousePressEvent(event);
}
