#pragma once
// Big-endian field reading and writing for the terminal protocol's message bodies. The reader
// never reads past the end of the body: every read checks the bytes left first and, when they
// are too few, records why ("registration: body ends in terminal model at byte 9: 20 bytes
// needed, 3 left") for the session's log. Nothing allocates unless a field is copied out or a
// fault is described.
#include "jt808types.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <algorithm>

namespace Jt808 {

class BodyReader
{
public:
    // `what` names the message in fault texts; `error` may be null.
    BodyReader(QByteArrayView body, const char *what, QString *error)
        : m_p(reinterpret_cast<const uchar *>(body.data()))
        , m_size(body.size())
        , m_what(what)
        , m_error(error)
    {}

    qsizetype offset() const { return m_pos; }
    qsizetype left() const { return m_size - m_pos; }
    bool atEnd() const { return m_pos == m_size; }

    bool u8(quint8 &v, const char *field)
    {
        if (!need(1, field))
            return false;
        v = m_p[m_pos++];
        return true;
    }
    bool u16(quint16 &v, const char *field)
    {
        if (!need(2, field))
            return false;
        v = quint16(m_p[m_pos] << 8 | m_p[m_pos + 1]);
        m_pos += 2;
        return true;
    }
    bool u32(quint32 &v, const char *field)
    {
        if (!need(4, field))
            return false;
        v = quint32(m_p[m_pos]) << 24 | quint32(m_p[m_pos + 1]) << 16 | quint32(m_p[m_pos + 2]) << 8
            | quint32(m_p[m_pos + 3]);
        m_pos += 4;
        return true;
    }
    bool view(qsizetype n, QByteArrayView &v, const char *field)
    {
        if (!need(n, field))
            return false;
        v = QByteArrayView(reinterpret_cast<const char *>(m_p + m_pos), n);
        m_pos += n;
        return true;
    }
    bool bytes(qsizetype n, QByteArray &v, const char *field)
    {
        QByteArrayView view;
        if (!this->view(n, view, field))
            return false;
        v = view.toByteArray();
        return true;
    }
    // A fixed-width text field: the padding NULs on either side are not part of the text.
    bool fixedText(qsizetype n, QByteArray &v, const char *field)
    {
        QByteArrayView view;
        if (!this->view(n, view, field))
            return false;
        qsizetype from = 0, to = view.size();
        while (from < to && view[from] == '\0')
            ++from;
        while (to > from && view[to - 1] == '\0')
            --to;
        v = view.sliced(from, to - from).toByteArray();
        return true;
    }
    // A text preceded by its length in a BYTE (or a WORD).
    bool text8(QByteArray &v, const char *field)
    {
        quint8 n;
        return u8(n, field) && bytes(n, v, field);
    }
    bool text16(QByteArray &v, const char *field)
    {
        quint16 n;
        return u16(n, field) && bytes(n, v, field);
    }
    template <std::size_t N> bool array(std::array<quint8, N> &v, const char *field)
    {
        if (!need(qsizetype(N), field))
            return false;
        std::copy(m_p + m_pos, m_p + m_pos + N, v.begin());
        m_pos += qsizetype(N);
        return true;
    }
    bool time(BcdTime &v, const char *field) { return array(v.bcd, field); }
    QByteArrayView rest()
    {
        const QByteArrayView v(reinterpret_cast<const char *>(m_p + m_pos), m_size - m_pos);
        m_pos = m_size;
        return v;
    }
    // Fails when bytes are left over: a body longer than its layout is inconsistent.
    bool end()
    {
        if (atEnd())
            return true;
        return fail(
            QStringLiteral("%1 bytes left over after the last field at byte %2").arg(left()).arg(m_pos));
    }
    bool fail(const QString &why)
    {
        if (m_error)
            *m_error = QLatin1String(m_what) + QLatin1String(": ") + why;
        return false;
    }

private:
    bool need(qsizetype n, const char *field)
    {
        if (n <= left())
            return true;
        return fail(QStringLiteral("body ends in %1 at byte %2: %3 bytes needed, %4 left")
                        .arg(QLatin1String(field))
                        .arg(m_pos)
                        .arg(n)
                        .arg(left()));
    }

    const uchar *m_p;
    qsizetype m_size;
    qsizetype m_pos = 0;
    const char *m_what;
    QString *m_error;
};

class BodyWriter
{
public:
    BodyWriter(QByteArray &out, const char *what, QString *error)
        : m_out(out)
        , m_what(what)
        , m_error(error)
    {}

    void u8(quint8 v) { m_out.append(char(v)); }
    void u16(quint16 v)
    {
        const char b[2] = {char(v >> 8), char(v)};
        m_out.append(b, 2);
    }
    void u32(quint32 v)
    {
        const char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
        m_out.append(b, 4);
    }
    void bytes(QByteArrayView v) { m_out.append(v.data(), v.size()); }
    template <std::size_t N> void array(const std::array<quint8, N> &v)
    {
        m_out.append(reinterpret_cast<const char *>(v.data()), qsizetype(N));
    }
    void time(const BcdTime &t) { array(t.bcd); }
    // A fixed-width text padded with NULs after it; refuses a longer text rather than cut it.
    bool fixedText(qsizetype n, QByteArrayView v, const char *field)
    {
        if (v.size() > n)
            return fail(QStringLiteral("%1 of %2 bytes does not fit its %3-byte field")
                            .arg(QLatin1String(field))
                            .arg(v.size())
                            .arg(n));
        bytes(v);
        m_out.append(n - v.size(), '\0');
        return true;
    }
    bool text8(QByteArrayView v, const char *field)
    {
        if (v.size() > 0xff)
            return fail(
                QStringLiteral("%1 of %2 bytes is longer than 255").arg(QLatin1String(field)).arg(v.size()));
        u8(quint8(v.size()));
        bytes(v);
        return true;
    }
    bool text16(QByteArrayView v, const char *field)
    {
        if (v.size() > 0xffff)
            return fail(QStringLiteral("%1 of %2 bytes is longer than 65535")
                            .arg(QLatin1String(field))
                            .arg(v.size()));
        u16(quint16(v.size()));
        bytes(v);
        return true;
    }
    // A count in a BYTE (or a WORD) that must hold `n`.
    bool count8(qsizetype n, const char *field)
    {
        if (n > 0xff)
            return fail(QStringLiteral("%1 %2 do not fit a one-byte count").arg(n).arg(QLatin1String(field)));
        u8(quint8(n));
        return true;
    }
    bool count16(qsizetype n, const char *field)
    {
        if (n > 0xffff)
            return fail(QStringLiteral("%1 %2 do not fit a two-byte count").arg(n).arg(QLatin1String(field)));
        u16(quint16(n));
        return true;
    }
    bool fail(const QString &why)
    {
        if (m_error)
            *m_error = QLatin1String(m_what) + QLatin1String(": ") + why;
        return false;
    }

private:
    QByteArray &m_out;
    const char *m_what;
    QString *m_error;
};

} // namespace Jt808
