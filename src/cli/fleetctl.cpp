// fleetctl: small tasks for the administrators of a deployment.
//
//   fleetctl [--key KEY] encipher TEXT|-    the string cipher of logins and per-user files
//   fleetctl [--key KEY] decipher HEX|-
//   fleetctl pinyin TEXT|-                  pinyin initials as the search boxes use them
//   fleetctl wgs2map LON LAT                WGS-84 to the street maps' datum (offset table)
//   fleetctl map2wgs LON LAT                and back
//   fleetctl pack DIR OUT                   packs a folder into a map-page container
//   fleetctl unpack FILE DIR                writes a container's files below DIR
//   fleetctl [--key KEY] drive-through URL USER TERMINAL FENCE
//                                           asks a fleetd (URL: its query service, such as
//                                           http://127.0.0.1:30001) to drive a simulated
//                                           vehicle through a fence it watches; the password
//                                           comes from FLEETCTL_PASSWORD or standard input
//
// Arguments and output are UTF-8 on the terminal; the cipher and the initials work on the
// GBK bytes underneath. "-" reads the argument from standard input (one trailing line end
// removed). Errors go to standard error with exit code 1; wrong usage exits with 2.
#include "app/cipher.h"
#include "app/gbk.h"
#include "app/pinyin.h"
#include "map/container.h"
#include "map/ntuwgs.h"
#include "net/http.h"

#include <QCoreApplication>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringList>

#include <cmath>
#include <cstdio>

