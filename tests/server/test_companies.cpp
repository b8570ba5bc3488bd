// The company editor's services over real HTTP (Q003, U001, U006), who may use them, the
// store's migration that adds the company record, and the company line the link sends to the
// consoles after a change.
#include "pgcluster.h"
#include "serverfixture.h"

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

#include <algorithm>

namespace {

// Sends a GET, or a POST of an already encoded body, and returns the raw answer bytes. Waiting on
// the spy runs the event loop for up to 10 s. On a timeout the test records a failure and returns
// an empty array, which readReply then fails to parse. A refusal is also expected to come back
// with HTTP 200, because refusals travel in the resultCode element of the body.
QByteArray httpCall(const QUrl &url, const QByteArray &postBody = QByteArray(), bool post = false)
{
    QNetworkAccessManager nam;
    QNetworkRequest request(url);
    QNetworkReply *reply = nullptr;
    if (post) {
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("text/html;charset=GBK"));
        reply = nam.post(request, postBody);
    } else {
        reply = nam.get(request);
    }
    // The spy is attached after post or get returns. The reply only finishes from the event loop,
    // and wait() is what runs that loop, so finished cannot fire before the spy is there.
    QSignalSpy done(reply, &QNetworkReply::finished);
    if (!done.wait(10000)) {
        ADD_FAILURE() << "no HTTP answer from " << url.toString().toStdString();
        return QByteArray();
    }
    EXPECT_EQ(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
    const QByteArray body = reply->readAll();
    reply->deleteLater();
    return body;
}

// An element missing from the answer reads as an empty string. This is how
// BadSavesAreRefusedAndChangeNothing checks that a refusal carries no fid.
struct Reply
{
    QString resultCode, msg, fid, pid;
};

// The GBK bytes are decoded before parsing. The answer's root is lowercase root, while uploads use
// Root. Parse or tag failures are recorded but do not stop the test: a Reply of empty strings
// comes back, so the caller's own checks report as well.
Reply readReply(const QByteArray &body)
{
    QDomDocument doc;
    EXPECT_TRUE(doc.setContent(Gbk::decode(body))) << body.toStdString();
    const QDomElement root = doc.documentElement();
    EXPECT_EQ(root.tagName(), QStringLiteral("root"));
    return {root.firstChildElement(QStringLiteral("resultCode")).text(),
            root.firstChildElement(QStringLiteral("msg")).text(),
            root.firstChildElement(QStringLiteral("fid")).text(),
            root.firstChildElement(QStringLiteral("pid")).text()};
}

// & must be replaced first. If it were replaced later, the & inside &lt; and &gt; would be escaped
// a second time into &amp;lt;. This escaping lets names such as 客运<三>队 travel as character data.
QString element(const QString &name, const QString &value)
{
    QString v = value;
    v.replace(QLatin1Char('&'), QStringLiteral("&amp;"))
        .replace(QLatin1Char('<'), QStringLiteral("&lt;"))
        .replace(QLatin1Char('>'), QStringLiteral("&gt;"));
    return QLatin1Char('<') + name + QLatin1Char('>') + v + QStringLiteral("</") + name + QLatin1Char('>');
}

// The type element names the service: U001 for a save and U006 for a delete.
QString document(const QString &type, const QString &body)
{
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"GBK\"?><Root><head><type>") + type
           + QStringLiteral("</type></head><body>") + body + QStringLiteral("</body></Root>");
}

// The U001 document as the company window builds it: fid only for a saved company.
struct CompanyForm
{
    // Every text field has a default, so each test sets only the field it is about. fid and pid
    // start empty.
    QString fid, pid, companyname = QStringLiteral("客运二车队"), manager = QStringLiteral("李强"),
                      address = QStringLiteral("郑州市二七路8号"), tel = QStringLiteral("0371-66880000"),
                      mobile = QStringLiteral("13800000000"), remark = QStringLiteral("夜班");

    // When fid is empty the element is left out, and the service takes the document as a new
    // company. pid is always sent. SaveNewThenUpdateByItsId shows that an empty pid puts the
    // company at the top, and the answer's pid is then 0.
    QString upload() const
    {
        QString body;
        if (!fid.isEmpty())
            body += element(QStringLiteral("fid"), fid);
        body += element(QStringLiteral("pid"), pid) + element(QStringLiteral("companyname"), companyname)
                + element(QStringLiteral("manager"), manager) + element(QStringLiteral("address"), address)
                + element(QStringLiteral("tel"), tel) + element(QStringLiteral("mobile"), mobile)
                + element(QStringLiteral("remark"), remark);
        return document(QStringLiteral("U001"), body);
    }
};

