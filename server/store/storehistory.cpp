// The store's history: positions and the day mileage kept from them, alarms, pictures,
// driver-card events and the operation log; the positions' day partitions on PostgreSQL, and
// pruning what is older than it is kept.
#include "store/store.h"

#include "store/storesql.h"

#include <QLocale>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <limits>

using namespace StoreSql;

namespace {

// The kinds of value a batch insert binds, and how PostgreSQL names their arrays.
enum class Column { Integer, Real, Text };

// Binds one row's values to a prepared one-row statement, in column order.
class RowBinder
{
public:
    // Keeps a reference to the query, so the query must outlive the binder; insertRows makes a new
    // binder for every row, which restarts the placeholder index at 0.
    explicit RowBinder(QSqlQuery &q)
        : m_q(q)
    {
    }
    // Each add binds at the next positional placeholder and advances, so the add calls must come
    // in the statement's column order; the overloads match ColumnArrays's, so one generic lambda
    // can feed either.
    void add(qint64 v) { m_q.bindValue(m_at++, v); }
    void add(double v) { m_q.bindValue(m_at++, v); }
    void add(const QString &v) { m_q.bindValue(m_at++, v); }

private:
    QSqlQuery &m_q;
    // Index of the next placeholder to bind.
    int m_at = 0;
};

// Gathers a batch's values as one PostgreSQL array literal per column ("{1,2,3}"), so that the
// whole batch is one statement with a parameter per column, taken apart by unnest().
class ColumnArrays
{
public:
    // Starts with one empty string per column; each row must make exactly as many add calls as
    // there are columns, since append indexes the vector by the running column cursor.
    explicit ColumnArrays(qsizetype columns)
        : m_columns(columns)
    {
    }
    // Must be called before each row's adds: it sends the first value of the row back to column 0.
    void nextRow() { m_at = 0; }
    // Integers go in as plain decimal digits, which need no quoting inside an array literal.
    void add(qint64 v) { append(QString::number(v)); }
    void add(double v)
    {
        // NaN and the infinities are spelled the way PostgreSQL reads them for double precision;
        // finite values use the shortest text that reads back as the same double, so 0.1 is
        // written as "0.1" and the stored value equals the one given.
        if (std::isnan(v))
            append(QStringLiteral("NaN"));
        else if (std::isinf(v))
            append(v < 0 ? QStringLiteral("-Infinity") : QStringLiteral("Infinity"));
        else
            append(QString::number(v, 'g', QLocale::FloatingPointShortest));
    }
    void add(const QString &v)
    {
        // A null text is NULL, as a bound one is; others quoted, with the two characters that
        // are special inside quotes escaped.
        if (v.isNull()) {
            // An unquoted NULL element becomes SQL NULL in the array.
            append(QStringLiteral("NULL"));
            return;
        }
        // Quoting keeps commas, braces and the word NULL inside a text from being read as array
        // syntax; for example, say "hi" is written as "say \"hi\"" and a\b as "a\\b".
        QString quoted = v;
        quoted.replace(QLatin1Char('\\'), QLatin1String("\\\\")).replace(QLatin1Char('"'), QLatin1String("\\\""));
        append(QLatin1Char('"') + quoted + QLatin1Char('"'));
    }
    // Wraps the column's comma-joined elements in braces: values 1, 2 and 3 give "{1,2,3}", and a
    // column that got no values gives "{}".
    QString literal(qsizetype column) const { return QLatin1Char('{') + m_columns[column] + QLatin1Char('}'); }

private:
    // Puts a comma only between elements, never before the first, then moves the cursor to the
    // next column.
    void append(const QString &text)
    {
        QString &c = m_columns[m_at++];
        if (!c.isEmpty())
            c += QLatin1Char(',');
        c += text;
    }
    // One growing element list per column, without the braces.
    QVector<QString> m_columns;
    // Column that the next add writes to; reset by nextRow.
    qsizetype m_at = 0;
};

// Inserts rows into `head`'s columns (e.g. "INSERT INTO t (a, b) "), then `tail`. On SQLite a
// prepared one-row statement runs once per row, which it does fastest. A database server
// would pay a round trip per row; on PostgreSQL a statement takes up to 10,000 rows at once as
// an array per column. bindRow(binder, row) adds one row's values in column order.
template <typename Row, typename BindRow>
bool insertRows(QSqlDatabase &d, bool pg, const QString &head, std::initializer_list<Column> columns,
                const QString &tail, const QVector<Row> &rows, BindRow bindRow, const char *what, QString *error)
{
    // One placeholder per column, in the order given by `columns`.
    QStringList places;
    for (Column c : columns) {
        // SQLite takes plain scalar parameters. On PostgreSQL each parameter is cast to an array
        // of the column's kind, so unnest yields columns of the right types from text literals.
        if (!pg)
            places.append(QStringLiteral("?"));
        else
            places.append(c == Column::Integer ? QStringLiteral("?::bigint[]")
                          : c == Column::Real  ? QStringLiteral("?::double precision[]")
                                               : QStringLiteral("?::text[]"));
    }
    // For example, head "INSERT INTO t (a, b) " with two Integer columns gives "INSERT INTO t (a,
    // b) SELECT * FROM unnest(?::bigint[], ?::bigint[])" on PostgreSQL and "INSERT INTO t (a, b)
    // VALUES (?, ?)" on SQLite, each followed by `tail`. unnest with several arrays pairs their
    // elements position by position into rows.
    const QString sql = pg ? head + QStringLiteral("SELECT * FROM unnest(") + places.join(QStringLiteral(", "))
                                 + QLatin1Char(')') + tail
                           : head + QStringLiteral("VALUES (") + places.join(QStringLiteral(", ")) + QLatin1Char(')')
                                 + tail;
    QSqlQuery q(d);
    // If the statement cannot be prepared, the failure is logged and reported through `error`, and
    // no row is written.
    if (!q.prepare(sql)) {
        const QString text = q.lastError().text();
        qCWarning(lcStore).noquote() << what << "could not be prepared:" << text;
        if (error)
            *error = text;
        return false;
    }
    // On SQLite the statement is prepared once, then rebound and run for each row; the first
    // failing row stops the loop, and rows already run are left to the caller's transaction.
    if (!pg) {
        for (const Row &row : rows) {
            RowBinder binder(q);
            bindRow(binder, row);
            if (!run(q, what, error))
                return false;
        }
        return true;
    }
    // For example, 25,000 rows run as three statements of 10,000, 10,000 and 5,000 rows. An empty
    // `rows` runs no statement on either database and returns true.
    constexpr qsizetype kRowsPerStatement = 10000;
    for (qsizetype start = 0; start < rows.size(); start += kRowsPerStatement) {
        // Fresh arrays for each chunk, so one chunk's values never carry into the next.
        ColumnArrays arrays(qsizetype(columns.size()));
        for (qsizetype i = start; i < std::min(rows.size(), start + kRowsPerStatement); ++i) {
            arrays.nextRow();
            bindRow(arrays, rows[i]);
        }
        // Each column goes in as one text parameter; the cast in the SQL turns it into a typed
        // array.
        for (qsizetype c = 0; c < qsizetype(columns.size()); ++c)
            q.bindValue(int(c), arrays.literal(c));
        // A failing chunk stops the insert; chunks that already ran stay in the caller's
        // transaction for it to end.
        if (!run(q, what, error))
            return false;
    }
    return true;
}

} // namespace

