#pragma once

#include "link/authenticator.h"
#include "logbudget.h"
#include "sim/simulator.h"
#include "store/store.h"
#include "link/visibility.h"

#include "app/cipher.h"
#include "terminal/jt808types.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QObject>

#include <optional>
#include <QPointer>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTimer>
#include <QVector>

#include <functional>
#include <memory>

class QTcpSocket;
class PictureStore;
class TerminalServer;

// The link server: consoles connect over TCP, log in with "$WGX,LOGIN" (or "CS_RELOGIN",
// "CS_LOGINGETINFO"), receive their vehicle list ("CS_INFO" ... "CS_LOGINEND") and then the
// position reports of their vehicles, and send commands that the simulated terminals answer.
//
// Everything runs on the thread that owns the server (fleetd's main thread) with
// non-blocking sockets. Each console has a bounded send backlog: a console that does not
// read fast enough is disconnected with a log entry instead of growing an unbounded queue
// or slowing the others down.
class LinkServer : public QObject
{
    Q_OBJECT

public:
    struct Settings
    {
        QString cipherKey = QLatin1String(kDefaultCipherKey);
        qsizetype maxLineBytes = 64 * 1024;
        qint64 maxBacklogBytes = 16 * 1024 * 1024;
        // Before a login a console is answered only with refusals: its unsent output is
        // bounded much lower, it may send a few lines only and must log in in time.
        qint64 maxBacklogBeforeLogin = 64 * 1024;
        int maxLinesBeforeLogin = 8;
        int loginTimeoutMs = 30000;
        int maxLoginFailures = 5;
        // Log entries caused by one connection's lines, per second; the rest are counted
        // and reported in one line.
        int maxLogEntriesPerSecond = 20;
        int maxConnections = 256;
        int maxConnectionsPerAddress = 16;
        int pictureDelayMs = 2000;
        // Share (0 to 1) of photo requests that fail with "SC_GETPIC_ERROR", drawn from a
        // generator seeded with photoSeed so a run can be repeated.
        double photoFailureRate = 0;
        quint32 photoSeed = 1;
        // Seconds between the station checks sent to every logged-in console (0: none).
        int stationCheckIntervalSec = 0;
        // How long a command waits for a real terminal's answer before the consoles are told
        // that none came.
        int terminalAnswerTimeoutMs = 30000;
    };

    // Fences one terminal watches at most (CS_SETAREAS).
    static constexpr int kMaxFencesPerTerminal = 64;

    LinkServer(Store &store, Authenticator &auth, Simulator &simulator, PictureStore *pictures,
               const Settings &settings, QObject *parent = nullptr);
    ~LinkServer() override;

    // Listens; returns the port, or 0 with the reason in *error.
    quint16 listen(const QHostAddress &address, quint16 port, QString *error);
    quint16 port() const { return m_server.serverPort(); }
    int sessionCount() const;

    // The lines of a user's vehicle list, without line ends, in the order they are sent.
    QVector<QByteArray> vehicleListLines(const Store::User &user) const;
    // Which terminals (indexes of the simulator) the user may see.
    QVector<bool> visibleTerminals(const Store::User &user) const;
    // The vehicle list line of one terminal: "CS_INFO" and the 25 fields of the console's
    // vehicle model.
    QByteArray vehicleLine(int index) const;
    // The company line of the vehicle list: "CS_INFO id,parent,name,sortkey".
    QByteArray companyLine(const Store::Company &c) const;
    // Lines of the vehicle list sent in one piece to the socket at a login.
    static constexpr int kVehicleListPieceLines = 512;

    // The company tree changed in the store (company editor). A company added, renamed or
    // moved is sent as its company line to every logged-in console whose list holds it now,
    // followed by the lines of the vehicles a move brought into the console's view (and the
    // reports of those it took out stop); a removed one is only forgotten (the console that
    // removed it drops it itself, the others at their next login).
    void companyListed(int companyId);
    void companyRemoved(int companyId);

    // The vehicle editor changed a vehicle in the store. A new vehicle gets a simulated
    // terminal; every logged-in console that may see the vehicle now gets its vehicle line
    // first, and from then on its reports; a console that may no longer see it stops getting
    // them. Who may see it follows the console's login: its user's role and company then, and
    // its vehicle set as it was then, with the company tree as it is now.
    void vehicleSaved(int vehicleId);
    // A removed vehicle's terminal stops reporting (its slot stays retired).
    void vehicleRemoved(int vehicleId);
    // A removed user's consoles are disconnected.
    void userRemoved(int userId);

