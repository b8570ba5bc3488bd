#include "store/historywriter.h"

#include <QElapsedTimer>
#include <QLoggingCategory>

#include <algorithm>
#include <chrono>

Q_LOGGING_CATEGORY(lcHistory, "fleetd.history")

HistoryWriter::HistoryWriter(const Settings &settings)
    : m_settings(settings)
{
}

HistoryWriter::~HistoryWriter() { stop(); }

bool HistoryWriter::start(QString *error)
{
    std::promise<QString> opened;
    std::future<QString> result = opened.get_future();
    m_thread = std::thread(&HistoryWriter::run, this, std::move(opened));
    const QString why = result.get();
    if (!why.isEmpty()) {
        m_thread.join();
        if (error)
            *error = why;
        return false;
    }
    return true;
}

void HistoryWriter::add(const QList<Store::Position> &positions)
{
    if (positions.isEmpty())
        return;
    const std::lock_guard lock(m_mutex);
    m_positions.append(positions);
    applyBounds();
}

namespace {

// Texts come from consoles and terminals: a control character (a NUL above all, which
// PostgreSQL refuses in a text and SQLite stores for readers to choke on) becomes a blank.
QString cleaned(const QString &text)
{
    if (std::none_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7F; }))
        return text;
    QString out = text;
    for (QChar &c : out)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            c = QLatin1Char(' ');
    return out;
}

HistoryWriter::Record cleaned(HistoryWriter::Record record)
{
    if (auto *a = std::get_if<Store::Alarm>(&record)) {
        a->kind = cleaned(a->kind);
    } else if (auto *d = std::get_if<Store::DriverCardEvent>(&record)) {
        d->driver = cleaned(d->driver);
        d->card = cleaned(d->card);
    } else if (auto *e = std::get_if<Store::OpLogEntry>(&record)) {
        for (QString *text : {&e->user, &e->kind, &e->action, &e->detail, &e->peer})
            *text = cleaned(*text);
    }
    return record;
}

// A record as the log shows it, its texts cut short.
QString describe(const HistoryWriter::Record &record)
{
    if (const auto *a = std::get_if<Store::Alarm>(&record))
        return QStringLiteral("alarm of vehicle %1 at %2: %3").arg(a->vehicleId).arg(a->time.toString(Qt::ISODate), a->kind.left(64));
    if (const auto *d = std::get_if<Store::DriverCardEvent>(&record))
        return QStringLiteral("driver card of vehicle %1 at %2: %3 %4")
            .arg(d->vehicleId)
            .arg(d->time.toString(Qt::ISODate), d->driver.left(32), d->card.left(32));
    const auto &e = std::get<Store::OpLogEntry>(record);
    return QStringLiteral("log entry of %1 at %2: %3 %4")
        .arg(e.user.left(32), e.time.toString(Qt::ISODate), e.action.left(32), e.detail.left(64));
}

} // namespace

void HistoryWriter::add(const Record &record)
{
    const Record clean = cleaned(record);
    const std::lock_guard lock(m_mutex);
    m_records.append(clean);
    applyBounds();
}

void HistoryWriter::applyBounds()
{
    // The oldest go first: what is kept is the most recent stretch of every vehicle's track,
    // which is what operators look back on, and it joins on to what is written later.
    if (const qsizetype over = m_positions.size() - m_settings.maxPositions; over > 0) {
        m_positions.remove(0, over);
        m_stats.droppedPositions += over;
        m_droppedSinceLog += over;
    }
    if (const qsizetype over = m_records.size() - m_settings.maxRecords; over > 0) {
        m_records.remove(0, over);
        m_stats.droppedRecords += over;
        m_droppedSinceLog += over;
    }
}

bool HistoryWriter::flush(int timeoutMs)
{
    std::unique_lock lock(m_mutex);
    if (!m_running)
        return m_positions.isEmpty() && m_records.isEmpty();
    const quint64 ticket = ++m_flushRequested;
    m_wake.notify_all();
    const bool served = m_roundDone.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                             [&] { return m_flushServed >= ticket || !m_running; });
    return served && m_flushServed >= ticket && m_lastRoundOk;
}

bool HistoryWriter::stop()
{
    {
        const std::lock_guard lock(m_mutex);
        if (!m_thread.joinable())
            return m_positions.isEmpty() && m_records.isEmpty();
        m_stopping = true;
        m_wake.notify_all();
    }
    m_thread.join();
    const std::lock_guard lock(m_mutex);
    if (!m_positions.isEmpty() || !m_records.isEmpty()) {
        qCCritical(lcHistory) << "could not write the last" << m_positions.size() << "positions and"
                              << m_records.size() << "other records";
        return false;
    }
    return true;
}

HistoryWriter::Stats HistoryWriter::stats() const
{
    const std::lock_guard lock(m_mutex);
    Stats s = m_stats;
    s.pendingPositions = m_positions.size() + m_inFlightPositions;
    s.pendingRecords = m_records.size() + m_inFlightRecords;
    return s;
}

