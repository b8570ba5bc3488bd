#include "store.h"

#include "passwordhash.h"

#include <QLoggingCategory>
#include <QRandomGenerator>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>
#include <QVariant>

#include <algorithm>
#include <cmath>
#include <initializer_list>

// Every warning of the store is written under this category, so it can be switched on or filtered
// as one.
Q_LOGGING_CATEGORY(lcStore, "fleetd.store")

namespace {

// Every statement of the store goes through here, so that no failure passes unlogged.
bool run(QSqlQuery &q, const char *what, QString *error = nullptr)
{
    if (q.exec())
        return true;
    // The driver's text is both logged under the caller's label and, when asked for, handed back,
    // so a caller can report the failure without logging it a second time.
    const QString text = q.lastError().text();
    qCWarning(lcStore).noquote() << what << "failed:" << text;
    if (error)
        *error = text;
    return false;
}

// Ends a transaction: commits when everything in it went well, else rolls back.
bool finishTransaction(QSqlDatabase &d, bool ok, const char *what, QString *error = nullptr)
{
    // The commit is tried only when ok is true; a false ok goes straight to the rollback.
    if (ok && d.commit())
        return true;
    // When ok was already false, the failing statement has been logged by run() and *error already
    // holds its text, so neither is repeated or overwritten here; only a failed commit adds a
    // message of its own.
    const QString text = ok ? d.lastError().text() : QString();
    if (ok) {
        qCWarning(lcStore).noquote() << what << "could not be committed:" << text;
        if (error)
            *error = text;
    }
    // The rollback also follows a failed commit, so the connection is asked to leave the
    // transaction whichever way this returns false.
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
    // Other drivers start the transaction through Qt's own call, with the driver's usual locking.
    if (d.transaction())
        return true;
    const QString text = d.lastError().text();
    qCWarning(lcStore).noquote() << what << "could not start a transaction:" << text;
    if (error)
        *error = text;
    return false;
}

// Each step brings the schema from version i to i + 1: its statements, one per entry, run
// one by one in a transaction (no statement text is split, so one may hold a ";").
using Migration = std::initializer_list<const char *>;
// Indexed by the version a store is at: kMigrations[v] takes it to v + 1. A store already past a
// step never runs it again, so a change to an existing step reaches only stores that have not yet
// passed it.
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
        R"SQL(CREATE TABLE positions (
    vehicle_id INTEGER NOT NULL, gps_time INTEGER NOT NULL, lng REAL, lat REAL, speed REAL,
    direction INTEGER, mileage REAL, acc INTEGER, alarm TEXT))SQL",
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
        R"SQL(WITH RECURSIVE tree(user_id, company_id) AS (
    SELECT id, company_id FROM users WHERE lv = 0 AND id IN (SELECT user_id FROM user_vehicles)
    UNION SELECT tree.user_id, c.id FROM companies c JOIN tree ON c.parent_id = tree.company_id)
INSERT OR IGNORE INTO user_vehicles (user_id, vehicle_id)
    SELECT tree.user_id, v.id FROM tree JOIN vehicles v ON v.company_id = tree.company_id)SQL",
        R"SQL(CREATE TABLE mac_addresses (
    mac TEXT PRIMARY KEY, company TEXT NOT NULL DEFAULT '', contact TEXT NOT NULL DEFAULT '',
    user_name TEXT NOT NULL DEFAULT '', time INTEGER NOT NULL))SQL",
        R"SQL(CREATE INDEX vehicles_by_company ON vehicles (company_id))SQL",
    },
};

// One step per schema version: a new version without its step, or a step without raising
// kSchemaVersion, stops the build.
static_assert(sizeof(kMigrations) / sizeof(kMigrations[0]) == Store::kSchemaVersion);

// A new company's id: above every company there is and every one removed.
const QLatin1String kNextCompanyId(
    "(SELECT MAX(IFNULL((SELECT MAX(id) FROM companies), 0), "
    "IFNULL((SELECT last FROM removed_ids WHERE kind = 'companies'), 0)) + 1)");

// The same for vehicles (their history stays when they are removed and must not pass to a
// new vehicle) and users.
const QLatin1String kNextVehicleId(
    "(SELECT MAX(IFNULL((SELECT MAX(id) FROM vehicles), 0), "
    "IFNULL((SELECT last FROM removed_ids WHERE kind = 'vehicles'), 0)) + 1)");
// Used as a sub-select inside VALUES, so the id is computed by the inserting statement itself.
// Example: users up to id 4 and a removed_ids row 'users' of 6 give MAX(4, 6) + 1 = 7; an empty
// table with no removal gives 1.
const QLatin1String kNextUserId(
    "(SELECT MAX(IFNULL((SELECT MAX(id) FROM users), 0), "
    "IFNULL((SELECT last FROM removed_ids WHERE kind = 'users'), 0)) + 1)");

// Plate prefixes of the provinces around the demo fleet's home region.
const char16_t *const kPlatePrefixes[] = {u"豫A", u"豫B", u"豫C", u"鄂A", u"冀A", u"鲁A", u"皖A", u"晋A"};
// Names and routes that insertVehicles picks with its seeded generator, so the same seed and
// starting count give the same fleet.
const char16_t *const kDrivers[] = {u"张伟", u"王芳", u"李强", u"刘洋", u"陈杰", u"杨静", u"赵磊", u"黄敏",
                                    u"周涛", u"吴军", u"徐丽", u"孙斌", u"马超", u"朱红", u"胡勇", u"郭峰"};
const char16_t *const kRoutes[] = {u"郑州-洛阳", u"郑州-开封", u"郑州-新乡", u"郑州-许昌", u"市内",
                                   u"郑州-武汉", u"郑州-济南"};

} // namespace

// Each store registers its connection under a name made from a fresh UUID, so several Store
// objects can hold connections to the same file without replacing one another's. Nothing is opened
// until open().
Store::Store(const QString &path)
    : m_path(path)
    , m_connection(QStringLiteral("fleetd-store-") + QUuid::createUuid().toString(QUuid::WithoutBraces))
{
}

Store::~Store()
{
    {
        // The handle lives in this inner scope so it is gone before removeDatabase runs; Qt warns
        // when a connection is removed while a handle to it is still alive.
        QSqlDatabase d = QSqlDatabase::database(m_connection, false);
        if (d.isOpen())
            d.close();
    }
    QSqlDatabase::removeDatabase(m_connection);
}

QSqlDatabase Store::db() const
{
    // false: the lookup never opens the connection, so after a failed open() the handle stays
    // closed and every statement on it fails.
    return QSqlDatabase::database(m_connection, false);
}

bool Store::exec(const QString &sql, QString *error)
{
    QSqlQuery q(db());
    if (!q.exec(sql)) {
        if (error)
            *error = q.lastError().text();
        return false;
    }
    return true;
}

bool Store::open(QString *error)
{
    // The connection is registered under this store's name; SQLite creates the file when it does
    // not exist yet.
    QSqlDatabase d = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
    d.setDatabaseName(m_path);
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
    // open() succeeds only when the schema reaches kSchemaVersion; after a failed migration the
    // connection stays open but false is returned.
    return migrate(error);
}

int Store::schemaVersion() const
{
    // user_version is SQLite's header integer, 0 in a new file, which each migration step sets to
    // the version it reached.
    QSqlQuery q(db());
    if (q.exec(QStringLiteral("PRAGMA user_version")) && q.next())
        return q.value(0).toInt();
    // -1 means the version could not be read, which migrate() treats as fatal.
    return -1;
}

