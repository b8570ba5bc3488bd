// The administration services over real HTTP: the vehicle editor (Q004, U002, U005), users
// (Q005, Q006, U003, U004), MAC addresses (UT001) and the alarm texts (Q013); who may use
// them; and the link server following vehicle changes and vehicle sets over the real link.
#include "pgcluster.h"
#include "serverfixture.h"

#include "link/visibility.h"

#include "app/cipher.h"
#include "app/gbk.h"
#include "net/http.h"

#include <QDomDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <functional>
#include <memory>

namespace {

// Performs one GET, or a POST when post is set, and waits up to ten seconds for it with a
// QSignalSpy on finished, whose wait runs the event loop so the in-process server can answer. A
// timeout records a failure and returns an empty body, which readReply then fails to parse. A
// status other than 200 also records a failure, but its body is still returned.
QByteArray httpCall(const QUrl &url, const QByteArray &postBody = QByteArray(), bool post = false)
{
    QNetworkAccessManager nam;
    QNetworkRequest request(url);
    QNetworkReply *reply = nullptr;
    if (post) {
        // Only posts carry a content type, which names GBK as the charset of the body.
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("text/html;charset=GBK"));
        reply = nam.post(request, postBody);
    } else {
        reply = nam.get(request);
    }
    QSignalSpy done(reply, &QNetworkReply::finished);
    if (!done.wait(10000)) {
        ADD_FAILURE() << "no HTTP answer from " << url.toString().toStdString();
        return QByteArray();
    }
    // The status is checked before the body is read, so a failing call shows both the status and
    // whatever the reply then fails on.
    EXPECT_EQ(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
    const QByteArray body = reply->readAll();
    reply->deleteLater();
    return body;
}

// The parts of the server's answer envelope that the tests check. The four strings are the texts
// of the first resultCode, msg, fid and pid children of the root, and each is empty when its child
// is missing. root and doc stay available for answers that carry more, such as CarInfo or
// UserList.
struct Reply
{
    QString resultCode, msg, fid, pid;
    QDomElement root;
    QDomDocument doc;
};

// Decodes the body from GBK before parsing. A body that does not parse fails the test, with the
// raw bytes in the message, but still yields a Reply whose strings are empty, so the caller's own
// expectations fail with it. Answers use a lower-case root element, while upload documents use
// Root.
Reply readReply(const QByteArray &body)
{
    Reply r;
    EXPECT_TRUE(r.doc.setContent(Gbk::decode(body))) << body.toStdString();
    r.root = r.doc.documentElement();
    EXPECT_EQ(r.root.tagName(), QStringLiteral("root"));
    r.resultCode = r.root.firstChildElement(QStringLiteral("resultCode")).text();
    r.msg = r.root.firstChildElement(QStringLiteral("msg")).text();
    r.fid = r.root.firstChildElement(QStringLiteral("fid")).text();
    r.pid = r.root.firstChildElement(QStringLiteral("pid")).text();
    return r;
}

// Builds one element whose text is escaped for &, < and >. Quotes are left as they are, which
// element text allows; the round-trip test shows the server writes them back as &quot;.
QString element(const QString &name, const QString &value)
{
    QString v = value;
    // & is replaced first, so the & of the entities added for < and > is not escaped a second
    // time: "a<b" becomes "a&lt;b", not "a&amp;lt;b".
    v.replace(QLatin1Char('&'), QStringLiteral("&amp;"))
        .replace(QLatin1Char('<'), QStringLiteral("&lt;"))
        .replace(QLatin1Char('>'), QStringLiteral("&gt;"));
    return QLatin1Char('<') + name + QLatin1Char('>') + v + QStringLiteral("</") + name + QLatin1Char('>');
}

// Wraps a body that is already made of elements in the upload envelope: the document type goes in
// Root/head/type and the fields in Root/body, under an XML declaration naming GBK. Nothing is
// escaped here, so callers pass text built with element().
QString document(const QString &type, const QString &body)
{
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"GBK\"?><Root><head><type>") + type
           + QStringLiteral("</type></head><body>") + body + QStringLiteral("</body></Root>");
}

// The U002 document as the vehicle window builds it, in its element order.
struct VehicleForm
{
    // Empty for a new vehicle. When it is set, upload() writes it before every field, and the
    // server takes the document as a change of that vehicle.
    QString fid;
    // Pairs in a list rather than a map, because their order is the element order that Q004 must
    // give back. Tests also reach some of them by position: index 1 is the plate, 2 the sim and 3
    // the terminal.
    QList<QPair<QString, QString>> fields;

    VehicleForm(int companyId, const QString &plate, const QString &terminal)
    {
        // The sim is 1390000 followed by the terminal's last four characters: terminal T9000012
        // gives sim 13900000012. The remaining values are fixed, valid contents of each field.
        fields = {{QStringLiteral("pid"), QString::number(companyId)},
                  {QStringLiteral("carno"), plate},
                  {QStringLiteral("sim"), QStringLiteral("1390000") + terminal.right(4)},
                  {QStringLiteral("gpsno"), terminal},
                  {QStringLiteral("manname"), QStringLiteral("王芳")},
                  {QStringLiteral("mantel"), QStringLiteral("0371-1234")},
                  {QStringLiteral("drivername"), QStringLiteral("李强")},
                  {QStringLiteral("drivertel"), QStringLiteral("13900001111")},
                  {QStringLiteral("engineno"), QStringLiteral("E123")},
                  {QStringLiteral("frameno"), QStringLiteral("F456")},
                  {QStringLiteral("cartype"), QStringLiteral("大客车")},
                  {QStringLiteral("qpsd"), QString()},
                  {QStringLiteral("carsort"), QStringLiteral("省际客运")},
                  {QStringLiteral("bxlx"), QStringLiteral("2")},
                  {QStringLiteral("yszh"), QString()},
                  {QStringLiteral("xkzh"), QString()},
                  {QStringLiteral("jyqy"), QStringLiteral("-1")},
                  {QStringLiteral("cjd"), QString()},
                  {QStringLiteral("zcrs"), QStringLiteral("45")},
                  {QStringLiteral("hddw"), QString()},
                  {QStringLiteral("f3gno"), QString()},
                  {QStringLiteral("fbjptid"), QStringLiteral("A1,B2")},
                  {QStringLiteral("carcolor"), QStringLiteral("2")},
                  {QStringLiteral("traffi"), QStringLiteral("011")},
                  {QStringLiteral("video"), QStringLiteral("2")},
                  {QStringLiteral("voice"), QStringLiteral("1")},
                  {QStringLiteral("remark"), QStringLiteral("新车")},
                  {QStringLiteral("xl"), QStringLiteral("郑州-洛阳")},
                  {QStringLiteral("az"), QString()},
                  {QStringLiteral("insertdate"), QStringLiteral("2024-05-06")},
                  {QStringLiteral("FICdriverName"), QString()},
                  {QStringLiteral("FICdriverCode"), QString()},
                  {QStringLiteral("FICdriverOrgCode"), QString()},
                  {QStringLiteral("FICdriverOrgName"), QString()}};
    }
    // Replaces the value of every pair with that name. A name that is not in the list is not
    // added, so set() cannot introduce a new element.
    VehicleForm &set(const QString &name, const QString &value)
    {
        for (auto &f : fields)
            if (f.first == name)
                f.second = value;
        return *this;
    }
    // Removes the element entirely, which tests a field missing from the document, as opposed to
    // one sent empty.
    VehicleForm &drop(const QString &name)
    {
        fields.removeIf([&](const QPair<QString, QString> &f) { return f.first == name; });
        return *this;
    }
    // fid comes first when present, then every field in list order, each escaped by element().
    QString upload() const
    {
        QString body;
        if (!fid.isEmpty())
            body += element(QStringLiteral("fid"), fid);
        for (const auto &f : fields)
            body += element(f.first, f.second);
        return document(QStringLiteral("U002"), body);
    }
};

// The U003 document of the user editor.
struct UserForm
{
    // Defaults that make a valid user: a password of eight characters, level 0, edit flag 0 and a
    // contact. id stays empty for a new user, and tests set dw, the company, and nm, the name.
    QString id, dw, nm, mm = QStringLiteral("secret88"), xm = QStringLiteral("张伟"),
                        dh = QStringLiteral("138"), ml = QStringLiteral("a@b.cn"), lv = QStringLiteral("0"),
                        mo, sm = QStringLiteral("调度"), fedit = QStringLiteral("0");
    // Left out of the document while unset. An empty string is still sent as an empty cids
    // element, which is how a test clears a user's vehicle set. The ids are comma-separated with a
    // leading comma, for example ",12,15".
    std::optional<QString> cids;

    QString upload() const
    {
        QString body;
        if (!id.isEmpty())
            body += element(QStringLiteral("id"), id);
        body += element(QStringLiteral("dw"), dw) + element(QStringLiteral("nm"), nm)
                + element(QStringLiteral("mm"), mm) + element(QStringLiteral("xm"), xm)
                + element(QStringLiteral("dh"), dh) + element(QStringLiteral("ml"), ml)
                + element(QStringLiteral("lv"), lv) + element(QStringLiteral("mo"), mo)
                + element(QStringLiteral("sm"), sm);
        // cids sits between sm and fedit, the place the user editor gives it.
        if (cids)
            body += element(QStringLiteral("cids"), *cids);
        body += element(QStringLiteral("fedit"), fedit);
        return document(QStringLiteral("U003"), body);
    }
};

// The body of the delete uploads (U004, U005, U006): only the id of what is deleted.
QString fidDocument(const QString &type, const QString &fid)
{
    return document(type, element(QStringLiteral("fid"), fid));
}

// The vehicles table as text, to see whether a refused upload left it alone.
QString dump(const QVector<Store::Vehicle> &vehicles)
{
    // One id/company/plate/terminal/driver group per vehicle, in the store's order. Comparing the
    // text taken before and after a refused upload shows that none of these values changed and
    // that no vehicle was added or removed.
    QString out;
    for (const Store::Vehicle &v : vehicles)
        out +=
            QStringLiteral("%1/%2/%3/%4/%5;").arg(v.id).arg(v.companyId).arg(v.plate, v.terminal, v.driver);
    return out;
}

QString dumpUsers(const QVector<Store::UserRecord> &users)
{
    // The same for users: id, name, role, company, contact and edit flag. The password is not part
    // of the text.
    QString out;
    for (const Store::UserRecord &u : users)
        out += QStringLiteral("%1/%2/%3/%4/%5/%6;")
                   .arg(u.id)
                   .arg(u.name)
                   .arg(u.role)
                   .arg(u.companyId)
                   .arg(u.contact)
                   .arg(u.editFlag);
    return out;
}

// One server is shared by every test of the suite, so state carries over from test to test. Tests
// therefore make their own companies, vehicles and users under fresh names from the static
// counters, and s_passwords holds the passwords of the users they make.
class AdminTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // The suite's server uses the default options of ServerUnderTest: the seeded demo fleet,
        // with the link and HTTP ports chosen by the system.
        s_server = new ServerUnderTest;
        // A company monitor without sub-companies, a monitoring user without a vehicle set and
        // a company monitor whose edit flag allows base data only.
        const auto add = [](const QString &name, int role, const QString &company, int editFlag) {
            // Saved straight into the store with the password pass-<name>, which is also recorded
            // in s_passwords so that password() and login() can find it.
            Store::UserRecord u;
            u.name = name;
            u.role = role;
            u.companyId = idOf(company);
            u.editFlag = editFlag;
            EXPECT_EQ(store().saveUser(&u, QStringLiteral("pass-") + name, std::nullopt),
                      Store::UserChange::Saved);
            s_passwords.insert(name, QStringLiteral("pass-") + name);
        };
        add(QStringLiteral("mgr3"), 3, QStringLiteral("客运一车队"), 0);
        add(QStringLiteral("mon"), 0, QStringLiteral("中原货运公司"), 0);
        add(QStringLiteral("clerk2"), 2, QStringLiteral("中原客运公司"), 1);
    }
    static void TearDownTestSuite()
    {
        delete s_server;
        s_server = nullptr;
    }

    static QString password(const QString &user)
    {
        // Users made by the tests take precedence over the demo passwords the fixture read when
        // the server started. An unknown name yields an empty password.
        return s_passwords.contains(user) ? s_passwords.value(user) : s_server->password(user);
    }
    static QString base()
    {
        // The HTTP services sit under /dbserver/ on the port the server got.
        return QStringLiteral("http://127.0.0.1:%1/dbserver/").arg(s_server->server->httpPort());
    }
    static QString credentials(const QString &user, const QString &pw)
    {
        // Both name and password are encrypted with the Cipher's default key and sent as hex in
        // the query string. value() throws if an encryption gives nothing, which fails the test.
        const Cipher c;
        return QStringLiteral("UserName=") + c.EncryptHex(user).value() + QStringLiteral("&PassWord=")
               + c.EncryptHex(pw).value();
    }
    static QString credentials(const QString &user) { return credentials(user, password(user)); }
    static QByteArray upload(const QString &doc, const QString &user = QStringLiteral("admin"),
                             bool xy = false)
    {
        // xy selects the Upload_xy endpoint instead of Upload. The document goes through
        // EncodePostBody as the post body, and the credentials go in the URL.
        return httpCall(QUrl(base() + (xy ? QStringLiteral("Upload_xy?") : QStringLiteral("Upload?"))
                             + credentials(user)),
                        EncodePostBody(doc), true);
    }
    static QByteArray query(const QString &num, const QString &params,
                            const QString &user = QStringLiteral("admin"), bool xy = false)
    {
        // params is appended right after QueryNum, so it must be empty or start with &. The
        // credentials always come last.
        return httpCall(QUrl(base() + (xy ? QStringLiteral("QueryServer_xy") : QStringLiteral("QueryServer"))
                             + QStringLiteral("?QueryNum=") + num + params + QLatin1Char('&')
                             + credentials(user)));
    }
    static QByteArray q004(int fid, const QString &user = QStringLiteral("admin"))
    {
        // Q004 loads one vehicle's record, here through QueryServer_xy.
        return query(QStringLiteral("Q004"), QStringLiteral("&fid=%1").arg(fid), user, true);
    }
    static Store &store() { return s_server->server->store(); }
    static LinkServer &link() { return s_server->server->linkServer(); }
    static int idOf(const QString &name)
    {
        // Searches by name on every call, so a company created by a test is found too. A missing
        // name records a failure and returns -1, which the request that follows carries to the
        // server unchanged.
        for (const Store::Company &c : store().companies())
            if (c.name == name)
                return c.id;
        ADD_FAILURE() << "no company " << name.toStdString();
        return -1;
    }
    // A fresh terminal number and plate for each vehicle a test makes.
    static QString nextTerminal() { return QStringLiteral("T9%1").arg(++s_serial, 6, 10, QLatin1Char('0')); }
    // A counter of its own: the two are often called in one argument list, whose order of
    // evaluation is unspecified.
    static QString nextPlate() { return QStringLiteral("豫Z%1").arg(++s_plateSerial, 5, 10, QLatin1Char('0')); }
    // A vehicle made directly in the store (the fleet does not know it).
    static int addVehicle(int companyId)
    {
        // The record has only a company, a terminal such as T9000012, a plate, sim 1 and a driver
        // name; every other field stays unset. saveVehicle writes the new id back into r, which is
        // returned.
        Store::VehicleRecord r;
        r.companyId = companyId;
        r.fields.insert(QStringLiteral("gpsno"), nextTerminal());
        r.fields.insert(QStringLiteral("carno"), nextPlate());
        r.fields.insert(QStringLiteral("sim"), QStringLiteral("1"));
        r.fields.insert(QStringLiteral("drivername"), QStringLiteral("原驾驶员"));
        EXPECT_EQ(store().saveVehicle(&r), Store::VehicleChange::Saved);
        return r.id;
    }
    static VehicleForm formOf(int vehicleId)
    {
        // value() throws when the vehicle does not exist, which fails the test.
        const Store::VehicleRecord r = store().vehicleRecord(vehicleId).value();
        VehicleForm f(r.companyId, QString(), QString());
        f.fid = QString::number(r.id);
        // Every field except pid takes the stored value, or an empty string when the record lacks
        // it. An upload of this form therefore sends the vehicle back as stored, and a test
        // changes only what it sets afterwards.
        for (auto &field : f.fields)
            if (field.first != QLatin1String("pid"))
                field.second = r.fields.value(field.first);
        return f;
    }
    static int vehicleIdOnLine(const QString &line)
    {
        // Skips "CS_INFO " (eight characters) and takes the fourth comma-separated field, which is
        // the vehicle id: "CS_INFO 5,2,name,17,..." gives 17. A missing or non-numeric field gives
        // 0.
        return line.mid(8).split(QLatin1Char(',')).value(3).toInt();
    }
    static QStringList login(LinkClient &c, const QString &user)
    {
        // Sends the login command and collects every line before CS_LOGINEND, which is where the
        // initial vehicle list arrives. A login that gets no CS_LOGINEND within five seconds fails
        // the test, but the lines read so far are still returned.
        EXPECT_TRUE(c.connectTo(s_server->server->linkPort()));
        c.send(loginLine(user, password(user)));
        QStringList list;
        EXPECT_TRUE(c.waitFor(QStringLiteral("CS_LOGINEND"), 5000, &list).has_value()) << user.toStdString();
        return list;
    }
    static QSet<int> listedVehicles(const QStringList &lines)
    {
        QSet<int> ids;
        // Only CS_INFO lines with at least 24 commas (25 fields) are taken as vehicle lines.
        // Company lines such as "CS_INFO 7,3,name," have fewer commas and are passed over.
        for (const QString &l : lines)
            if (l.startsWith(QLatin1String("CS_INFO ")) && l.count(QLatin1Char(',')) >= 24)
                ids.insert(vehicleIdOnLine(l));
        return ids;
    }

    static ServerUnderTest *s_server;
    static QHash<QString, QString> s_passwords;
    static int s_serial;
    static int s_plateSerial;
};
// The suite's static state. s_server is made in SetUpTestSuite and deleted in TearDownTestSuite;
// the counters only grow for the whole run.
ServerUnderTest *AdminTest::s_server = nullptr;
QHash<QString, QString> AdminTest::s_passwords;
int AdminTest::s_serial = 0;
int AdminTest::s_plateSerial = 0;