namespace {

int usage(std::FILE *to = stderr)
{
    std::fputs("usage: fleetctl [--key KEY] encipher TEXT|-\n"
               "       fleetctl [--key KEY] decipher HEX|-\n"
               "       fleetctl pinyin TEXT|-\n"
               "       fleetctl wgs2map|map2wgs LON LAT\n"
               "       fleetctl pack DIR OUT\n"
               "       fleetctl unpack FILE DIR\n"
               "       fleetctl [--key KEY] drive-through URL USER TERMINAL FENCE\n"
               "       fleetctl --help | --version\n",
               to);
    return to == stderr ? 2 : 0;
}

void out(const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    std::fwrite(utf8.constData(), 1, size_t(utf8.size()), stdout);
    std::fputc('\n', stdout);
}

int fail(const QString &message)
{
    const QByteArray utf8 = message.toUtf8();
    std::fprintf(stderr, "fleetctl: %s\n", utf8.constData());
    return 1;
}

QString argumentText(const QString &arg)
{
    if (arg != QLatin1String("-"))
        return arg;
    QFile in;
    if (!in.open(stdin, QIODevice::ReadOnly))
        return QString();
    QByteArray data = in.readAll();
    if (data.endsWith('\n'))
        data.chop(1);
    if (data.endsWith('\r'))
        data.chop(1);
    return QString::fromUtf8(data);
}

bool isCipherText(const QString &hex)
{
    if (hex.size() % 16 != 0)
        return false;
    for (QChar c : hex) {
        const char16_t u = c.unicode();
        if (!((u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F')))
            return false;
    }
    return true;
}

bool readDegrees(const QString &text, double *value)
{
    bool ok = false;
    *value = text.toDouble(&ok);
    return ok && std::isfinite(*value) && std::fabs(*value) <= 360.0;
}

// The conversions print "lon,lat" in degrees with the five decimals of the E5 units.
int convert(const QString &command, const QString &lonText, const QString &latText)
{
    double lon = 0, lat = 0;
    if (!readDegrees(lonText, &lon) || !readDegrees(latText, &lat))
        return fail(QStringLiteral("not a coordinate in degrees: %1 %2").arg(lonText, latText));
    const TNtuWGS converter;
    if (converter.records().empty())
        return fail(QStringLiteral("this build carries no offset table"));
    const PointDeg p = command == QLatin1String("wgs2map") ? converter.WgsToMap(lon, lat)
                                                          : converter.MapToWgs(lon, lat);
    out(QString::asprintf("%.5f,%.5f", p.lon, p.lat));
    return 0;
}

int packFolder(const QString &folder, const QString &outFile)
{
    if (!QFileInfo(folder).isDir())
        return fail(QStringLiteral("not a folder: %1").arg(folder));
    QString error;
    const QList<MapContainer::Entry> entries = MapContainer::collectFolder(folder, QString(), &error);
    const QByteArray packed = error.isEmpty() ? MapContainer::pack(entries, &error) : QByteArray();
    if (!error.isEmpty())
        return fail(error);
    QSaveFile f(outFile);
    if (!f.open(QIODevice::WriteOnly) || f.write(packed) != packed.size() || !f.commit())
        return fail(QStringLiteral("cannot write %1").arg(outFile));
    out(QStringLiteral("%1 files, %2 bytes").arg(entries.size()).arg(packed.size()));
    return 0;
}

int unpackFile(const QString &file, const QString &folder)
{
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("cannot read %1").arg(file));
    const MapContainer::UnpackResult r = UnpackContainer(&in, folder);
    for (const QString &path : r.written)
        out(path);
    if (!r.ok())
        return fail(QStringLiteral("%1: %2").arg(MapContainer::endingText(r.ending), r.detail));
    return 0;
}

// The password of a request: FLEETCTL_PASSWORD, or the first line of standard input (so that it
// never shows in the process list).
QString requestPassword()
{
    if (qEnvironmentVariableIsSet("FLEETCTL_PASSWORD"))
        return qEnvironmentVariable("FLEETCTL_PASSWORD");
    return argumentText(QStringLiteral("-"));
}

int driveThrough(const Cipher &cipher, QString base, const QString &user, const QString &terminal,
                 const QString &fence)
{
    if (!base.startsWith(QLatin1String("http://")) && !base.startsWith(QLatin1String("https://")))
        return fail(QStringLiteral("the address wants http:// or https://: %1").arg(base));
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    const auto name = cipher.EncryptHex(user);
    const auto password = cipher.EncryptHex(requestPassword());
    if (!name || !password)
        return fail(QLatin1String(kCipherNullError));
    const QString url = FillTemplate(
        base + QStringLiteral("/dbserver/DriveThrough?UserName=%s&PassWord=%s&terminal=%s&fence=%s"),
        {*name, *password, terminal, fence});
    CurlTransport http;
    QByteArray reply;
    QString error;
    if (!http.transfer(url, nullptr, QByteArray(), &reply, &error))
        return fail(QStringLiteral("no answer from %1: %2").arg(base, error));
    QDomDocument doc;
    if (!doc.setContent(Gbk::decode(reply)))
        return fail(QStringLiteral("the answer is not an XML reply"));
    const QDomElement root = doc.documentElement();
    const QString code = root.firstChildElement(QStringLiteral("resultCode")).text().trimmed();
    const QString msg = root.firstChildElement(QStringLiteral("msg")).text();
    if (code != QLatin1String("1"))
        return fail(msg.isEmpty() ? QStringLiteral("refused") : msg);
    out(msg);
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    if (args.size() == 1 && (args[0] == QLatin1String("--help") || args[0] == QLatin1String("-h")))
        return usage(stdout);
    if (args.size() == 1 && args[0] == QLatin1String("--version")) {
        std::puts("fleetctl " FLEET_VERSION_TEXT);
        return 0;
    }

    QString key = QLatin1String(kDefaultCipherKey);
    if (args.size() >= 2 && args[0] == QLatin1String("--key")) {
        key = args[1];
        args = args.mid(2);
    }
    if (args.size() == 5 && args[0] == QLatin1String("drive-through"))
        return driveThrough(Cipher(key), args[1], args[2], args[3], args[4]);
    if (args.size() == 3) {
        const QString &command = args[0];
        if (command == QLatin1String("wgs2map") || command == QLatin1String("map2wgs"))
            return convert(command, args[1], args[2]);
        if (command == QLatin1String("pack"))
            return packFolder(args[1], args[2]);
        if (command == QLatin1String("unpack"))
            return unpackFile(args[1], args[2]);
    }
    if (args.size() != 2)
        return usage();

    const QString command = args[0];
    const QString text = argumentText(args[1]);
    const Cipher cipher(key);

    if (command == QLatin1String("encipher")) {
        const std::optional<QString> hex = cipher.EncryptHex(text);
        if (!hex)
            return fail(QLatin1String(kCipherNullError));
        out(*hex);
        return 0;
    }
    if (command == QLatin1String("decipher")) {
        if (!isCipherText(text))
            return fail(QStringLiteral("not a cipher text (hexadecimal digits, a multiple of 16): %1").arg(text));
        out(cipher.DecryptHex(text));
        return 0;
    }
    if (command == QLatin1String("pinyin")) {
        out(PinyinInitials(text));
        return 0;
    }
    return usage();
}
