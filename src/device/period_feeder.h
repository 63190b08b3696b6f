// Whole render periods from a FillCallback, the unit in which both platforms' render
// streams feed their engine. Built on the main thread; next() runs on the stream's
// audio thread and allocates nothing.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "device/render_backend.h"

namespace vellantro::device {

class PeriodFeeder {
  public:
    // `periodFrames` 0 falls back to kStreamPeriodFrames.
    PeriodFeeder(FillCallback fill, void* user, std::uint32_t periodFrames);

    std::uint32_t frames() const { return static_cast<std::uint32_t>(period_.size()); }

    // Audio thread: the next period. Only a `live` stream (its start confirmed) calls the
    // fill; what the fill leaves unwritten, and every period before, is silence.
    std::span<const float> next(bool live) noexcept;

  private:
    FillCallback fill_;
    void* user_;
    std::vector<float> period_;
};

}  // namespace vellantro::device
