/*
 * Builds three dialogs and a warning helper for vehicle commands. DispatchDialog loads the
 * standard texts into its combo box once, when it is built, and picking one replaces the typed
 * text. SpeedLimitDialog checks both fields with CommandText::numberProblem in accept, and closes
 * only when neither has a problem. StationCheckWindow keeps no check data of its own. It reads
 * from and writes to a StationCheck, shows itself on that object's shown signal and hides on
 * closed. Its buttons and its title-bar close go to Answer or Cancel.
 */
#include "commands/commanddialogs.h"

#include "commands/dispatchmessage.h"
#include "commands/vehiclecommands.h"
#include "commands/stationcheck.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTextBrowser>
#include <QVBoxLayout>

namespace {

// Plain text as HTML with its web addresses as links.
QString linkified(const QString &text)
{
    static const QRegularExpression address(QStringLiteral(R"((https?://|www\.)[^\s<>"']+)"),
                                            QRegularExpression::CaseInsensitiveOption);
    QString out;
    qsizetype at = 0;
    for (auto it = address.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        // The text between matches is HTML-escaped, so markup in a question shows as plain text
        // and only the addresses become links.
        out += text.mid(at, m.capturedStart() - at).toHtmlEscaped();
        const QString shown = m.captured();
        const QString target = shown.startsWith(QLatin1String("www."), Qt::CaseInsensitive)
                                   ? QStringLiteral("http://") + shown
                                   : shown;
        out += QStringLiteral("<a href=\"%1\">%2</a>").arg(target.toHtmlEscaped(), shown.toHtmlEscaped());
        at = m.capturedEnd();
    }
    out += text.mid(at).toHtmlEscaped();
    // Line ends are replaced after escaping, because HTML would otherwise fold them into spaces.
    out.replace(QLatin1Char('\n'), QStringLiteral("<br>"));
    return out;
}

QDialogButtonBox *okCancel(QDialog *dialog, const QString &ok, const QString &cancel)
{
    auto *buttons = new QDialogButtonBox(dialog);
    buttons->addButton(ok, QDialogButtonBox::AcceptRole);
    buttons->addButton(cancel, QDialogButtonBox::RejectRole);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    return buttons;
}

} // namespace

DispatchDialog::DispatchDialog(const QString &appFolder, QWidget *parent) : QDialog(parent)
{
    setWindowTitle(tr("调度信息"));
    setModal(true);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(tr("短信内容（最长125个汉字）："), this));
    m_text = new QPlainTextEdit(this);
    m_text->setObjectName(QStringLiteral("dispatchText"));
    layout->addWidget(m_text, 1);
    auto *row = new QHBoxLayout;
    row->addWidget(new QLabel(tr("默认信息："), this));
    m_standard = new QComboBox(this);
    m_standard->addItems(DispatchMessage::LoadStandardTexts(appFolder));
    // Index -1 leaves the box blank, so no standard text looks chosen. activated fires only when
    // the user picks an item, so filling the list does not overwrite the text.
    m_standard->setCurrentIndex(-1);
    m_standard->setMinimumWidth(260);
    row->addWidget(m_standard, 1);
    // No weather data is kept: the button stays in its place, disabled, and says why.
    m_weather = new QPushButton(tr("天气"), this);
    m_weather->setObjectName(QStringLiteral("weather"));
    m_weather->setEnabled(false);
    m_weather->setToolTip(tr("本系统没有天气数据，无法插入天气信息"));
    row->addWidget(m_weather);
    layout->addLayout(row);
    connect(m_standard, &QComboBox::activated, this, [this](int index) {
        const QString chosen = m_standard->itemText(index);
        // An empty standard line leaves the current text as it is.
        if (!chosen.isEmpty())
            m_text->setPlainText(chosen);
    });
    auto *note = new QLabel(tr("注：自定义短信内容，保存到 info.txt 文件，放置在程序res目录下即可。"), this);
    note->setWordWrap(true);
    layout->addWidget(note);
    layout->addWidget(okCancel(this, tr("确定"), tr("取消")));
    resize(460, 300);
}

QString DispatchDialog::text() const { return m_text->toPlainText(); }

void DispatchDialog::setText(const QString &text) { m_text->setPlainText(text); }

bool DispatchDialog::ask(QString &text)
{
    // exec blocks until the dialog closes. On cancel, `text` is left unchanged.
    if (exec() != QDialog::Accepted)
        return false;
    text = this->text();
    return true;
}

