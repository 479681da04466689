// The bundled waveform bank: the generator still writes it, and every waveform is a clean,
// full-scale cycle.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "support/run_program.h"
#include "support/song_builder.h"
#include "support/temp_dir.h"

namespace {

// Checks the bundled bank of 100 waveforms, 256 signed bytes each and stored end to end, so sample
// k of waveform w is byte w * 256 + k. One test runs the generator into a temporary folder and
// compares bytes; the others read the bundled file and look at its samples. Each asserts the size
// of 25600 first, as the indexing relies on it.
TEST(Wavetable, TheGeneratorReproducesTheBundledBank) {
    TempDir dir;
    ProgramRun run;
    run.program = TICKPLAY_WAVETABLE_TOOL;
    run.arguments = {dir.file("wavetable.dat")};
    ProgramResult r = runProgram(run);
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    std::vector<uint8_t> made = readFileBytes(dir.file("wavetable.dat"));
    std::vector<uint8_t> bundled = readFileBytes(sourcePath("data/wavetable.dat"));
    ASSERT_EQ(bundled.size(), 25600u);
    ASSERT_EQ(made.size(), bundled.size());
    // This form of mismatch takes no end for the second range, so the sizes must already be equal.
    // The reported offset leads to the sample: byte 700 is waveform 2, sample 188.
    auto diff = std::mismatch(made.begin(), made.end(), bundled.begin());
    EXPECT_TRUE(diff.first == made.end())
        << "first difference at byte " << (diff.first - made.begin());
}

TEST(Wavetable, EveryWaveformPeaksAt120AndLoopsWithoutAJump) {
    std::vector<uint8_t> bank = readFileBytes(sourcePath("data/wavetable.dat"));
    ASSERT_EQ(bank.size(), 25600u);
    for (int w = 0; w < 100; ++w) {
        int wave[256];
        // Samples are signed: byte 136 is -120, not a peak of 136.
        for (int k = 0; k < 256; ++k) wave[k] = static_cast<int8_t>(bank[w * 256 + k]);
        int peak = 0, largestStep = 0, sum = 0;
        for (int k = 0; k < 256; ++k) {
            peak = std::max(peak, std::abs(wave[k]));
            if (k > 0) largestStep = std::max(largestStep, std::abs(wave[k] - wave[k - 1]));
            sum += wave[k];
        }
        // Playback wraps from sample 255 to sample 0, a step the loop above leaves out of
        // largestStep.
        int loopStep = std::abs(wave[0] - wave[255]);
        EXPECT_EQ(peak, 120) << "waveform " << w;
        EXPECT_LE(loopStep, 16) << "waveform " << w;
        EXPECT_LE(loopStep, largestStep) << "waveform " << w << ": the loop point is its roughest spot";
        // A sum of 256 over 256 samples is a mean offset of 1.
        EXPECT_LE(std::abs(sum), 256) << "waveform " << w << " is off centre";
    }
}

TEST(Wavetable, NoTwoWaveformsAreAlike) {
    std::vector<uint8_t> bank = readFileBytes(sourcePath("data/wavetable.dat"));
    ASSERT_EQ(bank.size(), 25600u);
    for (int a = 0; a < 100; ++a)
        for (int b = a + 1; b < 100; ++b) {
            int difference = 0;
            // Both samples widen to int before the subtraction, so 120 - (-120) gives 240 without
            // wrapping. Samples are compared at the same position, so a shifted copy counts as
            // different.
            for (int k = 0; k < 256; ++k)
                difference = std::max(difference, std::abs(int8_t(bank[a * 256 + k]) - int8_t(bank[b * 256 + k])));
            EXPECT_GT(difference, 4) << "waveforms " << a << " and " << b;
        }
}

}  // namespace
