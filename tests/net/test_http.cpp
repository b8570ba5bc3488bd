// The HTTP transport against a scripted server on a free loopback port: real sockets, real
// libcurl, the limits set small.
#include "net/http.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <functional>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

// Accepts connections one after the other, reads each request head and hands the socket to
// `script`.
class ScriptedServer
{
public:
    // Port 0 in the zeroed address lets the kernel pick a free loopback port; getsockname then
    // reads the chosen port back into m_port, which url() uses.
    explicit ScriptedServer(std::function<void(int fd)> script) : m_script(std::move(script))
    {
        m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_listen, reinterpret_cast<sockaddr *>(&a), sizeof a);
        ::listen(m_listen, 4);
        socklen_t len = sizeof a;
        ::getsockname(m_listen, reinterpret_cast<sockaddr *>(&a), &len);
        m_port = ntohs(a.sin_port);
        // Connections are served strictly one at a time, so a script that blocks holds back the
        // next accept. The loop ends only when accept fails, which the destructor's shutdown of
        // the listening socket brings about.
        m_thread = std::thread([this] {
            for (;;) {
                const int fd = ::accept(m_listen, nullptr, nullptr);
                if (fd < 0)
                    return;
                std::string head;
                char c;
                // Reads a byte at a time so nothing past the blank line that ends the head is
                // taken from the socket. The loop also stops on EOF or error, so a client that
                // hangs up early still reaches the script. The head itself is thrown away.
                while (head.find("\r\n\r\n") == std::string::npos && ::recv(fd, &c, 1, 0) == 1)
                    head += c;
                // The script writes the whole reply. The close after it is what ends a body that
                // has no Content-Length.
                m_script(fd);
                ::close(fd);
            }
        });
    }
    // shutdown wakes the blocked accept with an error so the thread can finish and be joined. The
    // listening socket is closed only after the join, so the thread never touches a closed
    // descriptor.
    ~ScriptedServer()
    {
        ::shutdown(m_listen, SHUT_RDWR);
        m_thread.join();
        ::close(m_listen);
    }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1/q").arg(m_port); }

    // MSG_NOSIGNAL makes a write to a connection the client has already dropped return an error
    // instead of raising SIGPIPE, which would end the test process. The result is ignored, so a
    // script keeps going after the client gives up.
    static void send(int fd, const std::string &bytes) { ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL); }

private:
    std::function<void(int)> m_script;
    int m_listen = -1;
    int m_port = 0;
    std::thread m_thread;
};

// A stall under 100 B/s lasting 1 s fails the transfer. The 64 KiB body cap is far below the 1 MiB
// the oversized replies carry.
HttpOptions smallLimits()
{
    HttpOptions o;
    o.connectTimeoutMs = 2000;
    o.lowSpeedBytesPerSec = 100;
    o.lowSpeedSecs = 1;
    o.maxTransferSecs = 20;
    o.maxBodyBytes = 64 * 1024;
    return o;
}

TEST(HttpTransportTest, BodiesOverTheCapAreRefused)
{
    struct Case
    {
        const char *name;
        std::string head;
    };
    // With a length announced, and without one (the body ends when the server closes).
    const Case cases[] = {
        {"announced", "HTTP/1.1 200 OK\r\nContent-Length: 1048576\r\n\r\n"},
        {"unannounced", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n"},
    };
    // Each case streams 64 × 16 KiB = 1 MiB, sixteen times the cap. Every call below opens a new
    // connection, and the same script serves each one in turn.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server([&](int fd) {
            ScriptedServer::send(fd, c.head);
            const std::string chunk(16 * 1024, 'x');
            for (int i = 0; i < 64; ++i)
                ScriptedServer::send(fd, chunk);
            ::shutdown(fd, SHUT_WR);
        });
        CurlTransport transport(smallLimits());
        QByteArray reply;
        QString error;
        EXPECT_FALSE(transport.transfer(server.url(), nullptr, {}, &reply, &error));
        // A refused reply must leave the output empty, not holding the part that arrived before
        // the cap was hit.
        EXPECT_TRUE(reply.isEmpty());
        EXPECT_TRUE(error.contains("reply larger than")) << error.toStdString();
        // The same cap applies to all three entry points: get signals failure with an empty
        // result, while post throws HttpError.
        EXPECT_TRUE(transport.get(server.url()).isEmpty());
        try {
            transport.post(server.url(), "a=1", "text/plain");
            ADD_FAILURE() << "no error";
        } catch (const HttpError &e) {
            EXPECT_TRUE(QString::fromUtf8(e.what()).contains("reply larger than")) << e.what();
        }
    }
}

TEST(HttpTransportTest, ASlowTransferThatKeepsMovingCompletes)
{
    // Longer than the low-speed window, but never slower than its limit: a big report on a
    // slow line must arrive whole.
    ScriptedServer server([](int fd) {
        // 15 chunks × 200 bytes = 3000 bytes, one every 150 ms: about 1333 B/s, well above the 100
        // B/s floor, over roughly 2.25 s, longer than the 1 s window.
        ScriptedServer::send(fd, "HTTP/1.1 200 OK\r\nContent-Length: 3000\r\n\r\n");
        for (int i = 0; i < 15; ++i) {
            ScriptedServer::send(fd, std::string(200, char('a' + i)));
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
        }
    });
    CurlTransport transport(smallLimits());
    QByteArray reply;
    QString error;
    EXPECT_TRUE(transport.transfer(server.url(), nullptr, {}, &reply, &error)) << error.toStdString();
    ASSERT_EQ(reply.size(), 3000);
    // The last chunk (i = 14) is filled with 'a' + 14 = 'o', so this shows the final chunk
    // arrived.
    EXPECT_EQ(reply.right(1), "o");
}

TEST(HttpTransportTest, AStalledServerFailsAndCancelEndsATransfer)
{
    // The server's destructor joins its thread, which stays inside stall until release is set. So
    // each scope sets it before the server is destroyed.
    std::atomic<bool> release{false};
    const auto stall = [&](int fd) {
        // Announces 100 bytes but sends 3, then holds the connection open and silent.
        ScriptedServer::send(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nabc");
        while (!release)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    };
    {
        ScriptedServer server(stall);
        CurlTransport transport(smallLimits());
        QByteArray reply;
        QString error;
        EXPECT_FALSE(transport.transfer(server.url(), nullptr, {}, &reply, &error));
        // With lowSpeedSecs 1 the silence trips the low-speed limit after about a second.
        EXPECT_TRUE(error.startsWith("time-out")) << error.toStdString();
        release = true;
    }
    // Reset so the second server's script stalls as well.
    release = false;
    {
        ScriptedServer server(stall);
        HttpOptions patient = smallLimits();
        // A 60 s window puts the low-speed limit out of reach, so within the test only cancelAll
        // can end the transfer.
        patient.lowSpeedSecs = 60;
        CurlTransport transport(patient);
        // cancelAll comes from another thread while transfer is blocked on this one.
        std::thread canceller([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            transport.cancelAll();
        });
        QByteArray reply;
        QString error;
        EXPECT_FALSE(transport.transfer(server.url(), nullptr, {}, &reply, &error));
        canceller.join();
        // An error that is not a time-out shows the cancel ended the transfer, not a limit.
        EXPECT_FALSE(error.startsWith("time-out")) << error.toStdString();
        // Once cancelled, nothing starts any more.
        EXPECT_FALSE(transport.transfer(server.url(), nullptr, {}, &reply, &error));
        EXPECT_EQ(error, "cancelled");
        release = true;
    }
}

} // namespace
