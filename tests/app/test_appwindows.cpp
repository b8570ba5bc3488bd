/*
 * Qt Test checks for the application's windows: the frameless welcome window, the settings dialog,
 * file dialogs opened through MessageBoxPrompter, and Qt's own dialogs once the Chinese
 * translations are installed. Each settings test builds a ConfigStore on a file inside a fresh
 * TestFolder and hands it, with an Endpoints value, to SettingsDialog. It then drives the widgets
 * through accessors or object names and reads the config back. Dialogs that block the caller are
 * answered from a timer, or found with QTRY loops that keep the event loop running.
 */
#include "app/configstore.h"
#include "app/endpoints.h"
#include "app/messageboxprompter.h"
#include "app/settingsdialog.h"
#include "app/translations.h"
#include "app/welcomewindow.h"
#include "support/tempdir.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>
#include <QTranslator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

// QtTest runs private slots in the order they are declared here, not the order of the definitions
// below.
class ShellWindowsTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void welcomeWindow();
    void settingsDialogShowsAndWrites();
    void settingsDialogCancelWritesNothing();
    void portFieldsTakeDigitsOnly();
    void qtDialogsReadChinese();
    void settingsDialogRefusesBadValues();
    void fileDialogsStartInDocumentsThenTheLastFolder();
};

void ShellWindowsTest::welcomeWindow()
{
    // The window is created with new and never deleted here, because closing it destroys it; the
    // guard below checks that.
    auto *w = new WelcomeWindow;
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w));
    QVERIFY(w->windowFlags() & Qt::FramelessWindowHint);
    QStringList texts;
    for (QLabel *l : w->findChildren<QLabel *>())
        texts << l->text();
    QVERIFY(texts.contains(QStringLiteral("正在输入登录参数，请稍候……")));
    QVERIFY(texts.contains(QStringLiteral("版本：4.3")));
    // The QPointer turns null once the window is deleted, and QTRY_VERIFY keeps processing events
    // until that happens or it times out.
    QPointer<WelcomeWindow> guard(w);
    w->close(); // closing destroys it
    QTRY_VERIFY(guard.isNull());
}

void ShellWindowsTest::settingsDialogShowsAndWrites()
{
    TestFolder dir;
    ConfigStore config(dir.path(QStringLiteral("config.properties")));
    config.WriteConfig(QStringLiteral("serverip"), QStringLiteral("10.1.1.1"));
    config.WriteConfig(QStringLiteral("dbserverport"), QStringLiteral("30002"));
    config.WriteConfig(QStringLiteral("nettype"), QStringLiteral("1"));
    // Endpoints is passed by reference, so the check on linkPort below can see what showing the
    // dialog loaded into it from the config.
    Endpoints endpoints = Endpoints::defaults();

    SettingsDialog dialog(config, endpoints);
    QCOMPARE(dialog.windowTitle(), QStringLiteral("设置"));
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QCOMPARE(dialog.hostEdit()->text(), QStringLiteral("10.1.1.1"));
    // No "serverport" key was written, so the field keeps the text it starts with.
    QCOMPARE(dialog.linkPortEdit()->text(), QStringLiteral("7101")); // no key: initial text
    QCOMPARE(dialog.queryPortEdit()->text(), QStringLiteral("30002"));
    // "nettype" 1 checks the LAN box even though the box is hidden; unchecking it below is stored
    // as "0".
    QVERIFY(dialog.lanUserBox()->isChecked());
    QVERIFY(!dialog.lanUserBox()->isVisible());
    QCOMPARE(endpoints.linkPort, 30002); // showing ran LoadEndpoints

    // The surrounding spaces are trimmed before saving, as the reread value "gps.local" shows.
    dialog.hostEdit()->setText(QStringLiteral("  gps.local  "));
    dialog.linkPortEdit()->setText(QStringLiteral("7200"));
    dialog.lanUserBox()->setChecked(false);
    dialog.findChild<QPushButton *>(QStringLiteral("okButton"))->click();
    QCOMPARE(dialog.result(), int(QDialog::Accepted));

    // A second ConfigStore on the same path proves the values reached the file, not just the first
    // store's state.
    const ConfigStore reread(config.filePath());
    QCOMPARE(reread.ReadConfig(QStringLiteral("serverip")), QStringLiteral("gps.local"));
    QCOMPARE(reread.ReadConfig(QStringLiteral("serverport")), QStringLiteral("7200"));
    QCOMPARE(reread.ReadConfig(QStringLiteral("dbserverport")), QStringLiteral("30002"));
    QCOMPARE(reread.ReadConfig(QStringLiteral("nettype")), QStringLiteral("0"));
}

