#pragma once

#include "placetable.h"
#include "store.h"

#include "app/cipher.h"

#include <QHash>
#include <QHostAddress>
#include <QHttpServer>
#include <QObject>

#include <functional>

class PictureStore;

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

    QueryService(Store &store, const PlaceTable &places, PictureStore *pictures, const QString &cipherKey,
                 QObject *parent = nullptr);

    quint16 listen(const QHostAddress &address, quint16 port, QString *error);
    quint16 port() const { return m_port; }

    // Each numbered query is one handler; the later query issues add theirs here.
    void addQuery(const QString &queryNum, Handler handler);

    // The reply envelope: <root><resultCode>..</resultCode><msg>..</msg>payload</root>.
    static QByteArray envelope(const QString &resultCode, const QString &msg, const QString &payloadXml = QString());
    static QString escape(const QString &text);
    // "a=1&b=%C4%E3" -> {a: "1", b: "你"}: values are percent-decoded GBK ("+" is a blank).
    static QHash<QString, QString> parseQuery(const QByteArray &encodedQuery);

    // The Q001 settings list of this server (names and values with %addr/%port left in).
    static QVector<QPair<QString, QString>> serverSettings();

private:
    QHttpServerResponse handleQuery(const QHttpServerRequest &request, bool secondEndpoint);
    QHttpServerResponse handleUpload(const QHttpServerRequest &request, bool secondEndpoint);
    QHttpServerResponse handleAddress(const QHttpServerRequest &request);
    QHttpServerResponse handlePicture(const QString &fileName);
    QHttpServerResponse notServedYet(const QHttpServerRequest &request, const QString &what);

    Store &m_store;
    const PlaceTable &m_places;
    PictureStore *m_pictures;
    Cipher m_cipher;
    QHttpServer m_server;
    quint16 m_port = 0;
    QHash<QString, Handler> m_queries;
};
