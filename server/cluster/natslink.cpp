/*
 * Wraps one NATS client connection for the cluster relay. start() connects, retrying in the
 * background if the server is not reachable yet, subscribes, and only then starts a reader thread.
 * That thread pulls messages, queues them under the mutex and posts one drain to the object's
 * thread, which emits received() for the whole batch. The reader also watches the connection state
 * and posts connectedChanged only on a real change. The mutex guards the queue and every counter,
 * so stats() and publish() may be called while the reader runs.
 */
#include "cluster/natslink.h"

#include <QUrl>

#include <QLoggingCategory>
#include <QMetaObject>

#include <nats/nats.h>

#include <chrono>

// Defined here and declared in the relay's file, so both log under the same category.
Q_LOGGING_CATEGORY(lcNats, "fleetd.cluster")

namespace {

// With a callback given, a server not there at the start is retried in the background instead
// of holding up fleetd's start; the reader thread watches the state itself.
void onFirstConnect(natsConnection *, void *)
{}

QString statusText(natsStatus s)
{
    return QString::fromUtf8(natsStatus_GetText(s));
}

} // namespace

NatsLink::NatsLink(const Settings &settings, QObject *parent)
    : QObject(parent)
    , m_settings(settings)
{}

NatsLink::~NatsLink()
{
    // The reader thread uses m_sub and m_conn, so it must be joined before either is destroyed.
    stopReader();
    if (m_sub)
        natsSubscription_Destroy(m_sub);
    if (m_conn)
        natsConnection_Destroy(m_conn); // closes it
}

// m_stop is set under the mutex so a reader checking the wait predicate cannot miss it just before
// sleeping. The join may wait up to one 100 ms NextMsg call.
void NatsLink::stopReader()
{
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    if (m_reader.joinable())
        m_reader.join();
}

bool NatsLink::start(const QByteArray &subject, QString *error)
{
    natsOptions *opts = nullptr;
    natsStatus s = natsOptions_Create(&opts);
    const QByteArray url = m_settings.url.toUtf8();
    const QByteArray name = m_settings.name.toUtf8();
    if (s == NATS_OK)
        s = natsOptions_SetURL(opts, url.constData());
    if (s == NATS_OK && !name.isEmpty())
        s = natsOptions_SetName(opts, name.constData());
    // A node hears the others, never itself.
    if (s == NATS_OK)
        s = natsOptions_SetNoEcho(opts, true);
    if (s == NATS_OK)
        s = natsOptions_SetAllowReconnect(opts, true);
    if (s == NATS_OK)
        s = natsOptions_SetMaxReconnect(opts, -1); // for as long as fleetd runs
    // A wait of 0 or less configured becomes 10 ms.
    if (s == NATS_OK)
        s = natsOptions_SetReconnectWait(opts, std::max(10, m_settings.reconnectWaitMs));
    if (s == NATS_OK)
        s = natsOptions_SetRetryOnFailedConnect(opts, true, onFirstConnect, nullptr);
    if (s != NATS_OK) {
        *error = QStringLiteral("NATS options: %1").arg(statusText(s));
        natsOptions_Destroy(opts);
        return false;
    }
    s = natsConnection_Connect(&m_conn, opts);
    natsOptions_Destroy(opts);
    // NATS_NOT_YET_CONNECTED counts as success because retry-on-failed-connect is set. The library
    // goes on trying, and the subscription below is still made on the connection.
    if (s != NATS_OK && s != NATS_NOT_YET_CONNECTED) {
        *error = QStringLiteral("cannot connect to NATS at %1: %2").arg(NatsLink::shownUrl(m_settings.url), statusText(s));
        m_conn = nullptr;
        return false;
    }
    if (s == NATS_NOT_YET_CONNECTED)
        qCWarning(lcNats).noquote()
            << "cluster: NATS at" << NatsLink::shownUrl(m_settings.url)
            << "is not reachable yet; the node serves its own consoles and keeps trying";
    s = natsConnection_SubscribeSync(&m_sub, m_conn, subject.constData());
    if (s != NATS_OK) {
        *error = QStringLiteral("cannot subscribe to %1 on NATS at %2: %3")
                     .arg(QString::fromUtf8(subject), NatsLink::shownUrl(m_settings.url), statusText(s));
        m_sub = nullptr;
        return false;
    }
    // When connected, the server has the subscription before start() returns: what others
    // publish from then on is heard.
    if (natsConnection_Status(m_conn) == NATS_CONN_STATUS_CONNECTED)
        natsConnection_FlushTimeout(m_conn, 2000);
    // Started last, once m_sub exists, because readLoop reads from it.
    m_reader = std::thread([this] { readLoop(); });
    return true;
}

