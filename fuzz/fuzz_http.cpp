// fleetd's HTTP parsing without sockets: request heads (with the 16 KiB bound), query
// strings (percent-encoded GBK) and upload bodies ("N=encode(V)" holding an XML document).
#include "http/httpserver.h"
#include "services/queryservice.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    HttpServer::Request request;
    qsizetype headBytes = 0;
    qint64 bodyBytes = 0;
    const auto status = HttpServer::parseHead(bytes, 16 * 1024, &request, &headBytes, &bodyBytes);
    if (status == HttpServer::HeadStatus::Complete) {
        if (headBytes <= 0 || headBytes > 16 * 1024 || headBytes > bytes.size() || bodyBytes < 0)
            std::abort();
        QueryService::parseQuery(request.query);
    }
    QueryService::parseQuery(bytes);
    QString error;
    QueryService::uploadType(QueryService::uploadDocument(bytes), &error);
    HttpServer::formatResponse({200, QByteArray("text/xml; charset=GBK"), bytes}, size % 2 == 0);
    return 0;
}
