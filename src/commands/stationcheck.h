#pragma once

#include "session/dispatchsinks.h"

#include <QObject>
#include <QString>

#include <optional>

class Cipher;
class LinkSender;

// The state behind the window "查岗应答": the server asks whether the post is manned
// ("SC_CHECKSTATION") and the operator answers "我在岗" ("CS_CHECKSTATIONRES"). Only the
// last check is held; the window is hidden, not destroyed, between checks.
class StationCheck : public QObject, public StationCheckSink
{
    Q_OBJECT
public:
    StationCheck(LinkSender &sender, const Cipher &cipher, QObject *parent = nullptr);

    // From the dispatcher: the texts are already deciphered; a missing field keeps its value.
    void ShowStationCheck(std::optional<int> checkNo, std::optional<QString> asker,
                          std::optional<QString> question) override;

    std::optional<int> checkNo() const { return m_checkNo; }
    const QString &asker() const { return m_asker; }
    const QString &question() const { return m_question; }
    const QString &answer() const { return m_answer; }
    void setAnswer(const QString &text) { m_answer = text; }
    bool isShown() const { return m_shown; }

    // "CS_CHECKSTATIONRES " + check number + "," + cipher of the trimmed answer; nothing
    // without a check number or when the answer cannot be enciphered.
    std::optional<QString> answerLine() const;

    // "我在岗": sends the answer and closes, whether or not the line went out. True when sent.
    bool Answer();
    // "取消": closes without answering.
    void Cancel();

Q_SIGNALS:
    // The window shows the fields again (new check) or hides.
    void shown();
    void closed();

private:
    void close();

    LinkSender &m_sender;
    const Cipher &m_cipher;
    std::optional<int> m_checkNo;
    QString m_asker;
    QString m_question;
    QString m_answer;
    bool m_shown = false;
};
