// The resampler: kernel values, which taps a frame reads and with what normalised weights,
// the pan law, and what the first frame of a note and the ends of a source do.
#include "playback/voice_renderer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

TEST(LanczosWeight, ReferenceValuesAndEdges) {
    EXPECT_EQ(lanczosWeight(0.0L), 1.0L);
    EXPECT_NEAR(static_cast<double>(lanczosWeight(0.5L)), 0.5731591690, 1e-10);
    EXPECT_NEAR(static_cast<double>(lanczosWeight(-0.5L)), 0.5731591690, 1e-10);
    EXPECT_NEAR(static_cast<double>(lanczosWeight(1.5L)), -0.0636843523, 1e-10);
    EXPECT_NEAR(static_cast<double>(lanczosWeight(-1.5L)), -0.0636843523, 1e-10);
    // The shortened pi leaves small non-zero weights at the zero crossings (40-digit values).
    EXPECT_NEAR(static_cast<double>(lanczosWeight(1.0L)), 7.2744420156704432884e-10, 1e-16);
    EXPECT_NEAR(static_cast<double>(lanczosWeight(2.0L)), -1.3056871380721159818e-18, 1e-24);
    EXPECT_EQ(lanczosWeight(2.0000001L), 0.0L);
    EXPECT_EQ(lanczosWeight(-7.0L), 0.0L);
}

// Normalised weight of each tap of the window: the value read from a source that holds 1 at
// that index and 0 elsewhere. The source is long enough that nothing wraps.
std::vector<long double> normalisedWeights(long double phase, const TapWindow& w) {
    std::vector<long double> weights;
    for (int32_t j = w.firstTap; j < w.endTap; ++j) {
        std::vector<int16_t> impulse(64, 0);
        impulse[static_cast<size_t>(j)] = 1;
        weights.push_back(interpolateSource(impulse.data(), 64, phase, w));
    }
    return weights;
}

// The normalised weights at the three kinds of phase, worked out with 40-digit arithmetic
// from the kernel's formula and its pi of 3.14159265. The shortened pi moves them away from
// the ideal -1/16, 9/16 (integer phase), 9/17, -1/17 (phase 1) and 0, 1 (k + 0.5) by 2e-10 to
// 1.5e-9; a kernel with a more precise pi fails here.
const std::vector<double> IntegerPhase = {-0.062500000252407336287, 0.56250000025240733629,
                                          0.56250000025240733629, -0.062500000252407336287};
const std::vector<double> PhaseOne = {0.52941176481767522158, 0.52941176481767522158,
                                      -0.058823529635350443163};
const std::vector<double> HalfPhase = {7.2744420050869419854e-10, 0.99999999854511160029,
                                       7.2744420050869419854e-10, -1.305687136172486911e-18};

TEST(TapWindow, TapsAndWeightsAtTypicalPhases) {
    struct Case {
        long double phase;
        int32_t firstTap, endTap;
        const std::vector<double>& weights;  // normalised, tap by tap
    } cases[] = {
        {2.0L, 0, 4, IntegerPhase},
        {9.0L, 7, 11, IntegerPhase},
        {1.0L, 0, 3, PhaseOne},  // -0.5 truncates to 0
        {3.5L, 2, 6, HalfPhase},
        {1.5L, 0, 4, HalfPhase},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<double>(c.phase));
        TapWindow w;
        ASSERT_TRUE(tapWindow(c.phase, w));
        EXPECT_EQ(w.firstTap, c.firstTap);
        EXPECT_EQ(w.endTap, c.endTap);
        std::vector<long double> weights = normalisedWeights(c.phase, w);
        ASSERT_EQ(weights.size(), c.weights.size());
        for (size_t i = 0; i < weights.size(); ++i)
            EXPECT_NEAR(static_cast<double>(weights[i]), c.weights[i], 1e-15) << "tap " << i;
    }
}

