// The program's renderer against the plain reference, byte for byte: whole songs through the
// sequencer (the dense song of the benchmark, the bundled songs, a song of odd values), and
// single voices from phases, steps and sources chosen to reach every path of the fast one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "playback/voice_renderer.h"
#include "song/song_file.h"
#include "support/bundled_instruments.h"
#include "support/dense_song.h"
#include "support/render_song.h"
#include "support/renderer_check.h"
#include "support/run_program.h"
#include "support/song_builder.h"

namespace {

// Renders the song through the reference, then through the program's renderer at every
// vector width and the long double renderer, each from the same fresh state.
::testing::AssertionResult rendersAsTheReference(const Song& song, const RenderLimits& limits) {
    Song forReference = song;
    RenderLimits reference = limits;
    reference.renderer = renderVoiceReference;
    std::vector<float> expected = renderSong(forReference, reference);
    if (expected.empty()) return ::testing::AssertionFailure() << "nothing rendered";
    VectorWidth picked = selectedVectorWidth();
    for (VectorWidth width : availableWidths()) {
        selectVectorWidth(width);
        Song forFast = song;
        ::testing::AssertionResult same = sameBytes(renderSong(forFast, limits), expected);
        selectVectorWidth(picked);
        if (!same) return same << " (renderVoice, " << vectorWidthName(width) << ")";
    }
    Song forLongDouble = song;
    RenderLimits longDouble = limits;
    longDouble.renderer = renderVoiceLongDouble;
    ::testing::AssertionResult same = sameBytes(renderSong(forLongDouble, longDouble), expected);
    if (!same) return same << " (renderVoiceLongDouble)";
    return ::testing::AssertionSuccess();
}

// The bundled instruments: the waveform bank and the synthesized drums.
struct BundledInstruments : ::testing::Test {};

TEST_F(BundledInstruments, TheDenseSongRendersAsTheReference) {
    Song song;
    buildDenseSong(song);
    EXPECT_TRUE(rendersAsTheReference(song, RenderLimits{DenseSongTicks, 0}));
}

class BundledSong : public BundledInstruments, public ::testing::WithParamInterface<const char*> {};

TEST_P(BundledSong, RendersAsTheReference) {
    Song song;
    ASSERT_TRUE(loadSong(song, sourcePath(GetParam()).c_str()));
    // From the start up to the loop end.
    EXPECT_TRUE(rendersAsTheReference(song, RenderLimits{-1, 1}));
}

INSTANTIATE_TEST_SUITE_P(Songs, BundledSong,
                         ::testing::Values("songs/demo.song", "songs/tuning.song"),
                         [](const auto& info) {
                             return std::string(info.param) == "songs/demo.song" ? "Demo" : "Tuning";
                         });

// Values the bundled songs do not use: keys up to 254 on both kinds of track (steps from 0.014
// to 400000 samples a frame, drum windows many taps wide), short notes, pans past 12, the
// inverting volume of a cut file and notes long enough to reach phases near 2^31.
TEST_F(BundledInstruments, OddValuesRenderAsTheReference) {
    SongBuilder b;
    b.wait(40).loop(0, 60);
    b.track(0).instrument(7).note(0, 254, 60, 200, 3);
    b.track(1).instrument(99).fineTune(65535).note(0, 0, 30, 254, 13).note(30, 120, 30, 90, 254);
    b.track(2).instrument(41).shortNotes();
    for (uint32_t t = 0; t < 60; t += 3) b.track(2).note(t, static_cast<uint8_t>(t * 4), 1, 150, 6);
    b.track(3).instrument(12).note(0, 230, 60, 254, 12);
    b.track(8).instrument(0).note(0, 1, 1, 254, 6).note(20, 2, 1).note(40, 254, 1);
    b.track(9).instrument(2).note(0, 3, 1, 180, 0).note(7, 130, 1).note(14, 65, 1, 255, 12);
    b.track(10).instrument(16).note(0, 33, 1, 200, 9);  // slot 4
    b.track(11).instrument(5);
    for (uint32_t t = 0; t < 60; ++t)
        b.track(11).note(t, static_cast<uint8_t>(1 + t * 4), 1, 120, 7);
    Song song;
    loadBuiltSong(b, song);
    EXPECT_TRUE(rendersAsTheReference(song, RenderLimits{60, 0}));
    // Cut 70 bytes short: track 11's pans and its last ten volumes read -1.
    std::vector<uint8_t> bytes = b.bytes();
    Song cut;
    loadBuiltSong(b, cut, bytes.size() - 70);
    EXPECT_TRUE(rendersAsTheReference(cut, RenderLimits{60, 0}));
}

// Single voices: random sources, phases, steps, gains and pans, drawn so that every kind of
// frame comes up often: the wide windows below phase 1, the three-tap ones up to 1.5, the
// tap at argument 0 of half-integer phases, steps whose double sums tie, sources of one to
// three samples that wrap inside a window, phases at the end of the 32-bit range, and lengths
// whose rounded reciprocal puts a multiple of the length just below its quotient (49: 49 times
// 1/49 in double is below 1), where the index of a tap must be set right after the division.
TEST(RenderVoiceIdentity, RandomVoicesRenderAsTheReference) {
    std::mt19937 random(20261222);
    auto uniform = [&](double low, double high) {
        return std::uniform_real_distribution<double>(low, high)(random);
    };
    auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); };
    const std::vector<VectorWidth> widths = availableWidths();
    const VectorWidth picked = selectedVectorWidth();

    for (int c = 0; c < 3000; ++c) {
        SCOPED_TRACE(c);
        const int32_t lengths[] = {1, 2, 3, 5, 49, 256, 2200, 12000};
        std::vector<int16_t> source(static_cast<size_t>(lengths[pick(8)]));
        for (int16_t& s : source) s = static_cast<int16_t>(pick(65536) - 32768);

        double phase, step;
        switch (pick(6)) {
            case 0: phase = 0; step = uniform(0.01, 1.5); break;             // a note's start
            case 1: phase = uniform(1, 2); step = uniform(0.001, 0.1); break;
            case 2: phase = pick(1000) + 0.5; step = pick(2) ? 1.0 : 0.5; break;  // argument 0
            case 3: phase = uniform(2, 5000); step = 1.0 / (1 << pick(12)) * (1 + pick(7)); break;
            case 4: phase = uniform(1.5, 1e6); step = uniform(0.1, 50); break;
            default: phase = 2147483640.0 - uniform(0, 3000); step = uniform(0.5, 3); break;
        }
        Voice fast{};
        fast.source = source.data();
        fast.sourceLength = static_cast<int32_t>(source.size());
        fast.phase = phase;
        fast.step = step;
        fast.gain = (pick(255) - 1) * 4e-6;
        fast.pan = pick(16) - 1;
        Voice reference = fast;

        int32_t frames = 1 + pick(1500);
        std::vector<float> start(2 * static_cast<size_t>(frames));
        // Now and then a buffer of zeros of both signs, and a silent stretch of source.
        bool zeros = pick(8) == 0;
        for (float& value : start)
            value = zeros ? (pick(2) ? -0.0f : 0.0f) : static_cast<float>(uniform(-1, 1));
        if (pick(8) == 0) std::fill(source.begin(), source.begin() + pick(static_cast<int>(source.size())) + 1, 0);
        std::vector<float> referenceOut = start;
        renderVoiceReference(reference, referenceOut.data(), frames);
        for (VectorWidth width : widths) {
            selectVectorWidth(width);
            Voice voice = fast;
            std::vector<float> fastOut = start;
            renderVoice(voice, fastOut.data(), frames);
            selectVectorWidth(picked);
            ASSERT_TRUE(sameBytes(fastOut, referenceOut))
                << "phase " << phase << " step " << step << " length " << source.size()
                << ", " << vectorWidthName(width);
            ASSERT_EQ(voice.phase, reference.phase);
            // The level meter's peak: the same share, to within its double rounding.
            ASSERT_NEAR(voice.peak, reference.peak, 1e-6 * reference.peak);
        }
    }
}

}  // namespace
