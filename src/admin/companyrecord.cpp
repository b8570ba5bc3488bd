/*
 * Holds the rules behind the company editor, none of which touch widgets. They build the Q003
 * query address and read its XML reply into a record, build the U001 and U006 upload bodies, and
 * check a record before saving. They also filter characters for text fields and build the indented
 * parent list from the fleet tree. The window calls these around its requests.
 */
#include "admin/companyrecord.h"

#include "fleet/fleetmodel.h"
#include "fleet/rgps.h"
#include "net/http.h"
#include "net/queryclient.h"
#include "net/upload.h"

#include <QCoreApplication>
#include <QDomElement>

namespace CompanyRules {

QString Q003Address(const QString &queryBase, qint64 id, const QString &userHex, const QString &passwordHex)
{
    return queryBase
           + FillTemplate(QStringLiteral("?QueryNum=Q003&fid=%s&UserName=%s&PassWord=%s"),
                          {QString::number(id), userHex, passwordHex});
}

Loaded ReadQ003(const QString &reply, qint64 id)
{
    Loaded out;
    const ReplyEnvelope e = ReplyEnvelope::parse(reply);
    // A reply the envelope rejects (not well formed, or isRoot false) yields a Loaded with neither
    // refused nor found set, which the window ignores.
    if (!e.wellFormed || !e.isRoot)
        return out;
    if (e.resultCode == QLatin1String("0")) {
        out.refused = true;
        out.msg = e.msg;
        return out;
    }
    const QDomElement info = e.root().firstChildElement(QStringLiteral("CompanyInfo"));
    if (info.isNull())
        return out;
    out.found = true;
    auto text = [&info](const char *name) { return info.firstChildElement(QLatin1String(name)).text(); };
    out.record.id = id;
    // Trimmed so it matches the parent drop-down's item data exactly.
    out.record.pid = text("pid").trimmed();
    out.record.companyname = text("companyname");
    out.record.manager = text("manager");
    out.record.address = text("address");
    out.record.tel = text("tel");
    out.record.mobile = text("mobile");
    out.record.remark = text("remark");
    return out;
}

QString U001Body(const CompanyRecord &r)
{
    using Upload::Element;
    QString body;
    // An unsaved record (id -1) sends no fid, so a new company's body starts with pid.
    if (r.id > 0)
        body += Element(QStringLiteral("fid"), QString::number(r.id));
    return body + Element(QStringLiteral("pid"), r.pid) + Element(QStringLiteral("companyname"), r.companyname)
           + Element(QStringLiteral("manager"), r.manager) + Element(QStringLiteral("address"), r.address)
           + Element(QStringLiteral("tel"), r.tel) + Element(QStringLiteral("mobile"), r.mobile)
           + Element(QStringLiteral("remark"), r.remark);
}

QString U006Body(qint64 id)
{
    return Upload::Element(QStringLiteral("fid"), QString::number(id));
}

QString SaveProblem(const CompanyRecord &r)
{
    // A name of blanks only counts as empty.
    return r.companyname.trimmed().isEmpty() ? QCoreApplication::translate("CompanyRules", "单位名称不能为空") : QString();
}

bool IsFiltered(QChar c)
{
    switch (c.unicode()) {
    case '\n':
    case '\r':
    case ' ':
    case '"':
    case '&':
    case '\'':
    case ',':
    case '/':
    case '<':
    case '>':
        return true;
    default:
        return false;
    }
}

QString Filtered(const QString &text)
{
    QString out;
    out.reserve(text.size());
    // Order is kept and the listed characters dropped: "a/b c" becomes "abc".
    for (QChar c : text)
        if (!IsFiltered(c))
            out += c;
    return out;
}

QList<ParentChoice> ParentChoices(const FleetModel &model)
{
    QList<ParentChoice> out;
    // A std::function rather than auto, so the lambda can call itself.
    const std::function<void(const GroupNode *, int)> walk = [&](const GroupNode *node, int depth) {
        for (const auto &child : node->children) {
            // Vehicle nodes and everything under them are skipped, so a company below a vehicle
            // node never appears.
            if (!child->isCompany)
                continue;
            // Children of the root have depth 0 and no indent; a grandchild of the root gets two
            // blanks, and one level further down gets four.
            out.append({child->ownId, QString(2 * depth, QLatin1Char(' ')) + child->name});
            walk(child.get(), depth + 1);
        }
    };
    if (model.root())
        walk(model.root(), 0);
    return out;
}

} // namespace CompanyRules
