// Joining the sub-packages of long terminal messages (see jt808subpackages.h).
#include "jt808subpackages.h"

namespace Jt808 {

// Hashes all three Key fields, the same ones Key's defaulted operator== compares, so equal keys
// always hash alike; the phone goes through PhoneNumber's qHash over its ten BCD bytes.
size_t qHash(const SubpackageAssembler::Key &key, size_t seed) noexcept
{
    return qHashMulti(seed, key.phone, key.messageId, key.firstFlow);
}

SubpackageAssembler::SubpackageAssembler()
    : SubpackageAssembler(Limits())
{}

SubpackageAssembler::SubpackageAssembler(const Limits &limits)
    : m_limits(limits)
{}

SubpackageAssembler::Key SubpackageAssembler::keyOf(const Head &head)
{
    // Flow numbers wrap at 65536 like the terminal's counter.
    const quint16 index = head.packageIndex ? head.packageIndex : 1;
    // The subtraction runs in int and is cut to quint16, so it wraps like the terminal's counter:
    // package 3 with flow number 1 gives 1 - 2 = 65535. Index 0 counts as 1, so a head that add()
    // refuses for index 0 still gets a key.
    return {head.phone, head.messageId, quint16(head.flowNumber - (index - 1))};
}

SubpackageAssembler::Added SubpackageAssembler::refused(Added added, const QString &reason)
{
    added.outcome = Outcome::Refused;
    // The phone is printed with 20 digits for a 2019 terminal and 12 otherwise, as many as its
    // head carries; the message id is printed as four hex digits.
    added.reason =
        QStringLiteral("message 0x%1 (first flow number %2) from %3: %4")
            .arg(added.key.messageId, 4, 16, QLatin1Char('0'))
            .arg(added.key.firstFlow)
            .arg(QLatin1String(added.key.phone.digits(added.edition == Edition::V2019 ? 20 : 12)), reason);
    return added;
}

// Gives the message's bytes back to m_heldBytes but keeps the entry as a refused marker, so that
// later packages of the same key are refused as repeats until tick() erases it after silenceMs.
void SubpackageAssembler::refuse(Pending &p)
{
    m_heldBytes -= p.bytes;
    p.parts.clear();
    p.bytes = 0;
    p.refused = true;
}

// Walks indexes 1..total alongside the QMap keys, which iterate in ascending order, so one pass
// finds the gaps. Example: total 5, held {1, 3}, limit 255 gives 2, 4, 5.
QList<quint16> SubpackageAssembler::missingOf(const Pending &p, int limit) const
{
    QList<quint16> out;
    auto held = p.parts.constBegin();
    for (int index = 1; index <= p.total && out.size() < limit; ++index) {
        if (held != p.parts.constEnd() && held.key() == index)
            ++held;
        else
            out.append(quint16(index));
    }
    return out;
}

SubpackageAssembler::Added SubpackageAssembler::add(const Head &head, QByteArrayView body, qint64 nowMs)
{
    Added added;
    added.key = keyOf(head);
    added.edition = head.edition;
    const int total = head.packageTotal;
    const int index = head.packageIndex;
    const auto which = [&] { return QStringLiteral("package %1 of %2").arg(index).arg(total); };
    if (!head.subpackage)
        return refused(added, QStringLiteral("the head has no sub-package bit"));
    // These are refused before any lookup, so a bad head never creates an entry.
    if (total == 0 || index == 0 || index > total)
        return refused(added, which() + QStringLiteral(" does not exist"));
    auto it = m_messages.find(added.key);
    if (total > m_limits.maxPackages) {
        if (it != m_messages.end() && it->refused) {
            it->lastMs = nowMs;
            added.repeated = true;
            return refused(added, QStringLiteral("the message was refused already"));
        }
        // Remembered as refused (nothing of it is held), so that its other packages are
        // refused as repeats until it goes quiet.
        if (it == m_messages.end() && m_messages.size() < m_limits.maxMessages) {
            Pending gone;
            gone.total = quint16(total);
            gone.edition = head.edition;
            gone.firstMs = gone.lastMs = nowMs;
            gone.refused = true;
            m_messages.insert(added.key, gone);
        } else if (it != m_messages.end()) {
            // A message already being joined under this key is dropped with all its held bytes.
            refuse(it.value());
        }
        return refused(added, QStringLiteral("a total of %1 packages is over the bound of %2")
                                  .arg(total)
                                  .arg(m_limits.maxPackages));
    }

    if (it == m_messages.end()) {
        // A new message is refused, with no entry made, once maxMessages are being joined.
        if (m_messages.size() >= m_limits.maxMessages)
            return refused(added,
                           QStringLiteral("%1 messages are being joined already").arg(m_messages.size()));
        Pending fresh;
        fresh.total = quint16(total);
        fresh.edition = head.edition;
        fresh.firstMs = nowMs;
        it = m_messages.insert(added.key, fresh);
    }
    Pending &p = it.value();
    if (p.refused) {
        // Refreshing lastMs keeps the marker alive while the terminal still sends packages of the
        // refused message.
        p.lastMs = nowMs;
        added.repeated = true;
        return refused(added, QStringLiteral("the message was refused already"));
    }
    // Set before the checks below, so a duplicate or refused package also counts as activity for
    // tick().
    p.lastMs = nowMs;
    if (p.total != total) {
        refuse(p);
        return refused(added, which() + QStringLiteral(", but the first packages said %1").arg(p.total));
    }
    if (p.parts.contains(quint16(index))) {
        added.outcome = Outcome::Duplicate;
        return added;
    }
    // A message may reach exactly maxMessageBytes. Going past it drops the whole message, not just
    // this package.
    if (p.bytes + body.size() > m_limits.maxMessageBytes) {
        refuse(p);
        return refused(
            added,
            QStringLiteral("the message grows over the bound of %1 bytes").arg(m_limits.maxMessageBytes));
    }
    if (m_heldBytes + body.size() > m_limits.maxTotalBytes) {
        refuse(p);
        return refused(
            added,
            QStringLiteral("the messages being joined would hold over %1 bytes").arg(m_limits.maxTotalBytes));
    }
    // The view does not own its bytes, so the body is copied before it is kept.
    p.parts.insert(quint16(index), body.toByteArray());
    p.bytes += body.size();
    m_heldBytes += body.size();

    // Keys are distinct indexes in 1..total, so a count equal to total means every package is
    // held. The QMap order joins them by ascending index.
    if (p.parts.size() == p.total) {
        added.outcome = Outcome::Complete;
        added.body.reserve(p.bytes);
        for (const QByteArray &part : std::as_const(p.parts))
            added.body.append(part);
        m_heldBytes -= p.bytes;
        m_messages.erase(it);
        return added;
    }
    added.outcome = Outcome::Stored;
    // Only the package with the last index reports the gaps, so the caller can ask for them at
    // once instead of waiting for tick().
    if (index == total)
        added.missing = missingOf(p, m_limits.maxIdsPerRequest);
    return added;
}

QList<SubpackageAssembler::Overdue> SubpackageAssembler::tick(qint64 nowMs)
{
    QList<Overdue> out;
    for (auto it = m_messages.begin(); it != m_messages.end();) {
        Pending &p = it.value();
        const bool quiet = nowMs - p.lastMs >= m_limits.silenceMs;
        if (p.refused) {
            // Refused markers are erased once quiet and are never reported.
            it = quiet ? m_messages.erase(it) : std::next(it);
            continue;
        }
        const bool tooOld = nowMs - p.firstMs >= m_limits.maxAgeMs;
        if (!quiet && !tooOld) {
            ++it;
            continue;
        }
        Overdue overdue;
        overdue.key = it.key();
        overdue.edition = p.edition;
        overdue.missing = missingOf(p, m_limits.maxIdsPerRequest);
        // With maxRequests 3, a message is asked for at three quiet periods and dropped at the
        // fourth. A dropped Overdue still lists what was missing.
        if (tooOld || p.requests >= m_limits.maxRequests) {
            overdue.dropped = true;
            m_heldBytes -= p.bytes;
            it = m_messages.erase(it);
        } else {
            ++p.requests;
            // Resetting lastMs makes the next request wait another silenceMs.
            p.lastMs = nowMs;
            ++it;
        }
        out.append(overdue);
    }
    return out;
}

QList<quint16> SubpackageAssembler::missing(const Key &key) const
{
    const auto it = m_messages.constFind(key);
    if (it == m_messages.constEnd() || it->refused)
        return {};
    // Unlike tick(), this lists every gap, bounded by the total rather than maxIdsPerRequest.
    return missingOf(*it, it->total);
}

void SubpackageAssembler::dropTerminal(const PhoneNumber &phone)
{
    for (auto it = m_messages.begin(); it != m_messages.end();) {
        // This matches on the phone alone, across all message ids, and also erases refused
        // markers, which hold no bytes.
        if (it.key().phone == phone) {
            m_heldBytes -= it->bytes;
            it = m_messages.erase(it);
        } else {
            ++it;
        }
    }
}

} // namespace Jt808
