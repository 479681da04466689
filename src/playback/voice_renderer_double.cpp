// The program's voice renderer: the reference's window and weights in double precision, with
// an error bound that decides, frame by frame, whether the float result is certain. Every
// frame computes its two values in double together with a margin that covers both this
// code's error and the reference's own (its long double angles, sinl, sums, quotient and
// roundings) against the exact real-number result. When both ends of [value - margin,
// value + margin] round to the same float, so does the reference's value, which lies inside
// (rounding to nearest is monotonic): that float is stored. Otherwise the frame is rendered
// by the reference code. The bound and its constants are derived in renderer_bound.md beside
// this file; tests/playback/renderer_bound_test.cpp checks them against 113-bit arithmetic.
//
// Frames of phase 1.5 and on (four taps whole samples apart, arguments exact in double) are
// done in blocks of up to BlockFrames, in passes over arrays so that they vectorise: phases,
// tap arguments and source indices; the gathered samples; weights, sums, quotient and margins;
// the rounding check. The passes are built three times, for the x86-64 baseline, for AVX2 and
// for AVX-512, and one is picked at start-up; all do the same operations on the same values in
// the same order (no fused multiply-adds), so their bytes are the same.
#include <cmath>
#include <cstdint>
#include <bit>
#include <cstring>

#include "playback/exact_math.h"
#include "playback/seek.h"
#include "playback/voice_renderer.h"
#include "playback/voice_renderer_bound.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace {

using namespace renderer_bound;

// Phases from 1.5 up to this keep a frame's four taps and window bounds inside 32 bits.
constexpr double NarrowPhaseEnd = 2147483644.0;
bool isNarrow(double phase) { return phase >= 1.5 && phase < NarrowPhaseEnd; }

// Wider windows than this (phases below about 0.004) take the reference code.
constexpr int32_t MaxWideTaps = 1024;

constexpr int BlockFrames = 64;

// One block of narrow frames, each array indexed by frame.
struct Block {
    double argument[BlockFrames];       // a, the first tap's kernel argument
    // The samples the four taps read: 32-bit where the processor gathers them, 16-bit on the
    // x86-64 baseline (whose weight pass runs faster on them).
    union {
        int32_t wide[4][BlockFrames];
        int16_t narrow[4][BlockFrames];
    } sample;
    int32_t index[BlockFrames];         // the first tap's index into the source
};

// Sums of one frame's taps from their weights and samples.
struct FrameSums {
    double weightSum = 0, weightedSum = 0;
    double productSize = 0, sampleSize = 0, weightSize = 0;  // T, S, A of the derivation
};

// v and the margin on it (infinite when the weight sum is too small to be sure of its sign).
// absoluteError is in the units of the weights.
inline void quotientAndMargin(const FrameSums& f, double taps, double absoluteError,
                              double& value, double& margin) {
    double weighted = f.weightedSum + 0.0;  // a sum of zeros is +0, as the reference's
    double reciprocal = 1 / f.weightSum;
    value = f.weightSum > 0 ? weighted * reciprocal : weighted;
    double rounding = taps * (DoubleUnit + LongDoubleUnit);
    double sumError = ((WeightRelativeError + rounding + (DoubleUnit + LongDoubleUnit)) *
                       f.productSize + absoluteError * f.sampleSize) * Slack;
    double weightSumError =
        (WeightRelativeError + rounding) * f.weightSize * Slack + taps * absoluteError;
    double size = std::fabs(value);
    double m = (sumError + size * weightSumError) * reciprocal * (Slack * Slack) +
               QuotientRounding * size;
    margin = weightSumError < MaxWeightSumShare * f.weightSum ? m : HUGE_VAL;
}

// The float that both ends of value +- margin round to, or false when they round apart (or
// the buffer's value is -0, whose sign only the reference's own arithmetic decides).
inline bool certainFloat(float buffered, double factor, double v, double vMargin, float& out) {
    double share = factor * v;
    double value = buffered + share;
    double m = std::fabs(factor) * vMargin * Slack +
               EndRounding * (std::fabs(buffered) + 2 * std::fabs(share));
#ifdef TICKPLAY_MARGIN_SCALE
    // A mutation build's narrowed margin, which the near-tie identity test must catch.
    m *= TICKPLAY_MARGIN_SCALE;
#endif
    double low = value - m, high = value + m;
    float lowFloat = static_cast<float>(low), highFloat = static_cast<float>(high);
    out = lowFloat;
    // Bitwise on ints, not logical: no branch, so that the pass vectorises.
    int rounded = std::bit_cast<uint32_t>(lowFloat) == std::bit_cast<uint32_t>(highFloat);
    int notMinusZero = std::bit_cast<uint32_t>(buffered) != 0x80000000u;
    return (static_cast<int>(low <= high) & rounded & notMinusZero) != 0;
}

