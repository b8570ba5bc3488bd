#pragma once

#include <QElapsedTimer>
#include <QLoggingCategory>

// A log rate bound: at most `perSecond` entries in each one-second window; the entries over
// it are counted and the count is written as one entry when the next window opens.
class LogBudget
{
public:
    explicit LogBudget(const QLoggingCategory &category, int perSecond = 50)
        : m_category(category)
        , m_perSecond(perSecond)
    {
        m_clock.start();
    }

    bool allow()
    {
        const qint64 now = m_clock.elapsed();
        if (m_windowStart < 0 || now - m_windowStart >= 1000) {
            if (m_suppressed > 0)
                qCWarning(m_category) << "suppressed" << m_suppressed << "log entries";
            m_windowStart = now;
            m_entries = 0;
            m_suppressed = 0;
        }
        if (m_entries < m_perSecond) {
            ++m_entries;
            return true;
        }
        ++m_suppressed;
        return false;
    }

private:
    const QLoggingCategory &m_category;
    int m_perSecond;
    QElapsedTimer m_clock;
    qint64 m_windowStart = -1;
    int m_entries = 0;
    int m_suppressed = 0;
};
