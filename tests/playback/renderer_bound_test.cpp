// The error bound behind renderVoice: both renderers' kernel weights against a 113-bit
// evaluation of the same kernel (same shortened pi, exact arguments), on a dense sampling of
// the kernel's range and on arguments next to its peak, its zeros and the points where the
// double code changes its reduction. Every error must stay below half of what the margin
// assumes (renderer_bound.md derives the constants).
#include <gtest/gtest.h>
#include <quadmath.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "playback/voice_renderer.h"
#include "playback/voice_renderer_bound.h"

namespace {

using namespace renderer_bound;
using Quad = __float128;

const Quad QuadKernelPi = KernelPi;  // the double constant, exactly

Quad exactWeight(Quad x) {
    if (x == 0) return 1;
    if (x > 2 || x < -2) return 0;
    Quad u = x * QuadKernelPi, h = u / 2;
    return sinq(u) * sinq(h) / (u * h);
}

// h^2 = (pi' |x| / 2)^2 in 113 bits.
Quad exactSquare(Quad ax) {
    Quad h = ax * QuadKernelPi / 2;
    return h * h;
}

// The largest error seen, as a share of the error the margin allows.
struct Worst {
    const char* what;
    double share = 0;
    double at = 0;
    void see(Quad computed, Quad exact, double relative, double absolute, double x) {
        Quad error = fabsq(computed - exact);
        double share_ = static_cast<double>(error / (relative * fabsq(exact) + absolute));
        if (share_ > share) share = share_, at = x;
    }
};

// Arguments in [0, 2]: a dense grid, the grid points nearest the kernel's peak, its zeros
// (pi / pi' and 2 pi / pi', just above 1 and 2), the reduction's switches at 0.5 and 1.5, and
// tiny offsets from all of them, on the spacings of every binade a phase can be in.
std::vector<double> samplePoints() {
    std::vector<double> points;
    for (int i = 0; i <= 1 << 17; ++i) points.push_back(2.0 * i / (1 << 17));
    const double zeroOne = static_cast<double>(acosq(Quad(-1)) / QuadKernelPi);
    const double zeroTwo = static_cast<double>(2 * acosq(Quad(-1)) / QuadKernelPi);
    const double centres[] = {0, 0.5, 1, zeroOne, 1.5, 2, zeroTwo};
    for (double centre : centres) {
        for (int binade = -52; binade <= -20; ++binade) {
            double spacing = std::ldexp(1.0, binade);
            double nearest = std::round(centre / spacing) * spacing;
            for (int k = -40; k <= 40; ++k) points.push_back(nearest + k * spacing);
        }
        for (int e = 1; e <= 60; ++e) {
            points.push_back(centre + std::ldexp(1.0, -e));
            points.push_back(centre - std::ldexp(1.0, -e));
        }
    }
    std::vector<double> inside;
    for (double x : points)
        if (x >= 0 && x <= 2) inside.push_back(x);
    return inside;
}

TEST(RendererBound, WeightsStayWithinHalfOfTheirAssumedErrors) {
    Worst ours{"double weight (tap by tap)"}, reference{"reference weight"};
    Worst narrow{"double weight (four taps, scaled)"};
    for (double x : samplePoints()) {
        for (double signedX : {x, -x}) {
            Quad exact = exactWeight(signedX);
            ours.see(kernelWeight(signedX), exact, OurRelativeError, OurAbsoluteError, signedX);
            reference.see(lanczosWeight(signedX), exact, ReferenceRelativeError,
                          ReferenceAbsoluteError, signedX);
        }
        // The frame whose taps lie at g, 1 - g, 1 + g and 2 - g (first argument a = g - 2).
        // Frames from phase 1.5 on have a on a grid of 2^-52 or coarser.
        double g = x / 2;
        double a = g - 2;
        if (g <= 0 || a + 2 != g) continue;
        double w[4], scale;
        narrowFrameWeights(a, w, scale);
        Quad e = g <= 0.5 ? Quad(g) : 1 - Quad(g);
        Quad exactScale = exactSquare(1 + e) * exactSquare(1 - e) * exactSquare(2 - e);
        narrow.see(scale, exactScale, 24 * DoubleUnit, 0, a);
        for (int k = 0; k < 4; ++k)
            narrow.see(w[k], exactWeight(Quad(a) + k) * exactScale, OurRelativeError,
                       OurAbsoluteError * static_cast<double>(exactScale), a + k);
    }
    for (const Worst* worst : {&ours, &narrow, &reference}) {
        std::printf("%-36s largest error %.3f of the assumed bound (at %.17g)\n", worst->what,
                    worst->share, worst->at);
        EXPECT_LT(worst->share, 0.5) << worst->what << " at " << worst->at;
    }
}

#if defined(__x86_64__) || defined(__i386__)
// The x87 sine instruction, which some C libraries give as sinl: it reduces its argument with
// a 66-bit pi, so next to the kernel's zeros (u = pi' and 2 pi', where sin u is about 3.6e-9)
// its error is absolute, not relative. renderer_bound.md states its size from this test.
long double rawSine(long double u) {
    long double s;
    __asm__("fsin" : "=t"(s) : "0"(u));
    return s;
}

TEST(RendererBound, RawX87SineErrorNextToTheKernelZeros) {
    // The reference's angles u = x pi' (rounded to long double) for x at and next to 1 and 2.
    const double centres[] = {1, 2};
    for (double centre : centres) {
        double largest = 0, at = 0;
        for (int binade = -52; binade <= -20; ++binade) {
            for (int k = -40; k <= 40; ++k) {
                double x = centre + k * std::ldexp(1.0, binade);
                long double u = x * static_cast<long double>(KernelPi);
                double error = static_cast<double>(fabsq(Quad(rawSine(u)) - sinq(Quad(u))));
                if (error > largest) largest = error, at = x;
            }
        }
        std::printf("raw x87 sine next to u = %g pi': largest absolute error %.3g (at x = %.17g)\n",
                    centre, largest, at);
        // The figure the bound's derivation allows: 1e-20 absolute (against 16 units of 2^-64
        // in the weight, about 8.7e-19).
        EXPECT_LT(largest, 1e-20);
        EXPECT_GT(largest, 1e-22) << "not the reduction error that the bound allows for";
    }
}
#endif

}  // namespace