// A delete names nothing but the company id.
QString deletion(const QString &fid)
{
    return document(QStringLiteral("U006"), element(QStringLiteral("fid"), fid));
}

// The company tree as text, to see whether a refused upload left it alone.
QString dump(const QVector<Store::Company> &companies)
{
    // Each company becomes id/parent/name followed by a semicolon. For example, a group with id 1
    // at the top dumps as "1/0/中原运输集团;". Comparing two dumps catches an insert, delete, rename or
    // move, but not a change to manager, address, tel, mobile or remark.
    QString out;
    for (const Store::Company &c : companies)
        out += QStringLiteral("%1/%2/%3;").arg(c.id).arg(c.parent).arg(c.name);
    return out;
}

// One server serves every test of the suite, so the store keeps whatever earlier tests saved.
// Tests therefore find companies by name and give the companies they add names that carry a serial
// number.
class CompanyTest : public ::testing::Test
{
protected:
    // Created once before the first test of the suite and deleted after the last.
    static void SetUpTestSuite() { s_server = new ServerUnderTest; }
    static void TearDownTestSuite()
    {
        delete s_server;
        s_server = nullptr;
    }

    static QString base()
    {
        // The services sit under /dbserver/ on the HTTP port the server chose.
        return QStringLiteral("http://127.0.0.1:%1/dbserver/").arg(s_server->server->httpPort());
    }
    static QString credentials(const QString &user)
    {
        // The user name and the fixture's password are each encrypted with Cipher and sent as hex
        // in the UserName and PassWord query parameters.
        const Cipher c;
        return QStringLiteral("UserName=") + c.EncryptHex(user).value() + QStringLiteral("&PassWord=")
               + c.EncryptHex(s_server->password(user)).value();
    }
    static QByteArray upload(const QString &doc, const QString &user = QStringLiteral("admin"))
    {
        // The document is GBK and percent encoded by EncodePostBody and posted to Upload, with the
        // credentials in the URL.
        return httpCall(QUrl(base() + QStringLiteral("Upload?") + credentials(user)), EncodePostBody(doc), true);
    }
    static QByteArray q003(const QString &fid, const QString &user = QStringLiteral("admin"))
    {
        // fid goes into the query string as written. The refusal cases "x" and an empty string
        // therefore reach the service unchanged.
        return httpCall(
            QUrl(base() + QStringLiteral("QueryServer?QueryNum=Q003&fid=") + fid + QLatin1Char('&') + credentials(user)));
    }
    static Store &store() { return s_server->server->store(); }
    // The demo companies by name.
    static int idOf(const QString &name)
    {
        // Names are unique only under one parent (BadSavesAreRefusedAndChangeNothing saves a
        // second 客运一车队 under another parent). This lookup returns the first match in the order
        // companies() lists them.
        for (const Store::Company &c : store().companies())
            if (c.name == name)
                return c.id;
        // -1 comes back on a miss. Later calls then send it as an id that does not exist.
        ADD_FAILURE() << "no company " << name.toStdString();
        return -1;
    }
    static QString id(const char16_t *name) { return QString::number(idOf(QString::fromUtf16(name))); }
    // An empty company made directly in the store.
    static int addEmpty(const QString &name, int parent)
    {
        // Saves straight into the store, with no HTTP and no rights check. saveCompany writes the
        // new id back into c, and that id is returned.
        Store::Company c;
        c.parent = parent;
        c.name = name;
        EXPECT_EQ(store().saveCompany(&c), Store::CompanyChange::Saved) << name.toStdString();
        return c.id;
    }

    static ServerUnderTest *s_server;
};
ServerUnderTest *CompanyTest::s_server = nullptr;

// Demo tree: 中原运输集团 (admin) > 中原客运公司 (dispatch, level 2) > 客运一车队;
// 中原运输集团 > 中原货运公司 > 危险品运输车队; 中原运输集团 > 城郊公交公司 > 城郊公交二车队
// (viewer, level 3). Vehicles belong to the three departments at the bottom.

} // namespace

