/*
 * Runs one throwaway PostgreSQL server per test program for the store tests. The first instance()
 * call finds the newest installed server programs, makes a cluster with initdb in a temporary
 * folder, starts it with pg_ctl on a free loopback port and opens an admin connection to its
 * postgres database. A failed start is remembered in g_failure, so later calls return the same
 * reason without trying again. As root, every server program runs through runuser as nobody, which
 * is first given the folder and the password file. EngineTest then gives each test either a SQLite
 * file or a new numbered database of this cluster, plus an optional raw connection.
 */
#include "pgcluster.h"

#include "store/store.h"

#include <QDir>
#include <QStandardPaths>
#include <QDirIterator>
#include <QProcess>
#include <QRandomGenerator>
#include <QSqlError>
#include <QSqlQuery>
#include <QTcpServer>
#include <QUuid>
#include <QVersionNumber>

#include <pwd.h>
#include <unistd.h>

namespace {

// Stays null until a start succeeds. shutdown() resets it, and the destructor then closes the
// admin connection and stops the server.
std::unique_ptr<PostgresCluster> g_cluster;
QString g_failure; // why the cluster could not start (tried once)

// The newest installed PostgreSQL's programs: Debian keeps them in
// /usr/lib/postgresql/<version>/bin; elsewhere they are on the PATH.
QString serverPrograms()
{
    // best starts as a null version, so the first parseable version directory that has pg_ctl
    // beats it. With 13 and 16 both installed, 16 is chosen.
    QVersionNumber best;
    QString bin;
    for (const QString &v : QDir(QStringLiteral("/usr/lib/postgresql")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString dir = QStringLiteral("/usr/lib/postgresql/%1/bin").arg(v);
        const QVersionNumber n = QVersionNumber::fromString(v);
        if (QFileInfo(dir + QStringLiteral("/pg_ctl")).isExecutable() && n > best) {
            best = n;
            bin = dir;
        }
    }
    if (!bin.isEmpty())
        return bin;
    // initdb is then taken from the same directory as the pg_ctl found on the PATH. An empty
    // result makes start() fail with its message.
    const QString onPath = QStandardPaths::findExecutable(QStringLiteral("pg_ctl"));
    return onPath.isEmpty() ? QString() : QFileInfo(onPath).absolutePath();
}

// Listens on port 0 so the system picks a port, then releases it when s is destroyed. Another
// process can take it before pg_ctl binds, hence the retries in start(). Returns 0 if listen
// fails.
quint16 freePort()
{
    QTcpServer s;
    return s.listen(QHostAddress::LocalHost, 0) ? s.serverPort() : 0;
}

// The admin connection's name, opened in start() and used by restart(), createDatabase() and the
// destructor.
const char *const kAdminConnection = "fleet-test-cluster-admin";

// Stops the cluster after the last test, whatever the tests' outcome.
class ClusterEnvironment : public ::testing::Environment
{
public:
    // Runs once after every test has finished.
    void TearDown() override { PostgresCluster::shutdown(); }
};

// Registered during static initialisation; gtest takes ownership of the environment object.
[[maybe_unused]] const auto *g_environment = ::testing::AddGlobalTestEnvironment(new ClusterEnvironment);

} // namespace

PostgresCluster *PostgresCluster::instance(QString *why)
{
    // g_failure being non-empty means an attempt already failed, so start() runs at most once per
    // process.
    if (!g_cluster && g_failure.isEmpty()) {
        std::unique_ptr<PostgresCluster> c(new PostgresCluster);
        if (c->start(&g_failure))
            g_cluster = std::move(c);
        else if (g_failure.isEmpty())
            g_failure = QStringLiteral("PostgreSQL did not start");
    }
    // why is written only on failure, so it must be non-null whenever the cluster may be missing.
    if (!g_cluster)
        *why = g_failure;
    return g_cluster.get();
}

void PostgresCluster::shutdown()
{
    g_cluster.reset();
}

// The admin connection is fetched without opening, closed and removed from Qt's registry before
// the server is stopped.
PostgresCluster::~PostgresCluster()
{
    if (QSqlDatabase::contains(QLatin1String(kAdminConnection))) {
        QSqlDatabase::database(QLatin1String(kAdminConnection), false).close();
        QSqlDatabase::removeDatabase(QLatin1String(kAdminConnection));
    }
    stop();
}

QString PostgresCluster::folderTemplate()
{
    // As root the folder goes to /tmp, which "nobody" can reach whatever TMPDIR says; a short
    // path also keeps the socket's name within its limit.
    return ::geteuid() == 0 ? QStringLiteral("/tmp/fleet-test-pg-XXXXXX")
                            : QDir::tempPath() + QStringLiteral("/fleet-test-pg-XXXXXX");
}

// stdout and stderr are merged into *output. Success means a normal exit with code 0 within
// timeoutMs.
bool PostgresCluster::runAsOwner(const QStringList &command, QString *output, int timeoutMs)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    if (::geteuid() == 0) {
        // PostgreSQL will not run as root: its programs run as "nobody", which owns the folder.
        p.setProgram(QStringLiteral("runuser"));
        p.setArguments(QStringList{QStringLiteral("-u"), QStringLiteral("nobody"), QStringLiteral("--")} + command);
    } else {
        // command must not be empty: its first entry is the program.
        p.setProgram(command.first());
        p.setArguments(command.mid(1));
    }
    p.start();
    const bool done = p.waitForFinished(timeoutMs);
    *output = QString::fromLocal8Bit(p.readAll());
    // A hung program is killed and given 5 s to exit, and the timeout is noted after its output.
    if (!done) {
        p.kill();
        p.waitForFinished(5000);
        *output += QStringLiteral("\n(no end after %1 ms)").arg(timeoutMs);
        return false;
    }
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// Order matters: programs, folder, ownership, password file, initdb, start, then the admin
// connection. Each failing step sets *why and returns false, leaving m_running false.
bool PostgresCluster::start(QString *why)
{
    m_bin = serverPrograms();
    if (m_bin.isEmpty()) {
        *why = QStringLiteral("no PostgreSQL server programs (initdb, pg_ctl) found; scripts/setup installs them");
        return false;
    }
    if (!m_dir.isValid()) {
        *why = QStringLiteral("no temporary folder for the cluster");
        return false;
    }
    if (::geteuid() == 0) {
        const passwd *nobody = ::getpwnam("nobody");
        if (!nobody || ::chown(QFile::encodeName(m_dir.path()).constData(), nobody->pw_uid, nobody->pw_gid) != 0) {
            *why = QStringLiteral("cannot give the cluster's folder to the account nobody");
            return false;
        }
    }
    // A 64-bit random number in base 36 behind "pw-". The server is initialised with it, and url()
    // and the admin connection use it.
    m_password = QStringLiteral("pw-") + QString::number(QRandomGenerator::system()->generate64(), 36);
    const QString pwfile = m_dir.filePath(QStringLiteral("pwfile"));
    {
        QFile f(pwfile);
        if (!f.open(QIODevice::WriteOnly) || f.write(m_password.toUtf8() + '\n') < 0) {
            *why = QStringLiteral("cannot write %1").arg(pwfile);
            return false;
        }
    }
    // The file is created by root and must belong to nobody too, or initdb running as nobody
    // cannot read it.
    if (::geteuid() == 0) {
        const passwd *nobody = ::getpwnam("nobody");
        if (::chown(QFile::encodeName(pwfile).constData(), nobody->pw_uid, nobody->pw_gid) != 0) {
            *why = QStringLiteral("cannot give %1 to nobody").arg(pwfile);
            return false;
        }
    }
    const QString data = m_dir.filePath(QStringLiteral("data"));
    QString out;
    // Passwords are checked on every connection (scram-sha-256), so the store's password
    // handling is tested too.
    if (!runAsOwner({m_bin + QStringLiteral("/initdb"), QStringLiteral("-D"), data, QStringLiteral("-U"),
                     QStringLiteral("fleet"), QStringLiteral("--pwfile=") + pwfile, QStringLiteral("-A"),
                     QStringLiteral("scram-sha-256"), QStringLiteral("-E"), QStringLiteral("UTF8"),
                     QStringLiteral("--locale=C"), QStringLiteral("--no-sync")},
                    &out, 120000)) {
        *why = QStringLiteral("initdb failed: ") + out;
        return false;
    }
    // After initdb, the password exists only in m_password.
    QFile::remove(pwfile);
    // A free port can be taken between looking and starting: a few tries.
    for (int attempt = 0; attempt < 5 && !m_running; ++attempt) {
        m_port = freePort();
        // No durability settings for the tests: the cluster lives as long as the test program.
        const QString settings = QStringLiteral("-p %1 -k %2 -c listen_addresses=127.0.0.1 -c fsync=off "
                                                "-c full_page_writes=off -c synchronous_commit=off "
                                                "-c max_connections=50 -c shared_buffers=32MB")
                                     .arg(m_port)
                                     .arg(m_dir.path());
        m_running = runAsOwner({m_bin + QStringLiteral("/pg_ctl"), QStringLiteral("-D"), data, QStringLiteral("-l"),
                                m_dir.filePath(QStringLiteral("server.log")), QStringLiteral("-w"),
                                QStringLiteral("-t"), QStringLiteral("60"), QStringLiteral("-o"), settings,
                                QStringLiteral("start")},
                               &out, 90000);
    }
    // The reason combines pg_ctl's output with the last 2000 bytes of the server log.
    if (!m_running) {
        QFile log(m_dir.filePath(QStringLiteral("server.log")));
        log.open(QIODevice::ReadOnly);
        *why = QStringLiteral("pg_ctl start failed: ") + out + QString::fromLocal8Bit(log.readAll().right(2000));
        return false;
    }
    // Connects as the initdb superuser "fleet" over TCP with the password. The connection stays
    // open for createDatabase().
    QSqlDatabase admin = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QLatin1String(kAdminConnection));
    admin.setHostName(QStringLiteral("127.0.0.1"));
    admin.setPort(m_port);
    admin.setUserName(QStringLiteral("fleet"));
    admin.setPassword(m_password);
    admin.setDatabaseName(QStringLiteral("postgres"));
    if (!admin.open()) {
        *why = QStringLiteral("cannot connect to the test cluster: ") + admin.lastError().text();
        return false;
    }
    return true;
}

