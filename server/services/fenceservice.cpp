// Geofences and map annotations on the query service: the fence list Q022, the uploads U021
// (save a fence), U022 (delete a fence) and UT003 (save an annotation), and the drive-through
// service that sends a simulated vehicle across a fence.
//
// Fences and annotations are company-wide records: every user lists every fence; the "car"
// column names only the vehicles the user may see. Administrators and managers (levels 1 and
// 2) change them; operators (level 3) monitor only and are refused.
#include "services/queryservice.h"

#include "sim/geofence.h"
#include "link/visibility.h"

#include "app/gbk.h"

#include <QLoggingCategory>

#include <cmath>

// Declares lcHttp, which is defined in another translation unit, so the drive-through log line
// below falls under the same category filter.
Q_DECLARE_LOGGING_CATEGORY(lcHttp)

namespace {

// The content type is used only by the drive-through answer, which this file sends itself instead
// of going through addQuery or addUpload.
const QByteArray kXmlType("text/xml; charset=GBK");

// Only the value is escaped, so name must already be a valid element name. For example, name "fid"
// and value "12" append <fid>12</fid>.
void appendValue(QString &xml, const QString &name, const QString &value)
{
    xml += QLatin1Char('<') + name + QLatin1Char('>') + QueryService::escape(value) + QStringLiteral("</")
           + name + QLatin1Char('>');
}

// An envelope with result code "0" and the message, carrying no payload.
QByteArray refuse(const QString &msg)
{
    return QueryService::envelope(QStringLiteral("0"), msg);
}

// An optional whole number: empty text is `empty`, anything else must read completely.
std::optional<int> wholeNumber(const QString &text, int empty)
{
    const QString t = text.trimmed();
    // Surrounding spaces are dropped, so " 12 " gives 12. Text such as "1x" or "2.0" gives nullopt
    // because toInt must read the whole text, and so does a number beyond int range.
    if (t.isEmpty())
        return empty;
    bool ok = false;
    const int v = t.toInt(&ok);
    return ok ? std::optional<int>(v) : std::nullopt;
}

// An absent child yields a null element with empty text, so a missing field behaves like an empty
// one and takes wholeNumber's default.
QString childText(const QDomElement &parent, const char *name)
{
    return parent.firstChildElement(QLatin1String(name)).text();
}

} // namespace