TEST(TapWindow, SmallPhasesWidenTheWindowAndNegativeTapsReadTheFirstSample) {
    struct Case {
        long double phase;
        int32_t firstTap, endTap;
    } cases[] = {
        {0.25L, -7, 8},               // 15 taps: -7.25 truncates to -7
        {0.1646247568L, -11, 12},     // the second frame of key 0: 23 taps
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<double>(c.phase));
        TapWindow w;
        ASSERT_TRUE(tapWindow(c.phase, w));
        EXPECT_EQ(w.firstTap, c.firstTap);
        EXPECT_EQ(w.endTap, c.endTap);

        // Every negative tap reads sample 0; none wraps round to the end of the source.
        std::vector<int16_t> first(64, 0), last(64, 0), all(64, 1);
        first[0] = 1;
        last[63] = 1;
        long double fromFirst = interpolateSource(first.data(), 64, c.phase, w);
        long double expected = 0, total = 0;
        for (int32_t j = w.firstTap; j < w.endTap; ++j) {
            long double weight = lanczosWeight((j + 0.5L - c.phase) * c.phase);
            total += weight;
            if (j <= 0) expected += weight;
        }
        EXPECT_NEAR(static_cast<double>(fromFirst), static_cast<double>(expected / total), 1e-15);
        EXPECT_EQ(interpolateSource(last.data(), 64, c.phase, w), 0.0L);
        EXPECT_NEAR(static_cast<double>(interpolateSource(all.data(), 64, c.phase, w)), 1.0, 1e-15);
    }
}

TEST(TapWindow, FramesThatAddNothing) {
    TapWindow w;
    EXPECT_FALSE(tapWindow(0.0L, w));            // the first frame of every note
    EXPECT_FALSE(tapWindow(2147483647.0L, w));   // the end bound no longer fits in 32 bits
    EXPECT_FALSE(tapWindow(-3.0L, w));           // an empty window
    EXPECT_TRUE(tapWindow(2147483640.0L, w));
}

TEST(InterpolateSource, ANonPositiveWeightSumLeavesTheSumUndivided) {
    std::vector<int16_t> source(8, 0);
    source[3] = 1000;
    // At phase 2 tap 3 sits at x = 1.5, the kernel's negative lobe.
    long double v = interpolateSource(source.data(), 8, 2.0L, TapWindow{3, 4});
    EXPECT_NEAR(static_cast<double>(v), 1000 * -0.0636843523, 1e-6);
}

TEST(InterpolateSource, AWindowPastTheEndWrapsToTheStart) {
    // Phase 8 on an 8-sample source: taps 6 to 9, of which 8 and 9 read samples 0 and 1.
    std::vector<int16_t> source(8, 0);
    source[0] = 16;
    TapWindow w;
    ASSERT_TRUE(tapWindow(8.0L, w));
    EXPECT_NEAR(static_cast<double>(interpolateSource(source.data(), 8, 8.0L, w)), 9.0, 1e-8);
}

Voice voice(const std::vector<int16_t>& source, double phase, double step, double gain,
            int32_t pan) {
    Voice track{};
    track.source = source.data();
    track.sourceLength = static_cast<int32_t>(source.size());
    track.phase = phase;
    track.step = step;
    track.gain = gain;
    track.pan = pan;
    return track;
}

TEST(RenderVoice, PanLaw) {
    struct Case {
        int32_t pan;
        double left, right;  // factor / gain
    } cases[] = {{0, 6, 0}, {3, 6, 3}, {6, 6, 6}, {9, 3, 6}, {12, 0, 6}, {13, -1, 6}, {-1, 6, -1}};
    std::vector<int16_t> ones(256, 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pan);
        Voice track = voice(ones, 4.0, 0.5, 0.25, c.pan);
        float buffer[4] = {};
        renderVoice(track, buffer, 2);
        for (int frame = 0; frame < 2; ++frame) {
            EXPECT_FLOAT_EQ(buffer[2 * frame], static_cast<float>(c.left * 0.25));
            EXPECT_FLOAT_EQ(buffer[2 * frame + 1], static_cast<float>(c.right * 0.25));
        }
    }
}

TEST(RenderVoice, TheFirstFrameOfANoteAddsNothingButAdvancesThePhase) {
    std::vector<int16_t> ones(256, 100);
    Voice track = voice(ones, 0.0, 0.75, 0.001, 6);
    float buffer[6] = {0.5f, -0.5f, 0, 0, 0, 0};
    renderVoice(track, buffer, 3);
    EXPECT_EQ(buffer[0], 0.5f);
    EXPECT_EQ(buffer[1], -0.5f);
    EXPECT_FLOAT_EQ(buffer[2], 0.6f);
    EXPECT_FLOAT_EQ(buffer[5], 0.6f);
    EXPECT_EQ(track.phase, 2.25);
}

TEST(RenderVoice, ZeroGainAddsZerosAndStillAdvances) {
    std::vector<int16_t> source(256, 3000);
    Voice track = voice(source, 0.0, 0.1, 0.0, 6);
    std::vector<float> buffer(200, 0.0f);
    renderVoice(track, buffer.data(), 100);
    for (float v : buffer) EXPECT_EQ(v, 0.0f);
    double expected = 0;
    for (int i = 0; i < 100; ++i) expected = expected + 0.1;
    EXPECT_EQ(track.phase, expected);
}

}  // namespace
