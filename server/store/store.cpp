/*
 * Keeps the fleet's records in SQLite or PostgreSQL, through one Qt SQL connection named for each
 * Store object. open() parses the location, opens the connection and brings the schema up to
 * kSchemaVersion through the migration steps; every later read and write goes through db(). Writes
 * of several statements run between begin() and finishTransaction(), which commits only when each
 * step went well and otherwise rolls back. Where the engines differ, Dialect, Statement with
 * pgTypes, and insertRows() choose the SQL. Position batches also keep the daily mileage totals,
 * and on PostgreSQL the day partitions, up to date, with m_lastFix, m_partitions and
 * m_failedPartitions carried from call to call.
 */
#include "store/store.h"

#include "store/passwordhash.h"

#include <QFile>
#include <QLocale>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QRandomGenerator>
#include <QSqlError>
#include <QSqlQuery>
#include <QUrl>
#include <QUrlQuery>
#include <QUuid>
#include <QVariant>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <limits>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Every warning and note of this file goes to this one Qt logging category, so it can be switched
// on and off as a whole.
Q_LOGGING_CATEGORY(lcStore, "fleetd.store")

namespace {

// Every statement of the store goes through here, so that no failure passes unlogged.
bool run(QSqlQuery &q, const char *what, QString *error = nullptr)
{
    if (q.exec())
        return true;
    // The driver's text is logged under the caller's label, and copied to *error only when the
    // caller passes one; callers decide by the bool alone.
    const QString text = q.lastError().text();
    qCWarning(lcStore).noquote() << what << "failed:" << text;
    if (error)
        *error = text;
    return false;
}

// The kinds of value a batch insert binds, and how PostgreSQL names their arrays.
enum class Column { Integer, Real, Text };

// Binds one row's values to a prepared one-row statement, in column order.
class RowBinder
{
public:
    explicit RowBinder(QSqlQuery &q)
        : m_q(q)
    {
    }
    void add(qint64 v) { m_q.bindValue(m_at++, v); }
    void add(double v) { m_q.bindValue(m_at++, v); }
    void add(const QString &v) { m_q.bindValue(m_at++, v); }

private:
    QSqlQuery &m_q;
    // Index of the next placeholder. insertRows() makes a new binder for each row, so each row
    // starts again at 0 while the prepared statement is reused.
    int m_at = 0;
};

// Gathers a batch's values as one PostgreSQL array literal per column ("{1,2,3}"), so that the
// whole batch is one statement with a parameter per column, taken apart by unnest().
class ColumnArrays
{
public:
    // One growing text per column. nextRow() only resets the column cursor, and append() adds to
    // the text already there with a comma, so rows are laid down column by column. Example: rows
    // (1, 2.5) and (3, NaN) give the columns "1,3" and "2.5,NaN", and the literals "{1,3}" and
    // "{2.5,NaN}".
    explicit ColumnArrays(qsizetype columns)
        : m_columns(columns)
    {
    }
    void nextRow() { m_at = 0; }
    void add(qint64 v) { append(QString::number(v)); }
    void add(double v)
    {
        // PostgreSQL array input spells the special doubles NaN, Infinity and -Infinity. A finite
        // value takes the shortest text that reads back as the same double.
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
            append(QStringLiteral("NULL"));
            return;
        }
        QString quoted = v;
        // Backslashes are doubled first, so the backslashes added before quotes are not doubled
        // again. Example: a"b\c becomes "a\"b\\c".
        quoted.replace(QLatin1Char('\\'), QLatin1String("\\\\")).replace(QLatin1Char('"'), QLatin1String("\\\""));
        append(QLatin1Char('"') + quoted + QLatin1Char('"'));
    }
    QString literal(qsizetype column) const { return QLatin1Char('{') + m_columns[column] + QLatin1Char('}'); }

private:
    // m_at picks the column for this value. bindRow must add exactly one value per column for each
    // row, in column order, for the arrays to stay the same length.
    void append(const QString &text)
    {
        QString &c = m_columns[m_at++];
        if (!c.isEmpty())
            c += QLatin1Char(',');
        c += text;
    }
    QVector<QString> m_columns;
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
    // On PostgreSQL each placeholder casts the bound text literal to an array of the column's
    // element type; SQLite takes plain placeholders, one value each.
    QStringList places;
    for (Column c : columns) {
        if (!pg)
            places.append(QStringLiteral("?"));
        else
            places.append(c == Column::Integer ? QStringLiteral("?::bigint[]")
                          : c == Column::Real  ? QStringLiteral("?::double precision[]")
                                               : QStringLiteral("?::text[]"));
    }
    // Example with two integer columns: on PostgreSQL head + "SELECT * FROM unnest(?::bigint[],
    // ?::bigint[])" + tail; on SQLite head + "VALUES (?, ?)" + tail.
    const QString sql = pg ? head + QStringLiteral("SELECT * FROM unnest(") + places.join(QStringLiteral(", "))
                                 + QLatin1Char(')') + tail
                           : head + QStringLiteral("VALUES (") + places.join(QStringLiteral(", ")) + QLatin1Char(')')
                                 + tail;
    QSqlQuery q(d);
    // One prepare serves every row on SQLite or every chunk on PostgreSQL. A failed prepare is
    // logged and reported the same way a failed run is.
    if (!q.prepare(sql)) {
        const QString text = q.lastError().text();
        qCWarning(lcStore).noquote() << what << "could not be prepared:" << text;
        if (error)
            *error = text;
        return false;
    }
    // On SQLite each row binds over the previous row's values and runs. The first failing row ends
    // the call with false; the rows before it are still in the caller's open transaction.
    if (!pg) {
        for (const Row &row : rows) {
            RowBinder binder(q);
            bindRow(binder, row);
            if (!run(q, what, error))
                return false;
        }
        return true;
    }
    // Chunks of at most 10,000 rows. Example: 25,000 rows run three statements of 10,000, 10,000
    // and 5,000 rows; an empty batch runs none and returns true.
    constexpr qsizetype kRowsPerStatement = 10000;
    for (qsizetype start = 0; start < rows.size(); start += kRowsPerStatement) {
        // New arrays for each chunk, so each statement carries only its own rows.
        ColumnArrays arrays(qsizetype(columns.size()));
        for (qsizetype i = start; i < std::min(rows.size(), start + kRowsPerStatement); ++i) {
            arrays.nextRow();
            bindRow(arrays, rows[i]);
        }
        for (qsizetype c = 0; c < qsizetype(columns.size()); ++c)
            q.bindValue(int(c), arrays.literal(c));
        if (!run(q, what, error))
            return false;
    }
    return true;
}

// Ends a transaction: commits when everything in it went well, else rolls back.
bool finishTransaction(QSqlDatabase &d, bool ok, const char *what, QString *error = nullptr)
{
    // When ok is false, the transaction is rolled back without a message, because the failing step
    // has logged already. When ok is true but the commit fails, the commit error is logged and
    // reported, then rolled back. Both cases return false.
    if (ok && d.commit())
        return true;
    const QString text = ok ? d.lastError().text() : QString();
    if (ok) {
        qCWarning(lcStore).noquote() << what << "could not be committed:" << text;
        if (error)
            *error = text;
    }
    d.rollback();
    return false;
}

bool begin(QSqlDatabase &d, const char *what, QString *error = nullptr)
{
    // SQLite: the history writer's connection writes at the same time. A transaction takes the
    // write lock when it begins, waiting for the other's commit (busy time-out); a deferred one
    // would take it at its first write, and a read transaction that cannot be upgraded (the
    // other holds the lock or committed meanwhile) fails at once without waiting.
    if (d.driverName() == QLatin1String("QSQLITE")) {
        QSqlQuery q(d);
        if (q.exec(QStringLiteral("BEGIN IMMEDIATE")))
            return true;
        const QString text = q.lastError().text();
        qCWarning(lcStore).noquote() << what << "could not start a transaction:" << text;
        if (error)
            *error = text;
        return false;
    }
    // Any other driver, PostgreSQL here, uses Qt's transaction(). Every path after a successful
    // begin() has to reach finishTransaction().
    if (d.transaction())
        return true;
    const QString text = d.lastError().text();
    qCWarning(lcStore).noquote() << what << "could not start a transaction:" << text;
    if (error)
        *error = text;
    return false;
}

// Where the two engines' SQL differs, the store asks its dialect; everything else is one text.
struct Dialect
{
    // true selects the PostgreSQL spelling of each piece, false the SQLite one.
    bool pg = false;
    // The larger and the smaller of two values (SQLite's scalar MAX and MIN).
    const char *greatest() const { return pg ? "GREATEST" : "MAX"; }
    const char *least() const { return pg ? "LEAST" : "MIN"; }
    // "column equals the bound value, letter case ignored".
    QString equalsIgnoringCase(const char *column) const
    {
        // Example: equalsIgnoringCase("name") is "lower(name) = lower(?)" on PostgreSQL and "name
        // = ? COLLATE NOCASE" on SQLite; both take one bound value.
        return pg ? QStringLiteral("lower(%1) = lower(?)").arg(QLatin1String(column))
                  : QStringLiteral("%1 = ? COLLATE NOCASE").arg(QLatin1String(column));
    }
    // The column that orders the MAC addresses of one second as they were registered.
    const char *insertionOrder() const { return pg ? "seq" : "rowid"; }
};

// One statement of a migration: the SQLite text and, where PostgreSQL needs another one, its
// own ("" on either side: nothing to do on that engine). Without one of its own the SQLite
// text is used with the column types PostgreSQL names otherwise (pgTypes).
struct Statement
{
    // A null pgText means the PostgreSQL text is derived from the SQLite one. An empty text on
    // either side is skipped by migrate() on that engine.
    Statement(const char *text, const char *pgText = nullptr)
        : sqlite(text)
        , pg(pgText)
    {
    }
    const char *sqlite;
    const char *pg;
};

// SQLite's types as PostgreSQL spells them: an integer key with an identity, 64-bit integers
// (the times are seconds since the epoch), double precision for REAL (SQLite's REAL is a
// double; PostgreSQL's a float), and no WITHOUT ROWID.
QString pgTypes(QString sql)
{
    // The key phrase is rewritten before the lone word INTEGER. Example: "id INTEGER PRIMARY KEY,
    // vehicle_id INTEGER NOT NULL" becomes "id BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY
    // KEY, vehicle_id BIGINT NOT NULL". In the other order, the key would become BIGINT PRIMARY
    // KEY with no identity.
    sql.replace(QStringLiteral("INTEGER PRIMARY KEY"), QStringLiteral("BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY"));
    sql.replace(QRegularExpression(QStringLiteral("\\bINTEGER\\b")), QStringLiteral("BIGINT"));
    sql.replace(QRegularExpression(QStringLiteral("\\bREAL\\b")), QStringLiteral("DOUBLE PRECISION"));
    // Only the form with a leading space is removed, as mileage_days writes it.
    sql.replace(QStringLiteral(" WITHOUT ROWID"), QString());
    return sql;
}

QString statementFor(const Statement &st, bool pg)
{
    if (!pg)
        return QString::fromUtf8(st.sqlite);
    return st.pg ? QString::fromUtf8(st.pg) : pgTypes(QString::fromUtf8(st.sqlite));
}