// The larger of a level and |v|, as std::fmax(level, |v|) gives it (a NaN leaves the level),
// without a call: a non-negative double orders as its bits do, and integer maxima vectorise.
[[gnu::always_inline]] inline int64_t raisedLevel(int64_t level, double v) {
    double size = std::fabs(v);
    int64_t bits = size == size ? std::bit_cast<int64_t>(size) : 0;
    return bits > level ? bits : level;
}

template <bool Wide>
[[gnu::always_inline]] inline auto& sampleRows(const Block& b) {
    if constexpr (Wide) return b.sample.wide; else return b.sample.narrow;
}
template <bool Wide>
[[gnu::always_inline]] inline auto& sampleRows(Block& b) {
    if constexpr (Wide) return b.sample.wide; else return b.sample.narrow;
}

// The pass over a block that vectorises: weights, sums, quotient and margin of each frame.
// Wide: the block's samples are 32-bit, and the pass gives the largest |v| of the block for
// the level meter in the same loop (AVX2 and on have 64-bit integer comparisons). The x86-64
// baseline has none, and its loop would not vectorise with the maximum in it: it takes the
// stored values after.
template <bool Wide>
[[gnu::always_inline]] inline double weighAndSum(const Block& b, int count, double* value,
                                                 double* margin) {
    int64_t largest = 0;
    for (int n = 0; n < count; ++n) {
        double w[4], scale;
        narrowFrameWeights(b.argument[n], w, scale);
        const auto& rows = sampleRows<Wide>(b);
        double s0 = rows[0][n], s1 = rows[1][n], s2 = rows[2][n], s3 = rows[3][n];
        double t0 = s0 * w[0], t1 = s1 * w[1], t2 = s2 * w[2], t3 = s3 * w[3];
        FrameSums f;
        f.weightSum = ((w[0] + w[1]) + w[2]) + w[3];
        f.weightedSum = ((t0 + t1) + t2) + t3;
        f.productSize = (std::fabs(t0) + std::fabs(t1)) + (std::fabs(t2) + std::fabs(t3));
        f.sampleSize = (std::fabs(s0) + std::fabs(s1)) + (std::fabs(s2) + std::fabs(s3));
        f.weightSize = (std::fabs(w[0]) + std::fabs(w[1])) + (std::fabs(w[2]) + std::fabs(w[3]));
        double v, m;
        quotientAndMargin(f, 4, NarrowAbsoluteError * scale * Slack, v, m);
        value[n] = v;
        margin[n] = m;
        if (Wide) largest = raisedLevel(largest, v);
    }
    if (!Wide)
        for (int n = 0; n < count; ++n) largest = raisedLevel(largest, value[n]);
    return std::bit_cast<double>(largest);
}

// The mix pass over `count` prepared frames (at most BlockFrames): stores the floats of every
// certain frame and marks it; leaves the others as they are, for the reference code. True when
// every frame was certain.
[[gnu::always_inline]] inline bool mixCertain(const double* value, const double* margin,
                                              int count, double left, double right,
                                              float* buffer, bool* certain) {
    int all = 1;
    for (int n = 0; n < count; ++n) {
        float bufferedLeft = buffer[2 * n], bufferedRight = buffer[2 * n + 1];
        float l, r;
        // Both sides always: bitwise on ints, not a branch.
        bool ok = (static_cast<int>(certainFloat(bufferedLeft, left, value[n], margin[n], l)) &
                   static_cast<int>(certainFloat(bufferedRight, right, value[n], margin[n], r))) != 0;
        buffer[2 * n] = ok ? l : bufferedLeft;
        buffer[2 * n + 1] = ok ? r : bufferedRight;
        certain[n] = ok;
        all &= static_cast<int>(ok);
    }
    return all != 0;
}