void HistoryWriter::run(std::promise<QString> opened)
{
    // The connection belongs to this thread: it is made, used and closed here.
    Store store(m_settings.storePath, m_settings.storePassword);
    {
        QString why;
        if (!store.open(&why)) {
            opened.set_value(why.isEmpty() ? QStringLiteral("cannot open the store") : why);
            return;
        }
    }
    std::unique_lock lock(m_mutex);
    m_running = true;
    opened.set_value(QString());
    const auto interval = std::chrono::milliseconds(std::max(1, m_settings.intervalMs));
    auto next = std::chrono::steady_clock::now() + interval;
    for (;;) {
        m_wake.wait_until(lock, next, [&] { return m_stopping || m_flushRequested > m_flushServed; });
        const bool last = m_stopping;
        const quint64 serving = m_flushRequested;
        const bool ok = writeRound(lock, store);
        if (!ok)
            ++m_stats.failedRounds;
        m_lastRoundOk = ok;
        m_flushServed = serving;
        if (m_droppedSinceLog > 0) {
            qCWarning(lcHistory) << "history writes fall behind: dropped the oldest" << m_droppedSinceLog
                                 << "waiting positions and records";
            m_droppedSinceLog = 0;
        }
        // After a failure the next try waits one interval (unless a flush asks sooner).
        next = std::chrono::steady_clock::now() + interval;
        m_roundDone.notify_all();
        if (last)
            break;
    }
    m_running = false;
    m_roundDone.notify_all();
    lock.unlock();
}

qsizetype HistoryWriter::writeRecords(Store &store, const QList<Record> &records, qint64 *setAside)
{
    // Each run of records of one kind in one transaction: all of it or none. A run the store
    // refuses is tried record by record: when some of them are taken, the store is up and the
    // others were refused for what they hold; they are logged and set aside instead of holding
    // up everything behind them for ever. When none is taken the store is down, and the run
    // waits for the next round.
    qsizetype done = 0;
    const auto writeRun = [&](auto kind, auto write) {
        using Kind = decltype(kind);
        QList<Kind> run;
        for (qsizetype i = done; i < records.size() && std::holds_alternative<Kind>(records[i]); ++i)
            run.append(std::get<Kind>(records[i]));
        if (write(run)) {
            done += run.size();
            return true;
        }
        if (run.size() < 2)
            return false;
        QList<qsizetype> refused;
        for (qsizetype i = 0; i < run.size(); ++i)
            if (!write(QList<Kind>{run[i]}))
                refused.append(i);
        if (refused.size() == run.size())
            return false;
        for (qsizetype i : refused)
            qCWarning(lcHistory).noquote() << "the store refused a record for what it holds; set aside:"
                                           << describe(Record(run[i]));
        *setAside += refused.size();
        done += run.size();
        return true;
    };
    while (done < records.size()) {
        bool ok = false;
        if (std::holds_alternative<Store::Alarm>(records[done]))
            ok = writeRun(Store::Alarm(), [&](const QList<Store::Alarm> &run) { return store.addAlarms(run); });
        else if (std::holds_alternative<Store::DriverCardEvent>(records[done]))
            ok = writeRun(Store::DriverCardEvent(),
                          [&](const QList<Store::DriverCardEvent> &run) { return store.addDriverCardEvents(run); });
        else
            ok = writeRun(Store::OpLogEntry(), [&](const QList<Store::OpLogEntry> &run) { return store.addOpLogs(run); });
        if (!ok)
            return done;
    }
    return done;
}

bool HistoryWriter::writeRound(std::unique_lock<std::mutex> &lock, Store &store)
{
    // What waits when the round begins; what comes meanwhile is the next round's, so a round
    // ends even when reports come faster than the store takes them.
    qsizetype positionsLeft = m_positions.size();
    bool recordsLeft = !m_records.isEmpty();
    while (recordsLeft || positionsLeft > 0) {
        QList<Record> records;
        if (recordsLeft) {
            records.swap(m_records);
            recordsLeft = false;
        }
        const qsizetype n = std::min({positionsLeft, m_settings.positionsPerTransaction, m_positions.size()});
        QList<Store::Position> positions = m_positions.first(n);
        m_positions.remove(0, n);
        positionsLeft -= n;
        m_inFlightRecords = records.size();
        m_inFlightPositions = positions.size();
        lock.unlock();

        QElapsedTimer took;
        took.start();
        qint64 setAside = 0;
        const qsizetype recordsWritten = writeRecords(store, records, &setAside);
        QString error;
        const bool positionsOk = positions.isEmpty() || store.appendPositions(positions, &error);
        qCDebug(lcHistory) << "wrote" << (positionsOk ? positions.size() : 0) << "positions and" << recordsWritten
                           << "other records in" << took.elapsed() << "ms";

        lock.lock();
        m_inFlightRecords = 0;
        m_inFlightPositions = 0;
        m_stats.writtenRecords += recordsWritten - setAside;
        m_stats.setAsideRecords += setAside;
        const bool recordsOk = recordsWritten == records.size();
        if (!recordsOk) {
            qCWarning(lcHistory) << "could not write" << records.size() - recordsWritten
                                 << "records; kept for the next try";
            m_records = records.mid(recordsWritten) + m_records; // back to the front
        }
        if (positionsOk) {
            m_stats.writtenPositions += positions.size();
        } else {
            qCWarning(lcHistory).noquote() << "could not write" << positions.size()
                                           << "positions; kept for the next try:" << error;
            m_positions = positions + m_positions;
        }
        if (!recordsOk || !positionsOk) {
            applyBounds();
            return false;
        }
        positionsLeft = std::min(positionsLeft, m_positions.size()); // the bound may have dropped some
    }
    return true;
}