// Each step brings the schema from version i to i + 1: its statements, one per entry, run
// one by one in a transaction (no statement text is split, so one may hold a ";").
// PostgreSQL runs DDL in transactions as well, so a step is whole or not at all on both.
using Migration = std::initializer_list<Statement>;
// Index i holds the step from version i to i + 1. migrate() runs the steps in order from the
// version the store holds, so a step changed after a store has passed it is never run again on
// that store.
const Migration kMigrations[] = {
    // 0 -> 1: the first schema.
    {
        R"SQL(CREATE TABLE companies (
    id INTEGER PRIMARY KEY, parent_id INTEGER NOT NULL DEFAULT 0, name TEXT NOT NULL,
    sort_key TEXT NOT NULL DEFAULT ''))SQL",
        R"SQL(CREATE TABLE vehicles (
    id INTEGER PRIMARY KEY, company_id INTEGER NOT NULL REFERENCES companies(id),
    carno TEXT NOT NULL, sim TEXT NOT NULL DEFAULT '', gpsno TEXT NOT NULL UNIQUE,
    manname TEXT DEFAULT '', mantel TEXT DEFAULT '', drivername TEXT DEFAULT '',
    drivertel TEXT DEFAULT '', engineno TEXT DEFAULT '', frameno TEXT DEFAULT '',
    cartype TEXT DEFAULT '', qpsd TEXT DEFAULT '', carsort TEXT DEFAULT '', bxlx INTEGER DEFAULT -1,
    yszh TEXT DEFAULT '', xkzh TEXT DEFAULT '', jyqy INTEGER DEFAULT -1, cjd TEXT DEFAULT '',
    zcrs TEXT DEFAULT '', hddw TEXT DEFAULT '', f3gno TEXT DEFAULT '', fbjptid TEXT DEFAULT '',
    carcolor TEXT DEFAULT '', traffi TEXT DEFAULT '', video INTEGER DEFAULT 0, voice INTEGER DEFAULT 0,
    remark TEXT DEFAULT '', xl TEXT DEFAULT '', az TEXT DEFAULT '', insertdate TEXT DEFAULT '',
    FICdriverName TEXT DEFAULT '', FICdriverCode TEXT DEFAULT '', FICdriverOrgCode TEXT DEFAULT '',
    FICdriverOrgName TEXT DEFAULT '',
    transport_type TEXT DEFAULT '', speed_limit INTEGER DEFAULT 80,
    home_lng REAL DEFAULT 0, home_lat REAL DEFAULT 0))SQL",
        R"SQL(CREATE TABLE users (
    id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE, password_hash TEXT NOT NULL,
    level INTEGER NOT NULL, company_id INTEGER NOT NULL, edit_flag INTEGER NOT NULL DEFAULT 0))SQL",
        R"SQL(CREATE TABLE user_vehicles (
    user_id INTEGER NOT NULL REFERENCES users(id), vehicle_id INTEGER NOT NULL REFERENCES vehicles(id),
    PRIMARY KEY (user_id, vehicle_id)))SQL",
        R"SQL(CREATE TABLE mac_bindings (user_id INTEGER NOT NULL, mac TEXT NOT NULL, PRIMARY KEY (user_id, mac)))SQL",
        R"SQL(CREATE TABLE fences (
    id INTEGER PRIMARY KEY, name TEXT NOT NULL, kind INTEGER NOT NULL, points TEXT NOT NULL,
    rules TEXT NOT NULL DEFAULT '', company_id INTEGER NOT NULL DEFAULT 0))SQL",
        R"SQL(CREATE TABLE annotations (
    id INTEGER PRIMARY KEY, name TEXT NOT NULL, lng REAL NOT NULL, lat REAL NOT NULL,
    remark TEXT DEFAULT '', user_name TEXT DEFAULT ''))SQL",
        {R"SQL(CREATE TABLE positions (
    vehicle_id INTEGER NOT NULL, gps_time INTEGER NOT NULL, lng REAL, lat REAL, speed REAL,
    direction INTEGER, mileage REAL, acc INTEGER, alarm TEXT))SQL",
         // Partitioned by the position time: one partition per local day, made as batches
         // need them (Store::createPartition); times outside every day partition (a terminal
         // with a wrong clock) go to the default one, so that they never fail a batch.
         R"SQL(CREATE TABLE positions (
    vehicle_id BIGINT NOT NULL, gps_time BIGINT NOT NULL, lng DOUBLE PRECISION, lat DOUBLE PRECISION,
    speed DOUBLE PRECISION, direction BIGINT, mileage DOUBLE PRECISION, acc BIGINT, alarm TEXT)
    PARTITION BY RANGE (gps_time))SQL"},
        {"", R"SQL(CREATE TABLE positions_default PARTITION OF positions DEFAULT)SQL"},
        R"SQL(CREATE INDEX positions_by_vehicle_time ON positions (vehicle_id, gps_time))SQL",
        R"SQL(CREATE INDEX positions_by_time ON positions (gps_time))SQL",
        R"SQL(CREATE TABLE alarms (
    id INTEGER PRIMARY KEY, vehicle_id INTEGER NOT NULL, time INTEGER NOT NULL, kind TEXT NOT NULL,
    lng REAL, lat REAL, handled_by TEXT, handled_at INTEGER))SQL",
        R"SQL(CREATE TABLE pictures (
    id INTEGER PRIMARY KEY, vehicle_id INTEGER NOT NULL, channel INTEGER NOT NULL,
    time INTEGER NOT NULL, file TEXT NOT NULL))SQL",
        R"SQL(CREATE TABLE driver_card_events (
    id INTEGER PRIMARY KEY, vehicle_id INTEGER NOT NULL, time INTEGER NOT NULL, driver TEXT, card TEXT))SQL",
        R"SQL(CREATE TABLE oplog (
    id INTEGER PRIMARY KEY, time INTEGER NOT NULL, user_name TEXT, action TEXT NOT NULL, detail TEXT))SQL",
        R"SQL(CREATE TABLE terminal_params (
    vehicle_id INTEGER NOT NULL, param TEXT NOT NULL, value TEXT NOT NULL, PRIMARY KEY (vehicle_id, param)))SQL",
        R"SQL(CREATE TABLE terminal_areas (
    vehicle_id INTEGER NOT NULL, kind TEXT NOT NULL, spec TEXT NOT NULL, time INTEGER NOT NULL))SQL",
    },
    // 1 -> 2: alarms keep the speed and heading of the moment (the alarm query lists them),
    // and are found by time.
    {
        R"SQL(ALTER TABLE alarms ADD COLUMN speed REAL NOT NULL DEFAULT 0)SQL",
        R"SQL(ALTER TABLE alarms ADD COLUMN direction INTEGER NOT NULL DEFAULT 0)SQL",
        R"SQL(CREATE INDEX alarms_by_time ON alarms (time))SQL",
    },
    // 2 -> 3: the fence record of the fence editor, and which vehicles have which fences.
    {
        R"SQL(ALTER TABLE fences ADD COLUMN alarm_type INTEGER NOT NULL DEFAULT 0)SQL",
        R"SQL(ALTER TABLE fences ADD COLUMN speed TEXT NOT NULL DEFAULT '')SQL",
        R"SQL(ALTER TABLE fences ADD COLUMN speed_time INTEGER NOT NULL DEFAULT 0)SQL",
        R"SQL(ALTER TABLE fences ADD COLUMN start_time TEXT NOT NULL DEFAULT '000000000000')SQL",
        R"SQL(ALTER TABLE fences ADD COLUMN end_time TEXT NOT NULL DEFAULT '000000000000')SQL",
        R"SQL(ALTER TABLE fences ADD COLUMN remark TEXT NOT NULL DEFAULT '')SQL",
        R"SQL(ALTER TABLE fences ADD COLUMN section_rules TEXT NOT NULL DEFAULT '')SQL",
        R"SQL(CREATE TABLE fence_vehicles (
    fence_id INTEGER NOT NULL, vehicle_id INTEGER NOT NULL, PRIMARY KEY (fence_id, vehicle_id)))SQL",
    },
    // 3 -> 4: the distance driven per vehicle and day (the mileage query reads it instead of
    // every position); the operation log keeps the kind and the client address; the records
    // the statistics list are found by time.
    {
        R"SQL(CREATE TABLE mileage_days (
    vehicle_id INTEGER NOT NULL, day INTEGER NOT NULL, first_time INTEGER NOT NULL,
    last_time INTEGER NOT NULL, first_reading REAL NOT NULL DEFAULT 0, distance REAL NOT NULL DEFAULT 0,
    PRIMARY KEY (vehicle_id, day)) WITHOUT ROWID)SQL",
        R"SQL(CREATE INDEX mileage_days_by_day ON mileage_days (day))SQL",
        R"SQL(ALTER TABLE oplog ADD COLUMN kind TEXT NOT NULL DEFAULT '')SQL",
        R"SQL(ALTER TABLE oplog ADD COLUMN peer TEXT NOT NULL DEFAULT '')SQL",
        R"SQL(CREATE INDEX oplog_by_time ON oplog (time))SQL",
        R"SQL(CREATE INDEX pictures_by_time ON pictures (time))SQL",
        R"SQL(CREATE INDEX driver_card_events_by_time ON driver_card_events (time))SQL",
    },
    // 4 -> 5: the company record of the company editor (manager, address, telephones, remark).
    {
        R"SQL(ALTER TABLE companies ADD COLUMN manager TEXT NOT NULL DEFAULT '')SQL",
        R"SQL(ALTER TABLE companies ADD COLUMN address TEXT NOT NULL DEFAULT '')SQL",
        R"SQL(ALTER TABLE companies ADD COLUMN tel TEXT NOT NULL DEFAULT '')SQL",
        R"SQL(ALTER TABLE companies ADD COLUMN mobile TEXT NOT NULL DEFAULT '')SQL",
        R"SQL(ALTER TABLE companies ADD COLUMN remark TEXT NOT NULL DEFAULT '')SQL",
        R"SQL(CREATE INDEX companies_by_parent ON companies (parent_id))SQL",
        // The highest id of a removed company: ids are not given out again (a console that
        // still shows a removed company would take a new one of the same id for it).
        R"SQL(CREATE TABLE removed_ids (kind TEXT PRIMARY KEY, last INTEGER NOT NULL))SQL",
    },
    // 5 -> 6: the user record of the user editor: the role ("lv", derived from the level),
    // contact, telephone, e-mail, remark and system name; registered MAC addresses.
    {
        R"SQL(ALTER TABLE users ADD COLUMN lv INTEGER NOT NULL DEFAULT 0)SQL",
        R"SQL(UPDATE users SET lv = CASE level WHEN 1 THEN 1 WHEN 2 THEN 2 ELSE 0 END)SQL",
        R"SQL(ALTER TABLE users ADD COLUMN xm TEXT NOT NULL DEFAULT '')SQL",
        R"SQL(ALTER TABLE users ADD COLUMN dh TEXT NOT NULL DEFAULT '')SQL",
        R"SQL(ALTER TABLE users ADD COLUMN ml TEXT NOT NULL DEFAULT '')SQL",
        R"SQL(ALTER TABLE users ADD COLUMN mo TEXT NOT NULL DEFAULT '')SQL",
        R"SQL(ALTER TABLE users ADD COLUMN sm TEXT NOT NULL DEFAULT '')SQL",
        // A monitoring user with a vehicle set now sees that set only (before: the set and
        // its company's vehicles). The company's vehicles join the set, so nobody loses a
        // vehicle through the migration.
        {R"SQL(WITH RECURSIVE tree(user_id, company_id) AS (
    SELECT id, company_id FROM users WHERE lv = 0 AND id IN (SELECT user_id FROM user_vehicles)
    UNION SELECT tree.user_id, c.id FROM companies c JOIN tree ON c.parent_id = tree.company_id)
INSERT OR IGNORE INTO user_vehicles (user_id, vehicle_id)
    SELECT tree.user_id, v.id FROM tree JOIN vehicles v ON v.company_id = tree.company_id)SQL",
         R"SQL(WITH RECURSIVE tree(user_id, company_id) AS (
    SELECT id, company_id FROM users WHERE lv = 0 AND id IN (SELECT user_id FROM user_vehicles)
    UNION SELECT tree.user_id, c.id FROM companies c JOIN tree ON c.parent_id = tree.company_id)
INSERT INTO user_vehicles (user_id, vehicle_id)
    SELECT tree.user_id, v.id FROM tree JOIN vehicles v ON v.company_id = tree.company_id
    ON CONFLICT DO NOTHING)SQL"},
        // The registration order of one second: SQLite's rowid, an identity on PostgreSQL.
        {R"SQL(CREATE TABLE mac_addresses (
    mac TEXT PRIMARY KEY, company TEXT NOT NULL DEFAULT '', contact TEXT NOT NULL DEFAULT '',
    user_name TEXT NOT NULL DEFAULT '', time INTEGER NOT NULL))SQL",
         R"SQL(CREATE TABLE mac_addresses (
    seq BIGINT GENERATED ALWAYS AS IDENTITY, mac TEXT PRIMARY KEY, company TEXT NOT NULL DEFAULT '',
    contact TEXT NOT NULL DEFAULT '', user_name TEXT NOT NULL DEFAULT '', time BIGINT NOT NULL))SQL"},
        R"SQL(CREATE INDEX vehicles_by_company ON vehicles (company_id))SQL",
    },
    // 6 -> 7: acknowledging a vehicle's alarms finds its open ones without reading them all.
    {
        R"SQL(CREATE INDEX alarms_open_by_vehicle ON alarms (vehicle_id) WHERE handled_by IS NULL)SQL",
    },
    // 7 -> 8: the authentication codes of the vehicles' terminals, by SIM card number. A table
    // of its own that no older step touches: a store taken back to an older schema by hand
    // (without dropping it) still migrates.
    {
        R"SQL(CREATE TABLE IF NOT EXISTS terminal_codes (phone TEXT PRIMARY KEY, code TEXT NOT NULL, time INTEGER NOT NULL))SQL",
    },
};

// Adding a step without raising kSchemaVersion, or raising it without a step, fails to compile.
static_assert(sizeof(kMigrations) / sizeof(kMigrations[0]) == Store::kSchemaVersion);

// A new company's, vehicle's or user's id: above every one there is and every one removed
// (a removed vehicle's history stays and must not pass to a new vehicle; a console that
// still shows a removed company would take a new one of the same id for it). The table is
// one of those three names, never outside input.
QString nextId(const Dialect &dialect, const char *table)
{
    // Example on SQLite for vehicles, with MAX(id) 12 and a removed last of 15: MAX(12, 15) + 1 =
    // 16. An empty table with no removals gives 1. The subquery runs inside the caller's INSERT,
    // so it sees that transaction's own changes.
    return QStringLiteral("(SELECT %1(COALESCE((SELECT MAX(id) FROM %2), 0), "
                          "COALESCE((SELECT last FROM removed_ids WHERE kind = '%2'), 0)) + 1)")
        .arg(QLatin1String(dialect.greatest()), QLatin1String(table));
}

// Remembers the highest removed id of a kind.
QString markRemovedSql(const Dialect &dialect, const char *kind)
{
    // Upsert on kind. The first removal inserts the id; later ones keep the larger of the stored
    // and the new id, so removing 7 after 9 keeps 9.
    return QStringLiteral("INSERT INTO removed_ids (kind, last) VALUES ('%1', ?) "
                          "ON CONFLICT (kind) DO UPDATE SET last = %2(removed_ids.last, excluded.last)")
        .arg(QLatin1String(kind), QLatin1String(dialect.greatest()));
}

// Plate prefixes of the provinces around the demo fleet's home region.
const char16_t *const kPlatePrefixes[] = {u"豫A", u"豫B", u"豫C", u"鄂A", u"冀A", u"鲁A", u"皖A", u"晋A"};
// The names and routes insertVehicles() draws from with its seeded generator.
const char16_t *const kDrivers[] = {u"张伟", u"王芳", u"李强", u"刘洋", u"陈杰", u"杨静", u"赵磊", u"黄敏",
                                    u"周涛", u"吴军", u"徐丽", u"孙斌", u"马超", u"朱红", u"胡勇", u"郭峰"};
const char16_t *const kRoutes[] = {u"郑州-洛阳", u"郑州-开封", u"郑州-新乡", u"郑州-许昌", u"市内",
                                   u"郑州-武汉", u"郑州-济南"};

} // namespace

Store::Store(const QString &path, const QString &password)
    : m_path(path)
    , m_password(password)
    , m_connection(QStringLiteral("fleetd-store-") + QUuid::createUuid().toString(QUuid::WithoutBraces))
{
}

Store::~Store()
{
    {
        // The handle lives in its own block so that it is gone before removeDatabase(); Qt expects
        // no handle to a connection to remain when the connection is removed.
        QSqlDatabase d = QSqlDatabase::database(m_connection, false);
        if (d.isOpen())
            d.close();
    }
    QSqlDatabase::removeDatabase(m_connection);
}

QSqlDatabase Store::db() const
{
    // false: the connection is returned as it is and never opened here. Before open() has added
    // it, the handle is invalid.
    return QSqlDatabase::database(m_connection, false);
}

bool Store::exec(const QString &sql, QString *error)
{
    // Runs a literal statement without logging; callers log or pass on *error themselves.
    QSqlQuery q(db());
    if (!q.exec(sql)) {
        if (error)
            *error = q.lastError().text();
        return false;
    }
    return true;
}

bool Store::isPostgres(const QString &db)
{
    // Either URL scheme, in any letter case. Any other text is taken as an SQLite file path.
    return db.startsWith(QLatin1String("postgresql://"), Qt::CaseInsensitive)
           || db.startsWith(QLatin1String("postgres://"), Qt::CaseInsensitive);
}