bool Store::migrate(QString *error)
{
    // Example: a store at version 2 runs steps 2, 3, 4 and 5 and ends at 6; one at 6 runs none; a
    // new file starts at 0 and runs them all.
    int version = schemaVersion();
    if (version < 0) {
        if (error)
            *error = QStringLiteral("cannot read the schema version");
        return false;
    }
    // A store written by a newer schema is refused rather than used by code that does not know its
    // columns.
    if (version > kSchemaVersion) {
        if (error)
            *error = QStringLiteral("the store has schema version %1, newer than this fleetd (%2)")
                         .arg(version)
                         .arg(kSchemaVersion);
        return false;
    }
    QSqlDatabase d = db();
    for (; version < kSchemaVersion; ++version) {
        // Each step is its own transaction holding its statements and the new user_version, so a
        // failed step rolls back whole and the next open retries it from the version before.
        if (!begin(d, "migration", error))
            return false;
        bool ok = true;
        for (const char *statement : kMigrations[version]) {
            if (!exec(QString::fromUtf8(statement), error)) {
                ok = false;
                break;
            }
        }
        // The step to version 4 creates mileage_days; the totals of the positions already stored
        // are computed in the same transaction, so the new table never stands empty beside an
        // existing history.
        if (ok && version + 1 == 4)
            ok = rebuildMileageDays(error);
        // PRAGMA takes no bound parameters; the value is our own integer.
        ok = ok && exec(QStringLiteral("PRAGMA user_version = %1").arg(version + 1), error);
        // *error then holds the text of whatever failed (a statement, the rebuild or the commit),
        // which is wrapped with the version the step aimed at.
        if (!finishTransaction(d, ok, "migration", error)) {
            if (error)
                *error = QStringLiteral("migration to version %1 failed: %2").arg(version + 1).arg(*error);
            return false;
        }
    }
    return true;
}

bool Store::hasUsers() const
{
    // count() answers -1 on failure, so an unreadable table reads as holding no users.
    return count(QStringLiteral("users")) > 0;
}

qint64 Store::count(const QString &table) const
{
    // A table name cannot be bound, so only the names in this list are ever formatted into the
    // statement; any other answers -1 without touching the database.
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
                                        QStringLiteral("mac_addresses")};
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
    // The id comes from kNextCompanyId inside the statement, not from SQLite's own choice, so an
    // id of a removed company is not handed out again.
    q.prepare(QStringLiteral("INSERT INTO companies (id, parent_id, name, sort_key) VALUES (") + kNextCompanyId
              + QStringLiteral(", ?, ?, ?)"));
    q.addBindValue(parent);
    q.addBindValue(name);
    // A null text would bind as SQL NULL; the column wants an empty text.
    q.addBindValue(sortKey.isNull() ? QStringLiteral("") : sortKey);
    // 0 means failure; generated ids start at 1, so a real id is never 0.
    return run(q, "insert") ? q.lastInsertId().toInt() : 0;
}

