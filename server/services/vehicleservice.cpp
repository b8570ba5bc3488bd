// The vehicle editor on the query service: Q004 (one vehicle, on the "_xy" endpoint as the
// console asks for it), U002 (save a vehicle) and U005 (delete a vehicle).
//
// Who may do what: administrators (level 1) read, add, change and delete any vehicle; company
// monitors (level 2) do so for the vehicles of the companies they manage (role 2: their company
// and those below it; role 3: their own company) and only into those companies; monitoring
// users (level 3) only read the vehicles they see. A user whose edit flag is 1 may change the
// base data of a vehicle it sees (owner, owner telephone, driver, driver telephone, engine and
// frame numbers, line type), whatever its level, and nothing else: the other fields of its
// upload are ignored and keep their stored values; it adds and deletes no vehicle.
//
// The terminal number is unique across the fleet and the plate within a company (letter case
// ignored); both are checked in the store's transaction. A change reaches the link server at
// once (vehicleSaved, vehicleRemoved).
#include "services/queryservice.h"

#include "link/visibility.h"

#include <QDate>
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

QString childText(const QDomElement &parent, const QString &name)
{
    return parent.firstChildElement(name).text();
}

// One field of the vehicle record: its element, label and what it may hold.
struct Field
{
    enum Kind { Text, Key, Number, Date };
    const char *element;
    const char16_t *label;
    Kind kind;
    int maxLength = 0; // Text, Key
    int low = 0;       // Number
    int high = 0;      // Number
    int empty = 0;     // Number: the value of an empty element
    bool required = false;
    bool base = false; // base data: a user with the edit flag may change it
};

// In the order of the upload document (Store::vehicleElements()). Keys (plate, SIM and
// terminal number) travel in link lines and commands: no blank or comma inside.
const Field kFields[] = {
    {"carno", u"车牌号", Field::Key, 20, 0, 0, 0, true},
    {"sim", u"卡号", Field::Key, 20, 0, 0, 0, true},
    {"gpsno", u"终端号", Field::Key, 20, 0, 0, 0, true},
    {"manname", u"车主", Field::Text, 20, 0, 0, 0, false, true},
    {"mantel", u"车主电话", Field::Text, 20, 0, 0, 0, false, true},
    {"drivername", u"驾驶员", Field::Text, 20, 0, 0, 0, false, true},
    {"drivertel", u"驾驶员电话", Field::Text, 20, 0, 0, 0, false, true},
    {"engineno", u"发动机号", Field::Text, 30, 0, 0, 0, false, true},
    {"frameno", u"车架号", Field::Text, 30, 0, 0, 0, false, true},
    {"cartype", u"车型", Field::Text, 20},
    {"qpsd", u"查车密码", Field::Text, 20},
    {"carsort", u"经营类别", Field::Text, 20},
    {"bxlx", u"班线类型", Field::Number, 0, -1, 4, -1, false, true},
    {"yszh", u"运输证号", Field::Text, 30},
    {"xkzh", u"许可证号", Field::Text, 30},
    {"jyqy", u"经营区域", Field::Number, 0, -1, 5, -1},
    {"cjd", u"车籍地", Field::Text, 30},
    {"zcrs", u"准乘人数", Field::Text, 30},
    {"hddw", u"核定吨位", Field::Text, 30},
    {"f3gno", u"视频号", Field::Text, 20},
    {"fbjptid", u"上级平台接入码", Field::Text, 200},
    {"carcolor", u"车牌颜色", Field::Text, 10},
    {"traffi", u"所属行业", Field::Text, 10},
    {"video", u"安装摄像头", Field::Number, 0, -1, 4, -1},
    {"voice", u"语音播报", Field::Number, 0, 0, 1, 0},
    {"remark", u"备注", Field::Text, 120},
    {"xl", u"运营线路", Field::Text, 30},
    {"az", u"安装人", Field::Text, 20},
    {"insertdate", u"安装日期", Field::Date},
    {"FICdriverName", u"驾驶员姓名", Field::Text, 20},
    {"FICdriverCode", u"驾驶证号", Field::Text, 30},
    {"FICdriverOrgCode", u"从业证号", Field::Text, 30},
    {"FICdriverOrgName", u"发证机构", Field::Text, 50},
};

