#pragma once

#include "app/prompter.h"

class QWidget;

// The Prompter of the running console: message boxes and file dialogs over a parent window.
class MessageBoxPrompter final : public Prompter
{
public:
    explicit MessageBoxPrompter(QWidget *parent = nullptr) : m_parent(parent) {}
    void setParent(QWidget *parent) { m_parent = parent; }

    void inform(const QString &title, const QString &text, Icon icon) override;
    Answer ask(const QString &title, const QString &text, Icon icon, bool okCancel) override;
    bool askText(const QString &title, const QString &label, QString &value) override;
    QString saveFileName(const QString &title, const QString &suggestedName, const QString &filter) override;
    QString saveFileName(const QString &title, const QString &suggestedName, const QString &filter,
                         int *chosenFilter) override;
    QString openFileName(const QString &title, const QString &filter) override;

    // Where the next file dialog opens: the user's documents folder at first, then the folder
    // of the last file chosen in any of the console's file dialogs.
    static QString DialogFolder();
    static void RememberDialogFolder(const QString &chosenFile);

private:
    QWidget *m_parent;
};