TEST_F(CompanyTest, LoadReplyBytes)
{
    // The company is made in the store with markup characters in name and manager and an empty
    // mobile. The byte comparison below then checks escaping, empty elements and the order of
    // elements in the Q003 answer.
    Store::Company c;
    c.parent = idOf(QStringLiteral("中原客运公司"));
    c.name = QStringLiteral("客运<三>队");
    c.manager = QStringLiteral("王&芳");
    c.address = QStringLiteral("郑州市金水路1号");
    c.tel = QStringLiteral("0371-1");
    c.mobile = QString();
    c.remark = QStringLiteral("备注");
    ASSERT_EQ(store().saveCompany(&c), Store::CompanyChange::Saved);
    // The expected answer is built as text and then GBK encoded, so it must match byte for byte,
    // from the declaration through the element order. On success msg is present but empty, and pid
    // is the parent's id.
    const QByteArray expected = Gbk::encode(
        QStringLiteral("<?xml version=\"1.0\" encoding=\"GBK\"?><root><resultCode>1</resultCode><msg></msg>"
                       "<CompanyInfo><companyname>客运&lt;三&gt;队</companyname><manager>王&amp;芳</manager>"
                       "<address>郑州市金水路1号</address><tel>0371-1</tel><mobile></mobile><remark>备注</remark>"
                       "<pid>%1</pid></CompanyInfo></root>")
            .arg(c.parent));
    EXPECT_EQ(q003(QString::number(c.id)), expected);
    // A company at the top answers parent 0.
    EXPECT_TRUE(q003(id(u"中原运输集团")).contains("<pid>0</pid>"));

    // Unknown, negative, non-numeric and empty ids all get the same refusal.
    // WhoMayReadAddChangeAndDelete shows that a company the user may not see gets this same
    // message.
    for (const QString &fid : {QStringLiteral("99999"), QStringLiteral("-1"), QStringLiteral("x"), QString()}) {
        const Reply r = readReply(q003(fid));
        EXPECT_EQ(r.resultCode, QStringLiteral("0")) << fid.toStdString();
        EXPECT_EQ(r.msg, QStringLiteral("单位不存在或无权查看")) << fid.toStdString();
    }
}

TEST_F(CompanyTest, SaveNewThenUpdateByItsId)
{
    // There is no fid, so this is a new save. The answer returns the new id and the parent as it
    // was sent.
    CompanyForm form;
    form.companyname = QStringLiteral("郑州东站车队");
    form.pid = id(u"中原客运公司");
    const QByteArray bytes = upload(form.upload());
    const Reply first = readReply(bytes);
    ASSERT_EQ(first.resultCode, QStringLiteral("1")) << first.msg.toStdString();
    const int fid = first.fid.toInt();
    ASSERT_GT(fid, 0);
    // A successful save answers with msg, fid and pid and nothing more.
    EXPECT_EQ(bytes, Gbk::encode(QStringLiteral("<?xml version=\"1.0\" encoding=\"GBK\"?><root><resultCode>1"
                                                "</resultCode><msg>保存成功</msg><fid>%1</fid><pid>%2</pid></root>")
                                     .arg(fid)
                                     .arg(form.pid)));
    auto stored = store().company(fid);
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->name, QStringLiteral("郑州东站车队"));
    EXPECT_EQ(stored->parent, form.pid.toInt());
    EXPECT_EQ(stored->manager, QStringLiteral("李强"));
    EXPECT_EQ(stored->remark, QStringLiteral("夜班"));

    // Saved again with its id: the same company changes, values trimmed, moved to the top.
    const qsizetype count = store().companies().size();
    form.fid = first.fid;
    // An empty pid moves the company to the top. The answer's pid and the stored parent both
    // become 0.
    form.pid = QString();
    // The blanks around the name are trimmed before it is stored, as the check on the stored name
    // shows.
    form.companyname = QStringLiteral("  郑州东站客运车队 ");
    // An emptied mobile is stored as empty rather than keeping the earlier value, so an update
    // replaces each field it sends.
    form.mobile = QString();
    const Reply second = readReply(upload(form.upload()));
    ASSERT_EQ(second.resultCode, QStringLiteral("1")) << second.msg.toStdString();
    EXPECT_EQ(second.fid, first.fid);
    EXPECT_EQ(second.pid, QStringLiteral("0"));
    EXPECT_EQ(store().companies().size(), count);
    stored = store().company(fid);
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->name, QStringLiteral("郑州东站客运车队"));
    EXPECT_EQ(stored->parent, 0);
    EXPECT_EQ(stored->mobile, QString());
    EXPECT_EQ(readReply(q003(first.fid)).resultCode, QStringLiteral("1"));

    // An id the service does not know saves a new company.
    form.fid = QStringLiteral("99999");
    form.companyname = QStringLiteral("郑州西站车队");
    const Reply third = readReply(upload(form.upload()));
    ASSERT_EQ(third.resultCode, QStringLiteral("1")) << third.msg.toStdString();
    EXPECT_NE(third.fid, QStringLiteral("99999"));
    EXPECT_NE(third.fid, first.fid);
    EXPECT_EQ(store().companies().size(), count + 1);
}

