// The double-precision kernel of the program's renderer and the constants of its error bound
// (derived in renderer_bound.md; tests/playback/renderer_bound_test.cpp holds both renderers'
// weights to them with 113-bit arithmetic).
#pragma once

#include "playback/exact_math.h"

namespace renderer_bound {

constexpr double KernelPi = 3.14159265;
constexpr double HalfKernelPi = KernelPi / 2;  // exact
// (pi - KernelPi) / 2 from pi's double-double split: the difference of the high parts is exact.
constexpr double HalfShortfall = ((3.141592653589793 - KernelPi) + 1.2246467991473532e-16) / 2;
constexpr double QuarterKernelPiSquared = HalfKernelPi * HalfKernelPi;

constexpr double DoubleUnit = 1.0 / 9007199254740992.0;        // 2^-53
constexpr double LongDoubleUnit = 1.0 / 18446744073709551616.0;  // 2^-64

// What the margin assumes of one weight w against the exact kernel W at the same argument:
// |w - W| <= relative |W| + absolute, for this code's weights and the reference's.
constexpr double OurRelativeError = 32 * DoubleUnit;
constexpr double OurAbsoluteError = 1e-23;
constexpr double ReferenceRelativeError = 16 * LongDoubleUnit;
constexpr double ReferenceAbsoluteError = 16 * LongDoubleUnit;

constexpr double WeightRelativeError = OurRelativeError + ReferenceRelativeError;
// Arguments exact in double (phase 1 and on).
constexpr double NarrowAbsoluteError = OurAbsoluteError + ReferenceAbsoluteError;
// Arguments rounded (phase below 1): up to 6.25 units of each precision, times the kernel's
// largest slope (1.405), plus the kernel's size next to |x| = 2 (1.31e-18), where a rounded
// argument can fall on the other side.
constexpr double WideAbsoluteError = NarrowAbsoluteError + 1.2e-15;

// Factors on second-order terms, the roundings of the quotient (ours and the reference's),
// and of the values, shares and margins at the end.
constexpr double Slack = 1 + 1.0 / (1 << 20);
// Ours: a reciprocal and a product; the reference's: one division.
constexpr double QuotientRounding = (2 * DoubleUnit + LongDoubleUnit) * Slack;
constexpr double EndRounding = 4 * (DoubleUnit + LongDoubleUnit);
// A weight sum whose error is above this share of it leaves the frame to the reference.
constexpr double MaxWeightSumShare = 1.0 / (1 << 21);

// sin r / r and cos r on |r| <= 0.7854 from their Taylor series in y = r^2: the first terms
// left out are below 5.9e-17 (0.6 units of 2^-53 of sin r / r >= 0.9) and 2.1e-18.
[[gnu::always_inline]] inline double sinOverArgument(double y) {
    constexpr double c1 = 1.0 / 6, c2 = 1.0 / 120, c3 = 1.0 / 5040, c4 = 1.0 / 362880,
                     c5 = 1.0 / 39916800, c6 = 1.0 / 6227020800.0,
                     c7 = 1.0 / 1307674368000.0;
    return 1 - y * (c1 - y * (c2 - y * (c3 - y * (c4 - y * (c5 - y * (c6 - y * c7))))));
}
[[gnu::always_inline]] inline double cosine(double y) {
    constexpr double c1 = 1.0 / 2, c2 = 1.0 / 24, c3 = 1.0 / 720, c4 = 1.0 / 40320,
                     c5 = 1.0 / 3628800, c6 = 1.0 / 479001600, c7 = 1.0 / 87178291200.0,
                     c8 = 1.0 / 20922789888000.0;
    return 1 - y * (c1 - y * (c2 - y * (c3 - y * (c4 - y * (c5 - y * (c6 - y * (c7 - y * c8)))))));
}

// The kernel W(x) = (sin h / h)^2 cos h, h = KernelPi x / 2, as a numerator over a positive
// denominator, each with a small relative error everywhere: |x| = q + d (q = 0, 1 or 2, d
// exact) and h = q pi / 2 + r with r = d KernelPi / 2 - q (pi - KernelPi) / 2, so that near
// the zeros of the kernel (|x| = 1, 2) sin and cos are taken of a small r, not of an angle
// near pi. Numerator 0 for |x| > 2. Branch-free, so that loops over it vectorise.
struct KernelParts {
    double numerator;
    double denominator;  // h^2, or 1 for |x| < 0.5
};
[[gnu::always_inline]] inline KernelParts kernelParts(double x) {
    double ax = x < 0 ? -x : x;
    double q = ax < 0.5 ? 0.0 : ax < 1.5 ? 1.0 : 2.0;
    double d = ax - q;
    double r = d * HalfKernelPi - q * HalfShortfall;
    double y = r * r;
    double s = sinOverArgument(y);
    double c = cosine(y);
    double sinR = r * s;
    double hSquared = (ax * ax) * QuarterKernelPiSquared;
    // q = 0: sin h = sin r, h = r. q = 1: sin h = cos r, cos h = -sin r.
    // q = 2: sin h = -sin r, cos h = -cos r.
    double zero = (s * s) * c;
    double one = -((c * c) * sinR);
    double two = -((sinR * sinR) * c);
    double numerator = q == 0 ? zero : q == 1 ? one : two;
    return {ax > 2 ? 0.0 : numerator, q == 0 ? 1.0 : hSquared};
}

// One weight: the numerator over the denominator.
inline double kernelWeight(double x) {
    KernelParts k = kernelParts(x);
    return k.numerator / k.denominator;
}

// The four weights of a frame at phase 1.5 or more, whose taps have the arguments a to a + 3
// (a in (-2, -1], exact), all scaled by the product of their denominators (returned in
// `scale`) instead of each divided by its own: the quotient of the two sums is the same,
// without four divisions. With g = a + 2 the taps lie at |x| = g, 1 - g, 1 + g and 2 - g, so
// with e = min(g, 1 - g) (exact) they reduce to d = +-e: one tap at q = 0 with d = e, two at
// q = 1 with d = e and -e, one at q = 2 with d = -e. All four angles r are rho = e pi' / 2
// moved by 0, -E or -2E (E = (pi - pi') / 2, about 1.8e-9): one sine and cosine of rho per
// frame and the angle additions with E give them (cos E and cos 2E are 1 and sin 2E is 2E
// to within 2e-18, far below the double rounding).
[[gnu::always_inline]] inline void narrowFrameWeights(double a, double w[4], double& scale) {
    double g = a + 2;
    bool low = g <= 0.5;
    double e = low ? g : 1 - g;
    double rho = e * HalfKernelPi;
    double y = rho * rho;
    double s = sinOverArgument(y);
    double cosRho = cosine(y);
    double sinRho = rho * s;
    double shiftedCos = cosRho * HalfShortfall, shiftedSin = sinRho * HalfShortfall;
    // q = 0, d = e: (sin r / r)^2 cos r over a denominator of 1.
    double zero = (s * s) * cosRho;
    // q = 1, d = e: r = rho - E; sin h = cos r, cos h = -sin r.
    double sinUp = sinRho - shiftedCos, cosUp = cosRho + shiftedSin;
    double oneUp = -((cosUp * cosUp) * sinUp);
    // q = 1, d = -e: r = -rho - E.
    double sinDown = -(sinRho + shiftedCos), cosDown = cosRho - shiftedSin;
    double oneDown = -((cosDown * cosDown) * sinDown);
    // q = 2, d = -e: r = -rho - 2E; sin h = -sin r, cos h = -cos r.
    double sinTwo = -(sinRho + 2 * shiftedCos), cosTwo = cosRho - 2 * shiftedSin;
    double two = -((sinTwo * sinTwo) * cosTwo);
    // The denominators h^2 of the taps at 1 + e, 1 - e and 2 - e.
    double up = 1 + e, down = 1 - e, far = 2 - e;
    double upSquared = (up * up) * QuarterKernelPiSquared;
    double downSquared = (down * down) * QuarterKernelPiSquared;
    double farSquared = (far * far) * QuarterKernelPiSquared;
    // Scaled: each numerator times the other taps' denominators.
    double upDown = upSquared * downSquared;
    double wZero = zero * (upDown * farSquared);
    double wUp = oneUp * (downSquared * farSquared);
    double wDown = oneDown * (upSquared * farSquared);
    double wTwo = two * upDown;
    scale = upDown * farSquared;
    // g <= 0.5: taps 0 to 3 at 2 - g, 1 - g, g, 1 + g; else at 1 + e, e, 1 - e, 2 - e.
    w[0] = low ? wTwo : wUp;
    w[1] = low ? wDown : wZero;
    w[2] = low ? wZero : wDown;
    w[3] = low ? wUp : wTwo;
}

}  // namespace renderer_bound
