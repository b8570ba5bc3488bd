// The history and statistics services of fleetd: the track service behind "historyurl", the
// alarm statistics behind "StatAlarmURL" and the alarm type list QA013.
#include "services/queryservice.h"

#include "sim/simulator.h"
#include "link/visibility.h"

#include "app/gbk.h"
#include "localtimetext.h"

#include <QLoggingCategory>

#include <optional>

#include <charconv>

// Declares the category that queryservice.cpp defines, so History and StatAlarm log under
// fleetd.http.
Q_DECLARE_LOGGING_CATEGORY(lcHttp)

namespace {

// Defined again here because the one in queryservice.cpp sits in that file's anonymous namespace.
const QByteArray kXmlType("text/xml; charset=GBK");

// Accepts the text with seconds or without them, after trimming; anything else gives an invalid
// QDateTime, which the callers refuse with a time-format message.
QDateTime readInstant(const QString &text)
{
    const QString t = text.trimmed();
    QDateTime d = QDateTime::fromString(t, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    if (!d.isValid())
        d = QDateTime::fromString(t, QStringLiteral("yyyy-MM-dd HH:mm"));
    return d;
}

// Writes <name>value</name>. Only the value is escaped, because the names are fixed element names.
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

// A row-list document: "Root", the list, the rows, and after the list a "msg" that says why
// the list is empty or cut (readers take the list as the first child and skip the rest).
QByteArray rowListHead(const QString &listName)
{
    // The head ends with the list's opening tag, so rows can be appended right after it;
    // rowListTail closes the same list.
    return Gbk::encode(QStringLiteral("<?xml version=\"1.0\" encoding=\"GBK\"?><Root><") + listName + QLatin1Char('>'));
}

QByteArray rowListTail(const QString &listName, const QString &msg)
{
    QString tail = QStringLiteral("</") + listName + QLatin1Char('>');
    // The msg element is written only when there is a message; with an empty one the document is
    // just Root around an empty list.
    if (!msg.isEmpty())
        appendValue(tail, QStringLiteral("msg"), msg);
    tail += QStringLiteral("</Root>");
    return Gbk::encode(tail);
}

QByteArray rowList(const QString &listName, const QString &msg)
{
    // An empty list with its message: the reply for every refusal and read failure of these
    // services.
    return rowListHead(listName) + rowListTail(listName, msg);
}

// The rows of a big reply written straight as GBK bytes: the element names encoded once, the
// numbers and times written by hand, only the few texts that need it escaped and encoded.
class GbkRows
{
public:
    // "<name>" and "</name>" of one element, encoded once.
    struct Tag
    {
        QByteArray open, close;
        explicit Tag(const QString &name)
            : open(Gbk::encode(QLatin1Char('<') + name + QLatin1Char('>'))),
              close(Gbk::encode(QStringLiteral("</") + name + QLatin1Char('>')))
        {}
    };

    // The document's head goes first, so the rows are written where they stay.
    explicit GbkRows(const QString &listName)
        : out(rowListHead(listName)), m_listName(listName)
    {}
    // Public, so the callers can append an item's open and close tags directly around the fields
    // they write.
    QByteArray out;

    // The finished document.
    QByteArray finish(const QString &msg)
    {
        // finish moves out, so it must be the last call: after it the buffer is left moved-from.
        out += rowListTail(m_listName, msg);
        return std::move(out);
    }

    void text(const Tag &tag, const QString &value)
    {
        out += tag.open;
        appendText(value);
        out += tag.close;
    }
    void bytes(const Tag &tag, const QByteArray &encoded)
    {
        out += tag.open;
        out += encoded;
        out += tag.close;
    }
    void number(const Tag &tag, double value, int decimals)
    {
        out += tag.open;
        char buffer[64];
        // Fixed notation with the given decimals: 116.4 with 6 decimals gives "116.400000". When
        // the fixed form does not fit in 64 bytes (1e100, say), to_chars fails and
        // QByteArray::number writes it instead.
        const auto r = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
        if (r.ec == std::errc())
            out.append(buffer, r.ptr - buffer);
        else
            out += QByteArray::number(value, 'f', decimals);
        out += tag.close;
    }
    void time(const Tag &tag, qint64 secs)
    {
        out += tag.open;
        // m_clock writes the seconds as local-time text straight into out.
        m_clock.append(out, secs);
        out += tag.close;
    }
    // A text escaped and encoded once, for values that repeat (a plate, a direction).
    static QByteArray encoded(const QString &value) { return Gbk::encode(QueryService::escape(value)); }
    // Caches one encoded text per degree value, so each distinct direction is converted and
    // encoded once per document. The reference it returns is used at once by bytes(), before the
    // hash can change.
    const QByteArray &direction(int degrees)
    {
        auto it = m_directions.find(degrees);
        if (it == m_directions.end())
            it = m_directions.insert(degrees, encoded(Simulator::directionText(degrees)));
        return *it;
    }

private:
    // ASCII and GBK agree below 0x80, so text with no byte above that and no XML special character
    // is copied through toLatin1; any other text is escaped and encoded.
    void appendText(const QString &value)
    {
        bool ascii = true;
        for (QChar c : value) {
            if (c.unicode() >= 0x80 || c == u'&' || c == u'<' || c == u'>' || c == u'"' || c == u'\'') {
                ascii = false;
                break;
            }
        }
        if (ascii)
            out += value.toLatin1();
        else
            out += encoded(value);
    }

    QString m_listName;
    LocalTimeText m_clock;
    QHash<int, QByteArray> m_directions;
};

} // namespace

// QA013 sends this list to the console, and handleAlarmStats turns the code it gets back into the
// name used to filter the alarm rows.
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

void QueryService::addReportServices()
{
    // These routes are not numbered queries: each handler checks the credentials itself through
    // withUser.
    m_server.route("/dbserver/History", QByteArray(),
                   [this](const HttpRequest &r, const Responder &respond) { handleHistory(r, respond); });
    m_server.route("/dbserver/StatAlarm", QByteArray(),
                   [this](const HttpRequest &r, const Responder &respond) { handleAlarmStats(r, respond); });
    // QA013 answers plain text with one "code=name" line per type, each ended by CRLF.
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
    withUser(
        request, params, QStringLiteral("History"), respond,
        [this, params, respond](const Store::User &user) {
            const auto answer = [&respond](const QString &msg) {
                respond({200, kXmlType, rowList(QStringLiteral("carPosition"), msg)});
            };
            const QString plate = params.value(QStringLiteral("car")).trimmed();
            const QDateTime from = readInstant(params.value(QStringLiteral("st")));
            const QDateTime to = readInstant(params.value(QStringLiteral("et")));
            // The times and range are checked on the event loop, so a request refused here never
            // takes a place in the pool.
            if (!from.isValid() || !to.isValid())
                return answer(QStringLiteral("时间格式错误"));
            if (to < from)
                return answer(QStringLiteral("结束时间不能小于开始时间"));
            // The limit is inclusive: a range of exactly ten days (864000 seconds) passes, and one
            // second more is refused.
            if (from.secsTo(to) > qint64(kMaxTrackDays) * 86400)
                return answer(QStringLiteral("最多可查询十天数据"));

            // The limit is copied so that the work, which may run on a pool thread, never reads
            // the service's member.
            const int maxPoints = m_maxTrackPoints;
            runHeavy(user, [user, plate, from, to, maxPoints](Store &store) -> QByteArray {
                const auto answer = [](const QString &msg) { return rowList(QStringLiteral("carPosition"), msg); };
                // The vehicles of that plate only: the fleet is not read for one track.
                const QVector<Store::Vehicle> withPlate = store.vehicles(plate);
                // The visibility rule is built only when some vehicle has the plate, so an unknown
                // plate reads no companies. Among vehicles that share the plate, the first the
                // user may see is used.
                std::optional<Visibility> rule;
                std::optional<Store::Vehicle> vehicle;
                for (const Store::Vehicle &v : withPlate) {
                    if (!rule)
                        rule = VisibilityOf(user, store.companies(), store.userVehicleIds(user.id));
                    if (rule->allows(v)) {
                        vehicle = v;
                        break;
                    }
                }
                // A vehicle the user may not see answers like one that does not exist.
                if (!vehicle)
                    return answer(QStringLiteral("没有这辆车"));

                // Function statics are initialised once, on first use, even when several pool
                // workers reach this line together, per the language rules.
                static const GbkRows::Tag item(QStringLiteral("item")), plateTag(QStringLiteral("车牌号")),
                    timeTag(QStringLiteral("GPS时间")), speedTag(QStringLiteral("速度")),
                    directionTag(QStringLiteral("方向")), mileageTag(QStringLiteral("里程")),
                    accTag(QStringLiteral("ACC状态")), lngTag(QStringLiteral("东经")), latTag(QStringLiteral("北纬")),
                    alarmTag(QStringLiteral("警情"));
                static const QByteArray accOn = Gbk::encode(QStringLiteral("ACC开")),
                                        accOff = Gbk::encode(QStringLiteral("ACC关"));
                GbkRows rows(QStringLiteral("carPosition"));
                int count = 0;
                bool more = false;
                const QByteArray plateBytes = GbkRows::encoded(vehicle->plate);
                // One point more than the limit is asked for, so the callback can tell the range
                // holds more without writing it: with maxPoints 200000, the 200001st point only
                // sets more.
                const bool ok = store.trackPoints(
                    vehicle->id, from.toSecsSinceEpoch(), to.toSecsSinceEpoch(), maxPoints + 1,
                    [&](const Store::TrackPoint &p) {
                        if (count == maxPoints) {
                            more = true;
                            return;
                        }
                        ++count;
                        rows.out += item.open;
                        rows.bytes(plateTag, plateBytes);
                        rows.time(timeTag, p.secs);
                        rows.number(speedTag, p.speed, 1);
                        rows.bytes(directionTag, rows.direction(p.direction));
                        rows.number(mileageTag, p.mileage, 1);
                        rows.bytes(accTag, p.acc ? accOn : accOff);
                        rows.number(lngTag, p.lng, 6);
                        rows.number(latTag, p.lat, 6);
                        // A point without an alarm text is written as "0".
                        if (p.alarm.isEmpty())
                            rows.bytes(alarmTag, QByteArrayLiteral("0"));
                        else
                            rows.text(alarmTag, p.alarm);
                        rows.out += item.close;
                    });
                // A failed read drops the rows written so far and answers an empty list with the
                // failure message.
                if (!ok)
                    return answer(QStringLiteral("读取轨迹失败"));
                qCInfo(lcHttp).noquote() << user.name << "History" << count << "points";
                return rows.finish(more ? QStringLiteral("轨迹点超过%1个，只返回了前%1个，请缩短时间范围").arg(maxPoints)
                                        : QString());
            }, [](const QString &msg) { return rowList(QStringLiteral("carPosition"), msg); }, kXmlType, respond);
        });
}

void QueryService::handleAlarmStats(const HttpRequest &request, const Responder &respond)
{
    const auto params = parseQuery(request.query);
    withUser(
        request, params, QStringLiteral("StatAlarm"), respond,
        [this, params, respond](const Store::User &user) {
            const auto answer = [&respond](const QString &msg) {
                respond({200, kXmlType, rowList(QStringLiteral("carlist"), msg)});
            };
            const QString plate = params.value(QStringLiteral("car")).trimmed();
            // The company name is hex-encoded and enciphered like the credentials, and decrypted
            // with the same key.
            const QString company = m_cipher.DecryptHex(params.value(QStringLiteral("cname"))).trimmed();
            const QDateTime from = readInstant(params.value(QStringLiteral("st")));
            const QDateTime to = readInstant(params.value(QStringLiteral("et")));
            if (!from.isValid() || !to.isValid())
                return answer(QStringLiteral("时间格式错误"));
            if (to < from)
                return answer(QStringLiteral("结束时间不能小于开始时间"));
            if (from.secsTo(to) > qint64(kMaxAlarmDays) * 86400)
                return answer(QStringLiteral("最多可查询一个月报警数据"));
            QString kind;
            // A given code must be one of alarmTypes and is replaced by its name; when no
            // alarmtype is given, kind stays empty.
            if (const QString code = params.value(QStringLiteral("alarmtype")).trimmed(); !code.isEmpty()) {
                for (const auto &[c, name] : alarmTypes()) {
                    if (c == code)
                        kind = name;
                }
                if (kind.isEmpty())
                    return answer(QStringLiteral("未知的报警类型"));
            }

            const int maxRows = m_maxAlarmRows;
            runHeavy(user, [user, plate, company, from, to, kind, maxRows](Store &store) -> QByteArray {
            const auto answer = [](const QString &msg) { return rowList(QStringLiteral("carlist"), msg); };
            // The vehicles asked for: the user's own, narrowed to the plate and to the company
            // (with the companies below it) when those are given.
            const QVector<Store::Company> companies = store.companies();
            // The rule is built on every request, from the store of the thread that runs the work.
            const Visibility rule = VisibilityOf(user, companies, store.userVehicleIds(user.id));
            QHash<int, QString> companyNames;
            for (const Store::Company &c : companies)
                companyNames.insert(c.id, c.name);
            QSet<int> wantedCompanies;
            // Every company with exactly that name adds itself and its descendants. A name that
            // matches none leaves the set empty, so no vehicle is listed and the reply is an empty
            // list without a message.
            if (!company.isEmpty()) {
                for (const Store::Company &c : companies) {
                    if (c.name == company)
                        wantedCompanies.unite(CompanyAndDescendants(c.id, companies));
                }
            }
            struct Listed
            {
                QByteArray plate;
                QByteArray company;
            };
            // Each listed vehicle's plate and company name are encoded once here and reused for
            // every alarm row of that vehicle.
            QHash<int, Listed> listed;
            for (const Store::Vehicle &v : store.vehicles()) {
                if (!rule.allows(v) || (!plate.isEmpty() && v.plate != plate)
                    || (!company.isEmpty() && !wantedCompanies.contains(v.companyId)))
                    continue;
                listed.insert(v.id, Listed{GbkRows::encoded(v.plate), GbkRows::encoded(companyNames.value(v.companyId))});
            }

            static const GbkRows::Tag item(QStringLiteral("item")), plateTag(QStringLiteral("车牌号")),
                timeTag(QStringLiteral("报警时间")), speedTag(QStringLiteral("速度")),
                directionTag(QStringLiteral("方向")), kindTag(QStringLiteral("警情")),
                companyTag(QStringLiteral("单位")), lngTag(QStringLiteral("东经")), latTag(QStringLiteral("北纬"));
            GbkRows rows(QStringLiteral("carlist"));
            QHash<QString, QByteArray> kinds; // a handful of alarm texts, encoded once each
            int count = 0;
            bool more = false;
            // With no vehicle listed the alarm rows are not read at all, and ok is true, so the
            // reply is an empty list.
            const bool ok = listed.isEmpty()
                            || store.alarmRows(from.toSecsSinceEpoch(), to.toSecsSinceEpoch(), kind,
                                                 [&](const Store::AlarmRow &a) {
                // Rows of vehicles that are not listed are passed over without being counted.
                const auto it = listed.constFind(a.vehicleId);
                if (it == listed.cend())
                    return true;
                // When a further listed row arrives after maxRows have been written, more is set,
                // and this is the only place the callback returns false.
                if (count == maxRows) {
                    more = true;
                    return false;
                }
                ++count;
                // Alarm texts repeat across rows, so each distinct one is escaped and encoded once
                // and then reused.
                auto k = kinds.find(a.kind);
                if (k == kinds.end())
                    k = kinds.insert(a.kind, GbkRows::encoded(a.kind));
                rows.out += item.open;
                rows.bytes(plateTag, it->plate);
                rows.time(timeTag, a.secs);
                rows.number(speedTag, a.speed, 1);
                rows.bytes(directionTag, rows.direction(a.direction));
                rows.bytes(kindTag, *k);
                rows.bytes(companyTag, it->company);
                rows.number(lngTag, a.lng, 6);
                rows.number(latTag, a.lat, 6);
                rows.out += item.close;
                return true;
            });
            if (!ok)
                return answer(QStringLiteral("读取报警记录失败"));
            qCInfo(lcHttp).noquote() << user.name << "StatAlarm" << count << "rows";
            // A list cut at the limit says so in its msg, with the limit filled in twice.
            return rows.finish(more ? QStringLiteral("报警记录超过%1条，只返回了前%1条，请缩短时间范围")
                                          .arg(maxRows)
                                    : QString());
            }, [](const QString &msg) { return rowList(QStringLiteral("carlist"), msg); }, kXmlType, respond);
        });
}