// Unlike most functions here, error must not be null: every failure writes to it.
std::optional<Store::Location> Store::parseLocation(const QString &db, QString *error)
{
    Location l;
    if (!isPostgres(db)) {
        // An empty text is refused. Any other text, ":memory:" included, is taken as the SQLite
        // file.
        if (db.isEmpty()) {
            *error = QStringLiteral("no store given");
            return std::nullopt;
        }
        l.file = db;
        return l;
    }
    l.engine = Engine::PostgreSQL;
    // The messages name the address without its password.
    const QUrl url(db, QUrl::StrictMode);
    // StrictMode refuses addresses with characters a URL may not hold, instead of correcting them.
    if (!url.isValid()) {
        *error = QStringLiteral("%1 is not a PostgreSQL address (postgresql://user@host:port/dbname)").arg(describe(db));
        return std::nullopt;
    }
    l.host = url.host(QUrl::FullyDecoded);
    l.port = url.port(-1);
    l.user = url.userName(QUrl::FullyDecoded);
    l.password = url.password(QUrl::FullyDecoded);
    l.database = url.path(QUrl::FullyDecoded).mid(1);
    // The path must be one non-empty segment: "/" and "/a/b" both name no database.
    if (l.database.isEmpty() || l.database.contains(QLatin1Char('/'))) {
        *error = QStringLiteral("%1 names no database (postgresql://user@host:port/dbname)").arg(describe(db));
        return std::nullopt;
    }
    // Query items are libpq connection options (sslmode=require, host=/run/postgresql, ...).
    // Qt hands them on as "key=value" separated by ";": a value holding either, a space or a
    // quote, or a key that is not a plain word, is refused rather than passed on changed.
    static const QRegularExpression kKey(QStringLiteral("^[a-z_]+$"));
    QStringList options;
    for (const auto &[key, value] : QUrlQuery(url).queryItems(QUrl::FullyDecoded)) {
        if (!kKey.match(key).hasMatch() || value.isEmpty() || value.contains(QLatin1Char(';'))
            || value.contains(QLatin1Char('=')) || value.contains(QLatin1Char(' ')) || value.contains(QLatin1Char('\''))
            || value.contains(QLatin1Char('\\'))) {
            *error = QStringLiteral("%1: the option \"%2\" cannot be used").arg(describe(db), key);
            return std::nullopt;
        }
        // host, password and user in the query take the place of those parts of the address; every
        // other item is passed on as a connection option.
        if (key == QLatin1String("host"))
            l.host = value;
        else if (key == QLatin1String("password"))
            l.password = value;
        else if (key == QLatin1String("user"))
            l.user = value;
        else
            options.append(key + QLatin1Char('=') + value);
    }
    // Joined with ";", the separator Qt's setConnectOptions reads.
    l.options = options.join(QLatin1Char(';'));
    return l;
}

QString Store::describe(const QString &db)
{
    // Text that is not a PostgreSQL address comes back unchanged. An address that does not parse
    // becomes a fixed text, so nothing of it is repeated.
    if (!isPostgres(db))
        return db;
    QUrl url(db);
    if (!url.isValid())
        return QStringLiteral("postgresql://...");
    // The password is taken out of both places it can stand: the user part of the address and a
    // password= query item.
    url.setPassword(QString());
    QUrlQuery query(url);
    if (query.hasQueryItem(QStringLiteral("password"))) {
        query.removeAllQueryItems(QStringLiteral("password"));
        url.setQuery(query);
    }
    return url.toString();
}

QString Store::fileBase(const QString &db)
{
    if (!isPostgres(db))
        return db;
    // The database name, kept to letters, digits, "-" and "_", in the working folder.
    QString name = QUrl(db).path(QUrl::FullyDecoded).mid(1);
    for (QChar &c : name)
        if (!(c.isLetterOrNumber() && c.unicode() < 128) && c != QLatin1Char('-') && c != QLatin1Char('_'))
            c = QLatin1Char('_');
    return name.isEmpty() ? QStringLiteral("fleetd") : name;
}

bool Store::open(QString *error)
{
    const std::optional<Location> location = parseLocation(m_path, error);
    if (!location)
        return false;
    m_location = *location;
    // PostgreSQL: the connection settings come from the parsed location, with options unset where
    // the address left them empty.
    if (pg()) {
        if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QPSQL"))) {
            *error = QStringLiteral("Qt's PostgreSQL driver (QPSQL) is not installed (Debian: libqt6sql6-psql)");
            return false;
        }
        QSqlDatabase d = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), m_connection);
        if (!m_location.host.isEmpty())
            d.setHostName(m_location.host);
        if (m_location.port > 0)
            d.setPort(m_location.port);
        if (!m_location.user.isEmpty())
            d.setUserName(m_location.user);
        // A password in the address or its query is used before the one given to the constructor.
        const QString password = m_location.password.isEmpty() ? m_password : m_location.password;
        if (!password.isEmpty())
            d.setPassword(password);
        d.setDatabaseName(m_location.database);
        QStringList options{QStringLiteral("application_name=fleetd")};
        // A connect_timeout the caller gave is kept; otherwise 10 seconds bounds the wait for the
        // server.
        if (!m_location.options.contains(QLatin1String("connect_timeout=")))
            options.append(QStringLiteral("connect_timeout=10"));
        if (!m_location.options.isEmpty())
            options.append(m_location.options);
        d.setConnectOptions(options.join(QLatin1Char(';')));
        if (!d.open()) {
            QString text = d.lastError().text();
            // The driver's message is passed on with every occurrence of the password masked.
            if (!password.isEmpty())
                text.replace(password, QStringLiteral("***"));
            if (error)
                *error = text;
            return false;
        }
        // Notices (e.g. of IF NOT EXISTS) stay out of the log.
        QString why;
        if (!exec(QStringLiteral("SET client_min_messages = warning"), &why))
            qCWarning(lcStore).noquote() << "SET client_min_messages failed:" << why;
        // The known day partitions are read only after migrate() has made sure the positions table
        // exists.
        return migrate(error) && loadPartitions(error);
    }
    // The store holds password hashes and every vehicle's track: a new file is made for its
    // owner alone whatever the umask, and SQLite gives its -wal and -shm files the same mode.
    if (!m_location.file.isEmpty() && m_location.file != QLatin1String(":memory:")) {
        const QByteArray path = QFile::encodeName(m_location.file);
        // O_EXCL makes this do nothing for an existing file, whose mode stays as it is. For a new
        // file, fchmod sets exactly 0600 whatever the umask took away. If the file cannot be made
        // here, d.open() below reports the problem.
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::fchmod(fd, 0600);
            ::close(fd);
        }
    }
    // SQLite: the file made above, or ":memory:", is opened by Qt's SQLite driver under this
    // Store's connection name.
    QSqlDatabase d = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
    d.setDatabaseName(m_location.file);
    if (!d.open()) {
        if (error)
            *error = d.lastError().text();
        return false;
    }
    // WAL lets the batched history writes go on without blocking readers; NORMAL
    // synchronisation is durable enough for a simulator's history.
    for (const char *pragma :
         {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=NORMAL", "PRAGMA foreign_keys=ON"}) {
        QString why;
        if (!exec(QString::fromLatin1(pragma), &why))
            qCWarning(lcStore).noquote() << pragma << "failed:" << why;
    }
    return migrate(error);
}

// -1 when the query fails or returns no row; migrate() reports that as an unreadable version.
int Store::schemaVersion() const
{
    QSqlQuery q(db());
    // SQLite keeps it in the file's header; PostgreSQL has no such thing, so a one-row table
    // holds it (made when a database is first opened).
    if (q.exec(pg() ? QStringLiteral("SELECT version FROM schema_version") : QStringLiteral("PRAGMA user_version"))
        && q.next())
        return q.value(0).toInt();
    return -1;
}

bool Store::setSchemaVersion(int version, QString *error)
{
    if (!pg()) {
        // PRAGMA takes no bound parameters; the value is our own integer.
        return exec(QStringLiteral("PRAGMA user_version = %1").arg(version), error);
    }
    // migrate() inserts the single row only when the table is empty, so an UPDATE with no
    // condition sets the one version.
    QSqlQuery q(db());
    q.prepare(QStringLiteral("UPDATE schema_version SET version = ?"));
    q.addBindValue(version);
    return run(q, "schema version", error);
}

bool Store::migrate(QString *error)
{
    QSqlDatabase d = db();
    // On PostgreSQL the version table is made and given the row 0 in a transaction of its own, so
    // a new database reads version 0 and runs every step. INSERT … WHERE NOT EXISTS leaves an
    // existing row alone.
    if (pg()) {
        if (!begin(d, "schema version", error))
            return false;
        const bool made =
            exec(QStringLiteral("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)"), error)
            && exec(QStringLiteral("INSERT INTO schema_version (version) SELECT 0 "
                                   "WHERE NOT EXISTS (SELECT 1 FROM schema_version)"),
                    error);
        if (!finishTransaction(d, made, "schema version", error))
            return false;
    }
    int version = schemaVersion();
    if (version < 0) {
        if (error)
            *error = QStringLiteral("cannot read the schema version");
        return false;
    }
    // A store whose schema is newer than this code knows is refused rather than used.
    if (version > kSchemaVersion) {
        if (error)
            *error = QStringLiteral("the store has schema version %1, newer than this fleetd (%2)")
                         .arg(version)
                         .arg(kSchemaVersion);
        return false;
    }
    // Each step is one transaction holding its statements, the mileage rebuild of step 3 → 4 and
    // the new version number, so a failure leaves the store at the last version reached and the
    // next open() goes on from there. Example: a store at 2 runs 2 → 3, then 3 → 4 with the
    // rebuild, then each later step.
    for (; version < kSchemaVersion; ++version) {
        if (!begin(d, "migration", error))
            return false;
        bool ok = true;
        for (const Statement &statement : kMigrations[version]) {
            const QString sql = statementFor(statement, pg());
            // An empty text means this statement has nothing to do on this engine.
            if (!sql.isEmpty() && !exec(sql, error)) {
                ok = false;
                break;
            }
        }
        // mileage_days is made in the step to version 4, so it is filled from the stored positions
        // in that same transaction.
        if (ok && version + 1 == 4)
            ok = rebuildMileageDays(error);
        ok = ok && setSchemaVersion(version + 1, error);
        if (!finishTransaction(d, ok, "migration", error)) {
            if (error)
                *error = QStringLiteral("migration to version %1 failed: %2").arg(version + 1).arg(*error);
            return false;
        }
    }
    return true;
}

// PostgreSQL gives the new id through RETURNING. SQLite gives it through lastInsertId(), so the
// statement stays as it is.
QString Store::insertSql(const QString &sql) const
{
    return pg() ? sql + QStringLiteral(" RETURNING id") : sql;
}

int Store::insertedId(QSqlQuery &q, const char *what, QString *error)
{
    if (!run(q, what, error))
        return 0;
    if (!pg())
        return q.lastInsertId().toInt();
    // 0 means no row was inserted; ids from nextId() start at 1.
    const int id = q.next() ? q.value(0).toInt() : 0;
    // finish() releases the PostgreSQL result set before the caller runs further statements on the
    // connection.
    q.finish();
    return id;
}

bool Store::hasUsers() const
{
    return count(QStringLiteral("users")) > 0;
}

qint64 Store::count(const QString &table) const
{
    // The tables a caller may count. A name outside the list and a failed query both give -1.
    static const QStringList kTables = {QStringLiteral("companies"),
                                        QStringLiteral("vehicles"),
                                        QStringLiteral("users"),
                                        QStringLiteral("positions"),
                                        QStringLiteral("alarms"),
                                        QStringLiteral("pictures"),
                                        QStringLiteral("oplog"),
                                        QStringLiteral("terminal_areas"),
                                        QStringLiteral("driver_card_events"),
                                        QStringLiteral("user_vehicles"),
                                        QStringLiteral("terminal_params"),
                                        QStringLiteral("fences"),
                                        QStringLiteral("fence_vehicles"),
                                        QStringLiteral("annotations"),
                                        QStringLiteral("mileage_days"),
                                        QStringLiteral("mac_addresses"),
                                        QStringLiteral("terminal_codes")};
    // Table names cannot be bound; only names from this list are put into the statement.
    if (!kTables.contains(table))
        return -1;
    QSqlQuery q(db());
    if (q.exec(QStringLiteral("SELECT COUNT(*) FROM ") + table) && q.next())
        return q.value(0).toLongLong();
    return -1;
}

int Store::addCompany(int parent, const QString &name, const QString &sortKey)
{
    QSqlQuery q(db());
    // The id comes from nextId() inside the statement, so a removed company's id is not handed out
    // again; 0 on failure.
    q.prepare(insertSql(QStringLiteral("INSERT INTO companies (id, parent_id, name, sort_key) VALUES (")
                        + nextId(Dialect{pg()}, "companies") + QStringLiteral(", ?, ?, ?)")));
    q.addBindValue(parent);
    q.addBindValue(name);
    // A null text would bind as SQL NULL; the column wants an empty text.
    q.addBindValue(sortKey.isNull() ? QStringLiteral("") : sortKey);
    return insertedId(q, "insert");
}

int Store::addVehicle(const Vehicle &v)
{
    QSqlQuery q(db());
    q.prepare(insertSql(QStringLiteral(
        "INSERT INTO vehicles (id, company_id, carno, sim, gpsno, manname, mantel, drivername, drivertel, xl, "
        "transport_type, f3gno, insertdate, carcolor, video, voice, speed_limit, home_lng, home_lat) "
        "VALUES (") + nextId(Dialect{pg()}, "vehicles")
                        + QStringLiteral(", ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")));
    // Bound in the order of the statement's column list above; the two lists must change together.
    for (const QVariant &value :
         {QVariant(v.companyId), QVariant(v.plate), QVariant(v.sim), QVariant(v.terminal), QVariant(v.owner),
          QVariant(v.ownerTel), QVariant(v.driver), QVariant(v.driverTel), QVariant(v.route),
          QVariant(v.transportType), QVariant(v.videoNo), QVariant(v.installDate), QVariant(v.plateColor),
          QVariant(v.cameras), QVariant(v.voice), QVariant(v.speedLimit), QVariant(v.homeLng),
          QVariant(v.homeLat)})
        q.addBindValue(value);
    return insertedId(q, "insert");
}

