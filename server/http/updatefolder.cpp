/*
 * Serves files from one folder under two URL prefixes. The rest of the path is percent-decoded,
 * checked against a plain file-name pattern, and the file is read whole into the response.
 */
#include "http/updatefolder.h"

#include "http/httpserver.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace {

constexpr qint64 kMaxFileBytes = qint64(512) * 1024 * 1024;

HttpServer::Response serveFile(const QString &folder, const QByteArray &prefix, const HttpServer::Request &r)
{
    if (r.method != "GET")
        return {405, QByteArray("text/plain"), QByteArray("GET only\n")};
    const QString name = QString::fromUtf8(QByteArray::fromPercentEncoding(r.path.mid(prefix.size())));
    // The first character must be a letter, digit, '_', '+' or '-', and dots may follow. So
    // "fw-1.2.gz" passes, while ".", "..", ".hidden" and any name containing '/' give 404.
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_+-][A-Za-z0-9._+-]*$"));
    if (!plain.match(name).hasMatch())
        return {404, QByteArray(), QByteArray()};
    const QFileInfo info(QDir(folder).filePath(name));
    // Missing files, directories and files over 512 MiB all get the same empty 404 as an
    // unreadable file.
    if (!info.isFile() || info.size() > kMaxFileBytes)
        return {404, QByteArray(), QByteArray()};
    QFile f(info.filePath());
    if (!f.open(QIODevice::ReadOnly))
        return {404, QByteArray(), QByteArray()};
    QByteArray type("application/octet-stream");
    if (name.endsWith(QLatin1String(".txt")) || name.endsWith(QLatin1String(".sig")))
        type = "text/plain";
    else if (name.endsWith(QLatin1String(".gz")))
        type = "application/gzip";
    // The whole file is read into memory for the response body.
    return {200, type, f.readAll()};
}

} // namespace

void ServeUpdateFolder(HttpServer &http, const QString &folder)
{
    // Both prefixes serve the same folder.
    for (const QByteArray &prefix : {QByteArray("/dbserver/up3g/"), QByteArray("/dbserver/up/")})
        http.routePrefix(
            prefix, [folder, prefix](const HttpServer::Request &r, const HttpServer::Responder &respond) {
                respond(serveFile(folder, prefix, r));
            });
}