// Demo tree: 中原运输集团 (admin) > 中原客运公司 (dispatch: role 2; clerk2: role 2, edit flag)
// > 客运一车队 (mgr3: role 3); 中原运输集团 > 中原货运公司 (mon: role 0, no set) >
// 危险品运输车队; 中原运输集团 > 城郊公交公司 > 城郊公交二车队 (viewer: role 0, edit flag,
// a vehicle set of its department and two freight vehicles).

} // namespace

TEST(VisibilityRule, RolesDecideWhichVehiclesAreSeen)
{
    // A four-company tree: 1 at the top, 2 and 4 under 1, and 3 under 2.
    const QVector<Store::Company> companies = {{1, 0, QStringLiteral("集团")},
                                               {2, 1, QStringLiteral("公司")},
                                               {3, 2, QStringLiteral("车队")},
                                               {4, 1, QStringLiteral("其他")}};
    // Each case gives a role, the user's company and vehicle set, and the vehicles out of 10, 11
    // and 12 that the rule must allow, in that order. Role 1 sees everything, even from company 3.
    // With company 2, role 2 sees company 2 and company 3 below it, and role 3 sees company 2
    // alone. Role 0 sees what role 2 sees unless it has a set, which then replaces the company.
    struct Case
    {
        int role;
        int company;
        QVector<int> set;
        QVector<int> seen; // of the vehicles 10 (company 2), 11 (company 3), 12 (company 4)
    } cases[] = {
        {1, 3, {}, {10, 11, 12}}, {2, 2, {}, {10, 11}}, {3, 2, {}, {10}},
        {0, 2, {}, {10, 11}},     {0, 2, {12}, {12}}, // the set alone, not the company
        {2, 2, {12}, {10, 11}},                       // a set means nothing to other roles
    };
    for (const Case &c : cases) {
        Store::User u;
        u.role = c.role;
        // The level is derived from the role, so the rule is tested on the pair a real user would
        // have. The loop at the end pins that mapping: role 0 gives level 3, role 1 gives level 1,
        // and roles 2 and 3 give level 2.
        u.level = Store::levelOfRole(c.role);
        u.companyId = c.company;
        const Visibility rule = VisibilityOf(u, companies, c.set);
        QVector<int> seen;
        // Vehicle 10 is in company 2, vehicle 11 in company 3 and vehicle 12 in company 4; the
        // allowed ones are appended in this order, which the expected lists follow.
        for (const auto &[vehicle, company] : {std::pair{10, 2}, std::pair{11, 3}, std::pair{12, 4}})
            if (rule.allows(vehicle, company))
                seen.append(vehicle);
        EXPECT_EQ(seen, c.seen) << "role " << c.role;
    }
    for (const auto &[role, level] : {std::pair{0, 3}, std::pair{1, 1}, std::pair{2, 2}, std::pair{3, 2}})
        EXPECT_EQ(Store::levelOfRole(role), level);
}

TEST_F(AdminTest, VehicleRecordRoundTripsThroughSaveAndLoad)
{
    // A new vehicle in the passenger department with a fresh plate and terminal; upload() sends it
    // as admin.
    VehicleForm form(idOf(QStringLiteral("客运一车队")), nextPlate(), nextTerminal());
    // The remark holds every character the XML must escape, quotes included, to see it stored as
    // sent and escaped again on the way back. traffi, with its leading zero, must come back as the
    // text 011.
    form.set(QStringLiteral("remark"), QStringLiteral("a<b>&\"c\""))
        .set(QStringLiteral("traffi"), QStringLiteral("011"));
    const QByteArray bytes = upload(form.upload());
    const Reply saved = readReply(bytes);
    ASSERT_EQ(saved.resultCode, QStringLiteral("1")) << saved.msg.toStdString();
    EXPECT_EQ(saved.msg, QStringLiteral("保存成功"));
    EXPECT_EQ(saved.pid, QString::number(idOf(QStringLiteral("客运一车队"))));
    // The whole answer is compared byte for byte with the GBK encoding of the expected text. This
    // fixes the declaration, the element order and the absence of white space, with fid and pid
    // taken as the server gave them.
    EXPECT_EQ(bytes,
              Gbk::encode(QStringLiteral("<?xml version=\"1.0\" encoding=\"GBK\"?><root><resultCode>1"
                                         "</resultCode><msg>保存成功</msg><fid>%1</fid><pid>%2</pid></root>")
                              .arg(saved.fid, saved.pid)));

    // Loads the saved vehicle back through Q004 as admin.
    const QByteArray loaded = q004(saved.fid.toInt());
    // Values are escaped; the bytes are GBK.
    EXPECT_TRUE(
        loaded.contains(Gbk::encode(QStringLiteral("<remark>a&lt;b&gt;&amp;&quot;c&quot;</remark>"))));
    EXPECT_TRUE(loaded.contains(Gbk::encode(QStringLiteral("<manname>王芳</manname>"))));
    const Reply r = readReply(loaded);
    EXPECT_EQ(r.resultCode, QStringLiteral("1"));
    const QDomElement info = r.root.firstChildElement(QStringLiteral("CarInfo"));
    ASSERT_FALSE(info.isNull());
    // Every field of the record, by its element name, in the upload's order.
    QStringList names;
    // Collects the element names of CarInfo in document order. Compared with the expected list,
    // this also proves that no field was added, dropped or reordered.
    for (QDomElement e = info.firstChildElement(); !e.isNull(); e = e.nextSiblingElement())
        names.append(e.tagName());
    // fid leads CarInfo, followed by the form's fields in the order they were sent.
    QStringList expected = {QStringLiteral("fid")};
    for (const auto &f : form.fields)
        expected.append(f.first);
    EXPECT_EQ(names, expected);
    EXPECT_EQ(info.firstChildElement(QStringLiteral("fid")).text(), saved.fid);
    for (const auto &f : form.fields)
        EXPECT_EQ(info.firstChildElement(f.first).text(), f.second) << f.first.toStdString();

    // Unknown ids and vehicles the user may not see get the same refusal.
    const int freightVehicle = addVehicle(idOf(QStringLiteral("危险品运输车队")));
    // Each request must get resultCode 0, the same message and no CarInfo. The requests are an id
    // that does not exist, two that are not valid ids, a request without fid, and two vehicles
    // that exist but lie outside the caller's companies.
    const struct
    {
        QString params;
        const char *user;
    } refused[] = {{QStringLiteral("&fid=999999"), "admin"},
                   {QStringLiteral("&fid=-1"), "admin"},
                   {QStringLiteral("&fid=x"), "admin"},
                   {QString(), "admin"},
                   {QStringLiteral("&fid=%1").arg(freightVehicle), "dispatch"},
                   {QStringLiteral("&fid=%1").arg(saved.fid), "mon"}};
    // Every request goes through QueryServer_xy, as q004 does, but with the raw parameter text of
    // the case.
    for (const auto &c : refused) {
        const Reply no =
            readReply(query(QStringLiteral("Q004"), c.params, QString::fromLatin1(c.user), true));
        EXPECT_EQ(no.resultCode, QStringLiteral("0")) << c.params.toStdString() << " " << c.user;
        EXPECT_EQ(no.msg, QStringLiteral("车辆不存在或无权查看"));
        EXPECT_TRUE(no.root.firstChildElement(QStringLiteral("CarInfo")).isNull());
    }
}

TEST_F(AdminTest, BadVehicleSavesAreRefusedAndChangeNothing)
{
    const int dept = idOf(QStringLiteral("客运一车队"));
    const int freight = idOf(QStringLiteral("危险品运输车队"));
    // An existing vehicle whose terminal and plate the cases reuse.
    VehicleForm first(dept, QStringLiteral("豫A-DUP1"), QStringLiteral("DupTerm01"));
    // The first vehicle must be saved for the duplicate cases below to mean anything, so a failure
    // here stops the test.
    ASSERT_EQ(readReply(upload(first.upload())).resultCode, QStringLiteral("1"));
    // Each case starts from a valid new vehicle with its own plate and terminal and changes one
    // thing, so the refusal can only come from that change.
    const auto with = [&](std::function<void(VehicleForm &)> change) {
        VehicleForm f(dept, nextPlate(), nextTerminal());
        change(f);
        return f;
    };
    // A form and the message it must be refused with. Lengths are counted in characters: 21
    // Chinese characters fail where 20 pass, and 5000 characters get the same message as 121. fid
    // "1x" is not a valid id, and 999999 names no vehicle. The duplicate cases reuse the first
    // vehicle's terminal, once in lower case, and its plate with a lower-case letter.
    struct Case
    {
        VehicleForm form;
        QString msg;
    } cases[] = {
        {with([](VehicleForm &f) { f.set(QStringLiteral("carno"), QStringLiteral("  ")); }),
         QStringLiteral("车牌号不能为空")},
        {with([](VehicleForm &f) { f.set(QStringLiteral("sim"), QString()); }),
         QStringLiteral("卡号不能为空")},
        {with([](VehicleForm &f) { f.drop(QStringLiteral("gpsno")); }), QStringLiteral("终端号不能为空")},
        {with([](VehicleForm &f) { f.set(QStringLiteral("carno"), QString(21, u'豫')); }),
         QStringLiteral("车牌号不能超过20个字")},
        {with([](VehicleForm &f) { f.set(QStringLiteral("gpsno"), QString(21, u'1')); }),
         QStringLiteral("终端号不能超过20个字")},
        {with([](VehicleForm &f) { f.set(QStringLiteral("gpsno"), QStringLiteral("12 34")); }),
         QStringLiteral("终端号不能包含空格或逗号")},
        {with([](VehicleForm &f) { f.set(QStringLiteral("carno"), QStringLiteral("豫A,1")); }),
         QStringLiteral("车牌号不能包含空格或逗号")},
        {with([](VehicleForm &f) { f.set(QStringLiteral("engineno"), QString(31, u'E')); }),
         QStringLiteral("发动机号不能超过30个字")},
        {with([](VehicleForm &f) { f.set(QStringLiteral("remark"), QString(121, u'备')); }),
         QStringLiteral("备注不能超过120个字")},
        {with([](VehicleForm &f) { f.set(QStringLiteral("remark"), QString(5000, u'x')); }),
         QStringLiteral("备注不能超过120个字")},
        {with([](VehicleForm &f) { f.set(QStringLiteral("bxlx"), QStringLiteral("5")); }),
         QStringLiteral("班线类型应为-1到4之间的整数")},
        {with([](VehicleForm &f) { f.set(QStringLiteral("bxlx"), QStringLiteral("-2")); }),
         QStringLiteral("班线类型应为-1到4之间的整数")},
        {with([](VehicleForm &f) { f.set(QStringLiteral("jyqy"), QStringLiteral("一")); }),
         QStringLiteral("经营区域应为-1到5之间的整数")},
        {with([](VehicleForm &f) { f.set(QStringLiteral("video"), QStringLiteral("7")); }),
         QStringLiteral("安装摄像头应为-1到4之间的整数")},
        {with([](VehicleForm &f) { f.set(QStringLiteral("voice"), QStringLiteral("2")); }),
         QStringLiteral("语音播报应为0到1之间的整数")},
        {with([](VehicleForm &f) { f.set(QStringLiteral("insertdate"), QStringLiteral("2024-13-01")); }),
         QStringLiteral("安装日期格式错误（应为yyyy-mm-dd）")},
        {with([](VehicleForm &f) { f.set(QStringLiteral("pid"), QString()); }),
         QStringLiteral("请选择车辆所属单位")},
        {with([](VehicleForm &f) { f.set(QStringLiteral("pid"), QStringLiteral("abc")); }),
         QStringLiteral("所属单位编号无效")},
        {with([](VehicleForm &f) { f.set(QStringLiteral("pid"), QStringLiteral("99999")); }),
         QStringLiteral("所属单位99999不存在")},
        {with([](VehicleForm &f) { f.fid = QStringLiteral("1x"); }), QStringLiteral("车辆编号无效")},
        {with([](VehicleForm &f) { f.fid = QStringLiteral("999999"); }),
         QStringLiteral("车辆不存在或无权修改")},
        // The terminal number is unique in the fleet, letter case ignored; the plate within
        // its company.
        {with([](VehicleForm &f) { f.set(QStringLiteral("gpsno"), QStringLiteral("DupTerm01")); }),
         QStringLiteral("终端号“DupTerm01”已被其他车辆使用")},
        {with([](VehicleForm &f) { f.set(QStringLiteral("gpsno"), QStringLiteral("dupterm01")); }),
         QStringLiteral("终端号“dupterm01”已被其他车辆使用")},
        {with([](VehicleForm &f) { f.set(QStringLiteral("carno"), QStringLiteral("豫a-dup1")); }),
         QStringLiteral("本单位已有车牌号为“豫a-dup1”的车辆")},
    };
    // Besides the answer, the vehicles table and the simulator's number of terminals must be as
    // they were before the upload. A refusal must therefore neither save any part of a record nor
    // start a simulated terminal for it, and fid must stay empty.
    for (const Case &c : cases) {
        const QString before = dump(store().vehicles());
        const qsizetype terminals = s_server->server->simulator().terminals().size();
        const Reply r = readReply(upload(c.form.upload()));
        EXPECT_EQ(r.resultCode, QStringLiteral("0")) << c.msg.toStdString();
        EXPECT_EQ(r.msg, c.msg);
        EXPECT_TRUE(r.fid.isEmpty());
        EXPECT_EQ(dump(store().vehicles()), before) << c.msg.toStdString();
        EXPECT_EQ(s_server->server->simulator().terminals().size(), terminals);
    }

    // The same plate in another company, the limits themselves and "-1 for none" pass.
    const VehicleForm accepted[] = {
        VehicleForm(freight, QStringLiteral("豫A-DUP1"), nextTerminal()),
        with([](VehicleForm &f) {
            // A plate of exactly 20 characters, a remark of 120, bxlx at its lower bound -1, and
            // video and the installation date sent empty must all be accepted. The other accepted
            // form reuses the first vehicle's plate in the freight department.
            f.set(QStringLiteral("carno"), QString(20, u'豫'))
                .set(QStringLiteral("remark"), QString(120, u'备'))
                .set(QStringLiteral("bxlx"), QStringLiteral("-1"))
                .set(QStringLiteral("video"), QString())
                .set(QStringLiteral("insertdate"), QString());
        }),
    };
    // Each of these is a new vehicle, so acceptance means resultCode 1 with nothing else checked.
    for (const VehicleForm &f : accepted) {
        const Reply r = readReply(upload(f.upload()));
        EXPECT_EQ(r.resultCode, QStringLiteral("1")) << r.msg.toStdString();
    }
    // A vehicle saved with its own terminal and plate unchanged is no clash with itself.
    VehicleForm again = first;
    // Finds the first vehicle's id by its terminal, which makes the copy a change of that vehicle
    // with its own plate and terminal.
    for (const Store::Vehicle &v : store().vehicles())
        if (v.terminal == QLatin1String("DupTerm01"))
            again.fid = QString::number(v.id);
    // Only the driver differs, so success shows that a vehicle is checked for clashes against the
    // others and not against itself.
    again.set(QStringLiteral("drivername"), QStringLiteral("赵磊"));
    EXPECT_EQ(readReply(upload(again.upload())).resultCode, QStringLiteral("1"));
}