bool Store::appendPositions(const QVector<Position> &batch, QString *error)
{
    // An empty batch touches nothing: no connection check, no partitions, no transaction.
    if (batch.isEmpty())
        return true;
    // Partitions are made before the batch's transaction begins, because createPartition runs a
    // transaction of its own.
    if (pg()) {
        if (m_checkConnection)
            reconnectIfLost();
        ensurePartitions(batch);
    }
    // A failed write on PostgreSQL makes the next one look at the connection first.
    m_checkConnection = pg();
    QSqlDatabase d = db();
    if (!begin(d, "appendPositions", error))
        return false;
    using C = Column;
    // The column list in the head, the kinds list and the order of add calls in the lambda must
    // all agree, position by position.
    const bool inserted = insertRows(
        d, pg(),
        QStringLiteral("INSERT INTO positions (vehicle_id, gps_time, lng, lat, speed, direction, mileage, acc, alarm) "),
        {C::Integer, C::Integer, C::Real, C::Real, C::Real, C::Integer, C::Real, C::Integer, C::Text}, QString(),
        batch,
        [](auto &row, const Position &p) {
            row.add(qint64(p.vehicleId));
            row.add(qint64(p.time.toSecsSinceEpoch()));
            row.add(p.lng);
            row.add(p.lat);
            row.add(p.speed);
            row.add(qint64(p.direction));
            row.add(p.mileage);
            // acc is stored as the integer 0 or 1.
            row.add(qint64(p.acc ? 1 : 0));
            row.add(p.alarm);
        },
        "appendPositions", error);
    // The in-memory last fixes are dropped whenever the batch does not commit. addMileage may
    // already have moved them onto rows that are rolled back, so later batches fetch them again
    // from the table.
    if (!inserted) {
        m_lastFix.clear();
        return finishTransaction(d, false, "appendPositions");
    }
    // Mileage runs after the insert inside the same transaction, so the day totals commit or roll
    // back together with the positions.
    if (!addMileage(batch, error)) {
        m_lastFix.clear();
        return finishTransaction(d, false, "appendPositions");
    }
    // A failed commit also drops the last fixes, for the same reason as a failed write.
    if (!finishTransaction(d, true, "appendPositions", error)) {
        m_lastFix.clear();
        return false;
    }
    m_checkConnection = false;
    return true;
}

// Haversine distance on a sphere of mean Earth radius. One degree of latitude along a meridian
// gives dLat ≈ 0.017453, a ≈ 7.615e-5, and 2 × 6371.0088 × asin(0.0087265) ≈ 111.19 km. The
// min(1.0, …) keeps rounding on nearly antipodal points from passing asin a value above 1.
double Store::greatCircleKm(double lng1, double lat1, double lng2, double lat2)
{
    constexpr double kEarthRadiusKm = 6371.0088;
    constexpr double kRad = M_PI / 180.0;
    const double dLat = (lat2 - lat1) * kRad;
    const double dLng = (lng2 - lng1) * kRad;
    const double a = std::sin(dLat / 2) * std::sin(dLat / 2)
                     + std::cos(lat1 * kRad) * std::cos(lat2 * kRad) * std::sin(dLng / 2) * std::sin(dLng / 2);
    return 2 * kEarthRadiusKm * std::asin(std::min(1.0, std::sqrt(a)));
}

bool Store::countsAsLeg(double lng1, double lat1, qint64 t1, double lng2, double lat2, qint64 t2)
{
    // A coordinate counts only if it is finite and in range; the exact point 0,0 is rejected as
    // well.
    const auto real = [](double lng, double lat) {
        return std::isfinite(lng) && std::isfinite(lat) && lng >= -180 && lng <= 180 && lat >= -90 && lat <= 90
               && !(lng == 0 && lat == 0);
    };
    // Points at the same second, or whose time runs backwards, never make a leg.
    if (!real(lng1, lat1) || !real(lng2, lat2) || t2 <= t1)
        return false;
    // A fix that jumps faster than 300 km/h is a bad fix, not a drive.
    constexpr double kFastestKmh = 300;
    // The allowed distance grows with the time between the fixes: 60 s apart allows 300 × 60 /
    // 3600 = 5 km, so a 6 km jump in one minute adds nothing.
    return greatCircleKm(lng1, lat1, lng2, lat2) <= kFastestKmh * double(t2 - t1) / 3600.0;
}

