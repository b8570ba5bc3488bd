// The store's fleet: companies, vehicles, users and the MAC bindings.
#include "store/store.h"

#include "store/passwordhash.h"
#include "store/storesql.h"

#include <QSqlQuery>
#include <QVariant>

#include <algorithm>

using namespace StoreSql;

namespace {

// Remembers the highest removed id of a kind.
QString markRemovedSql(const Dialect &dialect, const char *kind)
{
    // The kind goes into the statement as text, so it must be a fixed table name as at the call
    // sites. On conflict the row keeps the greater of the stored and the new id: with last = 12,
    // removing 9 leaves 12 and removing 15 sets 15, so the recorded value never falls.
    return QStringLiteral("INSERT INTO removed_ids (kind, last) VALUES ('%1', ?) "
                          "ON CONFLICT (kind) DO UPDATE SET last = %2(removed_ids.last, excluded.last)")
        .arg(QLatin1String(kind), QLatin1String(dialect.greatest()));
}

} // namespace

// The name is compared with = against the stored name. A failed query and an unknown name both
// give nothing, so callers cannot tell a store failure from a wrong login name.
std::optional<QPair<Store::User, QString>> Store::findUser(const QString &name) const
{
    QSqlQuery q(db());
    q.prepare(
        QStringLiteral("SELECT id, password_hash, level, company_id, edit_flag, lv FROM users WHERE name = ?"));
    q.addBindValue(name);
    // Column 1 is the password hash; it is returned beside the User rather than inside it, and the
    // name is taken from the argument, not from the row.
    if (!q.exec() || !q.next())
        return std::nullopt;
    User u;
    u.id = q.value(0).toInt();
    u.name = name;
    u.level = q.value(2).toInt();
    u.companyId = q.value(3).toInt();
    u.editFlag = q.value(4).toInt();
    u.role = q.value(5).toInt();
    return QPair<User, QString>(u, q.value(1).toString());
}

// A failed query returns an empty list, the same as a store with no companies.
QVector<Store::Company> Store::companies() const
{
    QVector<Company> out;
    QSqlQuery q(db());
    if (!q.exec(QStringLiteral("SELECT id, parent_id, name, sort_key FROM companies ORDER BY id")))
        return out;
    // The tree only: the editor's fields are read one company at a time (company()).
    while (q.next()) {
        Company c;
        c.id = q.value(0).toInt();
        c.parent = q.value(1).toInt();
        c.name = q.value(2).toString();
        c.sortKey = q.value(3).toString();
        out.append(c);
    }
    return out;
}

std::optional<Store::Company> Store::company(int id) const
{
    QSqlQuery q(db());
    q.prepare(QStringLiteral("SELECT id, parent_id, name, sort_key, manager, address, tel, mobile, remark "
                             "FROM companies WHERE id = ?"));
    q.addBindValue(id);
    // Nothing is returned both when the id names no company and when the query fails.
    if (!run(q, "company") || !q.next())
        return std::nullopt;
    Company c;
    c.id = q.value(0).toInt();
    c.parent = q.value(1).toInt();
    c.name = q.value(2).toString();
    c.sortKey = q.value(3).toString();
    c.manager = q.value(4).toString();
    c.address = q.value(5).toString();
    c.tel = q.value(6).toString();
    c.mobile = q.value(7).toString();
    c.remark = q.value(8).toString();
    return c;
}