TEST_F(AdminTest, HostileUploadsGetAClearRefusal)
{
    const int dept = idOf(QStringLiteral("客运一车队"));
    // Posts raw bytes to Upload as admin, bypassing upload(), so malformed bodies reach the server
    // as they are.
    const auto post = [](const QByteArray &body) {
        return readReply(httpCall(
            QUrl(base() + QStringLiteral("Upload?") + credentials(QStringLiteral("admin"))), body, true));
    };
    // Taken once; at the end, none of these uploads may have changed the vehicles.
    const QString before = dump(store().vehicles());
    // Broken XML.
    const Reply broken = post(EncodePostBody(QStringLiteral(
        "<?xml version=\"1.0\" encoding=\"GBK\"?><Root><head><type>U002</type></head><body><carno>豫A")));
    EXPECT_EQ(broken.resultCode, QStringLiteral("0"));
    EXPECT_EQ(broken.msg, QStringLiteral("上传文档格式错误"));
    // Bytes that are no GBK text inside a value.
    QByteArray doc = Gbk::encode(VehicleForm(dept, QStringLiteral("PLATEX"), nextTerminal()).upload());
    // The plate is swapped for the bytes after encoding, so they stand in the document where a
    // value would be.
    doc.replace("PLATEX", QByteArray("\x81\x20\xFF", 3));
    // Builds the post body by hand. The text up to the first '=' stays as it is, and everything
    // after it is percent-encoded byte by byte, so the bytes reach the server without passing
    // through a QString.
    const Reply odd = post(QByteArray("<?xml version=") + doc.mid(doc.indexOf('=') + 1).toPercentEncoding());
    EXPECT_EQ(odd.resultCode, QStringLiteral("0"));
    EXPECT_FALSE(odd.msg.isEmpty());
    // Control characters.
    const Reply control =
        readReply(upload(VehicleForm(dept, QStringLiteral("豫A&#1;1"), nextTerminal())
                             .upload()
                             .replace(QStringLiteral("&amp;#1;"), QStringLiteral("&#x1;"))));
    // element() turned the plate's & into &amp;, and the replace rewrites "&amp;#1;" into the
    // character reference "&#x1;". The server therefore reads a plate that holds the control
    // character U+0001, and it must refuse it with some message.
    EXPECT_EQ(control.resultCode, QStringLiteral("0"));
    EXPECT_FALSE(control.msg.isEmpty());
    // A document for a user with a huge name, and one without a body.
    UserForm huge;
    huge.dw = QString::number(dept);
    huge.nm = QString(20000, u'名');
    const Reply big = readReply(upload(huge.upload()));
    EXPECT_EQ(big.resultCode, QStringLiteral("0"));
    EXPECT_EQ(big.msg, QStringLiteral("用户名不能超过32个字"));
    // A U003 document with a head but no body element is refused with a message of its own, not as
    // a format error.
    const Reply bodiless = post(EncodePostBody(QStringLiteral(
        "<?xml version=\"1.0\" encoding=\"GBK\"?><Root><head><type>U003</type></head></Root>")));
    EXPECT_EQ(bodiless.resultCode, QStringLiteral("0"));
    EXPECT_EQ(bodiless.msg, QStringLiteral("上传文档缺少body元素"));
    // Nesting far beyond any upload document (it once held the server for many seconds), from
    // an administrator and from a viewer who may not send the type at all; and a document type
    // declaration with an entity.
    QString deep = QStringLiteral("<?xml version=\"1.0\" encoding=\"GBK\"?><Root><head><type>U002</type></head><body>");
    // 40000 nested <a> elements inside the body, closed again by the loop after, so the document
    // is well formed and only its depth is at fault.
    for (int i = 0; i < 40000; ++i)
        deep += QStringLiteral("<a>");
    for (int i = 0; i < 40000; ++i)
        deep += QStringLiteral("</a>");
    deep += QStringLiteral("</body></Root>");
    // The viewer's answer must be the same format error, not a refusal of the type.
    for (const QString user : {QStringLiteral("admin"), QStringLiteral("viewer")}) {
        const Reply nested = readReply(upload(deep, user));
        EXPECT_EQ(nested.resultCode, QStringLiteral("0")) << user.toStdString();
        EXPECT_EQ(nested.msg, QStringLiteral("上传文档格式错误")) << user.toStdString();
    }
    // A document type declaration with an internal entity, used as the plate, must be refused as a
    // format error. The final check of the vehicles shows that no plate was saved from it.
    const Reply entity = post(EncodePostBody(QStringLiteral(
        "<?xml version=\"1.0\" encoding=\"GBK\"?><!DOCTYPE Root [<!ENTITY x \"豫A\">]><Root><head><type>U002</type>"
        "</head><body><carno>&x;</carno></body></Root>")));
    EXPECT_EQ(entity.resultCode, QStringLiteral("0"));
    EXPECT_EQ(entity.msg, QStringLiteral("上传文档格式错误"));
    // A level the document needs is no nesting fault: the viewer's refusal is about the type.
    const Reply viewer = readReply(upload(
        document(QStringLiteral("U001"), element(QStringLiteral("companyname"), QStringLiteral("x"))),
        QStringLiteral("viewer")));
    // U001 sent as the viewer is answered with the refusal of company changes.
    EXPECT_EQ(viewer.msg, QStringLiteral("当前用户无权修改单位信息"));
    // None of the uploads above left a trace in the vehicles.
    EXPECT_EQ(dump(store().vehicles()), before);
}

TEST_F(AdminTest, WhoMayReadAddChangeAndDeleteVehicles)
{
    const int passenger = idOf(QStringLiteral("客运一车队"));
    const int passengerCo = idOf(QStringLiteral("中原客运公司"));
    const int freight = idOf(QStringLiteral("危险品运输车队"));
    const int bus = idOf(QStringLiteral("城郊公交二车队"));
    // A vehicle of the viewer's set (its department's vehicles as seeded).
    const auto viewer = store().findUser(QStringLiteral("viewer"))->first;
    // The viewer's set holds the vehicles of its department as the demo seeds them. The loop keeps
    // the last one of them in the bus department, and the test stops if there is none.
    int viewerVehicle = 0;
    for (int id : store().userVehicleIds(viewer.id))
        if (store().vehicle(id)->companyId == bus)
            viewerVehicle = id;
    ASSERT_GT(viewerVehicle, 0);

    // Load is a Q004 query, Add and Edit are U002 uploads, and Delete is a U005 upload.
    enum class Op { Load, Add, Edit, Delete };
    // Full: the operation takes effect as asked. BaseOnly: the edit is answered as a success and
    // the driver changes, but the plate and company stay as stored. Refused: resultCode 0, the
    // case's message, and the vehicles table unchanged.
    enum class Outcome { Full, BaseOnly, Refused };
    struct Case
    {
        const char *user;
        Op op;
        int company; // where the vehicle is (Load, Edit, Delete) or goes (Add); -1: the viewer's own
        int moveTo;  // Edit: the new company (0: unchanged)
        Outcome outcome;
        QString msg;
    } cases[] = {
        // Administrator: everything.
        {"admin", Op::Load, freight, 0, Outcome::Full, {}},
        {"admin", Op::Add, freight, 0, Outcome::Full, {}},
        {"admin", Op::Edit, freight, passenger, Outcome::Full, {}},
        {"admin", Op::Delete, freight, 0, Outcome::Full, {}},
        // Company monitor with sub-companies (中原客运公司).
        {"dispatch", Op::Load, passenger, 0, Outcome::Full, {}},
        {"dispatch", Op::Load, freight, 0, Outcome::Refused, QStringLiteral("车辆不存在或无权查看")},
        {"dispatch", Op::Add, passenger, 0, Outcome::Full, {}},
        {"dispatch", Op::Add, freight, 0, Outcome::Refused, QStringLiteral("只能把车辆放在本单位或下级单位")},
        {"dispatch", Op::Edit, passenger, passengerCo, Outcome::Full, {}},
        {"dispatch", Op::Edit, passenger, freight, Outcome::Refused,
         QStringLiteral("只能把车辆放在本单位或下级单位")},
        {"dispatch", Op::Edit, freight, 0, Outcome::Refused, QStringLiteral("车辆不存在或无权修改")},
        {"dispatch", Op::Delete, passenger, 0, Outcome::Full, {}},
        {"dispatch", Op::Delete, freight, 0, Outcome::Refused, QStringLiteral("车辆不存在或无权删除")},
        // Company monitor without sub-companies (客运一车队).
        {"mgr3", Op::Load, passenger, 0, Outcome::Full, {}},
        {"mgr3", Op::Add, passenger, 0, Outcome::Full, {}},
        {"mgr3", Op::Add, passengerCo, 0, Outcome::Refused, QStringLiteral("只能把车辆放在本单位")},
        {"mgr3", Op::Edit, passenger, 0, Outcome::Full, {}},
        {"mgr3", Op::Delete, freight, 0, Outcome::Refused, QStringLiteral("车辆不存在或无权删除")},
        // Monitoring user without edit flag (中原货运公司): reads its vehicles only.
        {"mon", Op::Load, freight, 0, Outcome::Full, {}},
        {"mon", Op::Load, passenger, 0, Outcome::Refused, QStringLiteral("车辆不存在或无权查看")},
        {"mon", Op::Add, freight, 0, Outcome::Refused, QStringLiteral("当前用户无权修改车辆信息")},
        {"mon", Op::Edit, freight, 0, Outcome::Refused, QStringLiteral("当前用户无权修改车辆信息")},
        {"mon", Op::Delete, freight, 0, Outcome::Refused, QStringLiteral("当前用户无权删除车辆")},
        // Edit flag: the base data of a vehicle it sees, whatever the level; no add, no delete.
        {"viewer", Op::Edit, -1, freight, Outcome::BaseOnly, {}},
        {"viewer", Op::Edit, passenger, 0, Outcome::Refused, QStringLiteral("车辆不存在或无权修改")},
        {"viewer", Op::Add, bus, 0, Outcome::Refused,
         QStringLiteral("当前用户只能修改已有车辆的基础数据，不能添加车辆")},
        {"viewer", Op::Delete, -1, 0, Outcome::Refused,
         QStringLiteral("当前用户只能修改车辆基础数据，不能删除车辆")},
        {"clerk2", Op::Edit, passenger, freight, Outcome::BaseOnly, {}},
        {"clerk2", Op::Edit, freight, 0, Outcome::Refused, QStringLiteral("车辆不存在或无权修改")},
        {"clerk2", Op::Add, passenger, 0, Outcome::Refused,
         QStringLiteral("当前用户只能修改已有车辆的基础数据，不能添加车辆")},
        {"clerk2", Op::Delete, passenger, 0, Outcome::Refused,
         QStringLiteral("当前用户只能修改车辆基础数据，不能删除车辆")},
    };
    for (const Case &c : cases) {
        const QString user = QString::fromLatin1(c.user);
        const QString what = user + QStringLiteral(" op ") + QString::number(int(c.op))
                             + QStringLiteral(" in ") + QString::number(c.company);
        // Add needs no vehicle, and company -1 acts on the viewer's own vehicle. Every other case
        // gets a vehicle of its own made in the store, so a delete or a move in one case takes
        // away nothing the next one needs.
        const int target = c.op == Op::Add ? 0 : c.company < 0 ? viewerVehicle : addVehicle(c.company);
        // Taken after the fresh vehicle exists, so a refused case must leave even that vehicle as
        // it was made.
        const QString before = dump(store().vehicles());
        Reply r;
        switch (c.op) {
        case Op::Load:
            // On success, CarInfo must name the requested vehicle in its fid.
            r = readReply(q004(target, user));
            if (c.outcome != Outcome::Refused)
                EXPECT_EQ(r.root.firstChildElement(QStringLiteral("CarInfo"))
                              .firstChildElement(QStringLiteral("fid"))
                              .text(),
                          QString::number(target));
            break;
        case Op::Add:
            r = readReply(upload(VehicleForm(c.company, nextPlate(), nextTerminal()).upload(), user));
            // A successful add must put the new vehicle, found by the fid of the answer, in the
            // requested company. A missing vehicle reads as a default Vehicle and fails the
            // comparison.
            if (c.outcome != Outcome::Refused)
                EXPECT_EQ(store().vehicle(r.fid.toInt()).value_or(Store::Vehicle()).companyId, c.company)
                    << what.toStdString();
            break;
        case Op::Edit: {
            // Every edit changes the plate and the driver. With moveTo 0, pid keeps the stored
            // company; otherwise pid names the new one.
            const Store::Vehicle old = store().vehicle(target).value();
            VehicleForm f = formOf(target);
            // The driver's name ends with the plate's last three characters, so each case looks
            // for a name no earlier case wrote: plate 豫Z00012 gives 新驾驶员012.
            const QString plate = nextPlate();
            f.set(QStringLiteral("carno"), plate)
                .set(QStringLiteral("drivername"), QStringLiteral("新驾驶员") + plate.right(3));
            f.set(QStringLiteral("pid"), QString::number(c.moveTo ? c.moveTo : old.companyId));
            r = readReply(upload(f.upload(), user));
            const Store::Vehicle now = store().vehicle(target).value();
            // Full must show both the new plate and the requested company. BaseOnly must show the
            // new driver with the old plate and company.
            if (c.outcome == Outcome::Full) {
                EXPECT_EQ(now.plate, plate) << what.toStdString();
                EXPECT_EQ(now.companyId, c.moveTo ? c.moveTo : old.companyId) << what.toStdString();
            } else if (c.outcome == Outcome::BaseOnly) {
                // The driver changed; plate and company were kept as stored.
                EXPECT_EQ(now.driver, QStringLiteral("新驾驶员") + plate.right(3)) << what.toStdString();
                EXPECT_EQ(now.plate, old.plate) << what.toStdString();
                EXPECT_EQ(now.companyId, old.companyId) << what.toStdString();
            }
            break;
        }
        case Op::Delete:
            r = readReply(upload(fidDocument(QStringLiteral("U005"), QString::number(target)), user));
            // The vehicle must still exist exactly when the delete was refused.
            EXPECT_EQ(store().vehicle(target).has_value(), c.outcome == Outcome::Refused)
                << what.toStdString();
            break;
        }
        // Every case that is not refused must answer 1, and BaseOnly edits count as success.
        EXPECT_EQ(r.resultCode, c.outcome == Outcome::Refused ? QStringLiteral("0") : QStringLiteral("1"))
            << what.toStdString() << " " << r.msg.toStdString();
        // A refusal must carry the case's message and leave every vehicle as it was, including the
        // one made for the case.
        if (c.outcome == Outcome::Refused) {
            EXPECT_EQ(r.msg, c.msg) << what.toStdString();
            EXPECT_EQ(dump(store().vehicles()), before) << what.toStdString();
        }
    }
}

