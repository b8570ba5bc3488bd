#pragma once

// A vehicle terminal on the test's side of fleetd's terminal port, written frame by frame from
// the protocol's tables (not fleetd's codec), and the steps every terminal test takes with it:
// registration, authentication, location reports.
#include "store/store.h"

#include "app/gbk.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QTcpSocket>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <optional>

namespace TerminalKit {

inline void put16(QByteArray &out, quint16 v)
{
    out += char(v >> 8);
    out += char(v & 0xff);
}

inline void put32(QByteArray &out, quint32 v)
{
    put16(out, quint16(v >> 16));
    put16(out, quint16(v & 0xffff));
}

inline quint16 get16(const QByteArray &b, qsizetype at)
{
    return quint16(quint8(b[at]) << 8 | quint8(b[at + 1]));
}

// 12 digits as 6 BCD bytes.
inline QByteArray bcd(const QByteArray &digits)
{
    QByteArray out;
    for (qsizetype i = 0; i + 1 < digits.size(); i += 2)
        out += char((digits[i] - '0') << 4 | (digits[i + 1] - '0'));
    return out;
}

// One frame of a 2013 terminal: 0x7e, head (id, attributes = body length, phone BCD[6], flow),
// body, XOR check code, 0x7e; 0x7e and 0x7d inside escaped as 7d 02 and 7d 01. A package of a
// long message has the sub-package bit (13) in its attributes and its package total and index
// (WORD each, from 1) after the flow number.
inline QByteArray frame(quint16 id, const QByteArray &phone12, quint16 flow, const QByteArray &body,
                        quint16 total = 0, quint16 index = 0)
{
    QByteArray content;
    put16(content, id);
    put16(content, quint16(body.size() | (total ? 0x2000 : 0)));
    content += bcd(phone12);
    put16(content, flow);
    if (total) {
        put16(content, total);
        put16(content, index);
    }
    content += body;
    char check = 0;
    for (char c : std::as_const(content))
        check ^= c;
    content += check;
    QByteArray out(1, '\x7e');
    for (char c : std::as_const(content)) {
        if (c == '\x7e')
            out += QByteArray("\x7d\x02", 2);
        else if (c == '\x7d')
            out += QByteArray("\x7d\x01", 2);
        else
            out += c;
    }
    out += '\x7e';
    return out;
}

struct Message
{
    quint16 id = 0;
    quint16 flow = 0;
    QByteArray body;
};

// The location body: alarm DWORD, status DWORD, latitude and longitude DWORD (1e-6 degrees),
// altitude WORD (m), speed WORD (1/10 km/h), direction WORD, time BCD[6] (Beijing time), then
// the extra item 0x01 (mileage DWORD, 1/10 km).
inline QByteArray locationBody(quint32 alarm, double lat, double lng, int speedTenths, int direction,
                               quint32 mileageTenths)
{
    QByteArray b;
    put32(b, alarm);
    put32(b, 0x3); // ACC on, positioned
    put32(b, quint32(std::lround(lat * 1e6)));
    put32(b, quint32(std::lround(lng * 1e6)));
    put16(b, 100);
    put16(b, quint16(speedTenths));
    put16(b, quint16(direction));
    const QDateTime beijing = QDateTime::currentDateTimeUtc().addSecs(8 * 3600);
    b += bcd(beijing.toString(QStringLiteral("yyMMddHHmmss")).toLatin1());
    b += char(0x01);
    b += char(4);
    put32(b, mileageTenths);
    return b;
}

class TestTerminal
{
public:
    explicit TestTerminal(QByteArray phone12)
        : m_phone(std::move(phone12))
    {}
    bool connectTo(quint16 port)
    {
        m_socket.connectToHost(QHostAddress::LocalHost, port);
        return QTest::qWaitFor([&] { return m_socket.state() == QAbstractSocket::ConnectedState; }, 5000);
    }
    void sendRaw(const QByteArray &bytes)
    {
        m_socket.write(bytes);
        m_socket.flush();
    }
    quint16 send(quint16 id, const QByteArray &body)
    {
        sendRaw(frame(id, m_phone, m_flow, body));
        return m_flow++;
    }
    // Flow numbers for the packages of a long message, one after the other; the first.
    quint16 reserveFlows(int count)
    {
        const quint16 first = m_flow;
        m_flow = quint16(m_flow + count);
        return first;
    }
    void sendPackage(quint16 id, quint16 flow, const QByteArray &body, quint16 total, quint16 index)
    {
        sendRaw(frame(id, m_phone, flow, body, total, index));
    }
    // The general reply (0x0001) to a message from fleetd: reply flow, reply id, result.
    quint16 answer(const Message &to, int result)
    {
        QByteArray b;
        put16(b, to.flow);
        put16(b, to.id);
        b += char(result);
        return send(0x0001, b);
    }
    // The next frame from fleetd, its check code verified; nothing after timeoutMs.
    std::optional<Message> next(int timeoutMs = 5000)
    {
        QElapsedTimer t;
        t.start();
        for (;;) {
            const qsizetype start = m_buffer.indexOf('\x7e');
            const qsizetype end = start < 0 ? -1 : m_buffer.indexOf('\x7e', start + 1);
            if (end > start + 1) {
                QByteArray content;
                for (qsizetype i = start + 1; i < end; ++i) {
                    if (m_buffer[i] == '\x7d' && i + 1 < end) {
                        content += m_buffer[i + 1] == '\x02' ? '\x7e' : '\x7d';
                        ++i;
                    } else {
                        content += m_buffer[i];
                    }
                }
                m_buffer.remove(0, end + 1);
                char check = 0;
                for (qsizetype i = 0; i + 1 < content.size(); ++i)
                    check ^= content[i];
                EXPECT_EQ(check, content.back()) << "check code of a frame from fleetd";
                Message m;
                m.id = get16(content, 0);
                const int length = get16(content, 2) & 0x3ff;
                m.flow = get16(content, 10);
                m.body = content.mid(12, length);
                return m;
            }
            if (t.elapsed() > timeoutMs || m_socket.state() != QAbstractSocket::ConnectedState)
                return std::nullopt;
            // The in-process fleetd runs on this thread: wait with its event loop running.
            if (m_socket.bytesAvailable() == 0)
                QTest::qWait(10);
            m_buffer += m_socket.readAll();
        }
    }
    // The next frame with this id, skipping others.
    std::optional<Message> nextOf(quint16 id, int timeoutMs = 5000)
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < timeoutMs) {
            const auto m = next(int(timeoutMs - t.elapsed()));
            if (!m)
                return std::nullopt;
            if (m->id == id)
                return m;
        }
        return std::nullopt;
    }
    bool closedByServer(int timeoutMs)
    {
        return QTest::qWaitFor(
            [&] {
                m_socket.readAll();
                return m_socket.state() == QAbstractSocket::UnconnectedState;
            },
            timeoutMs);
    }

