// The program's voice renderer: the reference's arithmetic, step for step, without its sinl.
// Once the phase is 1 or more the kernel's scale is 1 and the taps of a frame lie whole samples
// apart, so with a the first tap's kernel argument, tap k needs sin((a + k) pi) and
// sin((a + k) pi / 2): angle additions of fixed steps,
//   sin(x + y) = sin x cos y + cos x sin y,   cos(x + y) = cos x cos y - sin x sin y.
// From frame to frame a moves by one of a few amounts (the phase step, less whole samples), so
// the sine and cosine of a are carried by rotation too and re-anchored with sinl/cosl every
// AnchorInterval frames. Everything else (window, arguments, the kernel's special cases, the
// division, both sums, the pan factors, the float rounding) is what the reference computes.
// Frames below phase 1 (the wide windows at a note's start) and far phases use the reference.
#include <cmath>
#include <cstdint>

#include "playback/voice_renderer.h"

namespace {

constexpr long double KernelPi = 3.14159265;  // the kernel's pi: a double, widened exactly
constexpr int MaxTaps = 4;                    // taps of a frame at phase 1 or more
// Rotations carry a rounding error of about 1e-20 each; this many keep the carried sines
// within about 1e-18 of the real ones.
constexpr int AnchorInterval = 64;
// A phase below this keeps both window bounds (phase - 1.5 and phase + 2.5) inside 32 bits.
constexpr double NarrowPhaseEnd = 2147483644.0;

// The sine and cosine of one angle.
struct Turn {
    long double sin;
    long double cos;
};

Turn turnBy(const Turn& a, const Turn& b) {
    return {a.sin * b.cos + a.cos * b.sin, a.cos * b.cos - a.sin * b.sin};
}

// The rounding error of product = x * y for x and y of at most 64 bits (Dekker's product with
// Veltkamp's split into 32-bit halves, whose products are exact in long double).
long double productError(long double x, long double y, long double product) {
    constexpr long double Splitter = 4294967297.0L;  // 2^32 + 1
    long double xs = Splitter * x, ys = Splitter * y;
    long double xHigh = xs - (xs - x), yHigh = ys - (ys - y);
    long double xLow = x - xHigh, yLow = y - yHigh;
    return ((xHigh * yHigh - product) + xHigh * yLow + xLow * yHigh) + xLow * yLow;
}

// The sine and cosine of x * KernelPi taken exactly (not rounded to long double first): sinl
// and cosl of the rounded product, moved by its rounding error to first order.
Turn kernelTurn(long double x) {
    long double angle = x * KernelPi;
    long double error = productError(x, KernelPi, angle);
    long double s = sinl(angle), c = cosl(angle);
    return {s + error * c, c - error * s};
}

// A kernel argument's angle and half angle, the two sines of a tap.
struct KernelTurns {
    Turn full;  // x pi
    Turn half;  // x pi / 2
};

KernelTurns kernelTurns(long double x) { return {kernelTurn(x), kernelTurn(x * 0.5L)}; }

// Steps from the first tap to tap k: k pi and k pi / 2 (k times the double pi is exact).
struct TapSteps {
    KernelTurns steps[MaxTaps];
    TapSteps() {
        for (int k = 0; k < MaxTaps; ++k) steps[k] = kernelTurns(k);
    }
};
const TapSteps tapSteps;

// The rotations from one frame's first-tap argument to the next one's, by the difference of
// the two arguments. The phase step of a note gives two or three different ones (whole
// samples crossed or not, ties in the double sum of the phase), a new binade of the phase new
// ones; the oldest makes room.
struct FrameSteps {
    static constexpr int Size = 4;
    long double delta[Size];
    KernelTurns turns[Size];
    int count = 0;
    int next = 0;

    const KernelTurns& forDelta(long double d) {
        for (int i = 0; i < count; ++i)
            if (delta[i] == d) return turns[i];
        int i = next;
        next = (next + 1) % Size;
        if (count < Size) ++count;
        delta[i] = d;
        turns[i] = kernelTurns(d);
        return turns[i];
    }
};

// The sines of the first tap's argument a, carried from frame to frame.
struct CarriedSines {
    bool anchored = false;
    int framesSinceAnchor = 0;
    long double argument = 0;  // a of the last frame
    KernelTurns turns{};       // of a pi and a pi / 2
    FrameSteps frameSteps;

    void moveTo(long double a) {
        if (!anchored || framesSinceAnchor >= AnchorInterval) {
            turns = kernelTurns(a);
            anchored = true;
            framesSinceAnchor = 0;
        } else {
            const KernelTurns& step = frameSteps.forDelta(a - argument);
            turns.full = turnBy(turns.full, step.full);
            turns.half = turnBy(turns.half, step.half);
            ++framesSinceAnchor;
        }
        argument = a;
    }
};

// One frame at a phase p with 1 <= p < NarrowPhaseEnd, as the reference computes it there.
void addNarrowFrame(const Track& track, double p, const PanFactors& pan, CarriedSines& carried,
                    float* frame) {
    // The window is trunc(0.5 + p - 2) .. trunc(0.5 + p + 2): both sums are exact in double.
    int32_t firstTap = static_cast<int32_t>(p - 1.5);
    int32_t tapCount = static_cast<int32_t>(p + 2.5) - firstTap;
    long double offset = 0.5L - p;      // each tap's argument is j + offset (exact; t is 1)
    carried.moveTo(firstTap + offset);  // exact, like every argument below

    long double weightedSum = 0, weightSum = 0;
    int32_t index = firstTap % track.sourceLength;
    for (int k = 0; k < tapCount; ++k) {
        long double x = (firstTap + k) + offset;
        long double w;
        if (x == 0) {
            w = 1.0L;
        } else if (x > 2 || x < -2) {
            w = 0.0L;
        } else {
            const KernelTurns& step = tapSteps.steps[k];
            long double sinU = carried.turns.full.sin * step.full.cos +
                               carried.turns.full.cos * step.full.sin;
            long double sinH = carried.turns.half.sin * step.half.cos +
                               carried.turns.half.cos * step.half.sin;
            long double u = x * KernelPi;
            long double h = u * 0.5L;
            w = sinU * sinH / (u * h);
        }
        weightSum += w;
        weightedSum += track.source[index] * w;
        if (++index == track.sourceLength) index = 0;
    }
    long double v = weightSum > 0 ? weightedSum / weightSum : weightedSum;
    frame[0] += pan.left * v;  // rounded to float once, after the addition
    frame[1] += pan.right * v;
}

}  // namespace

void renderVoice(Track& track, float* buffer, int32_t frameCount) {
    PanFactors pan = panFactors(track);
    CarriedSines carried;
    for (int32_t i = 0; i < frameCount; ++i) {
        double p = track.phase;
        if (p >= 1.0 && p < NarrowPhaseEnd) {
            addNarrowFrame(track, p, pan, carried, buffer + 2 * i);
        } else {
            addReferenceFrame(track, p, pan, buffer + 2 * i);
            carried.anchored = false;
        }
        track.phase = track.phase + track.step;
    }
}
