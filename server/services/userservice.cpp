// The user administration on the query service: the user list Q005, a user's vehicle set
// Q006, saving a user U003, deleting one U004, registering a MAC address UT001, and the alarm
// texts of the options window Q013.
//
// Roles ("lv") and login levels: 1 管理员 -> level 1; 2 单位监控员(含下级) and
// 3 单位监控员(不含下级) -> level 2; 0 监控员 -> level 3. Administrators manage every user;
// company monitors the users of the companies they manage (their company and those below it,
// or their own company alone for role 3), never an administrator, and give no role wider than
// their own; monitoring users manage none. Nobody lowers their own role or deletes themselves.
//
// Passwords are stored as hashes and never sent: the list shows the mask "******", and a save
// that sends the mask back keeps the stored password.
#include "services/queryservice.h"

#include "sim/simulator.h"
#include "link/visibility.h"

#include "app/gbk.h"

#include <QLoggingCategory>
#include <QRegularExpression>

#include <optional>

Q_DECLARE_LOGGING_CATEGORY(lcHttp)

namespace {

const QString kPasswordMask = QStringLiteral("******");
constexpr int kMinPassword = 6;
constexpr int kMaxPassword = 64;
constexpr int kMaxVehicleSet = 100000;

void appendValue(QString &xml, const QString &name, const QString &value)
{
    xml += QLatin1Char('<') + name + QLatin1Char('>') + QueryService::escape(value) + QStringLiteral("</")
           + name + QLatin1Char('>');
}

QByteArray refuse(const QString &msg)
{
    return QueryService::envelope(QStringLiteral("0"), msg);
}

// An optional whole number: empty text is `empty`, anything else must read completely.
std::optional<int> wholeNumber(const QString &text, int empty)
{
    const QString t = text.trimmed();
    if (t.isEmpty())
        return empty;
    bool ok = false;
    const int v = t.toInt(&ok);
    return ok ? std::optional<int>(v) : std::nullopt;
}

QString childText(const QDomElement &parent, const char *name)
{
    return parent.firstChildElement(QLatin1String(name)).text();
}

// How far a role reaches, for "no wider than one's own" and "not lower one's own":
// administrator, then company monitors with and without sub-companies, then monitoring users.
int reach(int role)
{
    switch (role) {
    case 1:
        return 3;
    case 2:
        return 2;
    case 3:
        return 1;
    default:
        return 0;
    }
}

// A MAC address as six hexadecimal pairs, separated all alike by "-" or ":" or not at all;
// upper case with "-" between the pairs, or nothing when it is none.
std::optional<QString> normalisedMac(const QString &text)
{
    static const QRegularExpression pattern(
        QStringLiteral("^([0-9A-Fa-f]{2})([-:]?)([0-9A-Fa-f]{2})\\2([0-9A-Fa-f]{2})\\2([0-9A-Fa-f]{2})\\2"
                       "([0-9A-Fa-f]{2})\\2([0-9A-Fa-f]{2})$"));
    const QRegularExpressionMatch m = pattern.match(text.trimmed());
    if (!m.hasMatch())
        return std::nullopt;
    QStringList pairs;
    for (int i : {1, 3, 4, 5, 6, 7})
        pairs.append(m.captured(i).toUpper());
    return pairs.join(QLatin1Char('-'));
}

// The texts of a user record with their labels and longest lengths.
struct Field
{
    const char *element;
    const char16_t *label;
    int maxLength;
    QString Store::UserRecord::*member;
};
const Field kFields[] = {
    {"xm", u"联系人", 20, &Store::UserRecord::contact},      {"dh", u"联系电话", 20, &Store::UserRecord::tel},
    {"ml", u"Email", 50, &Store::UserRecord::mail},          {"mo", u"备注", 120, &Store::UserRecord::remark},
    {"sm", u"系统名称", 50, &Store::UserRecord::systemName},
};

} // namespace