namespace {

// One vehicle's totals for one local day. A firstTime of 0 marks a day that no counted point has
// opened yet; firstReading is the mileage reported by the day's first point, and distance is the
// sum of its accepted legs in km.
struct DayTotal
{
    qint64 firstTime = 0;
    qint64 lastTime = 0;
    double firstReading = 0;
    double distance = 0;
};

// Julian day number of the date in the server's local time zone; partitions and mileage days both
// use this same day boundary.
qint64 localDay(qint64 secs)
{
    return QDateTime::fromSecsSinceEpoch(secs).date().toJulianDay();
}

// Adds the day totals to mileage_days: a new day keeps its first fix, a known one gains
// the distance and a later last fix.
bool upsertDays(QSqlDatabase &d, const Dialect &dialect, const QHash<QPair<int, qint64>, DayTotal> &days,
                QString *error)
{
    using Day = std::pair<QPair<int, qint64>, DayTotal>;
    // The hash is flattened for insertRows. Its keys are unique, so each vehicle and day occurs
    // only once in the statement, as the conflict clause needs.
    QVector<Day> rows;
    rows.reserve(days.size());
    for (auto it = days.cbegin(); it != days.cend(); ++it)
        rows.append({it.key(), it.value()});
    // One row per vehicle and day in a statement: PostgreSQL refuses to update a row twice in one.
    using C = Column;
    // An existing row with distance 10, first_time 1000 and last_time 2000, met by new totals of
    // 3, 900 and 2500, ends with distance 13, last_time 2500, first_time 900 and the new
    // first_reading. Every SET expression reads the row's old values, so the CASE compares against
    // the old first_time even though first_time is assigned after it. The dialect supplies the
    // two-argument maximum and minimum function names for the database.
    return insertRows(
        d, dialect.pg,
        QStringLiteral("INSERT INTO mileage_days (vehicle_id, day, first_time, last_time, first_reading, distance) "),
        {C::Integer, C::Integer, C::Integer, C::Integer, C::Real, C::Real},
        QStringLiteral(
            " ON CONFLICT (vehicle_id, day) DO UPDATE SET "
            "distance = mileage_days.distance + excluded.distance, "
            "last_time = %1(mileage_days.last_time, excluded.last_time), "
            "first_reading = CASE WHEN excluded.first_time < mileage_days.first_time THEN excluded.first_reading "
            "ELSE mileage_days.first_reading END, first_time = %2(mileage_days.first_time, excluded.first_time)")
            .arg(QLatin1String(dialect.greatest()), QLatin1String(dialect.least())),
        rows,
        [](auto &row, const Day &day) {
            // Same order as the column list: vehicle, day, first time, last time, first reading,
            // distance.
            row.add(qint64(day.first.first));
            row.add(day.first.second);
            row.add(day.second.firstTime);
            row.add(day.second.lastTime);
            row.add(day.second.firstReading);
            row.add(day.second.distance);
        },
        "mileage_days", error);
}

} // namespace

bool Store::addMileage(const QVector<Position> &batch, QString *error)
{
    // Each vehicle's points in time order; the leg to a point is counted on the point's day.
    QVector<const Position *> order;
    // Pointers into the batch, so sorting moves no Position.
    order.reserve(batch.size());
    for (const Position &p : batch)
        order.append(&p);
    // Sorts by vehicle, then time; the stable sort keeps points with equal vehicle and time in
    // batch order.
    std::stable_sort(order.begin(), order.end(), [](const Position *a, const Position *b) {
        return a->vehicleId != b->vehicleId ? a->vehicleId < b->vehicleId : a->time < b->time;
    });
    // The fix before this batch of each vehicle not seen since the start (the batch's own rows
    // are already inserted, so before the vehicle's first point in it).
    QHash<int, LastFix> fetched;
    // Because of the sort, a vehicle's first entry holds its earliest time in the batch. Only
    // vehicles without a cached fix are collected, each once, and all of them are looked up
    // together.
    if (pg()) {
        QVector<QPair<int, qint64>> unknown;
        for (const Position *p : order)
            if ((unknown.isEmpty() || unknown.last().first != p->vehicleId) && !m_lastFix.contains(p->vehicleId))
                unknown.append({p->vehicleId, p->time.toSecsSinceEpoch()});
        if (!unknown.isEmpty() && !lastFixesBefore(unknown, &fetched, error))
            return false;
    }
    // On SQLite, one statement is prepared here and run once for each vehicle that has no cached
    // fix.
    QSqlQuery last(db());
    if (!pg())
        last.prepare(QStringLiteral("SELECT gps_time, lng, lat FROM positions WHERE vehicle_id = ? AND gps_time < ? "
                                    "ORDER BY gps_time DESC LIMIT 1"));
    QHash<QPair<int, qint64>, DayTotal> days;
    // Starts at -1, so the first point always starts a new vehicle.
    int vehicle = -1;
    std::optional<LastFix> prev;
    for (const Position *p : order) {
        const qint64 t = p->time.toSecsSinceEpoch();
        if (p->vehicleId != vehicle) {
            vehicle = p->vehicleId;
            // A new vehicle never inherits the previous vehicle's fix, so no leg joins two
            // vehicles.
            prev.reset();
            // A fix cached from an earlier batch comes before any database lookup.
            if (const auto it = m_lastFix.constFind(vehicle); it != m_lastFix.cend()) {
                prev = *it;
            } else if (pg()) {
                if (const auto found = fetched.constFind(vehicle); found != fetched.cend())
                    prev = *found;
            } else {
                // The fix before this batch (the batch's own rows are already inserted).
                last.bindValue(0, vehicle);
                // The vehicle's earliest time in the batch, so its own rows in the batch are not
                // found as the earlier fix.
                last.bindValue(1, t);
                if (!run(last, "mileage last fix", error))
                    return false;
                if (last.next())
                    prev = LastFix{last.value(0).toLongLong(), last.value(1).toDouble(), last.value(2).toDouble()};
                // Releases the result before the statement is run again for the next vehicle.
                last.finish();
            }
        }
        // A point older than the vehicle's last one (sent late) is stored but adds no leg.
        if (prev && t <= prev->time)
            continue;
        // The leg ending at a point is counted on that point's day, so a leg across midnight adds
        // to the later day.
        DayTotal &day = days[{vehicle, localDay(t)}];
        // The first accepted point of the day sets its start time and starting reading; later
        // points of that day only move lastTime forward.
        if (day.firstTime == 0) {
            day.firstTime = t;
            day.firstReading = p->mileage;
        }
        day.lastTime = t;
        // The previous fix moves on even when a leg is rejected, so the next leg is measured from
        // the rejected point and not from an older one.
        if (prev && countsAsLeg(prev->lng, prev->lat, prev->time, p->lng, p->lat, t))
            day.distance += greatCircleKm(prev->lng, prev->lat, p->lng, p->lat);
        prev = LastFix{t, p->lng, p->lat};
        // The cache is updated point by point before the commit; appendPositions clears it if the
        // commit does not happen.
        m_lastFix.insert(vehicle, *prev);
    }
    QSqlDatabase d = db();
    // All days touched by the batch are written in one upsert.
    return upsertDays(d, Dialect{pg()}, days, error);
}