// Reads one field of an upload; the value as stored, or nothing with the reason in *why.
std::optional<QString> readField(const QDomElement &body, const Field &f, QString *why)
{
    const QString label = QString::fromUtf16(f.label);
    const QString value = childText(body, QLatin1String(f.element)).trimmed();
    if (QueryService::hasInvalidCharacters(value)) {
        *why = label + QStringLiteral("含有无效字符");
        return std::nullopt;
    }
    switch (f.kind) {
    case Field::Key:
        if (value.contains(QLatin1Char(' ')) || value.contains(QChar(0x3000))
            || value.contains(QLatin1Char(','))) {
            *why = label + QStringLiteral("不能包含空格或逗号");
            return std::nullopt;
        }
        [[fallthrough]];
    case Field::Text:
        if (f.required && value.isEmpty()) {
            *why = label + QStringLiteral("不能为空");
            return std::nullopt;
        }
        if (value.size() > f.maxLength) {
            *why = QStringLiteral("%1不能超过%2个字").arg(label).arg(f.maxLength);
            return std::nullopt;
        }
        return value;
    case Field::Number: {
        const auto n = wholeNumber(value, f.empty);
        if (!n || *n < f.low || *n > f.high) {
            *why = QStringLiteral("%1应为%2到%3之间的整数").arg(label).arg(f.low).arg(f.high);
            return std::nullopt;
        }
        return QString::number(*n);
    }
    case Field::Date: {
        if (value.isEmpty())
            return value;
        // A time after the date is allowed and dropped.
        const QDate d = QDate::fromString(value.left(10), QStringLiteral("yyyy-MM-dd"));
        if (!d.isValid() || (value.size() > 10 && value[10] != QLatin1Char(' '))) {
            *why = label + QStringLiteral("格式错误（应为yyyy-mm-dd）");
            return std::nullopt;
        }
        return d.toString(QStringLiteral("yyyy-MM-dd"));
    }
    }
    return std::nullopt;
}

// Passenger transport by the operating category; nothing when the category does not tell.
std::optional<QString> transportTypeOf(const QString &category)
{
    static const QStringList passenger = {QStringLiteral("省际客运"), QStringLiteral("市际客运"),
                                          QStringLiteral("农村客运"), QStringLiteral("旅游包车"),
                                          QStringLiteral("出租车"),   QStringLiteral("公交车")};
    static const QStringList goods = {QStringLiteral("普货"), QStringLiteral("危货")};
    if (passenger.contains(category))
        return QStringLiteral("1");
    if (goods.contains(category))
        return QStringLiteral("2");
    return std::nullopt;
}

} // namespace