// Fast mode cuts open sessions. If stopping fails, m_running stays true, the error goes to stderr
// because this can run outside any test, and false is returned.
bool PostgresCluster::stop()
{
    if (!m_running)
        return true;
    QString out;
    m_running = !runAsOwner({m_bin + QStringLiteral("/pg_ctl"), QStringLiteral("-D"),
                             m_dir.filePath(QStringLiteral("data")), QStringLiteral("-m"), QStringLiteral("fast"),
                             QStringLiteral("-w"), QStringLiteral("stop")},
                            &out, 60000);
    if (m_running)
        std::fprintf(stderr, "test cluster: pg_ctl stop failed: %s\n", qPrintable(out));
    return !m_running;
}

// A restart cuts the admin session too, so the connection is closed and opened again. The result
// is false if either the restart or the reopen fails, and only the restart failure marks the
// current test as failed.
bool PostgresCluster::restart()
{
    QString out;
    const bool ok = runAsOwner({m_bin + QStringLiteral("/pg_ctl"), QStringLiteral("-D"),
                                m_dir.filePath(QStringLiteral("data")), QStringLiteral("-m"), QStringLiteral("fast"),
                                QStringLiteral("-w"), QStringLiteral("restart")},
                               &out, 90000);
    if (!ok)
        ADD_FAILURE() << "pg_ctl restart failed: " << out.toStdString();
    QSqlDatabase admin = QSqlDatabase::database(QLatin1String(kAdminConnection), false);
    admin.close();
    return ok && admin.open();
}