TEST_F(CompanyTest, BadSavesAreRefusedAndChangeNothing)
{
    // Each case starts from a valid form under 中原货运公司 and changes one thing, so a refusal can be
    // pinned on that one change.
    const auto with = [](std::function<void(CompanyForm &)> change) {
        CompanyForm f;
        f.pid = id(u"中原货运公司");
        change(f);
        return f;
    };
    const QString passenger = id(u"中原客运公司");
    const QString below = id(u"客运一车队");
    struct Case
    {
        CompanyForm form;
        QString msg;
    } cases[] = {
        {with([](CompanyForm &f) { f.companyname = QStringLiteral("   "); }), QStringLiteral("单位名称不能为空")},
        {with([](CompanyForm &f) { f.companyname = QString(101, u'车'); }), QStringLiteral("单位名称不能超过100个字")},
        {with([](CompanyForm &f) { f.manager = QString(21, u'张'); }), QStringLiteral("负责人不能超过20个字")},
        {with([](CompanyForm &f) { f.address = QString(101, u'路'); }), QStringLiteral("单位地址不能超过100个字")},
        {with([](CompanyForm &f) { f.tel = QString(21, u'1'); }), QStringLiteral("办公电话不能超过20个字")},
        {with([](CompanyForm &f) { f.mobile = QString(21, u'1'); }), QStringLiteral("移动电话不能超过20个字")},
        {with([](CompanyForm &f) { f.remark = QString(121, u'备'); }), QStringLiteral("备注不能超过120个字")},
        // Control characters in any text, as the vehicle and user saves refuse them.
        {with([](CompanyForm &f) { f.companyname = QStringLiteral("货运\t二队"); }),
         QStringLiteral("单位名称含有无效字符")},
        {with([](CompanyForm &f) { f.remark = QStringLiteral("备\n注"); }), QStringLiteral("备注含有无效字符")},
        {with([](CompanyForm &f) { f.manager = QStringLiteral("张\x7f"); }), QStringLiteral("负责人含有无效字符")},
        {with([](CompanyForm &f) { f.pid = QStringLiteral("abc"); }), QStringLiteral("所属单位编号无效")},
        {with([](CompanyForm &f) { f.pid = QStringLiteral("-2"); }), QStringLiteral("所属单位编号无效")},
        {with([](CompanyForm &f) { f.pid = QStringLiteral("99999"); }), QStringLiteral("所属单位99999不存在")},
        {with([](CompanyForm &f) { f.fid = QStringLiteral("1x"); }), QStringLiteral("单位编号无效")},
        // A company below itself, directly or through a sub-company.
        {with([&](CompanyForm &f) {
             // fid and pid name the same company: a move below itself.
             f.fid = passenger;
             f.pid = passenger;
             f.companyname = QStringLiteral("中原客运公司");
         }),
         QStringLiteral("不能把单位移到它自己或它的下级单位之下")},
        {with([&](CompanyForm &f) {
             // below is a department under 中原客运公司, so this move would close a loop in the tree.
             f.fid = passenger;
             f.pid = below;
             f.companyname = QStringLiteral("中原客运公司");
         }),
         QStringLiteral("不能把单位移到它自己或它的下级单位之下")},
        // A sibling of the same name, new or renamed.
        {with([](CompanyForm &f) { f.companyname = QStringLiteral("危险品运输车队"); }),
         QStringLiteral("同一所属单位下已有名为“危险品运输车队”的单位")},
        {with([&](CompanyForm &f) {
             // 中原客运公司 keeps its parent but takes a sibling's name with a leading blank. The
             // refusal quotes the name without the blank, so the name is trimmed before the clash
             // check.
             f.fid = passenger;
             f.pid = id(u"中原运输集团");
             f.companyname = QStringLiteral(" 中原货运公司");
         }),
         QStringLiteral("同一所属单位下已有名为“中原货运公司”的单位")},
    };
    // Each refusal must answer 0, carry the expected message and no fid, and leave the dump of the
    // tree unchanged.
    for (const Case &c : cases) {
        const QString before = dump(store().companies());
        const Reply r = readReply(upload(c.form.upload()));
        EXPECT_EQ(r.resultCode, QStringLiteral("0")) << c.msg.toStdString();
        EXPECT_EQ(r.msg, c.msg);
        EXPECT_TRUE(r.fid.isEmpty());
        EXPECT_EQ(dump(store().companies()), before) << c.msg.toStdString();
    }

    // A byte that is no GBK text (0xFF) beside a tab, as a hostile client sends it.
    {
        // The placeholder is plain ASCII, so it passes through EncodePostBody unchanged and can be
        // found in the encoded body. It is then replaced by percent escapes: a byte that is no GBK
        // text, then a tab, then x.
        CompanyForm f = with([](CompanyForm &f) { f.companyname = QStringLiteral("QQMARKQQ"); });
        QByteArray body = EncodePostBody(f.upload());
        // If encoding had changed the placeholder, the replace would do nothing and the bad bytes
        // would never be sent.
        ASSERT_TRUE(body.contains("QQMARKQQ"));
        body.replace("QQMARKQQ", "%FF%09x");
        const QString before = dump(store().companies());
        const Reply r = readReply(
            httpCall(QUrl(base() + QStringLiteral("Upload?") + credentials(QStringLiteral("admin"))), body, true));
        EXPECT_EQ(r.resultCode, QStringLiteral("0"));
        EXPECT_EQ(r.msg, QStringLiteral("单位名称含有无效字符"));
        EXPECT_EQ(dump(store().companies()), before);
    }

    // The limits themselves pass; the same name under another parent is no clash; a company
    // saved with its own name unchanged is no clash with itself.
    const CompanyForm accepted[] = {
        with([](CompanyForm &f) {
            // Exactly at each limit: 100, 20, 100, 20, 20 and 120 characters pass, while the
            // refusal cases show that one more is refused. These accepted saves add companies to
            // the shared store.
            f.companyname = QString(100, u'车');
            f.manager = QString(20, u'张');
            f.address = QString(100, u'路');
            f.tel = QString(20, u'1');
            f.mobile = QString(20, u'1');
            f.remark = QString(120, u'备');
        }),
        with([](CompanyForm &f) { f.companyname = QStringLiteral("客运一车队"); }),
        with([&](CompanyForm &f) {
            // The name is unchanged and the parent kept, so the clash check must skip the company
            // itself. This save also rewrites 中原客运公司's other fields to the form's defaults.
            f.fid = passenger;
            f.pid = id(u"中原运输集团");
            f.companyname = QStringLiteral("中原客运公司");
        }),
    };
    for (const CompanyForm &f : accepted) {
        const Reply r = readReply(upload(f.upload()));
        EXPECT_EQ(r.resultCode, QStringLiteral("1")) << r.msg.toStdString();
    }
}

