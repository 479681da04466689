/*
 * Loads the waveform bank and then the drums, collecting both loaders' reports in one string.
 */
#include "instruments/instruments.h"

void loadInstrumentsInto(Instruments& instruments, const std::string& directory) {
    // Both loaders append, so a reused value would otherwise keep old lines.
    instruments.warnings.clear();
    loadWaveformBank(directory, instruments.waveforms, instruments.warnings);
    buildDrumBank(directory, instruments.basicWaveforms, instruments.drums, instruments.warnings);
}

std::shared_ptr<const Instruments> loadInstruments(const std::string& directory) {
    auto instruments = std::make_shared<Instruments>();
    loadInstrumentsInto(*instruments, directory);
    return instruments;
}
