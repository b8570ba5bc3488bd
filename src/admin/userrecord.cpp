/*
 * Rules for user accounts, with no widgets. They build the Q005 and Q006 query addresses and the
 * U003, U004 and UT001 upload bodies, and parse the Q005 and Q006 replies. They also run the first
 * check before a save, look up a company name in the fleet model, and list this computer's MAC
 * addresses. The user windows call these and wrap each body into an upload document.
 */
#include "admin/userrecord.h"

#include "fleet/fleetmodel.h"
#include "fleet/rgps.h"
#include "net/http.h"
#include "net/queryclient.h"
#include "net/upload.h"

#include <QCoreApplication>
#include <QDomElement>
#include <QNetworkInterface>

namespace UserRules {

// The list is built once. The strings are only marked for translation and kept in Chinese, so the
// editor can store them as item data and translate them for display.
const QStringList &Roles()
{
    // Shown through TranslatedCaption("UserRules", role).
    static const QStringList roles{QStringLiteral(QT_TRANSLATE_NOOP("UserRules", "监控员")),
                                   QStringLiteral(QT_TRANSLATE_NOOP("UserRules", "管理员")),
                                   QStringLiteral(QT_TRANSLATE_NOOP("UserRules", "单位监控员(含下级)")),
                                   QStringLiteral(QT_TRANSLATE_NOOP("UserRules", "单位监控员(不含下级)"))};
    return roles;
}

int RoleIndex(const QString &lv)
{
    bool ok = false;
    const int i = lv.trimmed().toInt(&ok);
    // For example "2" gives 2 and " 3 " gives 3, while "7", "-1" or "x" give 0.
    return ok && i >= 0 && i < Roles().size() ? i : 0;
}

QString PasswordMask()
{
    return QStringLiteral("******");
}

QString Q005Address(const QString &queryBase, const QString &userHex, const QString &passwordHex)
{
    return queryBase + FillTemplate(QStringLiteral("?QueryNum=Q005&UserName=%s&PassWord=%s"), {userHex, passwordHex});
}

QList<User> ReadQ005(const QString &reply, bool *ok)
{
    QList<User> out;
    if (ok)
        *ok = false;
    const ReplyEnvelope e = ReplyEnvelope::parse(reply);
    // A reply that is not well formed, or whose root is not the one expected, leaves `ok` false.
    if (!e.wellFormed || !e.isRoot)
        return out;
    const QDomElement list = e.root().firstChildElement(QStringLiteral("UserList"));
    if (list.isNull())
        return out;
    // `ok` turns true once "UserList" is found, even when it holds no users.
    if (ok)
        *ok = true;
    for (QDomElement u = list.firstChildElement(); !u.isNull(); u = u.nextSiblingElement()) {
        // A missing child element reads as empty text.
        auto text = [&u](const char *name) { return u.firstChildElement(QLatin1String(name)).text(); };
        User user;
        // Only id, dw and lv are trimmed, and fedit is read through trimming. A fedit that is not
        // a number becomes 0.
        user.id = text("id").trimmed();
        user.dw = text("dw").trimmed();
        user.nm = text("nm");
        user.mm = text("mm");
        user.xm = text("xm");
        user.dh = text("dh");
        user.ml = text("ml");
        user.lv = text("lv").trimmed();
        user.mo = text("mo");
        user.sm = text("sm");
        user.fedit = text("fedit").trimmed().toInt();
        out.append(user);
    }
    return out;
}

QString Q006Address(const QString &queryBase, const QString &userId, const QString &userHex,
                    const QString &passwordHex)
{
    return queryBase + FillTemplate(QStringLiteral("?QueryNum=Q006&key=%s&UserName=%s&PassWord=%s"),
                                    {userId, userHex, passwordHex});
}

QSet<QString> ReadQ006(const QString &reply)
{
    QSet<QString> ids;
    for (const QString &part : reply.split(QLatin1Char(','))) {
        const QString id = part.trimmed();
        if (!id.isEmpty())
            ids.insert(id);
    }
    return ids;
}

// The elements go in a fixed order: id (if any), dw to sm, cids (if sent), fedit. For example,
// role 0 with ticks {"7","9"} gives a <cids> of ",7,9", and no ticks give an empty <cids>.
QString U003Body(const User &u, int roleIndex, const QStringList &tickedVehicleIds, bool sendVehicleSet)
{
    using Upload::Element;
    QString body;
    if (!u.id.isEmpty())
        body += Element(QStringLiteral("id"), u.id);
    body += Element(QStringLiteral("dw"), u.dw) + Element(QStringLiteral("nm"), u.nm)
            + Element(QStringLiteral("mm"), u.mm) + Element(QStringLiteral("xm"), u.xm)
            + Element(QStringLiteral("dh"), u.dh) + Element(QStringLiteral("ml"), u.ml)
            + Element(QStringLiteral("lv"), QString::number(roleIndex)) + Element(QStringLiteral("mo"), u.mo)
            + Element(QStringLiteral("sm"), u.sm.trimmed());
    if (roleIndex == 0 && sendVehicleSet) {
        QString cids;
        for (const QString &id : tickedVehicleIds)
            cids += QLatin1Char(',') + id;
        body += Element(QStringLiteral("cids"), cids);
    }
    // Any fedit other than 1 is sent as "0".
    return body + Element(QStringLiteral("fedit"), u.fedit == 1 ? QStringLiteral("1") : QStringLiteral("0"));
}

QString U004Body(const QString &id)
{
    return Upload::Element(QStringLiteral("fid"), id);
}

QString UT001Body(const QString &company, const QString &contact, const QString &mac)
{
    using Upload::Element;
    return Element(QStringLiteral("cname"), company) + Element(QStringLiteral("uname"), contact)
           + Element(QStringLiteral("mac"), mac);
}

Problem SaveProblem(const User &u)
{
    // Only the login name and the password are checked, in that order; text made only of blanks
    // counts as empty.
    if (u.nm.trimmed().isEmpty())
        return {QCoreApplication::translate("UserRules", "用户名不能为空"), QStringLiteral("nm")};
    if (u.mm.trimmed().isEmpty())
        return {QCoreApplication::translate("UserRules", "密码不能为空"), QStringLiteral("mm")};
    return {};
}

QString CompanyName(const FleetModel &model, const QString &companyId)
{
    const GroupNode *node = model.findCompany(companyId);
    return node ? node->name : QString();
}

QStringList LocalMacAddresses()
{
    QStringList out;
    for (const QNetworkInterface &i : QNetworkInterface::allInterfaces()) {
        if (i.flags().testFlag(QNetworkInterface::IsLoopBack))
            continue;
        QString mac = i.hardwareAddress();
        // This skips adapters without a six-part address, such as an empty one, and the all-zero
        // address.
        if (mac.count(QLatin1Char(':')) != 5 || mac == u"00:00:00:00:00:00")
            continue;
        mac.replace(QLatin1Char(':'), QLatin1Char('-'));
        // Addresses are compared after uppercasing, so one that appears on several adapters is
        // listed once.
        if (!out.contains(mac.toUpper()))
            out.append(mac.toUpper());
    }
    return out;
}

} // namespace UserRules