void QueryService::addVehicleServices()
{
    addQuery(QStringLiteral("Q004"), [this](const Request &r) {
        const auto id = wholeNumber(r.params.value(QStringLiteral("fid")), 0);
        const std::optional<Store::VehicleRecord> v =
            id && *id > 0 ? m_store.vehicleRecord(*id) : std::nullopt;
        // The same answer for an unknown vehicle and one the user may not see.
        if (!v
            || !VisibilityOf(r.user, m_store.companies(), m_store.userVehicleIds(r.user.id))
                    .allows(v->id, v->companyId))
            return refuse(QStringLiteral("车辆不存在或无权查看"));
        QString xml = QStringLiteral("<CarInfo>");
        appendValue(xml, QStringLiteral("fid"), QString::number(v->id));
        appendValue(xml, QStringLiteral("pid"), QString::number(v->companyId));
        for (const QString &element : Store::vehicleElements())
            appendValue(xml, element, v->fields.value(element));
        xml += QStringLiteral("</CarInfo>");
        return envelope(QStringLiteral("1"), QString(), xml);
    });

    addUpload(QStringLiteral("U002"), [this](const QDomElement &body, const Store::User &user) {
        const bool baseOnly = user.editFlag == 1;
        if (!baseOnly && !mayEdit(user))
            return refuse(QStringLiteral("当前用户无权修改车辆信息"));
        const auto id = wholeNumber(childText(body, QStringLiteral("fid")), 0);
        if (!id || *id < 0)
            return refuse(QStringLiteral("车辆编号无效"));
        if (baseOnly && *id == 0)
            return refuse(QStringLiteral("当前用户只能修改已有车辆的基础数据，不能添加车辆"));
        const std::optional<Store::VehicleRecord> existing =
            *id > 0 ? m_store.vehicleRecord(*id) : std::nullopt;
        const QVector<Store::Company> companies = m_store.companies();
        const QSet<int> managed = ManagedCompanies(user, companies);
        // The same answer for an unknown vehicle and one the user may not change.
        const QString unknown = QStringLiteral("车辆不存在或无权修改");
        if (*id > 0 && !existing)
            return refuse(unknown);
        if (existing) {
            const bool allowed = baseOnly ? VisibilityOf(user, companies, m_store.userVehicleIds(user.id))
                                                .allows(existing->id, existing->companyId)
                                          : user.level == 1 || managed.contains(existing->companyId);
            if (!allowed)
                return refuse(unknown);
        }

        Store::VehicleRecord record = existing.value_or(Store::VehicleRecord());
        QString why;
        for (const Field &f : kFields) {
            if (baseOnly && !f.base)
                continue; // kept as stored
            const std::optional<QString> value = readField(body, f, &why);
            if (!value)
                return refuse(why);
            record.fields.insert(QLatin1String(f.element), *value);
        }
        if (!baseOnly) {
            const QString pidText = childText(body, QStringLiteral("pid")).trimmed();
            if (pidText.isEmpty())
                return refuse(QStringLiteral("请选择车辆所属单位"));
            const auto pid = wholeNumber(pidText, 0);
            if (!pid || *pid <= 0)
                return refuse(QStringLiteral("所属单位编号无效"));
            if (user.level != 1 && !managed.contains(*pid))
                return refuse(user.role == 3 ? QStringLiteral("只能把车辆放在本单位")
                                             : QStringLiteral("只能把车辆放在本单位或下级单位"));
            record.companyId = *pid;
            if (const auto type = transportTypeOf(record.fields.value(QStringLiteral("carsort"))))
                record.transportType = *type;
            else if (!existing)
                record.transportType = QStringLiteral("2");
        }
        if (!existing) {
            if (m_store.count(QStringLiteral("vehicles")) >= kMaxVehicles)
                return refuse(QStringLiteral("车辆数量已达上限(%1辆)").arg(kMaxVehicles));
            // A new terminal starts near the company's other vehicles, or in the middle of the
            // demo region (Zhengzhou).
            double lng = 0, lat = 0;
            int n = 0;
            for (const Store::Vehicle &v : m_store.vehicles()) {
                if (v.companyId == record.companyId && v.homeLng >= 1 && v.homeLat >= 1) {
                    lng += v.homeLng;
                    lat += v.homeLat;
                    ++n;
                }
            }
            record.homeLng = n > 0 ? lng / n : 113.65;
            record.homeLat = n > 0 ? lat / n : 34.76;
        }

        const QString plate = record.fields.value(QStringLiteral("carno"));
        const QString terminal = record.fields.value(QStringLiteral("gpsno"));
        switch (m_store.saveVehicle(&record)) {
        case Store::VehicleChange::Saved:
            break;
        case Store::VehicleChange::Unknown:
            return refuse(unknown);
        case Store::VehicleChange::UnknownCompany:
            return refuse(QStringLiteral("所属单位%1不存在").arg(record.companyId));
        case Store::VehicleChange::DuplicateTerminal:
            return refuse(QStringLiteral("终端号“%1”已被其他车辆使用").arg(terminal));
        case Store::VehicleChange::DuplicatePlate:
            return refuse(QStringLiteral("本单位已有车牌号为“%1”的车辆").arg(plate));
        case Store::VehicleChange::Failed:
            return refuse(QStringLiteral("保存失败：数据库错误"));
        }
        m_store.addOpLog(user.name, QStringLiteral("U002"),
                         QStringLiteral("%1车辆%2:%3,%4")
                             .arg(existing
                                      ? (baseOnly ? QStringLiteral("修改基础数据") : QStringLiteral("修改"))
                                      : QStringLiteral("添加"))
                             .arg(record.id)
                             .arg(plate, terminal));
        qCInfo(lcHttp).noquote() << user.name << (existing ? "changed" : "added") << "vehicle" << record.id;
        Q_EMIT vehicleSaved(record.id);
        QString payload;
        appendValue(payload, QStringLiteral("fid"), QString::number(record.id));
        appendValue(payload, QStringLiteral("pid"), QString::number(record.companyId));
        return envelope(QStringLiteral("1"), QStringLiteral("保存成功"), payload);
    });

    addUpload(QStringLiteral("U005"), [this](const QDomElement &body, const Store::User &user) {
        if (user.editFlag == 1)
            return refuse(QStringLiteral("当前用户只能修改车辆基础数据，不能删除车辆"));
        if (!mayEdit(user))
            return refuse(QStringLiteral("当前用户无权删除车辆"));
        const auto id = wholeNumber(childText(body, QStringLiteral("fid")), 0);
        if (!id)
            return refuse(QStringLiteral("车辆编号无效"));
        if (*id <= 0)
            return refuse(QStringLiteral("车辆尚未保存，无需删除"));
        const std::optional<Store::VehicleRecord> existing = m_store.vehicleRecord(*id);
        const QString unknown = QStringLiteral("车辆不存在或无权删除");
        if (!existing
            || (user.level != 1
                && !ManagedCompanies(user, m_store.companies()).contains(existing->companyId)))
            return refuse(unknown);
        switch (m_store.removeVehicle(*id)) {
        case Store::VehicleChange::Saved:
            break;
        case Store::VehicleChange::Unknown:
            return refuse(unknown);
        default:
            return refuse(QStringLiteral("删除失败：数据库错误"));
        }
        m_store.addOpLog(user.name, QStringLiteral("U005"),
                         QStringLiteral("删除车辆%1:%2,%3")
                             .arg(*id)
                             .arg(existing->fields.value(QStringLiteral("carno")),
                                  existing->fields.value(QStringLiteral("gpsno"))));
        qCInfo(lcHttp).noquote() << user.name << "removed vehicle" << *id;
        Q_EMIT vehicleRemoved(*id);
        QString payload;
        appendValue(payload, QStringLiteral("fid"), QString::number(*id));
        appendValue(payload, QStringLiteral("pid"), QString::number(existing->companyId));
        return envelope(QStringLiteral("1"), QStringLiteral("删除成功"), payload);
    });
}
