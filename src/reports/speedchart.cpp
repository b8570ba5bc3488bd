/*
 * Draws a track's speed against time and maps between rows, times and points on screen. setTrack
 * fills three lookup vectors (a time slot for every row, the times of timed rows, and those rows'
 * numbers). It thins the drawn points to at most kMaxDrawn and sizes both axes, and every later
 * call reads those vectors. layoutTimeAxis runs again on each resize so the tick count follows the
 * width. A click goes from view to chart value to the nearest timed row and out as rowClicked,
 * while setCursorRow draws a vertical line at a row's time.
 */
#include "reports/speedchart.h"

#include "fleet/localtime.h"

#include <QDateTimeAxis>
#include <QLineSeries>
#include <QMouseEvent>
#include <QResizeEvent>
#include <QValueAxis>

#include <algorithm>
#include <cmath>
#include <iterator>

SpeedChart::SpeedChart(QWidget *parent)
    : QChartView(parent)
{
    setObjectName(QStringLiteral("speedChart"));
    auto *chart = new QChart;
    chart->legend()->hide();
    chart->setMargins(QMargins(4, 4, 4, 4));
    m_speed = new QLineSeries(chart);
    m_speed->setName(tr("速度"));
    // A second series holds only the two ends of the cursor's vertical line; it shares both axes,
    // so its x values are times in ms like the speed series.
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
    // Starts from an empty track, so before any data arrives the axes show the last hour and 0 to
    // 20 km/h.
    clearTrack();
}