void ShellWindowsTest::settingsDialogCancelWritesNothing()
{
    TestFolder dir;
    ConfigStore config(dir.path(QStringLiteral("config.properties")));
    Endpoints endpoints = Endpoints::defaults();
    SettingsDialog dialog(config, endpoints);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    dialog.hostEdit()->setText(QStringLiteral("1.2.3.4"));
    dialog.findChild<QPushButton *>(QStringLiteral("cancelButton"))->click();
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    // Nothing was saved before cancelling, so the config file was never created.
    QVERIFY(!config.exists());
}

void ShellWindowsTest::portFieldsTakeDigitsOnly()
{
    TestFolder dir;
    ConfigStore config(dir.path(QStringLiteral("config.properties")));
    Endpoints endpoints = Endpoints::defaults();
    SettingsDialog dialog(config, endpoints);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QLineEdit *port = dialog.linkPortEdit();
    port->clear();
    port->setFocus();
    // Each character is typed separately; letters, '-' and the space are refused, which leaves
    // "7101".
    QTest::keyClicks(port, QStringLiteral("7a1-0 1"));
    QCOMPARE(port->text(), QStringLiteral("7101"));
}

void ShellWindowsTest::settingsDialogRefusesBadValues()
{
    TestFolder dir;
    ConfigStore config(dir.path(QStringLiteral("config.properties")));
    Endpoints endpoints = Endpoints::defaults();
    SettingsDialog dialog(config, endpoints);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    // No "serverip" yet: the field shows the server in use, not an empty box.
    QCOMPARE(dialog.hostEdit()->text(), endpoints.serverHost);
    QVERIFY(!endpoints.serverHost.isEmpty());

    // Each row has exactly one bad field, and message is a piece of the warning text that names
    // that field.
    struct Case { const char *host, *link, *query, *message; };
    const Case cases[] = {
        {"not an ip!", "7101", "30001", "IP地址"},
        {"", "7101", "30001", "IP地址"},
        {"10.0.0.1", "0", "30001", "GPS端口"},
        {"10.0.0.1", "65536", "30001", "GPS端口"},
        {"10.0.0.1", "", "30001", "GPS端口"},
        {"10.0.0.1", "7101", "99999", "查询端口"},
    };
    for (const Case &c : cases) {
        dialog.hostEdit()->setText(QString::fromUtf8(c.host));
        dialog.linkPortEdit()->setText(QString::fromUtf8(c.link));
        dialog.queryPortEdit()->setText(QString::fromUtf8(c.query));
        dialog.findChild<QPushButton *>(QStringLiteral("okButton"))->click();
        QMessageBox *box = nullptr;
        // The warning is a child of the dialog found by object name, and the loop processes events
        // until it appears.
        QTRY_VERIFY((box = dialog.findChild<QMessageBox *>(QStringLiteral("settingsProblem"))));
        QVERIFY2(box->text().contains(QString::fromUtf8(c.message)), qPrintable(box->text()));
        QVERIFY(dialog.isVisible());
        // A rejected OK writes no keys at all, not even the fields that were valid.
        QVERIFY(!config.exists()); // nothing written
        QPointer<QMessageBox> guard(box);
        box->accept();
        // Waiting for the box to be destroyed stops findChild from picking up this stale box in
        // the next row.
        QTRY_VERIFY(guard.isNull());
    }

    // Good values go out together.
    dialog.hostEdit()->setText(QStringLiteral("gps.example.com"));
    // 65535 and 1 are the edges of the accepted range; 0 and 65536 were refused above.
    dialog.linkPortEdit()->setText(QStringLiteral("65535"));
    dialog.queryPortEdit()->setText(QStringLiteral("1"));
    dialog.findChild<QPushButton *>(QStringLiteral("okButton"))->click();
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(config.ReadConfig(QStringLiteral("serverip")), QStringLiteral("gps.example.com"));
    QCOMPARE(config.ReadConfig(QStringLiteral("serverport")), QStringLiteral("65535"));
    QCOMPARE(config.ReadConfig(QStringLiteral("dbserverport")), QStringLiteral("1"));
    LoadEndpoints(config, endpoints);
    QCOMPARE(endpoints.serverHost, QStringLiteral("gps.example.com"));
    QCOMPARE(endpoints.linkPort, 65535);
}

