#pragma once

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

class FleetModel;

// The service's user accounts ("用户管理", "用户编辑") and the computers bound to them
// ("添加MAC地址"): Q005 lists the users, Q006 gives a monitoring user's vehicles, U003 saves a
// user, U004 deletes one, UT001 registers a MAC address.
namespace UserRules {

struct User
{
    QString id; // empty: not saved yet
    QString dw; // company id
    QString nm; // login name
    QString mm; // password: the service sends only the mask
    QString xm; // contact
    QString dh; // telephone
    QString ml; // e-mail
    QString lv; // role, an index of Roles()
    QString mo; // remark
    QString sm; // system name
    int fedit = 0;

    bool operator==(const User &) const = default;
};

// 0 "监控员", 1 "管理员", 2 "单位监控员(含下级)", 3 "单位监控员(不含下级)".
const QStringList &Roles();
// The role entry a user's number selects: numbers outside the table select the first.
int RoleIndex(const QString &lv);

// What the list shows in the column "密码" and the service sends instead of a password. Saved
// back unchanged, it keeps the stored password.
QString PasswordMask();

QString Q005Address(const QString &queryBase, const QString &userHex, const QString &passwordHex);
// Every child of "UserList", whatever its name, is one user. A reply that cannot be read gives
// no users and `ok` false.
QList<User> ReadQ005(const QString &reply, bool *ok = nullptr);

QString Q006Address(const QString &queryBase, const QString &userId, const QString &userHex,
                    const QString &passwordHex);
// Vehicle ids separated by commas; entries trimmed, empty ones skipped.
QSet<QString> ReadQ006(const QString &reply);

// The <body> of U003: <id> only for a saved user; <cids> only for role 0, as ",id,id", and
// only with `sendVehicleSet`: without it the service keeps the user's vehicles as they are.
QString U003Body(const User &user, int roleIndex, const QStringList &tickedVehicleIds,
                 bool sendVehicleSet = true);
QString U004Body(const QString &id);
QString UT001Body(const QString &company, const QString &contact, const QString &mac);

// The first check of a save: message and the field to focus ("nm" or "mm"), or empty.
struct Problem
{
    QString message;
    QString field;
};
Problem SaveProblem(const User &user);

// "所属单位": the name of the company in the fleet model, empty when the model has none.
QString CompanyName(const FleetModel &model, const QString &companyId);

// The MAC addresses of this computer's network adapters (loopback left out), "AA-BB-..".
QStringList LocalMacAddresses();

} // namespace UserRules
