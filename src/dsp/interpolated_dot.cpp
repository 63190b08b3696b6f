// interpolatedDot for each vector level. The vector forms keep two accumulators per
// phase so that additions do not wait on each other.
#include "dsp/interpolated_dot.h"

#include <immintrin.h>

namespace vellantro::dsp {
namespace {

// Sums both phases separately and blends once at the end, as a0 + w * (a1 - a0) equals (1 - w) *
// a0 + w * a1: sums 2 and 4 with w = 0.25 give 2.5. Any count works here; zero gives 0.
float dotScalar(const float* x, const float* h0, const float* h1, std::size_t count, float w) {
    float a0 = 0.0f;
    float a1 = 0.0f;
    for (std::size_t i = 0; i < count; ++i) {
        a0 += x[i] * h0[i];
        a1 += x[i] * h1[i];
    }
    return a0 + w * (a1 - a0);
}

// Adds the upper two lanes to the lower two, then lane 1 to lane 0: {1, 2, 3, 4} becomes 4 and 6,
// then 10.
float horizontalSum(__m128 v) {
    const __m128 high = _mm_movehl_ps(v, v);
    const __m128 pair = _mm_add_ps(v, high);
    return _mm_cvtss_f32(_mm_add_ss(pair, _mm_shuffle_ps(pair, pair, 1)));
}

float dotSse2(const float* x, const float* h0, const float* h1, std::size_t count, float w) {
    __m128 a0 = _mm_setzero_ps();
    __m128 b0 = _mm_setzero_ps();
    __m128 a1 = _mm_setzero_ps();
    __m128 b1 = _mm_setzero_ps();
    // There is no tail loop, so count must be a multiple of 8: a count of 12 would read up to
    // index 15.
    for (std::size_t i = 0; i < count; i += 8) {
        const __m128 xa = _mm_loadu_ps(x + i);
        const __m128 xb = _mm_loadu_ps(x + i + 4);
        a0 = _mm_add_ps(a0, _mm_mul_ps(xa, _mm_loadu_ps(h0 + i)));
        b0 = _mm_add_ps(b0, _mm_mul_ps(xb, _mm_loadu_ps(h0 + i + 4)));
        a1 = _mm_add_ps(a1, _mm_mul_ps(xa, _mm_loadu_ps(h1 + i)));
        b1 = _mm_add_ps(b1, _mm_mul_ps(xb, _mm_loadu_ps(h1 + i + 4)));
    }
    const float s0 = horizontalSum(_mm_add_ps(a0, b0));
    const float s1 = horizontalSum(_mm_add_ps(a1, b1));
    return s0 + w * (s1 - s0);
}

// The attribute enables AVX2 and FMA for this function alone, so it may run only on a CPU that has
// both.
__attribute__((target("avx2,fma"))) float dotAvx2(const float* x, const float* h0, const float* h1,
                                                  std::size_t count, float w) {
    __m256 a0 = _mm256_setzero_ps();
    __m256 a1 = _mm256_setzero_ps();
    std::size_t i = 0;
    for (; i + 16 <= count; i += 16) {
        const __m256 xa = _mm256_loadu_ps(x + i);
        const __m256 xb = _mm256_loadu_ps(x + i + 8);
        a0 = _mm256_fmadd_ps(xa, _mm256_loadu_ps(h0 + i), a0);
        a1 = _mm256_fmadd_ps(xa, _mm256_loadu_ps(h1 + i), a1);
        a0 = _mm256_fmadd_ps(xb, _mm256_loadu_ps(h0 + i + 8), a0);
        a1 = _mm256_fmadd_ps(xb, _mm256_loadu_ps(h1 + i + 8), a1);
    }
    // At most one group of 8 is left: count 24 takes one pass of 16, then this step at i = 16.
    if (i < count) {
        const __m256 xa = _mm256_loadu_ps(x + i);
        a0 = _mm256_fmadd_ps(xa, _mm256_loadu_ps(h0 + i), a0);
        a1 = _mm256_fmadd_ps(xa, _mm256_loadu_ps(h1 + i), a1);
    }
    // Blending lane by lane before summing leaves one horizontal sum instead of two.
    const __m256 d = _mm256_fmadd_ps(_mm256_set1_ps(w), _mm256_sub_ps(a1, a0), a0);
    const __m128 sum = _mm_add_ps(_mm256_castps256_ps128(d), _mm256_extractf128_ps(d, 1));
    const __m128 high = _mm_movehl_ps(sum, sum);
    const __m128 pair = _mm_add_ps(sum, high);
    return _mm_cvtss_f32(_mm_add_ss(pair, _mm_shuffle_ps(pair, pair, 1)));
}

}  // namespace

InterpolatedDot interpolatedDotFor(SimdLevel level) {
    switch (level) {
        case SimdLevel::Avx2:
            return dotAvx2;
        case SimdLevel::Sse2:
            return dotSse2;
        case SimdLevel::Scalar:
            break;
    }
    // Scalar, and any value outside the enumerators, ends up here.
    return dotScalar;
}

}  // namespace vellantro::dsp
