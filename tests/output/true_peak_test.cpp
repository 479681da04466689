// The 16x true-peak meter finds the peaks of the band-limited signal between the frames.
#include "output/true_peak.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

constexpr double Pi = 3.14159265358979323846;

// Sines whose frames all miss the crest: the peak lies between two frames.
TEST(TruePeak, FindsTheCrestOfASineBetweenItsFrames) {
    struct Case {
        double hertz, phase, frameMost;  // frameMost: what the largest frame reads
    } cases[] = {
        {12000, Pi / 4, 0.7071},  // a quarter of the rate, 45 degrees off: every frame 0.707
        {16000, 0, 0.8661},       // a third: frames at 0, 120 and 240 degrees
        {6000, Pi / 8, 0.9239},
        {1000, Pi / 2, 1.0},      // the crest on a frame
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hertz);
        std::vector<float> frames(2 * 48000);
        double largest = 0;
        for (size_t i = 0; i < frames.size() / 2; ++i) {
            // Faded in and out over 0.1 s: a sudden start or end would ring above the crest.
            double t = static_cast<double>(i) / 48000;
            double edge = std::min(1.0, std::min(t, 1 - t) / 0.1);
            double v = 0.5 * std::sin(2 * Pi * c.hertz * t + c.phase) * edge;
            frames[2 * i] = static_cast<float>(v);
            frames[2 * i + 1] = static_cast<float>(-0.25 * v);
            largest = std::max(largest, std::fabs(v));
        }
        TruePeakMeter meter;
        addTruePeakFrames(meter, frames.data(), 1000);  // in pieces, as the ring gives them
        addTruePeakFrames(meter, frames.data() + 2000, frames.size() / 2 - 1000);
        finishTruePeak(meter);
        EXPECT_NEAR(largest, 0.5 * c.frameMost, 1e-4);
        // Within 0.05 dB of the crest (16 points a frame: at most cos(pi f / 768 kHz) low).
        EXPECT_NEAR(20 * std::log10(meter.peak / 0.5), 0.0, 0.05) << meter.peak;
    }
}

}  // namespace
