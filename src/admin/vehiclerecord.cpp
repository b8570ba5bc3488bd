/*
 * Holds the vehicle record's field table and the rules the vehicle editor follows around it. These
 * cover the control each field gets, the entries and codes behind its pick lists, how a Q004 reply
 * becomes a record, how U002 and U005 request bodies are built, which fields block a save or are
 * cleared for a new record, and what an operator may edit. The order of kFields drives both
 * directions: ReadQ004 takes elements in that order and U002Body emits them in it. Entries and
 * Codes share kColours and kIndustries, so a code pick's entry index is also its index in the code
 * list, which EntryOfCode relies on.
 */
#include "admin/vehiclerecord.h"

#include "net/http.h"
#include "net/queryclient.h"
#include "net/upload.h"

#include <QCoreApplication>
#include <QDomElement>

namespace VehicleRules {

namespace {

using C = Control;

// Restricted fields are those an operator with the edit flag may not change: everything but
// owner, driver, their telephones, the engine and frame numbers and the line type.
const QList<Field> kFields = {
    {"pid", QT_TRANSLATE_NOOP("Tfrmcarinfo", "车辆所属单位："), C::Company, 0, false, false, true},
    {"carno", QT_TRANSLATE_NOOP("Tfrmcarinfo", "车牌号："), C::Text, 20, true, false, true},
    {"sim", QT_TRANSLATE_NOOP("Tfrmcarinfo", "卡  号："), C::Text, 20, false, false, true},
    {"gpsno", QT_TRANSLATE_NOOP("Tfrmcarinfo", "终端号："), C::Text, 20, false, false, true},
    {"manname", QT_TRANSLATE_NOOP("Tfrmcarinfo", "车主："), C::Text, 20, true, false, false},
    {"mantel", QT_TRANSLATE_NOOP("Tfrmcarinfo", "车主电话："), C::Text, 20, true, false, false},
    {"drivername", QT_TRANSLATE_NOOP("Tfrmcarinfo", "驾驶员："), C::Text, 20, true, false, false},
    {"drivertel", QT_TRANSLATE_NOOP("Tfrmcarinfo", "驾驶员电话："), C::Text, 20, true, false, false},
    // The control under "车架号：" carries engineno and the one under "发动机号：" frameno, so
    // that stored records come back as they went.
    {"engineno", QT_TRANSLATE_NOOP("Tfrmcarinfo", "车架号："), C::Text, 30, true, false, false},
    {"frameno", QT_TRANSLATE_NOOP("Tfrmcarinfo", "发动机号："), C::Text, 30, true, false, false},
    {"cartype", QT_TRANSLATE_NOOP("Tfrmcarinfo", "车型："), C::Text, 20, true, false, true},
    {"qpsd", QT_TRANSLATE_NOOP("Tfrmcarinfo", "查车密码："), C::Text, 20, true, true, false},
    {"carsort", QT_TRANSLATE_NOOP("Tfrmcarinfo", "经营类别："), C::TextPick, 0, false, false, true},
    {"bxlx", QT_TRANSLATE_NOOP("Tfrmcarinfo", "班线类型："), C::Pick, 0, false, false, false},
    {"yszh", QT_TRANSLATE_NOOP("Tfrmcarinfo", "运输证号："), C::Text, 30, true, true, false},
    {"xkzh", QT_TRANSLATE_NOOP("Tfrmcarinfo", "许可证号："), C::Text, 30, true, true, false},
    {"jyqy", QT_TRANSLATE_NOOP("Tfrmcarinfo", "经营区域："), C::Pick, 0, false, false, true},
    {"cjd", QT_TRANSLATE_NOOP("Tfrmcarinfo", "车籍地："), C::Text, 30, true, true, true},
    {"zcrs", QT_TRANSLATE_NOOP("Tfrmcarinfo", "准乘人数："), C::Text, 30, true, false, true},
    {"hddw", QT_TRANSLATE_NOOP("Tfrmcarinfo", "核定吨位："), C::Text, 30, true, false, true},
    {"f3gno", QT_TRANSLATE_NOOP("Tfrmcarinfo", "视频号："), C::Text, 20, false, false, true},
    {"fbjptid", QT_TRANSLATE_NOOP("Tfrmcarinfo", "上级平台接入码："), C::Text, 0, false, false, true},
    {"carcolor", QT_TRANSLATE_NOOP("Tfrmcarinfo", "车牌颜色："), C::CodePick, 0, false, false, true},
    {"traffi", QT_TRANSLATE_NOOP("Tfrmcarinfo", "所属行业："), C::CodePick, 0, false, false, true},
    {"video", QT_TRANSLATE_NOOP("Tfrmcarinfo", "安装摄像头："), C::Pick, 0, false, false, true},
    {"voice", QT_TRANSLATE_NOOP("Tfrmcarinfo", "是否安装语音播报"), C::Check, 0, false, true, false},
    {"remark", QT_TRANSLATE_NOOP("Tfrmcarinfo", "备注："), C::Memo, 120, true, false, true},
    {"xl", QT_TRANSLATE_NOOP("Tfrmcarinfo", "运营线路："), C::Text, 30, true, false, true},
    {"az", QT_TRANSLATE_NOOP("Tfrmcarinfo", "安装人："), C::Text, 0, false, true, true},
    {"insertdate", QT_TRANSLATE_NOOP("Tfrmcarinfo", "安装日期："), C::Date, 0, false, false, true},
    {"FICdriverName", QT_TRANSLATE_NOOP("Tfrmcarinfo", "驾驶员姓名："), C::Text, 0, false, true, false},
    {"FICdriverCode", QT_TRANSLATE_NOOP("Tfrmcarinfo", "驾驶证号："), C::Text, 0, false, true, false},
    {"FICdriverOrgCode", QT_TRANSLATE_NOOP("Tfrmcarinfo", "从业证号："), C::Text, 0, false, true, false},
    {"FICdriverOrgName", QT_TRANSLATE_NOOP("Tfrmcarinfo", "发证机构："), C::Text, 0, false, true, false},
};

// Each entry text is paired with the code the service stores. The list order is the order the pick
// shows, and EntryOfCode returns positions in this list, so reordering it shifts every stored
// colour's entry.
const QList<Code> kColours = {
    {QStringLiteral("蓝色"), QStringLiteral("1")},   {QStringLiteral("黄色"), QStringLiteral("2")},
    {QStringLiteral("黑色"), QStringLiteral("3")},   {QStringLiteral("白色"), QStringLiteral("4")},
    {QStringLiteral("农黄色"), QStringLiteral("91")}, {QStringLiteral("农绿色"), QStringLiteral("92")},
    {QStringLiteral("黄绿色"), QStringLiteral("93")}, {QStringLiteral("渐变绿"), QStringLiteral("94")},
    {QStringLiteral("其他"), QStringLiteral("9")},
};

// Codes are three-digit strings compared as text, so "010" matches its entry but "10" matches
// nothing.
const QList<Code> kIndustries = {
    {QStringLiteral("道路旅客运输"), QStringLiteral("010")},
    {QStringLiteral("班车客运"), QStringLiteral("011")},
    {QStringLiteral("包车客运"), QStringLiteral("012")},
    {QStringLiteral("定线旅游"), QStringLiteral("013")},
    {QStringLiteral("道路货物运输"), QStringLiteral("020")},
    {QStringLiteral("道路普通货物运输"), QStringLiteral("021")},
    {QStringLiteral("货物专用运输"), QStringLiteral("022")},
    {QStringLiteral("大型物件运输"), QStringLiteral("023")},
    {QStringLiteral("道路危险货物运输"), QStringLiteral("030")},
    {QStringLiteral("营运性危险货物运输"), QStringLiteral("031")},
    {QStringLiteral("非经营性危险货物运输"), QStringLiteral("032")},
};

} // namespace

const QList<Field> &Fields()
{
    // Returns the table itself, so callers see the same order that U002Body and ReadQ004 use.
    return kFields;
}

const Field *FindField(QStringView element)
{
    // A linear, case-sensitive scan: "FICdriverName" is found, "ficdrivername" gives null. The
    // pointer points into the static table and stays valid for the program's life.
    for (const Field &f : kFields)
        if (element == QLatin1String(f.element))
            return &f;
    return nullptr;
}

QStringList Entries(QStringView element)
{
    // carsort, bxlx and jyqy start with an empty entry, so index 0 means nothing chosen, while
    // video starts with its "无" entry.
    if (element == u"carsort")
        return {QString(),
                QStringLiteral("省际客运"),
                QStringLiteral("市际客运"),
                QStringLiteral("农村客运"),
                QStringLiteral("旅游包车"),
                QStringLiteral("出租车"),
                QStringLiteral("公交车"),
                QStringLiteral("普货"),
                QStringLiteral("危货")};
    if (element == u"bxlx")
        return {QString(), QStringLiteral(QT_TRANSLATE_NOOP("VehicleRules", "一类客运班线")), QStringLiteral(QT_TRANSLATE_NOOP("VehicleRules", "二类客运班线")),
                QStringLiteral(QT_TRANSLATE_NOOP("VehicleRules", "三类客运班线")), QStringLiteral(QT_TRANSLATE_NOOP("VehicleRules", "四类客运班线"))};
    if (element == u"jyqy")
        return {QString(),           QStringLiteral(QT_TRANSLATE_NOOP("VehicleRules", "县内")), QStringLiteral(QT_TRANSLATE_NOOP("VehicleRules", "县际")),
                QStringLiteral(QT_TRANSLATE_NOOP("VehicleRules", "市际")), QStringLiteral(QT_TRANSLATE_NOOP("VehicleRules", "省际")), QStringLiteral(QT_TRANSLATE_NOOP("VehicleRules", "国际"))};
    if (element == u"video")
        return {QStringLiteral(QT_TRANSLATE_NOOP("VehicleRules", "无")), QStringLiteral(QT_TRANSLATE_NOOP("VehicleRules", "1路")), QStringLiteral(QT_TRANSLATE_NOOP("VehicleRules", "2路")), QStringLiteral(QT_TRANSLATE_NOOP("VehicleRules", "3路")),
                QStringLiteral(QT_TRANSLATE_NOOP("VehicleRules", "4路"))};
    // Every other element falls back to the entry texts of Codes: carcolor gives nine entries, and
    // an element with no codes gives an empty list.
    QStringList out;
    for (const Code &c : Codes(element))
        out.append(c.entry);
    return out;
}

const QList<Code> &Codes(QStringView element)
{
    // A static empty list lets an unknown element still get a reference that outlives the call.
    static const QList<Code> none;
    if (element == u"carcolor")
        return kColours;
    if (element == u"traffi")
        return kIndustries;
    return none;
}

int EntryOfCode(QStringView element, const QString &code)
{
    const QList<Code> &codes = Codes(element);
    // Returns the index of the first exactly matching code. For example, carcolor "91" gives 4
    // (农黄色), and an unknown code or element gives -1.
    for (int i = 0; i < codes.size(); ++i)
        if (codes[i].code == code)
            return i;
    return -1;
}

QString Q004Address(const QString &queryBase, qint64 id, const QString &userHex, const QString &passwordHex)
{
    // FillTemplate fills the %s slots in order with id, user and password. Id 12 gives
    // "…QueryNum=Q004&fid=12&UserName=…". The user and password strings go in as passed, with no
    // encoding here.
    return queryBase
           + FillTemplate(QStringLiteral("_xy?QueryNum=Q004&fid=%s&UserName=%s&PassWord=%s"),
                          {QString::number(id), userHex, passwordHex});
}

Loaded ReadQ004(const QString &reply)
{
    Loaded out;
    const ReplyEnvelope e = ReplyEnvelope::parse(reply);
    // A reply that is malformed or not the root kind returns the default Loaded untouched, so it
    // is neither refused nor found.
    if (!e.wellFormed || !e.isRoot)
        return out;
    // Result code "0" is a refusal and carries the service's message, with nothing read from the
    // body.
    if (e.resultCode == QLatin1String("0")) {
        out.refused = true;
        out.msg = e.msg;
        return out;
    }
    const QDomElement info = e.root().firstChildElement(QStringLiteral("CarInfo"));
    if (info.isNull())
        return out;
    out.found = true;
    // Only children with non-empty text go into present, so an element that is missing and one
    // sent empty look the same to callers.
    auto take = [&](const QString &name) {
        const QDomElement el = info.firstChildElement(name);
        if (!el.isNull() && !el.text().isEmpty())
            out.present.insert(name, el.text());
    };
    // fid is not in kFields, so it is read separately before the table fields.
    take(QStringLiteral("fid"));
    for (const Field &f : kFields)
        take(QLatin1String(f.element));
    return out;
}

QString U002Body(const Record &record)
{
    using Upload::Element;
    QString body;
    // fid is sent only for an id above zero, so a record with id 0 or below goes out without one.
    if (record.id > 0)
        body += Element(QStringLiteral("fid"), QString::number(record.id));
    for (const Field &f : kFields) {
        const QString name = QLatin1String(f.element);
        QString value = record.values.value(name);
        // A code pick left blank or whitespace is left out of the body entirely rather than sent
        // empty.
        if (f.control == Control::CodePick && value.trimmed().isEmpty())
            continue;
        if (name == u"f3gno")
            value = value.trimmed();
        // An empty plain pick is sent as "-1". TextPick fields such as carsort get neither rule
        // and go as typed.
        if (f.control == Control::Pick && value.isEmpty())
            value = QStringLiteral("-1");
        // Anything but exactly "1" becomes "0", including an empty or missing value.
        if (f.control == Control::Check)
            value = value == u"1" ? QStringLiteral("1") : QStringLiteral("0");
        body += Element(name, value);
    }
    return body;
}

QString U005Body(qint64 id)
{
    return Upload::Element(QStringLiteral("fid"), QString::number(id));
}

Problem SaveProblem(const Record &record)
{
    // Checks run in the order carno, sim, gpsno, and the first failure returns its message with
    // the element name. Only carno is trimmed, so a sim or terminal number made only of spaces
    // passes.
    if (record.value("carno").trimmed().isEmpty())
        return {QCoreApplication::translate("VehicleRules", "车牌号不能为空"), QStringLiteral("carno")};
    if (record.value("sim").isEmpty())
        return {QCoreApplication::translate("VehicleRules", "卡号不能为空"), QStringLiteral("sim")};
    if (record.value("gpsno").isEmpty())
        return {QCoreApplication::translate("VehicleRules", "终端号不能为空"), QStringLiteral("gpsno")};
    return {};
}

const QStringList &ClearedForNew()
{
    // The fields emptied for a new record. The rest, such as company, vehicle type, picks and
    // dates, keep their current values.
    static const QStringList list{
        QStringLiteral("carno"),      QStringLiteral("sim"),       QStringLiteral("gpsno"),
        QStringLiteral("manname"),    QStringLiteral("mantel"),    QStringLiteral("drivername"),
        QStringLiteral("drivertel"),  QStringLiteral("engineno"),  QStringLiteral("frameno"),
        QStringLiteral("f3gno"),      QStringLiteral("remark"),    QStringLiteral("fbjptid"),
    };
    return list;
}

EditRules RulesFor(int userLevel, int editFlag, bool viewOnly)
{
    EditRules r;
    // View-only returns the default EditRules unchanged, whatever the level or flag.
    if (viewOnly)
        return r;
    // Edit flag 1 wins over the user level: the tool bar shows, delete and save-new are off, every
    // restricted field is disabled, and the platform list is hidden.
    if (editFlag == 1) {
        r.toolBar = true;
        r.deleteAndSaveNew = false;
        for (const Field &f : kFields)
            if (f.restricted)
                r.disabled.insert(QLatin1String(f.element));
        r.platformList = false;
        return r;
    }
    // Otherwise only levels 1 and 2 get the tool bar, while delete and save-new stay on with
    // nothing disabled. For example, level 3 with flag 0 gets no tool bar but deleteAndSaveNew is
    // true.
    r.toolBar = userLevel == 1 || userLevel == 2;
    r.deleteAndSaveNew = true;
    return r;
}

const QStringList &Platforms()
{
    // The upstream platforms of this deployment.
    static const QStringList list{
        QStringLiteral("全国道路货运车辆公共监管与服务平台,10001"),
        QStringLiteral("省级道路运输车辆动态监控平台,20001"),
        QStringLiteral("市级道路运输管理平台,30001"),
        QStringLiteral("公交集团调度平台,40001"),
        QStringLiteral("企业联网联控平台,50001"),
    };
    // Each entry is "name,code", which is the form AccessCodes splits at its first comma.
    return list;
}

QString AccessCodes(const QStringList &entries, const QList<bool> &ticked)
{
    QStringList codes;
    // Entries and ticks are paired by index up to the shorter list. Ticks on the first and third
    // Platforms entries give "10001,30001", and no ticks give an empty string.
    for (int i = 0; i < entries.size() && i < ticked.size(); ++i) {
        if (!ticked[i])
            continue;
        const qsizetype comma = entries[i].indexOf(QLatin1Char(','));
        // A ticked entry with no comma adds nothing rather than an empty code.
        if (comma < 0)
            continue;
        codes.append(entries[i].mid(comma + 1));
    }
    return codes.join(QLatin1Char(','));
}

} // namespace VehicleRules