void QueryService::addUserServices()
{
    // The users a caller manages: every one for an administrator, the users of the companies
    // it manages for a company monitor.
    const auto managedUsers = [this](const Store::User &caller) {
        QVector<Store::UserRecord> out;
        const QSet<int> managed = ManagedCompanies(caller, m_store.companies());
        for (const Store::UserRecord &u : m_store.userRecords())
            if (caller.level == 1 || managed.contains(u.companyId))
                out.append(u);
        return out;
    };

    addQuery(QStringLiteral("Q005"), [this, managedUsers](const Request &r) {
        if (!mayEdit(r.user))
            return refuse(QStringLiteral("当前用户无权查看用户列表"));
        QString xml = QStringLiteral("<UserList>");
        for (const Store::UserRecord &u : managedUsers(r.user)) {
            xml += QStringLiteral("<user>");
            appendValue(xml, QStringLiteral("id"), QString::number(u.id));
            appendValue(xml, QStringLiteral("dw"), QString::number(u.companyId));
            appendValue(xml, QStringLiteral("nm"), u.name);
            appendValue(xml, QStringLiteral("mm"), kPasswordMask);
            appendValue(xml, QStringLiteral("xm"), u.contact);
            appendValue(xml, QStringLiteral("dh"), u.tel);
            appendValue(xml, QStringLiteral("ml"), u.mail);
            appendValue(xml, QStringLiteral("lv"), QString::number(u.role));
            appendValue(xml, QStringLiteral("mo"), u.remark);
            appendValue(xml, QStringLiteral("sm"), u.systemName);
            appendValue(xml, QStringLiteral("fedit"), QString::number(u.editFlag));
            xml += QStringLiteral("</user>");
        }
        xml += QStringLiteral("</UserList>");
        return envelope(QStringLiteral("1"), QString(), xml);
    });

    // Plain text: the vehicle ids of the user's set, joined by commas. A user the caller does
    // not manage (or no such user) has an empty answer, as has a user without a set; a company
    // monitor sees only the vehicles it manages.
    addQuery(
        QStringLiteral("Q006"),
        [this, managedUsers](const Request &r) {
            const auto id = wholeNumber(r.params.value(QStringLiteral("key")), 0);
            if (!mayEdit(r.user) || !id || *id <= 0)
                return QByteArray();
            bool found = false;
            for (const Store::UserRecord &u : managedUsers(r.user))
                found = found || u.id == *id;
            if (!found)
                return QByteArray();
            const Visibility rule = VisibilityOf(r.user, m_store.companies(), {});
            QHash<int, int> companyOf;
            for (const Store::Vehicle &v : m_store.vehicles())
                companyOf.insert(v.id, v.companyId);
            QStringList ids;
            for (int vehicleId : m_store.userVehicleIds(*id))
                if (companyOf.contains(vehicleId) && rule.allows(vehicleId, companyOf.value(vehicleId)))
                    ids.append(QString::number(vehicleId));
            return ids.join(QLatin1Char(',')).toLatin1();
        },
        QByteArray("text/plain; charset=GBK"));

    addUpload(QStringLiteral("U003"), [this](const QDomElement &body, const Store::User &user) {
        if (!mayEdit(user))
            return refuse(QStringLiteral("当前用户无权修改用户信息"));
        const auto id = wholeNumber(childText(body, "id"), 0);
        if (!id || *id < 0)
            return refuse(QStringLiteral("用户编号无效"));
        const QVector<Store::Company> companies = m_store.companies();
        const QSet<int> managed = ManagedCompanies(user, companies);
        const std::optional<Store::UserRecord> existing = *id > 0 ? m_store.userRecord(*id) : std::nullopt;
        if (*id > 0 && (!existing || (user.level != 1 && !managed.contains(existing->companyId))))
            return refuse(QStringLiteral("用户不存在或无权修改"));
        if (existing && user.level != 1 && existing->role == 1)
            return refuse(QStringLiteral("无权修改管理员"));
        // A manager changes only users whose reach is no wider than its own: a manager of one
        // company never takes over one that manages the companies below it.
        if (existing && user.level != 1 && reach(existing->role) > reach(user.role))
            return refuse(QStringLiteral("无权修改权限高于自己的用户"));

        Store::UserRecord u = existing.value_or(Store::UserRecord());
        u.name = childText(body, "nm").trimmed();
        if (u.name.isEmpty())
            return refuse(QStringLiteral("用户名不能为空"));
        if (u.name.size() > 32)
            return refuse(QStringLiteral("用户名不能超过32个字"));
        if (QueryService::hasInvalidCharacters(u.name) || u.name.contains(QLatin1Char(' '))
            || u.name.contains(QChar(0x3000)) || u.name.contains(QLatin1Char(',')))
            return refuse(QStringLiteral("用户名不能包含空格、逗号或控制字符"));
        for (const Field &f : kFields) {
            const QString value = childText(body, f.element).trimmed();
            const QString label = QString::fromUtf16(f.label);
            if (QueryService::hasInvalidCharacters(value))
                return refuse(label + QStringLiteral("含有无效字符"));
            if (value.size() > f.maxLength)
                return refuse(QStringLiteral("%1不能超过%2个字").arg(label).arg(f.maxLength));
            u.*f.member = value;
        }

        // The password: the mask keeps the stored one; anything else is a new one.
        const QString password = childText(body, "mm");
        QString newPassword;
        if (!existing || password != kPasswordMask) {
            if (password.trimmed().isEmpty())
                return refuse(QStringLiteral("密码不能为空"));
            if (!existing && password == kPasswordMask)
                return refuse(QStringLiteral("请为新用户设置密码"));
            if (password.size() < kMinPassword || password.size() > kMaxPassword)
                return refuse(QStringLiteral("密码长度应为%1到%2个字符").arg(kMinPassword).arg(kMaxPassword));
            if (QueryService::hasInvalidCharacters(password))
                return refuse(QStringLiteral("密码含有无效字符"));
            newPassword = password;
        }

        const auto role = wholeNumber(childText(body, "lv"), -1);
        if (!role || *role < 0 || *role > 3)
            return refuse(QStringLiteral("请选择用户级别（0到3）"));
        if (user.level != 1 && *role == 1)
            return refuse(QStringLiteral("无权设置管理员"));
        if (user.level != 1 && reach(*role) > reach(user.role))
            return refuse(QStringLiteral("不能授予高于自己的用户级别"));
        if (existing && existing->id == user.id && reach(*role) < reach(existing->role))
            return refuse(QStringLiteral("不能降低自己的用户级别"));
        u.role = *role;

        const QString dwText = childText(body, "dw").trimmed();
        if (dwText.isEmpty())
            return refuse(QStringLiteral("请选择所属单位"));
        const auto dw = wholeNumber(dwText, 0);
        if (!dw || *dw <= 0)
            return refuse(QStringLiteral("所属单位编号无效"));
        if (user.level != 1 && !managed.contains(*dw))
            return refuse(user.role == 3 ? QStringLiteral("只能把用户放在本单位")
                                         : QStringLiteral("只能把用户放在本单位或下级单位"));
        u.companyId = *dw;

        const auto editFlag = wholeNumber(childText(body, "fedit"), 0);
        if (!editFlag || (*editFlag != 0 && *editFlag != 1))
            return refuse(QStringLiteral("基础数据可编辑选项应为0或1"));
        // The edit restriction binds the one who has it: nobody lifts or sets it on their own
        // record, and a restricted user neither changes it on others nor makes users without it.
        const int storedFlag = existing ? existing->editFlag : 1;
        if (existing && existing->id == user.id && *editFlag != existing->editFlag)
            return refuse(QStringLiteral("不能修改自己的基础数据可编辑选项"));
        if (user.editFlag == 1 && *editFlag != storedFlag)
            return refuse(QStringLiteral("当前用户无权修改基础数据可编辑选项"));
        u.editFlag = *editFlag;

        // The vehicle set of a monitoring user: ",7,9". Other roles have none. A company monitor
        // gives only vehicles it manages, and the vehicles of the set it does not manage stay.
        std::optional<QVector<int>> vehicles;
        const QDomElement cids = body.firstChildElement(QStringLiteral("cids"));
        if (u.role != 0) {
            vehicles = QVector<int>();
        } else if (!cids.isNull()) {
            QHash<int, int> companyOf;
            for (const Store::Vehicle &v : m_store.vehicles())
                companyOf.insert(v.id, v.companyId);
            QVector<int> ids;
            QSet<int> seen;
            for (const QString &item : cids.text().split(QLatin1Char(','), Qt::SkipEmptyParts)) {
                const auto vehicleId = wholeNumber(item, 0);
                if (!vehicleId || *vehicleId <= 0)
                    return refuse(QStringLiteral("监控车辆编号无效：%1").arg(item.trimmed().left(20)));
                if (!companyOf.contains(*vehicleId))
                    return refuse(QStringLiteral("车辆%1不存在").arg(*vehicleId));
                if (user.level != 1 && !managed.contains(companyOf.value(*vehicleId)))
                    return refuse(QStringLiteral("无权分配车辆%1").arg(*vehicleId));
                if (!seen.contains(*vehicleId)) {
                    seen.insert(*vehicleId);
                    ids.append(*vehicleId);
                }
                if (ids.size() > kMaxVehicleSet)
                    return refuse(QStringLiteral("监控车辆不能超过%1辆").arg(kMaxVehicleSet));
            }
            if (user.level != 1 && existing) {
                for (int kept : m_store.userVehicleIds(existing->id))
                    if (!seen.contains(kept) && companyOf.contains(kept)
                        && !managed.contains(companyOf.value(kept)))
                        ids.append(kept);
            }
            vehicles = ids;
        }
        if (!existing && m_store.count(QStringLiteral("users")) >= kMaxUsers)
            return refuse(QStringLiteral("用户数量已达上限(%1个)").arg(kMaxUsers));

        switch (m_store.saveUser(&u, newPassword, vehicles)) {
        case Store::UserChange::Saved:
            break;
        case Store::UserChange::Unknown:
            return refuse(QStringLiteral("用户不存在或无权修改"));
        case Store::UserChange::DuplicateName:
            return refuse(QStringLiteral("用户名“%1”已存在").arg(u.name));
        case Store::UserChange::UnknownCompany:
            return refuse(QStringLiteral("所属单位%1不存在").arg(u.companyId));
        case Store::UserChange::UnknownVehicle:
            return refuse(QStringLiteral("监控车辆不存在"));
        case Store::UserChange::Failed:
            return refuse(QStringLiteral("保存失败：数据库错误"));
        }
        // Requests remembered with the old password or role are checked afresh.
        m_auth.forgetUser(u.id);
        m_store.addOpLog(
            user.name, QStringLiteral("U003"),
            QStringLiteral("%1用户%2:%3,级别%4%5")
                .arg(existing ? QStringLiteral("修改") : QStringLiteral("添加"))
                .arg(u.id)
                .arg(u.name)
                .arg(u.role)
                .arg(newPassword.isEmpty() || !existing ? QString() : QStringLiteral(",修改密码")));
        qCInfo(lcHttp).noquote() << user.name << (existing ? "changed" : "added") << "user" << u.id;
        Q_EMIT userSaved(u.id);
        QString payload;
        appendValue(payload, QStringLiteral("fid"), QString::number(u.id));
        appendValue(payload, QStringLiteral("pid"), QString::number(u.companyId));
        return envelope(QStringLiteral("1"), QStringLiteral("保存成功"), payload);
    });

    addUpload(QStringLiteral("U004"), [this](const QDomElement &body, const Store::User &user) {
        if (!mayEdit(user))
            return refuse(QStringLiteral("当前用户无权删除用户"));
        const auto id = wholeNumber(childText(body, "fid"), 0);
        if (!id || *id <= 0)
            return refuse(QStringLiteral("用户编号无效"));
        if (*id == user.id)
            return refuse(QStringLiteral("不能删除当前登录的用户"));
        const std::optional<Store::UserRecord> existing = m_store.userRecord(*id);
        if (!existing
            || (user.level != 1
                && !ManagedCompanies(user, m_store.companies()).contains(existing->companyId)))
            return refuse(QStringLiteral("用户不存在或无权删除"));
        if (user.level != 1 && existing->role == 1)
            return refuse(QStringLiteral("无权删除管理员"));
        if (user.level != 1 && reach(existing->role) > reach(user.role))
            return refuse(QStringLiteral("无权删除权限高于自己的用户"));
        switch (m_store.removeUser(*id)) {
        case Store::UserChange::Saved:
            break;
        case Store::UserChange::Unknown:
            return refuse(QStringLiteral("用户不存在或无权删除"));
        default:
            return refuse(QStringLiteral("删除失败：数据库错误"));
        }
        m_auth.forgetUser(*id);
        m_store.addOpLog(user.name, QStringLiteral("U004"),
                         QStringLiteral("删除用户%1:%2").arg(*id).arg(existing->name));
        qCInfo(lcHttp).noquote() << user.name << "removed user" << *id;
        Q_EMIT userRemoved(*id);
        QString payload;
        appendValue(payload, QStringLiteral("fid"), QString::number(*id));
        appendValue(payload, QStringLiteral("pid"), QString::number(existing->companyId));
        return envelope(QStringLiteral("1"), QStringLiteral("删除成功"), payload);
    });

    // The console shows the reply's message whatever the result: every answer says what
    // happened.
    addUpload(QStringLiteral("UT001"), [this](const QDomElement &body, const Store::User &user) {
        if (!mayEdit(user))
            return refuse(QStringLiteral("当前用户无权登记MAC地址"));
        const QString macText = childText(body, "mac").trimmed();
        if (macText.isEmpty())
            return refuse(QStringLiteral("MAC地址不能为空"));
        const std::optional<QString> mac = normalisedMac(macText);
        if (!mac)
            return refuse(QStringLiteral("MAC地址格式错误（应为6组十六进制数，如00-1A-2B-3C-4D-5E）"));
        const QString company = childText(body, "cname").trimmed();
        const QString contact = childText(body, "uname").trimmed();
        if (QueryService::hasInvalidCharacters(company) || QueryService::hasInvalidCharacters(contact))
            return refuse(QStringLiteral("所属公司或联系人含有无效字符"));
        if (company.size() > 100)
            return refuse(QStringLiteral("所属公司不能超过100个字"));
        if (contact.size() > 20)
            return refuse(QStringLiteral("联系人不能超过20个字"));
        if (m_store.count(QStringLiteral("mac_addresses")) >= kMaxMacs)
            return refuse(QStringLiteral("MAC地址数量已达上限(%1个)").arg(kMaxMacs));
        switch (m_store.addMac(*mac, company, contact, user.name)) {
        case Store::MacChange::Saved:
            break;
        case Store::MacChange::Duplicate:
            return refuse(QStringLiteral("MAC地址%1已登记").arg(*mac));
        case Store::MacChange::Failed:
            return refuse(QStringLiteral("登记失败：数据库错误"));
        }
        m_store.addOpLog(user.name, QStringLiteral("UT001"),
                         QStringLiteral("登记MAC地址%1:%2,%3").arg(*mac, company, contact));
        return envelope(QStringLiteral("1"), QStringLiteral("MAC地址%1登记成功").arg(*mac));
    });

    // The alarm texts the options window offers: one per line.
    addQuery(
        QStringLiteral("Q013"),
        [](const Request &) { return Gbk::encode(Simulator::alarmKinds().join(QStringLiteral("\r\n"))); },
        QByteArray("text/plain; charset=GBK"));
}