TEST_F(AdminTest, UserListMasksPasswordsAndFollowsTheCaller)
{
    // Lists users through Q005 as the given user and returns the answer together with the names
    // found under UserList.
    const auto list = [](const QString &user) {
        const Reply r = readReply(query(QStringLiteral("Q005"), QString(), user));
        QStringList names;
        for (QDomElement e = r.root.firstChildElement(QStringLiteral("UserList")).firstChildElement();
             !e.isNull(); e = e.nextSiblingElement()) {
            names.append(e.firstChildElement(QStringLiteral("nm")).text());
            // The password shows only as six asterisks, and each of the other fields must be
            // present, even if empty.
            EXPECT_EQ(e.firstChildElement(QStringLiteral("mm")).text(), QStringLiteral("******"));
            for (const char *name : {"id", "dw", "xm", "dh", "ml", "lv", "mo", "sm", "fedit"})
                EXPECT_FALSE(e.firstChildElement(QLatin1String(name)).isNull()) << name;
        }
        return std::pair{r, names};
    };
    // admin's list must hold every demo user and the three users the suite adds.
    const auto [all, everyone] = list(QStringLiteral("admin"));
    EXPECT_EQ(all.resultCode, QStringLiteral("1"));
    for (const char *name : {"admin", "dispatch", "viewer", "mgr3", "mon", "clerk2"})
        EXPECT_TRUE(everyone.contains(QLatin1String(name))) << name;
    // The roles derived from the demo levels.
    for (QDomElement e = all.root.firstChildElement(QStringLiteral("UserList")).firstChildElement();
         !e.isNull(); e = e.nextSiblingElement()) {
        // lv in the list is the role: admin has 1, dispatch has 2, and viewer has 0 with its edit
        // flag 1.
        const QString n = e.firstChildElement(QStringLiteral("nm")).text();
        const QString lv = e.firstChildElement(QStringLiteral("lv")).text();
        if (n == QLatin1String("admin"))
            EXPECT_EQ(lv, QStringLiteral("1"));
        if (n == QLatin1String("dispatch"))
            EXPECT_EQ(lv, QStringLiteral("2"));
        if (n == QLatin1String("viewer")) {
            EXPECT_EQ(lv, QStringLiteral("0"));
            EXPECT_EQ(e.firstChildElement(QStringLiteral("fedit")).text(), QStringLiteral("1"));
        }
    }
    // No password hash anywhere in the answer.
    EXPECT_FALSE(query(QStringLiteral("Q005"), QString()).contains("pbkdf2"));

    // A company monitor lists the users of its companies only.
    const auto [managed, names] = list(QStringLiteral("dispatch"));
    EXPECT_EQ(managed.resultCode, QStringLiteral("1"));
    // Each name dispatch sees must belong to a company in ManagedCompanies of dispatch, computed
    // from the same tree. mgr3 sits below dispatch's company, while admin and mon sit elsewhere.
    for (const QString &n : names) {
        const auto u = store().findUser(n);
        ASSERT_TRUE(u.has_value());
        EXPECT_TRUE(ManagedCompanies(store().findUser(QStringLiteral("dispatch"))->first, store().companies())
                        .contains(u->first.companyId))
            << n.toStdString();
    }
    EXPECT_TRUE(names.contains(QStringLiteral("mgr3")));
    EXPECT_FALSE(names.contains(QStringLiteral("admin")));
    EXPECT_FALSE(names.contains(QStringLiteral("mon")));
    // Monitoring users are refused.
    const Reply refused = readReply(query(QStringLiteral("Q005"), QString(), QStringLiteral("mon")));
    // mon, a monitoring user of role 0, is refused the list altogether.
    EXPECT_EQ(refused.resultCode, QStringLiteral("0"));
    EXPECT_EQ(refused.msg, QStringLiteral("当前用户无权查看用户列表"));
}

TEST_F(AdminTest, SavedUsersLogInAndTheMaskKeepsThePassword)
{
    const int dept = idOf(QStringLiteral("客运一车队"));
    // Q013 answers plain text to a user it knows, the refusal envelope to anyone else.
    const auto canLogIn = [](const QString &user, const QString &pw) {
        // Q013 serves as a login probe: any non-empty answer that does not start as an XML
        // envelope counts as logged in.
        const QByteArray body =
            httpCall(QUrl(base() + QStringLiteral("QueryServer?QueryNum=Q013&") + credentials(user, pw)));
        return !body.isEmpty() && !body.startsWith("<?xml");
    };
    UserForm form;
    form.nm = QStringLiteral("newop");
    form.dw = QString::number(dept);
    form.mm = QStringLiteral("first-pw1");
    // An empty vehicle set, sent as an empty cids element.
    form.cids = QString();
    const Reply created = readReply(upload(form.upload()));
    ASSERT_EQ(created.resultCode, QStringLiteral("1")) << created.msg.toStdString();
    EXPECT_EQ(created.msg, QStringLiteral("保存成功"));
    // pid in the answer is the new user's company.
    EXPECT_EQ(created.pid, form.dw);
    const int id = created.fid.toInt();
    ASSERT_GT(id, 0);
    const Store::UserRecord stored = store().userRecord(id).value();
    EXPECT_EQ(stored.name, QStringLiteral("newop"));
    EXPECT_EQ(stored.contact, QStringLiteral("张伟"));
    EXPECT_EQ(stored.systemName, QStringLiteral("调度"));
    // Role 0 gives level 3.
    EXPECT_EQ(store().findUser(QStringLiteral("newop"))->first.level, 3);
    EXPECT_TRUE(canLogIn(QStringLiteral("newop"), QStringLiteral("first-pw1")));

    // The mask keeps the password; the role changes the level at once.
    form.id = created.fid;
    // Sending the six-asterisk mask that the list shows keeps the stored password, and role 3
    // gives level 2.
    form.mm = QStringLiteral("******");
    form.lv = QStringLiteral("3");
    form.xm = QStringLiteral("王芳");
    ASSERT_EQ(readReply(upload(form.upload())).resultCode, QStringLiteral("1"));
    EXPECT_EQ(store().userRecord(id)->contact, QStringLiteral("王芳"));
    EXPECT_EQ(store().findUser(QStringLiteral("newop"))->first.level, 2);
    EXPECT_TRUE(canLogIn(QStringLiteral("newop"), QStringLiteral("first-pw1")));
    // A new password replaces the old one, also for requests that had logged in before.
    form.mm = QStringLiteral("second-pw2");
    // A real password replaces the first one. The old password must then fail through Q013 while
    // the new one succeeds.
    ASSERT_EQ(readReply(upload(form.upload())).resultCode, QStringLiteral("1"));
    EXPECT_FALSE(canLogIn(QStringLiteral("newop"), QStringLiteral("first-pw1")));
    EXPECT_TRUE(canLogIn(QStringLiteral("newop"), QStringLiteral("second-pw2")));

    // Deleted (U004): refused from then on, and gone from the list.
    const Reply removed = readReply(upload(fidDocument(QStringLiteral("U004"), created.fid)));
    // U004 deletes by id. Afterwards Q013 with the last password fails and the record is gone.
    EXPECT_EQ(removed.resultCode, QStringLiteral("1")) << removed.msg.toStdString();
    EXPECT_FALSE(canLogIn(QStringLiteral("newop"), QStringLiteral("second-pw2")));
    EXPECT_FALSE(store().userRecord(id).has_value());
    // Its id is not given out again.
    form.id.clear();
    // Clearing id makes the upload a new user, whose id must be larger than the deleted one's.
    form.nm = QStringLiteral("newop2");
    form.mm = QStringLiteral("third-pw3");
    const Reply next = readReply(upload(form.upload()));
    ASSERT_EQ(next.resultCode, QStringLiteral("1"));
    EXPECT_GT(next.fid.toInt(), id);
}

TEST_F(AdminTest, BadUserSavesAreRefusedAndChangeNothing)
{
    const int dept = idOf(QStringLiteral("客运一车队"));
    const int existing = store().findUser(QStringLiteral("mgr3"))->first.id;
    // Each case starts from a valid new user in the passenger department, with a name made unique
    // through s_serial, and changes one thing.
    const auto with = [&](std::function<void(UserForm &)> change) {
        UserForm f;
        f.nm = QStringLiteral("fresh%1").arg(++s_serial);
        f.dw = QString::number(dept);
        change(f);
        return f;
    };
    // A form and its refusal message. ADMIN clashes with admin whatever the letter case, and the
    // mask is refused as a new user's password. 12345 is one character below the minimum of 6, and
    // ",7,x" is refused at x. 999999 as id names no user, and the last case renames mgr3 to
    // dispatch, which exists.
    struct Case
    {
        UserForm form;
        QString msg;
    } cases[] = {
        {with([](UserForm &f) { f.nm = QStringLiteral("  "); }), QStringLiteral("用户名不能为空")},
        {with([](UserForm &f) { f.nm = QStringLiteral("ADMIN"); }), QStringLiteral("用户名“ADMIN”已存在")},
        {with([](UserForm &f) { f.nm = QStringLiteral("a b"); }),
         QStringLiteral("用户名不能包含空格、逗号或控制字符")},
        {with([](UserForm &f) { f.nm = QString(33, u'名'); }), QStringLiteral("用户名不能超过32个字")},
        {with([](UserForm &f) { f.mm = QString(); }), QStringLiteral("密码不能为空")},
        {with([](UserForm &f) { f.mm = QStringLiteral("******"); }), QStringLiteral("请为新用户设置密码")},
        {with([](UserForm &f) { f.mm = QStringLiteral("12345"); }),
         QStringLiteral("密码长度应为6到64个字符")},
        {with([](UserForm &f) { f.lv = QStringLiteral("5"); }), QStringLiteral("请选择用户级别（0到3）")},
        {with([](UserForm &f) { f.lv = QStringLiteral("-1"); }), QStringLiteral("请选择用户级别（0到3）")},
        {with([](UserForm &f) { f.dw = QString(); }), QStringLiteral("请选择所属单位")},
        {with([](UserForm &f) { f.dw = QStringLiteral("99999"); }), QStringLiteral("所属单位99999不存在")},
        {with([](UserForm &f) { f.fedit = QStringLiteral("2"); }),
         QStringLiteral("基础数据可编辑选项应为0或1")},
        {with([](UserForm &f) { f.xm = QString(21, u'张'); }), QStringLiteral("联系人不能超过20个字")},
        {with([](UserForm &f) { f.ml = QString(51, u'm'); }), QStringLiteral("Email不能超过50个字")},
        {with([](UserForm &f) { f.cids = QStringLiteral(",7,x"); }), QStringLiteral("监控车辆编号无效：x")},
        {with([](UserForm &f) { f.cids = QStringLiteral(",999999"); }), QStringLiteral("车辆999999不存在")},
        {with([](UserForm &f) { f.id = QStringLiteral("999999"); }), QStringLiteral("用户不存在或无权修改")},
        {with([&](UserForm &f) {
             f.id = QString::number(existing);
             f.nm = QStringLiteral("dispatch");
             f.mm = QStringLiteral("******");
         }),
         QStringLiteral("用户名“dispatch”已存在")},
    };
    // For each case, the user records must match as text before and after, so nothing was saved in
    // part.
    for (const Case &c : cases) {
        const QString before = dumpUsers(store().userRecords());
        const Reply r = readReply(upload(c.form.upload()));
        EXPECT_EQ(r.resultCode, QStringLiteral("0")) << c.msg.toStdString();
        EXPECT_EQ(r.msg, c.msg);
        EXPECT_EQ(dumpUsers(store().userRecords()), before) << c.msg.toStdString();
    }
}