// Names run store_1, store_2 and so on per cluster. A failed CREATE is recorded as a test failure,
// but the name is still returned.
QString PostgresCluster::createDatabase()
{
    const QString name = QStringLiteral("store_%1").arg(++m_databases);
    QSqlQuery q(QSqlDatabase::database(QLatin1String(kAdminConnection), false));
    // The name is our own; CREATE DATABASE takes no parameters.
    if (!q.exec(QStringLiteral("CREATE DATABASE %1").arg(name)))
        ADD_FAILURE() << "CREATE DATABASE failed: " << q.lastError().text().toStdString();
    return name;
}

QString PostgresCluster::url(const QString &database, bool withPassword) const
{
    return QStringLiteral("postgresql://fleet%1@127.0.0.1:%2/%3")
        .arg(withPassword ? QLatin1Char(':') + m_password : QString())
        .arg(m_port)
        .arg(database);
}

// The sqlite case only needs a file path in its own temporary folder. The postgresql case may
// skip, fail or get a new database.
void EngineTest::SetUp()
{
    ASSERT_TRUE(dir.isValid());
    if (!postgres()) {
        location = dir.filePath(QStringLiteral("store.db"));
        return;
    }
    // Checked before instance(), so a skipped case never starts the cluster.
    if (qEnvironmentVariable("FLEET_SKIP_POSTGRES") == QLatin1String("1"))
        GTEST_SKIP() << "FLEET_SKIP_POSTGRES=1";
    QString why;
    PostgresCluster *cluster = PostgresCluster::instance(&why);
    // FAIL() returns from SetUp, leaving location empty.
    if (!cluster)
        FAIL() << "PostgreSQL is needed for this case and could not run (FLEET_SKIP_POSTGRES=1 skips it): "
               << why.toStdString();
    location = cluster->url(cluster->createDatabase());
}

// Only a connection that raw() opened is closed and removed.
void EngineTest::TearDown()
{
    if (!m_rawName.isEmpty()) {
        QSqlDatabase::database(m_rawName, false).close();
        QSqlDatabase::removeDatabase(m_rawName);
    }
}

bool EngineTest::postgres() const
{
    return QLatin1String(GetParam()) == QLatin1String("postgresql");
}

// Opened on first use under a UUID name, so connections of different tests never share a name in
// Qt's registry. Later calls return the same connection.
QSqlDatabase EngineTest::raw()
{
    if (m_rawName.isEmpty()) {
        m_rawName = QStringLiteral("raw-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
        QSqlDatabase d;
        if (postgres()) {
            QString why;
            // The PostgreSQL address is split back into host, port, user, password and database
            // with the store's own parser.
            const Store::Location l = Store::parseLocation(location, &why).value();
            d = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), m_rawName);
            d.setHostName(l.host);
            d.setPort(l.port);
            d.setUserName(l.user);
            d.setPassword(l.password);
            d.setDatabaseName(l.database);
        } else {
            d = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_rawName);
            d.setDatabaseName(location);
        }
        if (!d.open())
            ADD_FAILURE() << "raw connection: " << d.lastError().text().toStdString();
    }
    return QSqlDatabase::database(m_rawName, false);
}

bool EngineTest::setSchemaVersion(int version)
{
    QSqlQuery q(raw());
    return q.exec(postgres() ? QStringLiteral("UPDATE schema_version SET version = %1").arg(version)
                             : QStringLiteral("PRAGMA user_version = %1").arg(version));
}
