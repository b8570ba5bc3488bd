#include "fleet/addressworker.h"

#include "app/gbk.h"
#include "fleet/fleetmodel.h"
#include "fleet/rgps.h"
#include "net/http.h"

#include <QLocale>

AddressWorker::AddressWorker(FleetModel &model, HttpTransport &transport, QObject *parent)
    : QObject(parent), m_model(model), m_transport(transport)
{
}

AddressWorker::~AddressWorker()
{
    // The program ends: a look-up in flight is cut short instead of holding up the exit for
    // as long as a slow address service takes.
    m_quit = true;
    m_transport.cancelAll();
    if (m_thread)
        m_thread->wait();
}

void AddressWorker::startThread()
{
    if (!m_thread || m_thread->isFinished()) {
        m_thread.reset(QThread::create([this] { loop(); }));
        m_thread->start();
    }
}

QVector<quint64> AddressWorker::ticketsOf(const std::deque<Job> &jobs)
{
    QVector<quint64> tickets;
    for (const Job &j : jobs)
        if (j.ticket != 0)
            tickets.append(j.ticket);
    return tickets;
}

QString AddressWorker::RequestAddress(const QString &templ, double longitude, double latitude)
{
    if (longitude < 1 || latitude < 1 || templ.trimmed().isEmpty())
        return QString();
    const QString values[] = {QString::number(longitude, 'g', QLocale::FloatingPointShortest),
                              QString::number(latitude, 'g', QLocale::FloatingPointShortest),
                              QStringLiteral("500"), QStringLiteral("gettext")};
    QString out;
    int next = 0;
    const QString t = templ.trimmed();
    for (qsizetype i = 0; i < t.size(); ++i) {
        if (t[i] == QLatin1Char('%') && i + 1 < t.size() && t[i + 1] == QLatin1Char('s')) {
            if (next < 4)
                out += values[next];
            ++next;
            ++i;
        } else {
            out += t[i];
        }
    }
    return out;
}

void AddressWorker::QueueAddress(const QString &terminalNo, RGps *row)
{
    if (!row)
        return;
    startThread();
    m_run = true;
    const QString url = RequestAddress(m_templateSource ? m_templateSource() : QString(), row->longitude, row->latitude);
    QMutexLocker lock(&m_mutex);
    if (m_queue.size() < size_t(kAcceptLimit))
        m_queue.push_back(Job{terminalNo, url, m_generation.load()});
}

void AddressWorker::LookUp(quint64 ticket, double longitude, double latitude)
{
    startThread();
    m_run = true;
    const QString url = RequestAddress(m_templateSource ? m_templateSource() : QString(), longitude, latitude);
    {
        QMutexLocker lock(&m_mutex);
        if (m_queue.size() < size_t(kAcceptLimit)) {
            m_queue.push_front(Job{QString(), url, m_generation.load(), ticket});
            return;
        }
    }
    Q_EMIT lookUpDropped(ticket);
}

void AddressWorker::run()
{
    m_run = true;
}

void AddressWorker::stopAndEmpty()
{
    m_run = false;
    QVector<quint64> dropped;
    {
        QMutexLocker lock(&m_mutex);
        dropped = ticketsOf(m_queue);
        m_queue.clear();
        ++m_generation; // a row's look-up under way is dropped when it comes back
    }
    for (quint64 ticket : std::as_const(dropped))
        Q_EMIT lookUpDropped(ticket);
}

size_t AddressWorker::queued() const
{
    QMutexLocker lock(&m_mutex);
    return m_queue.size();
}

void AddressWorker::loop()
{
    while (!m_quit) {
        if (m_run) {
            Job job;
            bool have = false;
            {
                QMutexLocker lock(&m_mutex);
                if (m_queue.size() > size_t(kEmptyLimit)) {
                    const QVector<quint64> dropped = ticketsOf(m_queue);
                    m_queue.clear();
                    if (!dropped.isEmpty()) {
                        QMetaObject::invokeMethod(this, [this, dropped] {
                            for (quint64 ticket : dropped)
                                Q_EMIT lookUpDropped(ticket);
                        }, Qt::QueuedConnection);
                    }
                }
                if (!m_queue.empty()) {
                    job = m_queue.front();
                    m_queue.pop_front();
                    have = true;
                }
            }
            if (have) {
                // No position or no template: the address becomes empty, as the look-up would.
                const QString address = job.url.isEmpty() ? QString() : Gbk::decode(m_transport.get(job.url));
                QMetaObject::invokeMethod(this, [this, job, address] { deliver(job, address); }, Qt::QueuedConnection);
            }
        }
        // Also between two look-ups, so a long queue does not hammer the address service.
        QThread::msleep(10);
    }
}

void AddressWorker::deliver(const Job &job, const QString &address)
{
    // A window's look-up is answered even after a stop: the address of a point does not
    // depend on the login, and its window waits for the answer.
    if (job.ticket != 0) {
        Q_EMIT lookedUp(job.ticket, address);
        return;
    }
    if (job.generation != m_generation.load())
        return;
    RGps *row = m_model.findVehicle(job.terminalNo);
    if (!row)
        return;
    // A row without a position keeps its address (the look-up is not made for it).
    if (job.url.isEmpty() && (row->longitude < 1 || row->latitude < 1))
        return;
    row->address = address;
    m_model.rowChanged(row);
    Q_EMIT addressResolved(job.terminalNo, address);
}