TEST_F(AdminTest, WhoMayChangeAndDeleteUsers)
{
    const int passenger = idOf(QStringLiteral("客运一车队"));
    const int passengerCo = idOf(QStringLiteral("中原客运公司"));
    const int freightCo = idOf(QStringLiteral("中原货运公司"));
    // One new vehicle on each side of the tree for the vehicle sets below: the passenger vehicle
    // lies in dispatch's companies, and the freight vehicle does not.
    const int freightVehicle = addVehicle(idOf(QStringLiteral("危险品运输车队")));
    const int passengerVehicle = addVehicle(passenger);
    const int adminId = store().findUser(QStringLiteral("admin"))->first.id;
    const int dispatchId = store().findUser(QStringLiteral("dispatch"))->first.id;
    const int monId = store().findUser(QStringLiteral("mon"))->first.id;
    enum class Op { Save, Delete };
    // target is an existing user or 0, and company is the company the form names or the place of
    // the fresh user to delete. role is the lv sent, and cids is the vehicle set, sent only when
    // not empty. msg is the refusal expected when allowed is false.
    struct Case
    {
        const char *user;
        Op op;
        int target;  // an existing user; 0: a new one (Save) or a fresh one in `company` (Delete)
        int company; // the company the form names, or where the fresh user sits
        int role;
        QString cids;
        bool allowed;
        QString msg;
    } cases[] = {
        {"admin", Op::Save, 0, freightCo, 1, {}, true, {}},
        {"admin",
         Op::Save,
         adminId,
         idOf(QStringLiteral("中原运输集团")),
         2,
         {},
         false,
         QStringLiteral("不能降低自己的用户级别")},
        {"admin", Op::Delete, adminId, 0, 0, {}, false, QStringLiteral("不能删除当前登录的用户")},
        {"admin", Op::Delete, 0, freightCo, 0, {}, true, {}},
        {"dispatch", Op::Save, 0, passenger, 0, QStringLiteral(",%1").arg(passengerVehicle), true, {}},
        {"dispatch", Op::Save, 0, passenger, 2, {}, true, {}},
        {"dispatch", Op::Save, 0, passenger, 1, {}, false, QStringLiteral("无权设置管理员")},
        {"dispatch", Op::Save, 0, freightCo, 0, {}, false, QStringLiteral("只能把用户放在本单位或下级单位")},
        {"dispatch", Op::Save, 0, passenger, 0, QStringLiteral(",%1").arg(freightVehicle), false,
         QStringLiteral("无权分配车辆%1").arg(freightVehicle)},
        {"dispatch", Op::Save, monId, freightCo, 0, {}, false, QStringLiteral("用户不存在或无权修改")},
        {"dispatch", Op::Save, adminId, passengerCo, 1, {}, false, QStringLiteral("用户不存在或无权修改")},
        {"dispatch",
         Op::Save,
         dispatchId,
         passengerCo,
         3,
         {},
         false,
         QStringLiteral("不能降低自己的用户级别")},
        {"dispatch", Op::Delete, 0, passenger, 0, {}, true, {}},
        {"dispatch", Op::Delete, 0, freightCo, 0, {}, false, QStringLiteral("用户不存在或无权删除")},
        {"dispatch", Op::Delete, dispatchId, 0, 0, {}, false, QStringLiteral("不能删除当前登录的用户")},
        {"mgr3", Op::Save, 0, passenger, 3, {}, true, {}},
        {"mgr3", Op::Save, 0, passenger, 2, {}, false, QStringLiteral("不能授予高于自己的用户级别")},
        {"mgr3", Op::Save, 0, passengerCo, 0, {}, false, QStringLiteral("只能把用户放在本单位")},
        {"mon", Op::Save, 0, freightCo, 0, {}, false, QStringLiteral("当前用户无权修改用户信息")},
        {"mon", Op::Delete, 0, freightCo, 0, {}, false, QStringLiteral("当前用户无权删除用户")},
        {"viewer", Op::Save, 0, passenger, 0, {}, false, QStringLiteral("当前用户无权修改用户信息")},
    };
    for (const Case &c : cases) {
        const QString user = QString::fromLatin1(c.user);
        const QString what = user + QStringLiteral(" op ") + QString::number(int(c.op))
                             + QStringLiteral(" on ") + QString::number(c.target) + QStringLiteral(" in ")
                             + QString::number(c.company);
        int target = c.target;
        // A delete with target 0 first makes a user in the case's company through store().addUser,
        // so every delete case has a user of its own to remove.
        if (c.op == Op::Delete && target == 0)
            target = store().addUser(QStringLiteral("gone%1").arg(++s_serial), QStringLiteral("pw123456"), 3,
                                     c.company);
        // Taken after that user exists, so a refused delete must leave it in place.
        const QString before = dumpUsers(store().userRecords());
        Reply r;
        if (c.op == Op::Save) {
            UserForm f;
            // An existing user keeps its name and, through the mask, its password, while the
            // company and role come from the case. A new user gets a name from s_serial.
            if (target > 0) {
                const Store::UserRecord old = store().userRecord(target).value();
                f.id = QString::number(target);
                f.nm = old.name;
                f.mm = QStringLiteral("******");
            } else {
                f.nm = QStringLiteral("u%1").arg(++s_serial);
            }
            f.dw = QString::number(c.company);
            f.lv = QString::number(c.role);
            // An empty cids in the case leaves the form's cids unset, so no set is sent at all.
            if (!c.cids.isEmpty())
                f.cids = c.cids;
            r = readReply(upload(f.upload(), user));
            // A success must store the sent role and company under the fid of the answer. A
            // missing record reads as a default UserRecord and fails.
            if (c.allowed) {
                const Store::UserRecord saved =
                    store().userRecord(r.fid.toInt()).value_or(Store::UserRecord());
                EXPECT_EQ(saved.role, c.role) << what.toStdString();
                EXPECT_EQ(saved.companyId, c.company) << what.toStdString();
                // With one vehicle in cids, a comma and the first stored id must give cids back:
                // ",57" for vehicle 57.
                if (!c.cids.isEmpty())
                    EXPECT_EQ(QStringLiteral(",")
                                  + QString::number(store().userVehicleIds(saved.id).value(0)),
                              c.cids);
            }
        } else {
            r = readReply(upload(fidDocument(QStringLiteral("U004"), QString::number(target)), user));
            // The user must still exist exactly when the delete was refused.
            EXPECT_EQ(store().userRecord(target).has_value(), !c.allowed) << what.toStdString();
        }
        EXPECT_EQ(r.resultCode, c.allowed ? QStringLiteral("1") : QStringLiteral("0"))
            << what.toStdString() << " " << r.msg.toStdString();
        if (!c.allowed) {
            EXPECT_EQ(r.msg, c.msg) << what.toStdString();
            EXPECT_EQ(dumpUsers(store().userRecords()), before) << what.toStdString();
        }
    }
}