bool ShowValueProblem(QDialog *dialog, const QString &problem)
{
    if (problem.isEmpty())
        return false;
    // The box is parented to the dialog and opened with open(), so it is window-modal over that
    // dialog and does not block here. It is freed when dismissed.
    auto *box = new QMessageBox(QMessageBox::Warning, QCoreApplication::translate("CommandDialogs", "提示"), problem,
                               QMessageBox::Ok, dialog);
    box->setObjectName(QStringLiteral("valueProblem"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
    return true;
}

void SpeedLimitDialog::accept()
{
    // The speed takes decimals from 0 to 255. The seconds, a whole number from 0 to 65535, are
    // checked only when the speed is fine, so at most one problem is shown at a time.
    QString problem = CommandText::numberProblem(tr("超速速度(公里)"), m_speed->text(), 0, 255, true);
    if (problem.isEmpty())
        problem = CommandText::numberProblem(tr("超速时间(秒）"), m_seconds->text(), 0, 65535);
    if (!ShowValueProblem(this, problem))
        QDialog::accept();
}

SpeedLimitDialog::SpeedLimitDialog(QWidget *parent) : QDialog(parent)
{
    setWindowTitle(tr("限速设置"));
    auto *grid = new QGridLayout;
    auto *speedBox = new QCheckBox(tr("超速速度(公里)："), this);
    speedBox->setChecked(true);
    m_speed = new QLineEdit(QStringLiteral("100"), this);
    m_speed->setObjectName(QStringLiteral("speed"));
    m_seconds = new QLineEdit(QStringLiteral("0"), this);
    m_seconds->setObjectName(QStringLiteral("seconds"));
    grid->addWidget(speedBox, 0, 0);
    grid->addWidget(m_speed, 0, 1);
    grid->addWidget(new QLabel(tr("超速时间(秒）："), this), 1, 0);
    grid->addWidget(m_seconds, 1, 1);
    // Neither check box is stored in a member, so their state is never read.
    grid->addWidget(new QCheckBox(tr("时间参数"), this), 2, 0, 1, 2);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addWidget(okCancel(this, tr("确定"), tr("取消")));
}

StationCheckWindow::StationCheckWindow(StationCheck &check, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowStaysOnTopHint), m_check(check)
{
    setWindowTitle(tr("查岗应答"));
    auto *form = new QFormLayout;
    m_asker = new QLineEdit(this);
    m_asker->setObjectName(QStringLiteral("asker"));
    form->addRow(tr("查岗来自于："), m_asker);
    m_question = new QTextBrowser(this);
    m_question->setObjectName(QStringLiteral("question"));
    m_question->setOpenExternalLinks(true);
    form->addRow(tr("查岗内容："), m_question);
    m_answer = new QPlainTextEdit(this);
    m_answer->setObjectName(QStringLiteral("answer"));
    form->addRow(tr("应答内容："), m_answer);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(new QLabel(tr("注：查岗需在5分钟内进行应答。"), this));
    auto *buttons = new QDialogButtonBox(this);
    m_answerButton = buttons->addButton(tr("我在岗"), QDialogButtonBox::AcceptRole);
    m_cancelButton = buttons->addButton(tr("取消"), QDialogButtonBox::RejectRole);
    layout->addWidget(buttons);
    // The typed answer is stored in the StationCheck before Answer runs, because Answer builds its
    // line from that stored text. Its closed signal then hides this window.
    connect(m_answerButton, &QPushButton::clicked, this, [this] {
        m_check.setAnswer(m_answer->toPlainText());
        m_check.Answer();
    });
    connect(m_cancelButton, &QPushButton::clicked, this, [this] { m_check.Cancel(); });
    // A new check reloads the fields and brings the window to the front, even when it is already
    // visible.
    connect(&m_check, &StationCheck::shown, this, [this] {
        refresh();
        show();
        raise();
        activateWindow();
    });
    connect(&m_check, &StationCheck::closed, this, &QWidget::hide);
    resize(420, 320);
}

void StationCheckWindow::refresh()
{
    m_asker->setText(m_check.asker());
    m_question->setHtml(linkified(m_check.question()));
    m_answer->setPlainText(m_check.answer());
}

void StationCheckWindow::closeEvent(QCloseEvent *event)
{
    // The title bar's close button is "取消": hide and keep the window for the next check.
    event->ignore();
    if (m_check.isShown())
        m_check.Cancel();
    else
        hide();
}
