#pragma once

#include "map/remoteaccess.h"

#include <QWebEngineUrlRequestInterceptor>

class QWebEngineProfile;

// Holds every request of the pages to the rules of RemoteAccessRules; a refused one is
// blocked and logged once per host.
class RemoteHostFilter : public QWebEngineUrlRequestInterceptor
{
    Q_OBJECT
public:
    explicit RemoteHostFilter(QObject *parent = nullptr);

    RemoteAccessRules &rules() { return m_rules; }
    void interceptRequest(QWebEngineUrlRequestInfo &info) override;

    // Installs the filter on the profile of the map and picture pages.
    void install(QWebEngineProfile *profile);

private:
    RemoteAccessRules m_rules;
    QStringList m_refused; // hosts already logged
};
