// Vector lane types for the DSP kernels: Lanes4 (__m128, SSE2) everywhere and Lanes8
// (__m256) in files built for AVX2. Arithmetic uses GCC's vector operators on V, so an
// AVX2 build contracts multiply-adds into FMA by itself; the members cover loads, stores,
// shuffles, integer indices and gathers. Internal linkage: each including file keeps its
// own copy, so code built for AVX2 never stands in for the baseline one.
#pragma once

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

namespace vellantro::dsp {
namespace {

struct Lanes4 {
    using V = __m128;
    using I = __m128i;
    static constexpr std::size_t kLanes = 4;
    static V load(const float* p) { return _mm_loadu_ps(p); }
    static void store(float* p, V v) { _mm_storeu_ps(p, v); }
    static V splat(float x) { return _mm_set1_ps(x); }
    static I splat(std::int32_t x) { return _mm_set1_epi32(x); }
    static I truncate(V v) { return _mm_cvttps_epi32(v); }
    static V toFloat(I v) { return _mm_cvtepi32_ps(v); }
    static I add(I a, I b) { return _mm_add_epi32(a, b); }
    static I greater(I a, I b) { return _mm_cmpgt_epi32(a, b); }
    static I both(I a, I b) { return _mm_and_si128(a, b); }
    static I bits(V v) { return _mm_castps_si128(v); }
    static V greater(V a, V b) { return _mm_cmpgt_ps(a, b); }
    static V atLeast(V a, V b) { return _mm_cmpge_ps(a, b); }
    // Bit l set where lane l of the mask is.
    static unsigned bitsOf(V mask) { return static_cast<unsigned>(_mm_movemask_ps(mask)); }
    // 0, 1, 2, 3
    static V ramp() { return _mm_setr_ps(0.0f, 1.0f, 2.0f, 3.0f); }
    static float sum(V v) {
        const V pair = _mm_add_ps(v, _mm_movehl_ps(v, v));
        return _mm_cvtss_f32(_mm_add_ss(pair, _mm_shuffle_ps(pair, pair, 1)));
    }
    static V max(V a, V b) { return _mm_max_ps(a, b); }  // b where a is NaN
    static V min(V a, V b) { return _mm_min_ps(a, b); }
    // v where the mask is set, else 0.
    static V keep(V mask, V v) { return _mm_and_ps(mask, v); }
    static V keep(I mask, V v) { return _mm_and_ps(_mm_castsi128_ps(mask), v); }
    static V select(V mask, V yes, V no) {
        return _mm_or_ps(_mm_and_ps(mask, yes), _mm_andnot_ps(mask, no));
    }
    static I clamp(I v, std::int32_t low, std::int32_t high) {
        const I lo = splat(low), hi = splat(high);
        const I over = _mm_cmpgt_epi32(v, hi);
        v = _mm_or_si128(_mm_and_si128(over, hi), _mm_andnot_si128(over, v));
        const I under = _mm_cmpgt_epi32(lo, v);
        return _mm_or_si128(_mm_and_si128(under, lo), _mm_andnot_si128(under, v));
    }
    // base[index[l]] per lane.
    static V gather(const float* base, I index) {
        alignas(16) std::int32_t at[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(at), index);
        return _mm_setr_ps(base[at[0]], base[at[1]], base[at[2]], base[at[3]]);
    }
    // The complex values base[2 index[l]], base[2 index[l] + 1] as real and imaginary parts.
    static void gatherPairs(const float* base, I index, V& re, V& im) {
        alignas(16) std::int32_t at[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(at), index);
        const auto* pairs = reinterpret_cast<const __m64*>(base);
        const V a = _mm_loadh_pi(_mm_loadl_pi(_mm_setzero_ps(), pairs + at[0]), pairs + at[1]);
        const V b = _mm_loadh_pi(_mm_loadl_pi(_mm_setzero_ps(), pairs + at[2]), pairs + at[3]);
        re = _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
        im = _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
    }
    static V reverse(V v) { return _mm_shuffle_ps(v, v, _MM_SHUFFLE(0, 1, 2, 3)); }
    // p[0 .. 2 * kLanes) into its even and its odd elements, and back.
    static void deinterleave(const float* p, V& even, V& odd) {
        const V a = load(p), b = load(p + 4);
        even = _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
        odd = _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
    }
    static void interleave(float* p, V even, V odd) {
        store(p, _mm_unpacklo_ps(even, odd));
        store(p + 4, _mm_unpackhi_ps(even, odd));
    }
    // p[4 l + k] = v_k[l]: four vectors written lane by lane.
    static void transposeStore4(float* p, V v0, V v1, V v2, V v3) {
        const V t0 = _mm_unpacklo_ps(v0, v1), t1 = _mm_unpackhi_ps(v0, v1);
        const V t2 = _mm_unpacklo_ps(v2, v3), t3 = _mm_unpackhi_ps(v2, v3);
        store(p, _mm_movelh_ps(t0, t2));
        store(p + 4, _mm_movehl_ps(t2, t0));
        store(p + 8, _mm_movelh_ps(t1, t3));
        store(p + 12, _mm_movehl_ps(t3, t1));
    }
};

#ifdef __AVX2__
struct Lanes8 {
    using V = __m256;
    using I = __m256i;
    static constexpr std::size_t kLanes = 8;
    static V load(const float* p) { return _mm256_loadu_ps(p); }
    static void store(float* p, V v) { _mm256_storeu_ps(p, v); }
    static V splat(float x) { return _mm256_set1_ps(x); }
    static I splat(std::int32_t x) { return _mm256_set1_epi32(x); }
    static I truncate(V v) { return _mm256_cvttps_epi32(v); }
    static V toFloat(I v) { return _mm256_cvtepi32_ps(v); }
    static I add(I a, I b) { return _mm256_add_epi32(a, b); }
    static I greater(I a, I b) { return _mm256_cmpgt_epi32(a, b); }
    static I both(I a, I b) { return _mm256_and_si256(a, b); }
    static I bits(V v) { return _mm256_castps_si256(v); }
    static V greater(V a, V b) { return _mm256_cmp_ps(a, b, _CMP_GT_OQ); }
    static V atLeast(V a, V b) { return _mm256_cmp_ps(a, b, _CMP_GE_OQ); }
    static unsigned bitsOf(V mask) { return static_cast<unsigned>(_mm256_movemask_ps(mask)); }
    static V ramp() { return _mm256_setr_ps(0.0f, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f); }
    static float sum(V v) {
        return Lanes4::sum(_mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1)));
    }
    static V max(V a, V b) { return _mm256_max_ps(a, b); }  // b where a is NaN
    static V min(V a, V b) { return _mm256_min_ps(a, b); }
    static V keep(V mask, V v) { return _mm256_and_ps(mask, v); }
    static V keep(I mask, V v) { return _mm256_and_ps(_mm256_castsi256_ps(mask), v); }
    static V select(V mask, V yes, V no) { return _mm256_blendv_ps(no, yes, mask); }
    static I clamp(I v, std::int32_t low, std::int32_t high) {
        return _mm256_min_epi32(_mm256_max_epi32(v, splat(low)), splat(high));
    }
    // Loads one by one: faster than the gather instructions on the processors measured.
    static V gather(const float* base, I index) {
        alignas(32) std::int32_t at[8];
        _mm256_store_si256(reinterpret_cast<__m256i*>(at), index);
        return _mm256_setr_ps(base[at[0]], base[at[1]], base[at[2]], base[at[3]], base[at[4]],
                              base[at[5]], base[at[6]], base[at[7]]);
    }
    static void gatherPairs(const float* base, I index, V& re, V& im) {
        alignas(32) std::int32_t at[8];
        _mm256_store_si256(reinterpret_cast<__m256i*>(at), index);
        const auto* pairs = reinterpret_cast<const __m64*>(base);
        auto two = [pairs](std::int32_t a, std::int32_t b) {
            return _mm_loadh_pi(_mm_loadl_pi(_mm_setzero_ps(), pairs + a), pairs + b);
        };
        // Pairs 0 1 | 4 5 and 2 3 | 6 7, so that in-lane shuffles give lane order.
        const V lo = _mm256_set_m128(two(at[4], at[5]), two(at[0], at[1]));
        const V hi = _mm256_set_m128(two(at[6], at[7]), two(at[2], at[3]));
        re = _mm256_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0));
        im = _mm256_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 3, 1));
    }
    static V reverse(V v) {
        return _mm256_permutevar8x32_ps(v, _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0));
    }
    static void deinterleave(const float* p, V& even, V& odd) {
        const V a = load(p), b = load(p + 8);
        // In-lane shuffles leave the 64-bit pieces as (a0 a2)(b0 b2)(a4 a6)(b4 b6).
        const V e = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
        const V o = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
        even =
            _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(e), _MM_SHUFFLE(3, 1, 2, 0)));
        odd = _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(o), _MM_SHUFFLE(3, 1, 2, 0)));
    }
    static void interleave(float* p, V even, V odd) {
        const V lo = _mm256_unpacklo_ps(even, odd);  // e0 o0 e1 o1 | e4 o4 e5 o5
        const V hi = _mm256_unpackhi_ps(even, odd);  // e2 o2 e3 o3 | e6 o6 e7 o7
        store(p, _mm256_permute2f128_ps(lo, hi, 0x20));
        store(p + 8, _mm256_permute2f128_ps(lo, hi, 0x31));
    }
    static void transposeStore4(float* p, V v0, V v1, V v2, V v3) {
        const V t0 = _mm256_unpacklo_ps(v0, v1), t1 = _mm256_unpackhi_ps(v0, v1);
        const V t2 = _mm256_unpacklo_ps(v2, v3), t3 = _mm256_unpackhi_ps(v2, v3);
        // Lane l of each 128-bit half, then the halves put in order.
        const V u0 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(1, 0, 1, 0));  // l0 | l4
        const V u1 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(3, 2, 3, 2));  // l1 | l5
        const V u2 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 1, 0));  // l2 | l6
        const V u3 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(3, 2, 3, 2));  // l3 | l7
        store(p, _mm256_permute2f128_ps(u0, u1, 0x20));
        store(p + 8, _mm256_permute2f128_ps(u2, u3, 0x20));
        store(p + 16, _mm256_permute2f128_ps(u0, u1, 0x31));
        store(p + 24, _mm256_permute2f128_ps(u2, u3, 0x31));
    }
};
#endif

}  // namespace
}  // namespace vellantro::dsp
