// One render period at a time from the fill callback (audio thread).
#include "device/period_feeder.h"

#include <algorithm>

#include "device/audio_streams.h"

namespace vellantro::device {

PeriodFeeder::PeriodFeeder(FillCallback fill, void* user, std::uint32_t periodFrames)
    : fill_(fill), user_(user), period_(periodFrames > 0 ? periodFrames : kStreamPeriodFrames) {}

std::span<const float> PeriodFeeder::next(bool live) noexcept {
    std::uint64_t written = 0;
    if (fill_ != nullptr && live) {
        written = std::min<std::uint64_t>(fill_(user_, period_), period_.size());
    }
    std::fill(period_.begin() + static_cast<std::ptrdiff_t>(written), period_.end(), 0.0f);
    return period_;
}

}  // namespace vellantro::device
