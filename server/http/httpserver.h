#pragma once

#include "logbudget.h"

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPair>
#include <QTcpServer>

#include <functional>

// fleetd's HTTP/1.1 server: a small one of our own over QTcpServer, because every byte a
// client sends must be bounded before it is buffered. The request line and headers may take
// at most maxHeadBytes (else 431), a body at most maxBodyBytes, checked on Content-Length
// before the body is read (else 413); a connection that sends nothing for idleTimeoutMs, or
// takes longer than that for a request head, is closed. Connections are capped in total and
// per address. The socket's own read buffer is bounded too, so a client that sends faster
// than a request is handled meets TCP flow control instead of a growing buffer.
//
// One request of a connection is handled at a time (pipelined requests wait in the bounded
// buffer), and a handler may answer later through its Responder (the answer is dropped if
// the connection went away meanwhile).
struct HttpLimits
{
    qsizetype maxHeadBytes = 16 * 1024;
    qint64 maxBodyBytes = 4 * 1024 * 1024;
    int idleTimeoutMs = 30000;
    // A body must arrive within the idle time plus its length at this rate: a client that
    // trickles it holds a connection no longer than one that sends nothing.
    int minBodyBytesPerSecond = 4096;
    int maxConnections = 256;
    int maxConnectionsPerAddress = 32;
};

class HttpServer : public QObject
{
    Q_OBJECT

public:
    using Limits = HttpLimits;

    struct Request
    {
        QByteArray method;
        QByteArray target; // as sent: path and query
        QByteArray path;   // before "?", still percent-encoded
        QByteArray query;  // after "?", still percent-encoded
        QByteArray version;
        QList<QPair<QByteArray, QByteArray>> headers; // names in lower case
        QByteArray body;
        QHostAddress peer;

        QByteArray header(const QByteArray &lowerName) const;
    };

    struct Response
    {
        int status = 200;
        QByteArray contentType;
        QByteArray body;
    };

    // Answers a request; call it once, now or later.
    using Responder = std::function<void(const Response &)>;
    using Handler = std::function<void(const Request &, const Responder &)>;

    // How a request head reads. Complete fills the request (without its body) and the number
    // of head bytes, and the body length from Content-Length.
    enum class HeadStatus { Incomplete, Complete, TooLarge, Malformed, Unsupported };
    static HeadStatus parseHead(const QByteArray &buffer, qsizetype maxHeadBytes, Request *request,
                                qsizetype *headBytes, qint64 *bodyBytes);
    static QByteArray formatResponse(const Response &response, bool close);
    static QByteArray formatHead(const Response &response, bool close);

    explicit HttpServer(const Limits &limits = Limits(), QObject *parent = nullptr);
    ~HttpServer() override;

    // An exact path ("/dbserver/QueryServer"); method empty for any method.
    void route(const QByteArray &path, const QByteArray &method, Handler handler);
    // Every path under prefix ("/dbserver/pic/"); the handler reads the rest itself.
    void routePrefix(const QByteArray &prefix, Handler handler);

    quint16 listen(const QHostAddress &address, quint16 port);
    quint16 port() const { return m_server.serverPort(); }
    int connectionCount() const { return int(m_connections.size()); }

private:
    class Connection;
    friend class Connection;

    struct Route
    {
        QByteArray path;
        QByteArray method;
        bool prefix = false;
        Handler handler;
    };

    void onNewConnection();
    void dispatch(Connection *c, const Request &request);
    void removeConnection(Connection *c);

    Limits m_limits;
    QTcpServer m_server;
    QList<Route> m_routes;
    QList<Connection *> m_connections;
    QHash<QHostAddress, int> m_perAddress;
    LogBudget m_log; // the server's own entries (refusals, time-outs)
};
