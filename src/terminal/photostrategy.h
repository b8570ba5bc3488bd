#pragma once

#include <QString>

#include <array>

// "图片自动汇报策略": the standing photo strategy a terminal follows, sent with
// "CS_SETPAR_PUB" as items 64 (timed) and 65 (by distance).
//
// Each value packs, from the low bits up: the channels 1 to 4 (bits 0 to 3), 0xF00 when the
// pictures are uploaded rather than stored, bit 16 as the "on" flag and the interval from
// bit 17 (minutes for the timed item, kilometres for the distance item). The values are
// written in decimal.
struct PhotoStrategyGroup
{
    bool upload = false;            // "上传" (else "存储", or neither selected)
    std::array<bool, 4> channels{}; // "通道1" to "通道4"
    bool intervalOn = false;        // "时间间隔（分）：" / "距离间隔（千米）："
    int interval = 1;               // 1 to 60
};

struct PhotoStrategyInput
{
    PhotoStrategyGroup timed{true, {true, false, false, false}, false, 1};     // "定时"
    PhotoStrategyGroup distance{false, {true, false, false, false}, false, 1}; // "定距"
};

struct PhotoStrategyResult
{
    QString text;    // the strategy text, when the dialog may close
    QString message; // otherwise what to tell the operator; the dialog stays open
};

namespace PhotoStrategy {

inline constexpr int kMinInterval = 1;
inline constexpr int kMaxInterval = 60;

// The packed value of one group (which must have its interval ticked).
qint64 value(const PhotoStrategyGroup &group);

// What "确定" makes of the dialog's state.
PhotoStrategyResult build(const PhotoStrategyInput &input);

} // namespace PhotoStrategy
