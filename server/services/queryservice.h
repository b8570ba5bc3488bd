#pragma once

#include "link/authenticator.h"
#include "http/httpserver.h"
#include "sim/placetable.h"
#include "store/store.h"

#include "app/cipher.h"

#include <QDomElement>
#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QThreadPool>

#include <functional>

class PictureStore;
class QueryPool;

// The HTTP side of fleetd: the query service ("/dbserver/QueryServer" and its "_xy" twin,
// numbered queries with "QueryNum"), uploads, the address service and the pictures.
// Every query checks the enciphered credentials it carries. Replies are GBK; XML replies
// declare encoding="GBK".
class QueryService : public QObject
{
    Q_OBJECT

public:
    // A parsed request: parameters decoded from percent-encoded GBK, and the user the
    // credentials name (checked before a handler runs).
    struct Request
    {
        QHash<QString, QString> params;
        Store::User user;
        bool secondEndpoint = false;
    };
    using Handler = std::function<QByteArray(const Request &)>;
    // An upload: the document's "body" element and the user; returns the reply document.
    // The user is the handler's own copy (a save may make the authenticator forget it).
    using UploadHandler = std::function<QByteArray(const QDomElement &body, Store::User user)>;
    // Drives a terminal (by its number) through a fence; false with the reason in *msg.
    using DriveThrough = std::function<bool(const QString &terminal, int fenceId, QString *msg)>;

    // Bounds of the history and statistics services: a longer range is refused, a longer
    // answer is cut there and says so in its "msg".
    static constexpr int kMaxTrackDays = 10;
    static constexpr int kMaxTrackPoints = 200000;
    static constexpr int kMaxAlarmDays = 31;
    static constexpr int kMaxAlarmRows = 200000;
    static constexpr int kMaxMileageRows = 400000;
    static constexpr int kMaxMileageMonths = 36;
    static constexpr int kMaxPictures = 2000;
    static constexpr int kMaxLogRows = 200000;

    QueryService(Store &store, Authenticator &auth, const PlaceTable &places, PictureStore *pictures,
                 const QString &cipherKey, const HttpServer::Limits &limits = HttpServer::Limits(),
                 QObject *parent = nullptr);

    quint16 listen(const QHostAddress &address, quint16 port, QString *error);
    quint16 port() const { return m_port; }

    // Each numbered query is one handler; the later query issues add theirs here. Replies are
    // XML unless another content type is given.
    void addQuery(const QString &queryNum, Handler handler, const QByteArray &contentType = QByteArray());
    // Each upload type is one handler, on both upload endpoints.
    void addUpload(const QString &type, UploadHandler handler);
    // A numbered query that reads much of the store: run on the query pool, against the
    // worker's own connection, when one is set.
    using HeavyHandler = std::function<QByteArray(const Request &, Store &)>;
    void addHeavyQuery(const QString &queryNum, HeavyHandler handler,
                       const QByteArray &contentType = QByteArray());
    // fleetd runs the heavy queries on a pool of their own, so the event loop never waits for
    // one; without a pool (tests that need no threads) they run at once.
    void setQueryPool(QueryPool *pool) { m_pool = pool; }
    // The fleet side of the drive-through service ("/dbserver/DriveThrough").
    void setDriveThrough(DriveThrough drive) { m_driveThrough = std::move(drive); }

    // Who may change fences and annotations: administrators (level 1) and managers (level 2);
    // operators (level 3) only monitor.
    static bool mayEdit(const Store::User &user) { return user.level == 1 || user.level == 2; }
    // Bounds of the company-wide records.
    static constexpr int kMaxFences = 10000;
    static constexpr int kMaxAnnotations = 100000;
    static constexpr int kMaxCompanies = 10000;
    static constexpr int kMaxVehicles = 200000;
    static constexpr int kMaxUsers = 10000;
    static constexpr int kMaxMacs = 100000;

    // The reply envelope: <root><resultCode>..</resultCode><msg>..</msg>payload</root>.
    static QByteArray envelope(const QString &resultCode, const QString &msg, const QString &payloadXml = QString());
    static QString escape(const QString &text);
    // Text that cannot be stored, shown or sent on: control characters, or what the GBK decoder
    // could not read (a raw 0xFF byte). Every text field of an upload is checked with it.
    static bool hasInvalidCharacters(const QString &text);
    // "a=1&b=%C4%E3" -> {a: "1", b: "你"}: values are percent-decoded GBK ("+" is a blank).
    static QHash<QString, QString> parseQuery(const QByteArray &encodedQuery);

    // The Q001 settings list of this server (names and values with %addr/%port left in).
    static QVector<QPair<QString, QString>> serverSettings();
    // The alarm types of QA013: code and name.
    static QVector<QPair<QString, QString>> alarmTypes();