int Store::addUser(const QString &name, const QString &password, int level, int companyId, int editFlag)
{
    QSqlQuery q(db());
    q.prepare(insertSql(QStringLiteral(
        "INSERT INTO users (id, name, password_hash, level, company_id, edit_flag, lv) VALUES (")
                        + nextId(Dialect{pg()}, "users") + QStringLiteral(", ?, ?, ?, ?, ?, ?)")));
    q.addBindValue(name);
    // Only the PBKDF2 text is stored, never the password itself.
    q.addBindValue(PasswordHash::make(password));
    q.addBindValue(level);
    q.addBindValue(companyId);
    q.addBindValue(editFlag);
    // lv follows from level through roleOfLevel(), as the migration to version 6 set it for
    // existing users.
    q.addBindValue(roleOfLevel(level));
    return insertedId(q, "insert");
}

bool Store::assignVehicleToUser(int userId, int vehicleId)
{
    QSqlQuery q(db());
    // ON CONFLICT DO NOTHING: assigning the same pair twice is no error and leaves one row.
    q.prepare(QStringLiteral("INSERT INTO user_vehicles (user_id, vehicle_id) VALUES (?, ?) ON CONFLICT DO NOTHING"));
    q.addBindValue(userId);
    q.addBindValue(vehicleId);
    return run(q, "assignVehicleToUser");
}

std::optional<QVector<Store::Credential>>
Store::seedDemo(int vehicles, quint32 seed, const QVector<QPair<double, double>> &homes,
                const std::function<bool(const QVector<Credential> &)> &beforeCommit)
{
    // The whole demo set is one transaction: a company tree, the vehicles, three users with
    // generated passwords, the viewer's vehicle set and a log line. The users with their passwords
    // are returned only when all of it, beforeCommit included, succeeded; otherwise nothing is
    // kept.
    QSqlDatabase d = db();
    if (!begin(d, "seedDemo"))
        return std::nullopt;
    bool ok = true;
    // addCompany() gives 0 on failure. The ids are tested together further down rather than after
    // each call.
    const int group = addCompany(0, QStringLiteral("中原运输集团"), QStringLiteral("A"));
    const int passenger = addCompany(group, QStringLiteral("中原客运公司"), QStringLiteral("B"));
    const int freight = addCompany(group, QStringLiteral("中原货运公司"), QStringLiteral("C"));
    addCompany(passenger, QStringLiteral("客运一车队"));
    addCompany(freight, QStringLiteral("危险品运输车队"));
    // A department created before the company it now belongs to: its line reaches the
    // console before its parent's, which exercises the console's late-parent path.
    const int bus = addCompany(0, QStringLiteral("城郊公交二车队"));
    const int busCompany = addCompany(group, QStringLiteral("城郊公交公司"), QStringLiteral("D"));
    {
        QSqlQuery q(d);
        q.prepare(QStringLiteral("UPDATE companies SET parent_id = ? WHERE id = ?"));
        q.addBindValue(busCompany);
        q.addBindValue(bus);
        // && stops at the first false, so the parent change runs only when the five ids held in
        // variables are all non-zero and nothing has failed before.
        ok = ok && group && passenger && freight && bus && busCompany && run(q, "seedDemo");
    }
    ok = ok && insertVehicles(vehicles, seed, homes);

    QVector<Credential> users = {
        {QStringLiteral("admin"), PasswordHash::generatePassword(), 1},
        {QStringLiteral("dispatch"), PasswordHash::generatePassword(), 2},
        {QStringLiteral("viewer"), PasswordHash::generatePassword(), 3},
    };
    ok = ok && addUser(users[0].name, users[0].password, 1, group, 0) != 0;
    ok = ok && addUser(users[1].name, users[1].password, 2, passenger, 0) != 0;
    // The viewer's id is needed for the vehicle set below, so the user is only made when
    // everything before succeeded.
    const int viewer = ok ? addUser(users[2].name, users[2].password, 3, bus, 1) : 0;
    ok = ok && viewer != 0;
    // The viewer watches a vehicle set: its own department's vehicles and two freight
    // vehicles outside it.
    QSqlQuery q(d);
    // Vehicles of freight's sub-companies or of freight itself: the first two by id.
    q.prepare(QStringLiteral("SELECT v.id FROM vehicles v JOIN companies c ON c.id = v.company_id "
                             "WHERE c.parent_id = ? OR c.id = ? ORDER BY v.id LIMIT 2"));
    q.addBindValue(freight);
    q.addBindValue(freight);
    QVector<int> extra;
    ok = ok && run(q, "seedDemo");
    while (ok && q.next())
        extra.append(q.value(0).toInt());
    QSqlQuery own(d);
    own.prepare(QStringLiteral("SELECT id FROM vehicles WHERE company_id = ? ORDER BY id"));
    own.addBindValue(bus);
    ok = ok && run(own, "seedDemo");
    while (ok && own.next())
        extra.append(own.value(0).toInt());
    // Each vehicle found is assigned to the viewer. After the first failure the remaining calls
    // are skipped, and the transaction rolls back.
    for (int id : extra)
        ok = ok && assignVehicleToUser(viewer, id);
    ok = ok && addOpLog(QStringLiteral("fleetd"), QStringLiteral("seed"), QStringLiteral("demo data set"));
    // The passwords are known only to what beforeCommit does with them (the users file):
    // should that fail, nothing is kept, or the store would hold users nobody can log in as.
    ok = ok && (!beforeCommit || beforeCommit(users));
    if (!finishTransaction(d, ok, "seedDemo"))
        return std::nullopt;
    return users;
}

// Tops the fleet up to n vehicles in a transaction of its own; nothing is added when there are
// already n or more.
bool Store::ensureVehicles(int n, quint32 seed, const QVector<QPair<double, double>> &homes)
{
    QSqlDatabase d = db();
    if (!begin(d, "ensureVehicles"))
        return false;
    return finishTransaction(d, insertVehicles(n, seed, homes), "ensureVehicles");
}

bool Store::insertVehicles(int n, quint32 seed, const QVector<QPair<double, double>> &homes)
{
    // With no companies there is nowhere to put vehicles, and the call succeeds with nothing done.
    const QVector<Company> cs = companies();
    if (cs.isEmpty())
        return true;
    // Vehicles belong to the companies that have no sub-company (the departments).
    QVector<Company> leaves;
    // Leaves are found by comparing every pair of companies, which costs the square of the company
    // count. Vehicles then go to the leaves in turn, round robin.
    for (const Company &c : cs) {
        bool hasChild = false;
        for (const Company &o : cs)
            hasChild = hasChild || o.parent == c.id;
        if (!hasChild)
            leaves.append(c);
    }
    // The count of vehicles already there is where numbering resumes. Vehicle i therefore gets the
    // same terminal and SIM numbers whichever run makes it.
    qint64 have = count(QStringLiteral("vehicles"));
    if (have >= n)
        return true;
    // The seed is mixed with that count, so runs starting from different counts draw different
    // sequences. The same seed and count draw the same vehicles each time.
    QRandomGenerator rng(seed ^ quint32(have * 2654435761u));
    for (qint64 i = have; i < n; ++i) {
        Vehicle v;
        const Company &c = leaves[int(i % leaves.size())];
        v.companyId = c.id;
        const bool passengerCo = c.name.contains(QStringLiteral("客运")) || c.name.contains(QStringLiteral("公交"));
        // Prefix plus 10000 + i mod 90000 in five digits, with i / 90000 appended from the
        // 90,000th vehicle on. Example: i = 5 gives prefix + "10005"; i = 90005 gives prefix +
        // "10005" + "1".
        v.plate = QString::fromUtf16(kPlatePrefixes[rng.bounded(int(std::size(kPlatePrefixes)))])
                  + QStringLiteral("%1").arg(10000 + i % 90000, 5, 10, QLatin1Char('0'));
        if (i >= 90000)
            v.plate += QString::number(i / 90000);
        // Example: i = 5 gives the terminal "13801000005" and the SIM "14501000005".
        v.terminal = QStringLiteral("1380%1").arg(1000000 + i, 7, 10, QLatin1Char('0'));
        v.sim = QStringLiteral("1450%1").arg(1000000 + i, 7, 10, QLatin1Char('0'));
        v.driver = QString::fromUtf16(kDrivers[rng.bounded(int(std::size(kDrivers)))]);
        v.driverTel = QStringLiteral("139%1").arg(rng.bounded(10000000, 99999999));
        v.owner = c.name;
        v.ownerTel = QStringLiteral("0371%1").arg(rng.bounded(1000000, 9999999));
        v.route = QString::fromUtf16(kRoutes[rng.bounded(int(std::size(kRoutes)))]);
        v.transportType = passengerCo ? QStringLiteral("1") : QStringLiteral("2");
        v.cameras = int(rng.bounded(5));
        // About one vehicle in three that has cameras gets a video number.
        v.videoNo = v.cameras > 0 && rng.bounded(3) == 0 ? QStringLiteral("V%1").arg(100000 + i) : QString();
        v.installDate = QDate(2019, 1, 1).addDays(rng.bounded(1500)).toString(QStringLiteral("yyyy-MM-dd"));
        v.plateColor = passengerCo ? QStringLiteral("2") : QStringLiteral("1");
        v.voice = int(rng.bounded(2));
        v.speedLimit = passengerCo ? 80 : 70;
        if (!homes.isEmpty()) {
            const auto &h = homes[rng.bounded(int(homes.size()))];
            v.homeLng = h.first;
            v.homeLat = h.second;
        }
        // On failure the caller's transaction rolls back, so no partial top-up stays.
        if (addVehicle(v) == 0)
            return false;
    }
    return true;
}

// nullopt both for an unknown name and for a failed query. The name must match exactly, letter
// case included. The stored hash comes back next to the user for PasswordHash::verify().
std::optional<QPair<Store::User, QString>> Store::findUser(const QString &name) const
{
    QSqlQuery q(db());
    q.prepare(
        QStringLiteral("SELECT id, password_hash, level, company_id, edit_flag, lv FROM users WHERE name = ?"));
    q.addBindValue(name);
    if (!q.exec() || !q.next())
        return std::nullopt;
    User u;
    u.id = q.value(0).toInt();
    u.name = name;
    u.level = q.value(2).toInt();
    u.companyId = q.value(3).toInt();
    u.editFlag = q.value(4).toInt();
    u.role = q.value(5).toInt();
    return QPair<User, QString>(u, q.value(1).toString());
}

QVector<Store::Company> Store::companies() const
{
    QVector<Company> out;
    QSqlQuery q(db());
    // Ordered by id. A parent given to a company after it was made, as in seedDemo(), can come
    // after its child.
    if (!q.exec(QStringLiteral("SELECT id, parent_id, name, sort_key FROM companies ORDER BY id")))
        return out;
    // The tree only: the editor's fields are read one company at a time (company()).
    while (q.next()) {
        Company c;
        c.id = q.value(0).toInt();
        c.parent = q.value(1).toInt();
        c.name = q.value(2).toString();
        c.sortKey = q.value(3).toString();
        out.append(c);
    }
    return out;
}

// nullopt both for an unknown id and for a failed query.
std::optional<Store::Company> Store::company(int id) const
{
    QSqlQuery q(db());
    q.prepare(QStringLiteral("SELECT id, parent_id, name, sort_key, manager, address, tel, mobile, remark "
                             "FROM companies WHERE id = ?"));
    q.addBindValue(id);
    if (!run(q, "company") || !q.next())
        return std::nullopt;
    Company c;
    c.id = q.value(0).toInt();
    c.parent = q.value(1).toInt();
    c.name = q.value(2).toString();
    c.sortKey = q.value(3).toString();
    c.manager = q.value(4).toString();
    c.address = q.value(5).toString();
    c.tel = q.value(6).toString();
    c.mobile = q.value(7).toString();
    c.remark = q.value(8).toString();
    return c;
}

namespace {

// A null text would bind as SQL NULL; the company and fence columns want an empty text.
QVariant text(const QString &value)
{
    return value.isNull() ? QVariant(QStringLiteral("")) : QVariant(value);
}

// One number a statement answers (COUNT, an id); -1 when it failed or answered nothing.
qint64 scalar(QSqlQuery &q, const char *what)
{
    if (!run(q, what) || !q.next())
        return -1;
    return q.value(0).toLongLong();
}

} // namespace

