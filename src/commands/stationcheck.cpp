/*
 * Holds the last station check and turns the operator's answer into a CS_CHECKSTATIONRES line sent
 * through the LinkSender. ShowStationCheck stores the given fields, clears the answer and emits
 * shown. Answer and Cancel both end in close, which emits closed.
 */
#include "commands/stationcheck.h"

#include "app/cipher.h"
#include "net/linksender.h"

StationCheck::StationCheck(LinkSender &sender, const Cipher &cipher, QObject *parent)
    : QObject(parent)
    , m_sender(sender)
    , m_cipher(cipher)
{}

void StationCheck::ShowStationCheck(std::optional<int> checkNo, std::optional<QString> asker,
                                    std::optional<QString> question)
{
    if (checkNo)
        m_checkNo = checkNo;
    if (asker)
        m_asker = *asker;
    if (question)
        m_question = *question;
    m_answer.clear();
    m_shown = true;
    Q_EMIT shown();
}

std::optional<QString> StationCheck::answerLine() const
{
    if (!m_checkNo)
        return std::nullopt;
    const std::optional<QString> sealed = m_cipher.EncryptHex(m_answer.trimmed());
    if (!sealed)
        return std::nullopt;
    return QStringLiteral("CS_CHECKSTATIONRES ") + QString::number(*m_checkNo) + QLatin1Char(',') + *sealed;
}

bool StationCheck::Answer()
{
    const std::optional<QString> line = answerLine();
    // The line is sent only when it could be built, and close runs either way.
    const bool sent = line && m_sender.SendLine(*line);
    close();
    return sent;
}

void StationCheck::Cancel()
{
    close();
}

void StationCheck::close()
{
    m_shown = false;
    Q_EMIT closed();
}
