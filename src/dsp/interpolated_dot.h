// The inner product of a polyphase filter: a signal against a kernel interpolated
// linearly between two neighbouring phases, (1 - w) * <x, h0> + w * <x, h1>. One
// function per vector level; all of them allocate nothing and make no system call, so
// audio threads may call them.
#pragma once

#include <cstddef>

#include "dsp/simd_level.h"

namespace vellantro::dsp {

// `count` is a multiple of kInterpolatedDotStep; the pointers need no alignment.
using InterpolatedDot = float (*)(const float* x, const float* h0, const float* h1,
                                  std::size_t count, float w);
inline constexpr std::size_t kInterpolatedDotStep = 8;

[[nodiscard]] InterpolatedDot interpolatedDotFor(SimdLevel level);

}  // namespace vellantro::dsp
