#pragma once

#include "sim/geofence.h"

#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QSqlDatabase>
#include <QString>
#include <QVector>

#include <functional>
#include <optional>

// fleetd's store (Qt Sql): companies, vehicles, users and what the service records
// (positions history, alarms, pictures, driver-card events, the operation log, fences,
// annotations, MAC bindings, terminal parameters and areas). Two engines behind one set of
// statements: a SQLite file (the default) or a PostgreSQL database given by its address
// ("postgresql://user@host:port/dbname"); where their SQL differs the store picks the form
// of its engine (Dialect in storesql.h). The schema is versioned (SQLite's user_version, a
// schema_version table on PostgreSQL) and migrated step by step at open. Every statement
// binds its values; writes of more than one row run in a transaction. On PostgreSQL the
// positions are partitioned by local day, and old history goes by whole partitions.
//
// One Store belongs to one thread (Qt's rule for a database connection); fleetd keeps it on
// the main thread, where the link server, the query service and the simulator run.
class Store
{
public:
    struct Company
    {
        int id = 0;
        int parent = 0;
        QString name;
        QString sortKey;
        // What the company editor keeps besides the tree.
        QString manager;
        QString address;
        QString tel;
        QString mobile;
        QString remark;
    };

    // The outcome of a change to the company tree.
    enum class CompanyChange {
        Saved,
        Unknown,         // the id names no company
        UnknownParent,   // the parent id names no company
        Cycle,           // the company would sit below itself
        DuplicateName,   // a sibling already has that name
        HasVehicles,     // (removal) vehicles still belong to it
        HasChildren,     // (removal) companies still sit below it
        HasUsers,        // (removal) users still belong to it
        Failed,          // the store failed
    };

    // The vehicle record as the vehicle editor keeps it, plus what the simulator needs.
    struct Vehicle
    {
        int id = 0;
        int companyId = 0;
        QString plate;        // carno
        QString sim;          // sim
        QString terminal;     // gpsno
        QString owner;        // manname
        QString ownerTel;     // mantel
        QString driver;       // drivername
        QString driverTel;    // drivertel
        QString route;        // xl
        QString transportType; // "1" passenger transport
        QString videoNo;      // f3gno
        QString installDate;  // insertdate, yyyy-MM-dd
        QString plateColor;   // carcolor code
        int cameras = 0;      // video: 0 to 4
        int voice = 0;
        int speedLimit = 80;  // km/h
        double homeLng = 0;
        double homeLat = 0;
    };

    struct User
    {
        int id = 0;
        QString name;
        int level = 3; // 1 administrator, 2 manager, 3 operator
        int companyId = 0;
        int editFlag = 0;
        // The role of the user editor ("lv"): 0 监控员, 1 管理员, 2 单位监控员(含下级),
        // 3 单位监控员(不含下级). The level follows from it (levelOfRole).
        int role = 0;
    };

    // The login level of a role: 1 -> 1, 2 and 3 -> 2, 0 (and anything else) -> 3; and the
    // role a level stands for when none is given (1 -> 1, 2 -> 2, 3 -> 0).
    static int levelOfRole(int role);
    static int roleOfLevel(int level);

    // A user as the user editor keeps it.
    struct UserRecord
    {
        int id = 0;
        QString name;       // nm
        int role = 0;       // lv
        int companyId = 0;  // dw
        QString contact;    // xm
        QString tel;        // dh
        QString mail;       // ml
        QString remark;     // mo
        QString systemName; // sm
        int editFlag = 0;   // fedit
    };
    enum class UserChange {
        Saved,
        Unknown,        // the id names no user
        DuplicateName,  // another user has that login name (letter case ignored)
        UnknownCompany, // the company id names no company
        UnknownVehicle, // a vehicle of the set does not exist
        Failed,
    };