TEST_F(CompanyTest, WhoMayReadAddChangeAndDelete)
{
    const int group = idOf(QStringLiteral("中原运输集团"));
    const int passenger = idOf(QStringLiteral("中原客运公司"));
    const int department = idOf(QStringLiteral("客运一车队"));
    const int freight = idOf(QStringLiteral("中原货运公司"));
    const int bus = idOf(QStringLiteral("城郊公交二车队"));
    enum class Op { Load, Add, Edit, Delete };
    struct Case
    {
        const char *user;
        Op op;
        int target; // Load, Edit, Delete: the company (0: a new empty one below it); Add: the parent
        int parent; // Edit: the new parent (-1: unchanged)
        bool allowed;
        QString msg; // the refusal
    } cases[] = {
        // Administrator: everything, anywhere.
        {"admin", Op::Load, freight, -1, true, {}},
        {"admin", Op::Add, 0, -1, true, {}},
        {"admin", Op::Add, freight, -1, true, {}},
        {"admin", Op::Edit, freight, -1, true, {}},
        {"admin", Op::Delete, 0, -1, true, {}},
        // Manager of 中原客运公司: its own company and those below it.
        {"dispatch", Op::Load, department, -1, true, {}},
        {"dispatch", Op::Load, freight, -1, false, QStringLiteral("单位不存在或无权查看")},
        {"dispatch", Op::Add, department, -1, true, {}},
        {"dispatch", Op::Add, passenger, -1, true, {}},
        {"dispatch", Op::Add, freight, -1, false, QStringLiteral("只能在本单位或下级单位之下添加单位")},
        {"dispatch", Op::Add, 0, -1, false, QStringLiteral("只能在本单位或下级单位之下添加单位")},
        {"dispatch", Op::Edit, department, -1, true, {}},
        {"dispatch", Op::Edit, passenger, -1, true, {}}, // its own, parent kept
        {"dispatch", Op::Edit, passenger, 0, false, QStringLiteral("只能把单位移到本单位或下级单位之下")},
        {"dispatch", Op::Edit, department, freight, false, QStringLiteral("只能把单位移到本单位或下级单位之下")},
        {"dispatch", Op::Edit, freight, -1, false, QStringLiteral("当前用户无权修改该单位")},
        {"dispatch", Op::Delete, 0, -1, false, QStringLiteral("只有系统管理员可以删除单位")},
        // Operator of 城郊公交二车队: reads its own company, changes nothing.
        {"viewer", Op::Load, bus, -1, true, {}},
        {"viewer", Op::Load, group, -1, false, QStringLiteral("单位不存在或无权查看")},
        {"viewer", Op::Add, bus, -1, false, QStringLiteral("当前用户无权修改单位信息")},
        {"viewer", Op::Edit, bus, -1, false, QStringLiteral("当前用户无权修改单位信息")},
        {"viewer", Op::Delete, 0, -1, false, QStringLiteral("只有系统管理员可以删除单位")},
    };
    // serial makes the names unique for each case's new companies and managers. The store is
    // shared, and sibling names must differ.
    int serial = 0;
    for (const Case &c : cases) {
        const QString user = QString::fromLatin1(c.user);
        const QString what = user + QStringLiteral(" op ") + QString::number(int(c.op)) + QStringLiteral(" on ")
                             + QString::number(c.target);
        ++serial;
        int target = c.target;
        // Each Delete case removes a fresh empty company under 城郊公交二车队. A permitted delete then
        // cannot hit a demo company or be refused for vehicles or children.
        if (c.op == Op::Delete)
            target = addEmpty(QStringLiteral("待删车队%1").arg(serial), bus);
        // The dump is taken after addEmpty, so only the service call itself can change it.
        const QString before = dump(store().companies());
        Reply r;
        switch (c.op) {
        case Op::Load:
            r = readReply(q003(QString::number(target), user));
            break;
        case Op::Add: {
            CompanyForm f;
            // target 0 sends an empty pid, meaning the top level. That is refused to dispatch.
            f.pid = target ? QString::number(target) : QString();
            f.companyname = QStringLiteral("新车队%1").arg(serial);
            r = readReply(upload(f.upload(), user));
            break;
        }
        case Op::Edit: {
            // The stored record is read so the upload resends the same name and, when c.parent is
            // -1, the same parent. Only the manager changes, and a permitted edit must store it.
            // Keeping the parent is what lets dispatch edit its own company, whose parent lies
            // outside its tree; asking for parent 0 is refused.
            const Store::Company old = store().company(target).value();
            CompanyForm f;
            f.fid = QString::number(target);
            f.pid = QString::number(c.parent < 0 ? old.parent : c.parent);
            f.companyname = old.name;
            f.manager = QStringLiteral("负责人%1").arg(serial);
            r = readReply(upload(f.upload(), user));
            if (c.allowed)
                EXPECT_EQ(store().company(target)->manager, f.manager) << what.toStdString();
            break;
        }
        case Op::Delete:
            r = readReply(upload(deletion(QString::number(target)), user));
            // The company must still exist exactly when the delete was refused.
            EXPECT_EQ(store().company(target).has_value(), !c.allowed) << what.toStdString();
            break;
        }
        EXPECT_EQ(r.resultCode, c.allowed ? QStringLiteral("1") : QStringLiteral("0"))
            << what.toStdString() << " " << r.msg.toStdString();
        // A refusal must leave the tree as it was. A permitted Add must have stored the new
        // company under the requested parent.
        if (!c.allowed) {
            EXPECT_EQ(r.msg, c.msg) << what.toStdString();
            EXPECT_EQ(dump(store().companies()), before) << what.toStdString();
        } else if (c.op == Op::Add) {
            EXPECT_EQ(store().company(r.fid.toInt()).value_or(Store::Company()).parent, target) << what.toStdString();
        }
    }
}