// The checks run in this order inside one transaction, and the first one that fails decides the
// outcome: unknown company (updates only), negative parent, unknown parent or cycle, then
// duplicate sibling name. Every outcome but Saved rolls the transaction back.
Store::CompanyChange Store::saveCompany(Company *c)
{
    QSqlDatabase d = db();
    if (!begin(d, "saveCompany"))
        return CompanyChange::Failed;
    // Finishes the transaction with saved as its commit flag. A commit that fails turns Saved into
    // Failed, while a refusal keeps its own outcome even if finishing fails.
    const auto finish = [&d](CompanyChange outcome) {
        const bool saved = outcome == CompanyChange::Saved;
        if (!finishTransaction(d, saved, "saveCompany") && saved)
            return CompanyChange::Failed;
        return outcome;
    };
    // Answers -1 both for an unknown id and for a failed query. A stored top-level company answers
    // 0, which the walk below treats as the top.
    const auto parentOf = [&d](int id) -> qint64 {
        QSqlQuery q(d);
        q.prepare(QStringLiteral("SELECT parent_id FROM companies WHERE id = ?"));
        q.addBindValue(id);
        if (!run(q, "saveCompany") || !q.next())
            return -1;
        return q.value(0).toLongLong();
    };
    // On a failed lookup an update is reported as Unknown, not Failed.
    if (c->id > 0 && parentOf(c->id) < 0)
        return finish(CompanyChange::Unknown);
    if (c->parent < 0)
        return finish(CompanyChange::UnknownParent);
    if (c->parent > 0) {
        // Walk up from the new parent: meeting the company itself would close a cycle. The
        // walk is bounded by the number of companies, so a cycle already stored cannot hang it.
        QSqlQuery n(d);
        // Counting the companies bounds the walk below.
        n.prepare(QStringLiteral("SELECT COUNT(*) FROM companies"));
        const qint64 total = scalar(n, "saveCompany");
        if (total < 0)
            return finish(CompanyChange::Failed);
        qint64 steps = 0;
        // Example: 2 sits below 1 and 3 below 2, and company 1 is moved under 3. The walk visits
        // 3, then 2, then 1, meets the company itself and answers Cycle. A new company (id 0)
        // cannot meet itself, so for it only the step bound can end the walk with Cycle.
        for (qint64 id = c->parent; id > 0; ++steps) {
            if (c->id > 0 && id == c->id)
                return finish(CompanyChange::Cycle);
            // Stepping past the number of companies means the chain loops without passing this
            // company, since each step would otherwise reach a new one.
            if (steps > total)
                return finish(CompanyChange::Cycle);
            const qint64 up = parentOf(int(id));
            // Only the first step can report an unknown parent. Deeper up, -1 ends the loop
            // because the loop runs only while id > 0.
            if (up < 0 && id == c->parent)
                return finish(CompanyChange::UnknownParent);
            id = up; // a parent that names no company ends the walk like the top does
        }
    }
    {
        QSqlQuery q(d);
        // For an insert, self is bound as 0, so every sibling with that name counts.
        q.prepare(QStringLiteral("SELECT COUNT(*) FROM companies WHERE parent_id = ? AND name = ? AND id <> ?"));
        q.addBindValue(c->parent);
        q.addBindValue(text(c->name));
        q.addBindValue(c->id > 0 ? c->id : 0);
        const qint64 same = scalar(q, "saveCompany");
        if (same < 0)
            return finish(CompanyChange::Failed);
        if (same > 0)
            return finish(CompanyChange::DuplicateName);
    }
    QSqlQuery q(d);
    if (c->id > 0) {
        q.prepare(QStringLiteral("UPDATE companies SET parent_id = ?, name = ?, manager = ?, address = ?, "
                                 "tel = ?, mobile = ?, remark = ? WHERE id = ?"));
    } else {
        // The id comes from nextId's expression inside the SQL, not from a bound value.
        q.prepare(insertSql(QStringLiteral("INSERT INTO companies (id, parent_id, name, manager, address, tel, "
                                           "mobile, remark, sort_key) VALUES (")
                            + nextId(Dialect{pg()}, "companies") + QStringLiteral(", ?, ?, ?, ?, ?, ?, ?, ?)")));
    }
    // Both statements take the parent and the six editor fields in the same order. They differ
    // only in the last value, bound below.
    q.addBindValue(c->parent);
    for (const QString *value : {&c->name, &c->manager, &c->address, &c->tel, &c->mobile, &c->remark})
        q.addBindValue(text(*value));
    // The last placeholder is the id in the UPDATE and sort_key in the INSERT. For this reason an
    // update never changes the sort key.
    q.addBindValue(c->id > 0 ? QVariant(c->id) : text(c->sortKey));
    // An update succeeds with the known id; an insert answers the new id, or 0 on failure.
    const int id = c->id > 0 ? (run(q, "saveCompany") ? c->id : 0) : insertedId(q, "saveCompany");
    const CompanyChange outcome = finish(id > 0 ? CompanyChange::Saved : CompanyChange::Failed);
    // c->id changes only after the commit succeeded, so a caller that gets Failed still holds its
    // own id.
    if (outcome == CompanyChange::Saved)
        c->id = id;
    return outcome;
}

