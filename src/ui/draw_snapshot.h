// The draw lists of the last frame shown, kept to tell whether a new frame would change
// the picture. Main thread; the buffers keep their capacity between frames.
#pragma once

#include <cstddef>
#include <vector>

struct ImDrawData;

namespace vellantro::ui {

class DrawSnapshot {
  public:
    // True when `data` differs from the previous call's (always for the first call, a
    // null `data` or after forget); then `data` becomes the one kept.
    bool changed(const ImDrawData* data);
    // The next call to changed() answers true (e.g. the picture on screen was lost).
    void forget() { kept_.clear(); }

  private:
    std::vector<std::byte> kept_;
    std::vector<std::byte> scratch_;
};

}  // namespace vellantro::ui