TEST_F(CompanyTest, DeleteOnlyWhatNothingHangsOn)
{
    const int bus = idOf(QStringLiteral("城郊公交二车队"));
    // This company has a user but no vehicles or children, so the user is the only thing that
    // blocks its deletion.
    const int withUser = addEmpty(QStringLiteral("用户车队"), bus);
    // Level 3 for a user of the new company. A positive user id means it was saved.
    ASSERT_GT(store().addUser(QStringLiteral("clerk"), QStringLiteral("pw123456"), 3, withUser), 0);
    struct Case
    {
        QString fid;
        QString msg;
    } cases[] = {
        {QString::number(bus), QStringLiteral("该单位下还有车辆，请先删除或转移车辆")},
        {id(u"城郊公交公司"), QStringLiteral("该单位下还有下级单位，请先删除或转移下级单位")},
        {QString::number(withUser), QStringLiteral("该单位下还有用户，请先删除或转移用户")},
        {QStringLiteral("99999"), QStringLiteral("单位99999不存在")},
        {QStringLiteral("-1"), QStringLiteral("单位尚未保存，无需删除")},
        {QStringLiteral("abc"), QStringLiteral("单位编号无效")},
    };
    // Each refusal is checked against its message, and the tree must be unchanged.
    for (const Case &c : cases) {
        const QString before = dump(store().companies());
        const Reply r = readReply(upload(deletion(c.fid)));
        EXPECT_EQ(r.resultCode, QStringLiteral("0")) << c.fid.toStdString();
        EXPECT_EQ(r.msg, c.msg) << c.fid.toStdString();
        EXPECT_EQ(dump(store().companies()), before);
    }

    // An empty company goes; the company it belonged to can then go as well.
    const int parent = addEmpty(QStringLiteral("临时车队"), bus);
    // The parent is asked to go first and is refused while its child exists. The loop then deletes
    // the child before the parent.
    const int child = addEmpty(QStringLiteral("临时车队一组"), parent);
    EXPECT_EQ(readReply(upload(deletion(QString::number(parent)))).resultCode, QStringLiteral("0"));
    for (int gone : {child, parent}) {
        const Reply r = readReply(upload(deletion(QString::number(gone))));
        EXPECT_EQ(r.resultCode, QStringLiteral("1")) << r.msg.toStdString();
        EXPECT_EQ(r.msg, QStringLiteral("删除成功"));
        EXPECT_FALSE(store().company(gone).has_value());
        // A deleted id is no longer found through Q003 either.
        EXPECT_EQ(readReply(q003(QString::number(gone))).resultCode, QStringLiteral("0"));
    }
    // Their ids are not given out again.
    CompanyForm form;
    form.pid = QString::number(bus);
    const Reply next = readReply(upload(form.upload()));
    ASSERT_EQ(next.resultCode, QStringLiteral("1")) << next.msg.toStdString();
    // The next save gets an id above both deleted ones, even though they were the highest ids
    // given out. Ids are not reused after a delete.
    EXPECT_GT(next.fid.toInt(), std::max(parent, child));
}

