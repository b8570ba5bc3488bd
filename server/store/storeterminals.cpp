// The store's terminal settings: the parameters, authentication codes and areas of the
// vehicles' terminals; fences and the vehicles they are assigned to; map annotations.
#include "store/store.h"

#include "store/storesql.h"

#include <QSqlQuery>
#include <QVariant>

using namespace StoreSql;

bool Store::setTerminalParams(int vehicleId, const QHash<QString, QString> &params)
{
    QSqlDatabase d = db();
    // When the transaction cannot start, nothing is written and the caller gets false.
    if (!begin(d, "setTerminalParams"))
        return false;
    QSqlQuery q(d);
    q.prepare(QStringLiteral("INSERT INTO terminal_params (vehicle_id, param, value) VALUES (?, ?, ?) "
                             "ON CONFLICT (vehicle_id, param) DO UPDATE SET value = excluded.value"));
    // One prepared statement is rebound for each entry. Parameters missing from the hash keep
    // their stored values, because nothing here deletes rows. An empty hash commits an empty
    // transaction and returns true.
    for (auto it = params.cbegin(); it != params.cend(); ++it) {
        q.bindValue(0, vehicleId);
        q.bindValue(1, it.key());
        q.bindValue(2, it.value());
        // A failure on any entry rolls back the entries already written, so either the whole hash
        // is stored or none of it is.
        if (!run(q, "setTerminalParams"))
            return finishTransaction(d, false, "setTerminalParams");
    }
    return finishTransaction(d, true, "setTerminalParams");
}

QHash<QString, QString> Store::terminalParams(int vehicleId) const
{
    QHash<QString, QString> out;
    QSqlQuery q(db());
    q.prepare(QStringLiteral("SELECT param, value FROM terminal_params WHERE vehicle_id = ?"));
    q.addBindValue(vehicleId);
    // This query does not go through run(), so a failure is not logged. It returns the same empty
    // hash as a vehicle with no stored parameters.
    if (q.exec())
        while (q.next())
            out.insert(q.value(0).toString(), q.value(1).toString());
    return out;
}

QHash<QByteArray, QByteArray> Store::terminalCodes() const
{
    QHash<QByteArray, QByteArray> out;
    QSqlQuery q(db());
    // Keys and codes go back to bytes as Latin-1, matching the fromLatin1 used when they are
    // stored, so each byte survives the round trip.
    if (q.exec(QStringLiteral("SELECT phone, code FROM terminal_codes")))
        while (q.next())
            out.insert(q.value(0).toString().toLatin1(), q.value(1).toString().toLatin1());
    return out;
}

bool Store::setTerminalCode(const QByteArray &phoneKey, const QByteArray &code)
{
    QSqlQuery q(db());
    // The upsert keys on phone. A second call for the same phone replaces both the code and the
    // time, in seconds since the epoch.
    q.prepare(QStringLiteral("INSERT INTO terminal_codes (phone, code, time) VALUES (?, ?, ?) "
                             "ON CONFLICT (phone) DO UPDATE SET code = excluded.code, time = excluded.time"));
    q.addBindValue(QString::fromLatin1(phoneKey));
    q.addBindValue(QString::fromLatin1(code));
    q.addBindValue(QDateTime::currentSecsSinceEpoch());
    return run(q, "setTerminalCode");
}

bool Store::removeTerminalCode(const QByteArray &phoneKey)
{
    QSqlQuery q(db());
    // Removing a phone that has no code deletes no rows and still returns true.
    q.prepare(QStringLiteral("DELETE FROM terminal_codes WHERE phone = ?"));
    q.addBindValue(QString::fromLatin1(phoneKey));
    return run(q, "removeTerminalCode");
}

