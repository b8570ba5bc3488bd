/*
 * Converts between the configuration keys and the fields of the settings dialog. load reads four
 * keys with defaults. problem checks the fields in order and reports the first bad one. save
 * writes all four, trimmed, in one writeValues call under "sys".
 */
#include "app/settingsform.h"

#include "app/configstore.h"
#include "app/endpoints.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QRegularExpression>

SettingsValues SettingsValues::load(const ConfigStore &config, const QString &serverInUse)
{
    SettingsValues v;
    v.serverIp = config.ReadConfig(QStringLiteral("serverip"));
    // An empty or missing "serverip" shows the server in use instead.
    if (v.serverIp.isEmpty())
        v.serverIp = serverInUse;
    v.linkPort = config.ReadConfig(QStringLiteral("serverport"), QStringLiteral("7101"));
    v.queryPort = config.ReadConfig(QStringLiteral("dbserverport"), QStringLiteral("30001"));
    // Only "1", after trimming, marks a LAN user: " 1 " counts, but "yes" and "2" do not.
    v.lanUser = config.ReadConfig(QStringLiteral("nettype"), QStringLiteral("0")).trimmed()
                == QLatin1String("1");
    return v;
}

QString SettingsValues::problem() const
{
    // Labels of letters, digits and "-", joined by dots; or an IP address.
    static const QRegularExpression hostName(
        QStringLiteral("^(?=.{1,253}$)[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?(?:\\.[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?)*$"));
    const QString host = serverIp.trimmed();
    // A host fails only when both the name pattern and QHostAddress reject it. The pattern allows
    // at most 253 characters and labels of 1 to 63 characters that neither start nor end with "-":
    // "gps.a-1.cn" passes, "-a.cn" fails.
    if (!hostName.match(host).hasMatch() && QHostAddress(host).isNull())
        return QCoreApplication::translate("SettingsForm", "IP地址不正确，请输入服务器的IP地址或域名！");
    // A negative ParsePort result marks a port text that was refused; the link port is checked
    // before the query port.
    if (ParsePort(linkPort.trimmed()) < 0)
        return QCoreApplication::translate("SettingsForm", "GPS端口不正确，请输入1到65535之间的数字！");
    if (ParsePort(queryPort.trimmed()) < 0)
        return QCoreApplication::translate("SettingsForm", "查询端口不正确，请输入1到65535之间的数字！");
    return QString();
}

bool SettingsValues::save(ConfigStore &config) const
{
    // The values are trimmed here, as in problem(), so what was checked is what gets stored.
    return config.writeValues(QStringLiteral("sys"),
                              {{QStringLiteral("serverip"), serverIp.trimmed()},
                               {QStringLiteral("serverport"), linkPort.trimmed()},
                               {QStringLiteral("dbserverport"), queryPort.trimmed()},
                               {QStringLiteral("nettype"), lanUser ? QStringLiteral("1") : QStringLiteral("0")}});
}
