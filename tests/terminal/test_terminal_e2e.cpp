// Terminal parameters and photos end to end: the console core and its windows against a
// fleetd started in-process. Parameters written through the dialogs come back in the result
// window of a query; a photo request goes from "命令已下发" to "完成" with the picture on the
// photo window's page and a row in "图片监控".
#include "support/pagescript.h"
#include "app/appshell.h"
#include "session/consolesession.h"
#include "session/logincontroller.h"
#include "net/http.h"
#include "serverfixture.h"
#include "support/scriptedprompter.h"
#include "support/tempdir.h"
#include "terminal/parameterdialogs.h"
#include "terminal/parameterresultwindow.h"
#include "terminal/photostrategydialog.h"
#include "terminal/photowindow.h"
#include "terminal/picturepageview.h"
#include "terminal/picturepanel.h"
#include "terminal/terminalactions.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTableView>
#include <QTableWidget>
#include <QTest>

namespace {

// Waits for the page's result; an invalid QVariant after the timeout converts to 0 or an empty
// string in the polls below.
QVariant evaluate(QWebEngineView *view, const QString &script)
{
    return RunPageScript(view->page(), script);
}

// Rows of a result window as "name=value".
QStringList rows(ParameterResultWindow *w)
{
    QStringList out;
    for (int r = 0; r < w->grid()->rowCount(); ++r)
        out.append(w->grid()->item(r, 0)->text() + QLatin1Char('=') + w->grid()->item(r, 1)->text());
    return out;
}

// Saves a PNG of the widget only when FLEET_SHOT_DIR is set; otherwise nothing is written.
void shot(QWidget *w, const char *name)
{
    const QString dir = qEnvironmentVariable("FLEET_SHOT_DIR");
    if (dir.isEmpty())
        return;
    QDir().mkpath(dir);
    w->grab().save(dir + QLatin1Char('/') + QLatin1String(name) + QStringLiteral(".png"));
}

} // namespace

