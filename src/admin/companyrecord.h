#pragma once

#include <QList>
#include <QString>

class FleetModel;

// One company as the query service keeps it ("单位信息编辑"): Q003 loads it, U001 saves it,
// U006 deletes it.
struct CompanyRecord
{
    qint64 id = -1; // -1: not saved yet
    QString pid;    // parent company id, empty for none
    QString companyname;
    QString manager;
    QString address;
    QString tel;
    QString mobile;
    QString remark;

    bool operator==(const CompanyRecord &) const = default;
};

namespace CompanyRules {

// "?QueryNum=Q003&fid=%s&UserName=%s&PassWord=%s" after the query address.
QString Q003Address(const QString &queryBase, qint64 id, const QString &userHex, const QString &passwordHex);

struct Loaded
{
    bool refused = false; // "resultCode" "0": `msg` is shown, nothing loaded
    QString msg;
    bool found = false; // a "CompanyInfo" element came
    CompanyRecord record;
};
// The Q003 reply; `id` becomes the record's id when it was found.
Loaded ReadQ003(const QString &reply, qint64 id);

// The <body> content of U001: <fid> only for a saved company, then the fields in their order,
// each XML-escaped.
QString U001Body(const CompanyRecord &record);
QString U006Body(qint64 id);

// "保存"'s first check: the message, or empty.
QString SaveProblem(const CompanyRecord &record);

// The characters the editors' text fields do not take: line feed, carriage return, blank,
// '"', '&', '\'', ',', '/', '<' and '>'.
bool IsFiltered(QChar c);
QString Filtered(const QString &text);

// The parent drop-down: every company node of the grouped tree in tree order, named with
// two blanks per level below the top.
struct ParentChoice
{
    QString id;
    QString caption;
};
QList<ParentChoice> ParentChoices(const FleetModel &model);

} // namespace CompanyRules
