// The windows of terminal parameters and photos, off-screen: the dialogs hand back what the
// operator set, the result window shows the named parameters, and the picture page (Qt
// WebEngine) places pictures and captions by its rule in the photo window and the panel.
#include "support/pagescript.h"
#include "app/clock.h"
#include "app/resources.h"
#include "net/picturelist.h"
#include "support/scriptedprompter.h"
#include "terminal/parameterdialogs.h"
#include "terminal/parameterresultwindow.h"
#include "terminal/photostrategydialog.h"
#include "terminal/photowindow.h"
#include "terminal/picturepageview.h"
#include "terminal/picturepanel.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QHeaderView>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTableView>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeEdit>

namespace {

// Looks up a descendant of type W by object name; findChild searches recursively by default. When
// nothing matches it logs the class and name and returns null. Callers that use the result without
// a check rely on the dialog keeping these exact names.
template <class W> W *child(QObject *parent, const char *name)
{
    W *w = parent->findChild<W *>(QLatin1String(name));
    if (!w)
        qWarning("no %s named %s", W::staticMetaObject.className(), name);
    return w;
}

// Returns the first push button, at any depth, whose text equals the given text exactly, or null
// when none does. A mnemonic ampersand in a label would stop the match.
QPushButton *button(QWidget *dialog, const QString &text)
{
    for (QPushButton *b : dialog->findChildren<QPushButton *>())
        if (b->text() == text)
            return b;
    return nullptr;
}

// Runs the script in the view's page through RunPageScript, and callers read the returned QVariant
// as the script's value.
QVariant evaluate(QWebEngineView *view, const QString &script)
{
    return RunPageScript(view->page(), script);
}

// Every picture box and caption on the page, in page order.
QJsonArray pictures(QWebEngineView *view)
{
    // The i-th .picbox is paired with the i-th .piccaption by index, so boxes and captions must be
    // created in equal number and in the same order. href, target and title come back as null when
    // a box has no link. The tests use that null to see that an address was not linked. Offsets
    // are relative to each element's offsetParent.
    const QString script = QStringLiteral(
        R"(JSON.stringify(Array.from(document.querySelectorAll('.picbox')).map(function (b, i) {
        var c = document.querySelectorAll('.piccaption')[i];
        var a = b.querySelector('a'), img = b.querySelector('img');
        return { top: b.offsetTop, left: b.offsetLeft, width: img.offsetWidth, height: img.offsetHeight,
                 captionTop: c.offsetTop, captionLeft: c.offsetLeft, captionWidth: c.offsetWidth,
                 captionHeight: c.offsetHeight, caption: c.textContent, colour: getComputedStyle(c).color,
                 href: a ? a.getAttribute('href') : null, target: a ? a.target : null, title: a ? a.title : null,
                 src: img.getAttribute('src') };
    })))");
    // If the script yields no JSON array, array() gives an empty array, so size checks fail
    // instead of crashing.
    return QJsonDocument::fromJson(evaluate(view, script).toString().toUtf8()).array();
}

} // namespace

// initTestCase extracts the page resources once into a temporary folder. Each test slot then
// builds its own dialogs, windows and page views against those files.
class TerminalWindowsTest : public QObject
{
    Q_OBJECT

private:
    // Holds the extracted page, script, stylesheet and image for the whole run; QTemporaryDir
    // removes it when the fixture is destroyed.
    QTemporaryDir m_dir;
    // Absolute path of the extracted Show.html, handed to every page view, photo window and panel.
    QString m_page;
    // A file URL string rather than a path, so it can be compared directly with the href and src
    // attributes the page receives.
    QString m_image;

    // Saves a look at a window when FLEET_SHOT_DIR names a folder.
    static void shot(QWidget *w, const char *name)
    {
        // Without the variable this is a no-op, so screenshots are opt-in. mkpath also succeeds
        // when the folder already exists.
        const QString dir = qEnvironmentVariable("FLEET_SHOT_DIR");
        if (dir.isEmpty())
            return;
        QDir().mkpath(dir);
        w->grab().save(dir + QLatin1Char('/') + QLatin1String(name) + QStringLiteral(".png"));
    }