// The samples of the block's taps n and on (up to count), from their indices, one by one.
template <bool Wide>
inline void gatherSamplesFrom(const int16_t* source, int32_t length, int n, int count, Block& b) {
    auto& rows = sampleRows<Wide>(b);
    for (; n < count; ++n) {
        int32_t index = b.index[n];
        if (index < length - 3) {  // the four samples in a row (nearly always)
            const int16_t* s = source + index;
            rows[0][n] = s[0];
            rows[1][n] = s[1];
            rows[2][n] = s[2];
            rows[3][n] = s[3];
        } else {
            int32_t i1 = index + 1 == length ? 0 : index + 1;
            int32_t i2 = i1 + 1 == length ? 0 : i1 + 1;
            int32_t i3 = i2 + 1 == length ? 0 : i2 + 1;
            rows[0][n] = source[index];
            rows[1][n] = source[i1];
            rows[2][n] = source[i2];
            rows[3][n] = source[i3];
        }
    }
}

// The pass that places a block's taps when its phases are p0 + n d, each exact (a run of
// additions that all add d): phases, first-tap arguments and source indices. The index is the
// tap modulo the length, in doubles: the tap (below 2^31) times the length's reciprocal is off
// its quotient by less than 2^-21, so the floor is the quotient or one off it, and one step
// either way puts the remainder in [0, length).
[[gnu::always_inline]] inline void placeTaps(double p0, double d, int count, double length,
                                             double reciprocal, double* phase, Block& b,
                                             int first) {
    double* argument = b.argument + first;
    int32_t* indices = b.index + first;
    for (int n = 0; n < count; ++n) {
        double p = p0 + n * d;
        double tap = static_cast<int32_t>(p - 1.5);
        phase[n] = p;
        argument[n] = (tap - p) + 0.5;
        double quotient = static_cast<int32_t>(tap * reciprocal);
        double index = tap - quotient * length;
        index = index < 0 ? index + length : index;
        index = index >= length ? index - length : index;
        indices[n] = static_cast<int32_t>(index);
    }
}

struct Passes {
    bool wide;  // 32-bit samples, gathered by the processor
    void (*placeTaps)(double p0, double d, int count, double length, double reciprocal,
                      double* phase, Block& b, int first);
    void (*gatherSamples)(const int16_t* source, int32_t length, int count, Block& b);
    double (*weighAndSum)(const Block& b, int count, double* value, double* margin);
    bool (*mixCertain)(const double* value, const double* margin, int count, double left,
                       double right, float* buffer, bool* certain);
};

// Each width's passes: the same source, compiled for that instruction set (AVX-512 with BW for
// the byte masks of the mix pass, a tenth faster). PLACE and GATHER name the wide widths' tap
// placement and gather; the baseline has neither (nullptr): gatherBlock does both frame by frame.
#define TICKPLAY_PASSES(NAME, TARGET, WIDE)                                                  \
    TARGET double weighAndSum##NAME(const Block& b, int count, double* value,                \
                                    double* margin) {                                        \
        return weighAndSum<WIDE>(b, count, value, margin);                                   \
    }                                                                                        \
    TARGET bool mixCertain##NAME(const double* value, const double* margin, int count,       \
                                 double left, double right, float* buffer, bool* certain) {  \
        return mixCertain(value, margin, count, left, right, buffer, certain);               \
    }                                                                                        \
    constexpr Passes NAME##Passes = {WIDE, PLACE, GATHER, weighAndSum##NAME, mixCertain##NAME};

#define PLACE nullptr
#define GATHER nullptr
TICKPLAY_PASSES(Baseline, , false)
#undef PLACE
#undef GATHER

#if defined(__x86_64__) || defined(__i386__)
// AVX-512 passes take the whole 512-bit registers. (clang takes no vector-width preference in
// the attribute: it warns and ignores the whole attribute, so it is given only to GCC.)
#ifdef __clang__
#define TICKPLAY_AVX512 [[gnu::target("avx512f,avx512dq,avx512vl,avx512bw")]]
#else
#define TICKPLAY_AVX512 [[gnu::target("avx512f,avx512dq,avx512vl,avx512bw,prefer-vector-width=512")]]
#endif