private:
    QTcpSocket m_socket;
    QByteArray m_phone;
    QByteArray m_buffer;
    quint16 m_flow = 1;
};

// The registration body of a 2013 terminal: province WORD, city WORD, manufacturer BYTE[5],
// model BYTE[20], terminal id BYTE[7], plate colour BYTE, plate (GBK).
inline QByteArray registrationBody(const QString &plate)
{
    QByteArray b;
    put16(b, 41);
    put16(b, 100);
    b += QByteArray("FLEET", 5);
    b += QByteArray("T808-TEST").leftJustified(20, '\0');
    b += QByteArray("0000001", 7);
    b += char(1);
    b += Gbk::encode(plate);
    return b;
}

// The platform's general reply: reply flow WORD, reply id WORD, result BYTE.
inline void expectReply(const std::optional<Message> &m, quint16 flow, quint16 id, int result)
{
    ASSERT_TRUE(m.has_value());
    ASSERT_EQ(m->id, 0x8001);
    ASSERT_EQ(m->body.size(), 5);
    EXPECT_EQ(get16(m->body, 0), flow);
    EXPECT_EQ(get16(m->body, 2), id);
    EXPECT_EQ(int(quint8(m->body[4])), result);
}

inline QByteArray phoneOf(const Store::Vehicle &v)
{
    return v.sim.trimmed().toLatin1().rightJustified(12, '0');
}

// The vehicle's terminal connected and authenticated with `code`; without a code it registers
// first and keeps the code it gets in *code.
inline std::unique_ptr<TestTerminal> onLine(quint16 port, const Store::Vehicle &v, QByteArray *code)
{
    auto t = std::make_unique<TestTerminal>(phoneOf(v));
    if (!t->connectTo(port)) {
        ADD_FAILURE() << "no connection to the terminal port";
        return nullptr;
    }
    if (code->isEmpty()) {
        t->send(0x0100, registrationBody(v.plate));
        const auto registered = t->nextOf(0x8100);
        if (!registered || registered->body.size() < 4 || registered->body[2] != 0) {
            ADD_FAILURE() << "registration of " << v.sim.toStdString() << " refused";
            return nullptr;
        }
        *code = registered->body.mid(3);
    }
    const quint16 auth = t->send(0x0102, *code);
    const auto taken = t->nextOf(0x8001);
    if (!taken || taken->body.size() != 5 || get16(taken->body, 0) != auth || taken->body[4] != 0) {
        ADD_FAILURE() << "authentication of " << v.sim.toStdString() << " refused";
        return nullptr;
    }
    return t;
}

} // namespace TerminalKit
