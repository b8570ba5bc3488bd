#pragma once

#include <QByteArray>
#include <QString>

#include <limits>

// "yyyy-MM-dd HH:mm:ss" of a moment (seconds since the epoch) in the server's local time.
//
// A reply of a hundred thousand track points needs as many local times; a QDateTime per
// point costs a time-zone look-up each (and the C library's look-up checks the zone file
// every time). The offset from UTC is looked up once per quarter of an hour instead, which
// is as fine as any zone's transitions, and the text is written by hand.
class LocalTimeText
{
public:
    // Appends the 19 characters to `out`.
    void append(QByteArray &out, qint64 secs);
    QString text(qint64 secs);

private:
    int offsetAt(qint64 secs);

    qint64 m_bucket = std::numeric_limits<qint64>::min();
    int m_offset = 0;
};