// The gather with the processor's: eight or sixteen frames at a time, two 32-bit loads each
// (samples 0 and 1, 2 and 3) wherever the four samples lie in a row; the frames whose taps wrap
// round the end of the source are done one by one after.
[[gnu::target("avx2")]] void gatherSamplesAvx2(const int16_t* source, int32_t length, int count,
                                               Block& b) {
    const __m256i end = _mm256_set1_epi32(length - 3);
    const int* pairs = reinterpret_cast<const int*>(source);
    const int* laterPairs = reinterpret_cast<const int*>(source + 2);
    int n = 0;
    for (; n + 8 <= count; n += 8) {
        __m256i index = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b.index + n));
        __m256i inRow = _mm256_cmpgt_epi32(end, index);
        __m256i first = _mm256_mask_i32gather_epi32(_mm256_setzero_si256(), pairs, index, inRow, 2);
        __m256i second =
            _mm256_mask_i32gather_epi32(_mm256_setzero_si256(), laterPairs, index, inRow, 2);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(b.sample.wide[0] + n),
                            _mm256_srai_epi32(_mm256_slli_epi32(first, 16), 16));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(b.sample.wide[1] + n), _mm256_srai_epi32(first, 16));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(b.sample.wide[2] + n),
                            _mm256_srai_epi32(_mm256_slli_epi32(second, 16), 16));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(b.sample.wide[3] + n), _mm256_srai_epi32(second, 16));
        unsigned wrapped = ~static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(inRow))) & 0xffu;
        for (; wrapped != 0; wrapped &= wrapped - 1) {
            int lane = n + std::countr_zero(wrapped);
            gatherSamplesFrom<true>(source, length, lane, lane + 1, b);
        }
    }
    gatherSamplesFrom<true>(source, length, n, count, b);
}
[[gnu::target("avx512f,avx512dq,avx512vl,avx512bw")]] void gatherSamplesAvx512(
    const int16_t* source, int32_t length, int count, Block& b) {
    const __m512i end = _mm512_set1_epi32(length - 3);
    const int* pairs = reinterpret_cast<const int*>(source);
    const int* laterPairs = reinterpret_cast<const int*>(source + 2);
    int n = 0;
    for (; n + 16 <= count; n += 16) {
        __m512i index = _mm512_loadu_si512(b.index + n);
        __mmask16 inRow = _mm512_cmplt_epi32_mask(index, end);
        __m512i first = _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), inRow, index, pairs, 2);
        __m512i second =
            _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), inRow, index, laterPairs, 2);
        // Each 32-bit lane holds two samples: the low half sign-extended, and the high. (The
        // zero-masking forms: GCC 12 warns of the plain ones' undefined source.)
        const __mmask16 all = 0xffff;
        _mm512_storeu_si512(b.sample.wide[0] + n,
                            _mm512_maskz_srai_epi32(all, _mm512_maskz_slli_epi32(all, first, 16), 16));
        _mm512_storeu_si512(b.sample.wide[1] + n, _mm512_maskz_srai_epi32(all, first, 16));
        _mm512_storeu_si512(b.sample.wide[2] + n,
                            _mm512_maskz_srai_epi32(all, _mm512_maskz_slli_epi32(all, second, 16), 16));
        _mm512_storeu_si512(b.sample.wide[3] + n, _mm512_maskz_srai_epi32(all, second, 16));
        for (unsigned wrapped = ~static_cast<unsigned>(inRow) & 0xffffu; wrapped != 0;
             wrapped &= wrapped - 1) {
            int lane = n + std::countr_zero(wrapped);
            gatherSamplesFrom<true>(source, length, lane, lane + 1, b);
        }
    }
    gatherSamplesFrom<true>(source, length, n, count, b);
}
[[gnu::target("avx2")]] void placeTapsAvx2(double p0, double d, int count, double length,
                                           double reciprocal, double* phase, Block& b, int first) {
    placeTaps(p0, d, count, length, reciprocal, phase, b, first);
}
TICKPLAY_AVX512 void placeTapsAvx512(double p0, double d, int count, double length,
                                     double reciprocal, double* phase, Block& b, int first) {
    placeTaps(p0, d, count, length, reciprocal, phase, b, first);
}
#define PLACE placeTapsAvx2
#define GATHER gatherSamplesAvx2
TICKPLAY_PASSES(Avx2, [[gnu::target("avx2")]], true)
#undef PLACE
#undef GATHER
#define PLACE placeTapsAvx512
#define GATHER gatherSamplesAvx512
TICKPLAY_PASSES(Avx512, TICKPLAY_AVX512, true)
#undef PLACE
#undef GATHER

// The processor's instruction sets, and whether the system saves their registers on a switch
// (XCR0): the AVX state for AVX2; that and the mask and upper ZMM states for AVX-512.
uint64_t enabledStates() {
    unsigned a, b, c, d;
    if (!__get_cpuid(1, &a, &b, &c, &d) || !(c & bit_OSXSAVE)) return 0;
    unsigned low, high;
    __asm__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    return static_cast<uint64_t>(high) << 32 | low;
}
constexpr uint64_t AvxStates = 0x6, Avx512States = 0xe6;

