#pragma once

#include <QObject>
#include <QProcess>
#include <QString>

// "--demo": a fleetd started beside the console on free loopback ports with its demo data in
// the application folder. The console reads the ports from fleetd's output and the demo
// login from the users file fleetd writes beside its store (readable by its owner only).
class DemoServer : public QObject
{
    Q_OBJECT
public:
    explicit DemoServer(QObject *parent = nullptr);
    ~DemoServer() override;

    // Starts `program` and waits (up to timeoutMs, serving events) for both ports.
    bool start(const QString &program, const QString &dataFolder, int timeoutMs, QString *error);
    quint16 linkPort() const { return m_linkPort; }
    quint16 httpPort() const { return m_httpPort; }
    // User name and password of the first demo user of that level, from the users file.
    bool demoLogin(int level, QString *user, QString *password) const;

    static bool ParseUserLine(const QString &line, QString *user, QString *password, int *level);

    // The last lines fleetd wrote to its error output (at most OutputTail bytes). Its output
    // is read as it comes and only this tail is kept, however long the demo runs.
    QByteArray lastOutput() const { return m_tail; }
    static constexpr qsizetype OutputTail = 16 * 1024;
    qint64 unreadOutput() const { return m_process.bytesAvailable() + m_process.bytesToWrite(); }
    // Longest line looked at while waiting for the ports.
    static constexpr qsizetype MaxLine = 4096;

private:
    void drain();

    QProcess m_process;
    QByteArray m_tail;
    QString m_usersFile;
    quint16 m_linkPort = 0;
    quint16 m_httpPort = 0;
};