    // The upload body "N=encode(V)" as the document it carries: the part before the first "="
    // as it is, the rest percent-decoded.
    static QByteArray uploadDocument(const QByteArray &body);
    // The "head/type" of an upload document, read by a bounded pass that builds nothing: empty
    // text with *error set when it does not read, or nests deeper than kMaxUploadDepth.
    static QString uploadType(const QByteArray &document, QString *error);
    // No upload document nests deeper than Root/body/row/value; a few levels more are tolerated.
    static constexpr int kMaxUploadDepth = 8;
    // Who may send an upload of a type at all, before its document is read: the refusal, or
    // empty text. The record-level rules (which company, which user) are the handler's.
    static QString uploadRefusal(const QString &type, const Store::User &user);

    HttpServer &http() { return m_server; }
    // The reply limits of the track and alarm services (tests make them small).
    void setReplyLimits(int trackPoints, int alarmRows)
    {
        m_maxTrackPoints = trackPoints;
        m_maxAlarmRows = alarmRows;
    }

Q_SIGNALS:
    // A fence was saved (new or changed) or removed through an upload.
    void fenceSaved(const Fencing::Fence &fence);
    void fenceRemoved(int fenceId);
    // A company was added, renamed or moved to another parent through an upload.
    void companyListed(int companyId);
    // A company was removed through an upload.
    void companyRemoved(int companyId);
    // A vehicle was added or changed, or removed, through an upload.
    void vehicleSaved(int vehicleId);
    void vehicleRemoved(int vehicleId);
    // A user was added or changed (its password, role, company or vehicle set), or removed,
    // through an upload.
    void userSaved(int userId);
    void userRemoved(int userId);

private:
    using HttpRequest = HttpServer::Request;
    using HttpResponse = HttpServer::Response;
    using Responder = HttpServer::Responder;

    // Runs next with the user the request's credentials name, or answers the refusal.
    void withUser(const HttpRequest &request, const QHash<QString, QString> &params, const QString &what,
                  const Responder &respond, std::function<void(Store::User)> next);
    void handleQuery(const HttpRequest &request, bool secondEndpoint, const Responder &respond);
    // Runs work against a store (the pool's, or this service's own at once) and answers with
    // its document; a user who has queries running waits for them, and is told so by
    // `refusal`'s document.
    void runHeavy(const Store::User &user, std::function<QByteArray(Store &)> work,
                  std::function<QByteArray(const QString &msg)> refusal, const QByteArray &contentType,
                  const Responder &respond);
    void handleUpload(const HttpRequest &request, bool secondEndpoint, const Responder &respond);
    // An upload as its reading thread left it: the type, a fault of the document, the refusal
    // of the type for this user, or the document.
    struct ParsedUpload;
    void finishUpload(const ParsedUpload &parsed, const QString &peer, const Responder &respond,
                      const Store::User &user);
    HttpResponse handleAddress(const HttpRequest &request);
    HttpResponse handlePicture(const HttpRequest &request);
    // Geofences and annotations (fenceservice.cpp).
    void addFenceServices();
    void handleDriveThrough(const HttpRequest &request, const Responder &respond);
    // The company editor's load, save and delete (companyservice.cpp).
    void addCompanyServices();
    // The vehicle editor's load, save and delete (vehicleservice.cpp).
    void addVehicleServices();
    // Users, vehicle sets, MAC addresses and the alarm texts of the options (userservice.cpp).
    void addUserServices();
    // History and statistics (reportservice.cpp).
    void addReportServices();
    void handleHistory(const HttpRequest &request, const Responder &respond);
    void handleAlarmStats(const HttpRequest &request, const Responder &respond);
    // Mileage, pictures, driver cards and the operation log (statservice.cpp).
    void addStatServices();
    QByteArray mileageReply(const Request &request, Store &store);
    QByteArray pictureReply(const Request &request, Store &store);
    QByteArray userListReply(const Request &request);
    QByteArray opLogReply(const Request &request, Store &store);
    void handleDriverCards(const HttpRequest &request, const Responder &respond);

    Store &m_store;
    Authenticator &m_auth;
    const PlaceTable &m_places;
    PictureStore *m_pictures;
    Cipher m_cipher;
    HttpServer m_server;
    quint16 m_port = 0;
    QHash<QString, Handler> m_queries;
    QHash<QString, HeavyHandler> m_heavyQueries;
    QueryPool *m_pool = nullptr;
    QHash<QString, QByteArray> m_queryTypes; // content types other than XML
    QHash<QString, UploadHandler> m_uploads;
    DriveThrough m_driveThrough;
    int m_maxTrackPoints = kMaxTrackPoints;
    int m_maxAlarmRows = kMaxAlarmRows;
    // Reads upload documents off the event loop (one at a time: the HTTP server's connection
    // bound is the bound of what waits).
    QThreadPool m_parsers;
};
