// --quality high: held notes of every bundled wave at the top keys, measured by FFT, keep
// every alias at least 60 dB below the note; the default renderer is left as it is.
#include "playback/band_limited.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "instruments/waveform_bank.h"
#include "playback/alias_measure.h"
#include "support/bundled_instruments.h"

namespace {

TEST(BandLimited, AliasesOfEveryWaveStaySixtyDecibelsBelowTheNote) {
    std::shared_ptr<const Instruments> instruments = bundledInstruments();
    BandLimitedBank bank = makeBandLimitedBank(instruments->waveforms, WaveformCount, WaveformLength);
    setBandLimitedBank(&bank);
    double worstHigh = -HUGE_VAL;
    int worstWave = -1, worstKey = -1;
    std::printf("wave  worst alias (dBc), default over keys 58 (A5) to 106 (A9, 14 kHz) / high "
                "over keys 58 to 118 (C#10)\n");
    for (int wave = 0; wave < WaveformCount; ++wave) {
        double worstDefault = -HUGE_VAL, worstThis = -HUGE_VAL;
        for (int key = 58; key <= 118; key += 2) {
            AliasMeasure high = measureAliases(*instruments, wave, key, renderVoiceBandLimited);
            EXPECT_LE(high.aliasDbc, -60.0) << "wave " << wave << ", key " << key << " ("
                                            << high.fundamentalHz << " Hz)";
            worstThis = std::max(worstThis, high.aliasDbc);
            if (high.aliasDbc > worstHigh) worstHigh = high.aliasDbc, worstWave = wave, worstKey = key;
            if (wave % 10 == 0 && key <= 106)
                worstDefault = std::max(worstDefault, measureAliases(*instruments, wave, key, renderVoice).aliasDbc);
        }
        if (wave % 10 == 0) std::printf("%4d  %7.1f / %7.1f\n", wave, worstDefault, worstThis);
    }
    std::printf("worst with --quality high: %.1f dBc (wave %d, key %d)\n", worstHigh, worstWave, worstKey);
    setBandLimitedBank(nullptr);
}

}  // namespace