// The company line reaches the consoles that list the company, exactly as the login list has
// it, and a later login lists the company as well.
TEST_F(CompanyTest, LinkSessionsReceiveTheCompanyLine)
{
    // Connects, logs in, and returns every line received up to CS_LOGINEND: the login list.
    const auto login = [](LinkClient &c, const char *user) {
        EXPECT_TRUE(c.connectTo(s_server->server->linkPort()));
        c.send(loginLine(QString::fromLatin1(user), s_server->password(QString::fromLatin1(user))));
        QStringList list;
        EXPECT_TRUE(c.waitFor(QStringLiteral("CS_LOGINEND"), 5000, &list).has_value()) << user;
        return list;
    };
    // admin sees the whole tree, dispatch sees 中原客运公司 and below, and viewer sees only 城郊公交二车队's
    // branch.
    LinkClient admin, manager, viewer;
    login(admin, "admin");
    login(manager, "dispatch");
    login(viewer, "viewer");

    CompanyForm form;
    // The new company goes under 客运一车队, inside dispatch's branch and outside viewer's.
    form.pid = id(u"客运一车队");
    form.companyname = QStringLiteral("夜班 车队");
    const Reply saved = readReply(upload(form.upload()));
    ASSERT_EQ(saved.resultCode, QStringLiteral("1")) << saved.msg.toStdString();
    // Blanks cannot travel inside a link field.
    const QString line = QStringLiteral("CS_INFO %1,%2,夜班_车队,").arg(saved.fid, form.pid);
    EXPECT_EQ(admin.waitFor(QStringLiteral("CS_INFO ")).value_or(QString()), line);
    EXPECT_EQ(manager.waitFor(QStringLiteral("CS_INFO ")).value_or(QString()), line);
    // The viewer gets 1.5 s in which no company line may arrive.
    EXPECT_FALSE(viewer.waitFor(QStringLiteral("CS_INFO "), 1500).has_value());

    // Renamed by the manager: sent again, with the new name.
    form.fid = saved.fid;
    form.companyname = QStringLiteral("夜班车队");
    ASSERT_EQ(readReply(upload(form.upload(), QStringLiteral("dispatch"))).resultCode, QStringLiteral("1"));
    const QString renamed = QStringLiteral("CS_INFO %1,%2,夜班车队,").arg(saved.fid, form.pid);
    EXPECT_EQ(manager.waitFor(QStringLiteral("CS_INFO ")).value_or(QString()), renamed);
    EXPECT_EQ(admin.waitFor(QStringLiteral("CS_INFO ")).value_or(QString()), renamed);

    // A change that leaves name and place alone is not sent.
    form.remark = QStringLiteral("改了备注");
    ASSERT_EQ(readReply(upload(form.upload())).resultCode, QStringLiteral("1"));
    EXPECT_FALSE(admin.waitFor(QStringLiteral("CS_INFO "), 1500).has_value());

    // The next login of the manager lists the company in the same form; the viewer's does not.
    LinkClient again, viewerAgain;
    // The new login list holds the company line exactly as the change sent it.
    EXPECT_TRUE(login(again, "dispatch").contains(renamed));
    for (const QString &l : login(viewerAgain, "viewer"))
        EXPECT_FALSE(l.startsWith(QStringLiteral("CS_INFO %1,").arg(saved.fid))) << l.toStdString();
}

