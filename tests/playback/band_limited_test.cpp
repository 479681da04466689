// --quality high: held notes of every bundled wave at the top keys, measured by FFT, keep
// every alias at least 60 dB below the note; the default renderer is left as it is. Each
// playback reads the copies of its own waves, whatever others run beside it.
#include "playback/band_limited.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "instruments/waveform_bank.h"
#include "playback/alias_measure.h"
#include "support/bundled_instruments.h"
#include "support/dense_song.h"
#include "support/render_song.h"
#include "support/renderer_check.h"

namespace {

TEST(BandLimited, AliasesOfEveryWaveStaySixtyDecibelsBelowTheNote) {
    std::shared_ptr<const Instruments> instruments = bundledInstruments();
    BandLimitedBank bank = makeBandLimitedBank(instruments->waveforms, WaveformCount, WaveformLength);
    double worstHigh = -HUGE_VAL;
    int worstWave = -1, worstKey = -1;
    std::printf("wave  worst alias (dBc), default over keys 58 (A5) to 106 (A9, 14 kHz) / high "
                "over keys 58 to 118 (C#10)\n");
    for (int wave = 0; wave < WaveformCount; ++wave) {
        double worstDefault = -HUGE_VAL, worstThis = -HUGE_VAL;
        for (int key = 58; key <= 118; key += 2) {
            AliasMeasure high = measureAliases(*instruments, wave, key, renderVoiceBandLimited, &bank);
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
}

std::shared_ptr<const BandLimitedBank> bankOf(const Instruments& instruments) {
    return std::make_shared<const BandLimitedBank>(
        makeBandLimitedBank(instruments.waveforms, WaveformCount, WaveformLength));
}

// Playbacks rendered a piece at a time in turn, two band-limited over different waves (one
// de-clicked, so that fading voices read the copies too) and one with the default renderer:
// each gives the stream it gives alone, and each band-limited one differs from the default
// stream of its waves (its own copies are read, not another's, nor none).
TEST(BandLimited, PlaybacksInTurnEachReadTheCopiesOfTheirOwnWaves) {
    Song song;
    buildDenseSong(song);
    std::shared_ptr<const Instruments> bundled = bundledInstruments();
    auto reversed = std::make_shared<Instruments>(*bundled);
    for (int w = 0; w < WaveformCount; ++w)
        std::reverse(reversed->waveforms + w * WaveformLength,
                     reversed->waveforms + (w + 1) * WaveformLength);
    struct Run {
        std::shared_ptr<const Instruments> instruments;
        RenderLimits limits;
    };
    const int64_t ticks = 12;
    std::vector<Run> runs(3);
    runs[0] = {bundled, RenderLimits{ticks, 0}};
    runs[0].limits.renderer = renderVoiceBandLimited;
    runs[0].limits.bandLimited = bankOf(*bundled);
    runs[1] = {reversed, RenderLimits{ticks, 0}};
    runs[1].limits.renderer = renderVoiceBandLimited;
    runs[1].limits.bandLimited = bankOf(*reversed);
    runs[1].limits.declickFrames = 96;
    runs[2] = {bundled, RenderLimits{ticks, 0}};

    std::vector<std::vector<float>> alone;
    for (const Run& run : runs) alone.push_back(renderSong(song, run.limits, run.instruments));
    for (int i : {0, 1}) {
        RenderLimits plain = runs[static_cast<size_t>(i)].limits;
        plain.renderer = renderVoice;
        plain.bandLimited = nullptr;
        EXPECT_NE(renderSong(song, plain, runs[static_cast<size_t>(i)].instruments),
                  alone[static_cast<size_t>(i)]) << "playback " << i << " reads no copies";
    }

    std::vector<Playback> playbacks;
    for (const Run& run : runs) {
        playbacks.push_back(playbackOf(song, run.instruments));
        applyLimits(playbacks.back(), run.limits);
    }
    std::vector<std::vector<float>> together(runs.size());
    std::vector<float> piece(2 * 1000);
    for (bool playing = true; playing;) {
        playing = false;
        for (size_t i = 0; i < playbacks.size(); ++i) {
            Piece p = renderPiece(playbacks[i], piece.data(), 1000);
            if (p.ended) continue;
            playing = true;
            together[i].insert(together[i].end(), piece.begin(), piece.begin() + 2 * p.frames);
        }
    }
    for (size_t i = 0; i < runs.size(); ++i)
        EXPECT_TRUE(sameBytes(together[i], alone[i])) << "playback " << i;
}

}  // namespace
