/*
 * Turns a drum effect's text file into four channels of oscillator settings.
 * readEffectDescriptionFile opens the file and passes the stream to readEffectChannels, which
 * pulls the numbers one by one through readSettingValue and assigns them purely by position,
 * whatever their labels say. The wave fields end up as pointers into the caller's tables, so those
 * tables must stay in place for as long as the channels are used.
 */
#include "instruments/effect_description.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

#include "instruments/data_files.h"
#include "instruments/drum_bank.h"

namespace {

// fgets is given 4095 of the 4096 bytes, so a line is taken at most 4094 characters at a
// time; the rest of a longer line is read as the next line.
constexpr int LineBufferSize = 4096;
constexpr int LineReadSize = LineBufferSize - 1;

// A setting truncated toward zero; out of range saturates, NaN reads 0.
int32_t toInteger(double value) {
    // NaN fails both range comparisons below and would reach the cast, which is undefined for
    // values that int32_t cannot hold.
    if (std::isnan(value)) return 0;
    if (value >= 2147483648.0) return INT32_MAX;
    if (value <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(value);
}

// The table a wave setting selects: its truncation modulo 6, -1 wrapping to table 5.
const int8_t* toWave(double value, const BasicWaveformTables& tables) {
    // The remainder keeps the sign of the dividend: -8 gives -2, and adding 6 selects table 4.
    int32_t table = toInteger(value) % BasicWaveformCount;
    if (table < 0) table += BasicWaveformCount;
    return tables[table];
}

}  // namespace

double readSettingValue(FILE* file) {
    char line[LineBufferSize];
    for (;;) {
        if (!std::fgets(line, LineReadSize, file)) return 0;
        if (line[0] == '\n' || line[0] == '\r' || line[0] == '\0') continue;
        const char* colon = std::strchr(line, ':');
        // A line without a colon still uses up a setting, so a stray one shifts every later value
        // by one place.
        return std::strtod(colon ? colon + 1 : "", nullptr);
    }
}

void readEffectChannels(FILE* file, EffectChannel channels[EffectChannelCount],
                        const BasicWaveformTables& tables) {
    for (int c = 0; c < EffectChannelCount; ++c) {
        double s[EffectSettingCount];
        for (double& value : s) value = readSettingValue(file);
        EffectChannel& ch = channels[c];
        ch.enabled = toInteger(s[0]) != 0;
        ch.sampleCount = toInteger(s[1]);
        ch.mainWave = toWave(s[2], tables);
        ch.mainFrequency = s[3];
        ch.mainAmplitude = toInteger(s[4]);
        ch.mainOffset = toInteger(s[5]);
        ch.pitchWave = toWave(s[6], tables);
        ch.pitchFrequency = s[7];
        ch.pitchDepth = toInteger(s[8]);
        ch.pitchOffset = toInteger(s[9]);
        ch.volumeWave = toWave(s[10], tables);
        ch.volumeFrequency = s[11];
        ch.volumeDepth = toInteger(s[12]);
        ch.volumeOffset = toInteger(s[13]);
        ch.envelopeStart = toInteger(s[14]);
        ch.envelopeX1 = toInteger(s[15]);
        ch.envelopeY1 = toInteger(s[16]);
        ch.envelopeX2 = toInteger(s[17]);
        ch.envelopeY2 = toInteger(s[18]);
        ch.envelopeX3 = toInteger(s[19]);
        ch.envelopeY3 = toInteger(s[20]);
    }
}

std::string effectFilePath(const std::string& directory, int id) {
    char name[32];
    std::snprintf(name, sizeof name, "fx%02x.pxt", static_cast<unsigned>(id));
    return dataFilePath(directory, name);
}

bool readEffectDescriptionFile(const char* path, EffectChannel channels[EffectChannelCount],
                               const BasicWaveformTables& tables, std::string& report) {
    FILE* file = openDataFile(path, report);
    if (!file) return false;
    // Settings go into a local array first: fgets returns null on a read error just as at the end,
    // giving zeros, and only closeDataFile tells whether the read succeeded.
    EffectChannel read[EffectChannelCount];
    readEffectChannels(file, read, tables);
    if (!closeDataFile(file, path, report)) return false;
    std::copy(std::begin(read), std::end(read), channels);
    return true;
}