bool Store::lastFixesBefore(const QVector<QPair<int, qint64>> &vehicleTimes, QHash<int, LastFix> *found,
                            QString *error)
{
    // First within the week before the batch: bounds that the planner prunes the day
    // partitions with, so each vehicle costs an index probe or two. The vehicles not heard
    // of in that week are looked for in every partition.
    constexpr qint64 kRecentSecs = 7 * 86400;
    // The earliest and latest times over all the vehicles asked about, used as the bounds of the
    // recent window.
    qint64 earliest = std::numeric_limits<qint64>::max();
    qint64 latest = std::numeric_limits<qint64>::min();
    for (const auto &[vehicle, t] : vehicleTimes) {
        earliest = std::min(earliest, t);
        latest = std::max(latest, t);
    }
    // Vehicles still without a fix; a pass only asks about these.
    QVector<QPair<int, qint64>> rest = vehicleTimes;
    // First pass: a time window the planner can prune partitions with. Second pass: no window,
    // only for vehicles the first pass did not find.
    for (const bool recent : {true, false}) {
        if (rest.isEmpty())
            break;
        // Two parallel arrays, vehicle ids and times, which unnest pairs back into one row per
        // vehicle.
        ColumnArrays arrays(2);
        for (const auto &[vehicle, t] : rest) {
            arrays.nextRow();
            arrays.add(qint64(vehicle));
            arrays.add(t);
        }
        QSqlQuery q(db());
        q.setForwardOnly(true);
        // For each pair, the lateral subquery takes that vehicle's latest row before its own time;
        // a vehicle with no such row produces no output row.
        q.prepare(QStringLiteral("SELECT b.v, l.gps_time, l.lng, l.lat FROM unnest(?::bigint[], ?::bigint[]) AS b(v, t) "
                                 "CROSS JOIN LATERAL (SELECT gps_time, lng, lat FROM positions "
                                 "WHERE vehicle_id = b.v AND gps_time < b.t%1 ORDER BY gps_time DESC LIMIT 1) l")
                      .arg(recent ? QStringLiteral(" AND gps_time >= ? AND gps_time < ?") : QString()));
        q.bindValue(0, arrays.literal(0));
        q.bindValue(1, arrays.literal(1));
        // For example, times of 1,000,000 and 1,003,600 give a window from 395,200 (seven days
        // before the earliest) up to 1,003,600. Each vehicle's own bound still applies inside that
        // window.
        if (recent) {
            q.bindValue(2, earliest - kRecentSecs);
            q.bindValue(3, latest);
        }
        if (!run(q, "mileage last fixes", error))
            return false;
        while (q.next())
            found->insert(q.value(0).toInt(), LastFix{q.value(1).toLongLong(), q.value(2).toDouble(), q.value(3).toDouble()});
        // Found vehicles leave `rest`; vehicles found in neither pass stay absent from `found`,
        // and the caller then starts them with no previous fix.
        rest.removeIf([&](const QPair<int, qint64> &vt) { return found->contains(vt.first); });
    }
    return true;
}

// Recomputes day totals over the whole positions table with the same rules as addMileage, but
// ignores the in-memory cache. upsertDays adds distances onto rows already in mileage_days, so the
// result equals the rebuilt totals only when matching rows are absent.
bool Store::rebuildMileageDays(QString *error)
{
    QSqlDatabase d = db();
    QSqlQuery q(d);
    // Forward-only, since rows are read once in vehicle-and-time order.
    q.setForwardOnly(true);
    q.prepare(QStringLiteral("SELECT vehicle_id, gps_time, lng, lat, mileage FROM positions ORDER BY vehicle_id, gps_time"));
    if (!run(q, "rebuild mileage", error))
        return false;
    QHash<QPair<int, qint64>, DayTotal> days;
    int vehicle = -1;
    std::optional<LastFix> prev;
    while (q.next()) {
        const int v = q.value(0).toInt();
        const qint64 t = q.value(1).toLongLong();
        const double lng = q.value(2).toDouble();
        const double lat = q.value(3).toDouble();
        // On a new vehicle the previous fix is dropped, so no leg joins two vehicles.
        if (v != vehicle) {
            vehicle = v;
            prev.reset();
        }
        // A repeated or earlier time adds nothing and does not move the previous fix.
        if (prev && t <= prev->time)
            continue;
        DayTotal &day = days[{v, localDay(t)}];
        if (day.firstTime == 0) {
            day.firstTime = t;
            day.firstReading = q.value(4).toDouble();
        }
        day.lastTime = t;
        if (prev && countsAsLeg(prev->lng, prev->lat, prev->time, lng, lat, t))
            day.distance += greatCircleKm(prev->lng, prev->lat, lng, lat);
        prev = LastFix{t, lng, lat};
    }
    // Every vehicle and day of the table is kept in `days` until this single upsert.
    return upsertDays(d, Dialect{pg()}, days, error);
}

// Both day bounds are inclusive Julian day numbers. One MileageDay is reused and passed by
// reference to each call. It returns false only when the query fails; no rows still returns true.
bool Store::mileageDays(qint64 fromDay, qint64 toDay, const std::function<void(const MileageDay &)> &each) const
{
    QSqlQuery q(db());
    q.setForwardOnly(true);
    q.prepare(QStringLiteral("SELECT vehicle_id, day, first_time, last_time, first_reading, distance "
                             "FROM mileage_days WHERE day >= ? AND day <= ? ORDER BY vehicle_id, day"));
    q.addBindValue(fromDay);
    q.addBindValue(toDay);
    if (!run(q, "mileageDays"))
        return false;
    MileageDay m;
    while (q.next()) {
        m.vehicleId = q.value(0).toInt();
        m.day = q.value(1).toLongLong();
        m.firstTime = q.value(2).toLongLong();
        m.lastTime = q.value(3).toLongLong();
        m.firstReading = q.value(4).toDouble();
        m.distance = q.value(5).toDouble();
        each(m);
    }
    return true;
}