// Who may do what, as one table: each operation on each kind of target, for a caller of every
// role with and without the edit restriction ("基础数据可编辑选项"), all sitting in one company of
// a tree made for the test: 上级 > 本单位 > 下级, and 上级 > 旁单位. A cell is "" when the
// caller may, "-" when a list answers without the target, and otherwise the refusal the caller
// gets. Every operation runs for real (HTTP uploads and queries, commands on the link).
TEST_F(AdminTest, AuthorisationTable)
{
    // The operations of the table: company, vehicle and user administration over HTTP, fences and
    // annotations as uploads, and four commands on the link.
    enum class Op {
        ReadCompany, ChangeCompany, AddCompany, DeleteCompany,
        ReadVehicle, AddVehicle, ChangeVehicle, DeleteVehicle,
        ListUsers, ChangeUser, ChangeOwnFlag, LiftRestriction, AddUser, AddUnrestricted, DeleteUser,
        SaveFence, SaveAnnotation,
        Locate, Photo, Message, QueryParameters,
    };
    // Where the target sits relative to the caller's company. OwnRecord is the caller's own user,
    // ManagerOfOwnCompany is a role-2 user of the caller's own company, and None marks operations
    // without a target company.
    enum class Target { OwnRecord, OwnCompany, ManagerOfOwnCompany, Below, Beside, Above, None };
    // Four roles, each with edit flag 0 and 1, in the column order of each row's outcome.
    constexpr int kCallers = 8;
    const struct
    {
        const char *name;
        int role;
        int editFlag;
    } callers[kCallers] = {{"r1f0", 1, 0}, {"r1f1", 1, 1}, {"r2f0", 2, 0}, {"r2f1", 2, 1},
                           {"r3f0", 3, 0}, {"r3f1", 3, 1}, {"r0f0", 0, 0}, {"r0f1", 0, 1}};

    // Each message is named once and reused in the table, so every cell is compared exactly with
    // the text the server sends.
    const char16_t *Y = u"", *NL = u"-";
    const char16_t *noSeeCompany = u"单位不存在或无权查看", *noEditCompanies = u"当前用户无权修改单位信息",
                   *noEditThat = u"当前用户无权修改该单位", *addWhere = u"只能在本单位或下级单位之下添加单位",
                   *adminDeletes = u"只有系统管理员可以删除单位";
    const char16_t *noSeeVehicle = u"车辆不存在或无权查看",
                   *baseNoAdd = u"当前用户只能修改已有车辆的基础数据，不能添加车辆",
                   *noEditVehicles = u"当前用户无权修改车辆信息", *vehicleWhere2 = u"只能把车辆放在本单位或下级单位",
                   *vehicleWhere3 = u"只能把车辆放在本单位", *noChangeVehicle = u"车辆不存在或无权修改",
                   *baseNoDelete = u"当前用户只能修改车辆基础数据，不能删除车辆",
                   *noDeleteVehicles = u"当前用户无权删除车辆", *noDeleteVehicle = u"车辆不存在或无权删除";
    const char16_t *noUserList = u"当前用户无权查看用户列表", *noEditUsers = u"当前用户无权修改用户信息",
                   *noChangeUser = u"用户不存在或无权修改", *wider = u"无权修改权限高于自己的用户",
                   *ownFlag = u"不能修改自己的基础数据可编辑选项", *flag = u"当前用户无权修改基础数据可编辑选项",
                   *userWhere2 = u"只能把用户放在本单位或下级单位", *userWhere3 = u"只能把用户放在本单位",
                   *noDeleteUsers = u"当前用户无权删除用户", *deleteSelf = u"不能删除当前登录的用户",
                   *noDeleteUser = u"用户不存在或无权删除", *widerDelete = u"无权删除权限高于自己的用户";
    const char16_t *noFences = u"当前用户无权修改围栏", *noAnnotations = u"当前用户无权修改标注",
                   *noCommand = u"无权操作该车辆";
    using O = Op;
    using T = Target;
    // The rows do not cover every pair: DeleteCompany has no own-company row, and Photo, Message
    // and QueryParameters appear for some targets only.
    const struct Row
    {
        Op op;
        Target target;
        std::array<const char16_t *, kCallers> outcome; // r1f0 r1f1 r2f0 r2f1 r3f0 r3f1 r0f0 r0f1
    } table[] = {
        {O::ReadCompany, T::OwnCompany, {Y, Y, Y, Y, Y, Y, Y, Y}},
        {O::ReadCompany, T::Below, {Y, Y, Y, Y, noSeeCompany, noSeeCompany, Y, Y}},
        {O::ReadCompany, T::Beside, {Y, Y, noSeeCompany, noSeeCompany, noSeeCompany, noSeeCompany, noSeeCompany, noSeeCompany}},
        {O::ReadCompany, T::Above, {Y, Y, noSeeCompany, noSeeCompany, noSeeCompany, noSeeCompany, noSeeCompany, noSeeCompany}},
        {O::ChangeCompany, T::OwnCompany, {Y, Y, Y, Y, Y, Y, noEditCompanies, noEditCompanies}},
        {O::ChangeCompany, T::Below, {Y, Y, Y, Y, noEditThat, noEditThat, noEditCompanies, noEditCompanies}},
        {O::ChangeCompany, T::Beside, {Y, Y, noEditThat, noEditThat, noEditThat, noEditThat, noEditCompanies, noEditCompanies}},
        {O::ChangeCompany, T::Above, {Y, Y, noEditThat, noEditThat, noEditThat, noEditThat, noEditCompanies, noEditCompanies}},
        {O::AddCompany, T::OwnCompany, {Y, Y, Y, Y, Y, Y, noEditCompanies, noEditCompanies}},
        {O::AddCompany, T::Below, {Y, Y, Y, Y, addWhere, addWhere, noEditCompanies, noEditCompanies}},
        {O::AddCompany, T::Beside, {Y, Y, addWhere, addWhere, addWhere, addWhere, noEditCompanies, noEditCompanies}},
        {O::AddCompany, T::Above, {Y, Y, addWhere, addWhere, addWhere, addWhere, noEditCompanies, noEditCompanies}},
        {O::DeleteCompany, T::Below, {Y, Y, adminDeletes, adminDeletes, adminDeletes, adminDeletes, adminDeletes, adminDeletes}},
        {O::DeleteCompany, T::Beside, {Y, Y, adminDeletes, adminDeletes, adminDeletes, adminDeletes, adminDeletes, adminDeletes}},
        {O::ReadVehicle, T::OwnCompany, {Y, Y, Y, Y, Y, Y, Y, Y}},
        {O::ReadVehicle, T::Below, {Y, Y, Y, Y, noSeeVehicle, noSeeVehicle, Y, Y}},
        {O::ReadVehicle, T::Beside, {Y, Y, noSeeVehicle, noSeeVehicle, noSeeVehicle, noSeeVehicle, noSeeVehicle, noSeeVehicle}},
        {O::ReadVehicle, T::Above, {Y, Y, noSeeVehicle, noSeeVehicle, noSeeVehicle, noSeeVehicle, noSeeVehicle, noSeeVehicle}},
        {O::AddVehicle, T::OwnCompany, {Y, baseNoAdd, Y, baseNoAdd, Y, baseNoAdd, noEditVehicles, baseNoAdd}},
        {O::AddVehicle, T::Below, {Y, baseNoAdd, Y, baseNoAdd, vehicleWhere3, baseNoAdd, noEditVehicles, baseNoAdd}},
        {O::AddVehicle, T::Beside, {Y, baseNoAdd, vehicleWhere2, baseNoAdd, vehicleWhere3, baseNoAdd, noEditVehicles, baseNoAdd}},
        {O::AddVehicle, T::Above, {Y, baseNoAdd, vehicleWhere2, baseNoAdd, vehicleWhere3, baseNoAdd, noEditVehicles, baseNoAdd}},
        // The restricted change the base data of every vehicle they see, whatever their role.
        {O::ChangeVehicle, T::OwnCompany, {Y, Y, Y, Y, Y, Y, noEditVehicles, Y}},
        {O::ChangeVehicle, T::Below, {Y, Y, Y, Y, noChangeVehicle, noChangeVehicle, noEditVehicles, Y}},
        {O::ChangeVehicle, T::Beside, {Y, Y, noChangeVehicle, noChangeVehicle, noChangeVehicle, noChangeVehicle, noEditVehicles, noChangeVehicle}},
        {O::ChangeVehicle, T::Above, {Y, Y, noChangeVehicle, noChangeVehicle, noChangeVehicle, noChangeVehicle, noEditVehicles, noChangeVehicle}},
        {O::DeleteVehicle, T::OwnCompany, {Y, baseNoDelete, Y, baseNoDelete, Y, baseNoDelete, noDeleteVehicles, baseNoDelete}},
        {O::DeleteVehicle, T::Below, {Y, baseNoDelete, Y, baseNoDelete, noDeleteVehicle, baseNoDelete, noDeleteVehicles, baseNoDelete}},
        {O::DeleteVehicle, T::Beside, {Y, baseNoDelete, noDeleteVehicle, baseNoDelete, noDeleteVehicle, baseNoDelete, noDeleteVehicles, baseNoDelete}},
        {O::DeleteVehicle, T::Above, {Y, baseNoDelete, noDeleteVehicle, baseNoDelete, noDeleteVehicle, baseNoDelete, noDeleteVehicles, baseNoDelete}},
        {O::ListUsers, T::OwnCompany, {Y, Y, Y, Y, Y, Y, noUserList, noUserList}},
        {O::ListUsers, T::Below, {Y, Y, Y, Y, NL, NL, noUserList, noUserList}},
        {O::ListUsers, T::Beside, {Y, Y, NL, NL, NL, NL, noUserList, noUserList}},
        {O::ListUsers, T::Above, {Y, Y, NL, NL, NL, NL, noUserList, noUserList}},
        {O::ChangeUser, T::OwnRecord, {Y, Y, Y, Y, Y, Y, noEditUsers, noEditUsers}},
        // A manager of its own company alone never takes over one that manages those below.
        {O::ChangeUser, T::ManagerOfOwnCompany, {Y, Y, Y, Y, wider, wider, noEditUsers, noEditUsers}},
        {O::ChangeUser, T::OwnCompany, {Y, Y, Y, Y, Y, Y, noEditUsers, noEditUsers}},
        {O::ChangeUser, T::Below, {Y, Y, Y, Y, noChangeUser, noChangeUser, noEditUsers, noEditUsers}},
        {O::ChangeUser, T::Beside, {Y, Y, noChangeUser, noChangeUser, noChangeUser, noChangeUser, noEditUsers, noEditUsers}},
        {O::ChangeUser, T::Above, {Y, Y, noChangeUser, noChangeUser, noChangeUser, noChangeUser, noEditUsers, noEditUsers}},
        // Nobody sets or lifts the restriction on their own record; the restricted on nobody's.
        {O::ChangeOwnFlag, T::OwnRecord, {ownFlag, ownFlag, ownFlag, ownFlag, ownFlag, ownFlag, noEditUsers, noEditUsers}},
        {O::LiftRestriction, T::OwnCompany, {Y, flag, Y, flag, Y, flag, noEditUsers, noEditUsers}},
        {O::AddUnrestricted, T::OwnCompany, {Y, flag, Y, flag, Y, flag, noEditUsers, noEditUsers}},
        {O::AddUser, T::OwnCompany, {Y, Y, Y, Y, Y, Y, noEditUsers, noEditUsers}},
        {O::AddUser, T::Below, {Y, Y, Y, Y, userWhere3, userWhere3, noEditUsers, noEditUsers}},
        {O::AddUser, T::Beside, {Y, Y, userWhere2, userWhere2, userWhere3, userWhere3, noEditUsers, noEditUsers}},
        {O::AddUser, T::Above, {Y, Y, userWhere2, userWhere2, userWhere3, userWhere3, noEditUsers, noEditUsers}},
        {O::DeleteUser, T::OwnRecord, {deleteSelf, deleteSelf, deleteSelf, deleteSelf, deleteSelf, deleteSelf, noDeleteUsers, noDeleteUsers}},
        {O::DeleteUser, T::ManagerOfOwnCompany, {Y, Y, Y, Y, widerDelete, widerDelete, noDeleteUsers, noDeleteUsers}},
        {O::DeleteUser, T::OwnCompany, {Y, Y, Y, Y, Y, Y, noDeleteUsers, noDeleteUsers}},
        {O::DeleteUser, T::Below, {Y, Y, Y, Y, noDeleteUser, noDeleteUser, noDeleteUsers, noDeleteUsers}},
        {O::DeleteUser, T::Beside, {Y, Y, noDeleteUser, noDeleteUser, noDeleteUser, noDeleteUser, noDeleteUsers, noDeleteUsers}},
        {O::DeleteUser, T::Above, {Y, Y, noDeleteUser, noDeleteUser, noDeleteUser, noDeleteUser, noDeleteUsers, noDeleteUsers}},
        {O::SaveFence, T::None, {Y, Y, Y, Y, Y, Y, noFences, noFences}},
        {O::SaveAnnotation, T::None, {Y, Y, Y, Y, Y, Y, noAnnotations, noAnnotations}},
        // Commands on the link: monitoring users command what they see.
        {O::Locate, T::OwnCompany, {Y, Y, Y, Y, Y, Y, Y, Y}},
        {O::Locate, T::Below, {Y, Y, Y, Y, noCommand, noCommand, Y, Y}},
        {O::Locate, T::Beside, {Y, Y, noCommand, noCommand, noCommand, noCommand, noCommand, noCommand}},
        {O::Locate, T::Above, {Y, Y, noCommand, noCommand, noCommand, noCommand, noCommand, noCommand}},
        {O::Photo, T::Below, {Y, Y, Y, Y, noCommand, noCommand, Y, Y}},
        {O::Photo, T::Beside, {Y, Y, noCommand, noCommand, noCommand, noCommand, noCommand, noCommand}},
        {O::Message, T::OwnCompany, {Y, Y, Y, Y, Y, Y, Y, Y}},
        {O::Message, T::Above, {Y, Y, noCommand, noCommand, noCommand, noCommand, noCommand, noCommand}},
        {O::QueryParameters, T::Below, {Y, Y, Y, Y, noCommand, noCommand, Y, Y}},
        {O::QueryParameters, T::Beside, {Y, Y, noCommand, noCommand, noCommand, noCommand, noCommand, noCommand}},
    };

    // The tree, made as an administrator does, so that the link server follows it.
    const int serial = ++s_serial;
    // Makes a company through U001 as admin, with fid 0 for a new one, and returns the new id from
    // the answer. Every name carries this table's serial, so it is new in the shared store.
    const auto addCompany = [&](const QString &name, int parent) {
        const Reply r = readReply(upload(document(QStringLiteral("U001"),
                                                  element(QStringLiteral("fid"), QStringLiteral("0"))
                                                      + element(QStringLiteral("pid"), QString::number(parent))
                                                      + element(QStringLiteral("companyname"), name))));
        EXPECT_EQ(r.resultCode, QStringLiteral("1")) << r.msg.toStdString();
        return r.fid.toInt();
    };
    // ManagerOfOwnCompany maps to the own company as well, so the user cases aimed at that manager
    // name the caller's company. None has no entry.
    std::map<Target, int> company;
    // The tree: 上级 at the top, 本单位 under it, 下级 under 本单位, and 旁单位 beside 本单位 under 上级.
    company[T::Above] = addCompany(QStringLiteral("上级%1").arg(serial), 0);
    company[T::OwnCompany] = addCompany(QStringLiteral("本单位%1").arg(serial), company[T::Above]);
    company[T::ManagerOfOwnCompany] = company[T::OwnCompany];
    company[T::Below] = addCompany(QStringLiteral("下级%1").arg(serial), company[T::OwnCompany]);
    company[T::Beside] = addCompany(QStringLiteral("旁单位%1").arg(serial), company[T::Above]);
    struct Made
    {
        int id;
        QString terminal;
    };
    // Vehicles for the table are uploaded rather than made in the store, so the link server and
    // the simulator take them in and the link commands find their terminals. fields[3] of the form
    // is the terminal.
    const auto addVehicleOnLink = [&](int companyId) {
        VehicleForm f(companyId, nextPlate(), nextTerminal());
        const Reply r = readReply(upload(f.upload()));
        EXPECT_EQ(r.resultCode, QStringLiteral("1")) << r.msg.toStdString();
        return Made{r.fid.toInt(), f.fields[3].second};
    };
    std::map<Target, Made> vehicle;
    // One vehicle in each of the four companies.
    for (Target t : {T::OwnCompany, T::Below, T::Beside, T::Above})
        vehicle[t] = addVehicleOnLink(company[t]);
    // Users saved straight into the store with the password pass-<name>, which is recorded for
    // login(); returns the id the store gave.
    const auto addUser = [&](const QString &name, int role, int companyId, int editFlag) {
        Store::UserRecord u;
        u.name = name;
        u.role = role;
        u.companyId = companyId;
        u.editFlag = editFlag;
        EXPECT_EQ(store().saveUser(&u, QStringLiteral("pass-") + name, std::nullopt), Store::UserChange::Saved);
        s_passwords.insert(name, QStringLiteral("pass-") + name);
        return u.id;
    };
    QString callerName[kCallers];
    int callerId[kCallers];
    std::unique_ptr<LinkClient> links[kCallers];
    // Each caller sits in the own company and is logged in on a link client of its own. The client
    // stays connected for the whole table, since the link commands are sent through it.
    for (int i = 0; i < kCallers; ++i) {
        // Caller names join the caller's label and the serial with an x, for example r2f1x4 for
        // serial 4.
        callerName[i] = QStringLiteral("%1x%2").arg(QLatin1String(callers[i].name)).arg(serial);
        callerId[i] = addUser(callerName[i], callers[i].role, company[T::OwnCompany], callers[i].editFlag);
        links[i] = std::make_unique<LinkClient>();
        login(*links[i], callerName[i]);
    }
    // A fresh user to act on, so that every case starts from the same record.
    const auto freshUser = [&](Target t, int editFlag = 0) {
        // A new user for each case that acts on one, in the target's company: role 2 for
        // ManagerOfOwnCompany and role 0 otherwise. LiftRestriction passes edit flag 1, so
        // clearing the flag is a real change.
        return addUser(QStringLiteral("t%1").arg(++s_serial), t == T::ManagerOfOwnCompany ? 2 : 0, company[t],
                       editFlag);
    };
    // A user form that sends the stored record back unchanged, with the mask as its password.
    const auto userForm = [&](int id) {
        const Store::UserRecord old = store().userRecord(id).value();
        UserForm f;
        f.id = QString::number(id);
        f.nm = old.name;
        f.mm = QStringLiteral("******");
        f.dw = QString::number(old.companyId);
        f.lv = QString::number(old.role);
        f.fedit = QString::number(old.editFlag);
        return f;
    };
    // The outcome of a link command: the refusal names the terminal, and an unknown command sent
    // after it marks where the answers to this command end.
    const auto command = [&](LinkClient &link, const QString &line, const QString &terminal) {
        // Sends the command and then an unknown one, and reads up to the refusal of the unknown
        // command, so every line before it answers the first. Only the first SS_INVALID_CMD line
        // naming the terminal counts. A line holding the vehicle refusal gives that message, any
        // other gives the whole line so a failure shows it, and none gives the empty string of a
        // permitted cell. A timeout gives "no answer".
        link.send(line);
        link.send(QStringLiteral("CS_ENDOFCASE"));
        QStringList passed;
        if (!link.waitFor(QStringLiteral("SS_INVALID_CMD 未知命令:CS_ENDOFCASE"), 5000, &passed))
            return QStringLiteral("no answer");
        for (const QString &l : passed)
            if (l.startsWith(QLatin1String("SS_INVALID_CMD")) && l.contains(terminal))
                return l.contains(QString::fromUtf16(noCommand)) ? QString::fromUtf16(noCommand) : l;
        return QString();
    };

    for (const Row &row : table) {
        for (int i = 0; i < kCallers; ++i) {
            const QString who = callerName[i];
            const QString what = QStringLiteral("op %1 target %2 caller %3")
                                     .arg(int(row.op))
                                     .arg(int(row.target))
                                     .arg(QLatin1String(callers[i].name));
            // The expected cell as a QString: empty for Y, "-" for NL, and the message otherwise.
            const QString expected = QString::fromUtf16(row.outcome[i]);
            // None has no company, so 0 is used; the fence and annotation cases do not read it.
            const int companyId = company.count(row.target) ? company.at(row.target) : 0;
            QString got;
            // A refusal gives its message and a success gives the empty string, which matches Y in
            // the table.
            const auto outcomeOf = [&](const Reply &r) {
                return r.resultCode == QStringLiteral("0") ? r.msg : QString();
            };
            switch (row.op) {
            case Op::ReadCompany:
                // Q003 reads one company.
                got = outcomeOf(readReply(query(QStringLiteral("Q003"), QStringLiteral("&fid=%1").arg(companyId), who)));
                break;
            case Op::ChangeCompany: {
                // Resends the stored company with its own parent and name and a manager name of
                // this caller, so that field is the only change.
                const Store::Company c = store().company(companyId).value();
                got = outcomeOf(readReply(upload(
                    document(QStringLiteral("U001"),
                             element(QStringLiteral("fid"), QString::number(c.id))
                                 + element(QStringLiteral("pid"), QString::number(c.parent))
                                 + element(QStringLiteral("companyname"), c.name)
                                 + element(QStringLiteral("manager"), QStringLiteral("经理%1").arg(i))),
                    who)));
                break;
            }
            case Op::AddCompany:
                // A new company under the target, named through s_serial.
                got = outcomeOf(readReply(
                    upload(document(QStringLiteral("U001"),
                                    element(QStringLiteral("fid"), QStringLiteral("0"))
                                        + element(QStringLiteral("pid"), QString::number(companyId))
                                        + element(QStringLiteral("companyname"),
                                                  QStringLiteral("新单位%1").arg(++s_serial))),
                           who)));
                break;
            case Op::DeleteCompany: {
                // Each case deletes a fresh empty company under the target, made as admin, so a
                // success removes nothing the table still needs. The company must still exist
                // exactly when the delete was refused.
                const int fresh = addCompany(QStringLiteral("空单位%1").arg(++s_serial), companyId);
                got = outcomeOf(readReply(upload(fidDocument(QStringLiteral("U006"), QString::number(fresh)), who)));
                EXPECT_EQ(store().company(fresh).has_value(), !got.isEmpty()) << what.toStdString();
                break;
            }
            case Op::ReadVehicle:
                // Reads the table's vehicle in the target company.
                got = outcomeOf(readReply(q004(vehicle[row.target].id, who)));
                break;
            case Op::AddVehicle: {
                VehicleForm f(companyId, nextPlate(), nextTerminal());
                got = outcomeOf(readReply(upload(f.upload(), who)));
                break;
            }
            case Op::ChangeVehicle: {
                // Sends the vehicle back as stored, with a driver name of this caller.
                VehicleForm f = formOf(vehicle[row.target].id);
                f.set(QStringLiteral("drivername"), QStringLiteral("司机%1").arg(i));
                got = outcomeOf(readReply(upload(f.upload(), who)));
                break;
            }
            case Op::DeleteVehicle: {
                // A fresh vehicle made in the store for each case, so a success removes nothing
                // that later cells use.
                const int fresh = addVehicle(companyId);
                got = outcomeOf(readReply(upload(fidDocument(QStringLiteral("U005"), QString::number(fresh)), who)));
                EXPECT_EQ(store().vehicleRecord(fresh).has_value(), !got.isEmpty()) << what.toStdString();
                break;
            }
            case Op::ListUsers: {
                // A fresh user in the target company is made before listing, and a permitted list
                // without its id becomes "-". elementsByTagName searches the whole answer for id
                // elements.
                const int target = freshUser(row.target);
                const Reply r = readReply(query(QStringLiteral("Q005"), QString(), who));
                got = outcomeOf(r);
                if (got.isEmpty()) {
                    bool listed = false;
                    const QDomNodeList ids = r.root.elementsByTagName(QStringLiteral("id"));
                    for (int k = 0; k < ids.size(); ++k)
                        listed = listed || ids.at(k).toElement().text().toInt() == target;
                    got = listed ? QString() : QStringLiteral("-");
                }
                break;
            }
            case Op::ChangeUser:
            case Op::ChangeOwnFlag:
            case Op::LiftRestriction: {
                // OwnRecord edits the caller's own user, and the other targets edit a fresh one.
                // Each edit sets a contact of this caller.
                const int target = row.target == T::OwnRecord ? callerId[i]
                                                              : freshUser(row.target, row.op == Op::LiftRestriction);
                UserForm f = userForm(target);
                f.xm = QStringLiteral("联系人%1").arg(i);
                // ChangeOwnFlag flips the caller's edit flag, and LiftRestriction clears a flag
                // that was 1.
                if (row.op == Op::ChangeOwnFlag)
                    f.fedit = QString::number(1 - callers[i].editFlag);
                if (row.op == Op::LiftRestriction)
                    f.fedit = QStringLiteral("0");
                const QString before = dumpUsers(store().userRecords());
                const Reply r = readReply(upload(f.upload(), who));
                got = outcomeOf(r);
                // On success, the contact and edit flag must be stored as sent. The operation log,
                // within ten minutes either side of now, must also hold a U003 entry by the caller
                // whose detail contains ":" + name + ",".
                if (got.isEmpty()) {
                    const Store::UserRecord saved = store().userRecord(target).value();
                    EXPECT_EQ(saved.contact, f.xm) << what.toStdString();
                    EXPECT_EQ(QString::number(saved.editFlag), f.fedit) << what.toStdString();
                    // Saving one's own record leaves one logged in and named in the log.
                    bool logged = false;
                    store().opLog(QDateTime::currentDateTime().addSecs(-600),
                                  QDateTime::currentDateTime().addSecs(600), who,
                                  [&](const Store::OpLogEntry &e) {
                                      logged = logged
                                               || (e.action == QStringLiteral("U003")
                                                   && e.detail.contains(QStringLiteral(":") + f.nm + QLatin1Char(',')));
                                      return true;
                                  });
                    EXPECT_TRUE(logged) << what.toStdString();
                } else {
                    // A refusal must leave every user record as it was.
                    EXPECT_EQ(dumpUsers(store().userRecords()), before) << what.toStdString();
                }
                break;
            }
            case Op::AddUser:
            // A new role-0 user in the target company: AddUser sends edit flag 1, and
            // AddUnrestricted sends flag 0, which the restricted callers are refused.
            case Op::AddUnrestricted: {
                UserForm f;
                f.nm = QStringLiteral("n%1").arg(++s_serial);
                f.dw = QString::number(companyId);
                f.lv = QStringLiteral("0");
                f.fedit = row.op == Op::AddUser ? QStringLiteral("1") : QStringLiteral("0");
                got = outcomeOf(readReply(upload(f.upload(), who)));
                break;
            }
            case Op::DeleteUser: {
                // Deletes the caller itself for OwnRecord and a fresh user otherwise; the user
                // must still exist exactly when the delete was refused.
                const int target = row.target == T::OwnRecord ? callerId[i] : freshUser(row.target);
                got = outcomeOf(readReply(upload(fidDocument(QStringLiteral("U004"), QString::number(target)), who)));
                EXPECT_EQ(store().userRecord(target).has_value(), !got.isEmpty()) << what.toStdString();
                break;
            }
            case Op::SaveFence:
                // A new fence (areaid 0) named through s_serial, with fixed geometry and alarm
                // type.
                got = outcomeOf(readReply(upload(
                    document(QStringLiteral("U021"),
                             QStringLiteral("<row>") + element(QStringLiteral("areaid"), QStringLiteral("0"))
                                 + element(QStringLiteral("areaname"), QStringLiteral("围栏%1").arg(++s_serial))
                                 + element(QStringLiteral("areatype"), QStringLiteral("0"))
                                 + element(QStringLiteral("points"), QStringLiteral("113.70,34.70;113.80,34.80"))
                                 + element(QStringLiteral("alarmtype"), QStringLiteral("8"))
                                 + QStringLiteral("</row>")),
                    who)));
                break;
            case Op::SaveAnnotation:
                // A new annotation at a fixed point, named through s_serial.
                got = outcomeOf(readReply(
                    upload(document(QStringLiteral("UT003"),
                                    element(QStringLiteral("fname"), QStringLiteral("站%1").arg(++s_serial))
                                        + element(QStringLiteral("fpoint"), QStringLiteral("113.6,34.7"))),
                           who)));
                break;
            case Op::Locate:
            case Op::Photo:
            case Op::Message:
            case Op::QueryParameters: {
                // Builds the command of the row: CS_GETDISTANCE to locate, CS_GETPIC with two more
                // arguments for a photo, CS_GPRSMSG with a text for a message, and CS_QUERYPAR for
                // the parameters.
                const QString terminal = vehicle[row.target].terminal;
                const QString line = row.op == Op::Locate  ? QStringLiteral("CS_GETDISTANCE ") + terminal
                                     : row.op == Op::Photo ? QStringLiteral("CS_GETPIC %1,1,0").arg(terminal)
                                     : row.op == Op::Message
                                         ? QStringLiteral("CS_GPRSMSG %1,请回场").arg(terminal)
                                         : QStringLiteral("CS_QUERYPAR ") + terminal;
                // Sent on the caller's own connection, so the server judges it by that caller's
                // login.
                got = command(*links[i], line, terminal);
                break;
            }
            }
            // A failure names the operation and target as numbers and the caller by its label.
            EXPECT_EQ(got, expected) << what.toStdString();
        }
    }
}