bool Store::setTerminalAreas(int vehicleId, const QString &kind, const QString &spec)
{
    QSqlQuery q(db());
    // There is no conflict clause, so each call adds a row with its own time and keeps the earlier
    // rows for the vehicle.
    q.prepare(QStringLiteral("INSERT INTO terminal_areas (vehicle_id, kind, spec, time) VALUES (?, ?, ?, ?)"));
    q.addBindValue(vehicleId);
    q.addBindValue(kind);
    q.addBindValue(spec);
    q.addBindValue(QDateTime::currentSecsSinceEpoch());
    return run(q, "setTerminalAreas");
}

namespace {

// readFence reads these columns by position, so their order here must match its indices 0 to 11.
const char *const kFenceColumns = "id, name, kind, points, alarm_type, speed, speed_time, start_time, "
                                  "end_time, remark, section_rules, company_id";

Fencing::Fence readFence(const QSqlQuery &q)
{
    Fencing::Fence f;
    f.id = q.value(0).toInt();
    f.name = q.value(1).toString();
    f.areaType = q.value(2).toInt();
    f.points = q.value(3).toString();
    f.alarmType = q.value(4).toInt();
    f.speed = q.value(5).toString();
    f.speedTime = q.value(6).toInt();
    f.startTime = q.value(7).toString();
    f.endTime = q.value(8).toString();
    f.remark = q.value(9).toString();
    f.sectionRules = q.value(10).toString();
    f.companyId = q.value(11).toInt();
    return f;
}

} // namespace

QVector<Fencing::Fence> Store::fences() const
{
    QVector<Fencing::Fence> out;
    QSqlQuery q(db());
    q.setForwardOnly(true);
    // The query is forward-only because each row is read once, in ascending id order.
    q.prepare(QStringLiteral("SELECT %1 FROM fences ORDER BY id").arg(QLatin1String(kFenceColumns)));
    if (run(q, "fences"))
        while (q.next())
            out.append(readFence(q));
    return out;
}

std::optional<Fencing::Fence> Store::fence(int id) const
{
    QSqlQuery q(db());
    q.prepare(QStringLiteral("SELECT %1 FROM fences WHERE id = ?").arg(QLatin1String(kFenceColumns)));
    q.addBindValue(id);
    // A failed statement and a missing id both give nullopt, so callers cannot tell them apart.
    if (!run(q, "fence") || !q.next())
        return std::nullopt;
    return readFence(q);
}

int Store::saveFence(const Fencing::Fence &f)
{
    // A fence is updated only when its id is positive and a row with that id exists. For example,
    // a fence with id 7 and no row 7 is inserted and gets a new id, not 7.
    const bool update = f.id > 0 && fence(f.id).has_value();
    QSqlQuery q(db());
    q.prepare(
        update
            ? QStringLiteral("UPDATE fences SET name = ?, kind = ?, points = ?, alarm_type = ?, speed = ?, "
                             "speed_time = ?, start_time = ?, end_time = ?, remark = ?, section_rules = ?, "
                             "company_id = ? WHERE id = ?")
            : insertSql(QStringLiteral("INSERT INTO fences (name, kind, points, alarm_type, speed, speed_time, "
                                       "start_time, end_time, remark, section_rules, company_id) "
                                       "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")));
    // The bind order follows the column order shared by both statements. text() turns null strings
    // into empty ones for these columns.
    for (const QVariant &v : {text(f.name), QVariant(f.areaType), text(f.points), QVariant(f.alarmType),
                              text(f.speed), QVariant(f.speedTime), text(f.startTime), text(f.endTime),
                              text(f.remark), text(f.sectionRules), QVariant(f.companyId)})
        q.addBindValue(v);
    if (update) {
        // For an update the id is bound last, for the WHERE clause. A failed update returns 0,
        // otherwise the same id.
        q.addBindValue(f.id);
        return run(q, "saveFence") ? f.id : 0;
    }
    return insertedId(q, "saveFence");
}