// Both bounds are inclusive; rows come in time order across all vehicles. acc and alarm are not
// read, so those fields keep the reused Position's initial values. A callback returning false
// stops early, and the result is still true.
bool Store::positionsByTime(const QDateTime &from, const QDateTime &to,
                            const std::function<bool(const Position &)> &each) const
{
    QSqlQuery q(db());
    q.setForwardOnly(true);
    q.prepare(QStringLiteral("SELECT vehicle_id, gps_time, lng, lat, speed, direction, mileage FROM positions "
                             "WHERE gps_time >= ? AND gps_time <= ? ORDER BY gps_time"));
    q.addBindValue(from.toSecsSinceEpoch());
    q.addBindValue(to.toSecsSinceEpoch());
    if (!run(q, "positionsByTime"))
        return false;
    Position p;
    while (q.next()) {
        p.vehicleId = q.value(0).toInt();
        p.time = QDateTime::fromSecsSinceEpoch(q.value(1).toLongLong());
        p.lng = q.value(2).toDouble();
        p.lat = q.value(3).toDouble();
        p.speed = q.value(4).toDouble();
        p.direction = q.value(5).toInt();
        p.mileage = q.value(6).toDouble();
        if (!each(p))
            break;
    }
    return true;
}

// Ties in time come in id order. A callback returning false stops the scan, and the result is
// still true.
bool Store::pictures(const QDateTime &from, const QDateTime &to, const std::function<bool(const Picture &)> &each) const
{
    QSqlQuery q(db());
    q.setForwardOnly(true);
    q.prepare(QStringLiteral("SELECT vehicle_id, channel, time, file FROM pictures WHERE time >= ? AND time <= ? "
                             "ORDER BY time, id"));
    q.addBindValue(from.toSecsSinceEpoch());
    q.addBindValue(to.toSecsSinceEpoch());
    if (!run(q, "pictures"))
        return false;
    Picture p;
    while (q.next()) {
        p.vehicleId = q.value(0).toInt();
        p.channel = q.value(1).toInt();
        p.time = QDateTime::fromSecsSinceEpoch(q.value(2).toLongLong());
        p.file = q.value(3).toString();
        if (!each(p))
            break;
    }
    return true;
}

// Same pattern as pictures: inclusive bounds, time then id order, stop on false.
bool Store::driverCardEvents(const QDateTime &from, const QDateTime &to,
                             const std::function<bool(const DriverCardEvent &)> &each) const
{
    QSqlQuery q(db());
    q.setForwardOnly(true);
    q.prepare(QStringLiteral("SELECT vehicle_id, time, driver, card FROM driver_card_events "
                             "WHERE time >= ? AND time <= ? ORDER BY time, id"));
    q.addBindValue(from.toSecsSinceEpoch());
    q.addBindValue(to.toSecsSinceEpoch());
    if (!run(q, "driverCardEvents"))
        return false;
    DriverCardEvent e;
    while (q.next()) {
        e.vehicleId = q.value(0).toInt();
        e.time = QDateTime::fromSecsSinceEpoch(q.value(1).toLongLong());
        e.driver = q.value(2).toString();
        e.card = q.value(3).toString();
        if (!each(e))
            break;
    }
    return true;
}

// An empty user lists every user's entries; otherwise only exact matches of user_name.
bool Store::opLog(const QDateTime &from, const QDateTime &to, const QString &user,
                  const std::function<bool(const OpLogEntry &)> &each) const
{
    QSqlQuery q(db());
    q.setForwardOnly(true);
    // One of two fixed statements; the user is bound like the times.
    q.prepare(user.isEmpty() ? QStringLiteral("SELECT time, user_name, kind, action, detail, peer FROM oplog "
                                              "WHERE time >= ? AND time <= ? ORDER BY time, id")
                             : QStringLiteral("SELECT time, user_name, kind, action, detail, peer FROM oplog "
                                              "WHERE time >= ? AND time <= ? AND user_name = ? ORDER BY time, id"));
    q.addBindValue(from.toSecsSinceEpoch());
    q.addBindValue(to.toSecsSinceEpoch());
    if (!user.isEmpty())
        q.addBindValue(user);
    if (!run(q, "opLog"))
        return false;
    OpLogEntry e;
    while (q.next()) {
        e.time = QDateTime::fromSecsSinceEpoch(q.value(0).toLongLong());
        e.user = q.value(1).toString();
        e.kind = q.value(2).toString();
        e.action = q.value(3).toString();
        e.detail = q.value(4).toString();
        e.peer = q.value(5).toString();
        if (!each(e))
            break;
    }
    return true;
}

// A single insert run on its own, outside any transaction this code begins.
bool Store::addAlarm(int vehicleId, const QDateTime &time, const QString &kind, double lng, double lat,
                     double speed, int direction)
{
    QSqlQuery q(db());
    q.prepare(QStringLiteral(
        "INSERT INTO alarms (vehicle_id, time, kind, lng, lat, speed, direction) VALUES (?, ?, ?, ?, ?, ?, ?)"));
    q.addBindValue(vehicleId);
    q.addBindValue(time.toSecsSinceEpoch());
    q.addBindValue(kind);
    q.addBindValue(lng);
    q.addBindValue(lat);
    q.addBindValue(speed);
    q.addBindValue(direction);
    return run(q, "addAlarm");
}

// All alarms go in one transaction. With a null error pointer, failures are only logged by the
// helpers. An empty list begins and commits a transaction with no statement.
bool Store::addAlarms(const QVector<Alarm> &alarms)
{
    QSqlDatabase d = db();
    if (!begin(d, "addAlarms"))
        return false;
    using C = Column;
    const bool inserted = insertRows(
        d, pg(), QStringLiteral("INSERT INTO alarms (vehicle_id, time, kind, lng, lat, speed, direction) "),
        {C::Integer, C::Integer, C::Text, C::Real, C::Real, C::Real, C::Integer}, QString(), alarms,
        [](auto &row, const Alarm &a) {
            row.add(qint64(a.vehicleId));
            row.add(qint64(a.time.toSecsSinceEpoch()));
            row.add(a.kind);
            row.add(a.lng);
            row.add(a.lat);
            row.add(a.speed);
            row.add(qint64(a.direction));
        },
        "addAlarms", nullptr);
    // A failed insert still ends the transaction, with a false outcome passed on.
    if (!inserted)
        return finishTransaction(d, false, "addAlarms");
    return finishTransaction(d, true, "addAlarms");
}