TEST_F(AdminTest, VehicleSetTakesEffectAtTheNextLogin)
{
    const int passenger = idOf(QStringLiteral("客运一车队"));
    // Three vehicles made in the store, one in each of three departments.
    const int a = addVehicle(passenger);
    const int b = addVehicle(idOf(QStringLiteral("危险品运输车队")));
    const int c = addVehicle(idOf(QStringLiteral("城郊公交二车队")));
    // The vehicles were made in the store directly: the fleet takes them in now.
    for (int id : {a, b, c})
        link().vehicleSaved(id);
    // The set is sent with leading and trailing commas, ",a,b,", and must still be read as a and
    // b.
    UserForm form;
    form.nm = QStringLiteral("setuser");
    form.mm = QStringLiteral("set-pw-1");
    form.dw = QString::number(passenger);
    form.cids = QStringLiteral(",%1,%2,").arg(a).arg(b);
    const Reply created = readReply(upload(form.upload()));
    ASSERT_EQ(created.resultCode, QStringLiteral("1")) << created.msg.toStdString();
    // Recorded so that login() can find the password.
    s_passwords.insert(QStringLiteral("setuser"), QStringLiteral("set-pw-1"));
    // Q006 answers the set as plain ids joined by commas, with no envelope.
    EXPECT_EQ(query(QStringLiteral("Q006"), QStringLiteral("&key=") + created.fid),
              QByteArray::number(a) + ',' + QByteArray::number(b));

    LinkClient first;
    // The first login lists exactly the vehicles of the set, not those of the department.
    EXPECT_EQ(listedVehicles(login(first, QStringLiteral("setuser"))), (QSet<int>{a, b}));

    // The set changes: this console keeps its list, the next login gets the new one.
    form.id = created.fid;
    // The mask keeps the password, and the set becomes c alone. The connection first stays open
    // and is not read again.
    form.mm = QStringLiteral("******");
    form.cids = QStringLiteral(",%1").arg(c);
    ASSERT_EQ(readReply(upload(form.upload())).resultCode, QStringLiteral("1"));
    EXPECT_EQ(query(QStringLiteral("Q006"), QStringLiteral("&key=") + created.fid), QByteArray::number(c));
    LinkClient second;
    EXPECT_EQ(listedVehicles(login(second, QStringLiteral("setuser"))), (QSet<int>{c}));
    // An empty set: the company's vehicles (and those below it).
    form.cids = QString();
    // With the set cleared, the passenger department's vehicles are listed: a appears, while b and
    // c, of other departments, do not.
    ASSERT_EQ(readReply(upload(form.upload())).resultCode, QStringLiteral("1"));
    LinkClient third;
    const QSet<int> byCompany = listedVehicles(login(third, QStringLiteral("setuser")));
    EXPECT_TRUE(byCompany.contains(a));
    EXPECT_FALSE(byCompany.contains(b));
    EXPECT_FALSE(byCompany.contains(c));
    // Every vehicle listed must belong to the passenger department itself.
    for (int id : byCompany)
        EXPECT_EQ(store().vehicle(id)->companyId, passenger);

    // Q006 of a user the caller does not manage, or of nobody, is empty; a company monitor
    // sees only the vehicles it manages.
    form.cids = QStringLiteral(",%1,%2").arg(a).arg(b);
    ASSERT_EQ(readReply(upload(form.upload())).resultCode, QStringLiteral("1"));
    // The set goes back to a and b. dispatch manages the passenger side only, so its Q006 shows a
    // but not b. mon gets an empty answer, as does admin for an id that names no user.
    EXPECT_EQ(
        query(QStringLiteral("Q006"), QStringLiteral("&key=") + created.fid, QStringLiteral("dispatch")),
        QByteArray::number(a));
    EXPECT_EQ(query(QStringLiteral("Q006"), QStringLiteral("&key=") + created.fid, QStringLiteral("mon")),
              QByteArray());
    EXPECT_EQ(query(QStringLiteral("Q006"), QStringLiteral("&key=999999")), QByteArray());
    // A company monitor saving the set keeps the vehicles it cannot see.
    form.cids = QString();
    // dispatch saves an empty set: a goes, and b, which dispatch cannot see, must stay.
    ASSERT_EQ(readReply(upload(form.upload(), QStringLiteral("dispatch"))).resultCode, QStringLiteral("1"));
    EXPECT_EQ(store().userVehicleIds(created.fid.toInt()), QVector<int>{b});
}

TEST_F(AdminTest, TheFleetFollowsVehicleChangesOnTheLink)
{
    const int passenger = idOf(QStringLiteral("客运一车队"));
    const int freight = idOf(QStringLiteral("危险品运输车队"));
    // Three consoles: admin sees everything, dispatch the passenger side, and mon the freight
    // side.
    LinkClient admin, manager, freightUser;
    login(admin, QStringLiteral("admin"));
    login(manager, QStringLiteral("dispatch"));
    login(freightUser, QStringLiteral("mon"));
    // A fence watched by the vehicle, to see that retiring its terminal leaves the fences sound.
    Fencing::Fence fence;
    // A fence saved in the store and handed to the simulator directly; it is removed from the
    // simulator at the end of the test.
    fence.name = QStringLiteral("测试围栏");
    fence.areaType = 1;
    fence.points = QStringLiteral("500;113.65,34.76");
    fence.alarmType = 40;
    fence.id = store().saveFence(fence);
    ASSERT_GT(fence.id, 0);
    s_server->server->simulator().setFence(fence);

    // Added: its vehicle line first, then its reports, to the consoles that see it.
    const QString terminal = nextTerminal();
    VehicleForm form(passenger, nextPlate(), terminal);
    const Reply added = readReply(upload(form.upload()));
    ASSERT_EQ(added.resultCode, QStringLiteral("1")) << added.msg.toStdString();
    const int id = added.fid.toInt();
    // The start of the vehicle line: department id, parent company id, department name, vehicle
    // id, plate, sim and terminal. The whole line has 25 comma-separated fields.
    const QString prefix = QStringLiteral("CS_INFO %1,%2,客运一车队,%3,%4,%5,%6,")
                               .arg(passenger)
                               .arg(idOf(QStringLiteral("中原客运公司")))
                               .arg(id)
                               .arg(form.fields[1].second, form.fields[2].second, terminal);
    // admin and dispatch must each get the new vehicle's line and then a position report whose
    // first field is the plate and whose second is the terminal.
    for (LinkClient *c : {&admin, &manager}) {
        const auto line = c->waitFor(QStringLiteral("CS_INFO "));
        ASSERT_TRUE(line.has_value());
        EXPECT_TRUE(line->startsWith(prefix)) << line->toStdString();
        EXPECT_EQ(line->split(QLatin1Char(',')).size(), 25);
        const auto report =
            c->waitFor(QStringLiteral("SS_GPSPOS ") + form.fields[1].second + QLatin1Char(','));
        ASSERT_TRUE(report.has_value());
        EXPECT_EQ(report->split(QLatin1Char(',')).value(1), terminal);
    }
    // mon must see no vehicle line within a second.
    EXPECT_FALSE(freightUser.waitFor(QStringLiteral("CS_INFO "), 1000).has_value());
    // The simulator slot given to the new terminal, kept to follow the vehicle through the
    // renumbering and the delete.
    const int index = s_server->server->simulator().indexOf(terminal);
    ASSERT_GE(index, 0);
    EXPECT_EQ(s_server->server->simulator().terminals()[index].vehicleId, id);
    // Assigns the fence to the terminal over the link; an SC_REPLAY naming the terminal confirms
    // it.
    admin.send(QStringLiteral("CS_SETAREAS %1,0,%2;").arg(terminal).arg(fence.id));
    ASSERT_TRUE(admin.waitFor(QStringLiteral("SC_REPLAY ") + terminal).has_value());

    // Moved to the freight department with a new terminal number: the freight console gets the
    // line and the reports under the new number; the manager's console no longer gets them.
    const QString moved = nextTerminal();
    // The same form sent as a change: a new department and a new terminal, with plate and sim
    // unchanged.
    form.fid = added.fid;
    form.set(QStringLiteral("pid"), QString::number(freight)).set(QStringLiteral("gpsno"), moved);
    ASSERT_EQ(readReply(upload(form.upload())).resultCode, QStringLiteral("1"));
    // A report sent to the manager before the move may still wait unread: what its console
    // gets up to the answer of a request made now was on its way before.
    manager.send(QStringLiteral("CS_GETLOGINUSER"));
    ASSERT_TRUE(manager.waitFor(QStringLiteral("SC_LOGINUSERINFOEND")).has_value());
    // The freight console gets the vehicle line with the same id and the new terminal in its
    // seventh field.
    const auto line = freightUser.waitFor(QStringLiteral("CS_INFO "));
    ASSERT_TRUE(line.has_value());
    EXPECT_EQ(line->split(QLatin1Char(',')).value(3).toInt(), id);
    EXPECT_EQ(line->split(QLatin1Char(',')).value(6), moved);
    // The simulator keeps the slot and renames it: the old number finds nothing, and the new one
    // finds the same index.
    EXPECT_EQ(s_server->server->simulator().indexOf(terminal), -1);
    EXPECT_EQ(s_server->server->simulator().indexOf(moved), index);
    // A locate on the new number makes a report that must reach the freight console; none may
    // reach the manager's within one and a half seconds.
    admin.send(QStringLiteral("CS_GETDISTANCE ") + moved);
    const auto report =
        freightUser.waitFor(QStringLiteral("SS_GPSPOS ") + form.fields[1].second + QLatin1Char(','));
    ASSERT_TRUE(report.has_value());
    EXPECT_EQ(report->split(QLatin1Char(',')).value(1), moved);
    EXPECT_FALSE(
        manager.waitFor(QStringLiteral("SS_GPSPOS ") + form.fields[1].second + QLatin1Char(','), 1500)
            .has_value());
    // The old terminal number names nothing any more.
    admin.send(QStringLiteral("CS_GETDISTANCE ") + terminal);
    // The old number is refused like any unknown terminal.
    EXPECT_TRUE(admin.waitFor(QStringLiteral("SS_INVALID_CMD CS_GETDISTANCE,")).has_value());

    // Deleted: no more reports, commands refused, the history stays, the fence goes on.
    ASSERT_TRUE(s_server->server->flushHistory());
    // The history was flushed just before, so the positions reported under the vehicle id are in
    // the store when the vehicle is deleted.
    const Reply removed = readReply(upload(fidDocument(QStringLiteral("U005"), added.fid)));
    ASSERT_EQ(removed.resultCode, QStringLiteral("1")) << removed.msg.toStdString();
    EXPECT_EQ(removed.msg, QStringLiteral("删除成功"));
    // Deleting retires the terminal in its slot and clears its fence watches. The new number then
    // finds nothing, and no fence assignment in the store names the vehicle.
    EXPECT_TRUE(s_server->server->simulator().terminals()[index].retired);
    EXPECT_TRUE(s_server->server->simulator().terminals()[index].watches.isEmpty());
    EXPECT_EQ(s_server->server->simulator().indexOf(moved), -1);
    for (const auto &[fenceId, vehicleId] : store().fenceAssignments())
        EXPECT_NE(vehicleId, id);
    // At least two positions from a day either side of now must remain under the deleted vehicle's
    // id; 1000 caps how many are read.
    int positions = 0;
    store().positions(id, QDateTime::currentDateTime().addDays(-1), QDateTime::currentDateTime().addDays(1),
                      1000, [&](const Store::Position &) { ++positions; });
    EXPECT_GE(positions, 2);
    admin.send(QStringLiteral("CS_GETDISTANCE ") + moved);
    EXPECT_TRUE(admin.waitFor(QStringLiteral("SS_INVALID_CMD CS_GETDISTANCE,")).has_value());
    // The whole fleet reports (and evaluates its fences) without the retired terminal.
    QVector<int> reported;
    // Records the slot index of every report while the simulator advances to an hour past now.
    // More than ten reports must arrive, none from the retired slot, and admin's vehicle list must
    // no longer name the terminal.
    const QMetaObject::Connection watch = QObject::connect(
        &s_server->server->simulator(), &Simulator::reported, [&](const QVector<Simulator::Report> &reports) {
            for (const Simulator::Report &r : reports)
                reported.append(r.index);
        });
    s_server->server->simulator().advance(QDateTime::currentMSecsSinceEpoch() + 3600 * 1000);
    QObject::disconnect(watch);
    EXPECT_GT(reported.size(), 10);
    EXPECT_FALSE(reported.contains(index));
    EXPECT_FALSE(link()
                     .vehicleListLines(store().findUser(QStringLiteral("admin"))->first)
                     .join('\n')
                     .contains(moved.toLatin1()));

    // A vehicle added next takes a new slot and a new id; the removed vehicle's history is not its own.
    VehicleForm next(passenger, nextPlate(), nextTerminal());
    // A new vehicle gets a larger id than the deleted one and the simulator's last slot, so the
    // retired slot is not given out again.
    const Reply again = readReply(upload(next.upload()));
    ASSERT_EQ(again.resultCode, QStringLiteral("1"));
    EXPECT_GT(again.fid.toInt(), id);
    EXPECT_EQ(s_server->server->simulator().indexOf(next.fields[3].second),
              int(s_server->server->simulator().terminals().size()) - 1);
    // Takes the test's fence out of the shared server's simulator.
    s_server->server->simulator().removeFence(fence.id);
}

