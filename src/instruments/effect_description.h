// Effect description files: the text files from which the drum sounds are synthesized. Each
// holds four channels of 21 settings, one "label: number" line per setting.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

constexpr int EffectChannelCount = 4;
constexpr int EffectSettingCount = 21;  // per channel

// One synthesizer channel, its settings converted in file order. Integer fields are the
// setting truncated toward zero (saturated to the 32-bit range; NaN reads 0). A wave field
// points at a table of the basic waveforms the channels are read against (truncated setting
// modulo 6, negative ones wrapping).
struct EffectChannel {
    bool enabled;                // the truncated setting is not 0
    int32_t sampleCount;         // length of the channel's sound
    const int8_t* mainWave;
    double mainFrequency;        // cycles over the whole sound
    int32_t mainAmplitude;
    int32_t mainOffset;          // start position in table samples
    const int8_t* pitchWave;
    double pitchFrequency;
    int32_t pitchDepth;
    int32_t pitchOffset;
    const int8_t* volumeWave;
    double volumeFrequency;
    int32_t volumeDepth;
    int32_t volumeOffset;
    int32_t envelopeStart;       // level at time 0; times run 0 to 256 over the sound
    int32_t envelopeX1;
    int32_t envelopeY1;
    int32_t envelopeX2;
    int32_t envelopeY2;
    int32_t envelopeX3;
    int32_t envelopeY3;
};

// Reads the next setting: blank lines (first character LF, CR or NUL) are skipped, and the
// value is strtod of the text after the line's first colon (0 without a colon, or at the end).
double readSettingValue(FILE* file);

// The six basic waveforms of 256 values each (drum_bank.h); the wave fields point into them.
using BasicWaveformTables = int8_t[6][256];

// Reads 84 settings from an open stream into the four channels, missing ones as 0.
void readEffectChannels(FILE* file, EffectChannel channels[EffectChannelCount],
                        const BasicWaveformTables& tables);

// The file of an effect id in the data folder: "fx%02x.pxt", e.g. 150 -> "data/fx96.pxt".
std::string effectFilePath(const std::string& directory, int id);

// Reads the file at `path` into the channels. A file that cannot be opened or read, or that
// is no regular file, is reported in one line added to `report` (openDataFile,
// closeDataFile) and leaves the channels untouched: returns false.
bool readEffectDescriptionFile(const char* path, EffectChannel channels[EffectChannelCount],
                               const BasicWaveformTables& tables, std::string& report);
