#include "store/storesql.h"

#include <QSqlError>
#include <QSqlQuery>

Q_LOGGING_CATEGORY(lcStore, "fleetd.store")

namespace StoreSql {

bool run(QSqlQuery &q, const char *what, QString *error)
{
    if (q.exec())
        return true;
    const QString text = q.lastError().text();
    qCWarning(lcStore).noquote() << what << "failed:" << text;
    if (error)
        *error = text;
    return false;
}

bool finishTransaction(QSqlDatabase &d, bool ok, const char *what, QString *error)
{
    if (ok && d.commit())
        return true;
    const QString text = ok ? d.lastError().text() : QString();
    if (ok) {
        qCWarning(lcStore).noquote() << what << "could not be committed:" << text;
        if (error)
            *error = text;
    }
    d.rollback();
    return false;
}

bool begin(QSqlDatabase &d, const char *what, QString *error)
{
    // SQLite: the history writer's connection writes at the same time. A transaction takes the
    // write lock when it begins, waiting for the other's commit (busy time-out); a deferred one
    // would take it at its first write, and a read transaction that cannot be upgraded (the
    // other holds the lock or committed meanwhile) fails at once without waiting.
    if (d.driverName() == QLatin1String("QSQLITE")) {
        QSqlQuery q(d);
        if (q.exec(QStringLiteral("BEGIN IMMEDIATE")))
            return true;
        const QString text = q.lastError().text();
        qCWarning(lcStore).noquote() << what << "could not start a transaction:" << text;
        if (error)
            *error = text;
        return false;
    }
    if (d.transaction())
        return true;
    const QString text = d.lastError().text();
    qCWarning(lcStore).noquote() << what << "could not start a transaction:" << text;
    if (error)
        *error = text;
    return false;
}

QString nextId(const Dialect &dialect, const char *table)
{
    return QStringLiteral("(SELECT %1(COALESCE((SELECT MAX(id) FROM %2), 0), "
                          "COALESCE((SELECT last FROM removed_ids WHERE kind = '%2'), 0)) + 1)")
        .arg(QLatin1String(dialect.greatest()), QLatin1String(table));
}

QVariant text(const QString &value)
{
    return value.isNull() ? QVariant(QStringLiteral("")) : QVariant(value);
}

qint64 scalar(QSqlQuery &q, const char *what)
{
    if (!run(q, what) || !q.next())
        return -1;
    return q.value(0).toLongLong();
}

} // namespace StoreSql