Store::CompanyChange Store::removeCompany(int id)
{
    QSqlDatabase d = db();
    if (!begin(d, "removeCompany"))
        return CompanyChange::Failed;
    const auto finish = [&d](CompanyChange outcome) {
        const bool removed = outcome == CompanyChange::Saved;
        if (!finishTransaction(d, removed, "removeCompany") && removed)
            return CompanyChange::Failed;
        return outcome;
    };
    // Each count binds the company id as its only value and answers a negative number on failure.
    const auto countOf = [&d, id](const char *sql) {
        QSqlQuery q(d);
        q.prepare(QString::fromLatin1(sql));
        q.addBindValue(id);
        return scalar(q, "removeCompany");
    };
    // All four counts are taken before any decision. Any failure outranks the rest, and then come,
    // in order, Unknown, HasVehicles, HasChildren and HasUsers.
    const qint64 exists = countOf("SELECT COUNT(*) FROM companies WHERE id = ?");
    const qint64 vehicles = countOf("SELECT COUNT(*) FROM vehicles WHERE company_id = ?");
    const qint64 children = countOf("SELECT COUNT(*) FROM companies WHERE parent_id = ?");
    const qint64 users = countOf("SELECT COUNT(*) FROM users WHERE company_id = ?");
    if (exists < 0 || vehicles < 0 || children < 0 || users < 0)
        return finish(CompanyChange::Failed);
    if (exists == 0)
        return finish(CompanyChange::Unknown);
    if (vehicles > 0)
        return finish(CompanyChange::HasVehicles);
    if (children > 0)
        return finish(CompanyChange::HasChildren);
    if (users > 0)
        return finish(CompanyChange::HasUsers);
    // The delete and the mark in removed_ids run in the same transaction, and both must succeed
    // for the removal to commit.
    QSqlQuery q(d);
    q.prepare(QStringLiteral("DELETE FROM companies WHERE id = ?"));
    q.addBindValue(id);
    QSqlQuery mark(d);
    mark.prepare(markRemovedSql(Dialect{pg()}, "companies"));
    mark.addBindValue(id);
    // If the delete fails, && skips the mark and the whole removal rolls back.
    const bool ok = run(q, "removeCompany") && run(mark, "removeCompany");
    return finish(ok ? CompanyChange::Saved : CompanyChange::Failed);
}

// An empty plate selects the whole fleet, so this overload cannot look up vehicles with an empty
// plate.
QVector<Store::Vehicle> Store::vehicles() const { return vehicles(QString()); }

QVector<Store::Vehicle> Store::vehicles(const QString &plate) const
{
    QVector<Vehicle> out;
    QSqlQuery q(db());
    // The forward-only setting lets the driver stream rows without keeping the whole fleet for
    // backward scrolling.
    q.setForwardOnly(true);
    const QString select = QStringLiteral(
        "SELECT id, company_id, carno, sim, gpsno, manname, mantel, drivername, drivertel, xl, "
        "transport_type, f3gno, insertdate, carcolor, video, voice, speed_limit, home_lng, home_lat "
        "FROM vehicles ");
    if (plate.isEmpty()) {
        if (!q.exec(select + QStringLiteral("ORDER BY id")))
            return out;
    } else {
        // The plate is compared with = here, not with the case-ignoring comparison that
        // saveVehicle uses for its uniqueness check.
        q.prepare(select + QStringLiteral("WHERE carno = ? ORDER BY id"));
        q.addBindValue(plate);
        if (!q.exec())
            return out;
    }
    while (q.next()) {
        Vehicle v;
        v.id = q.value(0).toInt();
        v.companyId = q.value(1).toInt();
        v.plate = q.value(2).toString();
        v.sim = q.value(3).toString();
        v.terminal = q.value(4).toString();
        v.owner = q.value(5).toString();
        v.ownerTel = q.value(6).toString();
        v.driver = q.value(7).toString();
        v.driverTel = q.value(8).toString();
        v.route = q.value(9).toString();
        v.transportType = q.value(10).toString();
        v.videoNo = q.value(11).toString();
        v.installDate = q.value(12).toString();
        v.plateColor = q.value(13).toString();
        // A stored -1 means no camera count was chosen and reads as 0 cameras.
        v.cameras = std::max(0, q.value(14).toInt()); // -1: none chosen
        v.voice = q.value(15).toInt();
        v.speedLimit = q.value(16).toInt();
        v.homeLng = q.value(17).toDouble();
        v.homeLat = q.value(18).toDouble();
        out.append(v);
    }
    return out;
}

