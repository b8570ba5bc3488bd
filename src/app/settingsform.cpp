#include "app/settingsform.h"

#include "app/configstore.h"

SettingsValues SettingsValues::load(const ConfigStore &config)
{
    SettingsValues v;
    v.serverIp = config.ReadConfig(QStringLiteral("serverip"));
    v.linkPort = config.ReadConfig(QStringLiteral("serverport"), QStringLiteral("7101"));
    v.queryPort = config.ReadConfig(QStringLiteral("dbserverport"), QStringLiteral("30001"));
    v.lanUser = config.ReadConfig(QStringLiteral("nettype"), QStringLiteral("0")).trimmed()
                == QLatin1String("1");
    return v;
}

bool SettingsValues::save(ConfigStore &config) const
{
    return config.WriteConfig(QStringLiteral("serverip"), serverIp.trimmed())
           && config.WriteConfig(QStringLiteral("serverport"), linkPort.trimmed())
           && config.WriteConfig(QStringLiteral("dbserverport"), queryPort.trimmed())
           && config.WriteConfig(QStringLiteral("nettype"), lanUser ? QStringLiteral("1")
                                                                    : QStringLiteral("0"));
}