    // The registration record of a vehicle as the vehicle editor keeps it: every field by its
    // element name (vehicleElements()); the store's columns carry the same names.
    struct VehicleRecord
    {
        int id = 0;
        int companyId = 0;
        QHash<QString, QString> fields;
        QString transportType; // "1" passenger transport, "2" goods
        // Where a new vehicle's terminal starts (ignored for updates).
        double homeLng = 0;
        double homeLat = 0;
    };
    enum class VehicleChange {
        Saved,
        Unknown,           // the id names no vehicle
        UnknownCompany,    // the company id names no company
        DuplicateTerminal, // another vehicle has that terminal number (letter case ignored)
        DuplicatePlate,    // another vehicle of the company has that plate (letter case ignored)
        Failed,
    };
    // The element names of the vehicle record in the order of the upload document, without
    // "fid" and "pid".
    static const QStringList &vehicleElements();

    enum class MacChange { Saved, Duplicate, Failed };

    struct Credential
    {
        QString name;
        QString password;
        int level = 0;
    };

    struct Position
    {
        int vehicleId = 0;
        QDateTime time;
        double lng = 0;
        double lat = 0;
        double speed = 0;
        int direction = 0;
        double mileage = 0;
        bool acc = false;
        QString alarm;
    };

    struct Alarm
    {
        int vehicleId = 0;
        QDateTime time;
        QString kind;
        double lng = 0;
        double lat = 0;
        double speed = 0;
        int direction = 0;
    };

    // What one vehicle drove on one day (local time): the first and last fix of the day, the
    // terminal's odometer at the first fix, and the great-circle distance over the legs that
    // end on that day. Kept up to date by appendPositions.
    struct MileageDay
    {
        int vehicleId = 0;
        qint64 day = 0; // Julian day number
        qint64 firstTime = 0; // seconds since the epoch
        qint64 lastTime = 0;
        double firstReading = 0; // km
        double distance = 0;     // km
    };

    struct Picture
    {
        int vehicleId = 0;
        int channel = 0;
        QDateTime time;
        QString file; // relative to the query service's base ("pic/<file>.jpg")
    };

    struct DriverCardEvent
    {
        int vehicleId = 0;
        QDateTime time;
        QString driver;
        QString card;
    };

    // One entry of the operation log: who did what, of which kind ("登录", "退出", "命令",
    // "上传"), from which client address.
    struct OpLogEntry
    {
        QDateTime time;
        QString user;
        QString kind;
        QString action;
        QString detail;
        QString peer;
    };

    static constexpr int kSchemaVersion = 8;

    enum class Engine { SQLite, PostgreSQL };

    // Where a store lives, read from the --db value: a file name (SQLite), or
    // "postgresql://[user[:password]@][host][:port]/dbname[?key=value&...]" ("postgres://" too;
    // the keys are libpq connection options such as sslmode or host for a socket folder).
    struct Location
    {
        Engine engine = Engine::SQLite;
        QString file;     // SQLite
        QString host;     // PostgreSQL: empty for libpq's default
        int port = -1;    // -1: libpq's default
        QString user;
        QString password; // empty: libpq's own (PGPASSWORD, ~/.pgpass)
        QString database;
        QString options;  // Qt's connect options, "key=value;..."
    };
    static std::optional<Location> parseLocation(const QString &db, QString *error);
    static bool isPostgres(const QString &db);
    // The --db value as it may be logged: without a password.
    static QString describe(const QString &db);
    // Where files that belong beside the store go (the users file, the pictures): the SQLite
    // file itself, or for PostgreSQL the database name in the working folder.
    static QString fileBase(const QString &db);

    // The great-circle distance in km between two WGS-84 positions (haversine, mean radius).
    static double greatCircleKm(double lng1, double lat1, double lng2, double lat2);
    // Whether the leg from a to b counts towards the distance driven: both fixes are real
    // positions, b is later, and the leg is not a jump faster than a vehicle can drive.
    static bool countsAsLeg(double lng1, double lat1, qint64 t1, double lng2, double lat2, qint64 t2);