QVector<int> Store::userVehicleIds(int userId) const
{
    QVector<int> out;
    QSqlQuery q(db());
    q.prepare(QStringLiteral("SELECT vehicle_id FROM user_vehicles WHERE user_id = ? ORDER BY vehicle_id"));
    q.addBindValue(userId);
    if (q.exec())
        while (q.next())
            out.append(q.value(0).toInt());
    return out;
}

QVector<Store::User> Store::users() const
{
    QVector<User> out;
    QSqlQuery q(db());
    q.setForwardOnly(true);
    // The password hash is not selected; only findUser reads it.
    q.prepare(QStringLiteral("SELECT id, name, level, company_id, edit_flag, lv FROM users ORDER BY id"));
    if (!run(q, "users"))
        return out;
    while (q.next()) {
        User u;
        u.id = q.value(0).toInt();
        u.name = q.value(1).toString();
        u.level = q.value(2).toInt();
        u.companyId = q.value(3).toInt();
        u.editFlag = q.value(4).toInt();
        u.role = q.value(5).toInt();
        out.append(u);
    }
    return out;
}

const QStringList &Store::vehicleElements()
{
    // Also the column names of the vehicles table: only these names are put into statements.
    static const QStringList kElements = {
        QStringLiteral("carno"),         QStringLiteral("sim"),           QStringLiteral("gpsno"),
        QStringLiteral("manname"),       QStringLiteral("mantel"),        QStringLiteral("drivername"),
        QStringLiteral("drivertel"),     QStringLiteral("engineno"),      QStringLiteral("frameno"),
        QStringLiteral("cartype"),       QStringLiteral("qpsd"),          QStringLiteral("carsort"),
        QStringLiteral("bxlx"),          QStringLiteral("yszh"),          QStringLiteral("xkzh"),
        QStringLiteral("jyqy"),          QStringLiteral("cjd"),           QStringLiteral("zcrs"),
        QStringLiteral("hddw"),          QStringLiteral("f3gno"),         QStringLiteral("fbjptid"),
        QStringLiteral("carcolor"),      QStringLiteral("traffi"),        QStringLiteral("video"),
        QStringLiteral("voice"),         QStringLiteral("remark"),        QStringLiteral("xl"),
        QStringLiteral("az"),            QStringLiteral("insertdate"),    QStringLiteral("FICdriverName"),
        QStringLiteral("FICdriverCode"), QStringLiteral("FICdriverOrgCode"), QStringLiteral("FICdriverOrgName"),
    };
    return kElements;
}

std::optional<Store::Vehicle> Store::vehicle(int id) const
{
    // vehicles() is ordered by id; one vehicle is looked up the same way.
    QSqlQuery q(db());
    // The columns appear in the same order as in vehicles(plate), so the indexes 0 to 18 read the
    // same fields.
    q.prepare(QStringLiteral(
        "SELECT id, company_id, carno, sim, gpsno, manname, mantel, drivername, drivertel, xl, "
        "transport_type, f3gno, insertdate, carcolor, video, voice, speed_limit, home_lng, home_lat "
        "FROM vehicles WHERE id = ?"));
    q.addBindValue(id);
    if (!run(q, "vehicle") || !q.next())
        return std::nullopt;
    Vehicle v;
    v.id = q.value(0).toInt();
    v.companyId = q.value(1).toInt();
    v.plate = q.value(2).toString();
    v.sim = q.value(3).toString();
    v.terminal = q.value(4).toString();
    v.owner = q.value(5).toString();
    v.ownerTel = q.value(6).toString();
    v.driver = q.value(7).toString();
    v.driverTel = q.value(8).toString();
    v.route = q.value(9).toString();
    v.transportType = q.value(10).toString();
    v.videoNo = q.value(11).toString();
    v.installDate = q.value(12).toString();
    v.plateColor = q.value(13).toString();
    v.cameras = std::max(0, q.value(14).toInt());
    v.voice = q.value(15).toInt();
    v.speedLimit = q.value(16).toInt();
    v.homeLng = q.value(17).toDouble();
    v.homeLat = q.value(18).toDouble();
    return v;
}