TEST_F(AdminTest, MacAddressesAreCheckedNormalisedAndUnique)
{
    // Registers a MAC address for the passenger company and a person through UT001 on Upload_xy,
    // as the given user.
    const auto bind = [](const QString &mac, const QString &user = QStringLiteral("admin")) {
        return readReply(upload(
            document(QStringLiteral("UT001"), element(QStringLiteral("cname"), QStringLiteral("中原客运公司"))
                                                  + element(QStringLiteral("uname"), QStringLiteral("李强"))
                                                  + element(QStringLiteral("mac"), mac)),
            user, true));
    };
    // Each address is normalised to upper-case hex pairs joined by dashes, so dashes, colons or no
    // separators, with spaces around, are all accepted. Another spelling of an address already
    // registered counts as the same address. Mixed separators, non-hex digits and five groups are
    // refused, as are an empty value and a caller of role 0.
    struct Case
    {
        QString mac;
        const char *user;
        QString code;
        QString msg;
    } cases[] = {
        {QStringLiteral("00-1a-2B-3c-4D-5e"), "admin", QStringLiteral("1"),
         QStringLiteral("MAC地址00-1A-2B-3C-4D-5E登记成功")},
        {QStringLiteral("00:1A:2B:3C:4D:5F"), "dispatch", QStringLiteral("1"),
         QStringLiteral("MAC地址00-1A-2B-3C-4D-5F登记成功")},
        {QStringLiteral(" 001A2B3C4D60 "), "admin", QStringLiteral("1"),
         QStringLiteral("MAC地址00-1A-2B-3C-4D-60登记成功")},
        {QStringLiteral("00:1a:2b:3c:4d:5e"), "admin", QStringLiteral("0"),
         QStringLiteral("MAC地址00-1A-2B-3C-4D-5E已登记")},
        {QStringLiteral("00-1A:2B-3C-4D-5E"), "admin", QStringLiteral("0"),
         QStringLiteral("MAC地址格式错误（应为6组十六进制数，如00-1A-2B-3C-4D-5E）")},
        {QStringLiteral("GG-1A-2B-3C-4D-5E"), "admin", QStringLiteral("0"),
         QStringLiteral("MAC地址格式错误（应为6组十六进制数，如00-1A-2B-3C-4D-5E）")},
        {QStringLiteral("00-1A-2B-3C-4D"), "admin", QStringLiteral("0"),
         QStringLiteral("MAC地址格式错误（应为6组十六进制数，如00-1A-2B-3C-4D-5E）")},
        {QString(), "admin", QStringLiteral("0"), QStringLiteral("MAC地址不能为空")},
        {QStringLiteral("00-1A-2B-3C-4D-61"), "mon", QStringLiteral("0"),
         QStringLiteral("当前用户无权登记MAC地址")},
    };
    // Every case checks both the result code and the exact message, which for a success names the
    // normalised address.
    for (const Case &c : cases) {
        const Reply r = bind(c.mac, QString::fromLatin1(c.user));
        EXPECT_EQ(r.resultCode, c.code) << c.mac.toStdString();
        EXPECT_EQ(r.msg, c.msg) << c.mac.toStdString();
    }
    const QVector<QStringList> stored = store().macs();
    // The first three registrations, and no others, are stored in the order made, each with the
    // address, company, person and registering user.
    ASSERT_EQ(stored.size(), 3);
    EXPECT_EQ(stored[0], (QStringList{QStringLiteral("00-1A-2B-3C-4D-5E"), QStringLiteral("中原客运公司"),
                                      QStringLiteral("李强"), QStringLiteral("admin")}));
    EXPECT_EQ(stored[1].value(3), QStringLiteral("dispatch"));
}

TEST_F(AdminTest, AlarmTextsOnePerLineForAnyUser)
{
    for (const char *user : {"admin", "viewer", "mon"}) {
        // Q013 answers plain GBK text with one alarm kind per CRLF line, the same for each of
        // these users whatever their role.
        const QByteArray body = query(QStringLiteral("Q013"), QString(), QString::fromLatin1(user));
        const QStringList lines = Gbk::decode(body).split(QStringLiteral("\r\n"));
        // The lines must be exactly the simulator's alarm kinds, in its order.
        EXPECT_EQ(lines, Simulator::alarmKinds()) << user;
        // Every kind the consoles watch by default, and every kind the fleet raises.
        for (const QString &kind :
             QStringLiteral(
                 "超速报警,手动报警,断电报警,驶入报警,驶出报警,盗警,GPS天线短路报警,GPS天线开路报警")
                 .split(QLatin1Char(',')))
            EXPECT_TRUE(lines.contains(kind)) << kind.toStdString();
        for (const QString &kind : Simulator::demoAlarmKinds())
            EXPECT_TRUE(lines.contains(kind)) << kind.toStdString();
        EXPECT_TRUE(body.contains(Gbk::encode(QStringLiteral("超速报警"))));
    }
    // A wrong password is answered with the refusal envelope instead of the list.
    const Reply refused =
        readReply(httpCall(QUrl(base() + QStringLiteral("QueryServer?QueryNum=Q013&")
                                + credentials(QStringLiteral("admin"), QStringLiteral("wrong")))));
    EXPECT_EQ(refused.resultCode, QStringLiteral("0"));
}

// A company moved to another part of the tree takes its vehicles along on the link.
TEST_F(AdminTest, AMovedCompanyTakesItsVehiclesAlong)
{
    const int passengerCo = idOf(QStringLiteral("中原客运公司"));
    const int freightCo = idOf(QStringLiteral("中原货运公司"));
    // Saves the company 搬迁车队 under parent: as a new company when fid is empty, and as a change of
    // that company otherwise.
    const auto saveCompany = [](const QString &fid, int parent) {
        QString body = fid.isEmpty() ? QString() : element(QStringLiteral("fid"), fid);
        body += element(QStringLiteral("pid"), QString::number(parent))
                + element(QStringLiteral("companyname"), QStringLiteral("搬迁车队"));
        return readReply(upload(document(QStringLiteral("U001"), body)));
    };
    // A new department under the passenger company, with one vehicle uploaded into it.
    const Reply company = saveCompany(QString(), passengerCo);
    ASSERT_EQ(company.resultCode, QStringLiteral("1")) << company.msg.toStdString();
    const QString terminal = nextTerminal();
    VehicleForm form(company.fid.toInt(), nextPlate(), terminal);
    const Reply vehicle = readReply(upload(form.upload()));
    ASSERT_EQ(vehicle.resultCode, QStringLiteral("1")) << vehicle.msg.toStdString();

    LinkClient admin, manager, freightUser;
    login(admin, QStringLiteral("admin"));
    // Before the move, dispatch lists the vehicle and mon does not.
    EXPECT_TRUE(listedVehicles(login(manager, QStringLiteral("dispatch"))).contains(vehicle.fid.toInt()));
    EXPECT_FALSE(listedVehicles(login(freightUser, QStringLiteral("mon"))).contains(vehicle.fid.toInt()));

    ASSERT_EQ(saveCompany(company.fid, freightCo).resultCode, QStringLiteral("1"));
    // After the move, mon first gets the company line, exactly id, new parent and name with a
    // trailing comma, and then the vehicle's line under the moved company.
    EXPECT_EQ(freightUser.waitFor(QStringLiteral("CS_INFO ")).value_or(QString()),
              QStringLiteral("CS_INFO %1,%2,搬迁车队,").arg(company.fid).arg(freightCo));
    const auto line = freightUser.waitFor(QStringLiteral("CS_INFO "));
    ASSERT_TRUE(line.has_value());
    EXPECT_TRUE(line->startsWith(
        QStringLiteral("CS_INFO %1,%2,搬迁车队,%3,").arg(company.fid).arg(freightCo).arg(vehicle.fid)))
        << line->toStdString();
    // A locate makes a report that must reach mon and not dispatch.
    admin.send(QStringLiteral("CS_GETDISTANCE ") + terminal);
    const QString report = QStringLiteral("SS_GPSPOS ") + form.fields[1].second + QLatin1Char(',');
    EXPECT_TRUE(freightUser.waitFor(report).has_value());
    EXPECT_FALSE(manager.waitFor(report, 1500).has_value());
}

// The store cases, run on each engine that EngineTest and FLEET_INSTANTIATE_ENGINES provide;
// location, raw() and setSchemaVersion come from there.
class AdminStore : public EngineTest
{
};

TEST_P(AdminStore, MigrationFromVersion5DerivesRolesAndKeepsWhatUsersSee)
{
    {
        // The first open creates the store at the current schema.
        Store s(location);
        QString error;
        ASSERT_TRUE(s.open(&error)) << error.toStdString();
    }
    {
        QSqlDatabase d = raw();
        QSqlQuery q(d);
        // Drops two indexes, the MAC table and six user columns, then inserts three companies,
        // three vehicles, four users with levels 1, 2, 3 and 3, and one set holding vehicle 11 for
        // user 3.
        for (const char *sql :
             {"DROP INDEX alarms_open_by_vehicle", "DROP INDEX vehicles_by_company", "DROP TABLE mac_addresses",
              "ALTER TABLE users DROP COLUMN lv", "ALTER TABLE users DROP COLUMN xm",
              "ALTER TABLE users DROP COLUMN dh", "ALTER TABLE users DROP COLUMN ml",
              "ALTER TABLE users DROP COLUMN mo", "ALTER TABLE users DROP COLUMN sm",
              "INSERT INTO companies (id, parent_id, name) VALUES (1, 0, '集团'), (2, 1, '车队'), (3, 1, "
              "'其他')",
              "INSERT INTO vehicles (id, company_id, carno, gpsno) VALUES (10, 2, 'A', 't10'), (11, 3, 'B', "
              "'t11'), "
              "(12, 1, 'C', 't12')",
              "INSERT INTO users (id, name, password_hash, level, company_id) VALUES (1, 'a', 'x', 1, 1), "
              "(2, 'm', 'x', 2, 1), (3, 'o', 'x', 3, 2), (4, 'p', 'x', 3, 2)",
              "INSERT INTO user_vehicles (user_id, vehicle_id) VALUES (3, 11)"})
            ASSERT_TRUE(q.exec(QString::fromUtf8(sql))) << sql << " " << q.lastError().text().toStdString();
        // The query is finished before the version is written.
        q.finish();
        ASSERT_TRUE(setSchemaVersion(5));
    }

    Store s(location);
    QString error;
    // Opening the store again migrates it to the current version.
    ASSERT_TRUE(s.open(&error)) << error.toStdString();
    EXPECT_EQ(s.schemaVersion(), Store::kSchemaVersion);
    QVector<int> roles;
    for (const Store::UserRecord &u : s.userRecords())
        roles.append(u.role);
    // Roles derived from the old levels: level 1 gives role 1, level 2 gives role 2, and level 3
    // gives role 0.
    EXPECT_EQ(roles, (QVector<int>{1, 2, 0, 0}));
    // The user with a set keeps its company's vehicles through the set; the one without stays
    // without one.
    EXPECT_EQ(s.userVehicleIds(3), (QVector<int>{10, 11}));
    EXPECT_TRUE(s.userVehicleIds(4).isEmpty());
    // After the migration the MAC table exists again, so an address can be added.
    EXPECT_EQ(s.addMac(QStringLiteral("00-11-22-33-44-55"), QString(), QString(), QStringLiteral("a")),
              Store::MacChange::Saved);
}

// Runs the AdminStore cases once for each engine the macro instantiates.
FLEET_INSTANTIATE_ENGINES(AdminStore);
