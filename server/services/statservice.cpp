// The statistics services of fleetd: the mileage query Q008 (from the daily mileage the store
// keeps from the positions), the picture list Q007 (the pictures the cameras took), the
// driver-card events behind "qdivinfo", and the operation log with its user list (Q005A,
// Q019). Every answer is limited to what the user may see and bounded in size.
#include "services/queryservice.h"

#include "link/visibility.h"

#include "app/gbk.h"

#include <QLoggingCategory>

#include <algorithm>
#include <limits>

Q_DECLARE_LOGGING_CATEGORY(lcHttp)

namespace {

const QByteArray kXmlType("text/xml; charset=GBK");
const QString kStamp = QStringLiteral("yyyy-MM-dd HH:mm:ss");

// Accepts a stamp with seconds first and falls back to one without them, so both "yyyy-MM-dd
// HH:mm:ss" and "yyyy-MM-dd HH:mm" parse; anything else gives an invalid QDateTime, which every
// caller turns into a format message.
QDateTime readInstant(const QString &text)
{
    const QString t = text.trimmed();
    QDateTime d = QDateTime::fromString(t, kStamp);
    if (!d.isValid())
        d = QDateTime::fromString(t, QStringLiteral("yyyy-MM-dd HH:mm"));
    return d;
}

// A date, also when a time follows it.
QDate readDate(const QString &text)
{
    // Only the first ten characters are parsed, so a trailing time is ignored whatever its form,
    // while a date written without leading zeros fails.
    return QDate::fromString(text.trimmed().left(10), QStringLiteral("yyyy-MM-dd"));
}

// Appends one element whose text is escaped but whose name is not, so `name` must already be a
// valid element name; an empty value still gives an open and a close tag.
void appendValue(QString &xml, const QString &name, const QString &value)
{
    xml += QLatin1Char('<');
    xml += name;
    xml += QLatin1Char('>');
    xml += QueryService::escape(value);
    xml += QLatin1String("</");
    xml += name;
    xml += QLatin1Char('>');
}

// A document "root" with the list as its first child (the console takes the list from there),
// and after it a "msg" when there is something to say.
QByteArray listDocument(const QString &root, const QString &listName, const QString &items,
                        const QString &msg = QString())
{
    // The whole document is built as a QString and converted to GBK only at the end, so every
    // caller passes text, never bytes.
    QString xml = QStringLiteral("<?xml version=\"1.0\" encoding=\"GBK\"?><") + root + QStringLiteral("><")
                  + listName + QLatin1Char('>');
    xml += items;
    xml += QStringLiteral("</") + listName + QLatin1Char('>');
    if (!msg.isEmpty())
        appendValue(xml, QStringLiteral("msg"), msg);
    xml += QStringLiteral("</") + root + QLatin1Char('>');
    return Gbk::encode(xml);
}

// The mileage query's refusal: a result code and a message, no list.
QByteArray mileageError(const QString &msg)
{
    return QueryService::envelope(QStringLiteral("0"), msg);
}

// One row of the mileage answer: the earliest time seen with the odometer reading at that time,
// the latest time, and the distance summed over everything added.
struct Span
{
    // Zero means no time yet, so the first add always sets the start; a real time of zero is
    // treated the same way.
    qint64 firstTime = 0;
    qint64 lastTime = 0;
    double firstReading = 0;
    double distance = 0;

    // Worked example: add(100, 200, 5.0, 1.2) then add(50, 150, 4.0, 0.8) gives firstTime 50 with
    // reading 4.0, lastTime 200 and distance 2.0, whatever order the pieces arrive in.
    void add(qint64 first, qint64 last, double reading, double km)
    {
        if (firstTime == 0 || first < firstTime) {
            firstTime = first;
            firstReading = reading;
        }
        lastTime = std::max(lastTime, last);
        distance += km;
    }
};

} // namespace

void QueryService::addStatServices()
{
    // The driver-card list is served as its own HTTP route and answers through `respond`, while
    // the others are registered queries whose reply bytes are returned; Q005A is the only
    // plain-text one.
    m_server.route("/dbserver/DriverCard", QByteArray(),
                   [this](const HttpRequest &r, const Responder &respond) { handleDriverCards(r, respond); });
    addHeavyQuery(QStringLiteral("Q008"), [this](const Request &r, Store &store) { return mileageReply(r, store); });
    addHeavyQuery(QStringLiteral("Q007"), [this](const Request &r, Store &store) { return pictureReply(r, store); });
    addQuery(QStringLiteral("Q005A"), [this](const Request &r) { return userListReply(r); },
             QByteArray("text/plain; charset=GBK"));
    addHeavyQuery(QStringLiteral("Q019"), [this](const Request &r, Store &store) { return opLogReply(r, store); });
}