std::optional<Store::VehicleRecord> Store::vehicleRecord(int id) const
{
    const QStringList &elements = vehicleElements();
    QSqlQuery q(db());
    // Five fixed columns come first, then every element name as a column.
    q.prepare(QStringLiteral("SELECT id, company_id, transport_type, home_lng, home_lat, ") + elements.join(QStringLiteral(", "))
              + QStringLiteral(" FROM vehicles WHERE id = ?"));
    q.addBindValue(id);
    if (!run(q, "vehicleRecord") || !q.next())
        return std::nullopt;
    VehicleRecord r;
    r.id = q.value(0).toInt();
    r.companyId = q.value(1).toInt();
    r.transportType = q.value(2).toString();
    r.homeLng = q.value(3).toDouble();
    r.homeLat = q.value(4).toDouble();
    for (int i = 0; i < elements.size(); ++i)
        r.fields.insert(elements[i], q.value(5 + i).isNull() ? QString() : q.value(5 + i).toString());
    return r;
}

Store::VehicleChange Store::saveVehicle(VehicleRecord *r)
{
    QSqlDatabase d = db();
    if (!begin(d, "saveVehicle"))
        return VehicleChange::Failed;
    const auto finish = [&d](VehicleChange outcome) {
        const bool saved = outcome == VehicleChange::Saved;
        if (!finishTransaction(d, saved, "saveVehicle") && saved)
            return VehicleChange::Failed;
        return outcome;
    };
    const auto countOf = [&d](const QString &sql, const QVariantList &values) {
        QSqlQuery q(d);
        q.prepare(sql);
        for (const QVariant &v : values)
            q.addBindValue(v);
        return scalar(q, "saveVehicle");
    };
    // self is 0 for an insert; then exists is taken as 1, so an insert can never be Unknown.
    const int self = r->id > 0 ? r->id : 0;
    // All four counts are taken before any decision, so a failure in any of them gives Failed
    // before the refusals. The refusals then come in this order: Unknown, UnknownCompany,
    // DuplicateTerminal and DuplicatePlate.
    const qint64 exists = self ? countOf(QStringLiteral("SELECT COUNT(*) FROM vehicles WHERE id = ?"), {self}) : 1;
    const qint64 company =
        countOf(QStringLiteral("SELECT COUNT(*) FROM companies WHERE id = ?"), {r->companyId});
    // The terminal number must be unique across all companies. For an insert, self is 0, so every
    // stored vehicle takes part in the comparison.
    const qint64 terminal =
        countOf(QStringLiteral("SELECT COUNT(*) FROM vehicles WHERE %1 AND id <> ?")
                    .arg(Dialect{pg()}.equalsIgnoringCase("gpsno")),
                {text(r->fields.value(QStringLiteral("gpsno"))), self});
    // The plate is unique only within the company the vehicle is being saved to. After a move, the
    // plate is checked against the new company.
    const qint64 plate = countOf(
        QStringLiteral("SELECT COUNT(*) FROM vehicles WHERE company_id = ? AND %1 AND id <> ?")
            .arg(Dialect{pg()}.equalsIgnoringCase("carno")),
        {r->companyId, text(r->fields.value(QStringLiteral("carno"))), self});
    if (exists < 0 || company < 0 || terminal < 0 || plate < 0)
        return finish(VehicleChange::Failed);
    if (exists == 0)
        return finish(VehicleChange::Unknown);
    if (company == 0)
        return finish(VehicleChange::UnknownCompany);
    if (terminal > 0)
        return finish(VehicleChange::DuplicateTerminal);
    if (plate > 0)
        return finish(VehicleChange::DuplicatePlate);

    const QStringList &elements = vehicleElements();
    QSqlQuery q(d);
    // The UPDATE leaves home_lng and home_lat as they are. Only a new vehicle gets a starting
    // point.
    if (self) {
        QStringList sets;
        for (const QString &e : elements)
            sets.append(e + QStringLiteral(" = ?"));
        q.prepare(QStringLiteral("UPDATE vehicles SET company_id = ?, transport_type = ?, ")
                  + sets.join(QStringLiteral(", ")) + QStringLiteral(" WHERE id = ?"));
    } else {
        q.prepare(insertSql(QStringLiteral("INSERT INTO vehicles (id, company_id, transport_type, home_lng, home_lat, ")
                            + elements.join(QStringLiteral(", ")) + QStringLiteral(") VALUES (")
                            + nextId(Dialect{pg()}, "vehicles") + QStringLiteral(", ?, ?, ?, ?")
                            + QStringLiteral(", ?").repeated(elements.size()) + QLatin1Char(')')));
    }
    // Bind order for an update: company, transport type, the 33 elements, then the id (36 values).
    // For an insert: company, transport type, longitude, latitude and the 33 elements (37 values),
    // with the id supplied by nextId.
    q.addBindValue(r->companyId);
    q.addBindValue(text(r->transportType));
    if (!self) {
        q.addBindValue(r->homeLng);
        q.addBindValue(r->homeLat);
    }
    // An element missing from fields is bound as an empty string, so a partial record blanks the
    // other columns on update.
    for (const QString &e : elements)
        q.addBindValue(text(r->fields.value(e)));
    if (self)
        q.addBindValue(self);
    const int id = self ? (run(q, "saveVehicle") ? self : 0) : insertedId(q, "saveVehicle");
    const VehicleChange outcome = finish(id > 0 ? VehicleChange::Saved : VehicleChange::Failed);
    // r->id changes only after a successful commit.
    if (outcome == VehicleChange::Saved)
        r->id = id;
    return outcome;
}

