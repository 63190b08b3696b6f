// Run-time detection of the vector instruction set (GCC's processor model, which
// works the same under MinGW).
#include "dsp/simd_level.h"

namespace vellantro::dsp {

SimdLevel bestSimdLevel() {
    static const SimdLevel level = [] {
        __builtin_cpu_init();
        if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) {
            return SimdLevel::Avx2;
        }
        return SimdLevel::Sse2;
    }();
    return level;
}

const char* simdLevelName(SimdLevel level) {
    switch (level) {
        case SimdLevel::Scalar:
            return "scalar";
        case SimdLevel::Sse2:
            return "sse2";
        case SimdLevel::Avx2:
            return "avx2";
    }
    return "unknown";
}

}  // namespace vellantro::dsp