void QueryService::addFenceServices()
{
    // Drive-through is a plain route rather than a query or upload, so handleDriveThrough parses
    // its own parameters and resolves the user itself.
    m_server.route(
        "/dbserver/DriveThrough", QByteArray(),
        [this](const HttpRequest &r, const Responder &respond) { handleDriveThrough(r, respond); });

    addQuery(QStringLiteral("Q022"), [this](const Request &r) {
        // The plates of the vehicles each fence is assigned to, among those the user sees.
        const Visibility rule = VisibilityOf(r.user, m_store.companies(), m_store.userVehicleIds(r.user.id));
        // The stored pointers point into vehicles, which stays unchanged and alive until the
        // lambda returns.
        QHash<int, const Store::Vehicle *> byId;
        const QVector<Store::Vehicle> vehicles = m_store.vehicles();
        for (const Store::Vehicle &v : vehicles)
            if (rule.allows(v))
                byId.insert(v.id, &v);
        QHash<int, QStringList> plates;
        // An assignment to a vehicle missing from byId, whether unseen by this user or unknown,
        // gets nullptr from value() and is skipped.
        for (const auto &[fenceId, vehicleId] : m_store.fenceAssignments())
            if (const Store::Vehicle *v = byId.value(vehicleId))
                plates[fenceId].append(v->plate);
        QString xml = QStringLiteral("<body>");
        // Every fence is listed whatever the user sees. For example, a fence assigned to vehicles
        // 1 and 2, where the user sees only 2, lists only vehicle 2's plate, and a fence with no
        // visible vehicle gets an empty car column.
        for (const Fencing::Fence &f : m_store.fences()) {
            xml += QStringLiteral("<row>");
            appendValue(xml, QStringLiteral("areaid"), QString::number(f.id));
            appendValue(xml, QStringLiteral("areatype"), QString::number(f.areaType));
            appendValue(xml, QStringLiteral("alarmtype"), QString::number(f.alarmType));
            appendValue(xml, QStringLiteral("areaname"), f.name);
            appendValue(xml, QStringLiteral("points"), f.points);
            appendValue(xml, QStringLiteral("speed"), f.speed);
            appendValue(xml, QStringLiteral("speedtime"), QString::number(f.speedTime));
            appendValue(xml, QStringLiteral("starttime"), f.startTime);
            appendValue(xml, QStringLiteral("endtime"), f.endTime);
            appendValue(xml, QStringLiteral("remark"), f.remark);
            appendValue(xml, QStringLiteral("gdspeed"), f.sectionRules);
            appendValue(xml, QStringLiteral("car"), plates.value(f.id).join(QLatin1Char(',')));
            xml += QStringLiteral("</row>");
        }
        xml += QStringLiteral("</body>");
        return envelope(QStringLiteral("1"), QString(), xml);
    });

    addUpload(QStringLiteral("U021"), [this](const QDomElement &body, const Store::User &user) {
        if (!mayEdit(user))
            return refuse(QStringLiteral("当前用户无权修改围栏"));
        // Only the first row is read; any further rows are ignored.
        const QDomElement row = body.firstChildElement(QStringLiteral("row"));
        if (row.isNull())
            return refuse(QStringLiteral("上传文档缺少围栏记录(row)"));
        Fencing::Fence f;
        // An id of 0 or an empty id means a new fence, and negative ids are refused.
        const auto id = wholeNumber(childText(row, "areaid"), 0);
        if (!id || *id < 0)
            return refuse(QStringLiteral("围栏编号无效"));
        // The default of -1 makes a missing areatype fail the range check instead of becoming type
        // 0.
        const auto type = wholeNumber(childText(row, "areatype"), -1);
        if (!type || *type < 0 || *type > 3)
            return refuse(QStringLiteral("区域类型错误（应为0矩形、1圆形、2多边形或3线路）"));
        // Alarm type and speed time default to 0 when empty; any integer passes here.
        const auto alarmType = wholeNumber(childText(row, "alarmtype"), 0);
        if (!alarmType)
            return refuse(QStringLiteral("报警开关值必须是整数"));
        const auto speedTime = wholeNumber(childText(row, "speedtime"), 0);
        if (!speedTime)
            return refuse(QStringLiteral("超速持续时间必须是整数"));
        f.id = *id;
        f.areaType = *type;
        f.alarmType = *alarmType;
        f.speedTime = *speedTime;
        f.name = childText(row, "areaname").trimmed();
        f.points = childText(row, "points").trimmed();
        f.speed = childText(row, "speed").trimmed();
        const QString start = childText(row, "starttime").trimmed();
        const QString end = childText(row, "endtime").trimmed();
        // An empty start or end time is stored as a string of twelve zeros rather than left empty.
        f.startTime = start.isEmpty() ? QStringLiteral("000000000000") : start;
        f.endTime = end.isEmpty() ? QStringLiteral("000000000000") : end;
        f.remark = childText(row, "remark").trimmed();
        f.sectionRules = childText(row, "gdspeed").trimmed();
        QString why;
        if (!Fencing::validate(f, &why))
            return refuse(why);
        // A positive id that names no fence is treated like id 0: the fence gets the user's
        // company and counts against the cap.
        const std::optional<Fencing::Fence> existing = f.id > 0 ? m_store.fence(f.id) : std::nullopt;
        if (existing) {
            // An edited fence keeps its stored company, so saving it never moves it to the
            // editor's company.
            f.companyId = existing->companyId;
        } else {
            if (m_store.count(QStringLiteral("fences")) >= kMaxFences)
                return refuse(QStringLiteral("围栏数量已达上限(%1个)").arg(kMaxFences));
            f.companyId = user.companyId;
        }
        // saveFence returns the stored id. f.id is replaced so that the emitted fence carries it,
        // including for new fences sent with 0 or an unknown id.
        const int saved = m_store.saveFence(f);
        if (saved <= 0)
            return refuse(QStringLiteral("保存失败：数据库错误"));
        f.id = saved;
        m_store.addOpLog(user.name, QStringLiteral("U021"),
                         QStringLiteral("%1围栏%2:%3")
                             .arg(existing ? QStringLiteral("修改") : QStringLiteral("添加"))
                             .arg(saved)
                             .arg(f.name));
        Q_EMIT fenceSaved(f);
        QString payload;
        appendValue(payload, QStringLiteral("fid"), QString::number(saved));
        return envelope(QStringLiteral("1"), QStringLiteral("保存成功"), payload);
    });

    addUpload(QStringLiteral("U022"), [this](const QDomElement &body, const Store::User &user) {
        if (!mayEdit(user))
            return refuse(QStringLiteral("当前用户无权删除围栏"));
        const auto id = wholeNumber(childText(body, "areaid"), 0);
        if (!id || *id <= 0)
            return refuse(QStringLiteral("围栏编号无效"));
        // The fence is read before removal so that an unknown id gets its own message and the log
        // can name the fence.
        const auto existing = m_store.fence(*id);
        if (!existing)
            return refuse(QStringLiteral("围栏%1不存在").arg(*id));
        if (!m_store.removeFence(*id))
            return refuse(QStringLiteral("删除失败：数据库错误"));
        m_store.addOpLog(user.name, QStringLiteral("U022"),
                         QStringLiteral("删除围栏%1:%2").arg(*id).arg(existing->name));
        Q_EMIT fenceRemoved(*id);
        return envelope(QStringLiteral("1"), QStringLiteral("删除成功"));
    });

    addUpload(QStringLiteral("UT003"), [this](const QDomElement &body, const Store::User &user) {
        if (!mayEdit(user))
            return refuse(QStringLiteral("当前用户无权修改标注"));
        const auto id = wholeNumber(childText(body, "fid"), 0);
        if (!id || *id < 0)
            return refuse(QStringLiteral("标注编号无效"));
        // The name is stored untrimmed: only its emptiness is judged after trimming, and the
        // length limit counts the surrounding spaces as UTF-16 units.
        const QString name = childText(body, "fname");
        if (name.trimmed().isEmpty())
            return refuse(QStringLiteral("标注名称不能为空"));
        if (name.size() > Fencing::kMaxNameLength)
            return refuse(QStringLiteral("标注名称不能超过%1个字").arg(Fencing::kMaxNameLength));
        // "116.4,39.9" gives lng 116.4 and lat 39.9. A single number leaves point.value(1) empty
        // so okLat stays false, and three parts fail the size check.
        const QStringList point = childText(body, "fpoint").trimmed().split(QLatin1Char(','));
        bool okLng = false, okLat = false;
        const double lng = point.value(0).trimmed().toDouble(&okLng);
        const double lat = point.value(1).trimmed().toDouble(&okLat);
        // isfinite is needed because every comparison with NaN is false, so a NaN would pass the
        // range tests on its own.
        if (point.size() != 2 || !okLng || !okLat || !std::isfinite(lng) || !std::isfinite(lat) || lng < -180
            || lng > 180 || lat < -90 || lat > 90)
            return refuse(QStringLiteral("标注坐标无效（应为“经度,纬度”）"));
        // Only id 0 counts against the cap; a nonzero id naming no annotation is refused by
        // saveAnnotation's negative result instead.
        if (*id == 0 && m_store.count(QStringLiteral("annotations")) >= kMaxAnnotations)
            return refuse(QStringLiteral("标注数量已达上限(%1个)").arg(kMaxAnnotations));
        const int saved = m_store.saveAnnotation(*id, name, lng, lat, user.name);
        if (saved < 0)
            return refuse(QStringLiteral("标注%1不存在").arg(*id));
        if (saved == 0)
            return refuse(QStringLiteral("保存失败：数据库错误"));
        m_store.addOpLog(user.name, QStringLiteral("UT003"),
                         QStringLiteral("标注%1:%2").arg(saved).arg(name));
        QString payload;
        appendValue(payload, QStringLiteral("fid"), QString::number(saved));
        return envelope(QStringLiteral("1"), QStringLiteral("保存成功"), payload);
    });
}

