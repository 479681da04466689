/*
 * Swaps the program's global instrument banks between filled and empty, borrowing the global data
 * path for the length of one load.
 */
#include "support/bundled_instruments.h"

#include <algorithm>
#include <string>

#include "instruments/data_files.h"
#include "instruments/drum_bank.h"
#include "instruments/waveform_bank.h"
#include "support/run_program.h"

void loadBundledInstruments() {
    std::string data = sourcePath("data");
    const char* previous = dataDirectory;
    // Points into the local string, so it is put back before returning.
    dataDirectory = data.c_str();
    loadWaveformBank();
    for (auto& slot : DrumBank) slot.clear();
    buildDrumBank();
    dataDirectory = previous;
}

void clearInstruments() {
    std::fill(std::begin(WaveformBank), std::end(WaveformBank), int16_t{0});
    for (auto& slot : DrumBank) slot.clear();
}
