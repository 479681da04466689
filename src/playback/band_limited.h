// --quality high: a renderer for the melodic tracks that leaves out every harmonic that would
// fold back, from band-limited copies of each wave, one per octave of step; the drum tracks
// and the default stream are not touched (they go through renderVoice).
//
// Copy k of a wave holds its harmonics 0 to 128 >> k (its 256 samples' discrete Fourier
// series, cut there), resynthesised as 2048 float samples a cycle. A note whose step is s
// source samples a frame reads the first copy whose top harmonic lies at or below 0.45 of the
// frame rate (21.6 kHz at 48 kHz): h * s / 256 <= 0.45. Within an octave the top harmonic so
// lies between 0.225 and 0.45 of the rate; nothing above the rate's half is left to alias. The
// copy is read at the note's phase with 4-point Lagrange interpolation, which on a copy 8 to
// 1024 times finer than its top harmonic leaves images below -60 dBc.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "playback/voice.h"

constexpr int BandLimitedLevels = 8;       // copies with 128, 64, ... 1 harmonics
constexpr int BandLimitedLength = 2048;    // samples a cycle of each copy

struct BandLimitedBank {
    const int16_t* waves = nullptr;  // the bank the copies are of (wave w at w * waveLength)
    int32_t waveCount = 0;
    int32_t waveLength = 0;
    // copies[w][k]: BandLimitedLength samples of wave w with harmonics up to 128 >> k.
    std::vector<std::array<std::vector<float>, BandLimitedLevels>> copies;
};

// The copies of each of `waveCount` waves of `waveLength` (256) samples from `waves` on.
BandLimitedBank makeBandLimitedBank(const int16_t* waves, int32_t waveCount, int32_t waveLength);

// A VoiceRenderer: a note whose source is a wave of the voice's bank (track.bandLimited) is
// read from its band-limited copy, with the track's gain and pan, its phase advanced as renderVoice advances it (and its
// first frame, at phase 0, silent as there); any other source, and a voice without a bank,
// goes to renderVoice.
void renderVoiceBandLimited(Voice& track, float* buffer, int32_t frameCount);

// The copy a note of this step reads: 0 to BandLimitedLevels - 1, or -1 when even the
// fundamental lies above 0.45 of the frame rate (the note is then silent).
int bandLimitedLevel(double step, int32_t waveLength);
