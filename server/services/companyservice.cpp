// The company editor on the query service: Q003 (one company), U001 (save a company) and U006
// (delete a company).
//
// Who may do what: administrators (level 1) read, add, change and delete any company;
// managers (level 2) read and change the companies they manage (their own company and those
// below it; only their own for role 3, 单位监控员(不含下级)), add companies below them, and
// delete none; operators (level 3) only read the companies they see.
//
// A company is deleted only when nothing hangs on it any more (vehicles, sub-companies,
// users): the consoles drop a deleted company's whole sub-tree, which would then no longer
// match what the server keeps.
#include "services/queryservice.h"

#include "link/visibility.h"

#include <QLoggingCategory>

#include <optional>

Q_DECLARE_LOGGING_CATEGORY(lcHttp)

namespace {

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

// The editable fields of the company record with their labels and longest lengths.
struct Field
{
    const char *element;
    const char16_t *label;
    int maxLength;
    QString Store::Company::*member;
};
const Field kFields[] = {
    {"companyname", u"单位名称", 100, &Store::Company::name},
    {"manager", u"负责人", 20, &Store::Company::manager},
    {"address", u"单位地址", 100, &Store::Company::address},
    {"tel", u"办公电话", 20, &Store::Company::tel},
    {"mobile", u"移动电话", 20, &Store::Company::mobile},
    {"remark", u"备注", 120, &Store::Company::remark},
};

// The companies a user may read: every one for an administrator, otherwise the user's own
// company and those below it.
bool maySee(const Store::User &user, const QSet<int> &visible, int companyId)
{
    return user.level == 1 || visible.contains(companyId);
}

} // namespace