// Inserts a company when c->id ≤ 0, or updates it, in one transaction. Each check below can answer
// with an outcome other than Saved, and that outcome rolls everything back. Only Saved commits,
// and only then is c->id set.
Store::CompanyChange Store::saveCompany(Company *c)
{
    QSqlDatabase d = db();
    if (!begin(d, "saveCompany"))
        return CompanyChange::Failed;
    // Only Saved commits. Every other outcome rolls back and is returned as it is; a failed commit
    // turns Saved into Failed.
    const auto finish = [&d](CompanyChange outcome) {
        const bool saved = outcome == CompanyChange::Saved;
        if (!finishTransaction(d, saved, "saveCompany") && saved)
            return CompanyChange::Failed;
        return outcome;
    };
    // -1 both for a missing company and for a failed query; a top-level company's parent is 0.
    const auto parentOf = [&d](int id) -> qint64 {
        QSqlQuery q(d);
        q.prepare(QStringLiteral("SELECT parent_id FROM companies WHERE id = ?"));
        q.addBindValue(id);
        if (!run(q, "saveCompany") || !q.next())
            return -1;
        return q.value(0).toLongLong();
    };
    // An update of an id that does not exist answers Unknown and is not turned into an insert.
    if (c->id > 0 && parentOf(c->id) < 0)
        return finish(CompanyChange::Unknown);
    // Parent 0 makes a top-level company; a negative parent is refused.
    if (c->parent < 0)
        return finish(CompanyChange::UnknownParent);
    if (c->parent > 0) {
        // Walk up from the new parent: meeting the company itself would close a cycle. The
        // walk is bounded by the number of companies, so a cycle already stored cannot hang it.
        QSqlQuery n(d);
        n.prepare(QStringLiteral("SELECT COUNT(*) FROM companies"));
        const qint64 total = scalar(n, "saveCompany");
        if (total < 0)
            return finish(CompanyChange::Failed);
        qint64 steps = 0;
        // Example: saving company 5 with the new parent 8, where 8's parent is 3 and 3's is 0,
        // visits 8 and 3, meets no 5 and ends at 0. If 3's parent were 5 instead, the walk would
        // meet 5 and answer Cycle.
        for (qint64 id = c->parent; id > 0; ++steps) {
            if (c->id > 0 && id == c->id)
                return finish(CompanyChange::Cycle);
            if (steps > total)
                return finish(CompanyChange::Cycle);
            const qint64 up = parentOf(int(id));
            // Only a missing first step, the new parent itself, answers UnknownParent.
            if (up < 0 && id == c->parent)
                return finish(CompanyChange::UnknownParent);
            id = up; // a parent that names no company ends the walk like the top does
        }
    }
    {
        QSqlQuery q(d);
        // Names must differ among siblings. For a new company, id <> 0 excludes no row, since ids
        // start at 1.
        q.prepare(QStringLiteral("SELECT COUNT(*) FROM companies WHERE parent_id = ? AND name = ? AND id <> ?"));
        q.addBindValue(c->parent);
        q.addBindValue(text(c->name));
        q.addBindValue(c->id > 0 ? c->id : 0);
        const qint64 same = scalar(q, "saveCompany");
        if (same < 0)
            return finish(CompanyChange::Failed);
        if (same > 0)
            return finish(CompanyChange::DuplicateName);
    }
    QSqlQuery q(d);
    // Both statements bind the parent, then the six texts, then the id for an update, or the sort
    // key for an insert, whose column list ends with sort_key. An update leaves sort_key as it is.
    if (c->id > 0) {
        q.prepare(QStringLiteral("UPDATE companies SET parent_id = ?, name = ?, manager = ?, address = ?, "
                                 "tel = ?, mobile = ?, remark = ? WHERE id = ?"));
    } else {
        q.prepare(insertSql(QStringLiteral("INSERT INTO companies (id, parent_id, name, manager, address, tel, "
                                           "mobile, remark, sort_key) VALUES (")
                            + nextId(Dialect{pg()}, "companies") + QStringLiteral(", ?, ?, ?, ?, ?, ?, ?, ?)")));
    }
    q.addBindValue(c->parent);
    for (const QString *value : {&c->name, &c->manager, &c->address, &c->tel, &c->mobile, &c->remark})
        q.addBindValue(text(*value));
    q.addBindValue(c->id > 0 ? QVariant(c->id) : text(c->sortKey));
    // An update counts as saved when its statement ran; the existence check above ran in the same
    // transaction.
    const int id = c->id > 0 ? (run(q, "saveCompany") ? c->id : 0) : insertedId(q, "saveCompany");
    const CompanyChange outcome = finish(id > 0 ? CompanyChange::Saved : CompanyChange::Failed);
    if (outcome == CompanyChange::Saved)
        c->id = id;
    return outcome;
}

// Removal is refused while anything refers to the company. Vehicles, sub-companies and users are
// checked in that order, so a company with both vehicles and children answers HasVehicles.
Store::CompanyChange Store::removeCompany(int id)
{
    QSqlDatabase d = db();
    if (!begin(d, "removeCompany"))
        return CompanyChange::Failed;
    const auto finish = [&d](CompanyChange outcome) {
        const bool removed = outcome == CompanyChange::Saved;
        if (!finishTransaction(d, removed, "removeCompany") && removed)
            return CompanyChange::Failed;
        return outcome;
    };
    const auto countOf = [&d, id](const char *sql) {
        QSqlQuery q(d);
        q.prepare(QString::fromLatin1(sql));
        q.addBindValue(id);
        return scalar(q, "removeCompany");
    };
    const qint64 exists = countOf("SELECT COUNT(*) FROM companies WHERE id = ?");
    const qint64 vehicles = countOf("SELECT COUNT(*) FROM vehicles WHERE company_id = ?");
    const qint64 children = countOf("SELECT COUNT(*) FROM companies WHERE parent_id = ?");
    const qint64 users = countOf("SELECT COUNT(*) FROM users WHERE company_id = ?");
    if (exists < 0 || vehicles < 0 || children < 0 || users < 0)
        return finish(CompanyChange::Failed);
    if (exists == 0)
        return finish(CompanyChange::Unknown);
    if (vehicles > 0)
        return finish(CompanyChange::HasVehicles);
    if (children > 0)
        return finish(CompanyChange::HasChildren);
    if (users > 0)
        return finish(CompanyChange::HasUsers);
    QSqlQuery q(d);
    q.prepare(QStringLiteral("DELETE FROM companies WHERE id = ?"));
    q.addBindValue(id);
    // The removed id is recorded in the same transaction, so nextId() does not hand it out again.
    QSqlQuery mark(d);
    mark.prepare(markRemovedSql(Dialect{pg()}, "companies"));
    mark.addBindValue(id);
    const bool ok = run(q, "removeCompany") && run(mark, "removeCompany");
    return finish(ok ? CompanyChange::Saved : CompanyChange::Failed);
}

QVector<Store::Vehicle> Store::vehicles() const { return vehicles(QString()); }

// An empty plate lists every vehicle; any other plate must match exactly.
QVector<Store::Vehicle> Store::vehicles(const QString &plate) const
{
    QVector<Vehicle> out;
    QSqlQuery q(db());
    q.setForwardOnly(true);
    const QString select = QStringLiteral(
        "SELECT id, company_id, carno, sim, gpsno, manname, mantel, drivername, drivertel, xl, "
        "transport_type, f3gno, insertdate, carcolor, video, voice, speed_limit, home_lng, home_lat "
        "FROM vehicles ");
    if (plate.isEmpty()) {
        if (!q.exec(select + QStringLiteral("ORDER BY id")))
            return out;
    } else {
        q.prepare(select + QStringLiteral("WHERE carno = ? ORDER BY id"));
        q.addBindValue(plate);
        if (!q.exec())
            return out;
    }
    while (q.next()) {
        Vehicle v;
        v.id = q.value(0).toInt();
        v.companyId = q.value(1).toInt();
        v.plate = q.value(2).toString();
        v.sim = q.value(3).toString();
        v.terminal = q.value(4).toString();
        v.owner = q.value(5).toString();
        v.ownerTel = q.value(6).toString();
        v.driver = q.value(7).toString();
        v.driverTel = q.value(8).toString();
        v.route = q.value(9).toString();
        v.transportType = q.value(10).toString();
        v.videoNo = q.value(11).toString();
        v.installDate = q.value(12).toString();
        v.plateColor = q.value(13).toString();
        v.cameras = std::max(0, q.value(14).toInt()); // -1: none chosen
        v.voice = q.value(15).toInt();
        v.speedLimit = q.value(16).toInt();
        v.homeLng = q.value(17).toDouble();
        v.homeLat = q.value(18).toDouble();
        out.append(v);
    }
    return out;
}

// Empty both when the user has no vehicles and when the query fails.
QVector<int> Store::userVehicleIds(int userId) const
{
    QVector<int> out;
    QSqlQuery q(db());
    q.prepare(QStringLiteral("SELECT vehicle_id FROM user_vehicles WHERE user_id = ? ORDER BY vehicle_id"));
    q.addBindValue(userId);
    if (q.exec())
        while (q.next())
            out.append(q.value(0).toInt());
    return out;
}

bool Store::appendPositions(const QVector<Position> &batch, QString *error)
{
    if (batch.isEmpty())
        return true;
    // PostgreSQL: a connection marked by an earlier failure is probed and reopened first. The
    // batch's day partitions are then made, each in its own transaction, before the batch's
    // transaction opens.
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
    // Times are bound as seconds since the epoch, and acc as 0 or 1.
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
            row.add(qint64(p.acc ? 1 : 0));
            row.add(p.alarm);
        },
        "appendPositions", error);
    // The positions and their mileage legs commit together or not at all. m_lastFix may already
    // hold points of this batch, so it is dropped whenever the batch is not committed, and the
    // next batch reads the earlier points from the store again.
    if (!inserted) {
        m_lastFix.clear();
        return finishTransaction(d, false, "appendPositions");
    }
    if (!addMileage(batch, error)) {
        m_lastFix.clear();
        return finishTransaction(d, false, "appendPositions");
    }
    if (!finishTransaction(d, true, "appendPositions", error)) {
        m_lastFix.clear();
        return false;
    }
    // Only a committed batch clears the flag set above.
    m_checkConnection = false;
    return true;
}

// A cheap probe first; only a failing probe closes the connection and opens it again with the
// settings open() gave it. After a new connection the cached last points and failed partition days
// are dropped and the partition list is read again.
bool Store::reconnectIfLost()
{
    m_checkConnection = false;
    QSqlQuery probe(db());
    if (probe.exec(QStringLiteral("SELECT 1")))
        return true;
    probe.finish();
    // The server restarted or the network broke: the same settings, a new connection.
    qCWarning(lcStore).noquote() << "the connection to" << describe(m_path) << "is lost; connecting again";
    QSqlDatabase d = db();
    d.close();
    if (!d.open()) {
        QString text = d.lastError().text();
        if (!d.password().isEmpty())
            text.replace(d.password(), QStringLiteral("***"));
        qCWarning(lcStore).noquote() << "cannot connect again:" << text;
        // Still unreachable: the next batch probes again.
        m_checkConnection = true;
        return false;
    }
    QString why;
    exec(QStringLiteral("SET client_min_messages = warning"), &why);
    m_lastFix.clear();
    m_failedPartitions.clear();
    if (!loadPartitions(&why))
        qCWarning(lcStore).noquote() << "cannot read the partitions again:" << why;
    qCInfo(lcStore).noquote() << "connected again to" << describe(m_path);
    return true;
}

// Haversine distance on a sphere of the mean Earth radius. min(1, …) keeps asin's argument in
// range when rounding pushes it just above 1. Example: one degree of latitude along a meridian
// gives about 111.2 km.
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

// A leg counts only between two real points, the second later than the first, and no faster than
// 300 km/h. Example: 10 km in 60 s would need 600 km/h and is not counted, while up to 300 × 60 /
// 3600 = 5 km is.
bool Store::countsAsLeg(double lng1, double lat1, qint64 t1, double lng2, double lat2, qint64 t2)
{
    // (0, 0) counts as no position, the same as non-finite or out-of-range coordinates.
    const auto real = [](double lng, double lat) {
        return std::isfinite(lng) && std::isfinite(lat) && lng >= -180 && lng <= 180 && lat >= -90 && lat <= 90
               && !(lng == 0 && lat == 0);
    };
    if (!real(lng1, lat1) || !real(lng2, lat2) || t2 <= t1)
        return false;
    // A fix that jumps faster than 300 km/h is a bad fix, not a drive.
    constexpr double kFastestKmh = 300;
    return greatCircleKm(lng1, lat1, lng2, lat2) <= kFastestKmh * double(t2 - t1) / 3600.0;
}

namespace {

// One vehicle's totals for one local day; firstTime 0 marks a total that has not started.
struct DayTotal
{
    qint64 firstTime = 0;
    qint64 lastTime = 0;
    double firstReading = 0;
    double distance = 0;
};

// The Julian day number of the local date, the key that mileage_days and the day partitions both
// use.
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
    QVector<Day> rows;
    rows.reserve(days.size());
    for (auto it = days.cbegin(); it != days.cend(); ++it)
        rows.append({it.key(), it.value()});
    // One row per vehicle and day in a statement: PostgreSQL refuses to update a row twice in one.
    using C = Column;
    // Merging with a stored day: the distances add, last_time takes the later time, and first_time
    // with first_reading take the earlier point. Example: a stored day from 08:00 with 12 km, plus
    // a batch row from 07:30 with 3 km, gives a first point at 07:30 with that row's reading, 15
    // km, and the later of the two last times.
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
    order.reserve(batch.size());
    for (const Position &p : batch)
        order.append(&p);
    // stable_sort keeps the batch's order among points of one vehicle that share a time.
    std::stable_sort(order.begin(), order.end(), [](const Position *a, const Position *b) {
        return a->vehicleId != b->vehicleId ? a->vehicleId < b->vehicleId : a->time < b->time;
    });
    // The fix before this batch of each vehicle not seen since the start (the batch's own rows
    // are already inserted, so before the vehicle's first point in it).
    QHash<int, LastFix> fetched;
    // On PostgreSQL the points before the batch are fetched for every uncached vehicle in one or
    // two statements. SQLite asks for each vehicle below.
    if (pg()) {
        QVector<QPair<int, qint64>> unknown;
        // order is sorted by vehicle, so comparing with the last entry adds each vehicle once,
        // with the time of its earliest point in the batch.
        for (const Position *p : order)
            if ((unknown.isEmpty() || unknown.last().first != p->vehicleId) && !m_lastFix.contains(p->vehicleId))
                unknown.append({p->vehicleId, p->time.toSecsSinceEpoch()});
        if (!unknown.isEmpty() && !lastFixesBefore(unknown, &fetched, error))
            return false;
    }
    // Prepared once, and only for SQLite; the loop rebinds it for each new vehicle.
    QSqlQuery last(db());
    if (!pg())
        last.prepare(QStringLiteral("SELECT gps_time, lng, lat FROM positions WHERE vehicle_id = ? AND gps_time < ? "
                                    "ORDER BY gps_time DESC LIMIT 1"));
    QHash<QPair<int, qint64>, DayTotal> days;
    int vehicle = -1;
    std::optional<LastFix> prev;
    for (const Position *p : order) {
        const qint64 t = p->time.toSecsSinceEpoch();
        // A new vehicle starts from the cached point of earlier batches, else from the stored
        // point before its first point here, else from nothing; in that last case its first point
        // adds no distance.
        if (p->vehicleId != vehicle) {
            vehicle = p->vehicleId;
            prev.reset();
            if (const auto it = m_lastFix.constFind(vehicle); it != m_lastFix.cend()) {
                prev = *it;
            } else if (pg()) {
                if (const auto found = fetched.constFind(vehicle); found != fetched.cend())
                    prev = *found;
            } else {
                // The fix before this batch (the batch's own rows are already inserted).
                last.bindValue(0, vehicle);
                last.bindValue(1, t);
                if (!run(last, "mileage last fix", error))
                    return false;
                if (last.next())
                    prev = LastFix{last.value(0).toLongLong(), last.value(1).toDouble(), last.value(2).toDouble()};
                last.finish();
            }
        }
        // A point older than the vehicle's last one (sent late) is stored but adds no leg.
        if (prev && t <= prev->time)
            continue;
        // The leg ending at this point counts on the point's local day, so a drive across midnight
        // adds to the later day.
        DayTotal &day = days[{vehicle, localDay(t)}];
        // The day's first point here gives the day its first time and its first mileage reading.
        if (day.firstTime == 0) {
            day.firstTime = t;
            day.firstReading = p->mileage;
        }
        day.lastTime = t;
        if (prev && countsAsLeg(prev->lng, prev->lat, prev->time, p->lng, p->lat, t))
            day.distance += greatCircleKm(prev->lng, prev->lat, p->lng, p->lat);
        prev = LastFix{t, p->lng, p->lat};
        // The cache follows each point, so the next batch starts from this batch's last point
        // without reading the store.
        m_lastFix.insert(vehicle, *prev);
    }
    QSqlDatabase d = db();
    return upsertDays(d, Dialect{pg()}, days, error);
}