bool cpuHas(VectorWidth width) {
    __builtin_cpu_init();
    switch (width) {
        case VectorWidth::Baseline: return true;
        case VectorWidth::Avx2:
            return __builtin_cpu_supports("avx2") && (enabledStates() & AvxStates) == AvxStates;
        case VectorWidth::Avx512:
            return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
                   __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512bw") &&
                   (enabledStates() & Avx512States) == Avx512States;
    }
    return false;
}
#else
constexpr Passes Avx2Passes = BaselinePasses, Avx512Passes = BaselinePasses;
bool cpuHas(VectorWidth width) { return width == VectorWidth::Baseline; }
#endif

const Passes* passesOf(VectorWidth width) {
    return width == VectorWidth::Avx512 ? &Avx512Passes
           : width == VectorWidth::Avx2 ? &Avx2Passes
                                        : &BaselinePasses;
}

VectorWidth widestWidth() {
    return cpuHas(VectorWidth::Avx512) ? VectorWidth::Avx512
           : cpuHas(VectorWidth::Avx2) ? VectorWidth::Avx2
                                       : VectorWidth::Baseline;
}

// Picked once at start-up (selectVectorWidth changes it for tests and the benchmark).
VectorWidth selected = widestWidth();
const Passes* passes = passesOf(selected);

// Fills the block with the narrow frames from the track's phase on (at most BlockFrames and
// frameCount): their phases (into `phase`), arguments and samples. Advances the phase past them.
// Wide: the vector widths, where the taps of a run of uniform additions are placed by a vector
// pass and the samples gathered by the processor; on the x86-64 baseline each frame is placed
// and its samples read as it comes.
template <bool Wide>
int gatherBlock(Voice& track, Block& b, double* phase, int32_t frameCount) {
    const int16_t* source = track.source;
    const int32_t length = track.sourceLength;
    const double step = track.step;
    const int limit = frameCount < BlockFrames ? frameCount : BlockFrames;
    double p = track.phase;  // narrow: the caller checked
    // The previous frame's tap and index (none yet: the first frame computes its index).
    int64_t lastTap = INT64_MIN / 2;
    int32_t index = 0;
    int count = 0;
    do {
        if constexpr (Wide) {
            // Nearly always many additions in a row add the same d (the phase stays in its
            // power-of-two range): their phases are p + n d.
            int run = static_cast<int>(uniformAdditions(p, step, limit - count));
            if (run > 1) {
                double d = (p + step) - p;
                if (p + (run - 1) * d < NarrowPhaseEnd) {
                    passes->placeTaps(p, d, run, length, 1.0 / length, phase + count, b, count);
                    p = p + run * d;
                    count += run;
                    lastTap = static_cast<int32_t>(phase[count - 1] - 1.5);
                    index = b.index[count - 1];
                    continue;
                }
            }
        }
        // The four taps start at trunc(p - 1.5) with arguments a to a + 3, a in (-2, -1]; every
        // sum here is exact in double. The index into the source follows the tap.
        int32_t tap = static_cast<int32_t>(p - 1.5);
        int64_t moved = tap - lastTap;
        if (moved >= 0 && moved < length) {
            index += static_cast<int32_t>(moved);
            if (index >= length) index -= length;
        } else {
            index = tap % length;
        }
        lastTap = tap;
        phase[count] = p;
        b.argument[count] = (tap - p) + 0.5;
        b.index[count] = index;
        if constexpr (!Wide) gatherSamplesFrom<false>(source, length, count, count + 1, b);
        p = p + step;
        ++count;
    } while (count < limit && isNarrow(p));
    if constexpr (Wide) passes->gatherSamples(source, length, count, b);
    track.phase = p;
    return count;
}

