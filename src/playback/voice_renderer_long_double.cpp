// The earlier fast voice renderer (now a second reference): the reference's window, sums and roundings without its two
// sinl calls per tap. From phase 1.5 on the kernel's scale is 1 and a frame has four taps,
// whole samples apart: with a the first tap's argument, A = a pi' and B = A / 2 (pi' is the
// kernel's 3.14159265, pi' = pi - e), tap k needs
//   sin((a + k) pi')     = (-1)^k sin(A - k e)
//   sin((a + k) pi' / 2) = sin(B + k pi / 2 - k e / 2),
// angle additions of B's sine and cosine with the tiny fixed angles k e and k e / 2. From one
// frame to the next a moves by one of a few amounts (the phase step less whole samples), so
// B's sine and cosine are carried by rotation and re-anchored with sinl/cosl every
// AnchorInterval frames. They stay within about 1.3e-18 of the exact values, far below what
// moves a float sum: the output comes out as the reference's. Frames below phase 1.5 (the wide
// windows at a note's start and the three-tap frames), frames with a tap at or next to a
// zero of the kernel (argument 0, 1 or 2), frames whose float result lies too near a rounding
// boundary for the carried sines' error, and phases near 2^31 go through the reference code.
#include <cmath>
#include <cstdlib>
#include <cstdint>

#include "playback/exact_math.h"
#include "playback/voice_renderer.h"

