// How far below a held note its aliases lie: the note rendered alone for 16384 frames, its
// left channel windowed (4-term Blackman-Harris, side lobes at -92 dB) and transformed, and
// the strongest bin away from the note's own harmonics (more than 8 bins from each multiple
// of the fundamental below half the rate, and from 0 Hz) held against the strongest bin near
// them. For `tickplay-song check` and the tests of --quality high.
#pragma once

#include <cstdint>

#include "instruments/instruments.h"
#include "playback/voice_renderer.h"

struct AliasMeasure {
    double fundamentalHz = 0;
    double aliasDbc = 0;  // the strongest alias against the note's strongest harmonic, in dB;
                          // -inf when the note is silent or has none, +inf when it is all
                          // aliases (its fundamental past half the rate)
};

// A note of the key on a melodic track playing wave `instrument` of the instruments, at volume
// 200, centred, through `renderer` (the voice holding `bandLimited`).
AliasMeasure measureAliases(const Instruments& instruments, int instrument, int key,
                            VoiceRenderer renderer, const BandLimitedBank* bandLimited = nullptr);
