/*
 * Packs one photo-strategy group into its decimal item value, and checks the dialog state before
 * building the text of items 64 and 65.
 */
#include "terminal/photostrategy.h"

#include <algorithm>
#include <QCoreApplication>

namespace PhotoStrategy {

qint64 value(const PhotoStrategyGroup &group)
{
    // Clamped to 1..60 before packing; 131072 is 1 << 17 and 65536 sets bit 16. Interval 5,
    // channels 1 and 3, upload: 655360 + 65536 + 1 + 4 + 3840 = 724741.
    const int interval = std::clamp(group.interval, kMinInterval, kMaxInterval);
    qint64 v = qint64(interval) * 131072 + 65536;
    for (int i = 0; i < 4; ++i)
        if (group.channels[size_t(i)])
            v += qint64(1) << i;
    if (group.upload)
        v += 0xF00;
    return v;
}

PhotoStrategyResult build(const PhotoStrategyInput &input)
{
    const auto anyChannel = [](const PhotoStrategyGroup &g) {
        return std::any_of(g.channels.begin(), g.channels.end(), [](bool on) { return on; });
    };
    QString timed, distance;
    // Each ticked group needs a channel; the timed check runs first, so its message wins when both
    // fail.
    if (input.timed.intervalOn) {
        if (!anyChannel(input.timed))
            return {QString(), QCoreApplication::translate("PhotoStrategy", "请选择需要定时拍照的通道")};
        timed = QStringLiteral("64|4=") + QString::number(value(input.timed));
    }
    if (input.distance.intervalOn) {
        if (!anyChannel(input.distance))
            return {QString(), QCoreApplication::translate("PhotoStrategy", "请选择需要定距拍照的通道")};
        distance = QStringLiteral("65|4=") + QString::number(value(input.distance));
    }
    if (timed.isEmpty() && distance.isEmpty())
        return {QString(), QCoreApplication::translate("PhotoStrategy", "请选择需要自动拍照策略")};
    return {timed.isEmpty() ? distance : timed + QLatin1Char(';') + distance, QString()};
}

} // namespace PhotoStrategy
