/*
 * Builds and sends upload requests. Address joins the server's "updata" setting with the
 * enciphered credentials. Element and Document assemble the one-line XML body. Post sends that
 * body through an HttpTransport and hands the answer to Reply::parse, which reads the reply
 * envelope into a Reply.
 */
#include "net/upload.h"

#include "net/http.h"
#include "net/queryclient.h"

namespace Upload {

QString Address(const ServerSettings &settings, const QString &userHex, const QString &passwordHex,
                bool secondEndpoint)
{
    const QString base = settings.ServerSetting(QStringLiteral("updata"));
    // No "updata" setting gives no address at all, not a bare query string.
    if (base.isEmpty())
        return QString();
    return base + FillTemplate(secondEndpoint ? QStringLiteral("_xy?UserName=%s&PassWord=%s")
                                              : QStringLiteral("?UserName=%s&PassWord=%s"),
                               {userHex, passwordHex});
}

QString Document(const QString &type, const QString &body)
{
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"GBK\"?><Root><head><type>") + type
           + QStringLiteral("</type></head><body>") + body + QStringLiteral("</body></Root>");
}

QString Element(const QString &name, const QString &value)
{
    QString escaped = value.toHtmlEscaped(); // &, <, > and "
    // toHtmlEscaped leaves the apostrophe alone, so it is escaped here: a'b<c becomes
    // a&#39;b&lt;c.
    escaped.replace(QLatin1Char('\''), QLatin1String("&#39;"));
    return QLatin1Char('<') + name + QLatin1Char('>') + escaped + QLatin1String("</") + name + QLatin1Char('>');
}

Reply Reply::parse(const QString &text)
{
    Reply r;
    const ReplyEnvelope e = ReplyEnvelope::parse(text);
    // A malformed or non-Root reply yields the default Reply, with answered and ok both false.
    if (!e.wellFormed || !e.isRoot)
        return r;
    r.answered = true;
    r.resultCode = e.resultCode;
    r.msg = e.msg;
    // The number may stand beside "resultCode" or inside a record element.
    const QDomNodeList fids = e.document.elementsByTagName(QStringLiteral("fid"));
    if (!fids.isEmpty())
        r.fid = fids.at(0).toElement().text().trimmed();
    const QDomNodeList pids = e.document.elementsByTagName(QStringLiteral("pid"));
    if (!pids.isEmpty())
        r.pid = pids.at(0).toElement().text().trimmed();
    // Only the exact code 1 counts after trimming: " 1 " is success, "01" is not.
    r.ok = e.resultCode.trimmed() == QLatin1String("1");
    return r;
}

Reply Post(HttpTransport &transport, const QString &address, const QString &document, QString *error)
{
    try {
        return Reply::parse(HttpPost(transport, address, document));
    } catch (const HttpError &e) {
        if (error)
            *error = QString::fromLocal8Bit(e.what());
    } catch (const std::exception &e) {
        if (error)
            *error = QString::fromLocal8Bit(e.what());
    }
    // Reached only after an exception; the default Reply is unanswered.
    return Reply();
}

} // namespace Upload
