#pragma once

#include <QSqlDatabase>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

// A private PostgreSQL cluster for the tests: made with initdb in a temporary folder and
// started with pg_ctl on a free loopback port, as the unprivileged account "nobody" when
// the tests run as root (PostgreSQL refuses root). It starts on first use and stops when the
// test program ends, failed tests or not; the system's own clusters are never touched.
class PostgresCluster
{
public:
    // The cluster of this test program, started on first use; nullptr when it cannot run,
    // with the reason in *why.
    static PostgresCluster *instance(QString *why);
    // Stops the cluster if it runs (the test environment does it at the end).
    static void shutdown();

    ~PostgresCluster();

    // Restarts the server (fast shutdown: connections are cut); false when it failed.
    bool restart();
    // A new, empty database, and its address for --db (with the password, or without).
    QString createDatabase();
    QString url(const QString &database, bool withPassword = true) const;
    QString password() const { return m_password; }
    quint16 port() const { return m_port; }
    // The folder of the cluster's files (the data folder is "data" in it).
    QString folder() const { return m_dir.path(); }

private:
    PostgresCluster() = default;
    bool start(QString *why);
    bool stop();
    bool runAsOwner(const QStringList &command, QString *output, int timeoutMs);

    static QString folderTemplate();

    QTemporaryDir m_dir{folderTemplate()};
    QString m_bin;
    QString m_password;
    quint16 m_port = 0;
    bool m_running = false;
    int m_databases = 0;
};

// Store tests that run on both engines: GetParam() is "sqlite" or "postgresql". SetUp gives
// `location`, the --db value of a new store: a file in `dir`, or a new database of the test
// cluster. When PostgreSQL cannot run the PostgreSQL cases fail with the reason, unless
// FLEET_SKIP_POSTGRES=1 skips them (for a developer's machine without it).
class EngineTest : public ::testing::TestWithParam<const char *>
{
protected:
    void SetUp() override;
    void TearDown() override;
    bool postgres() const;
    // A connection of the test's own to the store, for what tests do behind its back.
    QSqlDatabase raw();
    // Sets the schema version the way the store keeps it.
    bool setSchemaVersion(int version);

    QTemporaryDir dir;
    QString location;

private:
    QString m_rawName;
};

#define FLEET_INSTANTIATE_ENGINES(suite)                                                                     \
    INSTANTIATE_TEST_SUITE_P(Engines, suite, ::testing::Values("sqlite", "postgresql"),                      \
                             [](const ::testing::TestParamInfo<const char *> &info) { return std::string(info.param); })
