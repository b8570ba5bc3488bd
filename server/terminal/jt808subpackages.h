#pragma once
// Joins the sub-packages of a long terminal message (a photo, a long parameter answer) back
// into one body. A message is known by its terminal, its message id and the flow number of
// its first package (a package's flow number minus its index plus one: a terminal numbers
// the packages of a message one after the other, and a package sent again on request keeps
// its flow number). Packages may come in any order and twice.
//
// Everything held is bounded (Limits): the package total a message may announce, the bytes of
// one message and of all messages together, the number of messages at once. A package that
// would go beyond a bound is refused with the reason, and its message is dropped. Time comes
// from the caller (milliseconds of any monotonic clock): tick() reports messages that stayed
// silent, with their missing packages, so the caller can ask for them with a retransmission
// request (0x8003), and drops those that were asked for too often or are too old.
#include "jt808frame.h"
#include "jt808types.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QList>
#include <QMap>
#include <QString>

namespace Jt808 {

class SubpackageAssembler
{
public:
    struct Limits
    {
        int maxPackages = 4096;              // package total a message may announce
        qsizetype maxMessageBytes = 4 << 20; // body bytes of one message
        qsizetype maxTotalBytes = 64 << 20;  // body bytes held over all messages
        int maxMessages = 4096;              // messages being joined at once
        qint64 silenceMs = 10'000;           // quiet time before the missing are asked for
        int maxRequests = 3;                 // retransmission requests before giving up
        qint64 maxAgeMs = 5 * 60'000;        // a message is dropped this long after its first package
        int maxIdsPerRequest = 255;          // a 2011/2013 request counts its ids in a BYTE
    };

    struct Key
    {
        PhoneNumber phone;
        quint16 messageId = 0;
        quint16 firstFlow = 0;
        bool operator==(const Key &) const = default;
    };

    enum class Outcome : quint8 {
        Stored,    // kept; more packages to come
        Complete,  // the last missing package: `body` holds the whole message
        Duplicate, // a package already held (ignored)
        Refused,   // beyond a bound or inconsistent: `reason` says why
    };

    struct Added
    {
        Outcome outcome = Outcome::Stored;
        Key key;
        Edition edition = Edition::V2013;
        QByteArray body;        // Complete
        QList<quint16> missing; // Stored, when the package was the last one (index == total)
        QString reason;         // Refused
        // Refused: the message had been refused before (a later package of it). A caller
        // that logs refusals logs the first one of a message only.
        bool repeated = false;
    };

    struct Overdue
    {
        Key key;
        Edition edition = Edition::V2013;
        QList<quint16> missing; // package indexes to ask for (at most maxIdsPerRequest)
        bool dropped = false;   // given up: too many requests or too old
    };

    SubpackageAssembler();
    explicit SubpackageAssembler(const Limits &limits);
    SubpackageAssembler(const SubpackageAssembler &) = delete;
    SubpackageAssembler &operator=(const SubpackageAssembler &) = delete;

    // One package: `head` with the sub-package bit set, its body.
    Added add(const Head &head, QByteArrayView body, qint64 nowMs);
    // Messages silent for Limits::silenceMs: asked for (missing) or given up (dropped).
    QList<Overdue> tick(qint64 nowMs);
    // The package indexes still missing of a message (empty when it is unknown).
    QList<quint16> missing(const Key &key) const;
    // Forgets the messages of a terminal (its connection closed).
    void dropTerminal(const PhoneNumber &phone);

    int messageCount() const { return int(m_messages.size()); }
    qsizetype heldBytes() const { return m_heldBytes; }
    const Limits &limits() const { return m_limits; }

    static Key keyOf(const Head &head);

private:
    struct Pending
    {
        quint16 total = 0;
        Edition edition = Edition::V2013;
        QMap<quint16, QByteArray> parts;
        qsizetype bytes = 0;
        qint64 firstMs = 0;
        qint64 lastMs = 0;
        int requests = 0;
        bool refused = false; // a refused message: its later packages are refused too, until it goes quiet
    };

    QList<quint16> missingOf(const Pending &p, int limit) const;
    void refuse(Pending &p);
    Added refused(Added added, const QString &reason);

    Limits m_limits;
    QHash<Key, Pending> m_messages;
    qsizetype m_heldBytes = 0;
};

size_t qHash(const SubpackageAssembler::Key &key, size_t seed = 0) noexcept;

} // namespace Jt808