bool Store::lastFixesBefore(const QVector<QPair<int, qint64>> &vehicleTimes, QHash<int, LastFix> *found,
                            QString *error)
{
    // First within the week before the batch: bounds that the planner prunes the day
    // partitions with, so each vehicle costs an index probe or two. The vehicles not heard
    // of in that week are looked for in every partition.
    constexpr qint64 kRecentSecs = 7 * 86400;
    qint64 earliest = std::numeric_limits<qint64>::max();
    qint64 latest = std::numeric_limits<qint64>::min();
    for (const auto &[vehicle, t] : vehicleTimes) {
        earliest = std::min(earliest, t);
        latest = std::max(latest, t);
    }
    // Two passes. The first is bounded to [earliest − 7 days, latest); the second is unbounded and
    // covers only the vehicles the first found nothing for. Example: batch times 1,000,000 and
    // 1,003,600 bound the first pass to 395,200 ≤ gps_time < 1,003,600, and each vehicle still
    // needs a point before its own time.
    QVector<QPair<int, qint64>> rest = vehicleTimes;
    for (const bool recent : {true, false}) {
        if (rest.isEmpty())
            break;
        ColumnArrays arrays(2);
        for (const auto &[vehicle, t] : rest) {
            arrays.nextRow();
            arrays.add(qint64(vehicle));
            arrays.add(t);
        }
        QSqlQuery q(db());
        q.setForwardOnly(true);
        // LATERAL runs the inner query once for each (vehicle, time) pair from the two arrays,
        // newest point first, LIMIT 1.
        q.prepare(QStringLiteral("SELECT b.v, l.gps_time, l.lng, l.lat FROM unnest(?::bigint[], ?::bigint[]) AS b(v, t) "
                                 "CROSS JOIN LATERAL (SELECT gps_time, lng, lat FROM positions "
                                 "WHERE vehicle_id = b.v AND gps_time < b.t%1 ORDER BY gps_time DESC LIMIT 1) l")
                      .arg(recent ? QStringLiteral(" AND gps_time >= ? AND gps_time < ?") : QString()));
        q.bindValue(0, arrays.literal(0));
        q.bindValue(1, arrays.literal(1));
        if (recent) {
            q.bindValue(2, earliest - kRecentSecs);
            q.bindValue(3, latest);
        }
        if (!run(q, "mileage last fixes", error))
            return false;
        while (q.next())
            found->insert(q.value(0).toInt(), LastFix{q.value(1).toLongLong(), q.value(2).toDouble(), q.value(3).toDouble()});
        // Vehicles found in the first pass are not asked again in the second.
        rest.removeIf([&](const QPair<int, qint64> &vt) { return found->contains(vt.first); });
    }
    return true;
}

// Computes mileage_days from every stored position with addMileage()'s rules: each vehicle in time
// order, only later points, and each leg on its later point's day. upsertDays() adds to any row
// already present for a day.
bool Store::rebuildMileageDays(QString *error)
{
    QSqlDatabase d = db();
    QSqlQuery q(d);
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
        if (v != vehicle) {
            vehicle = v;
            prev.reset();
        }
        // Several points of one vehicle with the same time count once, the first one read.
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
    return upsertDays(d, Dialect{pg()}, days, error);
}

// Days are Julian day numbers, both ends included; each row is handed to each in vehicle and day
// order.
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

// Streams every vehicle's positions between the two times, both included, in time order. When each
// returns false the stream stops early, and the call still answers true. acc and alarm are not
// read here.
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
    // One Position is reused and overwritten for each row.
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

// The same contract as positionsByTime(); rows of the same second keep their insertion order by
// id.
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

// The same contract as positionsByTime(), for the driver-card events.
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
    // Times as seconds since the epoch, both ends included; an empty user lists everyone's
    // entries.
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

// The user list without password hashes, ordered by id.
QVector<Store::User> Store::users() const
{
    QVector<User> out;
    QSqlQuery q(db());
    q.setForwardOnly(true);
    q.prepare(QStringLiteral("SELECT id, name, level, company_id, edit_flag, lv FROM users ORDER BY id"));
    if (!run(q, "users"))
        return out;
    while (q.next()) {
        User u;
        u.id = q.value(0).toInt();
        u.name = q.value(1).toString();
        u.level = q.value(2).toInt();
        u.companyId = q.value(3).toInt();
        u.editFlag = q.value(4).toInt();
        u.role = q.value(5).toInt();
        out.append(u);
    }
    return out;
}

// handled_by stays NULL, which keeps the alarm among the open ones handleAlarms() updates.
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

// All alarms in one transaction: one failure stores none of them. The error text is only logged,
// and the caller gets false.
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
    // On failure the rows already inserted are rolled back with the transaction.
    if (!inserted)
        return finishTransaction(d, false, "addAlarms");
    return finishTransaction(d, true, "addAlarms");
}

// Adapter over trackPoints(): limit caps the rows, and each TrackPoint is copied into one Position
// that is reused for every call.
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

// Both ends included; with LIMIT the earliest limit points of the range come back.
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

// Adapter over alarmRows(), turning the seconds back into a QDateTime; each returning false stops
// the stream.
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

// An empty kind lists alarms of every kind.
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

// Marks every open alarm of the vehicle as handled by user, now. Alarms already handled keep their
// first handler and time. The partial index alarms_open_by_vehicle covers exactly this condition.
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

// Records where a picture's file is; the file itself is kept by the picture store.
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

// One card event; addDriverCardEvents() writes many in one transaction.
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

bool Store::addOpLog(const OpLogEntry &e)
{
    QSqlQuery q(db());
    q.prepare(QStringLiteral("INSERT INTO oplog (time, user_name, kind, action, detail, peer) VALUES (?, ?, ?, ?, ?, ?)"));
    // An entry with no valid time is stamped with the current second.
    q.addBindValue(e.time.isValid() ? e.time.toSecsSinceEpoch() : QDateTime::currentSecsSinceEpoch());
    // Null texts would bind as SQL NULL; the columns want empty texts.
    for (const QString *text : {&e.user, &e.kind, &e.action, &e.detail, &e.peer})
        q.addBindValue(text->isNull() ? QStringLiteral("") : *text);
    return run(q, "addOpLog");
}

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
    // now is read once, so every entry of this batch without a time gets the same second.
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    const bool inserted = insertRows(
        d, pg(), QStringLiteral("INSERT INTO oplog (time, user_name, kind, action, detail, peer) "),
        {C::Integer, C::Text, C::Text, C::Text, C::Text, C::Text}, QString(), entries,
        [now](auto &row, const OpLogEntry &e) {
            row.add(e.time.isValid() ? qint64(e.time.toSecsSinceEpoch()) : now);
            // Null texts would bind as SQL NULL; the columns want empty texts.
            for (const QString *text : {&e.user, &e.kind, &e.action, &e.detail, &e.peer})
                row.add(text->isNull() ? QStringLiteral("") : *text);
        },
        "addOpLogs", nullptr);
    return finishTransaction(d, inserted, "addOpLogs");
}

// kind and peer are not given and take their column defaults, empty texts.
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

// Upserts each parameter given; parameters not in params stay as stored. The first failure rolls
// back all of them.
bool Store::setTerminalParams(int vehicleId, const QHash<QString, QString> &params)
{
    QSqlDatabase d = db();
    if (!begin(d, "setTerminalParams"))
        return false;
    QSqlQuery q(d);
    q.prepare(QStringLiteral("INSERT INTO terminal_params (vehicle_id, param, value) VALUES (?, ?, ?) "
                             "ON CONFLICT (vehicle_id, param) DO UPDATE SET value = excluded.value"));
    for (auto it = params.cbegin(); it != params.cend(); ++it) {
        q.bindValue(0, vehicleId);
        q.bindValue(1, it.key());
        q.bindValue(2, it.value());
        if (!run(q, "setTerminalParams"))
            return finishTransaction(d, false, "setTerminalParams");
    }
    return finishTransaction(d, true, "setTerminalParams");
}

// Empty both when the vehicle has no parameters and when the query fails.
QHash<QString, QString> Store::terminalParams(int vehicleId) const
{
    QHash<QString, QString> out;
    QSqlQuery q(db());
    q.prepare(QStringLiteral("SELECT param, value FROM terminal_params WHERE vehicle_id = ?"));
    q.addBindValue(vehicleId);
    if (q.exec())
        while (q.next())
            out.insert(q.value(0).toString(), q.value(1).toString());
    return out;
}

// Keys and codes go back to bytes through Latin-1, the inverse of setTerminalCode()'s conversion.
QHash<QByteArray, QByteArray> Store::terminalCodes() const
{
    QHash<QByteArray, QByteArray> out;
    QSqlQuery q(db());
    if (q.exec(QStringLiteral("SELECT phone, code FROM terminal_codes")))
        while (q.next())
            out.insert(q.value(0).toString().toLatin1(), q.value(1).toString().toLatin1());
    return out;
}

// One code per phone key; a new code replaces the old one and its time.
bool Store::setTerminalCode(const QByteArray &phoneKey, const QByteArray &code)
{
    QSqlQuery q(db());
    q.prepare(QStringLiteral("INSERT INTO terminal_codes (phone, code, time) VALUES (?, ?, ?) "
                             "ON CONFLICT (phone) DO UPDATE SET code = excluded.code, time = excluded.time"));
    q.addBindValue(QString::fromLatin1(phoneKey));
    q.addBindValue(QString::fromLatin1(code));
    q.addBindValue(QDateTime::currentSecsSinceEpoch());
    return run(q, "setTerminalCode");
}

// Removing a phone that has no code is no error.
bool Store::removeTerminalCode(const QByteArray &phoneKey)
{
    QSqlQuery q(db());
    q.prepare(QStringLiteral("DELETE FROM terminal_codes WHERE phone = ?"));
    q.addBindValue(QString::fromLatin1(phoneKey));
    return run(q, "removeTerminalCode");
}

// Each call adds a row with the current time; old rows go through pruneRecords().
bool Store::setTerminalAreas(int vehicleId, const QString &kind, const QString &spec)
{
    QSqlQuery q(db());
    q.prepare(QStringLiteral("INSERT INTO terminal_areas (vehicle_id, kind, spec, time) VALUES (?, ?, ?, ?)"));
    q.addBindValue(vehicleId);
    q.addBindValue(kind);
    q.addBindValue(spec);
    q.addBindValue(QDateTime::currentSecsSinceEpoch());
    return run(q, "setTerminalAreas");
}

namespace {

// Days of a position time that get a partition of their own: a year back to two days ahead.
// Times outside (a terminal with a wrong clock) go to the default partition, so that odd
// times cannot make any number of tables.
constexpr qint64 kPartitionDaysBack = 366;
constexpr qint64 kPartitionDaysAhead = 2;

// "positions_" followed by the date as yyyyMMdd; loadPartitions() reads the day back from the same
// form.
QString partitionName(qint64 day)
{
    return QStringLiteral("positions_") + QDate::fromJulianDay(day).toString(QStringLiteral("yyyyMMdd"));
}

// The range of a local day in seconds since the epoch, [from, to).
QPair<qint64, qint64> dayRange(qint64 day)
{
    // The next date's startOfDay is used instead of adding 86,400, so days of 23 or 25 hours under
    // daylight saving get their true bounds.
    return {QDate::fromJulianDay(day).startOfDay().toSecsSinceEpoch(),
            QDate::fromJulianDay(day + 1).startOfDay().toSecsSinceEpoch()};
}

} // namespace

// Rebuilds m_partitions from the catalogue: the children of positions named "positions_" plus
// eight digits that form a valid date. positions_default and any other name are skipped.
bool Store::loadPartitions(QString *error)
{
    m_partitions.clear();
    QSqlQuery q(db());
    q.setForwardOnly(true);
    q.prepare(QStringLiteral("SELECT c.relname FROM pg_inherits i JOIN pg_class c ON c.oid = i.inhrelid "
                             "WHERE i.inhparent = 'positions'::regclass"));
    if (!run(q, "partitions", error))
        return false;
    static const QRegularExpression kName(QStringLiteral("^positions_(\\d{8})$"));
    while (q.next()) {
        const QRegularExpressionMatch m = kName.match(q.value(0).toString());
        const QDate day = m.hasMatch() ? QDate::fromString(m.captured(1), QStringLiteral("yyyyMMdd")) : QDate();
        if (day.isValid())
            m_partitions.insert(day.toJulianDay());
    }
    return true;
}

