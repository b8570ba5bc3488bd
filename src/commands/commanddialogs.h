#pragma once

#include <QDialog>
#include <QString>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTextBrowser;
class StationCheck;

// "调度信息": made once and kept, so the last text is still there when it opens again. The
// standard texts come from "res/info.txt" when the dialog is made.
class DispatchDialog : public QDialog
{
    Q_OBJECT
public:
    explicit DispatchDialog(const QString &appFolder, QWidget *parent = nullptr);

    // Shows the dialog modally; true on "确定" with the message in `text`.
    bool ask(QString &text);

    QString text() const;
    void setText(const QString &text);
    QComboBox *standardTexts() const { return m_standard; }
    QPushButton *weatherButton() const { return m_weather; }

private:
    QPlainTextEdit *m_text;
    QComboBox *m_standard;
    QPushButton *m_weather;
};

// "限速设置": the two fields as typed; the check boxes change nothing that is sent.
// Shows `problem` over `dialog` (window-modal, object name "valueProblem") and returns true
// when there is one: the dialog then stays open and nothing is sent.
bool ShowValueProblem(QDialog *dialog, const QString &problem);

class SpeedLimitDialog : public QDialog
{
    Q_OBJECT
public:
    explicit SpeedLimitDialog(QWidget *parent = nullptr);
    QLineEdit *speedField() const { return m_speed; }
    QLineEdit *secondsField() const { return m_seconds; }
    // "确定" with a speed that is no number from 0 to 255 or seconds that are no whole number
    // from 0 to 65535 names the field and stays open.
    void accept() override;

private:
    QLineEdit *m_speed;
    QLineEdit *m_seconds;
};

// "查岗应答": shows the last station check and answers it. Hidden, not destroyed, between
// checks; it stays on top of the other windows.
class StationCheckWindow : public QDialog
{
    Q_OBJECT
public:
    StationCheckWindow(StationCheck &check, QWidget *parent = nullptr);

    QLineEdit *askerField() const { return m_asker; }
    QTextBrowser *questionView() const { return m_question; }
    QPlainTextEdit *answerBox() const { return m_answer; }
    QPushButton *answerButton() const { return m_answerButton; }
    QPushButton *cancelButton() const { return m_cancelButton; }

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void refresh();

    StationCheck &m_check;
    QLineEdit *m_asker;
    QTextBrowser *m_question;
    QPlainTextEdit *m_answer;
    QPushButton *m_answerButton;
    QPushButton *m_cancelButton;
};
