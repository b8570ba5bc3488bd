#pragma once

#include <QCommandLineOption>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// fleetd's configuration file (--config FILE, /etc/fleetd/fleetd.conf for the service): one
// "key = value" per line, the keys being the long options of the command line without their
// dashes ("http-port = 30001"); "#" and ";" begin comment lines; options without a value take
// yes/no (true/false, 1/0). The file is GBK text like every file of the system.
//
// The file becomes command-line arguments placed before the real ones, so an option given on
// the command line wins over the file. Unknown keys, repeated keys, a missing "=" or a value
// for a yes/no option are errors with the line number; nothing is guessed.
std::optional<QStringList> ConfigFileArguments(const QString &file, const QList<QCommandLineOption> &options,
                                               QString *error);
std::optional<QStringList> ConfigTextArguments(const QByteArray &text,
                                               const QList<QCommandLineOption> &options, QString *error);
