#pragma once

#include "app/prompter.h"

#include <QStringList>

#include <deque>
#include <vector>

// A Prompter for tests: records every question and answers from a script.
//
// An answer is given only when the question offers it: a scripted Yes to an OK/Cancel box (or
// OK to a Yes/No box) is recorded in `unoffered` and the box's escape answer (Cancel or No) is
// given instead, so a mix-up of the button sets shows as a different outcome.
class ScriptedPrompter final : public Prompter
{
public:
    struct Box
    {
        QString title;
        QString text;
        Icon icon = Icon::Information;
        bool question = false;
        bool okCancel = false; // for questions: OK/Cancel rather than Yes/No
    };

    void inform(const QString &title, const QString &text, Icon icon) override
    {
        asked.append(title + "|" + text);
        boxes.push_back(Box{title, text, icon, false, false});
    }
    Answer ask(const QString &title, const QString &text, Icon icon, bool okCancel) override
    {
        asked.append(title + "|" + text);
        boxes.push_back(Box{title, text, icon, true, okCancel});
        const Answer escape = okCancel ? Answer::Cancel : Answer::No;
        if (answers.empty())
            return escape;
        const Answer a = answers.front();
        answers.pop_front();
        const bool offered = okCancel ? (a == Answer::Ok || a == Answer::Cancel) : (a == Answer::Yes || a == Answer::No);
        if (!offered) {
            unoffered.append(title + "|" + text);
            return escape;
        }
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
    QString saveFileName(const QString &title, const QString &, const QString &filter, int *chosen) override
    {
        asked.append(title);
        filters.append(filter);
        if (chosen)
            *chosen = chosenFilter;
        return fileName;
    }
    QString openFileName(const QString &title, const QString &) override
    {
        asked.append(title);
        return fileName;
    }

    // The last message box or question with this text, or nullptr.
    const Box *box(const QString &text) const
    {
        for (auto it = boxes.rbegin(); it != boxes.rend(); ++it)
            if (it->text == text)
                return &*it;
        return nullptr;
    }

    QStringList asked;
    QStringList filters;   // the filters of the save dialogs
    int chosenFilter = -1; // the filter entry the save dialog picks, -1 for none
    std::vector<Box> boxes;
    QStringList unoffered;
    std::deque<Answer> answers;
    std::deque<QString> texts;
    QString fileName;
};
