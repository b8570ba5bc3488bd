#pragma once

#include "app/cipher.h"
#include "app/configstore.h"
#include "app/endpoints.h"

#include <QString>
#include <QStringList>

// The local storage of one running console: its application folder, the configuration
// store, the endpoint settings, the string cipher and the server settings list.
// Built once at start and handed to whoever needs it.
class AppShell
{
public:
    explicit AppShell(const QString &appFolder);

    const QString &appFolder() const { return m_appFolder; }
    QString path(const QString &relative) const { return m_appFolder + relative; }

    ConfigStore &config() { return m_config; }
    const ConfigStore &config() const { return m_config; }
    Endpoints &endpoints() { return m_endpoints; }
    const Endpoints &endpoints() const { return m_endpoints; }
    const Cipher &cipher() const { return m_cipher; }
    QStringList &serverSettings() { return m_serverSettings; }

    // Process start: writes the updater program from its built-in resource, replacing the
    // old one. Skipped when this build carries no updater; failures are ignored.
    void writeUpdater();

    // The start-up steps of the main window that belong to the local storage, in order:
    // endpoints, the "DataServer" key of a new file, the working folders, the resource
    // files that are missing, the "[sys]" fix-up and the remembered user's server settings.
    void initialiseStorage();

    // The built-in files written at start only where they are missing (an edited copy is
    // never overwritten).
    struct ResourceFile
    {
        const char *name;
        const char *file;
    };
    static const ResourceFile *startupResources(int *count);

private:
    QString m_appFolder;
    ConfigStore m_config;
    Endpoints m_endpoints;
    Cipher m_cipher;
    QStringList m_serverSettings;
};