namespace {

// The vehicles a statistics request is about: the user's own, narrowed to a plate and to a
// company with the companies below it, when those are given. Vehicle id -> plate, company.
struct Selection
{
    QHash<int, QPair<QString, QString>> vehicles;
};

// A company name that several companies share adds the subtrees of all of them; a name that
// matches none leaves `wanted` empty, so every vehicle is skipped and the selection is empty
// rather than unfiltered.
Selection selectVehicles(Store &store, const Store::User &user, const QString &plate, const QString &company)
{
    const QVector<Store::Company> companies = store.companies();
    const Visibility rule = VisibilityOf(user, companies, store.userVehicleIds(user.id));
    QHash<int, QString> companyNames;
    for (const Store::Company &c : companies)
        companyNames.insert(c.id, c.name);
    QSet<int> wanted;
    if (!company.isEmpty()) {
        for (const Store::Company &c : companies) {
            if (c.name == company)
                wanted.unite(CompanyAndDescendants(c.id, companies));
        }
    }
    Selection s;
    for (const Store::Vehicle &v : store.vehicles()) {
        // A vehicle must pass the user's visibility rule and each filter that was given; an empty
        // plate or company means that filter is off.
        if (!rule.allows(v) || (!plate.isEmpty() && v.plate != plate)
            || (!company.isEmpty() && !wanted.contains(v.companyId)))
            continue;
        // The company name is looked up once here so the reply builders need no further store
        // access for names.
        s.vehicles.insert(v.id, {v.plate, companyNames.value(v.companyId)});
    }
    return s;
}

// The distance each selected vehicle drove from `from` to `to`, over the legs with both ends
// inside, from the stored positions (for the parts of a period that are not whole days). A user
// with a part of the fleet has its vehicles' positions read one vehicle at a time through the
// store's index; the whole fleet's are read in one pass.
bool addPartial(Store &store, const Selection &s, const QDateTime &from, const QDateTime &to,
                QHash<int, Span> &spans)
{
    // The previous accepted point of each vehicle, against which the next leg is measured.
    struct Last
    {
        qint64 time;
        double lng;
        double lat;
    };
    QHash<int, Last> last;
    // A leg counts only when Store::countsAsLeg accepts it, and then it adds its great-circle
    // length. A point not later than the last accepted one still gives its leg's distance but is
    // not stored and does not move the span, so repeated or late points cannot push the start
    // back.
    const auto take = [&](int vehicleId, qint64 t, double lng, double lat, double mileage) {
        double km = 0;
        if (const auto it = last.constFind(vehicleId); it != last.cend()) {
            if (Store::countsAsLeg(it->lng, it->lat, it->time, lng, lat, t))
                km = Store::greatCircleKm(it->lng, it->lat, lng, lat);
            if (t <= it->time)
                return;
        }
        last.insert(vehicleId, Last{t, lng, lat});
        // The span's start reading is the mileage of the earliest point, while its distance comes
        // from the positions, not from mileage differences.
        spans[vehicleId].add(t, t, mileage, km);
    };
    constexpr int kOneByOne = 2000;
    // Up to kOneByOne vehicles are read one by one through the per-vehicle index with no point
    // limit; above that, a single scan over all positions in the period is filtered against the
    // selection.
    if (s.vehicles.size() <= kOneByOne) {
        for (auto it = s.vehicles.cbegin(); it != s.vehicles.cend(); ++it) {
            const int id = it.key();
            // Any failed read stops the loop and reports failure, so the caller never works with a
            // partial sum.
            if (!store.trackPoints(id, from.toSecsSinceEpoch(), to.toSecsSinceEpoch(),
                                   std::numeric_limits<int>::max(),
                                   [&](const Store::TrackPoint &p) { take(id, p.secs, p.lng, p.lat, p.mileage); }))
                return false;
        }
        return true;
    }
    return store.positionsByTime(from, to, [&](const Store::Position &p) {
        if (s.vehicles.contains(p.vehicleId))
            take(p.vehicleId, p.time.toSecsSinceEpoch(), p.lng, p.lat, p.mileage);
        return true;
    });
}

} // namespace