namespace {

constexpr double KernelPi = 3.14159265;
// e = pi - KernelPi from pi's double-double split (high part, low part): exact to 1e-25.
constexpr double KernelPiShortfall = (3.141592653589793 - KernelPi) + 1.2246467991473532e-16;

// sin y and 1 - cos y of a tiny angle y (about 1e-8): the next terms are below 1e-33.
struct SmallTurn {
    double sin;
    double versine;  // 1 - cos
};
constexpr SmallTurn smallTurn(double y) {
    return {y - y * y * y / 6, y * y / 2 - y * y * y * y / 24};
}

// k e for k = 0 to 3, and their halves.
constexpr SmallTurn FullShift[4] = {smallTurn(0), smallTurn(KernelPiShortfall),
                                    smallTurn(2 * KernelPiShortfall),
                                    smallTurn(3 * KernelPiShortfall)};
constexpr SmallTurn HalfShift[4] = {smallTurn(0), smallTurn(KernelPiShortfall / 2),
                                    smallTurn(KernelPiShortfall),
                                    smallTurn(1.5 * KernelPiShortfall)};

// Each rotation adds up to about 4e-20 to the carried sines' error (measured); re-anchored
// this often they stay within about 1.3e-18 of the real ones.
constexpr int AnchorInterval = 32;
// A phase below this keeps both window bounds (phase - 1.5 and phase + 2.5) inside 32 bits.
constexpr double NarrowPhaseEnd = 2147483644.0;

bool isNarrow(double phase) { return phase >= 1.5 && phase < NarrowPhaseEnd; }

// A first-tap argument a at or within this of -1 or -2 puts taps at or next to zeros of the
// kernel's sines, where the carried sines' tiny absolute error is a large relative one and
// can move the float result (a centre sample of 0 leaves only those taps' shares): such
// frames take the reference code.
constexpr double NearZeroTap = 1e-6;
bool nearZeroTap(double argument) {
    return std::fabs(argument + 1) < NearZeroTap || std::fabs(argument + 2) < NearZeroTap;
}

// The sine and cosine of one angle.
struct Turn {
    long double sin;
    long double cos;
};

// The rounding error of product = x * y for x and y of at most 64 bits (Dekker's product with
// Veltkamp's split into 32-bit halves, whose products are exact in long double).
long double productError(long double x, long double y, long double product) {
    constexpr long double Splitter = 4294967297.0L;  // 2^32 + 1
    long double xs = Splitter * x, ys = Splitter * y;
    long double xHigh = xs - (xs - x), yHigh = ys - (ys - y);
    long double xLow = x - xHigh, yLow = y - yHigh;
    return ((xHigh * yHigh - product) + xHigh * yLow + xLow * yHigh) + xLow * yLow;
}

// pi / 2 as a long double, and the rest.
constexpr long double HalfPiHigh = 1.570796326794896619256404L;
constexpr long double HalfPiLow = -2.5082788063341660118e-20L;

// The sine and cosine of x * KernelPi / 2 for |x| < 2, taken exactly (not rounded to long
// double first). The angle is brought within pi / 4 by whole quarter turns, so that sinl and
// cosl take their short path, and moved by the rounding error of the product to first order.
Turn halfKernelTurn(double x) {
    long double half = 0.5L * x;
    long double angle = half * KernelPi;
    long double error = productError(half, KernelPi, angle);
    int quarters = static_cast<int>(angle / HalfPiHigh + (angle < 0 ? -0.5L : 0.5L));
    // quarters * HalfPiHigh is exact for quarters of -2 to 2, and so is the difference.
    long double reduced = (angle - quarters * HalfPiHigh) - (quarters * HalfPiLow - error);
    long double s = sinl(reduced), c = cosl(reduced);
    switch (quarters & 3) {
        case 1: return {c, -s};
        case 2: return {-s, -c};
        case 3: return {-c, s};
        default: return {s, c};
    }
}

// A frame's first tap: its source index and its kernel argument a. At phase p the four taps
// start at trunc(p - 1.5) with arguments a to a + 3, a in (-2, -1]; every sum here is exact
// in double.
struct FirstTap {
    int32_t tap;
    double argument;
};
FirstTap firstTapAt(double phase) {
    int32_t tap = static_cast<int32_t>(phase - 1.5);
    return {tap, (tap - phase) + 0.5};
}

// What one voice carries from frame to frame: B's sine and cosine for the last frame's first
// tap, and the rotations that move B on by each change of a seen so far. A note's step gives
// two or three changes (whole samples crossed or not, ties in the double sum of the phase),
// each binade of the phase its own; slot 0 holds the change 0 for a frame just anchored.
struct Carried {
    static constexpr int Rotations = 5;
    bool anchored = false;
    int framesSinceAnchor = 0;
    double argument = 0;  // a
    int32_t tap = 0;      // the first tap and its index into the source
    int32_t index = 0;
    Turn half{};          // sin B, cos B
    double delta[Rotations] = {0};
    Turn rotation[Rotations] = {{0, 1}};
    int rotationCount = 1;
    int nextRotation = 1;

