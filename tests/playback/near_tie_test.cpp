// The renderer against the reference where its error margin decides: frames whose exact
// result lies within a few margins of a midpoint between two floats. On ordinary songs a
// float boundary falls between the two renderers' values about once in 10^9 frames, so a
// margin too small by a factor of 100 passes every identity test there; here it fails at once
// (the mutation build, built with its margin scaled by 0.01, runs this test and must fail it).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdint>
#include <random>
#include <vector>

#include "playback/voice_renderer.h"
#include "support/renderer_check.h"

namespace {

constexpr int32_t Frames = 64;

// One voice of Frames frames that all have the same value v: step 0, so every frame is at
// the same phase. The gain puts the share pan.left * v (as the reference computes it, in long
// double) on a float midpoint near `level`; then each frame's buffer value moves it by its own
// multiple of `spacing`, so the frames walk across the midpoint in steps finer than the
// margin (the right channel between the left's steps).
struct NearTie {
    std::vector<int16_t> source;
    Voice voice{};
    std::vector<float> buffer;
};

// False when the frame adds nothing or its value is 0 (no gain can move it).
bool makeNearTie(NearTie& tie, double phase, double level, int spacingExponent) {
    Voice& voice = tie.voice;
    voice.source = tie.source.data();
    voice.sourceLength = static_cast<int32_t>(tie.source.size());
    voice.phase = phase;
    voice.step = 0;
    voice.pan = 6;
    TapWindow window;
    if (!tapWindow(phase, window)) return false;
    long double v = interpolateSource(voice.source, voice.sourceLength, phase, window);
    if (v == 0) return false;
    float low = static_cast<float>(level);
    long double midpoint = (static_cast<long double>(low) + std::nextafterf(low, HUGE_VALF)) / 2;
    voice.gain = static_cast<double>(midpoint / (6 * v));
    long double share = panFactors(voice).left * v;
    // The buffer's values: multiples of a power of two, exact as floats, that bring
    // share + buffer to midpoint + k * spacing for k = -Frames / 2 .. Frames / 2 - 1.
    long double spacing = std::ldexp(1.0L, std::ilogb(static_cast<double>(midpoint)) - spacingExponent);
    long double miss = std::nearbyint((midpoint - share) / spacing);
    tie.buffer.resize(2 * Frames);
    for (int32_t n = 0; n < Frames; ++n) {
        long double k = miss + (n - Frames / 2);
        tie.buffer[2 * n] = static_cast<float>(k * spacing);
        tie.buffer[2 * n + 1] = static_cast<float>((k + 0.5L) * spacing);
    }
    return true;
}

TEST(NearTieIdentity, FramesAroundFloatMidpointsRenderAsTheReference) {
    std::mt19937 random(20270103);
    auto uniform = [&](double low, double high) {
        return std::uniform_real_distribution<double>(low, high)(random);
    };
    auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); };
    const std::vector<VectorWidth> widths = availableWidths();
    const VectorWidth picked = selectedVectorWidth();
    uint64_t frames = 0, plainFrames = 0;

    for (int c = 0; c < 600; ++c) {
        SCOPED_TRACE(c);
        NearTie tie;
        const int32_t lengths[] = {1, 3, 256, 2200};
        tie.source.resize(static_cast<size_t>(lengths[pick(4)]));
        for (int16_t& s : tie.source) s = static_cast<int16_t>(pick(65536) - 32768);
        // Mostly the narrow frames of the block passes, some wide ones (below phase 1.5).
        double phase = pick(4) == 0 ? uniform(0.005, 1.5) : uniform(1.5, 1e5);
        double level = (pick(2) ? 1 : -1) * std::exp2(uniform(-12, 7));
        // Steps from 2^-56 to 2^-49 of the midpoint: around the true margin (a few 2^-50)
        // and the two renderers' actual distance (a few 2^-53).
        if (!makeNearTie(tie, phase, level, 49 + pick(8))) continue;

        Voice reference = tie.voice;
        std::vector<float> expected = tie.buffer;
        renderVoiceReference(reference, expected.data(), Frames);
        for (VectorWidth width : widths) {
            selectVectorWidth(width);
            Voice voice = tie.voice;
            std::vector<float> out = tie.buffer;
            RendererCounts before = rendererCounts();
            renderVoice(voice, out.data(), Frames);
            frames += rendererCounts().frames - before.frames;
            plainFrames += rendererCounts().plainFrames - before.plainFrames;
            selectVectorWidth(picked);
            ASSERT_TRUE(sameBytes(out, expected))
                << "near-tie frames differ: phase " << phase << ", level " << level
                << ", source length " << tie.source.size() << ", " << vectorWidthName(width);
        }
    }
    std::printf("near-tie frames: %llu of %llu left to the reference code\n",
                static_cast<unsigned long long>(plainFrames), static_cast<unsigned long long>(frames));
    // The fixture works: a good share of its frames lie inside the margin, where the float
    // is not certain and the reference code decides.
    EXPECT_GT(plainFrames, frames / 20) << plainFrames << " of " << frames;
}

}  // namespace
