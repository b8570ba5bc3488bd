// fleetctl: small tasks for the administrators of a deployment.
//
//   fleetctl [--key KEY] encipher TEXT|-    the string cipher of logins and per-user files
//   fleetctl [--key KEY] decipher HEX|-
//   fleetctl pinyin TEXT|-                  pinyin initials as the search boxes use them
//
// Arguments and output are UTF-8 on the terminal; the cipher and the initials work on the
// GBK bytes underneath. "-" reads the argument from standard input (one trailing line end
// removed). Errors go to standard error with exit code 1; wrong usage exits with 2.
#include "app/cipher.h"
#include "app/pinyin.h"

#include <QCoreApplication>
#include <QFile>
#include <QStringList>

#include <cstdio>

namespace {

int usage()
{
    std::fputs("usage: fleetctl [--key KEY] encipher TEXT|-\n"
               "       fleetctl [--key KEY] decipher HEX|-\n"
               "       fleetctl pinyin TEXT|-\n",
               stderr);
    return 2;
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

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);

    QString key = QLatin1String(kDefaultCipherKey);
    if (args.size() >= 2 && args[0] == QLatin1String("--key")) {
        key = args[1];
        args = args.mid(2);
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
