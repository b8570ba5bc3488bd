#pragma once

#include <QMutex>
#include <QRegularExpression>
#include <QStringList>
#include <QUrl>
#include <QVector>

class ConfigStore;

// Which addresses the map and picture pages may load. The pages are local files that show text
// from outside; whatever slipped through into them must not be able to send anything to a
// host of its choosing. Local content (files, data, the callback schemes) is always allowed;
// http and https only to the hosts the console was configured with: the tile hosts of
// "maptiles0" to "maptiles5", the server and the picture hosts of the server settings.
class RemoteAccessRules
{
public:
    // Host patterns: a name or address, where "{...}" (the tile templates' "{s}") stands
    // for one label of letters, digits and "-". Case does not matter.
    void setHosts(const QStringList &patterns);
    QStringList hosts() const;
    bool allows(const QUrl &url) const;

    // The host of each "maptiles0" to "maptiles5" template.
    static QStringList TileHosts(const ConfigStore &config);
    // The host of an address or address template ("http://%addr:%port/x" has none).
    static QString HostOf(const QString &address);

private:
    mutable QMutex m_mutex;
    QStringList m_patterns;
    QVector<QRegularExpression> m_hosts;
};