QByteArray QueryService::mileageReply(const Request &r, Store &store)
{
    const auto &params = r.params;
    // Plate and company arrive encrypted and hex-encoded and are decrypted before use; an empty
    // result means no filter.
    const QString plate = m_cipher.DecryptHex(params.value(QStringLiteral("car"))).trimmed();
    const QString company = m_cipher.DecryptHex(params.value(QStringLiteral("group"))).trimmed();
    const QString mode = params.value(QStringLiteral("qtype")).trimmed().toUpper();

    // The days asked for, and for a period its instants.
    QDate firstDay, lastDay;
    QDateTime from, to;
    // DAY limits the range to 31 days between its dates, that is at most 32 calendar days counting
    // both ends.
    if (mode == QLatin1String("DAY")) {
        firstDay = readDate(params.value(QStringLiteral("st")));
        lastDay = readDate(params.value(QStringLiteral("et")));
        if (!firstDay.isValid() || !lastDay.isValid())
            return mileageError(QStringLiteral("日期格式错误"));
        if (lastDay < firstDay)
            return mileageError(QStringLiteral("结束时间不能小于开始时间"));
        if (firstDay.daysTo(lastDay) > 31)
            return mileageError(QStringLiteral("最多可查询一个月数据"));
    } else if (mode == QLatin1String("MONTH")) {
        bool ok[4] = {};
        const int y1 = params.value(QStringLiteral("year1")).trimmed().toInt(&ok[0]);
        const int y2 = params.value(QStringLiteral("year2")).trimmed().toInt(&ok[1]);
        const int m1 = params.value(QStringLiteral("month1")).trimmed().toInt(&ok[2]);
        const int m2 = params.value(QStringLiteral("month2")).trimmed().toInt(&ok[3]);
        const auto year = [](int y) { return y >= 1970 && y <= 9999; };
        const auto month = [](int m) { return m >= 1 && m <= 12; };
        if (!ok[0] || !ok[1] || !ok[2] || !ok[3] || !year(y1) || !year(y2) || !month(m1) || !month(m2))
            return mileageError(QStringLiteral("年份或月份错误"));
        // The difference in months; for example month 11 of one year to month 2 of the next gives
        // 3, covering four months, so kMaxMileageMonths caps the number of months covered.
        const int months = (y2 * 12 + m2) - (y1 * 12 + m1);
        if (months < 0)
            return mileageError(QStringLiteral("结束时间不能小于开始时间"));
        if (months >= kMaxMileageMonths)
            return mileageError(QStringLiteral("最多可查询%1个月数据").arg(kMaxMileageMonths));
        firstDay = QDate(y1, m1, 1);
        // The first of the end month, plus one month, minus one day, is the last day of that
        // month, leap years included.
        lastDay = QDate(y2, m2, 1).addMonths(1).addDays(-1);
    } else if (mode == QLatin1String("TIME")) {
        from = readInstant(params.value(QStringLiteral("st")));
        to = readInstant(params.value(QStringLiteral("et")));
        if (!from.isValid() || !to.isValid())
            return mileageError(QStringLiteral("时间格式错误"));
        if (to < from)
            return mileageError(QStringLiteral("结束时间不能小于开始时间"));
        // TIME measures the limit in seconds, so exactly 31 × 86400 seconds is still allowed.
        if (from.secsTo(to) > 31LL * 86400)
            return mileageError(QStringLiteral("最多可查询一个月数据"));
        firstDay = from.date();
        lastDay = to.date();
    } else {
        return mileageError(QStringLiteral("统计方式错误"));
    }

    const Selection s = selectVehicles(store, r.user, plate, company);
    // Only an unknown plate is refused; a company that selects nothing simply gives an empty list.
    if (!plate.isEmpty() && s.vehicles.isEmpty())
        return mileageError(QStringLiteral("没有这辆车"));

    // One span per vehicle and row key (the day, the month, or the whole period), each
    // vehicle's spans together: the daily rows come ordered by vehicle and day, so a row either
    // adds to the last span or starts the next.
    struct Entry
    {
        int vehicle;
        qint64 key;
        Span span;
    };
    QVector<Entry> spans;
    QHash<int, QPair<int, int>> ranges; // vehicle -> [first, end) in spans
    // A new Entry starts when the vehicle or the key changes, and a new range starts only when the
    // vehicle changes; the range end is moved after every row so it always points one past that
    // vehicle's last entry.
    const auto addSpan = [&](int vehicle, qint64 key, qint64 first, qint64 last, double reading, double km) {
        if (spans.isEmpty() || spans.last().vehicle != vehicle || spans.last().key != key) {
            if (spans.isEmpty() || spans.last().vehicle != vehicle)
                ranges.insert(vehicle, {int(spans.size()), int(spans.size())});
            spans.append(Entry{vehicle, key, Span()});
        }
        spans.last().span.add(first, last, reading, km);
        ranges[vehicle].second = int(spans.size());
    };
    bool ok = true;
    if (mode == QLatin1String("TIME")) {
        // Whole days come from the daily mileage, the rest of the period from the positions.
        const bool fromMidnight = from.time() == QTime(0, 0);
        // Any time from 23:59:59 onward counts as the end of the day, so the last day is read
        // whole from the daily mileage.
        const bool toEndOfDay = to.time() >= QTime(23, 59, 59);
        const QDate wholeFrom = fromMidnight ? firstDay : firstDay.addDays(1);
        const QDate wholeTo = toEndOfDay ? lastDay : lastDay.addDays(-1);
        QHash<int, Span> period;
        // When the period has no whole day, for example both ends on the same day at noon, it is
        // read from the positions alone.
        if (wholeFrom <= wholeTo) {
            ok = store.mileageDays(wholeFrom.toJulianDay(), wholeTo.toJulianDay(), [&](const Store::MileageDay &m) {
                if (s.vehicles.contains(m.vehicleId))
                    period[m.vehicleId].add(m.firstTime, m.lastTime, m.firstReading, m.distance);
            });
            if (ok && !fromMidnight)
                ok = addPartial(store, s, from, QDateTime(firstDay, QTime(23, 59, 59)), period);
            if (ok && !toEndOfDay)
                ok = addPartial(store, s, QDateTime(lastDay, QTime(0, 0)), to, period);
        } else {
            ok = addPartial(store, s, from, to, period);
        }
        // Every piece of a TIME period goes into one Span per vehicle, so each vehicle gets at
        // most one row, under key 0.
        for (auto it = period.cbegin(); it != period.cend(); ++it)
            addSpan(it.key(), 0, it->firstTime, it->lastTime, it->firstReading, it->distance);
    } else {
        const bool byMonth = mode == QLatin1String("MONTH");
        ok = store.mileageDays(firstDay.toJulianDay(), lastDay.toJulianDay(), [&](const Store::MileageDay &m) {
            if (!s.vehicles.contains(m.vehicleId))
                return;
            // DAY keys rows by Julian day; MONTH keys them by year × 12 + month, so the days of
            // one month fall into one span.
            qint64 key = m.day;
            if (byMonth) {
                const QDate d = QDate::fromJulianDay(m.day);
                key = d.year() * 12 + d.month();
            }
            addSpan(m.vehicleId, key, m.firstTime, m.lastTime, m.firstReading, m.distance);
        });
    }
    if (!ok)
        return mileageError(QStringLiteral("读取里程失败"));
    // The size check comes after reading all rows, so a refused query has already cost a full
    // read.
    if (spans.size() > kMaxMileageRows)
        return mileageError(
            QStringLiteral("统计结果超过%1条，请缩小车辆或时间范围").arg(kMaxMileageRows));

    // Rows by plate, then by time. A day's list of a large fleet has hundreds of thousands of
    // rows: the document is put together as GBK bytes, each plate and company encoded once and
    // each minute of the time stamps formatted once.
    struct Listed
    {
        QString plate;
        int id;
    };
    QVector<Listed> order;
    order.reserve(s.vehicles.size());
    for (auto it = s.vehicles.cbegin(); it != s.vehicles.cend(); ++it)
        order.append({it->first, it.key()});
    // Sorting by plate, then by id, keeps the order stable when two vehicles share a plate.
    std::sort(order.begin(), order.end(), [](const Listed &a, const Listed &b) {
        return a.plate != b.plate ? a.plate < b.plate : a.id < b.id;
    });
    // Formatting is cached per minute, so rows whose times share a minute reuse one formatted
    // prefix.
    QHash<qint64, QByteArray> minutes; // "yyyy-MM-dd HH:mm:" by minute since the epoch
    const auto appendStamp = [&minutes](QByteArray &out, qint64 secs) {
        // Floor division: for secs = -1, (-1 - 59) / 60 = -1, so the minute is -1 and the second
        // 59; for secs = 125 the minute is 2 and the digits are "05".
        const qint64 minute = secs >= 0 ? secs / 60 : (secs - 59) / 60;
        auto it = minutes.find(minute);
        if (it == minutes.end())
            it = minutes.insert(minute, QDateTime::fromSecsSinceEpoch(minute * 60)
                                            .toString(QStringLiteral("yyyy-MM-dd HH:mm:"))
                                            .toLatin1());
        out += *it;
        const int sec = int(secs - minute * 60);
        out += char('0' + sec / 10);
        out += char('0' + sec % 10);
    };
    QByteArray xml("<?xml version=\"1.0\" encoding=\"GBK\"?><root><list>");
    // About 190 bytes are reserved per row so the buffer seldom has to grow while the document is
    // written.
    xml.reserve(qsizetype(spans.size()) * 190 + 100);
    for (const Listed &vehicle : order) {
        const auto &names = s.vehicles[vehicle.id];
        // The escaped plate and company are encoded once per vehicle and reused as the start of
        // each of its rows.
        const QByteArray head = "<item><cno>" + Gbk::encode(escape(names.first)) + "</cno><company>"
                                + Gbk::encode(escape(names.second)) + "</company><time1>";
        // A selected vehicle with no mileage gets the default (0, 0) and writes no row.
        const QPair<int, int> range = ranges.value(vehicle.id);
        for (int i = range.first; i < range.second; ++i) {
            const Span &sp = spans[i].span;
            xml += head;
            appendStamp(xml, sp.firstTime);
            xml += "</time1><time2>";
            appendStamp(xml, sp.lastTime);
            xml += "</time2><mileage1>";
            // mileage2 is the start reading plus the summed distance, with three decimals; for a
            // TIME period the distance can come partly from the positions.
            xml += QByteArray::number(sp.firstReading, 'f', 3);
            xml += "</mileage1><mileage2>";
            xml += QByteArray::number(sp.firstReading + sp.distance, 'f', 3);
            xml += "</mileage2></item>";
        }
    }
    xml += "</list></root>";
    qCInfo(lcHttp).noquote() << r.user.name << "Q008" << mode << spans.size() << "rows";
    // The bytes are already GBK, so they are returned as they are, not through listDocument.
    return xml;
}

