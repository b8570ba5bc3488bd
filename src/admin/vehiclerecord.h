#pragma once

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

// One vehicle's registration record as the query service keeps it ("车辆信息编辑"): Q004 loads
// it, U002 saves it, U005 deletes it.
namespace VehicleRules {

// How a field is edited in the window.
enum class Control {
    Text,      // a line of text
    Memo,      // several lines
    Company,   // the company drop-down: the value is the company id
    Pick,      // a fixed drop-down: the value is the entry index, -1 for none
    TextPick,  // an editable drop-down: the value is the text shown
    CodePick,  // an editable drop-down over a code table: the code, or the text typed
    Check,     // a check box: "1" or "0"
    Date,      // a date picker: yyyy-MM-dd
};

struct Field
{
    const char *element;
    const char *label; // UTF-8, with its full-width colon; empty for the id; shown translated
    Control control;
    int maxLength;  // 0: no limit
    bool filtered;  // refuses the characters of the input filter
    bool hidden;    // loaded and sent, never shown
    bool restricted; // disabled for users whose edit flag is 1
};

// The fields after "fid", in the order of the upload document.
const QList<Field> &Fields();
const Field *FindField(QStringView element);

// The entries of the fixed and editable drop-downs ("carsort", "bxlx", "jyqy", "video").
QStringList Entries(QStringView element);

// The code tables: plate colours ("carcolor") and industries ("traffi"), entry and code in
// entry order. Codes are texts and keep their leading zeros.
struct Code
{
    QString entry;
    QString code;
};
const QList<Code> &Codes(QStringView element);
// The entry index of a code, -1 when the table has no such code.
int EntryOfCode(QStringView element, const QString &code);

struct Record
{
    qint64 id = -1; // -1: not saved yet
    // Values by element name (see Fields()); an absent value is empty.
    QHash<QString, QString> values;

    QString value(const char *element) const { return values.value(QLatin1String(element)); }
    void set(const char *element, const QString &v) { values.insert(QLatin1String(element), v); }
};

// "_xy?QueryNum=Q004&fid=%s&UserName=%s&PassWord=%s" after the query address.
QString Q004Address(const QString &queryBase, qint64 id, const QString &userHex, const QString &passwordHex);

struct Loaded
{
    bool refused = false; // "resultCode" "0": `msg` is shown, nothing loaded
    QString msg;
    bool found = false; // a "CarInfo" element came
    // The elements that came and were not empty, by name, with "fid" among them.
    QHash<QString, QString> present;
};
Loaded ReadQ004(const QString &reply);

// The <body> content of U002: <fid> only for a saved vehicle, then every field in its order,
// XML-escaped. "carcolor" and "traffi" are left out when empty; "f3gno" is trimmed.
QString U002Body(const Record &record);
QString U005Body(qint64 id);

// The first check of a save, in order: the message and the element to focus, or empty.
struct Problem
{
    QString message;
    QString element;
};
Problem SaveProblem(const Record &record);

// What "保存并新增" empties for the next vehicle.
const QStringList &ClearedForNew();

// Who may do what in the window.
struct EditRules
{
    bool toolBar = false;
    bool deleteAndSaveNew = false;
    QSet<QString> disabled; // elements whose controls are disabled
    bool platformList = true;
};
// `viewOnly`: opened from the live list, where the record is only shown.
EditRules RulesFor(int userLevel, int editFlag, bool viewOnly);

// The upstream platforms ("name,code" entries) and the access codes of the ticked ones,
// in list order, joined by commas; entries without a comma are skipped.
const QStringList &Platforms();
QString AccessCodes(const QStringList &entries, const QList<bool> &ticked);

} // namespace VehicleRules
