#pragma once

#include <QDomDocument>
#include <QString>
#include <QStringList>

struct Endpoints;

// The reply envelope of the query service: document element "root" (letter case ignored)
// with "resultCode" and "msg"; other children carry the payload.
struct ReplyEnvelope
{
    bool wellFormed = false;
    bool isRoot = false;
    QString resultCode;
    QString msg;
    QDomDocument document;

    static ReplyEnvelope parse(const QString &text);
    QDomElement root() const { return document.documentElement(); }
};

// The user's server settings (name=value, names lower-cased, first one wins), the address
// service list and the picture base address, all from Q001.
class ServerSettings
{
public:
    // `entries` is the list the settings live in (the application shell keeps it).
    ServerSettings(const Endpoints &endpoints, QStringList &entries) : m_endpoints(endpoints), m_entries(entries) {}

    QStringList &entries() { return m_entries; }
    const QStringList &entries() const { return m_entries; }
    const QStringList &addressServices() const { return m_addressServices; }
    const QString &pictureBaseAddress() const { return m_pictureBase; }
    void clear() { m_entries.clear(); }

    // Value of the first setting of that name (ignoring case), placeholders expanded.
    QString ServerSetting(const QString &name) const;
    // "%addr" -> server host, "%port" -> query port, "%clport" -> link port (ignoring case).
    QString ExpandPlaceholders(const QString &value) const;

    enum class Result { Ok, NoReply, Refused };
    // Applies a Q001 reply as the login does; `message` gets the "msg" of a refusal.
    Result applyLoginReply(const QString &reply, QString *message);
    // Applies a Q001 reply as RefreshServerSettings does (raw values, getaddrurl included).
    Result applyRefreshReply(const QString &reply, QString *message);

    // The Q001 request address for these credentials (already enciphered).
    static QString q001Address(const QString &currentQueryAddress, const QString &userHex, const QString &passwordHex);

private:
    const Endpoints &m_endpoints;
    QStringList &m_entries;
    QStringList m_addressServices;
    QString m_pictureBase;
};
