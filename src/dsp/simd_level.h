// Which vector instructions the processor offers, found once at run time. SSE2 is part
// of every x86-64 processor; AVX2 with FMA is taken where the processor has both.
// Any thread; the answer never changes during a run.
#pragma once

#include <cstdint>

namespace vellantro::dsp {

enum class SimdLevel : std::uint8_t {
    Scalar,  // plain C++, the reference the vector paths are checked against
    Sse2,
    Avx2,  // AVX2 and FMA
};

// The best level this processor runs.
[[nodiscard]] SimdLevel bestSimdLevel();
const char* simdLevelName(SimdLevel level);

}  // namespace vellantro::dsp
