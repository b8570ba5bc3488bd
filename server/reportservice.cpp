// The history and statistics services of fleetd: the track service behind "historyurl", the
// alarm statistics behind "StatAlarmURL" and the alarm type list QA013.
#include "queryservice.h"

#include "simulator.h"
#include "visibility.h"

#include "app/gbk.h"

#include <QLoggingCategory>

// Defined in queryservice.cpp and only declared here, so these handlers log under the same
// fleetd.http category.
Q_DECLARE_LOGGING_CATEGORY(lcHttp)

namespace {

// Same content type as the XML replies in queryservice.cpp.
const QByteArray kXmlType("text/xml; charset=GBK");

// Tries the form with seconds first, then the form without seconds, which sets seconds to zero.
// Anything else yields an invalid QDateTime, and the handlers reject that with the time-format
// message.
QDateTime readInstant(const QString &text)
{
    const QString t = text.trimmed();
    QDateTime d = QDateTime::fromString(t, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    if (!d.isValid())
        d = QDateTime::fromString(t, QStringLiteral("yyyy-MM-dd HH:mm"));
    return d;
}

// Only the value is escaped; name goes in as is, so callers must pass a valid element name.
void appendValue(QString &xml, const QString &name, const QString &value)
{
    // Appended piece by piece: no temporary strings for each of a few million values.
    xml += QLatin1Char('<');
    xml += name;
    xml += QLatin1Char('>');
    xml += QueryService::escape(value);
    xml += QLatin1String("</");
    xml += name;
    xml += QLatin1Char('>');
}

// Fixed-point with the given number of decimals; for example, number(12.34, 1) gives "12.3" and
// number(116.4, 6) gives "116.400000".
QString number(double v, int decimals)
{
    return QString::number(v, 'f', decimals);
}

// A row-list document: "Root", the list, the rows, and after the list a "msg" that says why
// the list is empty or cut (readers take the list as the first child and skip the rest).
QByteArray rowList(const QString &listName, const QString &items, const QString &msg)
{
    // items is inserted verbatim, so every value in it must already be escaped. The msg element is
    // written only when msg is non-empty.
    QString xml =
        QStringLiteral("<?xml version=\"1.0\" encoding=\"GBK\"?><Root><") + listName + QLatin1Char('>');
    xml += items;
    xml += QStringLiteral("</") + listName + QLatin1Char('>');
    if (!msg.isEmpty())
        appendValue(xml, QStringLiteral("msg"), msg);
    xml += QStringLiteral("</Root>");
    return Gbk::encode(xml);
}

} // namespace

// Codes are compared as exact strings by handleAlarmStats, and QA013 lists them in this order.
QVector<QPair<QString, QString>> QueryService::alarmTypes()
{
    // The codes the console sends back as "alarmtype"; 100 is the overspeed code it sends
    // for "只统计超速".
    return {
        {QStringLiteral("1"), QStringLiteral("手动报警")},
        {QStringLiteral("2"), QStringLiteral("断电报警")},
        {QStringLiteral("3"), QStringLiteral("驶入报警")},
        {QStringLiteral("4"), QStringLiteral("驶出报警")},
        {QStringLiteral("5"), QStringLiteral("盗警")},
        {QStringLiteral("6"), QStringLiteral("GPS天线短路报警")},
        {QStringLiteral("7"), QStringLiteral("GPS天线开路报警")},
        {QStringLiteral("100"), QStringLiteral("超速报警")},
    };
}

// Registers the track and alarm-statistics paths and adds QA013 with a plain-text content type
// instead of the XML default.
void QueryService::addReportServices()
{
    m_server.route("/dbserver/History", QByteArray(),
                   [this](const HttpRequest &r, const Responder &respond) { handleHistory(r, respond); });
    m_server.route("/dbserver/StatAlarm", QByteArray(),
                   [this](const HttpRequest &r, const Responder &respond) { handleAlarmStats(r, respond); });
    addQuery(
        QStringLiteral("QA013"),
        [](const Request &) {
            QString text;
            for (const auto &[code, name] : alarmTypes())
                text += code + QLatin1Char('=') + name + QStringLiteral("\r\n");
            return Gbk::encode(text);
        },
        QByteArray("text/plain; charset=GBK"));
}

void QueryService::handleHistory(const HttpRequest &request, const Responder &respond)
{
    const auto params = parseQuery(request.query);
    // params and respond are captured by value, so the callback does not depend on this call's
    // frame.
    withUser(
        request, params, QStringLiteral("History"), respond,
        [this, params, respond](const Store::User &user) {
            // Every answer, errors included, is status 200; an error is an empty carPosition list
            // with the reason in msg.
            const auto answer = [&respond](const QString &items, const QString &msg) {
                respond({200, kXmlType, rowList(QStringLiteral("carPosition"), items, msg)});
            };
            const QString plate = params.value(QStringLiteral("car")).trimmed();
            const QDateTime from = readInstant(params.value(QStringLiteral("st")));
            const QDateTime to = readInstant(params.value(QStringLiteral("et")));
            // Checks run in order: format, then order (to equal to from is accepted), then span.
            // The day limit is widened to qint64 before multiplying by 86400 seconds.
            if (!from.isValid() || !to.isValid())
                return answer(QString(), QStringLiteral("时间格式错误"));
            if (to < from)
                return answer(QString(), QStringLiteral("结束时间不能小于开始时间"));
            if (from.secsTo(to) > qint64(kMaxTrackDays) * 86400)
                return answer(QString(), QStringLiteral("最多可查询十天数据"));

            const Visibility rule = VisibilityOf(user, m_store.companies(), m_store.userVehicleIds(user.id));
            const Store::Vehicle *vehicle = nullptr;
            // The vehicles are copied into a local vector, so the vehicle pointer taken below
            // stays valid for the rest of the callback.
            const QVector<Store::Vehicle> vehicles = m_store.vehicles();
            for (const Store::Vehicle &v : vehicles) {
                // The plate is matched exactly after trimming the request value; the first visible
                // vehicle with that plate is used.
                if (v.plate == plate && rule.allows(v)) {
                    vehicle = &v;
                    break;
                }
            }
            // A vehicle the user may not see answers like one that does not exist.
            if (!vehicle)
                return answer(QString(), QStringLiteral("没有这辆车"));

            QString items;
            int count = 0;
            bool more = false;
            const QString escapedPlate = escape(vehicle->plate);
            // One point more than the limit is requested. With a limit of 1000, points 1 to 1000
            // are written, and a 1001st only sets more to flag the cut.
            const bool ok =
                m_store.positions(vehicle->id, from, to, m_maxTrackPoints + 1, [&](const Store::Position &p) {
                    if (count == m_maxTrackPoints) {
                        more = true;
                        return;
                    }
                    ++count;
                    // The plate is escaped once outside the callback instead of once per point.
                    items += QStringLiteral("<item><车牌号>") + escapedPlate + QStringLiteral("</车牌号>");
                    appendValue(items, QStringLiteral("GPS时间"),
                                p.time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
                    appendValue(items, QStringLiteral("速度"), number(p.speed, 1));
                    appendValue(items, QStringLiteral("方向"), Simulator::directionText(p.direction));
                    appendValue(items, QStringLiteral("里程"), number(p.mileage, 1));
                    appendValue(items, QStringLiteral("ACC状态"),
                                p.acc ? QStringLiteral("ACC开") : QStringLiteral("ACC关"));
                    appendValue(items, QStringLiteral("东经"), number(p.lng, 6));
                    appendValue(items, QStringLiteral("北纬"), number(p.lat, 6));
                    // A position without an alarm is reported as "0".
                    appendValue(items, QStringLiteral("警情"),
                                p.alarm.isEmpty() ? QStringLiteral("0") : p.alarm);
                    items += QStringLiteral("</item>");
                });
            // On a read failure, any points already collected are dropped and only the failure
            // message is sent.
            if (!ok)
                return answer(QString(), QStringLiteral("读取轨迹失败"));
            qCInfo(lcHttp).noquote() << user.name << "History" << count << "points";
            // When more is set, the message states the limit so the user can narrow the time
            // range.
            answer(
                items,
                more ? QStringLiteral("轨迹点超过%1个，只返回了前%1个，请缩短时间范围").arg(m_maxTrackPoints)
                     : QString());
        });
}

void QueryService::handleAlarmStats(const HttpRequest &request, const Responder &respond)
{
    const auto params = parseQuery(request.query);
    withUser(
        request, params, QStringLiteral("StatAlarm"), respond,
        [this, params, respond](const Store::User &user) {
            const auto answer = [&respond](const QString &items, const QString &msg) {
                respond({200, kXmlType, rowList(QStringLiteral("carlist"), items, msg)});
            };
            const QString plate = params.value(QStringLiteral("car")).trimmed();
            // The company name arrives enciphered like the credentials and is decrypted with the
            // same cipher.
            const QString company = m_cipher.DecryptHex(params.value(QStringLiteral("cname"))).trimmed();
            const QDateTime from = readInstant(params.value(QStringLiteral("st")));
            const QDateTime to = readInstant(params.value(QStringLiteral("et")));
            if (!from.isValid() || !to.isValid())
                return answer(QString(), QStringLiteral("时间格式错误"));
            if (to < from)
                return answer(QString(), QStringLiteral("结束时间不能小于开始时间"));
            if (from.secsTo(to) > qint64(kMaxAlarmDays) * 86400)
                return answer(QString(), QStringLiteral("最多可查询一个月报警数据"));
            QString kind;
            // alarmtype is optional. A given code must match a listed code exactly, and its name,
            // not the code, is passed to the store as kind. An absent code leaves kind empty, and
            // an unknown one is refused.
            if (const QString code = params.value(QStringLiteral("alarmtype")).trimmed(); !code.isEmpty()) {
                for (const auto &[c, name] : alarmTypes()) {
                    if (c == code)
                        kind = name;
                }
                if (kind.isEmpty())
                    return answer(QString(), QStringLiteral("未知的报警类型"));
            }

            // The vehicles asked for: the user's own, narrowed to the plate and to the company
            // (with the companies below it) when those are given.
            const QVector<Store::Company> companies = m_store.companies();
            const Visibility rule = VisibilityOf(user, companies, m_store.userVehicleIds(user.id));
            // Maps company id to name for the unit column; a vehicle whose company is not found
            // gets an empty name.
            QHash<int, QString> companyNames;
            for (const Store::Company &c : companies)
                companyNames.insert(c.id, c.name);
            QSet<int> wantedCompanies;
            if (!company.isEmpty()) {
                for (const Store::Company &c : companies) {
                    // Every company carrying the requested name contributes itself and its
                    // descendants. If none matches, the set stays empty and no vehicle is listed.
                    if (c.name == company)
                        wantedCompanies.unite(CompanyAndDescendants(c.id, companies));
                }
            }
            struct Listed
            {
                QString plate;
                QString company;
            };
            // Holds each vehicle's plate and company already escaped, so that work is done once
            // per vehicle rather than once per alarm row.
            QHash<int, Listed> listed;
            for (const Store::Vehicle &v : m_store.vehicles()) {
                // A vehicle is kept only if the user may see it, its plate matches when a plate
                // was given, and its company is in the wanted set when a company was given.
                if (!rule.allows(v) || (!plate.isEmpty() && v.plate != plate)
                    || (!company.isEmpty() && !wantedCompanies.contains(v.companyId)))
                    continue;
                listed.insert(v.id, Listed{escape(v.plate), escape(companyNames.value(v.companyId))});
            }

            QString items;
            int count = 0;
            bool more = false;
            // With no listed vehicles the store is not queried, and ok is true, so the reply is an
            // empty list. The callback returns false when it meets a row past the limit, setting
            // more.
            const bool ok = listed.isEmpty() || m_store.alarms(from, to, kind, [&](const Store::Alarm &a) {
                const auto it = listed.constFind(a.vehicleId);
                // Alarms of vehicles outside the listed set are skipped without counting toward
                // the limit.
                if (it == listed.cend())
                    return true;
                if (count == m_maxAlarmRows) {
                    more = true;
                    return false;
                }
                ++count;
                items += QStringLiteral("<item><车牌号>") + it->plate + QStringLiteral("</车牌号>");
                appendValue(items, QStringLiteral("报警时间"),
                            a.time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
                appendValue(items, QStringLiteral("速度"), number(a.speed, 1));
                appendValue(items, QStringLiteral("方向"), Simulator::directionText(a.direction));
                appendValue(items, QStringLiteral("警情"), a.kind);
                // The company name was escaped when the vehicle was listed, so it is appended
                // directly.
                items += QStringLiteral("<单位>") + it->company + QStringLiteral("</单位>");
                appendValue(items, QStringLiteral("东经"), number(a.lng, 6));
                appendValue(items, QStringLiteral("北纬"), number(a.lat, 6));
                items += QStringLiteral("</item>");
                return true;
            });
            if (!ok)
                return answer(QString(), QStringLiteral("读取报警记录失败"));
            qCInfo(lcHttp).noquote() << user.name << "StatAlarm" << count << "rows";
            // When more is set, the message states the row limit so the user can shorten the
            // range.
            answer(
                items,
                more ? QStringLiteral("报警记录超过%1条，只返回了前%1条，请缩短时间范围").arg(m_maxAlarmRows)
                     : QString());
        });
}