    // The vehicles' real terminals: commands to a vehicle whose terminal is connected go to
    // it over the terminal protocol, and its answers come back to the consoles.
    // Without the simulation, every terminal command goes that way (a terminal never connected
    // is off line); with it, those of the vehicles whose terminal took over.
    void setTerminals(TerminalServer *terminals, bool simulated)
    {
        m_terminals = terminals;
        m_simulated = simulated;
    }
    // A real terminal went off line (or, in a cluster, a vehicle on another node did).
    void terminalOffline(int index);
    // Reports of vehicles another node of the cluster drives, their state already applied to
    // the simulator: sent to the consoles that may see them, as the simulator's own are.
    void relayReports(const QVector<Simulator::Report> &reports) { onReports(reports); }
    // A real terminal answered the message with this flow number.
    void terminalAnswered(int index, quint16 flow, quint16 messageId, quint8 result);
    // Another message of a real terminal (its body checked by the terminal server): a parameter
    // answer, a camera answer, a photo, a driver's identity.
    void terminalMessage(int index, quint16 messageId, quint16 flow, const QByteArray &body,
                         Jt808::Edition edition);

Q_SIGNALS:
    // A terminal reported at a command (or when it was added), outside the simulator's
    // rounds: the position belongs to the history.
    void positionReported(const Store::Position &position);
    // A driver's card was read by a terminal: the event belongs to the history.
    void driverCardRead(const Store::DriverCardEvent &event);
    // An entry of the operation log (logins, logouts, commands) for the store.
    void operationLogged(const Store::OpLogEntry &entry);
    // A console was dropped because its send backlog passed the bound.
    void slowConsoleDropped(const QString &peer);
    // A connection was refused or closed by one of the bounds before a login.
    void connectionRefused(const QString &peer, const QString &why);

private:
    class Session;
    friend class Session;

    void onNewConnection();
    void onReports(const QVector<Simulator::Report> &reports);
    void onOffline(int index);
    void onDriverCard(int index, const QString &driver, const QString &card);
    // A driver's card read: the history and the consoles (SC_DRIVERINFO).
    void announceDriverCard(int index, const QString &driver, const QString &card, const QDateTime &when);
    void handleLine(Session *s, const QByteArray &raw);
    // "$WGX,LOGIN" and "CS_LOGINGETINFO" are answered with the login reply and the vehicle
    // list; "CS_RELOGIN" (a console back after a network blip, its fleet still on screen) only
    // with "SC_OK", after which its reports resume. A refused relogin is answered with
    // "CS_LOGINREPLAY 1" and the link is closed.
    enum class LoginKind { Login, Relogin };
    void handleLogin(Session *s, const QStringList &fields, LoginKind kind);
    void finishLogin(Session *s, const QString &user, Authenticator::Outcome outcome, const Store::User &u,
                     LoginKind kind);
    // One call of a link command, as the handler gets it.
    struct Call
    {
        Session *s;
        QString name;
        QStringList fields;
        int index = -1; // the terminal, for terminal commands
        qint64 now = 0;
    };
    struct Command
    {
        bool terminal = false; // the first field names a terminal the user must be allowed to command
        int minFields = 0;     // fields the handler may read without checking (the terminal included)
        QString fewFields;     // the reason given when there are fewer
        std::function<void(const Call &)> run;
    };
    void addCommands();
    void handleCommand(Session *s, const QString &name, const QStringList &fields);
    void malformed(const Call &c, const QString &why);
    void replay(int index, const QString &text);
    void sendToWatchers(int index, const QByteArray &line);
    void send(Session *s, const QByteArray &line);
    void refuse(Session *s, const QString &reason);
    void dropIfBacklogged(Session *s);
    void readLines(Session *s);
    void closeSession(Session *s, const QString &why);
    bool mayLog(Session *s);
    void removeSession(Session *s);
    QString plateOf(int index) const;
    void reloadCompanies();
    // The companies the user's vehicle list holds (ignored for administrators, who get every
    // company): its own company and those below it, and the companies of the vehicles it sees
    // with their ancestors.
    QSet<int> listedCompanies(const Store::User &user, const QVector<bool> &visible) const;
    QVector<bool> visibleTerminals(const Visibility &rule) const;
    // The vehicle list of a user line by line, as text (GBK-encoded when sent), in order.
    void forEachVehicleListLine(const Store::User &user,
                                const std::function<void(const QString &)> &take) const;
    // `times`, when given, keeps the GPS time texts already written, by second.
    QString vehicleLineText(int index, QHash<qint64, QString> *times = nullptr) const;
    static QString gpsTimeText(const Simulator::Terminal &t, QHash<qint64, QString> *times);
    QString companyLineText(const Store::Company &c) const;
    void sendStationChecks();