    // path: the --db value. password: used when the address holds none (the configuration
    // file's db-password); without either libpq looks at PGPASSWORD and ~/.pgpass.
    explicit Store(const QString &path, const QString &password = QString());
    ~Store();
    Store(const Store &) = delete;
    Store &operator=(const Store &) = delete;

    // Opens (creating the file) and migrates. False with a reason on failure.
    bool open(QString *error);
    QString path() const { return m_path; }
    Engine engine() const { return m_location.engine; }
    int schemaVersion() const;

    bool hasUsers() const;

    // The demo data set: companies with sub-companies (one listed before its parent),
    // `vehicles` vehicles around central China and one user of each level, with passwords
    // generated now. Returns the users with their passwords (the store keeps only hashes).
    // All in one transaction, committed only if beforeCommit (given the users and their
    // passwords) returns true; nothing on failure.
    std::optional<QVector<Credential>>
    seedDemo(int vehicles, quint32 seed, const QVector<QPair<double, double>> &homes,
             const std::function<bool(const QVector<Credential> &)> &beforeCommit = {});
    // Adds vehicles until the store holds at least n (spread over the existing companies).
    bool ensureVehicles(int n, quint32 seed, const QVector<QPair<double, double>> &homes);

    // Adds a user with a hashed password; returns its id or 0.
    // The role is the one the level stands for (roleOfLevel).
    int addUser(const QString &name, const QString &password, int level, int companyId, int editFlag = 0);
    int addCompany(int parent, const QString &name, const QString &sortKey = QString());
    int addVehicle(const Vehicle &v);
    bool assignVehicleToUser(int userId, int vehicleId);

    // The user of that name and its stored password hash (checked by the Authenticator).
    std::optional<QPair<User, QString>> findUser(const QString &name) const;

    QVector<Company> companies() const;
    // One company with every field; nothing when the id names none.
    std::optional<Company> company(int id) const;
    // Inserts the company when c->id is 0 or less (c->id then takes the new id), updates it
    // otherwise (every field but the sort key). Checked inside the same transaction: the
    // company exists (updates), the parent is 0 or exists, the company does not become its own
    // ancestor, and no sibling has the same name.
    CompanyChange saveCompany(Company *c);
    // Removes a company that has no vehicles, no sub-companies and no users.
    CompanyChange removeCompany(int id);
    QVector<Vehicle> vehicles() const;
    // The vehicles with this plate (one per company at most), without reading the fleet.
    QVector<Vehicle> vehicles(const QString &plate) const;
    std::optional<Vehicle> vehicle(int id) const;
    QVector<int> userVehicleIds(int userId) const;

    // The vehicle editor's record; nothing when the id names none.
    std::optional<VehicleRecord> vehicleRecord(int id) const;
    // Inserts when r->id is 0 or less (r->id then takes the new id, never one of a removed
    // vehicle, whose history stays), updates otherwise. Checked in the same transaction: the
    // vehicle (updates) and the company exist, the terminal number is unique, the plate is
    // unique within the company.
    VehicleChange saveVehicle(VehicleRecord *r);
    // Removes the vehicle with its user and fence assignments and its terminal parameters;
    // its positions, alarms, pictures and other history stay.
    VehicleChange removeVehicle(int id);

    QVector<UserRecord> userRecords() const;
    std::optional<UserRecord> userRecord(int id) const;
    // Inserts when u->id is 0 or less, updates otherwise, in one transaction. An empty
    // password keeps the stored hash (a new user must be given one); `vehicles`, when given,
    // replaces the user's vehicle set. The level follows the role.
    UserChange saveUser(UserRecord *u, const QString &password, const std::optional<QVector<int>> &vehicles);
    // Removes the user and its vehicle set.
    UserChange removeUser(int id);

    // A computer's network address registered with the service (upload UT001), normalised by
    // the caller; a MAC registered before is refused.
    MacChange addMac(const QString &mac, const QString &company, const QString &contact, const QString &user);
    QVector<QStringList> macs() const; // mac, company, contact, user, in registration order

