// The small vector layer under the fast signal chain: GCC/Clang vector extensions for the arithmetic,
// and a handful of instruction-set intrinsics where the plain operators have no equivalent
// (fused multiply-add, the reciprocal estimate).
//
// Included only by the per-instruction-set translation units, each compiled with its own -m flags,
// after they define ORVANE_FASTCHAIN_ISA. Everything here lives in that instruction set's own
// namespace, so the three copies the linker sees are distinct functions and never stand in for one
// another. Nothing here may include a JUCE or standard library header for the same reason: an inline
// function emitted by a TU built with -mavx512f must never be the one a baseline caller ends up with.
#pragma once

#ifndef ORVANE_FASTCHAIN_ISA
 #error "Define ORVANE_FASTCHAIN_ISA before including this header"
#endif

#if defined(__SSE__)
 #include <immintrin.h>
#endif
#include <cstddef>
#include <cstdint>

namespace orvane::fastchain::ORVANE_FASTCHAIN_ISA
{
using F4 = float __attribute__ ((vector_size (16)));
using F8 = float __attribute__ ((vector_size (32)));
using I4 = std::int32_t __attribute__ ((vector_size (16)));
using I8 = std::int32_t __attribute__ ((vector_size (32)));

template <typename V>
struct VectorTraits;

template <>
struct VectorTraits<F4>
{
    using Mask = I4;
    static constexpr int size = 4;
};

template <>
struct VectorTraits<F8>
{
    using Mask = I8;
    static constexpr int size = 8;
};

template <typename V>
using MaskOf = typename VectorTraits<V>::Mask;

template <typename V>
constexpr int lanesOf = VectorTraits<V>::size;

/** Every lane set to the value, -0 included. */
template <typename V>
inline V broadcast (float value) noexcept
{
    V v;
    for (int i = 0; i < lanesOf<V>; ++i)
        v[i] = value;
    return v;
}

/** Every lane set to the value at source, read straight into the vector where the instruction set
    can (the shuffle unit stays free for the chain's own shuffles). */
template <typename V>
inline V loadBroadcast (const float* source) noexcept
{
#if defined(__AVX__)
    if constexpr (sizeof (V) == 16)
        return (V) _mm_broadcast_ss (source);
    if constexpr (sizeof (V) == 32)
        return (V) _mm256_broadcast_ss (source);
#elif defined(__SSE__)
    if constexpr (sizeof (V) == 16)
        return (V) _mm_load1_ps (source);
#endif
    return broadcast<V> (*source);
}

template <typename V>
inline V load (const float* source) noexcept
{
    V v;
    __builtin_memcpy (&v, source, sizeof (V));
    return v;
}

template <typename V>
inline void store (float* destination, V v) noexcept
{
    __builtin_memcpy (destination, &v, sizeof (V));
}

/** |v| by clearing the sign bit, exactly as std::abs does for every value including NaN. */
template <typename V>
inline V absolute (V v) noexcept
{
    return (V) ((MaskOf<V>) v & 0x7fffffff);
}

/** Lane-wise choice: where the mask is set, a; elsewhere b. The masks come from comparisons, so
    every lane is all ones or all zeros. */
template <typename V>
inline V select (MaskOf<V> mask, V a, V b) noexcept
{
#if defined(__AVX__)
    return mask ? a : b;
#else
    // Without AVX, GCC splits a conditional on a vector wider than one register into one scalar
    // compare per lane; the bitwise form stays in whole registers.
    using Mask = MaskOf<V>;
    return (V) ((mask & (Mask) a) | (~mask & (Mask) b));
#endif
}

/** A mask read from memory, one 0 or -1 a lane. */
template <typename V>
inline MaskOf<V> loadMask (const std::int32_t* source) noexcept
{
    MaskOf<V> mask;
    __builtin_memcpy (&mask, source, sizeof (mask));
    return mask;
}

//==============================================================================
// Pair: two channels' four lanes side by side, for the recurrences of the chain that run frame
// by frame. With AVX it is one 256-bit vector. SSE2 has no wider registers than 4 floats, and GCC
// keeps an 8-lane vector it has to take apart in memory, so there it is a pair of 4-lane vectors.

#if defined(__AVX__)
using Pair = F8;

inline F4 lowHalf (Pair v) noexcept { return __builtin_shufflevector (v, v, 0, 1, 2, 3); }
inline F4 highHalf (Pair v) noexcept { return __builtin_shufflevector (v, v, 4, 5, 6, 7); }
inline Pair join (F4 low, F4 high) noexcept { return __builtin_shufflevector (low, high, 0, 1, 2, 3, 4, 5, 6, 7); }
inline I8 lessThan (Pair a, Pair b) noexcept { return a < b; }

/** The same 4-lane, two-source shuffle applied to both halves of two pairs: index i < 4 is lane i of
    a's half, 4 + i lane i of b's half. One in-lane shuffle of the 256-bit registers. */
template <int i0, int i1, int i2, int i3>
inline Pair shuffleHalves (Pair a, Pair b) noexcept
{
    constexpr auto lane = [] (int index, int half) { return index < 4 ? 4 * half + index : 4 + 4 * half + index; };
    return __builtin_shufflevector (a, b, lane (i0, 0), lane (i1, 0), lane (i2, 0), lane (i3, 0),
                                    lane (i0, 1), lane (i1, 1), lane (i2, 1), lane (i3, 1));
}
#else
struct PairMask
{
    I4 low, high;
};

struct Pair
{
    F4 low, high;
};

template <>
struct VectorTraits<Pair>
{
    using Mask = PairMask;
    static constexpr int size = 8;
};

inline Pair operator+ (Pair a, Pair b) noexcept { return { a.low + b.low, a.high + b.high }; }
inline Pair operator- (Pair a, Pair b) noexcept { return { a.low - b.low, a.high - b.high }; }
inline Pair operator* (Pair a, Pair b) noexcept { return { a.low * b.low, a.high * b.high }; }

inline F4 lowHalf (Pair v) noexcept { return v.low; }
inline F4 highHalf (Pair v) noexcept { return v.high; }
inline Pair join (F4 low, F4 high) noexcept { return { low, high }; }
inline PairMask lessThan (Pair a, Pair b) noexcept { return { a.low < b.low, a.high < b.high }; }
inline Pair absolute (Pair v) noexcept { return { absolute (v.low), absolute (v.high) }; }

inline Pair select (PairMask mask, Pair a, Pair b) noexcept
{
    return { select<F4> (mask.low, a.low, b.low), select<F4> (mask.high, a.high, b.high) };
}

template <>
inline Pair load<Pair> (const float* source) noexcept
{
    return { load<F4> (source), load<F4> (source + 4) };
}

inline void store (float* destination, Pair v) noexcept
{
    store (destination, v.low);
    store (destination + 4, v.high);
}

template <>
inline PairMask loadMask<Pair> (const std::int32_t* source) noexcept
{
    return { loadMask<F4> (source), loadMask<F4> (source + 4) };
}

template <int i0, int i1, int i2, int i3>
inline Pair shuffleHalves (Pair a, Pair b) noexcept
{
    return { __builtin_shufflevector (a.low, b.low, i0, i1, i2, i3),
             __builtin_shufflevector (a.high, b.high, i0, i1, i2, i3) };
}
#endif

/** True if any lane of the mask is set. */
template <typename V>
inline bool anyLane (MaskOf<V> mask) noexcept
{
    std::int32_t folded = 0;
    for (int i = 0; i < lanesOf<V>; ++i)
        folded |= mask[i];
    return folded != 0;
}

/** a * b + c, fused where the instruction set has it. Only the tanh approximation uses this; the
    chain's own arithmetic is written with plain operators and built with -ffp-contract=off, so its
    roundings are exactly those of the reference chain. */
template <typename V>
inline V mulAdd (V a, V b, V c) noexcept
{
#if defined(__FMA__)
    if constexpr (sizeof (V) == 32)
        return (V) _mm256_fmadd_ps ((__m256) a, (__m256) b, (__m256) c);
    if constexpr (sizeof (V) == 16)
        return (V) _mm_fmadd_ps ((__m128) a, (__m128) b, (__m128) c);
#endif
    return a * b + c;
}

/** c - a * b, fused where the instruction set has it. */
template <typename V>
inline V negMulAdd (V a, V b, V c) noexcept
{
#if defined(__FMA__)
    if constexpr (sizeof (V) == 32)
        return (V) _mm256_fnmadd_ps ((__m256) a, (__m256) b, (__m256) c);
    if constexpr (sizeof (V) == 16)
        return (V) _mm_fnmadd_ps ((__m128) a, (__m128) b, (__m128) c);
#endif
    return c - a * b;
}

/** A reciprocal estimate: relative error below 2^-14 with AVX-512, 1.5 * 2^-12 otherwise. */
template <typename V>
inline V reciprocalEstimate (V v) noexcept
{
#if defined(__AVX512VL__)
    if constexpr (sizeof (V) == 32)
        return (V) _mm256_rcp14_ps ((__m256) v);
#endif
#if defined(__AVX__)
    if constexpr (sizeof (V) == 32)
        return (V) _mm256_rcp_ps ((__m256) v);
#endif
#if defined(__SSE__)
    if constexpr (sizeof (V) == 16)
        return (V) _mm_rcp_ps ((__m128) v);
#endif
    return 1.0f / v;
}

/** v limited to [low, high], NaN passing through, exactly as v > high ? high : (v < low ? low : v)
    gives it, the sign of a zero v included. The min and max instructions return their second
    operand when either is NaN or both are zeros, so v goes second. */
template <typename V>
inline V clampBetween (V v, float low, float high) noexcept
{
#if defined(__AVX__)
    if constexpr (sizeof (V) == 32)
        return (V) _mm256_min_ps ((__m256) broadcast<V> (high),
                                  _mm256_max_ps ((__m256) broadcast<V> (low), (__m256) v));
#endif
#if defined(__SSE__)
    if constexpr (sizeof (V) == 16)
        return (V) _mm_min_ps ((__m128) broadcast<V> (high), _mm_max_ps ((__m128) broadcast<V> (low), (__m128) v));
#endif
    return select<V> (v > high, broadcast<V> (high), select<V> (v < low, broadcast<V> (low), v));
}

/** The larger of a and b lane by lane; b where either is NaN, as the max instructions give it. */
template <typename V>
inline V larger (V a, V b) noexcept
{
#if defined(__AVX__)
    if constexpr (sizeof (V) == 32)
        return (V) _mm256_max_ps ((__m256) a, (__m256) b);
#endif
#if defined(__SSE__)
    if constexpr (sizeof (V) == 16)
        return (V) _mm_max_ps ((__m128) a, (__m128) b);
#endif
    return select<V> (a > b, a, b);
}

#if ! defined(__AVX__)
inline Pair larger (Pair a, Pair b) noexcept
{
    return { larger (a.low, b.low), larger (a.high, b.high) };
}
#endif

/** Single-precision tanh within a few ulp of std::tanh over the whole float range.

    tanh(x) = x P(x^2) / Q(x^2) on |x| <= 9, a rational fit with degrees 6 and 3 in x^2 whose
    relative error is below 7e-9 (about a tenth of an ulp); beyond 9 the float result is +-1, which
    the fit reaches at the clamp. NaN passes through, +-inf give +-1, and the sign of zero is kept.

    P / Q is formed first, with a reciprocal estimate and one correction step on the ratio itself
    (no divide instruction), and x multiplies it last. The ratio lies between 0.11 and 1, so none of
    its intermediate values comes near the range that is flushed to zero while the chain runs.

    High quality's saturation inlines it everywhere; left to itself, GCC calls it there, which cost
    that pass about 6 %. Standard's passes are left to the compiler's choice, which measured faster
    for them. */
template <typename V>
#if ORVANE_FASTCHAIN_HIGH_QUALITY
__attribute__ ((always_inline))
#endif
inline V tanhApprox (V x) noexcept
{
    constexpr float limit = 9.0f;
    constexpr float p0 = 0.99999999344420552965f, p1 = 0.13084012244070934988f,
                    p2 = 0.0031039580057444323232f, p3 = 0.000011154311426937536211f,
                    p4 = -2.0225154871797517593e-8f, p5 = 5.2778743135195646532e-11f,
                    p6 = -8.4884303344607851719e-14f;
    constexpr float q1 = 0.46417339372182231763f, q2 = 0.024495187174600802251f,
                    q3 = 0.00025461468854138064062f;

    x = clampBetween (x, -limit, limit);

    const auto t = x * x;
    auto p = mulAdd (broadcast<V> (p6), t, broadcast<V> (p5));
    p = mulAdd (p, t, broadcast<V> (p4));
    p = mulAdd (p, t, broadcast<V> (p3));
    p = mulAdd (p, t, broadcast<V> (p2));
    p = mulAdd (p, t, broadcast<V> (p1));
    p = mulAdd (p, t, broadcast<V> (p0));

    auto q = mulAdd (broadcast<V> (q3), t, broadcast<V> (q2));
    q = mulAdd (q, t, broadcast<V> (q1));
    q = mulAdd (q, t, broadcast<V> (1.0f));

    const auto r = reciprocalEstimate (q);
    const auto estimate = p * r;
    const auto ratio = mulAdd (r, negMulAdd (q, estimate, p), estimate);

    // Where x^2 is flushed to zero, tanh x rounds to x itself; the product with a ratio an ulp short
    // of 1 could fall below the smallest normal float there and be flushed too.
    return select<V> (t == 0.0f, x, x * ratio);
}
} // namespace orvane::fastchain::ORVANE_FASTCHAIN_ISA
