#pragma once

#include <QPlainTextEdit>

// The remark box of the editors ("备注"): several lines, where the characters the service's
// documents do not take (line breaks, blanks, '"', '&', '\'', ',', '/', '<', '>') cannot be
// typed, pasted or dropped, and what is typed stops at the maximum length. A stored remark
// put in with setPlainText is shown as it is: it may hold any of those characters, and the
// next save must write it back unchanged.
class RemarkEdit : public QPlainTextEdit
{
    Q_OBJECT
public:
    explicit RemarkEdit(QWidget *parent = nullptr);

    // 0: no limit.
    void setMaxLength(int length) { m_maxLength = length; }
    int maxLength() const { return m_maxLength; }

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void inputMethodEvent(QInputMethodEvent *event) override;
    void insertFromMimeData(const QMimeData *source) override;

private:
    // What of `text` may go in at the cursor: the allowed characters, as many as there is room.
    QString admitted(const QString &text) const;

    int m_maxLength = 0;
};