QByteArray QueryService::pictureReply(const Request &r, Store &store)
{
    const auto &params = r.params;
    const auto answer = [](const QString &items, const QString &msg) {
        return listDocument(QStringLiteral("root"), QStringLiteral("piclist"), items, msg);
    };
    const QString plate = m_cipher.DecryptHex(params.value(QStringLiteral("car"))).trimmed();
    const QString company = m_cipher.DecryptHex(params.value(QStringLiteral("group"))).trimmed();
    const QDateTime from = readInstant(params.value(QStringLiteral("st")));
    const QDateTime to = readInstant(params.value(QStringLiteral("et")));
    if (!from.isValid() || !to.isValid())
        return answer(QString(), QStringLiteral("时间格式错误"));
    if (to < from)
        return answer(QString(), QStringLiteral("结束时间不能小于开始时间"));
    if (from.secsTo(to) > 31LL * 86400)
        return answer(QString(), QStringLiteral("最多可查询一个月数据"));
    const Selection s = selectVehicles(store, r.user, plate, company);
    QString items;
    int count = 0;
    bool more = false;
    // With no selected vehicle the store is not read and the reply is an empty list with no
    // message.
    const bool ok = s.vehicles.isEmpty() || store.pictures(from, to, [&](const Store::Picture &p) {
        const auto it = s.vehicles.constFind(p.vehicleId);
        if (it == s.vehicles.cend())
            return true;
        // Picture kMaxPictures + 1 only sets `more` and returns false; it is not added, so the
        // list holds at most kMaxPictures items.
        if (count == kMaxPictures) {
            more = true;
            return false;
        }
        ++count;
        items += QStringLiteral("<item>");
        appendValue(items, QStringLiteral("car"), it->first);
        appendValue(items, QStringLiteral("st"), p.time.toString(kStamp));
        // Relative to "picaddr", which the console puts in front.
        appendValue(items, QStringLiteral("url"), p.file);
        items += QStringLiteral("</item>");
        return true;
    });
    if (!ok)
        return answer(QString(), QStringLiteral("读取图片记录失败"));
    qCInfo(lcHttp).noquote() << r.user.name << "Q007" << count << "pictures";
    return answer(items, more ? QStringLiteral("图片超过%1张，只返回了前%1张，请缩短时间范围").arg(kMaxPictures)
                              : QString());
}