Store::VehicleChange Store::removeVehicle(int id)
{
    QSqlDatabase d = db();
    if (!begin(d, "removeVehicle"))
        return VehicleChange::Failed;
    const auto finish = [&d](VehicleChange outcome) {
        const bool removed = outcome == VehicleChange::Saved;
        if (!finishTransaction(d, removed, "removeVehicle") && removed)
            return VehicleChange::Failed;
        return outcome;
    };
    QSqlQuery c(d);
    c.prepare(QStringLiteral("SELECT COUNT(*) FROM vehicles WHERE id = ?"));
    c.addBindValue(id);
    const qint64 exists = scalar(c, "removeVehicle");
    if (exists < 0)
        return finish(VehicleChange::Failed);
    if (exists == 0)
        return finish(VehicleChange::Unknown);
    bool ok = true;
    // The assignments and parameters go before the vehicle row, and the mark in removed_ids comes
    // last, all in one transaction.
    for (const QString &sql : {QStringLiteral("DELETE FROM user_vehicles WHERE vehicle_id = ?"),
                               QStringLiteral("DELETE FROM fence_vehicles WHERE vehicle_id = ?"),
                               QStringLiteral("DELETE FROM terminal_params WHERE vehicle_id = ?"),
                               QStringLiteral("DELETE FROM vehicles WHERE id = ?"),
                               markRemovedSql(Dialect{pg()}, "vehicles")}) {
        QSqlQuery q(d);
        q.prepare(sql);
        q.addBindValue(id);
        // After the first failure, && stops the remaining statements from running, and the
        // transaction is rolled back.
        ok = ok && run(q, "removeVehicle");
    }
    return finish(ok ? VehicleChange::Saved : VehicleChange::Failed);
}

namespace {

// The column order matches the indexes readUserRecord reads. lv is the role; the login level is
// not selected here.
const char *const kUserColumns = "id, name, lv, company_id, xm, dh, ml, mo, sm, edit_flag";

Store::UserRecord readUserRecord(const QSqlQuery &q)
{
    Store::UserRecord u;
    u.id = q.value(0).toInt();
    u.name = q.value(1).toString();
    u.role = q.value(2).toInt();
    u.companyId = q.value(3).toInt();
    u.contact = q.value(4).toString();
    u.tel = q.value(5).toString();
    u.mail = q.value(6).toString();
    u.remark = q.value(7).toString();
    u.systemName = q.value(8).toString();
    u.editFlag = q.value(9).toInt();
    return u;
}

} // namespace

QVector<Store::UserRecord> Store::userRecords() const
{
    QVector<UserRecord> out;
    QSqlQuery q(db());
    q.setForwardOnly(true);
    q.prepare(QStringLiteral("SELECT %1 FROM users ORDER BY id").arg(QLatin1String(kUserColumns)));
    if (run(q, "userRecords"))
        while (q.next())
            out.append(readUserRecord(q));
    return out;
}

std::optional<Store::UserRecord> Store::userRecord(int id) const
{
    QSqlQuery q(db());
    q.prepare(QStringLiteral("SELECT %1 FROM users WHERE id = ?").arg(QLatin1String(kUserColumns)));
    q.addBindValue(id);
    if (!run(q, "userRecord") || !q.next())
        return std::nullopt;
    return readUserRecord(q);
}