// One frame below phase 1.5 (or the three taps from 1 to 1.5, or one near the end of the
// 32-bit range), tap by tap in double: its value and margin.
void prepareWideFrame(const Voice& track, double phase, double& value, double& margin) {
    TapWindow window;
    value = margin = 0;
    if (!tapWindow(phase, window)) return;  // adds nothing, as the reference
    if (window.endTap - window.firstTap > MaxWideTaps) {
        margin = HUGE_VAL;
        return;
    }
    double t = phase < 1.0 ? phase : 1.0;
    // Below phase 1 the arguments are rounded (in both renderers): their error, through the
    // kernel's slope, joins the absolute error of every weight.
    double absoluteError = t < 1 ? WideAbsoluteError : NarrowAbsoluteError;
    double offset = 0.5 - phase;
    FrameSums f;
    for (int32_t j = window.firstTap; j < window.endTap; ++j) {
        double w = kernelWeight((j + offset) * t);
        double s = j < 0 ? track.source[0] : track.source[j % track.sourceLength];
        double product = s * w;
        f.weightSum += w;
        f.weightedSum += product;
        f.productSize += std::fabs(product);
        f.sampleSize += std::fabs(s);
        f.weightSize += std::fabs(w);
    }
    quotientAndMargin(f, window.endTap - window.firstTap, absoluteError, value, margin);
}

}  // namespace

bool selectVectorWidth(VectorWidth width) {
    if (!cpuHas(width)) return false;
    selected = width;
    passes = passesOf(width);
    return true;
}

RendererCounts& rendererCounts() {
    thread_local RendererCounts counts;
    return counts;
}

VectorWidth selectedVectorWidth() { return selected; }

const char* vectorWidthName(VectorWidth width) {
    return width == VectorWidth::Avx512 ? "AVX-512"
           : width == VectorWidth::Avx2 ? "AVX2"
                                        : "baseline";
}

namespace {

// prepareVoice without the meter: gives the largest |v| of the frames (ours, within the margin
// of the reference's, which is plenty for a meter), from the passes that compute v.
double prepareFrames(Voice& track, int32_t frameCount, const VoiceFrames& frames) {
    Block block;
    double largest = 0;
    int32_t i = 0;
    while (i < frameCount) {
        double p = track.phase;
        if (isNarrow(p)) {
            int count = passes->wide ? gatherBlock<true>(track, block, frames.phase + i, frameCount - i)
                                     : gatherBlock<false>(track, block, frames.phase + i, frameCount - i);
            double blockLargest = passes->weighAndSum(block, count, frames.value + i, frames.margin + i);
            if (blockLargest > largest) largest = blockLargest;
            i += count;
            continue;
        }
        frames.phase[i] = p;
        prepareWideFrame(track, p, frames.value[i], frames.margin[i]);
        largest = std::bit_cast<double>(raisedLevel(std::bit_cast<int64_t>(largest), frames.value[i]));
        track.phase = p + track.step;
        ++i;
    }
    return largest;
}

void mixFrames(const Voice& track, const PanFactors& pan, RendererCounts& counts,
               const VoiceFrames& frames, int32_t first, int32_t end, float* buffer) {
    counts.frames += static_cast<uint64_t>(end - first);
    bool certain[BlockFrames];
    for (int32_t i = first; i < end; i += BlockFrames) {
        int count = end - i < BlockFrames ? end - i : BlockFrames;
        if (passes->mixCertain(frames.value + i, frames.margin + i, count, pan.left, pan.right,
                               buffer + 2 * i, certain))
            continue;
        for (int n = 0; n < count; ++n) {
            if (certain[n]) continue;
            addReferenceFrame(track, frames.phase[i + n], pan, buffer + 2 * (i + n));
            ++counts.plainFrames;
        }
    }
}

}  // namespace

void prepareVoice(Voice& track, int32_t frameCount, VoiceFrames frames) {
    notePeak(track, panFactors(track), prepareFrames(track, frameCount, frames));
}

void mixVoice(const Voice& track, const VoiceFrames& frames, int32_t first, int32_t end,
              float* buffer) {
    mixFrames(track, panFactors(track), rendererCounts(), frames, first, end, buffer);
}

void renderVoice(Voice& track, float* buffer, int32_t frameCount) {
    double phase[BlockFrames], value[BlockFrames], margin[BlockFrames];
    const VoiceFrames frames{phase, value, margin};
    const PanFactors pan = panFactors(track);
    RendererCounts& counts = rendererCounts();
    double largest = 0;
    for (int32_t i = 0; i < frameCount; i += BlockFrames) {
        int32_t count = frameCount - i < BlockFrames ? frameCount - i : BlockFrames;
        double blockLargest = prepareFrames(track, count, frames);
        if (blockLargest > largest) largest = blockLargest;
        mixFrames(track, pan, counts, frames, 0, count, buffer + 2 * i);
    }
    notePeak(track, pan, largest);
}