void ShellWindowsTest::fileDialogsStartInDocumentsThenTheLastFolder()
{
    TestFolder started, chosen;
    QDir().mkpath(chosen.path(QStringLiteral("reports")));
    const QString previous = QDir::currentPath();
    // The working directory is moved to the start folder so the first dialog can be shown to open
    // elsewhere.
    QDir::setCurrent(started.path()); // the folder the program was started from
    const QString documents = MessageBoxPrompter::DialogFolder();
    QVERIFY(QFileInfo(documents).isDir());

    // Answers the next file dialog with `file`, noting the folder it opened in.
    QString openedIn;
    QStringList filters;
    // The timer is armed before saveFileName blocks; it fires inside the dialog's own event loop
    // and answers it.
    const auto answer = [&](const QString &file) {
        // file is captured by value because the timer outlives the answer call, while openedIn and
        // filters live for the whole test.
        QTimer::singleShot(50, [&openedIn, &filters, file] {
            QFileDialog *dialog = nullptr;
            // A failed QTRY_VERIFY here only returns from the timer lambda, so the QCOMPAREs after
            // saveFileName catch the failure.
            QTRY_VERIFY((dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget())));
            openedIn = dialog->directory().absolutePath();
            filters = dialog->nameFilters();
            dialog->selectFile(file);
            static_cast<QDialog *>(dialog)->accept();
        });
    };
    MessageBoxPrompter prompter;
    const QString first = chosen.path(QStringLiteral("reports/a.csv"));
    answer(first);
    QCOMPARE(prompter.saveFileName(QStringLiteral("导出"), QStringLiteral("a.csv"), QStringLiteral("文件 (*.csv)")), first);
    // The first dialog opens in the documents folder, not the working directory.
    QCOMPARE(QDir(openedIn), QDir(documents));
    QVERIFY(QDir(openedIn) != QDir(started.path()));

    answer(chosen.path(QStringLiteral("reports/b.csv")));
    // The "描述|模式" filter form of the exports reaches the dialog as Qt reads it.
    prompter.saveFileName(QStringLiteral("导出"), QStringLiteral("b.csv"), QStringLiteral("文件(*.csv)|*.csv"));
    // The next dialog opens in the folder of the file chosen last time.
    QCOMPARE(QDir(openedIn), QDir(chosen.path(QStringLiteral("reports"))));
    // "文件(*.csv)|*.csv" is turned into Qt's "description (pattern)" form, "文件 (*.csv)".
    QCOMPARE(filters, QStringList{QStringLiteral("文件 (*.csv)")});
    QDir::setCurrent(previous);
}

void ShellWindowsTest::qtDialogsReadChinese()
{
    // The translators have to be installed before any dialog below is built, so their buttons and
    // labels use the translated text.
    QVERIFY(InstallQtTranslations(*qApp));
    const auto hasLatinWord = [](const QString &text) {
        // An accelerator such as "(&Y)" may stay; a word such as "Cancel" may not.
        return QString(text).remove(QRegularExpression(QStringLiteral("\\(&\\w\\)"))).contains(QRegularExpression(QStringLiteral("[A-Za-z]{2,}")));
    };

    QMessageBox box(QMessageBox::Question, QStringLiteral("提示"), QStringLiteral("确认吗？"),
                    QMessageBox::Ok | QMessageBox::Cancel | QMessageBox::Yes | QMessageBox::No);
    for (QAbstractButton *b : box.buttons())
        QVERIFY2(!hasLatinWord(b->text()), qPrintable(b->text()));
    QCOMPARE(box.button(QMessageBox::Ok)->text(), QStringLiteral("确定"));
    QCOMPARE(box.button(QMessageBox::Cancel)->text(), QStringLiteral("取消"));

    QInputDialog input;
    input.show();
    // The button box inside QInputDialog is found once the dialog is shown.
    const auto inputBox = input.findChild<QDialogButtonBox *>();
    QVERIFY(inputBox);
    for (QAbstractButton *b : inputBox->buttons())
        QVERIFY2(!hasLatinWord(b->text()), qPrintable(b->text()));
    input.hide();

    QFileDialog files(nullptr, QStringLiteral("导出"), QDir::tempPath(), QStringLiteral("文件 (*.csv)"));
    // Qt's own widget dialog is forced here, so the labels come from Qt's translations rather than
    // the platform dialog.
    files.setOption(QFileDialog::DontUseNativeDialog);
    files.setAcceptMode(QFileDialog::AcceptSave);
    files.show();
    const QStringList labels = {files.labelText(QFileDialog::LookIn), files.labelText(QFileDialog::FileName),
                                files.labelText(QFileDialog::FileType), files.labelText(QFileDialog::Accept),
                                files.labelText(QFileDialog::Reject)};
    for (const QString &label : labels)
        QVERIFY2(!label.isEmpty() && !hasLatinWord(label), qPrintable(labels.join(QLatin1Char('|'))));
    files.hide();

    // The translators parented to the application are removed so the slots that run after this one
    // are not affected by them.
    for (QTranslator *t : qApp->findChildren<QTranslator *>())
        qApp->removeTranslator(t);
}

// QTEST_MAIN creates the application object, runs every slot and returns the failure count.
QTEST_MAIN(ShellWindowsTest)
#include "test_appwindows.moc"