// The days wanted lie within 366 days back and two days ahead of today and are neither made nor
// failed in this run. They are gathered in a set, so each day is made once however many points
// fall on it.
void Store::ensurePartitions(const QVector<Position> &batch)
{
    const qint64 today = QDate::currentDate().toJulianDay();
    QSet<qint64> wanted;
    for (const Position &p : batch) {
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
    const qint64 strays = scalar(c, "partition");
    bool ok = strays >= 0;
    // DDL takes no bound parameters: the name and the bounds are our own numbers.
    const QString range = QStringLiteral("gps_time >= %1 AND gps_time < %2").arg(from).arg(to);
    // The stray rows are parked in a temporary table that is dropped at commit. Then the partition
    // is made, and the rows are inserted again through positions, which routes them to the new
    // partition.
    if (ok && strays > 0)
        ok = exec(QStringLiteral("CREATE TEMPORARY TABLE positions_moving (LIKE positions) ON COMMIT DROP"), error)
             && exec(QStringLiteral("WITH moved AS (DELETE FROM positions_default WHERE %1 RETURNING *) "
                                    "INSERT INTO positions_moving SELECT * FROM moved").arg(range),
                     error);
    // The bounds are the local day's seconds [from, to) from dayRange(); PostgreSQL refuses a
    // range that overlaps an existing partition.
    ok = ok
         && exec(QStringLiteral("CREATE TABLE %1 PARTITION OF positions FOR VALUES FROM (%2) TO (%3)")
                     .arg(name)
                     .arg(from)
                     .arg(to),
                 error);
    if (ok && strays > 0)
        ok = exec(QStringLiteral("INSERT INTO positions SELECT * FROM positions_moving"), error);
    return finishTransaction(d, ok, "partition", error);
}

// Returns the rows removed, capped at INT_MAX, or -1 on failure.
int Store::prunePositions(const QDateTime &before)
{
    const qint64 cutoff = before.toSecsSinceEpoch();
    if (pg()) {
        // Whole days go by dropping their partition; the default partition by rows.
        QSqlDatabase d = db();
        if (!begin(d, "prunePositions"))
            return -1;
        qint64 removed = 0;
        bool ok = true;
        QList<qint64> dropped;
        // A day partition goes only when its whole range ends at or before the cutoff. Example:
        // with the cutoff at noon, the earlier days are dropped, but that day's partition stays,
        // morning rows included.
        for (qint64 day : std::as_const(m_partitions)) {
            if (dayRange(day).second > cutoff)
                continue;
            QSqlQuery n(d);
            n.prepare(QStringLiteral("SELECT COUNT(*) FROM %1").arg(partitionName(day)));
            const qint64 rows = scalar(n, "prunePositions");
            // The rows are counted first, so the total includes what DROP TABLE removes.
            ok = rows >= 0 && exec(QStringLiteral("DROP TABLE %1").arg(partitionName(day)));
            if (!ok)
                break;
            removed += rows;
            dropped.append(day);
        }
        QSqlQuery q(d);
        // The default partition holds the times outside the day partitions; its rows are deleted
        // one by one.
        q.prepare(QStringLiteral("DELETE FROM positions_default WHERE gps_time < ?"));
        q.addBindValue(cutoff);
        ok = ok && run(q, "prunePositions");
        if (ok)
            removed += q.numRowsAffected();
        if (!finishTransaction(d, ok, "prunePositions"))
            return -1;
        // m_partitions changes only after the commit; after a rollback the tables still exist and
        // stay known.
        for (qint64 day : dropped)
            m_partitions.remove(day);
        return int(std::min<qint64>(removed, std::numeric_limits<int>::max()));
    }
    // SQLite: one DELETE, outside any explicit transaction.
    QSqlQuery q(db());
    q.prepare(QStringLiteral("DELETE FROM positions WHERE gps_time < ?"));
    q.addBindValue(cutoff);
    return run(q, "prunePositions") ? q.numRowsAffected() : -1;
}

// All five tables in one transaction: any failure removes nothing and returns -1.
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
        removed += q.numRowsAffected();
    }
    return finishTransaction(d, ok, "pruneRecords") ? removed : -1;
}

namespace {

// The column order readFence() reads by index; the two must change together.
const char *const kFenceColumns = "id, name, kind, points, alarm_type, speed, speed_time, start_time, "
                                  "end_time, remark, section_rules, company_id";

Fencing::Fence readFence(const QSqlQuery &q)
{
    Fencing::Fence f;
    f.id = q.value(0).toInt();
    f.name = q.value(1).toString();
    f.areaType = q.value(2).toInt();
    f.points = q.value(3).toString();
    f.alarmType = q.value(4).toInt();
    f.speed = q.value(5).toString();
    f.speedTime = q.value(6).toInt();
    f.startTime = q.value(7).toString();
    f.endTime = q.value(8).toString();
    f.remark = q.value(9).toString();
    f.sectionRules = q.value(10).toString();
    f.companyId = q.value(11).toInt();
    return f;
}

} // namespace

QVector<Fencing::Fence> Store::fences() const
{
    QVector<Fencing::Fence> out;
    QSqlQuery q(db());
    q.setForwardOnly(true);
    q.prepare(QStringLiteral("SELECT %1 FROM fences ORDER BY id").arg(QLatin1String(kFenceColumns)));
    if (run(q, "fences"))
        while (q.next())
            out.append(readFence(q));
    return out;
}

std::optional<Fencing::Fence> Store::fence(int id) const
{
    QSqlQuery q(db());
    q.prepare(QStringLiteral("SELECT %1 FROM fences WHERE id = ?").arg(QLatin1String(kFenceColumns)));
    q.addBindValue(id);
    if (!run(q, "fence") || !q.next())
        return std::nullopt;
    return readFence(q);
}

// An id that names no stored fence is inserted as a new fence with a new id. The return is the
// fence's id, or 0 on failure.
int Store::saveFence(const Fencing::Fence &f)
{
    const bool update = f.id > 0 && fence(f.id).has_value();
    QSqlQuery q(db());
    q.prepare(
        update
            ? QStringLiteral("UPDATE fences SET name = ?, kind = ?, points = ?, alarm_type = ?, speed = ?, "
                             "speed_time = ?, start_time = ?, end_time = ?, remark = ?, section_rules = ?, "
                             "company_id = ? WHERE id = ?")
            : insertSql(QStringLiteral("INSERT INTO fences (name, kind, points, alarm_type, speed, speed_time, "
                                       "start_time, end_time, remark, section_rules, company_id) "
                                       "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")));
    for (const QVariant &v : {text(f.name), QVariant(f.areaType), text(f.points), QVariant(f.alarmType),
                              text(f.speed), QVariant(f.speedTime), text(f.startTime), text(f.endTime),
                              text(f.remark), text(f.sectionRules), QVariant(f.companyId)})
        q.addBindValue(v);
    if (update) {
        q.addBindValue(f.id);
        return run(q, "saveFence") ? f.id : 0;
    }
    return insertedId(q, "saveFence");
}

// The assignments go first, then the fence, in one transaction.
bool Store::removeFence(int id)
{
    QSqlDatabase d = db();
    if (!begin(d, "removeFence"))
        return false;
    bool ok = true;
    for (const char *sql :
         {"DELETE FROM fence_vehicles WHERE fence_id = ?", "DELETE FROM fences WHERE id = ?"}) {
        QSqlQuery q(d);
        q.prepare(QString::fromLatin1(sql));
        q.addBindValue(id);
        ok = ok && run(q, "removeFence");
    }
    return finishTransaction(d, ok, "removeFence");
}

// (fence, vehicle) pairs, ordered by fence and then by vehicle.
QVector<QPair<int, int>> Store::fenceAssignments() const
{
    QVector<QPair<int, int>> out;
    QSqlQuery q(db());
    q.setForwardOnly(true);
    q.prepare(
        QStringLiteral("SELECT fence_id, vehicle_id FROM fence_vehicles ORDER BY fence_id, vehicle_id"));
    if (run(q, "fenceAssignments"))
        while (q.next())
            out.append({q.value(0).toInt(), q.value(1).toInt()});
    return out;
}

// Adds assignments. Pairs already stored stay, duplicates are ignored, and one failure rolls back
// all of them.
bool Store::assignFences(int vehicleId, const QVector<int> &fenceIds)
{
    QSqlDatabase d = db();
    if (!begin(d, "assignFences"))
        return false;
    QSqlQuery q(d);
    q.prepare(QStringLiteral("INSERT INTO fence_vehicles (fence_id, vehicle_id) VALUES (?, ?) ON CONFLICT DO NOTHING"));
    bool ok = true;
    for (int id : fenceIds) {
        q.bindValue(0, id);
        q.bindValue(1, vehicleId);
        ok = ok && run(q, "assignFences");
    }
    return finishTransaction(d, ok, "assignFences");
}

bool Store::unassignFences(int vehicleId, const QVector<int> &fenceIds)
{
    QSqlDatabase d = db();
    if (!begin(d, "unassignFences"))
        return false;
    QSqlQuery q(d);
    bool ok = true;
    // An empty list removes every fence of the vehicle; otherwise only the fences named are
    // removed.
    if (fenceIds.isEmpty()) {
        q.prepare(QStringLiteral("DELETE FROM fence_vehicles WHERE vehicle_id = ?"));
        q.addBindValue(vehicleId);
        ok = run(q, "unassignFences");
    } else {
        q.prepare(QStringLiteral("DELETE FROM fence_vehicles WHERE vehicle_id = ? AND fence_id = ?"));
        for (int id : fenceIds) {
            q.bindValue(0, vehicleId);
            q.bindValue(1, id);
            ok = ok && run(q, "unassignFences");
        }
    }
    return finishTransaction(d, ok, "unassignFences");
}

// An update returns id, -1 when no annotation has that id, and 0 when the statement failed. An
// insert returns the new id, or 0.
int Store::saveAnnotation(int id, const QString &name, double lng, double lat, const QString &user)
{
    QSqlQuery q(db());
    if (id > 0) {
        q.prepare(
            QStringLiteral("UPDATE annotations SET name = ?, lng = ?, lat = ?, user_name = ? WHERE id = ?"));
        for (const QVariant &v : {text(name), QVariant(lng), QVariant(lat), text(user), QVariant(id)})
            q.addBindValue(v);
        if (!run(q, "saveAnnotation"))
            return 0;
        return q.numRowsAffected() > 0 ? id : -1;
    }
    q.prepare(insertSql(QStringLiteral("INSERT INTO annotations (name, lng, lat, user_name) VALUES (?, ?, ?, ?)")));
    for (const QVariant &v : {text(name), QVariant(lng), QVariant(lat), text(user)})
        q.addBindValue(v);
    return insertedId(q, "saveAnnotation");
}

// Role 1 gives level 1, roles 2 and 3 give 2, and anything else gives 3. roleOfLevel() maps 1 to
// 1, 2 to 2 and anything else to 0, so role 3 comes back as 2.
int Store::levelOfRole(int role)
{
    switch (role) {
    case 1:
        return 1;
    case 2:
    case 3:
        return 2;
    default:
        return 3;
    }
}

int Store::roleOfLevel(int level)
{
    return level == 1 ? 1 : level == 2 ? 2 : 0;
}

const QStringList &Store::vehicleElements()
{
    // Also the column names of the vehicles table: only these names are put into statements.
    static const QStringList kElements = {
        QStringLiteral("carno"),         QStringLiteral("sim"),           QStringLiteral("gpsno"),
        QStringLiteral("manname"),       QStringLiteral("mantel"),        QStringLiteral("drivername"),
        QStringLiteral("drivertel"),     QStringLiteral("engineno"),      QStringLiteral("frameno"),
        QStringLiteral("cartype"),       QStringLiteral("qpsd"),          QStringLiteral("carsort"),
        QStringLiteral("bxlx"),          QStringLiteral("yszh"),          QStringLiteral("xkzh"),
        QStringLiteral("jyqy"),          QStringLiteral("cjd"),           QStringLiteral("zcrs"),
        QStringLiteral("hddw"),          QStringLiteral("f3gno"),         QStringLiteral("fbjptid"),
        QStringLiteral("carcolor"),      QStringLiteral("traffi"),        QStringLiteral("video"),
        QStringLiteral("voice"),         QStringLiteral("remark"),        QStringLiteral("xl"),
        QStringLiteral("az"),            QStringLiteral("insertdate"),    QStringLiteral("FICdriverName"),
        QStringLiteral("FICdriverCode"), QStringLiteral("FICdriverOrgCode"), QStringLiteral("FICdriverOrgName"),
    };
    return kElements;
}

std::optional<Store::Vehicle> Store::vehicle(int id) const
{
    // vehicles() is ordered by id; one vehicle is looked up the same way.
    QSqlQuery q(db());
    q.prepare(QStringLiteral(
        "SELECT id, company_id, carno, sim, gpsno, manname, mantel, drivername, drivertel, xl, "
        "transport_type, f3gno, insertdate, carcolor, video, voice, speed_limit, home_lng, home_lat "
        "FROM vehicles WHERE id = ?"));
    q.addBindValue(id);
    if (!run(q, "vehicle") || !q.next())
        return std::nullopt;
    Vehicle v;
    v.id = q.value(0).toInt();
    v.companyId = q.value(1).toInt();
    v.plate = q.value(2).toString();
    v.sim = q.value(3).toString();
    v.terminal = q.value(4).toString();
    v.owner = q.value(5).toString();
    v.ownerTel = q.value(6).toString();
    v.driver = q.value(7).toString();
    v.driverTel = q.value(8).toString();
    v.route = q.value(9).toString();
    v.transportType = q.value(10).toString();
    v.videoNo = q.value(11).toString();
    v.installDate = q.value(12).toString();
    v.plateColor = q.value(13).toString();
    v.cameras = std::max(0, q.value(14).toInt());
    v.voice = q.value(15).toInt();
    v.speedLimit = q.value(16).toInt();
    v.homeLng = q.value(17).toDouble();
    v.homeLat = q.value(18).toDouble();
    return v;
}

// Five fixed columns, then every element in vehicleElements() order, read back at position 5 + i.
// A NULL column becomes a null QString in fields.
std::optional<Store::VehicleRecord> Store::vehicleRecord(int id) const
{
    const QStringList &elements = vehicleElements();
    QSqlQuery q(db());
    q.prepare(QStringLiteral("SELECT id, company_id, transport_type, home_lng, home_lat, ") + elements.join(QStringLiteral(", "))
              + QStringLiteral(" FROM vehicles WHERE id = ?"));
    q.addBindValue(id);
    if (!run(q, "vehicleRecord") || !q.next())
        return std::nullopt;
    VehicleRecord r;
    r.id = q.value(0).toInt();
    r.companyId = q.value(1).toInt();
    r.transportType = q.value(2).toString();
    r.homeLng = q.value(3).toDouble();
    r.homeLat = q.value(4).toDouble();
    for (int i = 0; i < elements.size(); ++i)
        r.fields.insert(elements[i], q.value(5 + i).isNull() ? QString() : q.value(5 + i).toString());
    return r;
}