// Adapts trackPoints to Position: vehicleId is set once, since every row belongs to that vehicle,
// and the same Position is refilled for each call.
bool Store::positions(int vehicleId, const QDateTime &from, const QDateTime &to, int limit,
                      const std::function<void(const Position &)> &each) const
{
    Position p;
    p.vehicleId = vehicleId;
    return trackPoints(vehicleId, from.toSecsSinceEpoch(), to.toSecsSinceEpoch(), limit, [&](const TrackPoint &t) {
        p.time = QDateTime::fromSecsSinceEpoch(t.secs);
        p.lng = t.lng;
        p.lat = t.lat;
        p.speed = t.speed;
        p.direction = t.direction;
        p.mileage = t.mileage;
        p.acc = t.acc;
        p.alarm = t.alarm;
        each(p);
    });
}

// Returns at most `limit` points, the earliest in the inclusive range, in ascending time; the
// callback cannot stop the scan.
bool Store::trackPoints(int vehicleId, qint64 fromSecs, qint64 toSecs, int limit,
                        const std::function<void(const TrackPoint &)> &each) const
{
    QSqlQuery q(db());
    q.setForwardOnly(true);
    q.prepare(QStringLiteral("SELECT gps_time, lng, lat, speed, direction, mileage, acc, alarm FROM positions "
                             "WHERE vehicle_id = ? AND gps_time >= ? AND gps_time <= ? ORDER BY gps_time LIMIT ?"));
    q.addBindValue(vehicleId);
    q.addBindValue(fromSecs);
    q.addBindValue(toSecs);
    q.addBindValue(limit);
    if (!run(q, "positions"))
        return false;
    TrackPoint p;
    while (q.next()) {
        p.secs = q.value(0).toLongLong();
        p.lng = q.value(1).toDouble();
        p.lat = q.value(2).toDouble();
        p.speed = q.value(3).toDouble();
        p.direction = q.value(4).toInt();
        p.mileage = q.value(5).toDouble();
        p.acc = q.value(6).toInt() != 0;
        p.alarm = q.value(7).toString();
        each(p);
    }
    return true;
}

// Converts each AlarmRow to an Alarm and returns the callback's answer, so a false from `each`
// stops alarmRows as well.
bool Store::alarms(const QDateTime &from, const QDateTime &to, const QString &kind,
                   const std::function<bool(const Alarm &)> &each) const
{
    Alarm a;
    return alarmRows(from.toSecsSinceEpoch(), to.toSecsSinceEpoch(), kind, [&](const AlarmRow &r) {
        a.vehicleId = r.vehicleId;
        a.time = QDateTime::fromSecsSinceEpoch(r.secs);
        a.kind = r.kind;
        a.lng = r.lng;
        a.lat = r.lat;
        a.speed = r.speed;
        a.direction = r.direction;
        return each(a);
    });
}

// An empty kind lists every kind; otherwise only exact matches.
bool Store::alarmRows(qint64 fromSecs, qint64 toSecs, const QString &kind,
                      const std::function<bool(const AlarmRow &)> &each) const
{
    QSqlQuery q(db());
    q.setForwardOnly(true);
    // One of two fixed statements; the kind is bound like the times.
    q.prepare(kind.isEmpty() ? QStringLiteral("SELECT vehicle_id, time, kind, lng, lat, speed, direction FROM alarms "
                                              "WHERE time >= ? AND time <= ? ORDER BY time, id")
                             : QStringLiteral("SELECT vehicle_id, time, kind, lng, lat, speed, direction FROM alarms "
                                              "WHERE time >= ? AND time <= ? AND kind = ? ORDER BY time, id"));
    q.addBindValue(fromSecs);
    q.addBindValue(toSecs);
    if (!kind.isEmpty())
        q.addBindValue(kind);
    if (!run(q, "alarms"))
        return false;
    AlarmRow a;
    while (q.next()) {
        a.vehicleId = q.value(0).toInt();
        a.secs = q.value(1).toLongLong();
        a.kind = q.value(2).toString();
        a.lng = q.value(3).toDouble();
        a.lat = q.value(4).toDouble();
        a.speed = q.value(5).toDouble();
        a.direction = q.value(6).toInt();
        if (!each(a))
            break;
    }
    return true;
}

// Marks every alarm of the vehicle that is not yet handled as handled by `user` now; alarms
// already handled keep their first handler and time.
bool Store::handleAlarms(int vehicleId, const QString &user)
{
    QSqlQuery q(db());
    q.prepare(QStringLiteral("UPDATE alarms SET handled_by = ?, handled_at = ? WHERE vehicle_id = ? AND "
                             "handled_by IS NULL"));
    q.addBindValue(user);
    q.addBindValue(QDateTime::currentSecsSinceEpoch());
    q.addBindValue(vehicleId);
    return run(q, "handleAlarms");
}

// Single insert, outside any transaction this code begins.
bool Store::addPicture(int vehicleId, int channel, const QDateTime &time, const QString &file)
{
    QSqlQuery q(db());
    q.prepare(QStringLiteral("INSERT INTO pictures (vehicle_id, channel, time, file) VALUES (?, ?, ?, ?)"));
    q.addBindValue(vehicleId);
    q.addBindValue(channel);
    q.addBindValue(time.toSecsSinceEpoch());
    q.addBindValue(file);
    return run(q, "addPicture");
}

bool Store::addDriverCardEvent(int vehicleId, const QDateTime &time, const QString &driver,
                               const QString &card)
{
    QSqlQuery q(db());
    q.prepare(QStringLiteral("INSERT INTO driver_card_events (vehicle_id, time, driver, card) VALUES (?, ?, ?, ?)"));
    q.addBindValue(vehicleId);
    q.addBindValue(time.toSecsSinceEpoch());
    q.addBindValue(driver);
    q.addBindValue(card);
    return run(q, "addDriverCardEvent");
}

