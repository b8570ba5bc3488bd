#pragma once

#include <QString>
#include <QStringList>

// Every message box, question, text input and file dialog goes through a Prompter, so the
// logic behind a window never opens a dialog itself. Windows use the message-box one; tests
// use a scripted one that records what was asked and answers from a list.
class Prompter
{
public:
    enum class Icon { Information, Warning, Critical, Question };
    enum class Answer { Yes, No, Ok, Cancel };

    virtual ~Prompter() = default;

    // A message with an OK button ("提示" boxes, "错误" boxes).
    virtual void inform(const QString &title, const QString &text, Icon icon = Icon::Information) = 0;
    // A question; `buttons` is Yes/No or OK/Cancel.
    virtual Answer ask(const QString &title, const QString &text, Icon icon = Icon::Question,
                       bool okCancel = false) = 0;
    // A line of text; false when the operator cancelled.
    virtual bool askText(const QString &title, const QString &label, QString &value) = 0;
    // A file to write; empty when cancelled.
    virtual QString saveFileName(const QString &title, const QString &suggestedName,
                                 const QString &filter) = 0;
    // A file to write and the index of the filter entry the operator chose ("a|*.a|b|*.b":
    // 0 for a, 1 for b); -1 when the dialog does not say.
    virtual QString saveFileName(const QString &title, const QString &suggestedName, const QString &filter,
                                 int *chosenFilter)
    {
        if (chosenFilter)
            *chosenFilter = -1;
        return saveFileName(title, suggestedName, filter);
    }
    // A file to read; empty when cancelled.
    virtual QString openFileName(const QString &title, const QString &filter) = 0;
};