// All slots share the server, session and login built once in initTestCase; QtTest runs them in
// declaration order.
class TerminalEndToEnd : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<ServerUnderTest> m_server;
    TestFolder m_folder;
    SystemClock m_clock;
    std::unique_ptr<CurlTransport> m_transport;
    std::unique_ptr<AppShell> m_shell;
    std::unique_ptr<ConsoleSession> m_session;
    std::unique_ptr<LoginController> m_login;
    ScriptedPrompter m_prompter;
    QWidget m_main;
    // Built last, on the session and the prompter, with m_main as parent.
    std::unique_ptr<TerminalActions> m_actions;

    // A vehicle of the live list with at least `cameras` cameras and at most `maxCameras`.
    const RGps *vehicle(int cameras, int maxCameras = 99) const
    {
        // Returns the first row in model order whose camera count lies in the range, or nullptr.
        for (int i = 0; i < m_session->model.rowCount(); ++i) {
            const RGps *r = m_session->model.row(i);
            if (r && r->cameraCount >= cameras && r->cameraCount <= maxCameras)
                return r;
        }
        return nullptr;
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_server = std::make_unique<ServerUnderTest>();
        m_transport = std::make_unique<CurlTransport>(HttpOptions{2000, 1024, 5});
        m_shell = std::make_unique<AppShell>(m_folder.path());
        m_shell->initialiseStorage();
        // The stored config points the client at the in-process server's address and ports before
        // the session is created.
        m_shell->config().WriteConfig("serverip", "127.0.0.1");
        m_shell->config().WriteConfig("dbserverport", QString::number(m_server->server->httpPort()));
        m_shell->config().WriteConfig("serverport", QString::number(m_server->server->linkPort()));
        m_session = std::make_unique<ConsoleSession>(*m_shell, m_clock, *m_transport);
        m_login = std::make_unique<LoginController>(*m_session);
        m_login->setReplyWaitMs(5000);
        m_main.setGeometry(50, 50, 1280, 900);
        m_actions = std::make_unique<TerminalActions>(*m_session, m_prompter, &m_main, [] { return 2; });

        // The spy is attached before DoLogin so a success signal emitted during the call is still
        // caught; the wait then also needs the vehicle list loaded with rows.
        QSignalSpy ok(m_login.get(), &LoginController::loginSucceeded);
        m_login->DoLogin("admin", m_server->password("admin"), false);
        QVERIFY(ok.wait(15000));
        QTRY_VERIFY_WITH_TIMEOUT(!m_session->model.isLoading() && m_session->model.rowCount() > 0, 10000);
    }

    void cleanupTestCase()
    {
        // The actions and the login were built on the session, so they are released before it.
        m_actions.reset();
        m_login.reset();
        m_session.reset();
    }

    void parametersWrittenThenRead()
    {
        const RGps *row = vehicle(0);
        QVERIFY(row);
        const QString t = row->terminalNo;

        // "报警参数设置" with 45 and 25 seconds, "疲劳驾驶设置" with 300 minutes of driving,
        // "夜间限速设置" with a day maximum of 90.
        m_actions->setDialogRunner([](QDialog &d) {
            if (auto *alarm = qobject_cast<AlarmParameterDialog *>(&d))
                alarm->setValues({QStringLiteral("45"), QStringLiteral("25")});
            if (auto *fatigue = qobject_cast<FatigueParameterDialog *>(&d)) {
                ParameterText::FatigueValues v;
                v.continuousMinutes = 300;
                fatigue->setValues(v);
            }
            if (auto *night = qobject_cast<NightSpeedDialog *>(&d)) {
                ParameterText::NightSpeedValues v = night->values();
                v.daySpeed = 90;
                night->setValues(v);
            }
            return true;
        });
        for (const char *caption : {"报警参数设置", "疲劳驾驶设置", "夜间限速设置"}) {
            QVERIFY(m_actions->handles(QString::fromUtf8(caption)));
            // Refilled before each run so that run's first question gets Yes; an empty script
            // would give the escape answer No.
            m_prompter.answers = {Prompter::Answer::Yes};
            m_actions->run(QString::fromUtf8(caption), TargetMode::Focused, row);
        }
        // Saving the night speed writes conf.ini in the app folder.
        QCOMPARE(m_shell->path("conf.ini").isEmpty(), false);
        QVERIFY(QFile(m_shell->path("conf.ini")).open(QIODevice::ReadOnly));

        // The terminal confirms each setting; then the query shows what was written.
        QTRY_COMPARE_WITH_TIMEOUT(m_session->log.lines().filter(QStringLiteral("参数设置成功")).size(), 3,
                                  10000);
        m_actions->run(QStringLiteral("参数查询"), TargetMode::Checked, row);
        QTRY_COMPARE_WITH_TIMEOUT(m_actions->resultWindows().size(), 1, 10000);
        ParameterResultWindow *w = m_actions->resultWindows().first();
        // The title carries the plate and terminal number of the queried vehicle.
        QCOMPARE(w->windowTitle(), QStringLiteral("终端参数查询结果(%1,%2)").arg(row->plate, t));
        const QStringList got = rows(w);
        // 300 minutes come back as 18000 seconds; the daily and rest values are the fatigue
        // defaults, 57600 and 1200.
        for (const QString &item :
             {QStringLiteral("超速持续时间s=45"), QStringLiteral("紧急报警时汇报时间间隔s=25"),
              QStringLiteral("连续驾驶时间s=18000"), QStringLiteral("当天累计驾驶时间s=57600"),
              QStringLiteral("最小休息时间s=1200"), QStringLiteral("超速速度km/h=90")})
            QVERIFY2(got.contains(item),
                     qPrintable(item + QStringLiteral(" in ") + got.join(QLatin1Char(' '))));
        QVERIFY(!m_session->dispatcher.parameterQueryPending());
        w->resize(420, 300);
        shot(w, "parameter-result-window");

        // A second reply, a second window.
        m_actions->run(QStringLiteral("参数查询"), TargetMode::Focused, row);
        // Each reply opens its own window rather than refreshing the first.
        QTRY_COMPARE_WITH_TIMEOUT(m_actions->resultWindows().size(), 2, 10000);
        for (ParameterResultWindow *r : m_actions->resultWindows())
            r->close();
        QTRY_COMPARE(m_actions->resultWindows().size(), 0);
    }

    // The forbidden hours and the photo strategy through their dialogs; the night values are
    // kept in "conf.ini" also when the operator answers No; a cancelled dialog sends nothing.
    void otherDialogs()
    {
        const RGps *row = vehicle(0);
        QVERIFY(row);
        // The photo strategy dialog is driven through its own OK button, so the runner returns
        // whatever result that click left.
        m_actions->setDialogRunner([](QDialog &d) {
            if (auto *forbidden = qobject_cast<ForbiddenHoursDialog *>(&d))
                forbidden->setValues({true, QTime(1, 0), QTime(4, 30)});
            if (auto *speed = qobject_cast<NightSpeedDialog *>(&d)) {
                ParameterText::NightSpeedValues v = speed->values();
                v.start = QTime(23, 30);
                speed->setValues(v);
            }
            if (auto *strategy = qobject_cast<PhotoStrategyDialog *>(&d)) {
                // Ticks the interval switch of the child widget named timed, leaving the distance
                // group at its defaults.
                d.findChild<QWidget *>(QStringLiteral("timed"))
                    ->findChild<QCheckBox *>(QStringLiteral("intervalOn"))
                    ->setChecked(true);
                for (QPushButton *b : d.findChildren<QPushButton *>())
                    if (b->text() == QStringLiteral("确定"))
                        b->click();
                return strategy->result() == QDialog::Accepted;
            }
            return true;
        });
        const int replies = m_session->log.lines().filter(QStringLiteral("参数设置成功")).size();
        // Yes for forbidden hours and photo strategy, No for night speed, so two replies are
        // awaited, yet conf.ini still holds 04:30 and 23:30.
        m_prompter.answers = {Prompter::Answer::Yes, Prompter::Answer::Yes, Prompter::Answer::No};
        m_actions->run(QStringLiteral("夜间禁行设置"), TargetMode::Focused, row);
        m_actions->run(QStringLiteral("自动拍照设置"), TargetMode::Focused, row);
        m_actions->run(QStringLiteral("夜间限速设置"), TargetMode::Focused, row);
        QTRY_COMPARE_WITH_TIMEOUT(m_session->log.lines().filter(QStringLiteral("参数设置成功")).size(),
                                  replies + 2, 10000);
        QVERIFY(m_session->log.lines().last().contains(QStringLiteral("参数设置成功(1项)")));
        const NightSettings kept(m_shell->appFolder());
        QCOMPARE(kept.loadForbiddenHours().end, QTime(4, 30));
        QCOMPARE(kept.loadNightSpeed().start, QTime(23, 30));

        // A runner returning false is a cancelled dialog: the prompter's question list must stay
        // as it was, so no confirmation was asked.
        m_actions->setDialogRunner([](QDialog &) { return false; });
        const QStringList asked = m_prompter.asked;
        for (const QString &caption :
             {QStringLiteral("报警参数设置"), QStringLiteral("疲劳驾驶设置"), QStringLiteral("夜间限速设置"),
              QStringLiteral("夜间禁行设置"), QStringLiteral("自动拍照设置")})
            m_actions->run(caption, TargetMode::Focused, row);
        QCOMPARE(m_prompter.asked, asked);
    }

    void photoRequestToPicture()
    {
        const RGps *row = vehicle(1, 1); // one camera: channel 1 of it fails
        QVERIFY(row);
        const QString t = row->terminalNo;
        const int before = m_session->pictures.count();

        m_prompter.answers = {Prompter::Answer::Yes, Prompter::Answer::Yes};
        m_actions->run(QStringLiteral("抓拍图像"), TargetMode::Focused, row);
        PhotoWindow *w = m_actions->photoWindow();
        QVERIFY(w);
        QVERIFY(m_actions->isOpen());
        // Keys are the terminal number plus _ and the 0-based channel; the name counts channels
        // from 1.
        const CaptureRequest *first = w->requests().find(t + QStringLiteral("_0"));
        QVERIFY(first);
        QCOMPARE(first->status, QStringLiteral("命令已下发"));
        QCOMPARE(first->name, row->plate + QStringLiteral("_1路"));
        // Adds a second request to the same window, with key _1.
        m_actions->run(QStringLiteral("2路摄像头"), TargetMode::Focused, row);
        QCOMPARE(w->requests().count(), 2);

        QTRY_COMPARE_WITH_TIMEOUT(w->requests().find(t + QStringLiteral("_0"))->status,
                                  QStringLiteral("完成"), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(w->requests().find(t + QStringLiteral("_1"))->status,
                                  QStringLiteral("图片接收错误"), 10000);
        // Only the successful channel adds a row to the picture list.
        QCOMPARE(m_session->pictures.count(), before + 1);
        const PictureEntry &entry = m_session->pictures.entry(before);
        QCOMPARE(entry.name, row->plate + QStringLiteral("_1"));
        const QString base =
            QStringLiteral("http://127.0.0.1:%1/dbserver/pic/").arg(m_server->server->httpPort());
        QVERIFY2(entry.address.startsWith(base), qPrintable(entry.address));
        // The request row and the picture list hold the same full address.
        QCOMPARE(w->requests().find(t + QStringLiteral("_0"))->address, entry.address);

        // The picture came over HTTP onto the page of the photo window.
        const QString loaded = QStringLiteral("(function () { var i = document.querySelector('.picbox img');"
                                              " return i && i.complete ? i.naturalWidth : 0; })()");
        QTRY_VERIFY_WITH_TIMEOUT(evaluate(w->page(), loaded).toInt() > 0, 15000);
        shot(w, "photo-window");

        // "图片监控": focusing the row shows it on the panel's page.
        std::unique_ptr<QWidget> panel(m_actions->createPicturePanel(nullptr));
        // createPicturePanel hands back a plain QWidget owned by the unique_ptr; the cast reaches
        // its list and page.
        auto *pictures = static_cast<PicturePanel *>(panel.get());
        panel->resize(900, 330);
        panel->show();
        QSignalSpy reloaded(pictures->page(), &PicturePageView::pageLoaded);
        // Making the new row current is what puts its picture on the panel's page.
        pictures->list()->setCurrentIndex(m_session->pictures.index(before, 0));
        QTRY_VERIFY_WITH_TIMEOUT(evaluate(pictures->page(), loaded).toInt() > 0, 15000);
        // The page text starts with the plate label, the entry's name and the time label.
        QVERIFY(evaluate(pictures->page(), QStringLiteral("document.body.innerText"))
                    .toString()
                    .startsWith(QStringLiteral("车牌：") + entry.name + QStringLiteral(";时间：")));
        shot(panel.get(), "picture-panel");

        // Closing the photo window ends its requests; a later picture only reaches the list.
        w->close();
        QTRY_VERIFY(!m_actions->photoWindow());
        QVERIFY(!m_actions->isOpen());
    }

    // A setting dialog does not open when there is no vehicle to send its values to.
    void settingDialogsNeedAVehicle()
    {
        int opened = 0;
        // Counts the dialogs opened; returning false means none of them sends anything.
        m_actions->setDialogRunner([&opened](QDialog &) {
            ++opened;
            return false;
        });
        const RGps *row = vehicle(1, 1);
        for (const QString &caption :
             {QStringLiteral("报警参数设置"), QStringLiteral("疲劳驾驶设置"), QStringLiteral("夜间限速设置"),
              QStringLiteral("夜间禁行设置"), QStringLiteral("自动拍照设置")}) {
            m_prompter.asked.clear();
            // Each caption without a target shows exactly one prompt and no dialog; the Checked
            // and Focused modes have different prompts.
            m_actions->run(caption, TargetMode::Checked, row); // nothing ticked in the tree
            QCOMPARE(m_prompter.asked, QStringList{QStringLiteral("提示|请在车辆列表中勾选你要操作的车辆！")});
            m_prompter.asked.clear();
            m_actions->run(caption, TargetMode::Focused, nullptr);
            QCOMPARE(m_prompter.asked, QStringList{QStringLiteral("提示|请在监控列表中选择你要操作的车辆！")});
        }
        QCOMPARE(opened, 0);
        // With a focused vehicle the dialog opens, which shows the counter works.
        m_actions->run(QStringLiteral("报警参数设置"), TargetMode::Focused, row);
        QCOMPARE(opened, 1);
    }

    // At logout the windows of the user who leaves close.
    void windowsCloseAtLogout()
    {
        // Opened directly, as on replies, without going through a query.
        m_actions->ShowParameterResult(QStringLiteral("(豫A1,T2)"), QStringLiteral("0055=80"));
        m_actions->ShowParameterResult(QStringLiteral("(豫A2,T3)"), QStringLiteral("0055=60"));
        m_actions->AddCaptureRequest(QStringLiteral("豫A1_1路"), QStringLiteral("T2_0"));
        QCOMPARE(m_actions->resultWindows().size(), 2);
        // A QPointer turns null only when its window object is deleted, so these checks prove
        // deletion, not just hiding.
        QPointer<PhotoWindow> photo = m_actions->photoWindow();
        QVERIFY(photo && photo->isVisible());
        QList<QPointer<ParameterResultWindow>> results;
        for (ParameterResultWindow *r : m_actions->resultWindows())
            results.append(r);
        m_actions->closeWindows();
        QTRY_VERIFY(photo.isNull());
        for (const auto &r : results)
            QTRY_VERIFY(r.isNull());
        QVERIFY(!m_actions->isOpen());
        QVERIFY(m_actions->resultWindows().isEmpty());
    }
};

int main(int argc, char **argv)
{
    // Qt WebEngine needs shared OpenGL contexts to be set before the application object is
    // created.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    // QApplication rather than QCoreApplication, since the test shows widgets and web views.
    QApplication app(argc, argv);
    TerminalEndToEnd test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_terminal_e2e.moc"