// An invalid time is replaced by the current time.
bool Store::addOpLog(const OpLogEntry &e)
{
    QSqlQuery q(db());
    q.prepare(QStringLiteral("INSERT INTO oplog (time, user_name, kind, action, detail, peer) VALUES (?, ?, ?, ?, ?, ?)"));
    q.addBindValue(e.time.isValid() ? e.time.toSecsSinceEpoch() : QDateTime::currentSecsSinceEpoch());
    // Null texts would bind as SQL NULL; the columns want empty texts.
    for (const QString *text : {&e.user, &e.kind, &e.action, &e.detail, &e.peer})
        q.addBindValue(text->isNull() ? QStringLiteral("") : *text);
    return run(q, "addOpLog");
}

// The insert's outcome goes straight to finishTransaction, which ends the transaction either way.
bool Store::addDriverCardEvents(const QVector<DriverCardEvent> &events)
{
    QSqlDatabase d = db();
    if (!begin(d, "addDriverCardEvents"))
        return false;
    using C = Column;
    const bool inserted = insertRows(
        d, pg(), QStringLiteral("INSERT INTO driver_card_events (vehicle_id, time, driver, card) "),
        {C::Integer, C::Integer, C::Text, C::Text}, QString(), events,
        [](auto &row, const DriverCardEvent &e) {
            row.add(qint64(e.vehicleId));
            row.add(qint64(e.time.toSecsSinceEpoch()));
            row.add(e.driver);
            row.add(e.card);
        },
        "addDriverCardEvents", nullptr);
    return finishTransaction(d, inserted, "addDriverCardEvents");
}

bool Store::addOpLogs(const QVector<OpLogEntry> &entries)
{
    QSqlDatabase d = db();
    if (!begin(d, "addOpLogs"))
        return false;
    using C = Column;
    // Taken once, so every entry without a valid time in this batch gets the same second.
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    const bool inserted = insertRows(
        d, pg(), QStringLiteral("INSERT INTO oplog (time, user_name, kind, action, detail, peer) "),
        {C::Integer, C::Text, C::Text, C::Text, C::Text, C::Text}, QString(), entries,
        [now](auto &row, const OpLogEntry &e) {
            // Adds the time first, then the five texts, matching the column list of the head.
            row.add(e.time.isValid() ? qint64(e.time.toSecsSinceEpoch()) : now);
            // Null texts would bind as SQL NULL; the columns want empty texts.
            for (const QString *text : {&e.user, &e.kind, &e.action, &e.detail, &e.peer})
                row.add(text->isNull() ? QStringLiteral("") : *text);
        },
        "addOpLogs", nullptr);
    return finishTransaction(d, inserted, "addOpLogs");
}

// Only time, user, action and detail are given; kind and peer take whatever the table gives
// unnamed columns.
bool Store::addOpLog(const QString &user, const QString &action, const QString &detail)
{
    QSqlQuery q(db());
    q.prepare(QStringLiteral("INSERT INTO oplog (time, user_name, action, detail) VALUES (?, ?, ?, ?)"));
    q.addBindValue(QDateTime::currentSecsSinceEpoch());
    q.addBindValue(user);
    q.addBindValue(action);
    q.addBindValue(detail);
    return run(q, "addOpLog");
}

namespace {

// Days of a position time that get a partition of their own: a year back to two days ahead.
// Times outside (a terminal with a wrong clock) go to the default partition, so that odd
// times cannot make any number of tables.
constexpr qint64 kPartitionDaysBack = 366;
// With today's Julian day D, days D−366 through D+2 get partitions of their own.
constexpr qint64 kPartitionDaysAhead = 2;

// "positions_" followed by the day's 8-digit yyyyMMdd date, the same form that loadPartitions
// parses back.
QString partitionName(qint64 day)
{
    return QStringLiteral("positions_") + QDate::fromJulianDay(day).toString(QStringLiteral("yyyyMMdd"));
}

// The range of a local day in seconds since the epoch, [from, to).
QPair<qint64, qint64> dayRange(qint64 day)
{
    // From one local midnight to the next, so a day with a daylight-saving change spans 23 or 25
    // hours rather than 86,400 s.
    return {QDate::fromJulianDay(day).startOfDay().toSecsSinceEpoch(),
            QDate::fromJulianDay(day + 1).startOfDay().toSecsSinceEpoch()};
}

} // namespace

bool Store::loadPartitions(QString *error)
{
    // Cleared first, so a failed query leaves the set empty rather than stale.
    m_partitions.clear();
    QSqlQuery q(db());
    q.setForwardOnly(true);
    // Lists the tables attached as partitions of positions.
    q.prepare(QStringLiteral("SELECT c.relname FROM pg_inherits i JOIN pg_class c ON c.oid = i.inhrelid "
                             "WHERE i.inhparent = 'positions'::regclass"));
    if (!run(q, "partitions", error))
        return false;
    static const QRegularExpression kName(QStringLiteral("^positions_(\\d{8})$"));
    while (q.next()) {
        const QRegularExpressionMatch m = kName.match(q.value(0).toString());
        // Only names of the exact form positions_ plus eight digits that give a valid date count;
        // positions_default and any other child table are left out of the set.
        const QDate day = m.hasMatch() ? QDate::fromString(m.captured(1), QStringLiteral("yyyyMMdd")) : QDate();
        if (day.isValid())
            m_partitions.insert(day.toJulianDay());
    }
    return true;
}

void Store::ensurePartitions(const QVector<Position> &batch)
{
    // Today in local time, the same calendar that localDay uses.
    const qint64 today = QDate::currentDate().toJulianDay();
    QSet<qint64> wanted;
    for (const Position &p : batch) {
        // A day is wanted only if it is in the window, not known to exist, and has not already
        // failed in this run; the set asks for each day once, however many points it has.
        const qint64 day = localDay(p.time.toSecsSinceEpoch());
        if (day >= today - kPartitionDaysBack && day <= today + kPartitionDaysAhead && !m_partitions.contains(day)
            && !m_failedPartitions.contains(day))
            wanted.insert(day);
    }
    for (qint64 day : wanted) {
        QString why;
        if (createPartition(day, &why)) {
            m_partitions.insert(day);
        } else {
            // Its rows go to the default partition; it is not tried again in this run.
            m_failedPartitions.insert(day);
            qCWarning(lcStore).noquote() << "could not make the partition" << partitionName(day) << why;
        }
    }
}