    // Writes that report failure (logged as well) return false; a failed batch leaves the
    // store as it was.
    bool appendPositions(const QVector<Position> &batch, QString *error = nullptr);
    bool addAlarm(int vehicleId, const QDateTime &time, const QString &kind, double lng, double lat,
                  double speed = 0, int direction = 0);
    // Several alarms in one transaction; a failure keeps none.
    bool addAlarms(const QVector<Alarm> &alarms);
    // A vehicle's positions from `from` to `to` (both included, whole seconds) in time order,
    // at most `limit`; false when the store failed.
    bool positions(int vehicleId, const QDateTime &from, const QDateTime &to, int limit,
                   const std::function<void(const Position &)> &each) const;
    // Alarms from `from` to `to` of one kind (empty: every kind) in time order, until `each`
    // returns false.
    bool alarms(const QDateTime &from, const QDateTime &to, const QString &kind,
                const std::function<bool(const Alarm &)> &each) const;
    // The same two as rows for a reply: times as seconds since the epoch, so that reading a
    // few hundred thousand rows costs no time-zone look-up per row.
    struct TrackPoint
    {
        qint64 secs = 0;
        double lng = 0, lat = 0, speed = 0;
        int direction = 0;
        double mileage = 0;
        bool acc = false;
        QString alarm;
    };
    bool trackPoints(int vehicleId, qint64 fromSecs, qint64 toSecs, int limit,
                     const std::function<void(const TrackPoint &)> &each) const;
    struct AlarmRow
    {
        int vehicleId = 0;
        qint64 secs = 0;
        QString kind;
        double lng = 0, lat = 0, speed = 0;
        int direction = 0;
    };
    bool alarmRows(qint64 fromSecs, qint64 toSecs, const QString &kind,
                   const std::function<bool(const AlarmRow &)> &each) const;
    bool handleAlarms(int vehicleId, const QString &user);
    bool addPicture(int vehicleId, int channel, const QDateTime &time, const QString &file);
    bool addDriverCardEvent(int vehicleId, const QDateTime &time, const QString &driver, const QString &card);
    bool addOpLog(const QString &user, const QString &action, const QString &detail);
    // An entry with its kind and client address; an invalid time is now.
    bool addOpLog(const OpLogEntry &entry);
    // Many of them in one transaction, all or none (the history writer's rounds).
    bool addDriverCardEvents(const QVector<DriverCardEvent> &events);
    bool addOpLogs(const QVector<OpLogEntry> &entries);
    QVector<User> users() const;

    // The daily mileage rows of the days fromDay to toDay (Julian day numbers, both included),
    // ordered by vehicle and day.
    bool mileageDays(qint64 fromDay, qint64 toDay, const std::function<void(const MileageDay &)> &each) const;
    // Every vehicle's positions from `from` to `to` (both included) in time order (the vehicles
    // mixed), until `each` returns false.
    bool positionsByTime(const QDateTime &from, const QDateTime &to,
                         const std::function<bool(const Position &)> &each) const;
    // Records from `from` to `to` (both included) in time order, until `each` returns false.
    bool pictures(const QDateTime &from, const QDateTime &to, const std::function<bool(const Picture &)> &each) const;
    bool driverCardEvents(const QDateTime &from, const QDateTime &to,
                          const std::function<bool(const DriverCardEvent &)> &each) const;
    // The operation log, of all users or of one (exact name).
    bool opLog(const QDateTime &from, const QDateTime &to, const QString &user,
               const std::function<bool(const OpLogEntry &)> &each) const;
    bool setTerminalParams(int vehicleId, const QHash<QString, QString> &params);
    QHash<QString, QString> terminalParams(int vehicleId) const;
    bool setTerminalAreas(int vehicleId, const QString &kind, const QString &spec);
    // The authentication codes given to the vehicles' terminals, by the digits of their SIM card
    // number (leading zeros removed): a terminal keeps authenticating across restarts.
    QHash<QByteArray, QByteArray> terminalCodes() const;
    bool setTerminalCode(const QByteArray &phoneKey, const QByteArray &code);
    bool removeTerminalCode(const QByteArray &phoneKey);