void QueryService::handleDriverCards(const HttpRequest &request, const Responder &respond)
{
    // The parameters are parsed here and captured by value, because the work runs later inside
    // withUser and runHeavy.
    const auto params = parseQuery(request.query);
    withUser(request, params, QStringLiteral("DriverCard"), respond, [this, params, respond](const Store::User &user) {
        const auto document = [](const QString &items, const QString &msg) {
            return listDocument(QStringLiteral("Root"), QStringLiteral("carPosition"), items, msg);
        };
        const auto answer = [&](const QString &msg) { respond({200, kXmlType, document(QString(), msg)}); };
        // Unlike Q007 and Q008, this plate is used as sent, without decryption through m_cipher.
        const QString plate = params.value(QStringLiteral("car")).trimmed();
        const QDateTime from = readInstant(params.value(QStringLiteral("st")));
        const QDateTime to = readInstant(params.value(QStringLiteral("et")));
        // Format, order and length are checked before runHeavy, so a bad request is answered at
        // once with a 200 and a message, not queued.
        if (!from.isValid() || !to.isValid())
            return answer(QStringLiteral("时间格式错误"));
        if (to < from)
            return answer(QStringLiteral("结束时间不能小于开始时间"));
        if (from.secsTo(to) > 31LL * 86400)
            return answer(QStringLiteral("最多可查询一个月数据"));
        runHeavy(
            user,
            [user, plate, from, to, document](Store &store) {
                const Selection s = selectVehicles(store, user, plate, QString());
                QString items;
                int count = 0;
                bool more = false;
                const bool ok =
                    s.vehicles.isEmpty() || store.driverCardEvents(from, to, [&](const Store::DriverCardEvent &e) {
                        const auto it = s.vehicles.constFind(e.vehicleId);
                        if (it == s.vehicles.cend())
                            return true;
                        if (count == kMaxAlarmRows) {
                            more = true;
                            return false;
                        }
                        ++count;
                        items += QStringLiteral("<item>");
                        appendValue(items, QStringLiteral("车牌号"), it->first);
                        appendValue(items, QStringLiteral("司机信息"),
                                    e.card.isEmpty() ? e.driver : e.driver + QStringLiteral(" ") + e.card);
                        appendValue(items, QStringLiteral("时间"), e.time.toString(kStamp));
                        items += QStringLiteral("</item>");
                        return true;
                    });
                if (!ok)
                    return document(QString(), QStringLiteral("读取插卡记录失败"));
                qCInfo(lcHttp).noquote() << user.name << "DriverCard" << count << "rows";
                return document(items, more ? QStringLiteral("记录超过%1条，只返回了前%1条，请缩短时间范围")
                                                  .arg(kMaxAlarmRows)
                                            : QString());
            },
            [document](const QString &msg) { return document(QString(), msg); }, kXmlType, respond);
    });
}