void QueryService::handleDriveThrough(const HttpRequest &request, const Responder &respond)
{
    const auto params = parseQuery(request.query);
    withUser(request, params, QStringLiteral("DriveThrough"), respond,
             [this, params, respond](const Store::User &user) {
                 // Every answer goes out as HTTP 200; success or refusal is carried only by the
                 // envelope's code.
                 const auto answer = [&respond](const QString &code, const QString &msg) {
                     respond({200, kXmlType, envelope(code, msg)});
                 };
                 if (!mayEdit(user))
                     return answer(QStringLiteral("0"), QStringLiteral("当前用户无权操作"));
                 const QString terminal = params.value(QStringLiteral("terminal")).trimmed();
                 const auto fenceId = wholeNumber(params.value(QStringLiteral("fence")), 0);
                 if (terminal.isEmpty() || !fenceId || *fenceId <= 0)
                     return answer(QStringLiteral("0"), QStringLiteral("请给出终端号和围栏编号"));
                 // The same answer for an unknown terminal and one the user may not see.
                 const Visibility rule =
                     VisibilityOf(user, m_store.companies(), m_store.userVehicleIds(user.id));
                 // The loop scans every vehicle without breaking, and the short-circuit skips the
                 // comparison once allowed is set. Terminals match without regard to case, and one
                 // visible vehicle with the terminal is enough.
                 bool allowed = false;
                 for (const Store::Vehicle &v : m_store.vehicles())
                     allowed = allowed
                               || (v.terminal.compare(terminal, Qt::CaseInsensitive) == 0 && rule.allows(v));
                 // A missing drive-through handler gets the same refusal as an unseen vehicle.
                 if (!allowed || !m_driveThrough)
                     return answer(QStringLiteral("0"), QStringLiteral("无权操作该车辆或车辆不存在"));
                 QString msg;
                 // The handler fills msg, which is sent back whether it succeeds or fails.
                 if (!m_driveThrough(terminal, *fenceId, &msg))
                     return answer(QStringLiteral("0"), msg);
                 // The terminal comes from the request, so only its first 32 characters go into
                 // the log and the operation log.
                 qCInfo(lcHttp).noquote()
                     << user.name << "drives" << terminal.left(32) << "through fence" << *fenceId;
                 m_store.addOpLog(user.name, QStringLiteral("DriveThrough"),
                                  terminal.left(32) + QLatin1Char(',') + QString::number(*fenceId));
                 answer(QStringLiteral("1"), msg);
             });
}
