// The warnings of `tickplay-song check` and `build`: records that never play, values past the
// documented ranges, levels that can pass full scale, drums on empty slots, keys that alias,
// track blocks without notes, a tempo that drifts.
#pragma once

#include <array>
#include <memory>
#include <cstdint>
#include <string>
#include <vector>

#include "instruments/instruments.h"
#include "song/song_text.h"

// What the warnings need to know of the instruments: read from the banks once they are built.
struct InstrumentFacts {
    bool known = false;  // false: the data could not be read; no level or aliasing warnings
    // What the notes are played with (their lengths come from it); all silent when not known.
    std::shared_ptr<const Instruments> instruments = std::make_shared<const Instruments>();
    std::array<int, 100> waveformPeak{};        // largest |sample|
    std::array<int, 100> waveformTopPartial{};  // highest harmonic at 1/100 of the strongest
    std::array<int, 12> drumPeak{};
    std::array<int32_t, 12> drumLength{};  // samples; 0 for an empty slot
    std::array<std::vector<int>, 12> drumPeakFrom;  // largest |sample| from each sample on
};

// The facts of the loaded waveform bank and drum bank.
InstrumentFacts instrumentFacts(std::shared_ptr<const Instruments> instruments);

struct SongWarning {
    int track = -1;   // -1: the song as a whole
    int record = -1;  // index in the track's records in file order; -1: the track itself
    int line = 0;     // in the text, when the song is one; 0 otherwise
    std::string message;
};

// Every warning for the song, in the order of the text (or of tracks and records). `lines`
// is null for a binary song.
std::vector<SongWarning> songWarnings(const SongImage& image, const SongTextLines* lines,
                                      const InstrumentFacts& instruments);

// Whether play ever reaches this tick: ticks count up from 0 and jump from the loop end to
// the loop start (the counter's wrap after 2^32 ticks left aside).
bool tickIsReached(int32_t tick, int32_t loopStart, int32_t loopEnd);

// The frames a note started by this record sounds at 48000 Hz (0 when it is silent).
// Needs the banks loaded, as the player's note start does.
double noteFrames(const SongImage& image, int track, const SongRecord& record,
                  const Instruments& instruments);