namespace {

// Whose log a user may read: an administrator everyone's, a manager that of the users of the
// company and the companies below it; operators none (empty set, `all` false).
struct LogReaders
{
    bool all = false;
    QHash<QString, int> users; // readable user -> company id
};

// The id to name map is always filled, even for a user who may read nothing, because the log reply
// needs it for the company column. Level 1 reads every user, level 2 those whose company is in
// ManagedCompanies, any other level none.
LogReaders readableUsers(Store &store, const Store::User &user, QHash<int, QString> *companyNames)
{
    LogReaders out;
    const QVector<Store::Company> companies = store.companies();
    for (const Store::Company &c : companies)
        companyNames->insert(c.id, c.name);
    if (user.level != 1 && user.level != 2)
        return out;
    out.all = user.level == 1;
    const QSet<int> own = ManagedCompanies(user, companies);
    for (const Store::User &u : store.users()) {
        if (out.all || own.contains(u.companyId))
            out.users.insert(u.name, u.companyId);
    }
    return out;
}

// Wraps the name in double quotes and doubles any quote inside it: a"b becomes "a""b".
QString quoted(const QString &name)
{
    QString q = name;
    q.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + q + QLatin1Char('"');
}

} // namespace

QByteArray QueryService::userListReply(const Request &r)
{
    QHash<int, QString> companyNames;
    // Runs in the request thread on m_store instead of a passed store, because Q005A is registered
    // with addQuery, not addHeavyQuery.
    const LogReaders readers = readableUsers(m_store, r.user, &companyNames);
    QStringList names = readers.users.keys();
    std::sort(names.begin(), names.end());
    QStringList entries;
    for (const QString &n : names)
        entries.append(quoted(n));
    // Sorted quoted names joined by commas; a user who may read no log gets an empty body.
    return Gbk::encode(entries.join(QLatin1Char(',')));
}

