// The company record: Q003 replies, U001/U006 bodies, the input filter and the parent list;
// and the company editor clicked through against a scripted query service.
#include "admin/companyrecord.h"
#include "admin/companywindow.h"
#include "app/cipher.h"
#include "app/configstore.h"
#include "app/endpoints.h"
#include "app/gbk.h"
#include "commands/commandfleet.h"
#include "fleet/addressworker.h"
#include "map/ntuwgs.h"
#include "net/http.h"
#include "net/queryclient.h"
#include "net/upload.h"
#include "support/scriptedprompter.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QMutex>
#include <QPlainTextEdit>
#include <QTest>
#include <QToolBar>
#include <QToolButton>

#include <deque>

namespace {

// Q003 answers `company`; each upload is recorded and answered from `replies` in turn.
struct Service
{
    // Every Transport call takes this lock, so requests from the editor's transports and from the
    // address worker append and pop one at a time.
    QMutex lock;
    // Every GET gets this text back, GBK-encoded, whatever its URL, so each Q003 load sees the
    // same company.
    QString company;
    // Consumed front first, one per POST; when the queue is empty, post throws HttpError, so a
    // save with nothing scripted fails instead of waiting.
    std::deque<QString> replies;
    // Each POST body, turned back into readable text so that tests can compare it with plain XML.
    QStringList posts;
    // The URL of each GET, in the order the requests came.
    QStringList gets;
};

// Holds only a reference, so the Transport made here and each one made by the context's factory
// share one Service.
class Transport : public HttpTransport
{
public:
    explicit Transport(Service &s) : m_s(s) {}
    QByteArray get(const QString &url) override
    {
        QMutexLocker l(&m_s.lock);
        m_s.gets.append(url);
        return Gbk::encode(m_s.company);
    }
    QByteArray post(const QString &, const QByteArray &body, const QByteArray &) override
    {
        QMutexLocker l(&m_s.lock);
        // With no '=' in the body, indexOf gives -1 and eq + 1 is 0: left(0) is empty and the
        // whole body is decoded.
        const qsizetype eq = body.indexOf('=');
        QByteArray rest = body.mid(eq + 1);
        // Form encoding writes a space as '+'; replacing '+' before percent-decoding keeps an
        // encoded "%2B" as a literal '+' instead of turning it into a space.
        rest.replace('+', ' ');
        // The field name up to and including '=' is kept as it is; only the value is
        // percent-decoded and then GBK-decoded, so "xml=%3C..." is recorded as "xml=<...".
        m_s.posts.append(body.left(eq + 1) + Gbk::decode(QByteArray::fromPercentEncoding(rest)));
        if (m_s.replies.empty())
            throw HttpError("no reply scripted");
        const QString r = m_s.replies.front();
        m_s.replies.pop_front();
        return Gbk::encode(r);
    }
    // Each call is answered at once, so there is nothing pending to cancel.
    void cancelAll() override {}

private:
    Service &m_s;
};

// Clicks the toolbar button that shows the action rather than calling trigger(), so the click
// takes a user's path; a failed check here returns from this helper only, and the test is already
// marked failed.
void clickAction(QAction *a)
{
    QVERIFY(a);
    for (QObject *o : a->associatedObjects())
        if (auto *bar = qobject_cast<QToolBar *>(o))
            if (auto *b = qobject_cast<QToolButton *>(bar->widgetForAction(a))) {
                QTest::mouseClick(b, Qt::LeftButton);
                return;
            }
    // Reached when the action is on no toolbar, or its toolbar widget is not a QToolButton.
    QFAIL("no button for the action");
}

// The fixed start of every upload document, up to the type; tests append the type and the body.
const QString kDoc = QStringLiteral("<?xml version=\"1.0\" encoding=\"GBK\"?><Root><head><type>");

} // namespace

class CompanyTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Refused needs resultCode 0 with a msg. Found needs an element spelled exactly CompanyInfo:
    // the root may be root or ROOT, but lower-case companyinfo is not found. A resultCode of 1
    // with no CompanyInfo, text that is not XML, and empty text are all neither refused nor found.
    void q003Replies()
    {
        const struct
        {
            const char *reply;
            bool refused, found;
            const char *name, *pid;
        } cases[] = {
            {"<root><resultCode>1</resultCode><CompanyInfo><companyname>客运&amp;公司</companyname><pid> 10 </pid>"
             "<manager>张三</manager><remark>r</remark></CompanyInfo></root>",
             false, true, "客运&公司", "10"},
            {"<ROOT><resultCode>0</resultCode><msg>无此单位</msg></ROOT>", true, false, "", ""},
            {"<root><resultCode>1</resultCode></root>", false, false, "", ""},
            {"<root><companyinfo><companyname>x</companyname></companyinfo></root>", false, false, "", ""},
            {"not xml", false, false, "", ""},
            {"", false, false, "", ""},
        };
        for (const auto &c : cases) {
            // 20 is the fid that was asked for; the reply carries no fid, so the record takes 20
            // as its id.
            const CompanyRules::Loaded l = CompanyRules::ReadQ003(QString::fromUtf8(c.reply), 20);
            // The first case also shows &amp; decoded in the name and the pid " 10 " trimmed to
            // "10".
            QCOMPARE(l.refused, c.refused);
            QCOMPARE(l.found, c.found);
            QCOMPARE(l.record.companyname, QString::fromUtf8(c.name));
            QCOMPARE(l.record.pid, QString::fromUtf8(c.pid));
            if (c.found)
                QCOMPARE(l.record.id, qint64(20));
            if (c.refused)
                QCOMPARE(l.msg, QStringLiteral("无此单位"));
        }
        // The query is appended after '?' in the order QueryNum, fid, UserName, PassWord.
        QCOMPARE(CompanyRules::Q003Address(QStringLiteral("http://h/Q"), 20, QStringLiteral("aa"), QStringLiteral("bb")),
                 QStringLiteral("http://h/Q?QueryNum=Q003&fid=20&UserName=aa&PassWord=bb"));
    }

    void uploadBodies()
    {
        CompanyRecord r;
        r.pid = QStringLiteral("10");
        // The angle brackets and double quotes must come out as entities; the apostrophe below
        // becomes &#39; and the ampersand &amp;.
        r.companyname = QStringLiteral("A<B>\"C\"");
        r.manager = QStringLiteral("李'四");
        r.remark = QStringLiteral("x&y");
        // A new company sends no fid; a saved one does.
        QCOMPARE(CompanyRules::U001Body(r),
                 QStringLiteral("<pid>10</pid><companyname>A&lt;B&gt;&quot;C&quot;</companyname><manager>李&#39;四</manager>"
                                "<address></address><tel></tel><mobile></mobile><remark>x&amp;y</remark>"));
        // Once the record has an id, the body opens with <fid> ahead of <pid>.
        r.id = 31;
        QVERIFY(CompanyRules::U001Body(r).startsWith(QStringLiteral("<fid>31</fid><pid>10</pid>")));
        // The delete body holds only the fid, written as given even when it is -1; Document wraps
        // the type and the body in the fixed envelope.
        QCOMPARE(Upload::Document(QStringLiteral("U006"), CompanyRules::U006Body(-1)),
                 kDoc + QStringLiteral("U006</type></head><body><fid>-1</fid></body></Root>"));
        // A name of spaces only is trimmed to empty and refused.
        r.companyname = QStringLiteral("   ");
        QCOMPARE(CompanyRules::SaveProblem(r), QStringLiteral("单位名称不能为空"));
        // Spaces, line breaks, double and single quotes, '&', ',', '/', '<' and '>' are all
        // dropped, so only the letters a to f remain.
        QCOMPARE(CompanyRules::Filtered(QStringLiteral("a b\n\"c\"&'d',/<e>\rf")), QStringLiteral("abcdef"));
    }

    // Each level of depth adds two spaces before the caption, and a child comes directly after its
    // parent.
    void parentChoicesIndentByLevel()
    {
        FleetHarness h;
        loadCommandFleet(h);
        QStringList captions;
        for (const auto &c : CompanyRules::ParentChoices(h.model))
            captions.append(c.id + QLatin1Char('=') + c.caption);
        // 总公司 (10) with 分公司 (20) below it; 保安公司 (40) and 第三公司 (30) at the top.
        QVERIFY2(captions.contains(QStringLiteral("10=总公司")), qPrintable(captions.join(QLatin1Char('|'))));
        QVERIFY(captions.contains(QStringLiteral("20=  分公司")));
        // The child's index is its parent's plus one: the list is walked depth first.
        QVERIFY(captions.indexOf(QStringLiteral("20=  分公司")) == captions.indexOf(QStringLiteral("10=总公司")) + 1);
    }

    void editorSavesNewThenUpdatesAndDeletes()
    {
        FleetHarness h;
        loadCommandFleet(h);
        Service service;
        Transport transport(service);
        ScriptedPrompter prompter;
        Endpoints endpoints;
        // Q003 loads go to this address; the "updata" entry in the settings list gives the address
        // that uploads are posted to.
        endpoints.currentQueryAddress = QStringLiteral("http://10.0.0.9:30001/dbserver/QueryServer");
        QStringList settingsList{QStringLiteral("updata=http://10.0.0.9:30001/dbserver/Upload")};
        ServerSettings settings(endpoints, settingsList);
        ConfigStore config(h.folder.path(QStringLiteral("config.properties")));
        TNtuWGS converter{QByteArray()};
        AddressWorker addresses(h.model, transport);
        // The factory lambda makes a new Transport on the same Service each time, so each request
        // the editor makes lands in service.
        const ReportsContext ctx{h.model,
                                 settings,
                                 endpoints,
                                 h.cipher,
                                 config,
                                 h.folder.path(),
                                 converter,
                                 addresses,
                                 prompter,
                                 [] { return 0; },
                                 [] { return QStringLiteral("admin"); },
                                 [] { return QStringLiteral("pw"); },
                                 [&service] { return std::make_shared<Transport>(service); },
                                 [] { return 1; }};
        // A QPointer goes null when the editor deletes itself, which is how the delete at the end
        // is seen to close it.
        QPointer<Tfrmcompanyinfo> w = new Tfrmcompanyinfo(ctx);
        w->show();
        // Compare editorLoadsACompany, where a different context keeps the toolbar hidden.
        QVERIFY(w->toolBar()->isVisible());
        // Filtered characters cannot be typed.
        QLineEdit *name = w->field(QStringLiteral("companyname"));
        name->setFocus();
        // keyClicks sends one key at a time, so the input filter drops the space, '/' and '<', and
        // "Ab c/d<" becomes "Abcd".
        QTest::keyClicks(name, QStringLiteral("Ab c/d<"));
        QCOMPARE(name->text(), QStringLiteral("Abcd"));
        name->clear();
        // An empty name is refused before any POST; the prompter records each question as
        // "title|text".
        clickAction(w->action(QStringLiteral("保存")));
        QCOMPARE(prompter.asked.last(), QStringLiteral("提示|单位名称不能为空"));

        name->setText(QStringLiteral("新公司"));
        // The parent is chosen by the item data "10", not by its caption.
        w->parentBox()->setCurrentIndex(w->parentBox()->findData(QStringLiteral("10")));
        // The first reply answers this save with the new fid 77; the second answers the rename
        // save further down, which needs no fid in its reply.
        service.replies = {QStringLiteral("<root><resultCode>1</resultCode><fid>77</fid><pid>10</pid></root>"),
                           QStringLiteral("<root><resultCode>1</resultCode></root>")};
        clickAction(w->action(QStringLiteral("保存")));
        // Waits up to 5000 ms for the background save to finish and for the success prompt.
        QVERIFY(QTest::qWaitFor([&] { return !w->isBusy() && !prompter.asked.isEmpty()
                                             && prompter.asked.last() == QStringLiteral("提示|信息保存成功"); },
                                5000));
        // The first POST has no <fid>, since the company was new when it was saved.
        QCOMPARE(service.posts.first(),
                 kDoc + QStringLiteral("U001</type></head><body><pid>10</pid><companyname>新公司</companyname><manager>"
                                       "</manager><address></address><tel></tel><mobile></mobile><remark></remark>"
                                       "</body></Root>"));
        // The tree has the new company under its parent at once, and the editor offers it.
        const GroupNode *node = h.model.findCompany(QStringLiteral("77"));
        QVERIFY(node);
        QCOMPARE(node->name, QStringLiteral("新公司"));
        QCOMPARE(node->parent->ownId, QStringLiteral("10"));
        // The new company is offered at once as a parent for others.
        QVERIFY(w->parentBox()->findData(QStringLiteral("77")) >= 0);
        // The second save is of the same company.
        name->setText(QStringLiteral("新公司二"));
        // This save carries fid 77, which the editor took from the first reply.
        clickAction(w->action(QStringLiteral("保存")));
        QVERIFY(QTest::qWaitFor([&] { return service.posts.size() == 2 && !w->isBusy(); }, 5000));
        QVERIFY(service.posts[1].contains(QStringLiteral("<body><fid>77</fid><pid>10</pid><companyname>新公司二")));
        QCOMPARE(h.model.findCompany(QStringLiteral("77"))->name, QStringLiteral("新公司二"));

        // The service names the company it put the record under: the window and the tree follow.
        service.replies = {
            QStringLiteral("<root><resultCode>1</resultCode><fid>77</fid><pid>30</pid></root>")};
        clickAction(w->action(QStringLiteral("保存")));
        QVERIFY(QTest::qWaitFor([&] { return service.posts.size() == 3 && !w->isBusy(); }, 5000));
        // The POST still names parent 10 from the box; the move to 30 comes from the reply alone.
        QVERIFY(service.posts[2].contains(QStringLiteral("<body><fid>77</fid><pid>10</pid>")));
        QCOMPARE(w->parentBox()->currentData().toString(), QStringLiteral("30"));
        QCOMPARE(h.model.findCompany(QStringLiteral("77"))->parent->ownId, QStringLiteral("30"));

        // A refusal asks whether to fill in again; No counts as done.
        service.replies = {QStringLiteral("<root><resultCode>0</resultCode><msg>单位名称重复</msg></root>")};
        // The answer queue supplies No to the "fill in again?" question, so the editor treats the
        // save as done.
        prompter.answers = {Prompter::Answer::No};
        clickAction(w->action(QStringLiteral("保存")));
        QVERIFY(QTest::qWaitFor([&] { return !w->isBusy() && service.posts.size() == 4; }, 5000));
        // The question is the service's msg followed by the editor's own wording.
        QCOMPARE(prompter.asked.last(), QStringLiteral("提示|单位名称重复,是否重新填写？"));

        // Deleting asks first; No keeps everything.
        prompter.answers = {Prompter::Answer::No};
        // With No, nothing is posted, so the count stays at four; the question quotes the saved
        // name.
        clickAction(w->action(QStringLiteral("删除")));
        QCOMPARE(prompter.asked.last(), QStringLiteral("提示|确认删除单位“新公司二”吗？"));
        QCOMPARE(service.posts.size(), 4);
        service.replies = {QStringLiteral("<root><resultCode>1</resultCode></root>")};
        prompter.answers = {Prompter::Answer::Yes};
        clickAction(w->action(QStringLiteral("删除")));
        // Delete-on-close is left on in this test, so the editor deletes itself after the delete
        // succeeds.
        QVERIFY(QTest::qWaitFor([&] { return w.isNull(); }, 5000)); // closes after the delete
        // The delete posts a body that holds only the fid.
        QVERIFY(service.posts.last().contains(QStringLiteral("<body><fid>77</fid></body>")));
        QCOMPARE(prompter.asked.last(), QStringLiteral("提示|信息删除成功"));
        QVERIFY(h.model.findCompany(QStringLiteral("77")) == nullptr);
        // The address worker is stopped and emptied explicitly before the test's locals are
        // destroyed.
        addresses.stopAndEmpty();
    }

    void editorLoadsACompany()
    {
        FleetHarness h;
        loadCommandFleet(h);
        Service service;
        // The text that the Q003 GET will return for this load.
        service.company = QStringLiteral("<root><resultCode>1</resultCode><CompanyInfo><companyname>分公司</companyname>"
                                         "<pid>10</pid><manager>王五</manager><tel>0371</tel><remark>备注</remark>"
                                         "</CompanyInfo></root>");
        Transport transport(service);
        ScriptedPrompter prompter;
        Endpoints endpoints;
        endpoints.currentQueryAddress = QStringLiteral("http://q/QueryServer");
        // No upload entry is given: this test only reads.
        QStringList settingsList;
        ServerSettings settings(endpoints, settingsList);
        ConfigStore config(h.folder.path(QStringLiteral("config.properties")));
        TNtuWGS converter{QByteArray()};
        AddressWorker addresses(h.model, transport);
        const ReportsContext ctx{h.model, settings, endpoints, h.cipher, config, h.folder.path(), converter,
                                 addresses, prompter, [] { return 0; }, [] { return QStringLiteral("viewer"); },
                                 [] { return QStringLiteral("pw"); },
                                 [&service] { return std::make_shared<Transport>(service); }, [] { return 3; }};
        std::unique_ptr<Tfrmcompanyinfo> w(new Tfrmcompanyinfo(ctx));
        // Delete-on-close is turned off so that the unique_ptr stays the only owner.
        w->setAttribute(Qt::WA_DeleteOnClose, false);
        w->show();
        QVERIFY(!w->toolBar()->isVisible()); // an operator only looks
        // The load goes out as a Q003 GET for fid 20; the form fills once isBusy() turns false.
        w->load(20);
        QVERIFY(QTest::qWaitFor([&] { return !w->isBusy(); }, 5000));
        QVERIFY(service.gets.first().contains(QStringLiteral("QueryNum=Q003&fid=20&")));
        QCOMPARE(w->field(QStringLiteral("companyname"))->text(), QStringLiteral("分公司"));
        QCOMPARE(w->field(QStringLiteral("manager"))->text(), QStringLiteral("王五"));
        QCOMPARE(w->remarkEdit()->toPlainText(), QStringLiteral("备注"));
        // The parent box selects the pid from the reply by its item data.
        QCOMPARE(w->parentBox()->currentData().toString(), QStringLiteral("10"));
        // The id comes from the fid that was loaded, as in q003Replies.
        QCOMPARE(w->record().id, qint64(20));
        addresses.stopAndEmpty();
    }
};

// QTEST_MAIN creates the application object that these widget tests need.
QTEST_MAIN(CompanyTest)
#include "test_company.moc"