int Store::addVehicle(const Vehicle &v)
{
    QSqlQuery q(db());
    q.prepare(QStringLiteral(
        "INSERT INTO vehicles (id, company_id, carno, sim, gpsno, manname, mantel, drivername, drivertel, xl, "
        "transport_type, f3gno, insertdate, carcolor, video, voice, speed_limit, home_lng, home_lat) "
        "VALUES (") + kNextVehicleId + QStringLiteral(", ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
    // The values follow the column list after id one for one, 18 in all: owner goes to manname,
    // route to xl, videoNo to f3gno, installDate to insertdate, plateColor to carcolor and cameras
    // to video.
    for (const QVariant &value :
         {QVariant(v.companyId), QVariant(v.plate), QVariant(v.sim), QVariant(v.terminal), QVariant(v.owner),
          QVariant(v.ownerTel), QVariant(v.driver), QVariant(v.driverTel), QVariant(v.route),
          QVariant(v.transportType), QVariant(v.videoNo), QVariant(v.installDate), QVariant(v.plateColor),
          QVariant(v.cameras), QVariant(v.voice), QVariant(v.speedLimit), QVariant(v.homeLng),
          QVariant(v.homeLat)})
        q.addBindValue(value);
    return run(q, "insert") ? q.lastInsertId().toInt() : 0;
}

int Store::addUser(const QString &name, const QString &password, int level, int companyId, int editFlag)
{
    QSqlQuery q(db());
    q.prepare(QStringLiteral(
        "INSERT INTO users (id, name, password_hash, level, company_id, edit_flag, lv) VALUES (") + kNextUserId
              + QStringLiteral(", ?, ?, ?, ?, ?, ?)"));
    q.addBindValue(name);
    // Only PasswordHash::make's output is stored; lv is set from level with roleOfLevel, so both
    // columns agree for a new user.
    q.addBindValue(PasswordHash::make(password));
    q.addBindValue(level);
    q.addBindValue(companyId);
    q.addBindValue(editFlag);
    q.addBindValue(roleOfLevel(level));
    return run(q, "insert") ? q.lastInsertId().toInt() : 0;
}

bool Store::assignVehicleToUser(int userId, int vehicleId)
{
    QSqlQuery q(db());
    // OR IGNORE on the (user, vehicle) primary key: assigning a pair already there succeeds
    // without a second row.
    q.prepare(QStringLiteral("INSERT OR IGNORE INTO user_vehicles (user_id, vehicle_id) VALUES (?, ?)"));
    q.addBindValue(userId);
    q.addBindValue(vehicleId);
    return run(q, "assignVehicleToUser");
}

std::optional<QVector<Store::Credential>>
Store::seedDemo(int vehicles, quint32 seed, const QVector<QPair<double, double>> &homes,
                const std::function<bool(const QVector<Credential> &)> &beforeCommit)
{
    // The helpers below (addCompany, insertVehicles, addUser, assignVehicleToUser, addOpLog) all
    // run on this connection, so they write inside the one transaction begun here and any failure
    // rolls the whole demo set back.
    QSqlDatabase d = db();
    if (!begin(d, "seedDemo"))
        return std::nullopt;
    bool ok = true;
    // The company inserts run whatever happened before; the ids kept in constants are checked
    // together further down, and any 0 among them turns ok false.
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
        // Only now does the department get its parent, so its id is lower than its parent
        // company's.
        q.prepare(QStringLiteral("UPDATE companies SET parent_id = ? WHERE id = ?"));
        q.addBindValue(busCompany);
        q.addBindValue(bus);
        // From here on ok stays false once any step fails, and the short-circuit of && skips every
        // later step.
        ok = ok && group && passenger && freight && bus && busCompany && run(q, "seedDemo");
    }
    // Vehicles go round-robin to companies without sub-companies, so the tree must be complete
    // before they are drawn.
    ok = ok && insertVehicles(vehicles, seed, homes);

    // Each account gets a freshly generated password; this list with the plain passwords is what a
    // successful seed returns.
    QVector<Credential> users = {
        {QStringLiteral("admin"), PasswordHash::generatePassword(), 1},
        {QStringLiteral("dispatch"), PasswordHash::generatePassword(), 2},
        {QStringLiteral("viewer"), PasswordHash::generatePassword(), 3},
    };
    ok = ok && addUser(users[0].name, users[0].password, 1, group, 0) != 0;
    ok = ok && addUser(users[1].name, users[1].password, 2, passenger, 0) != 0;
    // The viewer, level 3 with edit flag 1, belongs to the bus department; it is added only when
    // everything before went well, so viewer stays 0 otherwise.
    const int viewer = ok ? addUser(users[2].name, users[2].password, 3, bus, 1) : 0;
    ok = ok && viewer != 0;
    // The viewer watches a vehicle set: its own department's vehicles and two freight
    // vehicles outside it.
    QSqlQuery q(d);
    // freight is bound twice: the two lowest-id vehicles of its sub-companies or of the company
    // itself.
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
    // Each found id joins the viewer's vehicle set; with ok already false the loop still runs but
    // assigns nothing.
    for (int id : extra)
        ok = ok && assignVehicleToUser(viewer, id);
    ok = ok && addOpLog(QStringLiteral("fleetd"), QStringLiteral("seed"), QStringLiteral("demo data set"));
    // The passwords are known only to what beforeCommit does with them (the users file):
    // should that fail, nothing is kept, or the store would hold users nobody can log in as.
    ok = ok && (!beforeCommit || beforeCommit(users));
    if (!finishTransaction(d, ok, "seedDemo"))
        return std::nullopt;
    // The plain passwords reach the caller only after the commit; any failure answers nullopt and
    // leaves no demo row behind.
    return users;
}

bool Store::ensureVehicles(int n, quint32 seed, const QVector<QPair<double, double>> &homes)
{
    QSqlDatabase d = db();
    if (!begin(d, "ensureVehicles"))
        return false;
    // insertVehicles' result decides between commit and rollback, so a top-up is added whole or
    // not at all.
    return finishTransaction(d, insertVehicles(n, seed, homes), "ensureVehicles");
}

bool Store::insertVehicles(int n, quint32 seed, const QVector<QPair<double, double>> &homes)
{
    const QVector<Company> cs = companies();
    // With no company there is nowhere to put a vehicle; that counts as done, not as a failure.
    if (cs.isEmpty())
        return true;
    // Vehicles belong to the companies that have no sub-company (the departments).
    QVector<Company> leaves;
    // A company is a leaf when no company names it as parent; every pair is compared, so the work
    // grows with the square of the company count.
    for (const Company &c : cs) {
        bool hasChild = false;
        for (const Company &o : cs)
            hasChild = hasChild || o.parent == c.id;
        if (!hasChild)
            leaves.append(c);
    }
    // Only the shortfall is inserted: with 120 vehicles stored and n = 150, vehicles 120 to 149
    // are made; an n at or below the count adds nothing.
    qint64 have = count(QStringLiteral("vehicles"));
    if (have >= n)
        return true;
    // The seed is mixed with the number of vehicles already stored, so a top-up from another
    // starting count draws other values, while the same seed and starting count repeat the same
    // vehicles.
    QRandomGenerator rng(seed ^ quint32(have * 2654435761u));
    for (qint64 i = have; i < n; ++i) {
        Vehicle v;
        // Vehicle i goes to leaf i modulo the number of leaves: with three leaves, vehicles 0, 3
        // and 6 share the first.
        const Company &c = leaves[int(i % leaves.size())];
        v.companyId = c.id;
        // Companies whose names hold the passenger or bus words give their vehicles transport type
        // "1", plate colour "2" and limit 80; the others "2", "1" and 70.
        const bool passengerCo = c.name.contains(QStringLiteral("客运")) || c.name.contains(QStringLiteral("公交"));
        v.plate = QString::fromUtf16(kPlatePrefixes[rng.bounded(int(std::size(kPlatePrefixes)))])
                  + QStringLiteral("%1").arg(10000 + i % 90000, 5, 10, QLatin1Char('0'));
        // The plate number is 10000 + i % 90000, five digits: vehicle 0 gets 10000, vehicle 89999
        // gets 99999, and from 90000 on the cycle number is appended, so vehicle 90000 gets
        // 100001.
        if (i >= 90000)
            v.plate += QString::number(i / 90000);
        // Terminal and SIM numbers are four fixed digits followed by 1000000 + i padded to seven:
        // vehicle 5 gets terminal 13801000005. They differ for every i, as the UNIQUE gpsno column
        // requires.
        v.terminal = QStringLiteral("1380%1").arg(1000000 + i, 7, 10, QLatin1Char('0'));
        v.sim = QStringLiteral("1450%1").arg(1000000 + i, 7, 10, QLatin1Char('0'));
        v.driver = QString::fromUtf16(kDrivers[rng.bounded(int(std::size(kDrivers)))]);
        // bounded(low, high) draws from low up to but not including high, so the telephone tail
        // always has eight digits.
        v.driverTel = QStringLiteral("139%1").arg(rng.bounded(10000000, 99999999));
        v.owner = c.name;
        v.ownerTel = QStringLiteral("0371%1").arg(rng.bounded(1000000, 9999999));
        v.route = QString::fromUtf16(kRoutes[rng.bounded(int(std::size(kRoutes)))]);
        v.transportType = passengerCo ? QStringLiteral("1") : QStringLiteral("2");
        v.cameras = int(rng.bounded(5));
        // Only vehicles with cameras can get a video number, about one in three of them.
        v.videoNo = v.cameras > 0 && rng.bounded(3) == 0 ? QStringLiteral("V%1").arg(100000 + i) : QString();
        // The install day is a fixed start day plus 0 to 1499 days.
        v.installDate = QDate(2019, 1, 1).addDays(rng.bounded(1500)).toString(QStringLiteral("yyyy-MM-dd"));
        v.plateColor = passengerCo ? QStringLiteral("2") : QStringLiteral("1");
        v.voice = int(rng.bounded(2));
        v.speedLimit = passengerCo ? 80 : 70;
        // Each vehicle's home is one of the given points, drawn at random; with none given, the
        // home fields stay as Vehicle starts them.
        if (!homes.isEmpty()) {
            const auto &h = homes[rng.bounded(int(homes.size()))];
            v.homeLng = h.first;
            v.homeLat = h.second;
        }
        // The first failed insert ends the run with false; the caller's transaction then drops
        // every vehicle of this run.
        if (addVehicle(v) == 0)
            return false;
    }
    return true;
}

std::optional<QPair<Store::User, QString>> Store::findUser(const QString &name) const
{
    QSqlQuery q(db());
    // Returns the user with the stored hash beside it, for the caller to check a password against.
    // The name must match as stored (plain = compares case-sensitively), unlike saveUser's
    // duplicate check; no row or a failed query gives nullopt.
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
    // A failed query returns an empty list, which cannot be told apart from a store without
    // companies.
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

std::optional<Store::Company> Store::company(int id) const
{
    QSqlQuery q(db());
    q.prepare(QStringLiteral("SELECT id, parent_id, name, sort_key, manager, address, tel, mobile, remark "
                             "FROM companies WHERE id = ?"));
    q.addBindValue(id);
    // nullopt both when the id names no company and when the query fails.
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

Store::CompanyChange Store::saveCompany(Company *c)
{
    QSqlDatabase d = db();
    if (!begin(d, "saveCompany"))
        return CompanyChange::Failed;
    // finish commits only the Saved outcome and rolls back every other one, so a rejected save
    // leaves the store as it was; a Saved save whose commit fails is reported as Failed.
    const auto finish = [&d](CompanyChange outcome) {
        const bool saved = outcome == CompanyChange::Saved;
        if (!finishTransaction(d, saved, "saveCompany") && saved)
            return CompanyChange::Failed;
        return outcome;
    };
    // Answers the company's parent id (0 for a top-level one), or -1 when the id names no company
    // or the query fails.
    const auto parentOf = [&d](int id) -> qint64 {
        QSqlQuery q(d);
        q.prepare(QStringLiteral("SELECT parent_id FROM companies WHERE id = ?"));
        q.addBindValue(id);
        if (!run(q, "saveCompany") || !q.next())
            return -1;
        return q.value(0).toLongLong();
    };
    // An id above 0 means an edit and must name a stored company; 0 or below means a new company.
    if (c->id > 0 && parentOf(c->id) < 0)
        return finish(CompanyChange::Unknown);
    // A negative parent is never valid; 0 puts the company at the top.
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
        // Example: A (id 1) at the top, B (id 2) under A; moving A under B starts at 2, which is
        // not A, climbs to 1, which is A, and answers Cycle. A stored loop that does not pass
        // through this company ends once steps exceeds the company count.
        for (qint64 id = c->parent; id > 0; ++steps) {
            if (c->id > 0 && id == c->id)
                return finish(CompanyChange::Cycle);
            if (steps > total)
                return finish(CompanyChange::Cycle);
            const qint64 up = parentOf(int(id));
            // Only the first step can answer UnknownParent: the chosen parent must exist, while a
            // missing ancestor further up just ends the walk.
            if (up < 0 && id == c->parent)
                return finish(CompanyChange::UnknownParent);
            id = up; // a parent that names no company ends the walk like the top does
        }
    }
    {
        QSqlQuery q(d);
        // Names must differ among siblings. An edit leaves out its own row; for a new company id
        // <> 0 leaves out nothing, generated ids starting at 1. The comparison is exact, unlike
        // the vehicle and user checks.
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
    if (c->id > 0) {
        q.prepare(QStringLiteral("UPDATE companies SET parent_id = ?, name = ?, manager = ?, address = ?, "
                                 "tel = ?, mobile = ?, remark = ? WHERE id = ?"));
    } else {
        q.prepare(QStringLiteral("INSERT INTO companies (id, parent_id, name, manager, address, tel, mobile, "
                                 "remark, sort_key) VALUES (") + kNextCompanyId
                  + QStringLiteral(", ?, ?, ?, ?, ?, ?, ?, ?)"));
    }
    // Both statements take the parent and six texts first; the eighth value is the id for an
    // update and the sort key for an insert, so an edit never changes sort_key.
    q.addBindValue(c->parent);
    for (const QString *value : {&c->name, &c->manager, &c->address, &c->tel, &c->mobile, &c->remark})
        q.addBindValue(text(*value));
    q.addBindValue(c->id > 0 ? QVariant(c->id) : text(c->sortKey));
    if (!run(q, "saveCompany"))
        return finish(CompanyChange::Failed);
    // For an insert, lastInsertId reports the id the kNextCompanyId sub-select chose.
    const int id = c->id > 0 ? c->id : q.lastInsertId().toInt();
    const CompanyChange outcome = finish(id > 0 ? CompanyChange::Saved : CompanyChange::Failed);
    // The caller's record gets its id only after the commit went through.
    if (outcome == CompanyChange::Saved)
        c->id = id;
    return outcome;
}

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
    // All four counts are read before any is judged; a failure of any of them makes the outcome
    // Failed.
    const qint64 exists = countOf("SELECT COUNT(*) FROM companies WHERE id = ?");
    const qint64 vehicles = countOf("SELECT COUNT(*) FROM vehicles WHERE company_id = ?");
    const qint64 children = countOf("SELECT COUNT(*) FROM companies WHERE parent_id = ?");
    const qint64 users = countOf("SELECT COUNT(*) FROM users WHERE company_id = ?");
    if (exists < 0 || vehicles < 0 || children < 0 || users < 0)
        return finish(CompanyChange::Failed);
    // The order of the checks decides the answer when several hold: a company with both vehicles
    // and sub-companies reports HasVehicles.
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
    QSqlQuery mark(d);
    // removed_ids keeps the highest removed id per kind: removing 5 after 9 leaves 9, so
    // kNextCompanyId stays above both.
    mark.prepare(QStringLiteral("INSERT INTO removed_ids (kind, last) VALUES ('companies', ?) "
                                "ON CONFLICT (kind) DO UPDATE SET last = MAX(last, excluded.last)"));
    mark.addBindValue(id);
    // The delete and the mark go together; if either fails, the rollback undoes both.
    const bool ok = run(q, "removeCompany") && run(mark, "removeCompany");
    return finish(ok ? CompanyChange::Saved : CompanyChange::Failed);
}

QVector<Store::Vehicle> Store::vehicles() const
{
    QVector<Vehicle> out;
    QSqlQuery q(db());
    // Forward-only: the rows are read once in order, so the driver need not keep them for moving
    // back.
    q.setForwardOnly(true);
    if (!q.exec(QStringLiteral(
            "SELECT id, company_id, carno, sim, gpsno, manname, mantel, drivername, drivertel, xl, "
            "transport_type, f3gno, insertdate, carcolor, video, voice, speed_limit, home_lng, home_lat "
            "FROM vehicles ORDER BY id")))
        return out;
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

QVector<int> Store::userVehicleIds(int userId) const
{
    QVector<int> out;
    QSqlQuery q(db());
    q.prepare(QStringLiteral("SELECT vehicle_id FROM user_vehicles WHERE user_id = ? ORDER BY vehicle_id"));
    // An unknown user and a failed query both give an empty list.
    q.addBindValue(userId);
    if (q.exec())
        while (q.next())
            out.append(q.value(0).toInt());
    return out;
}

bool Store::appendPositions(const QVector<Position> &batch, QString *error)
{
    // An empty batch writes nothing and opens no transaction.
    if (batch.isEmpty())
        return true;
    QSqlDatabase d = db();
    if (!begin(d, "appendPositions", error))
        return false;
    QSqlQuery q(d);
    // One prepared insert serves every row; bindValue by position replaces the previous row's
    // values. Times are stored as whole seconds since the epoch, so milliseconds are dropped.
    q.prepare(QStringLiteral("INSERT INTO positions (vehicle_id, gps_time, lng, lat, speed, direction, mileage, "
                             "acc, alarm) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)"));
    for (const Position &p : batch) {
        q.bindValue(0, p.vehicleId);
        q.bindValue(1, p.time.toSecsSinceEpoch());
        q.bindValue(2, p.lng);
        q.bindValue(3, p.lat);
        q.bindValue(4, p.speed);
        q.bindValue(5, p.direction);
        q.bindValue(6, p.mileage);
        q.bindValue(7, p.acc ? 1 : 0);
        q.bindValue(8, p.alarm);
        if (!run(q, "appendPositions", error)) {
            // addMileage may already have put points of the rolled-back rows into the last-point
            // cache, so the cache is emptied and filled again from the table by the next batch.
            m_lastFix.clear();
            return finishTransaction(d, false, "appendPositions");
        }
    }
    // Mileage is counted after the rows are inserted and inside the same transaction, so the day
    // totals and the positions are kept or dropped together.
    if (!addMileage(batch, error)) {
        m_lastFix.clear();
        return finishTransaction(d, false, "appendPositions");
    }
    if (!finishTransaction(d, true, "appendPositions", error)) {
        m_lastFix.clear();
        return false;
    }
    return true;
}

double Store::greatCircleKm(double lng1, double lat1, double lng2, double lat2)
{
    // Haversine distance on a sphere of the mean earth radius: one degree of latitude gives
    // 2·6371.0088·asin(sin 0.5°) ≈ 111.19 km. The min keeps asin defined when rounding lifts
    // sqrt(a) a hair above 1 for nearly opposite points.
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
    // A point counts only with finite, in-range coordinates that are not exactly 0,0; times must
    // rise strictly from the first point to the second.
    const auto real = [](double lng, double lat) {
        return std::isfinite(lng) && std::isfinite(lat) && lng >= -180 && lng <= 180 && lat >= -90 && lat <= 90
               && !(lng == 0 && lat == 0);
    };
    if (!real(lng1, lat1) || !real(lng2, lat2) || t2 <= t1)
        return false;
    // A fix that jumps faster than 300 km/h is a bad fix, not a drive.
    constexpr double kFastestKmh = 300;
    // Example: two points 30 s apart may lie at most 300 · 30 / 3600 = 2.5 km apart; 4 km in that
    // time is rejected and adds no distance.
    return greatCircleKm(lng1, lat1, lng2, lat2) <= kFastestKmh * double(t2 - t1) / 3600.0;
}

namespace {

// One vehicle's totals on one local day as they build up; a firstTime of 0 means no point has
// reached the day yet, and the first point sets it.
struct DayTotal
{
    qint64 firstTime = 0;
    qint64 lastTime = 0;
    double firstReading = 0;
    double distance = 0;
};

qint64 localDay(qint64 secs)
{
    // Days are numbered by the Julian day of the local calendar date, so a day boundary follows
    // the server's time zone, not UTC.
    return QDateTime::fromSecsSinceEpoch(secs).date().toJulianDay();
}

// Adds the day totals to mileage_days: a new day keeps its first fix, a known one gains
// the distance and a later last fix.
bool upsertDays(QSqlDatabase &d, const QHash<QPair<int, qint64>, DayTotal> &days, QString *error)
{
    QSqlQuery q(d);
    // In SQLite's ON CONFLICT update every expression reads the stored row's old values, so
    // first_reading compares with the old first_time although first_time is assigned after it.
    // Example: a stored day 08:00–09:00 with 12 km plus a batch 09:00–10:00 with 5 km keeps first
    // 08:00 and gives last 10:00 and 17 km.
    q.prepare(QStringLiteral(
        "INSERT INTO mileage_days (vehicle_id, day, first_time, last_time, first_reading, distance) "
        "VALUES (?, ?, ?, ?, ?, ?) ON CONFLICT (vehicle_id, day) DO UPDATE SET "
        "distance = distance + excluded.distance, last_time = MAX(last_time, excluded.last_time), "
        "first_reading = CASE WHEN excluded.first_time < first_time THEN excluded.first_reading "
        "ELSE first_reading END, first_time = MIN(first_time, excluded.first_time)"));
    // QHash yields the days in no fixed order; each upsert stands alone, so the order does not
    // matter.
    for (auto it = days.cbegin(); it != days.cend(); ++it) {
        q.bindValue(0, it.key().first);
        q.bindValue(1, it.key().second);
        q.bindValue(2, it->firstTime);
        q.bindValue(3, it->lastTime);
        q.bindValue(4, it->firstReading);
        q.bindValue(5, it->distance);
        if (!run(q, "mileage_days", error))
            return false;
    }
    return true;
}

} // namespace

bool Store::addMileage(const QVector<Position> &batch, QString *error)
{
    // Each vehicle's points in time order; the leg to a point is counted on the point's day.
    QVector<const Position *> order;
    order.reserve(batch.size());
    for (const Position &p : batch)
        order.append(&p);
    // Stable sort by vehicle, then time: each vehicle's points form one run, and points of equal
    // time keep their batch order.
    std::stable_sort(order.begin(), order.end(), [](const Position *a, const Position *b) {
        return a->vehicleId != b->vehicleId ? a->vehicleId < b->vehicleId : a->time < b->time;
    });
    // Prepared once and run once for each vehicle of the batch that the cache does not know.
    QSqlQuery last(db());
    last.prepare(QStringLiteral(
        "SELECT gps_time, lng, lat FROM positions WHERE vehicle_id = ? AND gps_time < ? ORDER BY gps_time DESC LIMIT 1"));
    QHash<QPair<int, qint64>, DayTotal> days;
    int vehicle = -1;
    std::optional<LastFix> prev;
    for (const Position *p : order) {
        const qint64 t = p->time.toSecsSinceEpoch();
        if (p->vehicleId != vehicle) {
            vehicle = p->vehicleId;
            prev.reset();
            // The cache holds each vehicle's newest counted point since the last failure; a hit
            // saves one query per vehicle per batch.
            if (const auto it = m_lastFix.constFind(vehicle); it != m_lastFix.cend()) {
                prev = *it;
            } else {
                // The fix before this batch (the batch's own rows are already inserted).
                last.bindValue(0, vehicle);
                // t is the vehicle's earliest time in this batch, so the row found is older than
                // every batch point; a stored row at exactly that second is passed over as well.
                last.bindValue(1, t);
                if (!run(last, "mileage last fix", error))
                    return false;
                if (last.next())
                    prev = LastFix{last.value(0).toLongLong(), last.value(1).toDouble(), last.value(2).toDouble()};
                // finish releases the result, so the same query can be bound and run again for the
                // next vehicle.
                last.finish();
            }
        }
        // A point older than the vehicle's last one (sent late) is stored but adds no leg.
        if (prev && t <= prev->time)
            continue;
        // Only points strictly newer than prev reach here, so a second point in the same second is
        // skipped as well. The leg into a point is booked on that point's day: a drive from
        // 23:59:30 to 00:00:10 adds to the new day.
        DayTotal &day = days[{vehicle, localDay(t)}];
        // A day's first point also records the odometer reading it carried.
        if (day.firstTime == 0) {
            day.firstTime = t;
            day.firstReading = p->mileage;
        }
        day.lastTime = t;
        if (prev && countsAsLeg(prev->lng, prev->lat, prev->time, p->lng, p->lat, t))
            day.distance += greatCircleKm(prev->lng, prev->lat, p->lng, p->lat);
        // prev moves on even when the leg was rejected, so the next leg is measured from the
        // rejected point.
        prev = LastFix{t, p->lng, p->lat};
        // The cache follows every counted point, so after the batch it holds each vehicle's newest
        // one for the next call.
        m_lastFix.insert(vehicle, *prev);
    }
    QSqlDatabase d = db();
    return upsertDays(d, days, error);
}

bool Store::rebuildMileageDays(QString *error)
{
    QSqlDatabase d = db();
    QSqlQuery q(d);
    q.setForwardOnly(true);
    // Applies addMileage's rules to the whole history in vehicle and time order, without the
    // cache. upsertDays adds to whatever mileage_days holds, so the totals come out right only on
    // an empty table, as in the migration that creates it.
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
        // A new vehicle starts without a previous point, so no leg ever joins two vehicles.
        if (v != vehicle) {
            vehicle = v;
            prev.reset();
        }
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
    return upsertDays(d, days, error);
}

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
    // One record is filled and passed for each row, so the callback must copy what it keeps. The
    // days are localDay() numbers, both bounds included.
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
    // The callback returns false to stop early; stopping still returns true, false meaning only
    // that the query failed. acc and alarm are not selected and keep the values p was constructed
    // with.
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

bool Store::pictures(const QDateTime &from, const QDateTime &to, const std::function<bool(const Picture &)> &each) const
{
    QSqlQuery q(db());
    q.setForwardOnly(true);
    // Bounds are inclusive and compared in whole seconds; pictures of the same second keep their
    // insertion order through id.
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

bool Store::driverCardEvents(const QDateTime &from, const QDateTime &to,
                             const std::function<bool(const DriverCardEvent &)> &each) const
{
    QSqlQuery q(db());
    q.setForwardOnly(true);
    // Same pattern as pictures: inclusive bounds in seconds, ties in insertion order, and a false
    // from the callback ends the walk without failing it.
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

QVector<Store::User> Store::users() const
{
    QVector<User> out;
    QSqlQuery q(db());
    q.setForwardOnly(true);
    // No hash is read here, unlike findUser, so the list can be handed on as it is.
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

bool Store::addAlarm(int vehicleId, const QDateTime &time, const QString &kind, double lng, double lat,
                     double speed, int direction)
{
    QSqlQuery q(db());
    q.prepare(QStringLiteral(
        "INSERT INTO alarms (vehicle_id, time, kind, lng, lat, speed, direction) VALUES (?, ?, ?, ?, ?, ?, ?)"));
    q.addBindValue(vehicleId);
    // Stored in whole seconds; handled_by stays NULL, which is what handleAlarms looks for.
    q.addBindValue(time.toSecsSinceEpoch());
    q.addBindValue(kind);
    q.addBindValue(lng);
    q.addBindValue(lat);
    q.addBindValue(speed);
    q.addBindValue(direction);
    return run(q, "addAlarm");
}

bool Store::addAlarms(const QVector<Alarm> &alarms)
{
    QSqlDatabase d = db();
    // All alarms are written in one transaction: one failed row drops the whole batch. An empty
    // list commits an empty transaction.
    if (!begin(d, "addAlarms"))
        return false;
    QSqlQuery q(d);
    q.prepare(QStringLiteral(
        "INSERT INTO alarms (vehicle_id, time, kind, lng, lat, speed, direction) VALUES (?, ?, ?, ?, ?, ?, ?)"));
    for (const Alarm &a : alarms) {
        q.bindValue(0, a.vehicleId);
        q.bindValue(1, a.time.toSecsSinceEpoch());
        q.bindValue(2, a.kind);
        q.bindValue(3, a.lng);
        q.bindValue(4, a.lat);
        q.bindValue(5, a.speed);
        q.bindValue(6, a.direction);
        if (!run(q, "addAlarms"))
            return finishTransaction(d, false, "addAlarms");
    }
    return finishTransaction(d, true, "addAlarms");
}

bool Store::positions(int vehicleId, const QDateTime &from, const QDateTime &to, int limit,
                      const std::function<void(const Position &)> &each) const
{
    Position p;
    p.vehicleId = vehicleId;
    // Turns trackPoints' rows into Position records, building a QDateTime per row; one Position is
    // reused, so the callback must copy what it keeps.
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

bool Store::trackPoints(int vehicleId, qint64 fromSecs, qint64 toSecs, int limit,
                        const std::function<void(const TrackPoint &)> &each) const
{
    QSqlQuery q(db());
    q.setForwardOnly(true);
    // Points of one vehicle within the inclusive bounds in time order, the earliest limit of them
    // when more match; SQLite takes a negative limit as none.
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

bool Store::alarms(const QDateTime &from, const QDateTime &to, const QString &kind,
                   const std::function<bool(const Alarm &)> &each) const
{
    Alarm a;
    // The callback's answer passes straight through, so a false from each ends alarmRows' walk.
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

bool Store::handleAlarms(int vehicleId, const QString &user)
{
    QSqlQuery q(db());
    // Marks every open alarm of the vehicle as handled by user now; alarms handled before keep
    // their first handler and time. A vehicle with no open alarm still counts as success.
    q.prepare(QStringLiteral("UPDATE alarms SET handled_by = ?, handled_at = ? WHERE vehicle_id = ? AND "
                             "handled_by IS NULL"));
    q.addBindValue(user);
    q.addBindValue(QDateTime::currentSecsSinceEpoch());
    q.addBindValue(vehicleId);
    return run(q, "handleAlarms");
}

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

bool Store::addOpLog(const OpLogEntry &e)
{
    QSqlQuery q(db());
    q.prepare(QStringLiteral("INSERT INTO oplog (time, user_name, kind, action, detail, peer) VALUES (?, ?, ?, ?, ?, ?)"));
    // An invalid time stands for the current time.
    q.addBindValue(e.time.isValid() ? e.time.toSecsSinceEpoch() : QDateTime::currentSecsSinceEpoch());
    // Null texts would bind as SQL NULL; the columns want empty texts.
    for (const QString *text : {&e.user, &e.kind, &e.action, &e.detail, &e.peer})
        q.addBindValue(text->isNull() ? QStringLiteral("") : *text);
    return run(q, "addOpLog");
}

bool Store::addOpLog(const QString &user, const QString &action, const QString &detail)
{
    QSqlQuery q(db());
    // The short form leaves kind and peer to their column defaults, empty texts, and always stamps
    // the current time.
    q.prepare(QStringLiteral("INSERT INTO oplog (time, user_name, action, detail) VALUES (?, ?, ?, ?)"));
    q.addBindValue(QDateTime::currentSecsSinceEpoch());
    q.addBindValue(user);
    q.addBindValue(action);
    q.addBindValue(detail);
    return run(q, "addOpLog");
}

bool Store::setTerminalParams(int vehicleId, const QHash<QString, QString> &params)
{
    QSqlDatabase d = db();
    if (!begin(d, "setTerminalParams"))
        return false;
    QSqlQuery q(d);
    // INSERT OR REPLACE on the (vehicle, param) key: a parameter set again gets the new value, and
    // parameters not in the map keep theirs.
    q.prepare(QStringLiteral("INSERT OR REPLACE INTO terminal_params (vehicle_id, param, value) VALUES (?, ?, ?)"));
    for (auto it = params.cbegin(); it != params.cend(); ++it) {
        q.bindValue(0, vehicleId);
        q.bindValue(1, it.key());
        q.bindValue(2, it.value());
        if (!run(q, "setTerminalParams"))
            return finishTransaction(d, false, "setTerminalParams");
    }
    return finishTransaction(d, true, "setTerminalParams");
}

QHash<QString, QString> Store::terminalParams(int vehicleId) const
{
    QHash<QString, QString> out;
    QSqlQuery q(db());
    q.prepare(QStringLiteral("SELECT param, value FROM terminal_params WHERE vehicle_id = ?"));
    q.addBindValue(vehicleId);
    // A failed query gives an empty map, the same as a vehicle without parameters.
    if (q.exec())
        while (q.next())
            out.insert(q.value(0).toString(), q.value(1).toString());
    return out;
}

bool Store::setTerminalAreas(int vehicleId, const QString &kind, const QString &spec)
{
    QSqlQuery q(db());
    // Each call adds a row; nothing is replaced, so the table keeps every area command stamped
    // with its time.
    q.prepare(QStringLiteral("INSERT INTO terminal_areas (vehicle_id, kind, spec, time) VALUES (?, ?, ?, ?)"));
    q.addBindValue(vehicleId);
    q.addBindValue(kind);
    q.addBindValue(spec);
    q.addBindValue(QDateTime::currentSecsSinceEpoch());
    return run(q, "setTerminalAreas");
}

int Store::prunePositions(const QDateTime &before)
{
    QSqlQuery q(db());
    q.prepare(QStringLiteral("DELETE FROM positions WHERE gps_time < ?"));
    q.addBindValue(before.toSecsSinceEpoch());
    // Returns the number of rows removed, or -1 on failure; positions at exactly the bound stay.
    return run(q, "prunePositions") ? q.numRowsAffected() : -1;
}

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
    // Table and column names come from kTimed only; the five deletes commit together, and the sum
    // of their row counts is returned.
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
    // -1 when any delete or the commit failed; the rollback then keeps every row.
    return finishTransaction(d, ok, "pruneRecords") ? removed : -1;
}

namespace {

// readFence reads by position in this order, so every fence SELECT must list exactly these columns
// in it.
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

int Store::saveFence(const Fencing::Fence &f)
{
    // An id above 0 that names a stored fence is updated; any other id, including one of a removed
    // fence, inserts a new fence whose id SQLite picks and which the caller must use from then on.
    const bool update = f.id > 0 && fence(f.id).has_value();
    QSqlQuery q(db());
    q.prepare(
        update
            ? QStringLiteral("UPDATE fences SET name = ?, kind = ?, points = ?, alarm_type = ?, speed = ?, "
                             "speed_time = ?, start_time = ?, end_time = ?, remark = ?, section_rules = ?, "
                             "company_id = ? WHERE id = ?")
            : QStringLiteral("INSERT INTO fences (name, kind, points, alarm_type, speed, speed_time, "
                             "start_time, end_time, remark, section_rules, company_id) "
                             "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
    // Eleven values in the column order both statements share; for an update the id follows as the
    // twelfth.
    for (const QVariant &v : {text(f.name), QVariant(f.areaType), text(f.points), QVariant(f.alarmType),
                              text(f.speed), QVariant(f.speedTime), text(f.startTime), text(f.endTime),
                              text(f.remark), text(f.sectionRules), QVariant(f.companyId)})
        q.addBindValue(v);
    if (update)
        q.addBindValue(f.id);
    if (!run(q, "saveFence"))
        return 0;
    return update ? f.id : q.lastInsertId().toInt();
}

bool Store::removeFence(int id)
{
    QSqlDatabase d = db();
    if (!begin(d, "removeFence"))
        return false;
    bool ok = true;
    // The assignments go first, then the fence, in one transaction, so no vehicle is left linked
    // to a fence that is gone.
    for (const char *sql :
         {"DELETE FROM fence_vehicles WHERE fence_id = ?", "DELETE FROM fences WHERE id = ?"}) {
        QSqlQuery q(d);
        q.prepare(QString::fromLatin1(sql));
        q.addBindValue(id);
        ok = ok && run(q, "removeFence");
    }
    return finishTransaction(d, ok, "removeFence");
}

QVector<QPair<int, int>> Store::fenceAssignments() const
{
    QVector<QPair<int, int>> out;
    QSqlQuery q(db());
    q.setForwardOnly(true);
    // Pairs of (fence id, vehicle id), sorted by fence, then vehicle.
    q.prepare(
        QStringLiteral("SELECT fence_id, vehicle_id FROM fence_vehicles ORDER BY fence_id, vehicle_id"));
    if (run(q, "fenceAssignments"))
        while (q.next())
            out.append({q.value(0).toInt(), q.value(1).toInt()});
    return out;
}

bool Store::assignFences(int vehicleId, const QVector<int> &fenceIds)
{
    QSqlDatabase d = db();
    if (!begin(d, "assignFences"))
        return false;
    QSqlQuery q(d);
    // OR IGNORE: a fence already assigned stays as it was; the ids are not checked against stored
    // fences, and the whole list commits together.
    q.prepare(QStringLiteral("INSERT OR IGNORE INTO fence_vehicles (fence_id, vehicle_id) VALUES (?, ?)"));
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
    // An empty list removes every fence of the vehicle, which is how an unassign without ids is
    // meant.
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

int Store::saveAnnotation(int id, const QString &name, double lng, double lat, const QString &user)
{
    QSqlQuery q(db());
    // Returns the id on success, 0 when a statement failed and -1 when an update names no
    // annotation. The remark column is written by neither statement.
    if (id > 0) {
        q.prepare(
            QStringLiteral("UPDATE annotations SET name = ?, lng = ?, lat = ?, user_name = ? WHERE id = ?"));
        for (const QVariant &v : {text(name), QVariant(lng), QVariant(lat), text(user), QVariant(id)})
            q.addBindValue(v);
        if (!run(q, "saveAnnotation"))
            return 0;
        return q.numRowsAffected() > 0 ? id : -1;
    }
    q.prepare(QStringLiteral("INSERT INTO annotations (name, lng, lat, user_name) VALUES (?, ?, ?, ?)"));
    for (const QVariant &v : {text(name), QVariant(lng), QVariant(lat), text(user)})
        q.addBindValue(v);
    return run(q, "saveAnnotation") ? q.lastInsertId().toInt() : 0;
}

int Store::levelOfRole(int role)
{
    // Role to level: 1 gives 1, 2 and 3 give 2, anything else 3. Round trips lose role 3:
    // roleOfLevel(levelOfRole(3)) is roleOfLevel(2), which is 2.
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
    // Level to role: 1 gives 1, 2 gives 2, anything else 0, the same mapping the migration to
    // version 6 applied to the users already stored.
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
    // The order matters: vehicleRecord reads these columns from position 5 on in this order and
    // saveVehicle binds them in it; there are 33 names.
    return kElements;
}

std::optional<Store::Vehicle> Store::vehicle(int id) const
{
    // vehicles() is ordered by id; one vehicle is looked up the same way.
    QSqlQuery q(db());
    // Same columns and conversions as vehicles(), including the floor of 0 on cameras.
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

std::optional<Store::VehicleRecord> Store::vehicleRecord(int id) const
{
    const QStringList &elements = vehicleElements();
    QSqlQuery q(db());
    // Five fixed columns, then every element column; a stored NULL becomes a null QString, which
    // stays distinct from an empty text.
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
    // self 0 marks a new vehicle; bound to id <> ?, it then leaves out no row, generated ids
    // starting at 1.
    const int self = r->id > 0 ? r->id : 0;
    const qint64 exists = self ? countOf(QStringLiteral("SELECT COUNT(*) FROM vehicles WHERE id = ?"), {self}) : 1;
    const qint64 company =
        countOf(QStringLiteral("SELECT COUNT(*) FROM companies WHERE id = ?"), {r->companyId});
    // Terminal numbers must differ across all vehicles and plates only within one company, both
    // ignoring ASCII letter case: plate AB123 in two companies is allowed, AB123 and ab123 in one
    // is not.
    const qint64 terminal =
        countOf(QStringLiteral("SELECT COUNT(*) FROM vehicles WHERE gpsno = ? COLLATE NOCASE AND id <> ?"),
                {text(r->fields.value(QStringLiteral("gpsno"))), self});
    const qint64 plate = countOf(
        QStringLiteral("SELECT COUNT(*) FROM vehicles WHERE company_id = ? AND carno = ? COLLATE NOCASE AND id <> ?"),
        {r->companyId, text(r->fields.value(QStringLiteral("carno"))), self});
    // A failed count comes first, then the checks in this order, so a record with both an unknown
    // company and a taken terminal reports UnknownCompany.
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
    // The update writes company, transport type and every element but leaves home_lng and home_lat
    // untouched; only a new vehicle takes them from the record. With 33 elements the update binds
    // 36 values, the insert 37 beside the generated id.
    if (self) {
        QStringList sets;
        for (const QString &e : elements)
            sets.append(e + QStringLiteral(" = ?"));
        q.prepare(QStringLiteral("UPDATE vehicles SET company_id = ?, transport_type = ?, ")
                  + sets.join(QStringLiteral(", ")) + QStringLiteral(" WHERE id = ?"));
    } else {
        q.prepare(QStringLiteral("INSERT INTO vehicles (id, company_id, transport_type, home_lng, home_lat, ")
                  + elements.join(QStringLiteral(", ")) + QStringLiteral(") VALUES (") + kNextVehicleId
                  + QStringLiteral(", ?, ?, ?, ?") + QStringLiteral(", ?").repeated(elements.size())
                  + QLatin1Char(')'));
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
    if (!run(q, "saveVehicle"))
        return finish(VehicleChange::Failed);
    // For an insert, lastInsertId reports the id kNextVehicleId chose; the record gets it only
    // after the commit.
    const int id = self ? self : q.lastInsertId().toInt();
    const VehicleChange outcome = finish(id > 0 ? VehicleChange::Saved : VehicleChange::Failed);
    if (outcome == VehicleChange::Saved)
        r->id = id;
    return outcome;
}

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
    // The links to users, fences and parameters go first, then the vehicle, then the removed-id
    // mark. Positions, alarms and other history rows keep the old vehicle id, which kNextVehicleId
    // never hands out again.
    for (const char *sql : {"DELETE FROM user_vehicles WHERE vehicle_id = ?", "DELETE FROM fence_vehicles WHERE vehicle_id = ?",
                            "DELETE FROM terminal_params WHERE vehicle_id = ?", "DELETE FROM vehicles WHERE id = ?",
                            "INSERT INTO removed_ids (kind, last) VALUES ('vehicles', ?) "
                            "ON CONFLICT (kind) DO UPDATE SET last = MAX(last, excluded.last)"}) {
        QSqlQuery q(d);
        q.prepare(QString::fromLatin1(sql));
        q.addBindValue(id);
        ok = ok && run(q, "removeVehicle");
    }
    return finish(ok ? VehicleChange::Saved : VehicleChange::Failed);
}

namespace {

// readUserRecord reads by position: lv is the role, xm the contact, dh the telephone, ml the mail,
// mo the remark and sm the system name.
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
    const int self = u->id > 0 ? u->id : 0;
    // A new user counts as existing so that check passes; a failed count of any kind turns into
    // Failed.
    const qint64 exists = self ? countOf(QStringLiteral("SELECT COUNT(*) FROM users WHERE id = ?"), {self}) : 1;
    const qint64 company = countOf(QStringLiteral("SELECT COUNT(*) FROM companies WHERE id = ?"), {u->companyId});
    // User names must differ ignoring ASCII letter case, though findUser matches them exactly.
    const qint64 sameName = countOf(QStringLiteral("SELECT COUNT(*) FROM users WHERE name = ? COLLATE NOCASE AND id <> ?"),
                                    {text(u->name), self});
    if (exists < 0 || company < 0 || sameName < 0)
        return finish(UserChange::Failed);
    if (exists == 0)
        return finish(UserChange::Unknown);
    if (company == 0)
        return finish(UserChange::UnknownCompany);
    if (sameName > 0)
        return finish(UserChange::DuplicateName);
    // A new user must come with a password; an edit with an empty one keeps the stored hash.
    if (!self && hash.isEmpty())
        return finish(UserChange::Failed);
    // Every listed vehicle must exist before anything is written; without a list nothing is
    // checked and the user's set stays as it is.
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
    // level is derived from the role with levelOfRole, so both columns move together on every
    // save.
    const QVariantList values = {text(u->name), u->role, levelOfRole(u->role), u->companyId, text(u->contact),
                                 text(u->tel), text(u->mail), text(u->remark), text(u->systemName), u->editFlag};
    if (self) {
        q.prepare(QStringLiteral("UPDATE users SET name = ?, lv = ?, level = ?, company_id = ?, xm = ?, dh = ?, "
                                 "ml = ?, mo = ?, sm = ?, edit_flag = ?")
                  + (hash.isEmpty() ? QString() : QStringLiteral(", password_hash = ?"))
                  + QStringLiteral(" WHERE id = ?"));
    } else {
        // For an insert the hash is the eleventh value and the id comes from kNextUserId; for an
        // update a given hash comes before the id that ends the statement.
        q.prepare(QStringLiteral("INSERT INTO users (name, lv, level, company_id, xm, dh, ml, mo, sm, edit_flag, "
                                 "password_hash, id) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ")
                  + kNextUserId + QLatin1Char(')'));
    }
    for (const QVariant &v : values)
        q.addBindValue(v);
    if (!hash.isEmpty())
        q.addBindValue(hash);
    if (self)
        q.addBindValue(self);
    if (!run(q, "saveUser"))
        return finish(UserChange::Failed);
    const int id = self ? self : q.lastInsertId().toInt();
    if (id <= 0)
        return finish(UserChange::Failed);
    // A given list replaces the set: an empty list clears it, and an id listed twice ends up once
    // through OR IGNORE.
    if (vehicles) {
        QSqlQuery clear(d);
        clear.prepare(QStringLiteral("DELETE FROM user_vehicles WHERE user_id = ?"));
        clear.addBindValue(id);
        if (!run(clear, "saveUser"))
            return finish(UserChange::Failed);
        QSqlQuery add(d);
        add.prepare(QStringLiteral("INSERT OR IGNORE INTO user_vehicles (user_id, vehicle_id) VALUES (?, ?)"));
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
    // The vehicle links go first, then the user, then the removed-id mark, all in one transaction,
    // so the id is not handed out again.
    for (const char *sql : {"DELETE FROM user_vehicles WHERE user_id = ?", "DELETE FROM users WHERE id = ?",
                            "INSERT INTO removed_ids (kind, last) VALUES ('users', ?) "
                            "ON CONFLICT (kind) DO UPDATE SET last = MAX(last, excluded.last)"}) {
        QSqlQuery q(d);
        q.prepare(QString::fromLatin1(sql));
        q.addBindValue(id);
        ok = ok && run(q, "removeUser");
    }
    return finish(ok ? UserChange::Saved : UserChange::Failed);
}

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
    // n is -1 when the count failed and above 0 when the address is already registered; either way
    // the transaction is dropped before returning.
    if (n != 0) {
        finishTransaction(d, false, "addMac");
        return n > 0 ? MacChange::Duplicate : MacChange::Failed;
    }
    QSqlQuery q(d);
    q.prepare(QStringLiteral("INSERT INTO mac_addresses (mac, company, contact, user_name, time) VALUES (?, ?, ?, ?, ?)"));
    // The address is stored as given, with no change of case or separators, so the same address
    // typed two ways counts as two.
    for (const QVariant &v : {text(mac), text(company), text(contact), text(user),
                              QVariant(QDateTime::currentSecsSinceEpoch())})
        q.addBindValue(v);
    const bool ok = run(q, "addMac");
    return finishTransaction(d, ok, "addMac") ? MacChange::Saved : MacChange::Failed;
}

QVector<QStringList> Store::macs() const
{
    QVector<QStringList> out;
    QSqlQuery q(db());
    // Oldest registration first, rowid breaking ties within a second; each entry holds mac,
    // company, contact and user in that order.
    q.prepare(QStringLiteral("SELECT mac, company, contact, user_name FROM mac_addresses ORDER BY time, rowid"));
    if (run(q, "macs"))
        while (q.next())
            out.append(QStringList{q.value(0).toString(), q.value(1).toString(), q.value(2).toString(),
                                   q.value(3).toString()});
    return out;
}