QByteArray QueryService::opLogReply(const Request &r, Store &store)
{
    const auto &params = r.params;
    const auto answer = [](const QString &items, const QString &msg) {
        return listDocument(QStringLiteral("Root"), QStringLiteral("loginfo"), items, msg);
    };
    QHash<int, QString> companyNames;
    const LogReaders readers = readableUsers(store, r.user, &companyNames);
    // An operator is refused before the parameters are read, so a badly formed request from an
    // operator still gets the permission message.
    if (readers.users.isEmpty() && !readers.all)
        return answer(QString(), QStringLiteral("无权查看操作日志"));
    const QDateTime from = readInstant(params.value(QStringLiteral("startDate")));
    const QDateTime to = readInstant(params.value(QStringLiteral("endDate")));
    if (!from.isValid() || !to.isValid())
        return answer(QString(), QStringLiteral("时间格式错误"));
    // The console checks the dates only, so the instants may be up to 32 days apart.
    if (from.date().daysTo(to.date()) > 31)
        return answer(QString(), QStringLiteral("最多可查询一个月数据"));
    if (to < from)
        return answer(QString(), QStringLiteral("结束时间不能小于开始时间"));
    const QString who = params.value(QStringLiteral("user")).trimmed();
    // A named user outside the readable set gets an empty list with no message, the same answer as
    // a user with no entries in the period.
    if (!who.isEmpty() && !readers.all && !readers.users.contains(who))
        return answer(QString(), QString());
    QString items;
    int count = 0;
    bool more = false;
    const bool ok = store.opLog(from, to, who, [&](const Store::OpLogEntry &e) {
        const auto it = readers.users.constFind(e.user);
        // Entries of users outside the set are skipped without counting against kMaxLogRows.
        if (!readers.all && it == readers.users.cend())
            return true;
        if (count == kMaxLogRows) {
            more = true;
            return false;
        }
        ++count;
        items += QStringLiteral("<item>");
        appendValue(items, QStringLiteral("un"), e.user);
        // The company is left empty for a name missing from the user map, which can happen only
        // for an administrator, whose entries are not filtered.
        appendValue(items, QStringLiteral("dw"), it == readers.users.cend() ? QString() : companyNames.value(*it));
        // The detail follows the action after a full-width colon only when it is not empty.
        appendValue(items, QStringLiteral("ms"),
                    e.detail.isEmpty() ? e.action : e.action + QStringLiteral("：") + e.detail);
        // An entry without a kind is listed under a fixed fallback label.
        appendValue(items, QStringLiteral("tp"), e.kind.isEmpty() ? QStringLiteral("其他") : e.kind);
        appendValue(items, QStringLiteral("time"), e.time.toString(kStamp));
        appendValue(items, QStringLiteral("ad"), e.peer);
        items += QStringLiteral("</item>");
        return true;
    });
    if (!ok)
        return answer(QString(), QStringLiteral("读取操作日志失败"));
    qCInfo(lcHttp).noquote() << r.user.name << "Q019" << count << "rows";
    return answer(items, more ? QStringLiteral("记录超过%1条，只返回了前%1条，请缩短时间范围").arg(kMaxLogRows)
                              : QString());
}