    Store &m_store;
    Authenticator &m_auth;
    // Entries caused by clients (connections, refusals, failed logins) of all clients together.
    LogBudget m_connectionLog;
    Simulator &m_simulator;
    PictureStore *m_pictures;
    Settings m_settings;
    QRandomGenerator m_photoRng{m_settings.photoSeed}; // after m_settings, which seeds it
    Cipher m_cipher;
    QTimer m_stationCheckTimer;
    int m_lastStationCheck = 0;
    QTcpServer m_server;
    QVector<Session *> m_sessions;
    QHash<QHostAddress, int> m_perAddress;
    QElapsedTimer m_clock; // for the log rate of each connection
    QVector<Store::Company> m_companies;
    QHash<int, int> m_companyIndex; // company id -> position in m_companies
    QVector<Store::Vehicle> m_vehicles; // same order as the simulator's terminals
    QHash<int, int> m_vehicleIndex;     // vehicle id -> terminal index
    QHash<QString, Command> m_commands;
    // A command a real terminal has not answered yet: what to tell the consoles then.
    struct Pending
    {
        int index = -1;
        quint16 messageId = 0;
        QString what; // the command's name in the answer texts
        QString done; // what the consoles are told when the terminal took it
        // A command sent as several messages (fences of several shapes): the consoles are told
        // once, when the last one was taken or the first one failed. The count of messages not
        // answered yet, -1 once the consoles were told.
        std::shared_ptr<int> group;
        QPointer<QObject> asker; // the console that asked for the terminal's parameters
        int channel = -1;        // a photo: the console's camera channel
    };
    // A command's outcome told to the consoles: done, or failed for the reason.
    void settle(const Pending &p, const QString &failure = QString());
    // The fence orders of the consoles, checked (malformed() when they are not) and applied to
    // the store and the simulated terminal alike.
    struct FenceOrder
    {
        QString kind; // "0" assign, "3" remove
        QVector<int> ids;
        QString list;
    };
    std::optional<FenceOrder> fenceOrder(const Call &c);
    bool applyFenceOrder(const Call &c, const FenceOrder &order);
    static QString fenceOrderDone(const FenceOrder &order);
    struct AreaOrder
    {
        int areaNo = 0;
        QChar kind; // 'O' no leaving, 'I' no entering, 'D' cancel
        Fencing::Box box;
        int trigger = 0;
    };
    std::optional<AreaOrder> areaOrder(const Call &c);
    void applyAreaOrder(const Call &c, const AreaOrder &order);
    static QString areaOrderDone(const AreaOrder &order);
    // A fence or area order to a real terminal, as the messages of the shapes it touches; false
    // when the fences cannot be written for the terminal (the console was told).
    bool sendFenceOrder(const Call &c, const FenceOrder &order);
    bool sendAreaOrder(const Call &c, const AreaOrder &order);
    // Sends the messages of one command and waits for all their answers.
    void expectAll(const Call &c, const QList<QPair<quint16, QByteArray>> &messages, const QString &what,
                   const QString &done);
    void storeTerminalPicture(int index, const QByteArray &body, Jt808::Edition edition);
    // One log entry per terminal and minute for what a terminal sent wrong.
    bool mayLogTerminal(int index);
    QHash<int, qint64> m_terminalLogAt; // vehicle id -> time of its last entry (m_clock)
    TerminalServer *m_terminals = nullptr;
    bool m_simulated = true;
    QHash<QPair<int, quint16>, Pending> m_pending; // (vehicle, flow) -> command
    // Sends a terminal command to a real terminal; false when it refused the console.
    void externalCommand(const Call &c);
    void expect(int index, std::optional<quint16> flow, quint16 messageId, const QString &what, const Call &c,
                const QString &done = QString());
    void expect(const Call &c, std::optional<quint16> flow, Pending p);
};
