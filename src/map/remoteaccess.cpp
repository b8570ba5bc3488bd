/*
 * Turns configured addresses and host patterns into anchored regular expressions and decides, for
 * each URL, whether the pages may fetch it. HostOf and TileHosts pull hosts out of configuration
 * templates, setHosts compiles patterns, and allows checks a URL's scheme and then its host. The
 * pattern list and the compiled list are replaced together under m_mutex, so hosts() and allows()
 * always see one matching set.
 */
#include "map/remoteaccess.h"

#include "app/configstore.h"

QString RemoteAccessRules::HostOf(const QString &address)
{
    // Templates are not URLs yet ("{s}", "{z}"): the host is what lies between "//" and the
    // next "/", ":" or "?".
    const QString text = address.trimmed();
    // No scheme is required: any "//" starts the host, and a text without one has no host.
    const qsizetype start = text.indexOf(QLatin1String("//"));
    if (start < 0)
        return QString();
    qsizetype end = start + 2;
    while (end < text.size() && text[end] != QLatin1Char('/') && text[end] != QLatin1Char(':')
           && text[end] != QLatin1Char('?') && text[end] != QLatin1Char('#'))
        ++end;
    QString host = text.mid(start + 2, end - start - 2);
    // Drops a "user@" prefix, keeping what follows the last "@".
    if (const qsizetype at = host.lastIndexOf(QLatin1Char('@')); at >= 0)
        host = host.mid(at + 1);
    if (host.contains(QLatin1Char('%')))
        return QString(); // a placeholder such as %addr, filled elsewhere
    return host.toLower();
}

QStringList RemoteAccessRules::TileHosts(const ConfigStore &config)
{
    QStringList hosts;
    for (int type = 0; type <= 5; ++type) {
        // Empty or placeholder templates give an empty host and are left out; a host found in
        // several templates appears once.
        const QString host = HostOf(config.ReadConfig(QStringLiteral("maptiles%1").arg(type)));
        if (!host.isEmpty() && !hosts.contains(host))
            hosts.append(host);
    }
    return hosts;
}

void RemoteAccessRules::setHosts(const QStringList &patterns)
{
    QVector<QRegularExpression> hosts;
    QStringList kept;
    for (const QString &p : patterns) {
        // Patterns are trimmed and lower-cased first, so entries that differ only in case or
        // surrounding spaces are kept once.
        const QString pattern = p.trimmed().toLower();
        if (pattern.isEmpty() || kept.contains(pattern))
            continue;
        QString expression;
        for (qsizetype i = 0; i < pattern.size(); ++i) {
            // A "{" with a later "}" becomes one label of [a-z0-9-]+; without a "}" it is escaped
            // as a literal. E.g. "{s}.b.c" matches "a.b.c" but not "x.a.b.c", since the label
            // class excludes ".".
            if (pattern[i] == QLatin1Char('{')) {
                const qsizetype close = pattern.indexOf(QLatin1Char('}'), i);
                if (close > i) {
                    expression += QStringLiteral("[a-z0-9-]+");
                    i = close;
                    continue;
                }
            }
            expression += QRegularExpression::escape(QString(pattern[i]));
        }
        kept.append(pattern);
        // anchoredPattern makes the whole host match, so a configured name does not also admit
        // longer names that contain it.
        hosts.append(QRegularExpression(QRegularExpression::anchoredPattern(expression)));
    }
    // Everything is compiled before the lock is taken; only the swap is guarded.
    QMutexLocker lock(&m_mutex);
    m_patterns = kept;
    m_hosts = hosts;
}

QStringList RemoteAccessRules::hosts() const
{
    QMutexLocker lock(&m_mutex);
    return m_patterns;
}

bool RemoteAccessRules::allows(const QUrl &url) const
{
    const QString scheme = url.scheme().toLower();
    static const QStringList local{QStringLiteral("file"), QStringLiteral("data"), QStringLiteral("blob"),
                                   QStringLiteral("qrc"), QStringLiteral("about"), QStringLiteral("maptoclient"),
                                   QStringLiteral("togpsclient")};
    if (local.contains(scheme))
        return true;
    // Any other scheme, such as ws or ftp, is refused.
    if (scheme != u"http" && scheme != u"https")
        return false;
    const QString host = url.host().toLower();
    if (host.isEmpty())
        return false;
    // The lock is held while matching so setHosts cannot replace m_hosts during the loop.
    QMutexLocker lock(&m_mutex);
    for (const QRegularExpression &re : m_hosts)
        if (re.match(host).hasMatch())
            return true;
    return false;
}