    int findRotation(double d) const {
        for (int r = 0; r < rotationCount; ++r)
            if (delta[r] == d) return r;
        return -1;
    }
    void addRotation(double d) {
        int r = nextRotation;
        nextRotation = nextRotation + 1 == Rotations ? 1 : nextRotation + 1;
        if (rotationCount < Rotations) ++rotationCount;
        delta[r] = d;
        rotation[r] = halfKernelTurn(d);
    }
    void anchor(const FirstTap& first, int32_t length) {
        anchored = true;
        framesSinceAnchor = 0;
        argument = first.argument;
        half = halfKernelTurn(first.argument);
        tap = first.tap;
        index = first.tap % length;
    }
};

// Tap k's sin u is (-1)^k sin(A - k e) = (-1)^k (sin A + cu), its sin h is sin(B - k e / 2),
// cos(B - e / 2), -sin(B - e), -cos(B - 3e / 2) = +-(b + ch) with b = sin B for even k and
// cos B for odd k. The corrections cu and ch are below 1.1e-8, so their share of the
// numerator, sin A ch + cu (b + ch), needs no more than double precision. Spelled out with
// the small angles' sines and versines it is a sum of the four products of sin A or cos A
// with sin B or cos B; these are its coefficients, halved like the numerators below.
struct Correction {
    double sinASinB, sinACosB, cosASinB, cosACosB;
};
constexpr Correction correctionOf(int k) {
    double c = FullShift[k].versine, s = FullShift[k].sin;
    double hc = HalfShift[k].versine, hs = HalfShift[k].sin;
    if (k % 2 == 0)
        return {-(hc + c * (1 - hc)) / 2, -hs * (1 - c) / 2, -s * (1 - hc) / 2, s * hs / 2};
    return {hs * (1 - c) / 2, -(hc + c * (1 - hc)) / 2, -s * hs / 2, -s * (1 - hc) / 2};
}
constexpr Correction Corrections[4] = {correctionOf(0), correctionOf(1), correctionOf(2),
                                       correctionOf(3)};

double numeratorCorrection(int k, double sinASinB, double sinACosB, double cosASinB,
                           double cosACosB) {
    const Correction& c = Corrections[k];
    return ((c.sinASinB * sinASinB + c.sinACosB * sinACosB) + c.cosASinB * cosASinB) +
           c.cosACosB * cosACosB;
}

// How far a frame's float sums may lie from the reference's before rounding. The carried sines
// put at most about 1e-17 into each numerator (the reference's own rounding of its angles
// included), so a weight may be off by that over its x^2, which is largest for the tap nearest
// the kernel's peak; the sums, products and the division add a few long double roundings. With
// the four weights of a narrow frame summing to at least 2.467 (in these units) and their sizes
// to at most 3.15, v is then off by at most 3 (sum of |samples|) (that weight error + 1e-18).
// A frame whose float result could round the other way within the margin is left to the
// reference code, so the carried sines never decide a float's last bit. That covers the sums
// that cancel (an odd-symmetric run of samples that the reference sums to exactly 0, a share
// that cancels another track's value in the buffer): the margin is then far above the result.
constexpr double NumeratorError = 4e-17;
constexpr double RoundingError = 1e-18;

bool roundsAlike(long double value, double margin) {
    return static_cast<float>(value - margin) == static_cast<float>(value + margin);
}

// One frame from B's sine and cosine for argument a of the first tap at `index`. False, with
// nothing added, when its float result could round otherwise within the error margin.
inline bool addNarrowFrame(const int16_t* source, int32_t length, int32_t index, double a,
                           long double sinB, long double cosB, const PanFactors& pan,
                           float* frame, long double& value) {
    // Numerators and denominators both lose common positive factors, 2 and pi'^2 / 2, which
    // the division by the weight sum takes out again.
    long double half = sinB * cosB;  // sin A / 2
    long double evenProduct = half * sinB;  // taps 0 and 2
    long double oddProduct = half * cosB;   // taps 1 and 3
    double sb = static_cast<double>(sinB), cb = static_cast<double>(cosB);
    double sa = 2 * sb * cb, ca = (cb - sb) * (cb + sb);
    double ss = sa * sb, sc = sa * cb, cs = ca * sb, cc = ca * cb;
    long double x0 = a, x1 = a + 1, x2 = a + 2, x3 = a + 3;
    long double w0 = evenProduct / (x0 * x0);
    long double w1 = -(oddProduct + numeratorCorrection(1, ss, sc, cs, cc)) / (x1 * x1);
    long double w2 = -(evenProduct + numeratorCorrection(2, ss, sc, cs, cc)) / (x2 * x2);
    long double w3 = (oddProduct + numeratorCorrection(3, ss, sc, cs, cc)) / (x3 * x3);

    int32_t i1 = index + 1 == length ? 0 : index + 1;
    int32_t i2 = i1 + 1 == length ? 0 : i1 + 1;
    int32_t i3 = i2 + 1 == length ? 0 : i2 + 1;
    long double weightSum = ((w0 + w1) + w2) + w3;
    long double t0 = source[index] * w0, t1 = source[i1] * w1, t2 = source[i2] * w2,
                t3 = source[i3] * w3;
    long double weightedSum = ((t0 + t1) + t2) + t3;
    long double v = weightSum > 0 ? weightedSum / weightSum : weightedSum;
    long double leftShare = pan.left * v, rightShare = pan.right * v;
    long double left = frame[0] + leftShare, right = frame[1] + rightShare;

    double nearest = std::fmin(std::fabs(a + 1), std::fabs(a + 2));  // never below 1e-6
    double sampleSize = (std::abs(source[index]) + std::abs(source[i1])) +
                        (std::abs(source[i2]) + std::abs(source[i3]));
    double vError = 3 * sampleSize * (NumeratorError / (nearest * nearest) + RoundingError);
    double shareError = vError + 1.3 * RoundingError * sampleSize;  // |v| <= 1.28 sampleSize
    if (!roundsAlike(left, std::fabs(pan.left) * shareError + RoundingError * std::fabs(frame[0])) ||
        !roundsAlike(right, std::fabs(pan.right) * shareError + RoundingError * std::fabs(frame[1])))
        return false;
    frame[0] = static_cast<float>(left);  // rounded to float once, after the addition
    frame[1] = static_cast<float>(right);
    value = v;
    return true;
}

// Renders frames from i on for as long as they are narrow, have no tap at or next to a kernel
// zero and find their rotation; gives the first frame it leaves to the caller.
int32_t renderNarrowRun(Voice& track, float* buffer, int32_t i, int32_t frameCount,
                        const PanFactors& pan, Carried& carried, long double& largest) {
    const int16_t* source = track.source;
    int32_t length = track.sourceLength;
    long double sinB = carried.half.sin, cosB = carried.half.cos;
    for (; i < frameCount; ++i) {
        double p = track.phase;
        if (!isNarrow(p) || carried.framesSinceAnchor >= AnchorInterval) break;
        FirstTap first = firstTapAt(p);
        if (nearZeroTap(first.argument)) break;
        int r = carried.findRotation(first.argument - carried.argument);
        if (r < 0) break;
        const Turn& turn = carried.rotation[r];
        long double s = sinB * turn.cos + cosB * turn.sin;
        cosB = cosB * turn.cos - sinB * turn.sin;
        sinB = s;
        ++carried.framesSinceAnchor;
        carried.argument = first.argument;

        int64_t moved = static_cast<int64_t>(first.tap) - carried.tap;
        if (moved >= 0 && moved < length) {
            carried.index += static_cast<int32_t>(moved);
            if (carried.index >= length) carried.index -= length;
        } else {
            carried.index = first.tap % length;
        }
        carried.tap = first.tap;

        long double v;
        if (!addNarrowFrame(source, length, carried.index, first.argument, sinB, cosB, pan,
                            buffer + 2 * i, v))
            v = addReferenceFrame(track, p, pan, buffer + 2 * i);
        largest = std::fmax(largest, std::fabs(v));
        track.phase = track.phase + track.step;
    }
    carried.half = {sinB, cosB};
    return i;
}

}  // namespace

void renderVoiceLongDouble(Voice& track, float* buffer, int32_t frameCount) {
    PanFactors pan = panFactors(track);
    Carried carried;
    long double largest = 0;  // for the level meter
    int32_t i = 0;
    while (i < frameCount) {
        double p = track.phase;
        if (isNarrow(p)) {
            FirstTap first = firstTapAt(p);
            if (!nearZeroTap(first.argument)) {
                // Anchor, or learn the rotation that the next frame is missing.
                if (!carried.anchored || carried.framesSinceAnchor >= AnchorInterval)
                    carried.anchor(first, track.sourceLength);
                else
                    carried.addRotation(first.argument - carried.argument);
                i = renderNarrowRun(track, buffer, i, frameCount, pan, carried, largest);
                continue;
            }
        }
        largest = std::fmax(largest, std::fabs(addReferenceFrame(track, p, pan, buffer + 2 * i)));
        carried.anchored = false;
        track.phase = track.phase + track.step;
        ++i;
    }
    notePeak(track, pan, largest);
}
