/*
 * Makes the remark box filter text on each input route it overrides: key presses, input method
 * commits, and pastes or drops. All three pass the text through admitted(), which keeps what
 * CompanyRules::Filtered allows, drops Unicode line and paragraph separators, and cuts the result
 * to the room left under the maximum length.
 */
#include "admin/remarkedit.h"

#include "admin/companyrecord.h"

#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMimeData>

#include <algorithm>

RemarkEdit::RemarkEdit(QWidget *parent)
    : QPlainTextEdit(parent)
{}

QString RemarkEdit::admitted(const QString &text) const
{
    QString clean = CompanyRules::Filtered(text);
    // Rich text pasted from elsewhere breaks its lines with these.
    clean.remove(QChar::LineSeparator);
    clean.remove(QChar::ParagraphSeparator);
    if (m_maxLength > 0) {
        // The room counts the selection as free, because the inserted text replaces it. For
        // example, a maximum of 10 with 8 characters present, 3 of them selected, leaves room for
        // 5.
        const qsizetype kept = toPlainText().size() - textCursor().selectedText().size();
        clean.truncate(std::max<qsizetype>(0, m_maxLength - kept));
    }
    return clean;
}

void RemarkEdit::keyPressEvent(QKeyEvent *event)
{
    // Enter would start a new line, whatever the modifiers.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();
        return;
    }
    // Printing keys only: editing keys and shortcuts (a paste comes to insertFromMimeData) pass.
    const QString text = event->text();
    if (!text.isEmpty() && std::all_of(text.begin(), text.end(), [](QChar c) { return c.isPrint(); })) {
        const QString clean = admitted(text);
        // Unchanged text takes the base class's path. Changed text is inserted here instead, and a
        // key whose text is removed entirely does nothing.
        if (clean != text) {
            if (!clean.isEmpty())
                insertPlainText(clean);
            event->accept();
            return;
        }
    }
    QPlainTextEdit::keyPressEvent(event);
}

void RemarkEdit::inputMethodEvent(QInputMethodEvent *event)
{
    const QString commit = event->commitString();
    const QString clean = admitted(commit);
    if (clean == commit) {
        QPlainTextEdit::inputMethodEvent(event);
        return;
    }
    // The event is rebuilt with the same preedit text and attributes; only the commit string is
    // replaced.
    QInputMethodEvent filtered(event->preeditString(), event->attributes());
    filtered.setCommitString(clean, event->replacementStart(), event->replacementLength());
    QPlainTextEdit::inputMethodEvent(&filtered);
    event->accept();
}

void RemarkEdit::insertFromMimeData(const QMimeData *source)
{
    // The base class is not called, so non-text content in a paste or drop is ignored.
    if (source && source->hasText())
        insertPlainText(admitted(source->text()));
}
