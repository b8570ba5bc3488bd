// The query service's reply as the console reads it: the envelope ("root", "resultCode",
// "msg") and the Q001 settings applied as a login and as a refresh do.
#include "app/endpoints.h"
#include "app/gbk.h"
#include "net/queryclient.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = Gbk::decode(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)));
    const ReplyEnvelope e = ReplyEnvelope::parse(text);
    (void)e.root().tagName();
    static const Endpoints endpoints = Endpoints::defaults();
    QStringList entries;
    ServerSettings settings(endpoints, entries);
    QString message;
    settings.applyLoginReply(text, &message);
    for (const QString &name :
         {QStringLiteral("updata"), QStringLiteral("getaddrurl"), QStringLiteral("picaddr")})
        settings.ServerSetting(name);
    settings.applyRefreshReply(text, &message);
    return 0;
}