    // Shows a view at the given width and waits up to 30 seconds for pageLoaded. It returns null
    // if loadPage reports false, if no signal arrives, or if the first emission's argument is
    // false. Callers QVERIFY the pointer.
    std::unique_ptr<PicturePageView> loadedPage(int width)
    {
        auto view = std::make_unique<PicturePageView>(m_page);
        view->resize(width, 900);
        view->show();
        QSignalSpy loaded(view.get(), &PicturePageView::pageLoaded);
        if (!view->loadPage() || !loaded.wait(30000) || !loaded.first().first().toBool())
            return nullptr;
        return view;
    }

    // Builds picture n. The seconds of the time are n padded to two digits, so n=3 gives "03". The
    // last field is checked later never to appear in the page text.
    PagePicture picture(int n) const
    {
        return PagePicture{QStringLiteral("豫A%1_1路").arg(n), m_image,
                           QStringLiteral("2026-03-02 09:30:%1").arg(n, 2, 10, QLatin1Char('0')), 7.5};
    }

private Q_SLOTS:
    // Any failing step here makes QtTest skip every test function, since they all need these
    // files. The css, images and js folders are created before the four resources from "MYDB" are
    // written into them.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        const QString res = m_dir.filePath(QStringLiteral("res"));
        QVERIFY(QDir().mkpath(res + QStringLiteral("/css")) && QDir().mkpath(res + QStringLiteral("/images"))
                && QDir().mkpath(res + QStringLiteral("/js")));
        QVERIFY(ExtractResource(QStringLiteral("pichtm"), QStringLiteral("MYDB"),
                                res + QStringLiteral("/Show.html")));
        QVERIFY(ExtractResource(QStringLiteral("picjs"), QStringLiteral("MYDB"),
                                res + QStringLiteral("/js/show.js")));
        QVERIFY(ExtractResource(QStringLiteral("piccss"), QStringLiteral("MYDB"),
                                res + QStringLiteral("/css/style.css")));
        QVERIFY(ExtractResource(QStringLiteral("picimg"), QStringLiteral("MYDB"),
                                res + QStringLiteral("/images/bg.jpg")));
        m_page = res + QStringLiteral("/Show.html");
        m_image = QUrl::fromLocalFile(res + QStringLiteral("/images/bg.jpg")).toString();
    }

    void alarmDialog()
    {
        // The dialog starts with 30 in both fields, giving the default string.
        AlarmParameterDialog d;
        QCOMPARE(d.windowTitle(), QStringLiteral("限速设置"));
        QCOMPARE(ParameterText::alarmString(d.values()), QStringLiteral("0056=30;0028=30"));
        auto *overspeed = child<QLineEdit>(&d, "overspeedSeconds");
        auto *interval = child<QLineEdit>(&d, "emergencyInterval");
        QVERIFY(overspeed && interval);
        overspeed->clear();
        // The leading space typed here does not reach the string: the result reads 45, and the
        // cleared interval leaves an empty value after its key.
        QTest::keyClicks(overspeed, QStringLiteral(" 45"));
        interval->clear();
        QCOMPARE(ParameterText::alarmString(d.values()), QStringLiteral("0056=45;0028="));
        // A field takes pasted line breaks; the string never carries them onto the link.
        QGuiApplication::clipboard()->setText(QStringLiteral("4\r\nCS_X 5"));
        interval->paste();
        // The field itself keeps the pasted line break, while the string below has dropped the
        // carriage return and line feed and kept the rest.
        QVERIFY(interval->text().contains(QLatin1Char('\n')));
        QCOMPARE(ParameterText::alarmString(d.values()), QStringLiteral("0056=45;0028=4CS_X 5"));

        // "确定" refuses what is no whole number of seconds, naming the field; nothing is sent.
        d.show();
        QSignalSpy accepted(&d, &QDialog::accepted);
        // Each case first restores valid values, then breaks one field. The cases are the pasted
        // text, letters, a negative number and 70000, and each must be refused with the field's
        // label in the message.
        for (const auto &[field, text, label] :
             {std::tuple{interval, "4CS_X 5", "紧急报警间隔"}, std::tuple{overspeed, "abc", "超速持续时间"},
              std::tuple{overspeed, "-5", "超速持续时间"}, std::tuple{interval, "70000", "紧急报警间隔"}}) {
            overspeed->setText(QStringLiteral("45"));
            interval->setText(QStringLiteral("20"));
            field->setText(QString::fromUtf8(text));
            button(&d, QStringLiteral("确定"))->click();
            QMessageBox *box = nullptr;
            // Polls until a QMessageBox named valueProblem is a child of the dialog, so the box
            // must be parented to the dialog and carry that object name.
            QTRY_VERIFY((box = d.findChild<QMessageBox *>(QStringLiteral("valueProblem"))));
            QVERIFY2(box->text().contains(QString::fromUtf8(label)), qPrintable(box->text()));
            // The guard shows that the box is destroyed after accept. Otherwise the next
            // iteration's findChild could return this stale box.
            QPointer<QMessageBox> guard(box);
            box->accept();
            QTRY_VERIFY(guard.isNull());
        }
        // None of the four refusals let the dialog accept.
        QCOMPARE(accepted.count(), 0);
        overspeed->setText(QStringLiteral("45"));
        interval->setText(QString()); // empty gives an empty value, as before
        button(&d, QStringLiteral("确定"))->click();
        // With a valid speed time and an empty interval the dialog accepts once.
        QCOMPARE(accepted.count(), 1);
        QCOMPARE(ParameterText::alarmString(d.values()), QStringLiteral("0056=45;0028="));
    }

    void fatigueDialog()
    {
        FatigueParameterDialog d;
        QCOMPARE(d.windowTitle(), QStringLiteral("疲劳驾驶参数设置"));
        // The default values give this string, which begins with a separator.
        QCOMPARE(ParameterText::fatigueString(d.values()),
                 QStringLiteral(";0057|4=3840;0058|4=E100;0059|4=04B0"));
        shot(&d, "fatigue-dialog");
        // 1200 minutes of continuous driving, the warning difference and the night item.
        child<QSpinBox>(&d, "continuous")->setValue(1200);
        child<QCheckBox>(&d, "warning")->setChecked(true);
        child<QCheckBox>(&d, "nightOn")->setChecked(true);
        child<QCheckBox>(&d, "nightSwitch")->setChecked(false);
        child<QTimeEdit>(&d, "nightStart")->setTime(QTime(23, 0));
        child<QSpinBox>(&d, "nightRest")->setValue(30);
        QCOMPARE(
            ParameterText::fatigueString(d.values()),
            QStringLiteral(";0057|4=11940;0058|4=E100;0059|4=04B0;005C|4=0708;F0DB|0=0023000006000000000078"
                           "0000001E"));
        // findChild filters by type, so the dialog must have a QCheckBox named "continuous"
        // besides the QSpinBox of that name used above. With all five boxes unticked the string is
        // empty.
        for (const char *name : {"continuous", "daily", "rest", "warning", "nightOn"})
            child<QCheckBox>(&d, name)->setChecked(false);
        QCOMPARE(ParameterText::fatigueString(d.values()), QString());
    }

    void nightDialogs()
    {
        NightSpeedDialog speed;
        QCOMPARE(speed.windowTitle(), QStringLiteral("夜间超速参数设置"));
        QCOMPARE(ParameterText::nightSpeedString(speed.values()),
                 QStringLiteral("F0D6|0=0150220000060000;55|4=0064"));
        // Loading values must also tick the night switch from the first field. The later percent
        // setting overrides the fourth field.
        speed.setValues({true, QTime(21, 15), QTime(5, 45), 120, 60});
        QVERIFY(child<QCheckBox>(&speed, "nightSwitch")->isChecked());
        child<QSpinBox>(&speed, "nightPercent")->setValue(500); // held to 100 per cent
        QCOMPARE(ParameterText::nightSpeedString(speed.values()),
                 QStringLiteral("F0D6|0=0164211500054500;55|4=0078"));
        shot(&speed, "night-speed-dialog");

        // With its night switch off the forbidden-hours dialog yields this string from its
        // defaults.
        ForbiddenHoursDialog forbidden;
        QCOMPARE(forbidden.windowTitle(), QStringLiteral("禁行时间段参数设置"));
        child<QCheckBox>(&forbidden, "nightSwitch")->setChecked(false);
        QCOMPARE(ParameterText::forbiddenHoursString(forbidden.values()),
                 QStringLiteral("F0D7|0=00020000050000"));
    }

    void photoStrategyDialog()
    {
        // The prompter records each question as one string of title and text joined by a bar. The
        // test reads that record instead of a visible message box.
        ScriptedPrompter prompter;
        PhotoStrategyDialog d(prompter);
        QCOMPARE(d.windowTitle(), QStringLiteral("图片自动汇报策略"));
        // The timed and distance groups hold children with the same names, such as "upload", so
        // each lookup is scoped to its group widget.
        QWidget *timed = child<QWidget>(&d, "timed");
        QWidget *distance = child<QWidget>(&d, "distance");
        QVERIFY(timed && distance);
        QVERIFY(child<QRadioButton>(timed, "upload")->isChecked());
        QVERIFY(!child<QRadioButton>(distance, "upload")->isChecked());
        QVERIFY(!child<QRadioButton>(distance, "store")->isChecked());
        QVERIFY(child<QCheckBox>(distance, "channel1")->isChecked());

        // Nothing ticked: told, and the dialog stays.
        d.show();
        QSignalSpy accepted(&d, &QDialog::accepted);
        button(&d, QStringLiteral("确定"))->click();
        // Pressing 确定 with no strategy ticked asks exactly once, emits no accepted, and leaves the
        // dialog shown.
        QCOMPARE(prompter.asked, QStringList{QStringLiteral("提示|请选择需要自动拍照策略")});
        QCOMPARE(accepted.count(), 0);
        QVERIFY(d.isVisible());

        // Timed every 5 minutes on channels 1 and 3, uploaded.
        child<QCheckBox>(timed, "intervalOn")->setChecked(true);
        child<QSpinBox>(timed, "interval")->setValue(5);
        child<QCheckBox>(timed, "channel3")->setChecked(true);
        shot(&d, "photo-strategy-dialog");
        button(&d, QStringLiteral("确定"))->click();
        QCOMPARE(accepted.count(), 1);
        // Ticking the interval, setting 5 and adding channel 3 to the default channel is accepted
        // and gives this text.
        QCOMPARE(d.strategyText(), QStringLiteral("64|4=724741;"));
    }

    void resultWindow()
    {
        // Held by QPointer because closing deletes the window; the pointer turning null proves the
        // deletion.
        QPointer<ParameterResultWindow> w =
            new ParameterResultWindow(QStringLiteral("(豫A1,T2)"), QStringLiteral("0055=80;0056=30;00AA=5"));
        QCOMPARE(w->windowTitle(), QStringLiteral("终端参数查询结果(豫A1,T2)"));
        QVERIFY(w->isWindow());
        QTableWidget *grid = w->grid();
        QCOMPARE(grid->horizontalHeaderItem(0)->text(), QStringLiteral("参数"));
        QCOMPARE(grid->horizontalHeaderItem(1)->text(), QStringLiteral("值"));
        // Three parameters go in but only two rows come out: 00AA gets no row, while 0055 and 0056
        // appear with their names.
        QCOMPARE(grid->rowCount(), 2);
        QCOMPARE(grid->item(0, 0)->text(), QStringLiteral("超速速度km/h"));
        QCOMPARE(grid->item(0, 1)->text(), QStringLiteral("80"));
        QCOMPARE(grid->item(1, 0)->text(), QStringLiteral("超速持续时间s"));
        w->show();
        w->activateWindow();
        // The window must be active so the Escape key event reaches the grid.
        QVERIFY(QTest::qWaitForWindowActive(w));
        QTest::keyClick(w->grid(), Qt::Key_Escape); // Esc closes, and closing destroys it
        QTRY_VERIFY(w.isNull());
    }

    void pagePlacement_data()
    {
        // In every row the column count is the width divided by 340, but at least one. 679 gives 1
        // and 680 gives 2; 1100 gives 3 and 700 gives 2. The resize columns test that the layout
        // is redone.
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("columns");
        QTest::addColumn<int>("resizedTo");
        QTest::addColumn<int>("columnsAfter");
        QTest::newRow("narrow") << 300 << 3 << 1 << 1100 << 3;
        QTest::newRow("one short of two") << 679 << 2 << 1 << 680 << 2;
        QTest::newRow("exactly two") << 680 << 3 << 2 << 340 << 1;
        QTest::newRow("three") << 1100 << 5 << 3 << 700 << 2;
    }

    // addimg places box n at row n div c and column n mod c with the caption 210 pixels
    // down; a resize runs divreset, which moves the boxes and puts the captions 10 down.
    void pagePlacement()
    {
        QFETCH(int, width);
        QFETCH(int, count);
        QFETCH(int, columns);
        QFETCH(int, resizedTo);
        QFETCH(int, columnsAfter);
        auto view = loadedPage(width);
        QVERIFY(view);
        // Confirms that the page body is as wide as the view, so the column rule is measured
        // against the width set here.
        QCOMPARE(evaluate(view.get(), QStringLiteral("document.body.clientWidth")).toInt(), width);
        for (int n = 0; n < count; ++n)
            view->addPicture(picture(n));
        // Pictures are added through page calls, so the test polls until all boxes exist.
        QTRY_COMPARE(pictures(view.get()).size(), count);

        // Returns an empty string on success or a description of the first misplaced picture,
        // which QCOMPARE then prints. For n=4 and c=3 the box is at top 10+1*260=270 and left
        // 10+1*340=350. Its caption is at 480,360 after adding pictures and at 280,360 after a
        // resize.
        const auto check = [&](int c, int captionDown) {
            const QJsonArray all = pictures(view.get());
            for (int n = 0; n < count; ++n) {
                const QJsonObject p = all[n].toObject();
                const int top = 10 + (n / c) * 260;
                const int left = 10 + (n % c) * 340;
                if (p["top"].toInt() != top || p["left"].toInt() != left
                    || p["captionTop"].toInt() != top + captionDown || p["captionLeft"].toInt() != left + 10)
                    return QStringLiteral("picture %1: box %2,%3 caption %4,%5; wanted %6,%7 and %8,%9")
                        .arg(n)
                        .arg(p["top"].toInt())
                        .arg(p["left"].toInt())
                        .arg(p["captionTop"].toInt())
                        .arg(p["captionLeft"].toInt())
                        .arg(top)
                        .arg(left)
                        .arg(top + captionDown)
                        .arg(left + 10);
            }
            return QString();
        };
        QCOMPARE(check(columns, 210), QString());

        const QJsonObject first = pictures(view.get())[0].toObject();
        // Each image is drawn at 320 by 240, and its caption is as wide as the image and 20 high.
        QCOMPARE(first["width"].toInt(), 320);
        QCOMPARE(first["height"].toInt(), 240);
        QCOMPARE(first["captionWidth"].toInt(), 320);
        QCOMPARE(first["captionHeight"].toInt(), 20);
        QCOMPARE(first["caption"].toString(), QStringLiteral("车牌：豫A0_1路;时间：2026-03-02 09:30:00"));
        QCOMPARE(first["colour"].toString(), QStringLiteral("rgb(255, 0, 0)"));
        // The link and the image source both carry the address unchanged. The link opens in a new
        // window with the name as its tooltip.
        QCOMPARE(first["href"].toString(), m_image);
        QCOMPARE(first["src"].toString(), m_image);
        QCOMPARE(first["target"].toString(), QStringLiteral("_blank"));
        QCOMPARE(first["title"].toString(), QStringLiteral("豫A0_1路"));
        // The number passed as the picture's last field is not shown anywhere in the page text.
        QVERIFY(!evaluate(view.get(), QStringLiteral("document.body.innerText"))
                     .toString()
                     .contains(QStringLiteral("7.5")));

        // Resizing runs divreset, which may take a while, so the layout is polled for up to ten
        // seconds.
        view->resize(resizedTo, 900);
        QTRY_COMPARE_WITH_TIMEOUT(check(columnsAfter, 10), QString(), 10000);
    }

    // Quotes in a name or address cannot break the page call.
    void pageTakesAnyText()
    {
        auto view = loadedPage(700);
        QVERIFY(view);
        // Quotes in the name, a relative address that names no file, and a newline in the time
        // must all still add one picture.
        view->addPicture(
            {QStringLiteral("a\"b');x('"), QStringLiteral("no such file.jpg"), QStringLiteral("t\n"), 0});
        QTRY_COMPARE(pictures(view.get()).size(), 1);
        QCOMPARE(pictures(view.get())[0].toObject()["title"].toString(), QStringLiteral("a\"b');x('"));

        // An address with a scheme other than http, https or file is neither shown nor linked.
        for (const QString &address : {QStringLiteral("javascript:alert(1)"), QStringLiteral(" JavaScript:x()"),
                                       QStringLiteral("data:text/html,<b>x</b>")}) {
            // The new picture is read at the index the list had before, so earlier pictures do not
            // disturb the check.
            const int before = int(pictures(view.get()).size());
            view->addPicture({QStringLiteral("豫A1"), address, QStringLiteral("t"), 0});
            QTRY_COMPARE(pictures(view.get()).size(), before + 1);
            const QJsonObject added = pictures(view.get())[before].toObject();
            QVERIFY2(added["href"].isNull() && added["src"].isNull(), qPrintable(address));
        }
        // An http address is linked even though nothing answers at it.
        view->addPicture({QStringLiteral("豫A2"), QStringLiteral("http://127.0.0.1:1/p.jpg"), QStringLiteral("t"), 0});
        QTRY_COMPARE(pictures(view.get()).last().toObject()["href"].toString(), QStringLiteral("http://127.0.0.1:1/p.jpg"));
    }

    void photoWindow()
    {
        // The manual clock only moves when told to, so the caption time can be predicted: 09:30
        // plus 4 seconds gives 09:30:04.
        ManualClock clock(QDateTime(QDate(2026, 3, 2), QTime(9, 30)));
        QWidget main;
        main.setGeometry(100, 100, 1200, 900);
        // Although parented to main, the photo window is a separate top-level window with a fixed
        // size, centred on main's frame.
        QPointer<PhotoWindow> w = new PhotoWindow(clock, m_page, &main);
        QCOMPARE(w->windowTitle(), QStringLiteral("图像抓拍"));
        QCOMPARE(w->size(), QSize(721, 619));
        QVERIFY(w->isWindow());
        QCOMPARE(w->frameGeometry().center(), main.frameGeometry().center());

        // A picture arriving before the page finished loading waits for it.
        w->AddCaptureRequest(QStringLiteral("豫A1_1路"), QStringLiteral("T2_0"));
        QVERIFY(w->isVisible());
        clock.advanceSecs(4);
        // The plate part before the underscore and channel 0 match the request made with "T2_0".
        // The call returns the clock's current time and marks the request 完成.
        QCOMPARE(w->PictureArrived(QStringLiteral("T2"), m_image, 0), clock.now());
        QCOMPARE(w->requests().request(0).status, QStringLiteral("完成"));
        QTRY_COMPARE(pictures(w->page()).size(), 1);
        QCOMPARE(pictures(w->page())[0].toObject()["caption"].toString(),
                 QStringLiteral("车牌：豫A1_1路;时间：2026-03-02 09:30:04"));
        QCOMPARE(w->taskList()->model()->headerData(3, Qt::Horizontal).toString(), QStringLiteral("状态"));

        // The picture's link opens the picture in a browser window of its own.
        const auto browsers = [] {
            int n = 0;
            for (QWidget *top : QApplication::topLevelWidgets())
                n += qobject_cast<QWebEngineView *>(top) && top->isVisible() ? 1 : 0;
            return n;
        };
        const int before = browsers();
        // Clicking the link, whose target is _blank, must open a new visible browser window.
        evaluate(w->page(), QStringLiteral("document.querySelector('.picbox a').click(); true"));
        QTRY_COMPARE(browsers(), before + 1);

        // Another channel's picture leaves the page alone.
        w->PictureArrived(QStringLiteral("T2"), m_image, 1);
        // There is no change to poll for here, so the test waits a fixed 200 ms before checking
        // that the count stayed at one.
        QTest::qWait(200);
        QCOMPARE(pictures(w->page()).size(), 1);

        w->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(w));
        // Escape on the task list closes the window, and closing destroys it.
        QTest::keyClick(w->taskList(), Qt::Key_Escape);
        QTRY_VERIFY(w.isNull());
    }

    void picturePanel()
    {
        // Two entries whose picture times differ by one second, each received 3 seconds later. The
        // caption shows the picture time: row 1 gives 09:30:01, with no date.
        PictureListModel model;
        for (int n = 0; n < 2; ++n) {
            PictureEntry e;
            e.name = QStringLiteral("豫A%1_1").arg(n);
            e.pictureTime = QDateTime(QDate(2026, 3, 2), QTime(9, 30, n));
            e.receptionTime = e.pictureTime.addSecs(3);
            e.address = m_image;
            model.append(e);
        }
        PicturePanel panel(model, m_page);
        panel.resize(900, 400);
        panel.show();
        // The address column stays hidden in the list, though the page still uses the address.
        QVERIFY(panel.list()->isColumnHidden(PictureListModel::Address));
        QSignalSpy loaded(panel.page(), &PicturePageView::pageLoaded);
        QVERIFY(loaded.wait(30000)); // the empty page first

        for (int row : {1, 0}) {
            // A fresh spy per row counts only the reload caused by this selection. Choosing row 1
            // then row 0 changes the current row each time, and each reload shows just the
            // selected picture.
            QSignalSpy reloaded(panel.page(), &PicturePageView::pageLoaded);
            panel.list()->setCurrentIndex(model.index(row, 0));
            QVERIFY(reloaded.wait(30000));
            QTRY_COMPARE(pictures(panel.page()).size(), 1);
            QCOMPARE(pictures(panel.page())[0].toObject()["caption"].toString(),
                     QStringLiteral("车牌：豫A%1_1;时间：09:30:0%1").arg(row));
        }
    }

    // Without the page file the browsers stay empty and the lists still work.
    void missingPage()
    {
        ManualClock clock;
        // With no parent the window is deleted by hand. The page file does not exist, so the page
        // never becomes ready.
        QPointer<PhotoWindow> w = new PhotoWindow(clock, m_dir.filePath(QStringLiteral("none/Show.html")));
        w->AddCaptureRequest(QStringLiteral("豫A1_1路"), QStringLiteral("T2_0"));
        w->PictureArrived(QStringLiteral("T2"), m_image, 0);
        // The request is still marked 完成 when the page cannot load.
        QCOMPARE(w->requests().request(0).status, QStringLiteral("完成"));
        QVERIFY(!w->page()->pageReady());
        delete w.data();
    }
};

int main(int argc, char **argv)
{
    // Qt WebEngine needs shared OpenGL contexts, and the attribute must be set before the
    // application object is created.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    TerminalWindowsTest test;
    // qExec runs initTestCase and then each private slot in turn, using the command-line arguments
    // to pick tests and data rows.
    return QTest::qExec(&test, argc, argv);
}

#include "test_terminal_ui.moc"
