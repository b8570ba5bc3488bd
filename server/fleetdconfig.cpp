/*
 * Turns configuration text into command-line arguments. ConfigFileArguments opens and size-checks
 * a file, then ConfigTextArguments decodes each line as GBK, matches its key against the long
 * names of the given options and emits "--key" or "--key=value". The first bad line stops the
 * parse with a "line N: reason" error, which the file reader rewrites to begin with the file name.
 */
#include "fleetdconfig.h"

#include "app/gbk.h"

#include <QFile>
#include <QSet>

std::optional<QStringList> ConfigTextArguments(const QByteArray &text,
                                               const QList<QCommandLineOption> &options, QString *error)
{
    QStringList args;
    QSet<QString> seen;
    const QList<QByteArray> lines = text.split('\n');
    // Errors number lines from 1 and count blank and comment lines, so i + 1 matches an editor's
    // numbering.
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString line = Gbk::decode(lines[i]).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')) || line.startsWith(QLatin1Char(';')))
            continue;
        const auto fail = [&](const QString &why) -> std::optional<QStringList> {
            *error = QStringLiteral("line %1: %2").arg(i + 1).arg(why);
            return std::nullopt;
        };
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        // eq <= 0 rejects a line with no "=" and also one that starts with "=", which has no key.
        if (eq <= 0)
            return fail(QStringLiteral("\"key = value\" expected"));
        const QString key = line.left(eq).trimmed();
        const QString value = line.mid(eq + 1).trimmed();
        const QCommandLineOption *option = nullptr;
        for (const QCommandLineOption &o : options)
            if (o.names().contains(key) && key.size() > 1)
                option = &o;
        // "config", "help" and "version" are refused as keys even when they are among the options.
        if (!option || key == QLatin1String("config") || key == QLatin1String("help")
            || key == QLatin1String("version"))
            return fail(QStringLiteral("unknown key \"%1\"").arg(key));
        if (seen.contains(key))
            return fail(QStringLiteral("\"%1\" given twice").arg(key));
        seen.insert(key);
        // An option without a value name is a switch. A true word adds "--key", and a false word
        // adds nothing, so the switch stays off unless the command line sets it.
        if (option->valueName().isEmpty()) {
            const QString v = value.toLower();
            if (v == QLatin1String("yes") || v == QLatin1String("true") || v == QLatin1String("1"))
                args.append(QStringLiteral("--") + key);
            else if (v != QLatin1String("no") && v != QLatin1String("false") && v != QLatin1String("0"))
                return fail(QStringLiteral("\"%1\" takes yes or no").arg(key));
            continue;
        }
        if (value.isEmpty())
            return fail(QStringLiteral("\"%1\" has no value").arg(key));
        args.append(QStringLiteral("--") + key + QLatin1Char('=') + value);
    }
    return args;
}

std::optional<QStringList> ConfigFileArguments(const QString &file, const QList<QCommandLineOption> &options,
                                               QString *error)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read %1: %2").arg(file, f.errorString());
        return std::nullopt;
    }
    if (f.size() > 1024 * 1024) {
        *error = QStringLiteral("%1 is larger than 1 MiB").arg(file);
        return std::nullopt;
    }
    std::optional<QStringList> args = ConfigTextArguments(f.readAll(), options, error);
    if (!args)
        *error = file + QLatin1Char(':') + error->mid(5); // "FILE:N: ..." like a compiler
    return args;
}
