#pragma once

#include <QLoggingCategory>
#include <QSqlDatabase>
#include <QString>
#include <QVariant>

class QSqlQuery;

// What the store's files (store.cpp, storefleet.cpp, storehistory.cpp, storeterminals.cpp)
// share: the log category and the helpers every statement and transaction goes through.
// Private to the store; nothing outside server/store/ includes it.
Q_DECLARE_LOGGING_CATEGORY(lcStore)

namespace StoreSql {

// Every statement of the store goes through here, so that no failure passes unlogged.
bool run(QSqlQuery &q, const char *what, QString *error = nullptr);

// Ends a transaction: commits when everything in it went well, else rolls back.
bool finishTransaction(QSqlDatabase &d, bool ok, const char *what, QString *error = nullptr);

bool begin(QSqlDatabase &d, const char *what, QString *error = nullptr);

// Where the two engines' SQL differs, the store asks its dialect; everything else is one text.
struct Dialect
{
    bool pg = false;
    // The larger and the smaller of two values (SQLite's scalar MAX and MIN).
    const char *greatest() const { return pg ? "GREATEST" : "MAX"; }
    const char *least() const { return pg ? "LEAST" : "MIN"; }
    // "column equals the bound value, letter case ignored".
    QString equalsIgnoringCase(const char *column) const
    {
        return pg ? QStringLiteral("lower(%1) = lower(?)").arg(QLatin1String(column))
                  : QStringLiteral("%1 = ? COLLATE NOCASE").arg(QLatin1String(column));
    }
    // The column that orders the MAC addresses of one second as they were registered.
    const char *insertionOrder() const { return pg ? "seq" : "rowid"; }
};

// A new company's, vehicle's or user's id: above every one there is and every one removed
// (a removed vehicle's history stays and must not pass to a new vehicle; a console that
// still shows a removed company would take a new one of the same id for it). The table is
// one of those three names, never outside input.
QString nextId(const Dialect &dialect, const char *table);

// A null text would bind as SQL NULL; the company and fence columns want an empty text.
QVariant text(const QString &value);

// One number a statement answers (COUNT, an id); -1 when it failed or answered nothing.
qint64 scalar(QSqlQuery &q, const char *what);

} // namespace StoreSql
