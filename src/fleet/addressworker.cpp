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
    m_quit = true;
    if (m_thread)
        m_thread->wait();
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
    if (!m_thread || m_thread->isFinished()) {
        m_thread.reset(QThread::create([this] { loop(); }));
        m_thread->start();
    }
    m_run = true;
    const QString url = RequestAddress(m_templateSource ? m_templateSource() : QString(), row->longitude, row->latitude);
    QMutexLocker lock(&m_mutex);
    if (m_queue.size() < size_t(kAcceptLimit))
        m_queue.push_back(Job{terminalNo, url, m_generation.load()});
}

void AddressWorker::LookUp(quint64 ticket, double longitude, double latitude)
{
    if (!m_thread || m_thread->isFinished()) {
        m_thread.reset(QThread::create([this] { loop(); }));
        m_thread->start();
    }
    m_run = true;
    const QString url = RequestAddress(m_templateSource ? m_templateSource() : QString(), longitude, latitude);
    QMutexLocker lock(&m_mutex);
    m_queue.push_front(Job{QString(), url, m_generation.load(), ticket});
}

void AddressWorker::run()
{
    m_run = true;
}

void AddressWorker::stopAndEmpty()
{
    m_run = false;
    QMutexLocker lock(&m_mutex);
    m_queue.clear();
    ++m_generation; // a look-up under way is dropped when it comes back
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
                if (m_queue.size() > size_t(kEmptyLimit))
                    m_queue.clear();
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
                continue;
            }
        }
        QThread::msleep(10);
    }
}

void AddressWorker::deliver(const Job &job, const QString &address)
{
    if (job.generation != m_generation.load())
        return;
    if (job.ticket != 0) {
        Q_EMIT lookedUp(job.ticket, address);
        return;
    }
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