void SpeedChart::setTrack(const QVector<RGps> &rows)
{
    m_times.clear();
    m_rowOf.clear();
    // Every row gets a slot, -1 until a time is found, so a row number from the caller can be
    // looked up directly even when that row has no time.
    m_allTimes = QVector<qint64>(rows.size(), -1);
    m_maxSpeed = 0;
    // Row numbers of the old track mean nothing now, so the cursor is forgotten and its line is
    // cleared below.
    m_cursorRow = -1;
    for (int i = 0; i < rows.size(); ++i) {
        // Rows with gpsTime 0 have no time: they get no point, cannot be clicked and never take
        // the cursor.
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
    // The slice width rounds up: 5,000 timed rows give (5000 + 1999) / 2000 = 3 rows per slice and
    // 1,667 points, up to 2,000 rows give one row per slice, and no rows give 1 with an empty
    // series.
    const int slice = std::max(1, (n + kMaxDrawn - 1) / kMaxDrawn);
    points.reserve(n / slice + 1);
    for (int start = 0; start < n; start += slice) {
        int best = start;
        for (int k = start + 1; k < std::min(n, start + slice); ++k) {
            if (rows[m_rowOf[k]].speed > rows[m_rowOf[best]].speed)
                best = k;
        }
        // The point sits at the fastest row's own time, not at the start of its slice.
        points.append(QPointF(qreal(m_times[best]), rows[m_rowOf[best]].speed));
    }
    m_speed->replace(points);
    m_cursor->clear();
    if (n > 0) {
        m_firstMs = m_times.first();
        m_lastMs = m_times.last();
    } else {
        // Without timed rows the axis shows the hour up to now rather than an empty range.
        m_lastMs = QDateTime::currentMSecsSinceEpoch();
        m_firstMs = m_lastMs - 3600 * 1000;
    }
    layoutTimeAxis();
    // Five ticks on whole multiples of 5 km/h (at least 0 to 20).
    const double step = std::max(5.0, std::ceil(m_maxSpeed / 4.0 / 5.0) * 5.0);
    m_y->setRange(0, step * 4);
}

SpeedChart::TimeTicks SpeedChart::ChooseTimeTicks(qint64 firstMs, qint64 lastMs, int maxTicks)
{
    static constexpr qint64 kSteps[] = {1,     2,     5,      10,     15,     30,     60,    120,
                                        300,   600,   900,    1800,   3600,   7200,   10800, 21600,
                                        43200, 86400, 172800, 432000, 864000, 2592000};
    constexpr qint64 kDay = 86400;
    // At least two ticks, and a span of at least a minute.
    maxTicks = std::max(maxTicks, 2);
    lastMs = std::max(lastMs, firstMs + 60000); // a single point still gets a minute
    // Ticks fall on whole steps of the local clock (whole days at local midnight).
    const qint64 offset = QDateTime::fromMSecsSinceEpoch(firstMs).offsetFromUtc();
    const qint64 first = firstMs / 1000 + offset;
    // First is rounded down and last up to whole seconds, so the range always covers both times.
    const qint64 last = (lastMs + 999) / 1000 + offset;
    TimeTicks t;
    qint64 step = kSteps[std::size(kSteps) - 1];
    qint64 from = 0, to = 0;
    // Steps are tried from the smallest up, and the first whose rounded range fits maxTicks wins;
    // if none fits, the largest is kept. Example with 6 ticks, local 08:03:20 to 09:47:00: 900 s
    // needs 08:00 to 10:00 in 9 ticks, too many; 1800 s covers it in 5.
    for (const qint64 candidate : kSteps) {
        // Rounds down to a multiple of the candidate; the double modulo keeps this right for
        // negative seconds, where % alone would round toward zero.
        from = first - ((first % candidate) + candidate) % candidate;
        to = last + (candidate - ((last % candidate) + candidate) % candidate) % candidate;
        if ((to - from) / candidate + 1 <= maxTicks) {
            step = candidate;
            break;
        }
    }
    from = first - ((first % step) + step) % step;
    to = last + (step - ((last % step) + step) % step) % step;
    t.firstMs = (from - offset) * 1000;
    t.lastMs = (to - offset) * 1000;
    t.count = int((to - from) / step) + 1;
    // Clock times repeat after a day: a longer axis names the day too.
    const bool days = to - from >= kDay;
    // Day-sized steps show only the date, and seconds appear only for steps under a minute.
    if (step % kDay == 0)
        t.format = QStringLiteral("MM-dd");
    else if (step < 60)
        t.format = days ? QStringLiteral("MM-dd HH:mm:ss") : QStringLiteral("HH:mm:ss");
    else
        t.format = days ? QStringLiteral("MM-dd HH:mm") : QStringLiteral("HH:mm");
    return t;
}

void SpeedChart::layoutTimeAxis()
{
    // As many labels as fit side by side, about 90 pixels each.
    const int room = width() > 0 ? width() : 600;
    const TimeTicks t = ChooseTimeTicks(m_firstMs, m_lastMs, std::clamp(room / 90, 3, 10));
    m_x->setFormat(t.format);
    m_x->setTickCount(t.count);
    m_x->setRange(QDateTime::fromMSecsSinceEpoch(t.firstMs), QDateTime::fromMSecsSinceEpoch(t.lastMs));
}

void SpeedChart::resizeEvent(QResizeEvent *event)
{
    QChartView::resizeEvent(event);
    layoutTimeAxis();
}

int SpeedChart::drawnPoints() const
{
    return int(m_speed->count());
}

void SpeedChart::setCursorRow(int row)
{
    // An unchanged row returns at once, so repeated updates from playback leave the series
    // untouched.
    if (row == m_cursorRow)
        return;
    m_cursorRow = row;
    // An out-of-range or untimed row still becomes m_cursorRow, but shows no line.
    if (row < 0 || row >= m_allTimes.size() || m_allTimes[row] < 0) {
        m_cursor->clear();
        return;
    }
    const qreal x = qreal(m_allTimes[row]);
    // The line spans the value axis at the row's time. Its height is read from the axis now;
    // setTrack clears the cursor whenever it changes that range.
    m_cursor->replace(QList<QPointF>{QPointF(x, 0), QPointF(x, m_y->max())});
}

int SpeedChart::rowNearest(qreal x) const
{
    if (m_times.isEmpty())
        return -1;
    // This relies on m_times rising, that is, timed rows in time order. A tie or a closer earlier
    // time wins: times 1000 and 2000 with x = 1500 give the row at 1000.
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
    // The row's time at speed 0 is mapped through the speed series' axes, then from chart to scene
    // to view.
    const QPointF scene = chart()->mapToPosition(QPointF(qreal(m_allTimes[row]), 0), m_speed);
    return mapFromScene(chart()->mapToScene(scene));
}

void SpeedChart::mousePressEvent(QMouseEvent *event)
{
    // Only left clicks on a chart with timed rows select a row; the event goes on to the base
    // class in every case.
    if (event->button() == Qt::LeftButton && !m_times.isEmpty()) {
        const QPointF inChart = chart()->mapFromScene(mapToScene(event->position().toPoint()));
        const QPointF value = chart()->mapToValue(inChart, m_speed);
        const int row = rowNearest(value.x());
        if (row >= 0)
            Q_EMIT rowClicked(row);
    }
    QChartView::mousePressEvent(event);
}