bool Store::removeFence(int id)
{
    QSqlDatabase d = db();
    if (!begin(d, "removeFence"))
        return false;
    bool ok = true;
    // The assignments are deleted before the fence itself. Once one delete fails, the
    // short-circuit skips the rest, and finishTransaction rolls back both. Removing an id that
    // does not exist returns true.
    for (const char *sql :
         {"DELETE FROM fence_vehicles WHERE fence_id = ?", "DELETE FROM fences WHERE id = ?"}) {
        QSqlQuery q(d);
        q.prepare(QString::fromLatin1(sql));
        q.addBindValue(id);
        ok = ok && run(q, "removeFence");
    }
    return finishTransaction(d, ok, "removeFence");
}

QVector<QPair<int, int>> Store::fenceAssignments() const
{
    QVector<QPair<int, int>> out;
    QSqlQuery q(db());
    q.setForwardOnly(true);
    q.prepare(
        QStringLiteral("SELECT fence_id, vehicle_id FROM fence_vehicles ORDER BY fence_id, vehicle_id"));
    if (run(q, "fenceAssignments"))
        while (q.next())
            out.append({q.value(0).toInt(), q.value(1).toInt()});
    return out;
}

// ON CONFLICT DO NOTHING makes pairs that are already assigned, or listed twice, harmless. An
// empty list commits nothing and returns true. After the first failure the remaining inserts are
// skipped and all of them are rolled back.
bool Store::assignFences(int vehicleId, const QVector<int> &fenceIds)
{
    QSqlDatabase d = db();
    if (!begin(d, "assignFences"))
        return false;
    QSqlQuery q(d);
    q.prepare(QStringLiteral("INSERT INTO fence_vehicles (fence_id, vehicle_id) VALUES (?, ?) ON CONFLICT DO NOTHING"));
    bool ok = true;
    for (int id : fenceIds) {
        q.bindValue(0, id);
        q.bindValue(1, vehicleId);
        ok = ok && run(q, "assignFences");
    }
    return finishTransaction(d, ok, "assignFences");
}

bool Store::unassignFences(int vehicleId, const QVector<int> &fenceIds)
{
    QSqlDatabase d = db();
    if (!begin(d, "unassignFences"))
        return false;
    QSqlQuery q(d);
    bool ok = true;
    // Here an empty list means every fence of the vehicle, unlike assignFences, where an empty
    // list does nothing.
    if (fenceIds.isEmpty()) {
        q.prepare(QStringLiteral("DELETE FROM fence_vehicles WHERE vehicle_id = ?"));
        q.addBindValue(vehicleId);
        ok = run(q, "unassignFences");
    } else {
        q.prepare(QStringLiteral("DELETE FROM fence_vehicles WHERE vehicle_id = ? AND fence_id = ?"));
        for (int id : fenceIds) {
            q.bindValue(0, vehicleId);
            q.bindValue(1, id);
            ok = ok && run(q, "unassignFences");
        }
    }
    return finishTransaction(d, ok, "unassignFences");
}

int Store::saveAnnotation(int id, const QString &name, double lng, double lat, const QString &user)
{
    QSqlQuery q(db());
    // A positive id never inserts. The method returns 0 when the statement fails and -1 when no
    // annotation has that id.
    if (id > 0) {
        q.prepare(
            QStringLiteral("UPDATE annotations SET name = ?, lng = ?, lat = ?, user_name = ? WHERE id = ?"));
        for (const QVariant &v : {text(name), QVariant(lng), QVariant(lat), text(user), QVariant(id)})
            q.addBindValue(v);
        if (!run(q, "saveAnnotation"))
            return 0;
        // Zero affected rows means the id matched no annotation.
        return q.numRowsAffected() > 0 ? id : -1;
    }
    // Ids of zero or below create a new annotation, and the new id is returned.
    q.prepare(insertSql(QStringLiteral("INSERT INTO annotations (name, lng, lat, user_name) VALUES (?, ?, ?, ?)")));
    for (const QVariant &v : {text(name), QVariant(lng), QVariant(lat), text(user)})
        q.addBindValue(v);
    return insertedId(q, "saveAnnotation");
}
