/*
 * Parses query-service replies and keeps the user's server settings from the Q001 reply.
 * ReplyEnvelope::parse turns the reply text into a DOM document and, for a "root" element,
 * extracts resultCode and msg. Both apply functions use it, treat a non-empty resultCode as a
 * refusal and fill the shared entry list from the children of Setting. ServerSetting looks entries
 * up by name and expands %addr, %port and %clport from the endpoints.
 */
#include "net/queryclient.h"

#include "app/endpoints.h"
#include "app/fileutil.h"
#include "net/http.h"

ReplyEnvelope ReplyEnvelope::parse(const QString &text)
{
    ReplyEnvelope e;
    // Empty text leaves wellFormed false, so callers treat it as no reply.
    if (text.isEmpty())
        return e;
    e.wellFormed = bool(e.document.setContent(text));
    if (!e.wellFormed)
        return e;
    const QDomElement root = e.document.documentElement();
    // Only a "root" document element fills resultCode and msg; any other well-formed document
    // leaves them empty.
    e.isRoot = root.tagName().compare(QLatin1String("root"), Qt::CaseInsensitive) == 0;
    if (e.isRoot) {
        e.resultCode = root.firstChildElement(QStringLiteral("resultCode")).text();
        e.msg = root.firstChildElement(QStringLiteral("msg")).text();
    }
    return e;
}

QString ServerSettings::ExpandPlaceholders(const QString &value) const
{
    QString v = ReplaceAll(value, QStringLiteral("%addr"), m_endpoints.serverHost, false);
    v = ReplaceAll(v, QStringLiteral("%port"), QString::number(m_endpoints.queryPort), false);
    v = ReplaceAll(v, QStringLiteral("%clport"), QString::number(m_endpoints.linkPort), false);
    return v;
}

QString ServerSettings::ServerSetting(const QString &name) const
{
    // The name is matched as "name=" at the start of an entry, so "serverurladdr" does not match
    // "serverurladdr2=…"; the first match wins.
    const QString prefix = name.toLower() + QLatin1Char('=');
    for (const QString &entry : m_entries) {
        if (entry.startsWith(prefix, Qt::CaseInsensitive))
            return ExpandPlaceholders(entry.mid(prefix.size()));
    }
    return QString();
}

QString ServerSettings::q001Address(const QString &currentQueryAddress, const QString &userHex,
                                    const QString &passwordHex)
{
    return currentQueryAddress + FillTemplate(QStringLiteral("?QueryNum=Q001&UserName=%s&PassWord=%s"),
                                              {userHex, passwordHex});
}

ServerSettings::Result ServerSettings::applyLoginReply(const QString &reply, QString *message)
{
    if (reply.isEmpty())
        return Result::NoReply;
    const ReplyEnvelope e = ReplyEnvelope::parse(reply);
    // A reply that is no XML at all is treated like no reply.
    if (!e.wellFormed)
        return Result::NoReply;
    // Cleared only once the reply is well-formed, so a refusal leaves the address service list
    // empty.
    m_addressServices.clear();
    // Entries are appended to whatever the list already holds. Because ServerSetting returns the
    // first match, an older entry of the same name shadows the new one.
    if (e.isRoot) {
        if (!e.resultCode.isEmpty()) {
            if (message)
                *message = e.msg;
            return Result::Refused;
        }
        const QDomElement setting = e.root().firstChildElement(QStringLiteral("Setting"));
        for (QDomElement c = setting.firstChildElement(); !c.isNull(); c = c.nextSiblingElement()) {
            const QString n = c.tagName().toLower();
            if (n == QLatin1String("getaddrurl"))
                m_addressServices.append(c.text());
            else
                m_entries.append(n + QLatin1Char('=') + ExpandPlaceholders(c.text()));
        }
    }
    m_pictureBase = ServerSetting(QStringLiteral("serverurladdr"));
    if (m_pictureBase.isEmpty())
        m_pictureBase = QStringLiteral("http://%1:%2/dbserver/").arg(m_endpoints.serverHost).arg(m_endpoints.queryPort);
    return Result::Ok;
}

ServerSettings::Result ServerSettings::applyRefreshReply(const QString &reply, QString *message)
{
    // A refresh that gets no answer keeps the settings the login brought: emptying them would
    // leave every service address blank until the next login.
    if (reply.isEmpty())
        return Result::NoReply;
    const ReplyEnvelope e = ReplyEnvelope::parse(reply);
    if (!e.wellFormed)
        return Result::NoReply;
    // Cleared before the refusal check, so a refused refresh leaves no settings at all. Values are
    // stored unexpanded and getaddrurl is kept as an ordinary entry; ServerSetting expands
    // placeholders when a value is read.
    m_entries.clear();
    if (e.isRoot && !e.resultCode.isEmpty()) {
        if (message)
            *message = e.msg;
        return Result::Refused;
    }
    // For a non-root document, Setting is looked for under whatever the document element is.
    const QDomElement setting = e.root().firstChildElement(QStringLiteral("Setting"));
    for (QDomElement c = setting.firstChildElement(); !c.isNull(); c = c.nextSiblingElement())
        m_entries.append(c.tagName().toLower() + QLatin1Char('=') + c.text());
    return Result::Ok;
}
