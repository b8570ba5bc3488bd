/*
 * Covers LoadEndpoints and ParsePort. Each table case writes serverip, dbserverport and serverport
 * through a ConfigStore in a fresh folder, loads them into Endpoints::defaults(), and checks the
 * host, both ports and the derived addresses. A missing host, a missing or bad query port, or a
 * bad link port keeps every default. An empty link port takes the query port instead.
 */
#include "app/configstore.h"
#include "app/endpoints.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

namespace {

struct Case
{
    const char *name;
    const char *serverip;
    const char *dbserverport;
    const char *serverport;
    const char *host;
    int queryPort;
    int linkPort;
    const char *queryAddress;
};

// The fall-back case also shows that blanks around the values are trimmed.
const Case kCases[] = {
    {"all set", "10.0.0.5", "30005", "7105", "10.0.0.5", 30005, 7105,
     "http://10.0.0.5:30005/dbserver/QueryServer"},
    {"link port falls back to the query port", " 10.0.0.5 ", " 30005 ", "", "10.0.0.5", 30005, 30005,
     "http://10.0.0.5:30005/dbserver/QueryServer"},
    {"no host keeps the defaults", "", "30005", "7105", "127.0.0.1", 0, 7101,
     "http://127.0.0.1:30001/dbserver/QueryServer"},
    {"no query port keeps the defaults", "10.0.0.5", "", "7105", "127.0.0.1", 0, 7101,
     "http://127.0.0.1:30001/dbserver/QueryServer"},
    {"hand-edited query port", "10.0.0.5", "30o05", "7105", "127.0.0.1", 0, 7101,
     "http://127.0.0.1:30001/dbserver/QueryServer"},
    {"hand-edited link port", "10.0.0.5", "30005", "71x", "127.0.0.1", 0, 7101,
     "http://127.0.0.1:30001/dbserver/QueryServer"},
    {"port out of range", "10.0.0.5", "70000", "", "127.0.0.1", 0, 7101,
     "http://127.0.0.1:30001/dbserver/QueryServer"},
};

TEST(Endpoints, LoadEndpointsTable)
{
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        TestFolder dir;
        ConfigStore config(dir.path(QStringLiteral("config.properties")));
        config.WriteConfig(QStringLiteral("serverip"), QString::fromLatin1(c.serverip));
        config.WriteConfig(QStringLiteral("dbserverport"), QString::fromLatin1(c.dbserverport));
        config.WriteConfig(QStringLiteral("serverport"), QString::fromLatin1(c.serverport));

        Endpoints e = Endpoints::defaults();
        LoadEndpoints(config, e);
        EXPECT_EQ(e.serverHost, QLatin1String(c.host));
        EXPECT_EQ(e.queryPort, c.queryPort);
        EXPECT_EQ(e.linkPort, c.linkPort);
        EXPECT_EQ(e.queryAddress, QLatin1String(c.queryAddress));
        EXPECT_EQ(e.currentQueryAddress, e.queryAddress);
        QString upload = QString::fromLatin1(c.queryAddress);
        upload.replace(QStringLiteral("QueryServer"), QStringLiteral("up"));
        EXPECT_EQ(e.uploadAddress, upload);
    }
}

// An empty serverport makes the first load take linkPort 8080 from dbserverport. The second load,
// with a bad port, leaves every field from the first load in place.
TEST(Endpoints, BadPortKeepsTheValuesOfTheLastGoodLoad)
{
    TestFolder dir;
    ConfigStore config(dir.path(QStringLiteral("config.properties")));
    config.WriteConfig(QStringLiteral("serverip"), QStringLiteral("gps.example.org"));
    config.WriteConfig(QStringLiteral("dbserverport"), QStringLiteral("8080"));
    Endpoints e = Endpoints::defaults();
    LoadEndpoints(config, e);
    EXPECT_EQ(e.linkPort, 8080);
    config.WriteConfig(QStringLiteral("dbserverport"), QStringLiteral("-1"));
    LoadEndpoints(config, e);
    EXPECT_EQ(e.serverHost, QStringLiteral("gps.example.org"));
    EXPECT_EQ(e.queryPort, 8080);
    EXPECT_EQ(e.queryAddress, QStringLiteral("http://gps.example.org:8080/dbserver/QueryServer"));
}

TEST(Endpoints, ParsePort)
{
    // Only plain ASCII decimal from 1 to 65535 is accepted. Zero, a sign, an inner blank, a hex
    // prefix and non-ASCII digits all give -1.
    const std::pair<const char *, int> cases[] = {{"7101", 7101}, {"1", 1}, {"65535", 65535},
                                                  {"0", -1},      {"65536", -1}, {"", -1},
                                                  {"+80", -1},    {"8 0", -1},   {"0x50", -1},
                                                  {"١٢", -1}};
    for (const auto &[text, port] : cases)
        EXPECT_EQ(ParsePort(QString::fromUtf8(text)), port) << text;
}

} // namespace
