// The melodic instruments: 100 single-cycle waveforms of 256 samples, looped by the player.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

constexpr int WaveformCount = 100;
constexpr int WaveformLength = 256;
constexpr int WaveformBankSize = WaveformCount * WaveformLength;

// A bank holds WaveformBankSize entries: waveform w is the 256 entries from index w * 256.

// Fills the bank from an open stream: one signed byte per entry, widened with its sign.
// Reads past the end store -1 (the low 8 bits of EOF), like a 0xFF byte.
void readWaveformBank(FILE* file, int16_t* bank);

// Loads "wavetable.dat" from the data folder into the bank. A file that cannot be opened or
// read, or that is no regular file, is reported in one line added to `report` (openDataFile,
// closeDataFile) and leaves the bank all zero.
void loadWaveformBank(const std::string& directory, int16_t* bank, std::string& report);