void QueryService::addCompanyServices()
{
    addQuery(QStringLiteral("Q003"), [this](const Request &r) {
        const auto id = wholeNumber(r.params.value(QStringLiteral("fid")), 0);
        const std::optional<Store::Company> c = id && *id > 0 ? m_store.company(*id) : std::nullopt;
        // The same answer for an unknown company and one the user may not see.
        if (!c || !maySee(r.user, ManagedCompanies(r.user, m_store.companies()), c->id))
            return refuse(QStringLiteral("单位不存在或无权查看"));
        QString xml = QStringLiteral("<CompanyInfo>");
        for (const Field &f : kFields)
            appendValue(xml, QLatin1String(f.element), (*c).*f.member);
        appendValue(xml, QStringLiteral("pid"), QString::number(c->parent));
        xml += QStringLiteral("</CompanyInfo>");
        return envelope(QStringLiteral("1"), QString(), xml);
    });

    addUpload(QStringLiteral("U001"), [this](const QDomElement &body, const Store::User &user) {
        if (!mayEdit(user))
            return refuse(QStringLiteral("当前用户无权修改单位信息"));
        const auto id = wholeNumber(childText(body, "fid"), 0);
        if (!id)
            return refuse(QStringLiteral("单位编号无效"));
        const auto parent = wholeNumber(childText(body, "pid"), 0);
        if (!parent || *parent < 0)
            return refuse(QStringLiteral("所属单位编号无效"));
        Store::Company c;
        for (const Field &f : kFields) {
            const QString value = childText(body, f.element).trimmed();
            if (hasInvalidCharacters(value))
                return refuse(QString::fromUtf16(f.label) + QStringLiteral("含有无效字符"));
            if (value.size() > f.maxLength)
                return refuse(QStringLiteral("%1不能超过%2个字")
                                  .arg(QString::fromUtf16(f.label))
                                  .arg(f.maxLength));
            c.*f.member = value;
        }
        if (c.name.isEmpty())
            return refuse(QStringLiteral("单位名称不能为空"));
        // An id that names no company saves a new one, as an id of 0 or none does.
        const std::optional<Store::Company> existing = *id > 0 ? m_store.company(*id) : std::nullopt;
        c.id = existing ? existing->id : 0;
        c.parent = *parent;
        c.sortKey = existing ? existing->sortKey : QString();

        const QVector<Store::Company> companies = m_store.companies();
        const QSet<int> visible = ManagedCompanies(user, companies);
        if (user.level != 1) {
            if (existing && !visible.contains(existing->id))
                return refuse(QStringLiteral("当前用户无权修改该单位"));
            // A manager places companies below its own; a company of its own may keep the
            // parent it has (its own company's parent lies above the manager).
            const bool keepsParent = existing && existing->parent == c.parent;
            if (!keepsParent && !visible.contains(c.parent))
                return refuse(existing ? QStringLiteral("只能把单位移到本单位或下级单位之下")
                                       : QStringLiteral("只能在本单位或下级单位之下添加单位"));
        }
        if (!existing && companies.size() >= kMaxCompanies)
            return refuse(QStringLiteral("单位数量已达上限(%1个)").arg(kMaxCompanies));

        switch (m_store.saveCompany(&c)) {
        case Store::CompanyChange::Saved:
            break;
        case Store::CompanyChange::Unknown:
            return refuse(QStringLiteral("单位%1不存在").arg(*id));
        case Store::CompanyChange::UnknownParent:
            return refuse(QStringLiteral("所属单位%1不存在").arg(c.parent));
        case Store::CompanyChange::Cycle:
            return refuse(QStringLiteral("不能把单位移到它自己或它的下级单位之下"));
        case Store::CompanyChange::DuplicateName:
            return refuse(QStringLiteral("同一所属单位下已有名为“%1”的单位").arg(c.name));
        default:
            return refuse(QStringLiteral("保存失败：数据库错误"));
        }
        m_store.addOpLog(user.name, QStringLiteral("U001"),
                         QStringLiteral("%1单位%2:%3")
                             .arg(existing ? QStringLiteral("修改") : QStringLiteral("添加"))
                             .arg(c.id)
                             .arg(c.name));
        qCInfo(lcHttp).noquote() << user.name << (existing ? "changed" : "added") << "company" << c.id;
        if (!existing || existing->name != c.name || existing->parent != c.parent)
            Q_EMIT companyListed(c.id);
        QString payload;
        appendValue(payload, QStringLiteral("fid"), QString::number(c.id));
        appendValue(payload, QStringLiteral("pid"), QString::number(c.parent));
        return envelope(QStringLiteral("1"), QStringLiteral("保存成功"), payload);
    });

    addUpload(QStringLiteral("U006"), [this](const QDomElement &body, const Store::User &user) {
        if (user.level != 1)
            return refuse(QStringLiteral("只有系统管理员可以删除单位"));
        const auto id = wholeNumber(childText(body, "fid"), 0);
        if (!id)
            return refuse(QStringLiteral("单位编号无效"));
        if (*id <= 0)
            return refuse(QStringLiteral("单位尚未保存，无需删除"));
        const std::optional<Store::Company> existing = m_store.company(*id);
        switch (m_store.removeCompany(*id)) {
        case Store::CompanyChange::Saved:
            break;
        case Store::CompanyChange::Unknown:
            return refuse(QStringLiteral("单位%1不存在").arg(*id));
        case Store::CompanyChange::HasVehicles:
            return refuse(QStringLiteral("该单位下还有车辆，请先删除或转移车辆"));
        case Store::CompanyChange::HasChildren:
            return refuse(QStringLiteral("该单位下还有下级单位，请先删除或转移下级单位"));
        case Store::CompanyChange::HasUsers:
            return refuse(QStringLiteral("该单位下还有用户，请先删除或转移用户"));
        default:
            return refuse(QStringLiteral("删除失败：数据库错误"));
        }
        m_store.addOpLog(user.name, QStringLiteral("U006"),
                         QStringLiteral("删除单位%1:%2").arg(*id).arg(existing ? existing->name : QString()));
        qCInfo(lcHttp).noquote() << user.name << "removed company" << *id;
        Q_EMIT companyRemoved(*id);
        return envelope(QStringLiteral("1"), QStringLiteral("删除成功"));
    });
}
