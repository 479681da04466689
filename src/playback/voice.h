// A voice: what one track of a playback is playing at the moment, the state its note carries
// from frame to frame. The song's track holds what the file says; the voice what is made of it.
#pragma once

#include <bit>
#include <cstdint>

struct BandLimitedBank;  // playback/band_limited.h

struct Voice {
    double phase = 0.0;              // read position in source samples
    double step = 0.0;               // source samples per output frame
    double gain = 0.0;               // last volume times 4e-6
    int32_t pan = 0;                 // 0 left .. 6 centre .. 12 right
    int32_t remaining = 0;           // frames the note still sounds; <= 0 is silent
    int32_t sourceLength = 0;        // samples at source
    const int16_t* source = nullptr; // borrowed from the instruments; null before the first note
    int32_t key = 0;                 // the key of the last note started (0 before the first)

    // For the level meters only: the largest |share| the renderer has added to either channel
    // since whoever reads it last set it to 0. Never read by the playback.
    float peak = 0.0f;

    // The band-limited copies of the playback's waves, for renderVoiceBandLimited (the
    // playback sets it before each mix; null: the voice renders as renderVoice renders it).
    const BandLimitedBank* bandLimited = nullptr;
};

// Two voices carry the same note on from here, bit for bit: what a tick hands to the next
// (the key, the level meter and the bank aside: rendering reads none of them from here on).
inline bool sameNote(const Voice& a, const Voice& b) {
    return std::bit_cast<uint64_t>(a.phase) == std::bit_cast<uint64_t>(b.phase) &&
           std::bit_cast<uint64_t>(a.step) == std::bit_cast<uint64_t>(b.step) &&
           std::bit_cast<uint64_t>(a.gain) == std::bit_cast<uint64_t>(b.gain) &&
           a.pan == b.pan && a.remaining == b.remaining && a.sourceLength == b.sourceLength &&
           a.source == b.source;
}