Store::UserChange Store::saveUser(UserRecord *u, const QString &password,
                                  const std::optional<QVector<int>> &vehicles)
{
    // The hash costs tens of milliseconds; it is made before the transaction opens.
    const QString hash = password.isEmpty() ? QString() : PasswordHash::make(password);
    QSqlDatabase d = db();
    if (!begin(d, "saveUser"))
        return UserChange::Failed;
    const auto finish = [&d](UserChange outcome) {
        const bool saved = outcome == UserChange::Saved;
        if (!finishTransaction(d, saved, "saveUser") && saved)
            return UserChange::Failed;
        return outcome;
    };
    const auto countOf = [&d](const QString &sql, const QVariantList &values) {
        QSqlQuery q(d);
        q.prepare(sql);
        for (const QVariant &v : values)
            q.addBindValue(v);
        return scalar(q, "saveUser");
    };
    // As in saveVehicle, an insert has self 0 and exists 1. The name check then covers every user.
    const int self = u->id > 0 ? u->id : 0;
    const qint64 exists = self ? countOf(QStringLiteral("SELECT COUNT(*) FROM users WHERE id = ?"), {self}) : 1;
    const qint64 company = countOf(QStringLiteral("SELECT COUNT(*) FROM companies WHERE id = ?"), {u->companyId});
    const qint64 sameName = countOf(QStringLiteral("SELECT COUNT(*) FROM users WHERE %1 AND id <> ?")
                                        .arg(Dialect{pg()}.equalsIgnoringCase("name")),
                                    {text(u->name), self});
    // The order of outcomes is: Failed for any failed count, Unknown, UnknownCompany and
    // DuplicateName. After these come a new user without a password, then the vehicle set.
    if (exists < 0 || company < 0 || sameName < 0)
        return finish(UserChange::Failed);
    if (exists == 0)
        return finish(UserChange::Unknown);
    if (company == 0)
        return finish(UserChange::UnknownCompany);
    if (sameName > 0)
        return finish(UserChange::DuplicateName);
    // A new user without a password is reported as Failed; there is no outcome of its own for this
    // case.
    if (!self && hash.isEmpty())
        return finish(UserChange::Failed);
    if (vehicles) {
        QSqlQuery q(d);
        q.prepare(QStringLiteral("SELECT COUNT(*) FROM vehicles WHERE id = ?"));
        for (int id : *vehicles) {
            // One prepared statement is reused for every listed vehicle, each time rebinding only
            // its single value. The first unknown id stops the check with UnknownVehicle.
            q.bindValue(0, id);
            const qint64 n = scalar(q, "saveUser");
            if (n < 0)
                return finish(UserChange::Failed);
            if (n == 0)
                return finish(UserChange::UnknownVehicle);
        }
    }
    QSqlQuery q(d);
    // The level is always derived from the role, so any stored level is overwritten. For example,
    // role 3 stores level 2, and role 0 stores level 3.
    const QVariantList values = {text(u->name), u->role, levelOfRole(u->role), u->companyId, text(u->contact),
                                 text(u->tel), text(u->mail), text(u->remark), text(u->systemName), u->editFlag};
    if (self) {
        q.prepare(QStringLiteral("UPDATE users SET name = ?, lv = ?, level = ?, company_id = ?, xm = ?, dh = ?, "
                                 "ml = ?, mo = ?, sm = ?, edit_flag = ?")
                  + (hash.isEmpty() ? QString() : QStringLiteral(", password_hash = ?"))
                  + QStringLiteral(" WHERE id = ?"));
    } else {
        q.prepare(insertSql(QStringLiteral("INSERT INTO users (name, lv, level, company_id, xm, dh, ml, mo, sm, "
                                           "edit_flag, password_hash, id) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ")
                            + nextId(Dialect{pg()}, "users") + QLatin1Char(')')));
    }
    for (const QVariant &v : values)
        q.addBindValue(v);
    // For an update this fills the optional password_hash placeholder. For an insert the hash is
    // never empty here, because an empty one was refused above.
    if (!hash.isEmpty())
        q.addBindValue(hash);
    if (self)
        q.addBindValue(self);
    const int id = self ? (run(q, "saveUser") ? self : 0) : insertedId(q, "saveUser");
    if (id <= 0)
        return finish(UserChange::Failed);
    // A given set replaces the old one: an empty vector clears every assignment, and nullopt
    // leaves them as they are.
    if (vehicles) {
        QSqlQuery clear(d);
        clear.prepare(QStringLiteral("DELETE FROM user_vehicles WHERE user_id = ?"));
        clear.addBindValue(id);
        if (!run(clear, "saveUser"))
            return finish(UserChange::Failed);
        QSqlQuery add(d);
        // ON CONFLICT DO NOTHING folds repeated ids. The list {4, 4, 7} stores two rows.
        add.prepare(QStringLiteral("INSERT INTO user_vehicles (user_id, vehicle_id) VALUES (?, ?) ON CONFLICT DO NOTHING"));
        for (int vehicleId : *vehicles) {
            // Both values are rebound on every round of the reused statement. The new id is used,
            // so an insert gets its vehicles in the same transaction.
            add.bindValue(0, id);
            add.bindValue(1, vehicleId);
            if (!run(add, "saveUser"))
                return finish(UserChange::Failed);
        }
    }
    const UserChange outcome = finish(UserChange::Saved);
    // u->id changes only when the commit went through.
    if (outcome == UserChange::Saved)
        u->id = id;
    return outcome;
}

