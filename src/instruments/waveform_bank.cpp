/*
 * Reads the melodic waveforms into 16-bit entries, zeroing the bank before the open and again when
 * the close fails, so no partial data remains.
 */
#include "instruments/waveform_bank.h"

#include <algorithm>

#include "instruments/data_files.h"

void readWaveformBank(FILE* file, int16_t* bank) {
    for (int n = 0; n < WaveformBankSize; ++n) {
        int c = std::fgetc(file);
        // Going through int8_t carries the sign: 0x80 becomes -128, not 128.
        bank[n] = static_cast<int8_t>(static_cast<uint8_t>(c & 0xFF));
    }
}

void loadWaveformBank(const std::string& directory, int16_t* bank, std::string& report) {
    std::fill(bank, bank + WaveformBankSize, int16_t{0});
    std::string path = dataFilePath(directory, "wavetable.dat");
    FILE* file = openDataFile(path.c_str(), report);
    if (!file) return;
    readWaveformBank(file, bank);
    if (!closeDataFile(file, path.c_str(), report)) std::fill(bank, bank + WaveformBankSize, int16_t{0});
}
