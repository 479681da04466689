/*
 * Loads the shared waveform table through a stream reader that never reports errors itself.
 */
#include "instruments/waveform_bank.h"

#include <algorithm>
#include <iterator>
#include <string>

#include "instruments/data_files.h"

int16_t WaveformBank[WaveformBankSize];

void readWaveformBank(FILE* file) {
    for (int n = 0; n < WaveformBankSize; ++n) {
        int c = std::fgetc(file);
        // The signed step makes byte 0xFF store -1, not 255.
        WaveformBank[n] = static_cast<int8_t>(static_cast<uint8_t>(c & 0xFF));
    }
}

void loadWaveformBank() {
    std::string path = dataFilePath("wavetable.dat");
    FILE* file = openDataFile(path.c_str());
    if (!file) return;
    readWaveformBank(file);
    // By now the bank is overwritten, so a failed close must clear it.
    if (!closeDataFile(file, path.c_str())) std::fill(std::begin(WaveformBank), std::end(WaveformBank), 0);
}
