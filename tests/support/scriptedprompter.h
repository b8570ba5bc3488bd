#pragma once

#include "app/prompter.h"

#include <QStringList>

#include <deque>

// A Prompter for tests: records every question and answers from a script.
class ScriptedPrompter final : public Prompter
{
public:
    void inform(const QString &title, const QString &text, Icon) override { asked.append(title + "|" + text); }
    Answer ask(const QString &title, const QString &text, Icon, bool) override
    {
        asked.append(title + "|" + text);
        if (answers.empty())
            return Answer::Cancel;
        const Answer a = answers.front();
        answers.pop_front();
        return a;
    }
    bool askText(const QString &title, const QString &label, QString &value) override
    {
        asked.append(title + "|" + label);
        if (texts.empty())
            return false;
        value = texts.front();
        texts.pop_front();
        return true;
    }
    QString saveFileName(const QString &title, const QString &, const QString &) override
    {
        asked.append(title);
        return fileName;
    }
    QString openFileName(const QString &title, const QString &) override
    {
        asked.append(title);
        return fileName;
    }

    QStringList asked;
    std::deque<Answer> answers;
    std::deque<QString> texts;
    QString fileName;
};