// Creates one day's partition. Moving stray rows and creating the table happen in one transaction,
// and finishTransaction receives the combined outcome.
bool Store::createPartition(qint64 day, QString *error)
{
    // A transaction of its own, before the batch's: a failure here fails no batch.
    QSqlDatabase d = db();
    if (!begin(d, "partition", error))
        return false;
    const auto [from, to] = dayRange(day);
    const QString name = partitionName(day);
    // The default partition may hold rows of that day (written while it was out of range):
    // PostgreSQL refuses a partition whose rows sit in the default, so they move over.
    QSqlQuery c(d);
    c.prepare(QStringLiteral("SELECT COUNT(*) FROM positions_default WHERE gps_time >= ? AND gps_time < ?"));
    c.addBindValue(from);
    c.addBindValue(to);
    // A negative count is taken as failure, and every later step is then skipped.
    const qint64 strays = scalar(c, "partition");
    bool ok = strays >= 0;
    // DDL takes no bound parameters: the name and the bounds are our own numbers.
    const QString range = QStringLiteral("gps_time >= %1 AND gps_time < %2").arg(from).arg(to);
    // Stray rows are moved into a temporary table that is dropped at commit, which empties that
    // range of the default partition before the new partition is attached.
    if (ok && strays > 0)
        ok = exec(QStringLiteral("CREATE TEMPORARY TABLE positions_moving (LIKE positions) ON COMMIT DROP"), error)
             && exec(QStringLiteral("WITH moved AS (DELETE FROM positions_default WHERE %1 RETURNING *) "
                                    "INSERT INTO positions_moving SELECT * FROM moved").arg(range),
                     error);
    // The partition's bounds are the local day's [from, to).
    ok = ok
         && exec(QStringLiteral("CREATE TABLE %1 PARTITION OF positions FOR VALUES FROM (%2) TO (%3)")
                     .arg(name)
                     .arg(from)
                     .arg(to),
                 error);
    // Inserting through the parent routes the moved rows into the new partition.
    if (ok && strays > 0)
        ok = exec(QStringLiteral("INSERT INTO positions SELECT * FROM positions_moving"), error);
    return finishTransaction(d, ok, "partition", error);
}

int Store::prunePositions(const QDateTime &before)
{
    // Rows with times strictly before the cutoff are the ones removed.
    const qint64 cutoff = before.toSecsSinceEpoch();
    if (pg()) {
        // Whole days go by dropping their partition; the default partition by rows.
        QSqlDatabase d = db();
        if (!begin(d, "prunePositions"))
            return -1;
        qint64 removed = 0;
        bool ok = true;
        QList<qint64> dropped;
        // Only partitions whose whole day ends at or before the cutoff are dropped. A partition
        // holding the cutoff keeps all its rows, including those older than the cutoff; only the
        // default partition is pruned row by row. Iterating over a const view leaves the set
        // unchanged during the loop; dropped days are removed after the commit.
        for (qint64 day : std::as_const(m_partitions)) {
            if (dayRange(day).second > cutoff)
                continue;
            QSqlQuery n(d);
            // Counted before dropping, so the returned total includes the dropped rows.
            n.prepare(QStringLiteral("SELECT COUNT(*) FROM %1").arg(partitionName(day)));
            const qint64 rows = scalar(n, "prunePositions");
            ok = rows >= 0 && exec(QStringLiteral("DROP TABLE %1").arg(partitionName(day)));
            // The first failure stops the drops; the default delete below is then skipped and the
            // transaction ends with a false outcome.
            if (!ok)
                break;
            removed += rows;
            dropped.append(day);
        }
        QSqlQuery q(d);
        q.prepare(QStringLiteral("DELETE FROM positions_default WHERE gps_time < ?"));
        q.addBindValue(cutoff);
        ok = ok && run(q, "prunePositions");
        if (ok)
            removed += q.numRowsAffected();
        // The in-memory set changes only after a successful commit, so after a rollback it still
        // matches the tables.
        if (!finishTransaction(d, ok, "prunePositions"))
            return -1;
        for (qint64 day : dropped)
            m_partitions.remove(day);
        // A total above the int range is reported as the largest int.
        return int(std::min<qint64>(removed, std::numeric_limits<int>::max()));
    }
    QSqlQuery q(db());
    q.prepare(QStringLiteral("DELETE FROM positions WHERE gps_time < ?"));
    q.addBindValue(cutoff);
    // On SQLite one delete does it all, returning the row count or -1.
    return run(q, "prunePositions") ? q.numRowsAffected() : -1;
}

// Deletes older rows from five tables in one transaction. The first failure stops the loop and
// makes the result -1; otherwise the result is the sum of deleted rows.
int Store::pruneRecords(const QDateTime &before)
{
    // Table and column names are our own; only the time is bound.
    static const char *const kTimed[][2] = {{"alarms", "time"},
                                            {"pictures", "time"},
                                            {"driver_card_events", "time"},
                                            {"oplog", "time"},
                                            {"terminal_areas", "time"}};
    QSqlDatabase d = db();
    if (!begin(d, "pruneRecords"))
        return -1;
    int removed = 0;
    bool ok = true;
    for (const auto &[table, column] : kTimed) {
        QSqlQuery q(d);
        q.prepare(
            QStringLiteral("DELETE FROM %1 WHERE %2 < ?").arg(QLatin1String(table), QLatin1String(column)));
        q.addBindValue(before.toSecsSinceEpoch());
        if (!run(q, "pruneRecords")) {
            ok = false;
            break;
        }
        // Counts add up across the tables in the order listed.
        removed += q.numRowsAffected();
    }
    return finishTransaction(d, ok, "pruneRecords") ? removed : -1;
}