// Checks, in this order: the vehicle exists (for an update), its company exists, no other vehicle
// has the terminal number in any letter case, and no other vehicle of the same company has the
// plate. The first check that fails decides the answer, and nothing is written.
Store::VehicleChange Store::saveVehicle(VehicleRecord *r)
{
    QSqlDatabase d = db();
    if (!begin(d, "saveVehicle"))
        return VehicleChange::Failed;
    const auto finish = [&d](VehicleChange outcome) {
        const bool saved = outcome == VehicleChange::Saved;
        if (!finishTransaction(d, saved, "saveVehicle") && saved)
            return VehicleChange::Failed;
        return outcome;
    };
    const auto countOf = [&d](const QString &sql, const QVariantList &values) {
        QSqlQuery q(d);
        q.prepare(sql);
        for (const QVariant &v : values)
            q.addBindValue(v);
        return scalar(q, "saveVehicle");
    };
    // self is 0 for a new vehicle, so id <> 0 excludes no row in the duplicate checks, and the
    // existence check is skipped as 1.
    const int self = r->id > 0 ? r->id : 0;
    const qint64 exists = self ? countOf(QStringLiteral("SELECT COUNT(*) FROM vehicles WHERE id = ?"), {self}) : 1;
    const qint64 company =
        countOf(QStringLiteral("SELECT COUNT(*) FROM companies WHERE id = ?"), {r->companyId});
    const qint64 terminal =
        countOf(QStringLiteral("SELECT COUNT(*) FROM vehicles WHERE %1 AND id <> ?")
                    .arg(Dialect{pg()}.equalsIgnoringCase("gpsno")),
                {text(r->fields.value(QStringLiteral("gpsno"))), self});
    const qint64 plate = countOf(
        QStringLiteral("SELECT COUNT(*) FROM vehicles WHERE company_id = ? AND %1 AND id <> ?")
            .arg(Dialect{pg()}.equalsIgnoringCase("carno")),
        {r->companyId, text(r->fields.value(QStringLiteral("carno"))), self});
    if (exists < 0 || company < 0 || terminal < 0 || plate < 0)
        return finish(VehicleChange::Failed);
    if (exists == 0)
        return finish(VehicleChange::Unknown);
    if (company == 0)
        return finish(VehicleChange::UnknownCompany);
    if (terminal > 0)
        return finish(VehicleChange::DuplicateTerminal);
    if (plate > 0)
        return finish(VehicleChange::DuplicatePlate);

    const QStringList &elements = vehicleElements();
    QSqlQuery q(d);
    // An update rewrites every element; a field missing from r->fields is written as an empty text
    // through text(). home_lng and home_lat are set only by an insert.
    if (self) {
        QStringList sets;
        for (const QString &e : elements)
            sets.append(e + QStringLiteral(" = ?"));
        q.prepare(QStringLiteral("UPDATE vehicles SET company_id = ?, transport_type = ?, ")
                  + sets.join(QStringLiteral(", ")) + QStringLiteral(" WHERE id = ?"));
    } else {
        // Example: with the 33 elements, the insert binds 4 + 33 values after the nextId()
        // subquery.
        q.prepare(insertSql(QStringLiteral("INSERT INTO vehicles (id, company_id, transport_type, home_lng, home_lat, ")
                            + elements.join(QStringLiteral(", ")) + QStringLiteral(") VALUES (")
                            + nextId(Dialect{pg()}, "vehicles") + QStringLiteral(", ?, ?, ?, ?")
                            + QStringLiteral(", ?").repeated(elements.size()) + QLatin1Char(')')));
    }
    q.addBindValue(r->companyId);
    q.addBindValue(text(r->transportType));
    if (!self) {
        q.addBindValue(r->homeLng);
        q.addBindValue(r->homeLat);
    }
    for (const QString &e : elements)
        q.addBindValue(text(r->fields.value(e)));
    if (self)
        q.addBindValue(self);
    // An update counts as saved when its statement ran, since existence was checked in the same
    // transaction.
    const int id = self ? (run(q, "saveVehicle") ? self : 0) : insertedId(q, "saveVehicle");
    const VehicleChange outcome = finish(id > 0 ? VehicleChange::Saved : VehicleChange::Failed);
    if (outcome == VehicleChange::Saved)
        r->id = id;
    return outcome;
}

// Deletes the vehicle's user and fence assignments and its parameters along with it, and records
// its id as removed. Its positions, alarms and other history stay in their tables.
Store::VehicleChange Store::removeVehicle(int id)
{
    QSqlDatabase d = db();
    if (!begin(d, "removeVehicle"))
        return VehicleChange::Failed;
    const auto finish = [&d](VehicleChange outcome) {
        const bool removed = outcome == VehicleChange::Saved;
        if (!finishTransaction(d, removed, "removeVehicle") && removed)
            return VehicleChange::Failed;
        return outcome;
    };
    QSqlQuery c(d);
    c.prepare(QStringLiteral("SELECT COUNT(*) FROM vehicles WHERE id = ?"));
    c.addBindValue(id);
    const qint64 exists = scalar(c, "removeVehicle");
    if (exists < 0)
        return finish(VehicleChange::Failed);
    if (exists == 0)
        return finish(VehicleChange::Unknown);
    bool ok = true;
    for (const QString &sql : {QStringLiteral("DELETE FROM user_vehicles WHERE vehicle_id = ?"),
                               QStringLiteral("DELETE FROM fence_vehicles WHERE vehicle_id = ?"),
                               QStringLiteral("DELETE FROM terminal_params WHERE vehicle_id = ?"),
                               QStringLiteral("DELETE FROM vehicles WHERE id = ?"),
                               markRemovedSql(Dialect{pg()}, "vehicles")}) {
        QSqlQuery q(d);
        q.prepare(sql);
        q.addBindValue(id);
        ok = ok && run(q, "removeVehicle");
    }
    return finish(ok ? VehicleChange::Saved : VehicleChange::Failed);
}

namespace {

// The column order readUserRecord() reads by index; the two must change together.
const char *const kUserColumns = "id, name, lv, company_id, xm, dh, ml, mo, sm, edit_flag";

Store::UserRecord readUserRecord(const QSqlQuery &q)
{
    Store::UserRecord u;
    u.id = q.value(0).toInt();
    u.name = q.value(1).toString();
    u.role = q.value(2).toInt();
    u.companyId = q.value(3).toInt();
    u.contact = q.value(4).toString();
    u.tel = q.value(5).toString();
    u.mail = q.value(6).toString();
    u.remark = q.value(7).toString();
    u.systemName = q.value(8).toString();
    u.editFlag = q.value(9).toInt();
    return u;
}

} // namespace

QVector<Store::UserRecord> Store::userRecords() const
{
    QVector<UserRecord> out;
    QSqlQuery q(db());
    q.setForwardOnly(true);
    q.prepare(QStringLiteral("SELECT %1 FROM users ORDER BY id").arg(QLatin1String(kUserColumns)));
    if (run(q, "userRecords"))
        while (q.next())
            out.append(readUserRecord(q));
    return out;
}

std::optional<Store::UserRecord> Store::userRecord(int id) const
{
    QSqlQuery q(db());
    q.prepare(QStringLiteral("SELECT %1 FROM users WHERE id = ?").arg(QLatin1String(kUserColumns)));
    q.addBindValue(id);
    if (!run(q, "userRecord") || !q.next())
        return std::nullopt;
    return readUserRecord(q);
}

Store::UserChange Store::saveUser(UserRecord *u, const QString &password,
                                  const std::optional<QVector<int>> &vehicles)
{
    // The hash costs tens of milliseconds; it is made before the transaction opens.
    const QString hash = password.isEmpty() ? QString() : PasswordHash::make(password);
    QSqlDatabase d = db();
    if (!begin(d, "saveUser"))
        return UserChange::Failed;
    const auto finish = [&d](UserChange outcome) {
        const bool saved = outcome == UserChange::Saved;
        if (!finishTransaction(d, saved, "saveUser") && saved)
            return UserChange::Failed;
        return outcome;
    };
    const auto countOf = [&d](const QString &sql, const QVariantList &values) {
        QSqlQuery q(d);
        q.prepare(sql);
        for (const QVariant &v : values)
            q.addBindValue(v);
        return scalar(q, "saveUser");
    };
    // self is 0 for a new user, so id <> 0 excludes no row in the name check, and the existence
    // check is skipped as 1.
    const int self = u->id > 0 ? u->id : 0;
    const qint64 exists = self ? countOf(QStringLiteral("SELECT COUNT(*) FROM users WHERE id = ?"), {self}) : 1;
    const qint64 company = countOf(QStringLiteral("SELECT COUNT(*) FROM companies WHERE id = ?"), {u->companyId});
    const qint64 sameName = countOf(QStringLiteral("SELECT COUNT(*) FROM users WHERE %1 AND id <> ?")
                                        .arg(Dialect{pg()}.equalsIgnoringCase("name")),
                                    {text(u->name), self});
    if (exists < 0 || company < 0 || sameName < 0)
        return finish(UserChange::Failed);
    if (exists == 0)
        return finish(UserChange::Unknown);
    if (company == 0)
        return finish(UserChange::UnknownCompany);
    if (sameName > 0)
        return finish(UserChange::DuplicateName);
    // With an empty password an update keeps the stored hash, but a new user cannot be made.
    if (!self && hash.isEmpty())
        return finish(UserChange::Failed);
    // Every listed vehicle must exist before anything is written; otherwise the answer is
    // UnknownVehicle.
    if (vehicles) {
        QSqlQuery q(d);
        q.prepare(QStringLiteral("SELECT COUNT(*) FROM vehicles WHERE id = ?"));
        for (int id : *vehicles) {
            q.bindValue(0, id);
            const qint64 n = scalar(q, "saveUser");
            if (n < 0)
                return finish(UserChange::Failed);
            if (n == 0)
                return finish(UserChange::UnknownVehicle);
        }
    }
    QSqlQuery q(d);
    // level is derived from the role, so the two columns always agree for a saved user.
    const QVariantList values = {text(u->name), u->role, levelOfRole(u->role), u->companyId, text(u->contact),
                                 text(u->tel), text(u->mail), text(u->remark), text(u->systemName), u->editFlag};
    if (self) {
        // The values bind in this order, then the hash when there is one, then the id. The
        // insert's column list ends with password_hash and id to match, and its id comes from
        // nextId().
        q.prepare(QStringLiteral("UPDATE users SET name = ?, lv = ?, level = ?, company_id = ?, xm = ?, dh = ?, "
                                 "ml = ?, mo = ?, sm = ?, edit_flag = ?")
                  + (hash.isEmpty() ? QString() : QStringLiteral(", password_hash = ?"))
                  + QStringLiteral(" WHERE id = ?"));
    } else {
        q.prepare(insertSql(QStringLiteral("INSERT INTO users (name, lv, level, company_id, xm, dh, ml, mo, sm, "
                                           "edit_flag, password_hash, id) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ")
                            + nextId(Dialect{pg()}, "users") + QLatin1Char(')')));
    }
    for (const QVariant &v : values)
        q.addBindValue(v);
    if (!hash.isEmpty())
        q.addBindValue(hash);
    if (self)
        q.addBindValue(self);
    const int id = self ? (run(q, "saveUser") ? self : 0) : insertedId(q, "saveUser");
    if (id <= 0)
        return finish(UserChange::Failed);
    // nullopt leaves the user's vehicle set as it is. A list, even an empty one, replaces the set.
    if (vehicles) {
        QSqlQuery clear(d);
        clear.prepare(QStringLiteral("DELETE FROM user_vehicles WHERE user_id = ?"));
        clear.addBindValue(id);
        if (!run(clear, "saveUser"))
            return finish(UserChange::Failed);
        QSqlQuery add(d);
        add.prepare(QStringLiteral("INSERT INTO user_vehicles (user_id, vehicle_id) VALUES (?, ?) ON CONFLICT DO NOTHING"));
        for (int vehicleId : *vehicles) {
            add.bindValue(0, id);
            add.bindValue(1, vehicleId);
            if (!run(add, "saveUser"))
                return finish(UserChange::Failed);
        }
    }
    const UserChange outcome = finish(UserChange::Saved);
    if (outcome == UserChange::Saved)
        u->id = id;
    return outcome;
}

// The user's vehicle set goes with the user, and the id is recorded so that it is not given out
// again.
Store::UserChange Store::removeUser(int id)
{
    QSqlDatabase d = db();
    if (!begin(d, "removeUser"))
        return UserChange::Failed;
    const auto finish = [&d](UserChange outcome) {
        const bool removed = outcome == UserChange::Saved;
        if (!finishTransaction(d, removed, "removeUser") && removed)
            return UserChange::Failed;
        return outcome;
    };
    QSqlQuery c(d);
    c.prepare(QStringLiteral("SELECT COUNT(*) FROM users WHERE id = ?"));
    c.addBindValue(id);
    const qint64 exists = scalar(c, "removeUser");
    if (exists < 0)
        return finish(UserChange::Failed);
    if (exists == 0)
        return finish(UserChange::Unknown);
    bool ok = true;
    for (const QString &sql : {QStringLiteral("DELETE FROM user_vehicles WHERE user_id = ?"),
                               QStringLiteral("DELETE FROM users WHERE id = ?"), markRemovedSql(Dialect{pg()}, "users")}) {
        QSqlQuery q(d);
        q.prepare(sql);
        q.addBindValue(id);
        ok = ok && run(q, "removeUser");
    }
    return finish(ok ? UserChange::Saved : UserChange::Failed);
}

// A MAC address already registered answers Duplicate. The check and the insert share one
// transaction.
Store::MacChange Store::addMac(const QString &mac, const QString &company, const QString &contact,
                               const QString &user)
{
    QSqlDatabase d = db();
    if (!begin(d, "addMac"))
        return MacChange::Failed;
    QSqlQuery c(d);
    c.prepare(QStringLiteral("SELECT COUNT(*) FROM mac_addresses WHERE mac = ?"));
    c.addBindValue(text(mac));
    const qint64 n = scalar(c, "addMac");
    // A failed count (n < 0) and a registered address (n > 0) both end the transaction with a
    // rollback.
    if (n != 0) {
        finishTransaction(d, false, "addMac");
        return n > 0 ? MacChange::Duplicate : MacChange::Failed;
    }
    QSqlQuery q(d);
    q.prepare(QStringLiteral("INSERT INTO mac_addresses (mac, company, contact, user_name, time) VALUES (?, ?, ?, ?, ?)"));
    for (const QVariant &v : {text(mac), text(company), text(contact), text(user),
                              QVariant(QDateTime::currentSecsSinceEpoch())})
        q.addBindValue(v);
    const bool ok = run(q, "addMac");
    return finishTransaction(d, ok, "addMac") ? MacChange::Saved : MacChange::Failed;
}

// Registration order: by time, then by insertion order within the same second.
QVector<QStringList> Store::macs() const
{
    QVector<QStringList> out;
    QSqlQuery q(db());
    q.prepare(QStringLiteral("SELECT mac, company, contact, user_name FROM mac_addresses ORDER BY time, %1")
                  .arg(QLatin1String(Dialect{pg()}.insertionOrder())));
    if (run(q, "macs"))
        while (q.next())
            out.append(QStringList{q.value(0).toString(), q.value(1).toString(), q.value(2).toString(),
                                   q.value(3).toString()});
    return out;
}