void NatsLink::readLoop()
{
    while (!m_stop.load()) {
        const bool up = natsConnection_Status(m_conn) == NATS_CONN_STATUS_CONNECTED;
        // exchange compares with the last state this thread saw. The posted lambda reads the state
        // again and compares it with m_reportedConnected, which only that lambda touches. A drop
        // followed by recovery before the lambdas run therefore emits nothing.
        if (up != m_connected.exchange(up)) {
            QMetaObject::invokeMethod(
                this,
                [this] {
                    const bool now = m_connected.load();
                    if (now == m_reportedConnected)
                        return;
                    m_reportedConnected = now;
                    if (now)
                        qCInfo(lcNats).noquote()
                            << "cluster: the link to NATS at" << NatsLink::shownUrl(m_settings.url) << "is up";
                    else
                        qCWarning(lcNats).noquote()
                            << "cluster: the link to NATS at" << NatsLink::shownUrl(m_settings.url)
                            << "is lost; the node serves its own consoles and reconnects";
                    Q_EMIT connectedChanged(now);
                },
                Qt::QueuedConnection);
        }
        natsMsg *msg = nullptr;
        // The 100 ms timeout bounds how late a stop or a state change is noticed.
        const natsStatus s = natsSubscription_NextMsg(&msg, m_sub, 100);
        if (s == NATS_OK) {
            Message m;
            m.subject = QByteArray(natsMsg_GetSubject(msg));
            m.data = QByteArray(natsMsg_GetData(msg), natsMsg_GetDataLength(msg));
            natsMsg_Destroy(msg);
            // Whether a message may be dropped is decided here, before the lock is taken, by the
            // relay's predicate.
            m.droppable = m_droppable && m_droppable(m.data);
            enqueue(std::move(m));
        } else if (s != NATS_TIMEOUT && s != NATS_SLOW_CONSUMER) {
            // Closed, or not connected yet: the state is looked at again shortly.
            std::unique_lock lock(m_mutex);
            m_wake.wait_for(lock, std::chrono::milliseconds(100), [this] { return m_stop.load(); });
        }
    }
}

void NatsLink::enqueue(Message m)
{
    bool post = false;
    {
        std::lock_guard lock(m_mutex);
        ++m_receivedCount;
        // With maxQueued 3 and [edit, report, edit] queued, a new edit evicts the report. With
        // three edits queued, a new report is dropped, but a new edit makes the queue four long.
        if (qsizetype(m_queue.size()) >= m_settings.maxQueued) {
            // The oldest droppable one makes room; with none, a droppable newcomer is the one
            // dropped, and the rest (state changes, few) are kept above the bound.
            auto it = m_queue.begin();
            while (it != m_queue.end() && !it->droppable)
                ++it;
            if (it != m_queue.end()) {
                m_queue.erase(it);
                ++m_droppedCount;
            } else if (m.droppable) {
                ++m_droppedCount;
                return;
            }
        }
        m_queue.push_back(std::move(m));
        // Only one drain is posted until it runs. drain clears the flag under the same lock, so a
        // message queued after its swap posts a fresh drain.
        post = !m_drainPosted;
        m_drainPosted = true;
    }
    if (post)
        QMetaObject::invokeMethod(this, &NatsLink::drain, Qt::QueuedConnection);
}

void NatsLink::drain()
{
    std::deque<Message> batch;
    {
        std::lock_guard lock(m_mutex);
        // Swapping empties the queue under the lock, so the signals below are emitted without
        // holding it. Handlers may then call publish() or stats(), which lock the same
        // non-recursive mutex.
        batch.swap(m_queue);
        m_drainPosted = false;
    }
    for (const Message &m : batch)
        Q_EMIT received(m.subject, m.data);
}

bool NatsLink::publish(const QByteArray &subject, const QByteArray &data)
{
    // With no connection, after a failed start or none at all, the publish counts as a failure
    // with NATS_CONNECTION_CLOSED.
    const natsStatus s =
        m_conn ? natsConnection_Publish(m_conn, subject.constData(), data.constData(), int(data.size()))
               : NATS_CONNECTION_CLOSED;
    std::lock_guard lock(m_mutex);
    if (s == NATS_OK) {
        ++m_published;
        // m_publishFailing makes a run of refusals log once when it starts and once when
        // publishing works again, with the running total of refusals.
        if (m_publishFailing)
            qCInfo(lcNats) << "cluster: publishing again after" << m_publishFailures
                           << "refused messages in all";
        m_publishFailing = false;
        return true;
    }
    ++m_publishFailures;
    if (!m_publishFailing)
        qCWarning(lcNats).noquote() << "cluster: NATS refuses what this node publishes:" << statusText(s)
                                    << "(one entry until it takes them again)";
    m_publishFailing = true;
    return false;
}

NatsLink::Stats NatsLink::stats() const
{
    std::lock_guard lock(m_mutex);
    Stats st;
    st.received = m_receivedCount;
    st.dropped = m_droppedCount;
    st.published = m_published;
    st.publishFailures = m_publishFailures;
    return st;
}

QString NatsLink::shownUrl(const QString &url)
{
    // A user and password, or a token, in the address stay out of logs and messages.
    return QUrl(url).toString(QUrl::RemoveUserInfo);
}
