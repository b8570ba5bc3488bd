/*
 * Blocks each page request that RemoteAccessRules refuses, warning once for each scheme and host.
 */
#include "map/remotehostfilter.h"

#include <QWebEngineProfile>
#include <QWebEngineUrlRequestInfo>

RemoteHostFilter::RemoteHostFilter(QObject *parent) : QWebEngineUrlRequestInterceptor(parent) {}

void RemoteHostFilter::interceptRequest(QWebEngineUrlRequestInfo &info)
{
    const QUrl url = info.requestUrl();
    if (m_rules.allows(url))
        return;
    info.block(true);
    const QString host = url.scheme() + QStringLiteral("://") + url.host();
    // http and https of one host are logged separately; after 100 entries, refusals are still
    // blocked but no longer logged.
    if (!m_refused.contains(host) && m_refused.size() < 100) {
        m_refused.append(host);
        qWarning("pages: a request to %s was refused (not a configured tile, picture or server host)",
                 qPrintable(host));
    }
}

void RemoteHostFilter::install(QWebEngineProfile *profile)
{
    profile->setUrlRequestInterceptor(this);
}
