// The instruments: the waveform bank of the melodic tracks, the basic waveforms and the drum
// bank synthesized from them, loaded from one data folder into one value. Once loaded it is
// only read, so any number of playbacks on any threads may share it.
#pragma once

#include <memory>
#include <string>

#include "instruments/drum_bank.h"
#include "instruments/waveform_bank.h"

struct Instruments {
    int16_t waveforms[WaveformBankSize] = {};
    BasicWaveformTables basicWaveforms = {};
    DrumSlots drums;
    // What loading reported, in the order it was met: one line each, each with its newline
    // (a missing file, a file that could not be read, a drum channel out of range). Empty
    // when every file loaded. The data stays silent where a file failed.
    std::string warnings;
};

// Loads "wavetable.dat", then builds the basic waveforms and the drum slots from the effect
// files, all from this folder (no trailing separator). Never fails: what cannot be read is
// silence and a line in `warnings`. Throws std::bad_alloc when memory runs out.
std::shared_ptr<const Instruments> loadInstruments(const std::string& directory);

// The same into a value in place (it must not move afterwards: the drum channels are read
// against its basic waveforms while the slots are built).
void loadInstrumentsInto(Instruments& instruments, const std::string& directory);
