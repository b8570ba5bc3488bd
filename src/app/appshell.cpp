#include "app/appshell.h"

#include "app/appfolder.h"
#include "app/appinfo.h"
#include "app/resources.h"
#include "app/usersettings.h"
#include "map/mappages.h"

#include <QFile>

namespace {

const AppShell::ResourceFile kStartupResources[] = {
    {"pichtm", "res/Show.html"},
    {"picjs", "res/js/show.js"},
    {"picimg", "res/images/bg.jpg"},
    {"piccss", "res/css/style.css"},
    {"soundfile", "sound/alarm.wav"},
};

QString withSlash(QString path)
{
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    return path;
}

} // namespace

AppShell::AppShell(const QString &appFolder)
    : m_appFolder(withSlash(appFolder)),
      m_config(m_appFolder + QStringLiteral("config.properties")),
      m_endpoints(Endpoints::defaults(m_appFolder)),
      m_cipher(Cipher::fromConfig(m_config))
{
}

const AppShell::ResourceFile *AppShell::startupResources(int *count)
{
    *count = int(std::size(kStartupResources));
    return kStartupResources;
}

void AppShell::writeUpdater()
{
    const QString type = QLatin1String(kResourceType);
    if (!HasResource(QStringLiteral("update"), type))
        return;
    // The first start of an installed console comes before its folder exists.
    EnsureFolder(m_appFolder);
    const QString file = path(QLatin1String(kUpdaterFileName));
    if (ExtractResource(QStringLiteral("update"), type, file))
        QFile::setPermissions(file, QFile::permissions(file) | QFile::ExeOwner | QFile::ExeGroup
                                        | QFile::ExeOther);
}

void AppShell::initialiseStorage()
{
    EnsureFolder(m_appFolder);
    LoadEndpoints(m_config, m_endpoints);
    m_endpoints.currentQueryAddress = m_endpoints.queryAddress;
    if (!m_config.exists())
        m_config.WriteConfig(QStringLiteral("DataServer"), m_endpoints.queryAddress);

    for (const QString &folder : WorkingFolders())
        EnsureFolder(path(folder));

    const QString type = QLatin1String(kResourceType);
    for (const ResourceFile &r : kStartupResources) {
        const QString file = path(QLatin1String(r.file));
        if (!QFile::exists(file))
            ExtractResource(QLatin1String(r.name), type, file);
    }

    m_config.FixUpSectionHeader();
    // Read again after the fix-up: in a file without its "[sys]" line the key only counts
    // from now on, and it must be the same key at every start.
    m_cipher = Cipher::fromConfig(m_config);

    const QString rememberedUser = m_config.ReadConfig(QStringLiteral("username")).trimmed();
    if (!rememberedUser.isEmpty()) {
        if (const std::optional<QString> user = m_cipher.decryptText(rememberedUser))
            UserSettingsFiles(m_appFolder, m_cipher).LoadUserSettings(*user, m_serverSettings);
        else
            qWarning("config: the remembered user does not decipher with the key in use (cipherkey)");
    }

    // The map pages: the container "map" into res/map/ (rewritten at every start), then the
    // alarm icon "ALARMGIF" where it is missing.
    InstallMapPages(m_appFolder, m_config);
}