// Runs once per storage engine through FLEET_INSTANTIATE_ENGINES. location and raw() reach the
// same database.
class CompanyStore : public EngineTest
{
};

TEST_P(CompanyStore, MigrationFromVersion4KeepsTheCompanies)
{
    {
        // The first open builds the current schema. The scope closes the Store before the schema
        // is rolled back by hand.
        Store s(location);
        QString error;
        ASSERT_TRUE(s.open(&error)) << error.toStdString();
    }
    {
        // Back to schema 4 (what versions 5 to 7 added goes again), with companies as version 4
        // kept them.
        QSqlDatabase d = raw();
        QSqlQuery q(d);
        // The drops undo what versions 5 to 7 added. The two inserts fill only the columns version
        // 4 had.
        for (const char *sql :
             {"DROP INDEX alarms_open_by_vehicle", "DROP INDEX vehicles_by_company", "DROP TABLE mac_addresses", "ALTER TABLE users DROP COLUMN lv",
              "ALTER TABLE users DROP COLUMN xm", "ALTER TABLE users DROP COLUMN dh", "ALTER TABLE users DROP COLUMN ml",
              "ALTER TABLE users DROP COLUMN mo", "ALTER TABLE users DROP COLUMN sm", "DROP INDEX companies_by_parent", "DROP TABLE removed_ids", "ALTER TABLE companies DROP COLUMN manager",
              "ALTER TABLE companies DROP COLUMN address", "ALTER TABLE companies DROP COLUMN tel",
              "ALTER TABLE companies DROP COLUMN mobile", "ALTER TABLE companies DROP COLUMN remark",
              "INSERT INTO companies (id, parent_id, name, sort_key) VALUES (1, 0, '中原运输集团', 'A')",
              "INSERT INTO companies (id, parent_id, name, sort_key) VALUES (2, 1, '中原客运公司', '')"})
            ASSERT_TRUE(q.exec(QString::fromUtf8(sql))) << sql << " " << q.lastError().text().toStdString();
        // The query is finished before setSchemaVersion, so no open statement is left on the
        // connection.
        q.finish();
        // With version 4 recorded, the next open must migrate up to Store::kSchemaVersion.
        ASSERT_TRUE(setSchemaVersion(4));
    }

    Store s(location);
    QString error;
    ASSERT_TRUE(s.open(&error)) << error.toStdString();
    EXPECT_EQ(s.schemaVersion(), Store::kSchemaVersion);
    // Ids, parents and names survive the migration, and the sort key set before it is still there.
    EXPECT_EQ(dump(s.companies()), QStringLiteral("1/0/中原运输集团;2/1/中原客运公司;"));
    const auto group = s.company(1);
    ASSERT_TRUE(group.has_value());
    EXPECT_EQ(group->sortKey, QStringLiteral("A"));
    EXPECT_EQ(group->manager, QString());
    EXPECT_EQ(group->remark, QString());
    // The migrated companies take the new fields.
    Store::Company c = *s.company(2);
    c.manager = QStringLiteral("王芳");
    c.tel = QStringLiteral("0371-2");
    ASSERT_EQ(s.saveCompany(&c), Store::CompanyChange::Saved);
    EXPECT_EQ(s.company(2)->manager, QStringLiteral("王芳"));
    EXPECT_EQ(s.company(2)->tel, QStringLiteral("0371-2"));
}

FLEET_INSTANTIATE_ENGINES(CompanyStore);
