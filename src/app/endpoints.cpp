/*
 * Builds the endpoint settings. defaults puts the build's host and port 30001 into the query and
 * upload addresses. LoadEndpoints replaces them from config.properties only when every key it
 * needs is present and holds a valid port.
 */
#include "app/endpoints.h"

#include "app/configstore.h"

#ifndef FLEET_DEFAULT_SERVER_HOST
#define FLEET_DEFAULT_SERVER_HOST "127.0.0.1"
#endif

QString Endpoints::defaultServerHost()
{
    return QStringLiteral(FLEET_DEFAULT_SERVER_HOST);
}

Endpoints Endpoints::defaults(const QString &appFolder)
{
    Endpoints e;
    e.serverHost = defaultServerHost();
    e.queryAddress = QStringLiteral("http://%1:30001/dbserver/QueryServer").arg(e.serverHost);
    e.uploadAddress = QStringLiteral("http://%1:30001/dbserver/up").arg(e.serverHost);
    e.currentQueryAddress = e.queryAddress;
    e.queryPort = 0;
    e.linkPort = 7101;
    e.appFolder = appFolder;
    return e;
}

int ParsePort(const QString &text)
{
    // Five characters are enough for 65535, and the cap keeps value within int range.
    if (text.isEmpty() || text.size() > 5)
        return -1;
    int value = 0;
    for (QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return -1;
        value = value * 10 + (c.unicode() - '0');
    }
    // Example: "0" and "70000" give -1; "08080" gives 8080.
    return value >= 1 && value <= 65535 ? value : -1;
}

void LoadEndpoints(const ConfigStore &config, Endpoints &endpoints)
{
    const QString serverIp = config.ReadConfig(QStringLiteral("serverip")).trimmed();
    const QString dbServerPort = config.ReadConfig(QStringLiteral("dbserverport")).trimmed();
    if (serverIp.isEmpty() || dbServerPort.isEmpty())
        return;
    const int queryPort = ParsePort(dbServerPort);
    if (queryPort < 0)
        return;
    int linkPort = queryPort;
    const QString serverPort = config.ReadConfig(QStringLiteral("serverport")).trimmed();
    if (!serverPort.isEmpty()) {
        linkPort = ParsePort(serverPort);
        if (linkPort < 0)
            return;
    }
    // All fields change together, and only after every check has passed, so a bad key never leaves
    // a half-updated set.
    endpoints.serverHost = serverIp;
    endpoints.queryPort = queryPort;
    endpoints.linkPort = linkPort;
    // The addresses keep the port text as typed: "08080" stays "08080" here while queryPort is
    // 8080.
    endpoints.queryAddress = QStringLiteral("http://%1:%2/dbserver/QueryServer").arg(serverIp, dbServerPort);
    endpoints.uploadAddress = QStringLiteral("http://%1:%2/dbserver/up").arg(serverIp, dbServerPort);
    endpoints.currentQueryAddress = endpoints.queryAddress;
}