    // Geofences, company-wide records. saveFence inserts when the id is 0 or names no fence
    // (the new id is the store's own) and updates otherwise; it returns the id, 0 on failure.
    QVector<Fencing::Fence> fences() const;
    std::optional<Fencing::Fence> fence(int id) const;
    int saveFence(const Fencing::Fence &fence);
    // Removes the fence and its assignments to vehicles; false when the store failed.
    bool removeFence(int id);
    // The fences assigned to vehicles (CS_SETAREAS), as (fence id, vehicle id) in fence order.
    QVector<QPair<int, int>> fenceAssignments() const;
    bool assignFences(int vehicleId, const QVector<int> &fenceIds);
    // Removes the listed assignments of the vehicle; an empty list removes all of them.
    bool unassignFences(int vehicleId, const QVector<int> &fenceIds);
    // Map annotations, company-wide: id 0 inserts; an id > 0 updates that annotation.
    // Returns the id, 0 on failure, -1 when the id names no annotation.
    int saveAnnotation(int id, const QString &name, double lng, double lat, const QString &user);

    // Deletes positions older than `before`; returns how many went, -1 on failure. On
    // PostgreSQL whole day partitions go (those that end by `before`; a day partition that
    // reaches past it stays until it is wholly older), and the default partition's rows.
    int prunePositions(const QDateTime &before);
    // Deletes alarms, picture records, driver-card events, the operation log and stored areas
    // older than `before`; returns how many rows went, -1 on failure.
    int pruneRecords(const QDateTime &before);
    qint64 count(const QString &table) const;

private:
    bool migrate(QString *error);
    bool setSchemaVersion(int version, QString *error);
    // PostgreSQL: the day partitions of positions there are (Julian days of local dates),
    // read at open, and the making of those a batch needs before it is written.
    bool loadPartitions(QString *error);
    void ensurePartitions(const QVector<Position> &batch);
    bool createPartition(qint64 day, QString *error);
    // PostgreSQL: connects again when the connection is gone (a restarted server); called
    // by the history write after one failed, so that pending history gets written.
    bool reconnectIfLost();
    // Runs an INSERT prepared from insertSql and answers the new row's id (0 on failure):
    // RETURNING on PostgreSQL, the driver's last insert id on SQLite.
    QString insertSql(const QString &sql) const;
    int insertedId(QSqlQuery &q, const char *what, QString *error = nullptr);
    bool pg() const { return m_location.engine == Engine::PostgreSQL; }
    // Fills mileage_days from the stored positions (the migration that introduces it).
    bool rebuildMileageDays(QString *error);
    // Adds the legs of a batch of positions to mileage_days (inside appendPositions'
    // transaction).
    bool addMileage(const QVector<Position> &batch, QString *error);
    bool insertVehicles(int n, quint32 seed, const QVector<QPair<double, double>> &homes);
    bool exec(const QString &sql, QString *error = nullptr);
    QSqlDatabase db() const;

    QString m_path;
    QString m_password;
    Location m_location;
    QString m_connection;
    QSet<qint64> m_partitions;
    QSet<qint64> m_failedPartitions; // tried once in this run; their rows go to the default
    bool m_checkConnection = false;
    // The last fix stored per vehicle (time, lng, lat), so a batch continues the legs of the
    // one before without asking the database; forgotten when a write fails.
    struct LastFix
    {
        qint64 time = 0;
        double lng = 0;
        double lat = 0;
    };
    QHash<int, LastFix> m_lastFix;
    // PostgreSQL: each vehicle's last stored fix before its time, for many vehicles with one
    // statement (a statement per vehicle starts a scan of every day's partition).
    bool lastFixesBefore(const QVector<QPair<int, qint64>> &vehicleTimes, QHash<int, LastFix> *found,
                         QString *error);
};