Store::UserChange Store::removeUser(int id)
{
    QSqlDatabase d = db();
    if (!begin(d, "removeUser"))
        return UserChange::Failed;
    const auto finish = [&d](UserChange outcome) {
        const bool removed = outcome == UserChange::Saved;
        if (!finishTransaction(d, removed, "removeUser") && removed)
            return UserChange::Failed;
        return outcome;
    };
    QSqlQuery c(d);
    c.prepare(QStringLiteral("SELECT COUNT(*) FROM users WHERE id = ?"));
    c.addBindValue(id);
    const qint64 exists = scalar(c, "removeUser");
    if (exists < 0)
        return finish(UserChange::Failed);
    if (exists == 0)
        return finish(UserChange::Unknown);
    bool ok = true;
    // The user's vehicle set is deleted before the user row. The id is recorded in removed_ids
    // last, in the same transaction.
    for (const QString &sql : {QStringLiteral("DELETE FROM user_vehicles WHERE user_id = ?"),
                               QStringLiteral("DELETE FROM users WHERE id = ?"), markRemovedSql(Dialect{pg()}, "users")}) {
        QSqlQuery q(d);
        q.prepare(sql);
        q.addBindValue(id);
        ok = ok && run(q, "removeUser");
    }
    return finish(ok ? UserChange::Saved : UserChange::Failed);
}

Store::MacChange Store::addMac(const QString &mac, const QString &company, const QString &contact,
                               const QString &user)
{
    QSqlDatabase d = db();
    if (!begin(d, "addMac"))
        return MacChange::Failed;
    QSqlQuery c(d);
    c.prepare(QStringLiteral("SELECT COUNT(*) FROM mac_addresses WHERE mac = ?"));
    c.addBindValue(text(mac));
    const qint64 n = scalar(c, "addMac");
    // A non-zero count covers two cases. A positive count is a duplicate, and a negative one is a
    // failed query; both roll back.
    if (n != 0) {
        finishTransaction(d, false, "addMac");
        return n > 0 ? MacChange::Duplicate : MacChange::Failed;
    }
    QSqlQuery q(d);
    q.prepare(QStringLiteral("INSERT INTO mac_addresses (mac, company, contact, user_name, time) VALUES (?, ?, ?, ?, ?)"));
    // The registration time is stored as whole seconds since the epoch. macs() orders by it.
    for (const QVariant &v : {text(mac), text(company), text(contact), text(user),
                              QVariant(QDateTime::currentSecsSinceEpoch())})
        q.addBindValue(v);
    const bool ok = run(q, "addMac");
    // Saved needs both the insert and the commit to succeed. A failed insert finishes the
    // transaction without a commit.
    return finishTransaction(d, ok, "addMac") ? MacChange::Saved : MacChange::Failed;
}

QVector<QStringList> Store::macs() const
{
    QVector<QStringList> out;
    QSqlQuery q(db());
    // Ties within the same second fall back to the dialect's insertion order, which keeps
    // registrations in the order they were made.
    q.prepare(QStringLiteral("SELECT mac, company, contact, user_name FROM mac_addresses ORDER BY time, %1")
                  .arg(QLatin1String(Dialect{pg()}.insertionOrder())));
    if (run(q, "macs"))
        while (q.next())
            out.append(QStringList{q.value(0).toString(), q.value(1).toString(), q.value(2).toString(),
                                   q.value(3).toString()});
    return out;
}
