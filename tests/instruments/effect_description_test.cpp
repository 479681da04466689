/*
 * Checks how the text of an effect file becomes numbers and then four channel records. The tests
 * write text into a file in a temporary folder and read it back, either one setting after another
 * or as a whole effect of 84 settings, 21 for each channel. The earlier tests settle which lines
 * count as settings and which number a line gives; the later ones follow the numbers into the
 * fields, where they are truncated, kept as doubles or turned into a pointer to a wave table.
 * Those pointers are compared by address, so reading and checking must use the same set of tables.
 */
#include "instruments/effect_description.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "instruments/data_files.h"
#include "instruments/drum_bank.h"
#include "support/song_builder.h"
#include "support/temp_dir.h"

namespace {

// The basic waveforms, built once for the whole file.
struct BuiltTables {
    BasicWaveformTables tables;
    BuiltTables() { buildBasicWaveforms(tables); }
};
// A read stores pointers into these tables, and table() returns pointers into them too. A second
// set would hold the same samples at other addresses, and the wave checks would fail.
const BuiltTables builtTables;
const BasicWaveformTables& BasicWaveforms = builtTables.tables;

// googletest builds a new fixture for each test, so each one starts with its own folder and an
// empty report. Nothing here clears the report between two reads of the same test.
struct EffectDescriptionTest : ::testing::Test {
    TempDir dir;
    std::string report;

    // The file of the id in the test's data folder, read as start-up reads it.
    bool readEffect(int id, EffectChannel channels[EffectChannelCount]) {
        return readEffectDescriptionFile(effectFilePath(dir.path, id).c_str(), channels,
                                         BasicWaveforms, report);
    }

    // The text is written by its length as raw bytes, so a NUL or a lone CR inside it reaches the
    // file. The default name is the file of effect 150, hexadecimal 96.
    std::string write(const std::string& text, const std::string& name = "fx96.pxt") {
        std::string path = dir.file(name);
        writeFileBytes(path, std::vector<uint8_t>(text.begin(), text.end()));
        return path;
    }

    // The first `count` settings readSettingValue gives for this file content.
    std::vector<double> settings(const std::string& text, size_t count) {
        FILE* file = std::fopen(write(text).c_str(), "rb");
        // ASSERT_NE would not compile in a function that returns a value, so the failure is
        // recorded here and the early return below keeps the null file from being read.
        EXPECT_NE(file, nullptr);
        std::vector<double> values;
        if (!file) return values;
        // The calls share one open file, each going on where the last one stopped. Past the end
        // they give 0, so count may be larger than the number of settings in the text.
        for (size_t n = 0; n < count; ++n) values.push_back(readSettingValue(file));
        std::fclose(file);
        return values;
    }

    bool read(const std::string& text, EffectChannel channels[EffectChannelCount]) {
        return readEffectDescriptionFile(write(text).c_str(), channels, BasicWaveforms, report);
    }
};

// n lines "setting k: VALUE", VALUE = value(k) for k from 0.
template <typename F>
std::string lines(int n, F value) {
    std::string text;
    for (int k = 0; k < n; ++k) {
        char line[64];
        // value(k) must be a double, because %.17g reads one from the variable arguments; this is
        // why callers write k + 1.0 and not k + 1. Seventeen digits bring a double back exactly
        // when it is parsed.
        std::snprintf(line, sizeof line, "setting %d: %.17g\n", k, value(k));
        text += line;
    }
    return text;
}

const int8_t* table(int k) { return BasicWaveforms[k]; }

// Only the text after the first colon counts: "a:b:3" gives 0 because "b:3" does not start with a
// number, though a number follows later. Leading blanks, a sign and an exponent are accepted, and
// text after the number is ignored.
TEST_F(EffectDescriptionTest, OneLineGivesTheNumberAfterItsFirstColon) {
    struct Case {
        const char* line;
        double value;
    } cases[] = {
        {"count: 500\n", 500},
        {"x: -3.7\n", -3.7},
        {"any label (it is never read) = ?: 12.25\n", 12.25},
        {"a: 1 b: 2\n", 1},
        {"a:b:3\n", 0},
        {":7\n", 7},
        {"gain:\t  +1e3 dB\r\n", 1000},
        {"no number: \n", 0},
        {"# note\n", 0},
        {"    \n", 0},
        {"last line without end: 42", 42},
        {"", 0},  // end of file
    };
    for (const Case& c : cases) {
        std::vector<double> got = settings(c.line, 1);
        // Stops here if the size is wrong, since got[0] on an empty vector would be undefined.
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0], c.value) << '"' << c.line << '"';
    }
}

// A line is blank when its first character is LF, CR or NUL, whatever follows: "\rb: 9" is skipped
// whole and its 9 never appears. A line of spaces is not blank and gives 0.
TEST_F(EffectDescriptionTest, BlankLinesAreSkippedAndEveryOtherLineUsesUpASetting) {
    // The label follows the 1 directly, and the number ends at the first x, so the first piece
    // still gives 1.
    const std::string longLabel(4094 - 4, 'x');  // "a: 1" + this = one full fgets piece
    struct Case {
        const char* what;
        std::string text;
        std::vector<double> values;
    } cases[] = {
        {"blank lines", "a: 1\n\n\n\n\nb: 2\n\nc: 3\n", {1, 2, 3, 0}},
        {"CRLF", "a: 1\r\n\r\n\r\nb: 2\r\nc: 3\r\n", {1, 2, 3, 0}},
        {"lone CR lines", "\r\r\na: 1\n\rb: 9\nc: 3\n", {1, 3, 0}},
        {"NUL first", std::string("a: 1\n\0b: 9\nc: 3\n", 16), {1, 3, 0}},
        {"spaces", "a: 1\n  \nb: 2\n", {1, 0, 2, 0}},
        {"no colon", "a: 1\n# note\nb: 2\n", {1, 0, 2, 0}},
        // A line longer than 4094 characters is read in pieces; its rest is the next setting,
        // or a blank line when the rest is only the line feed.
        {"long line", "a: 1" + longLabel + "b: 2\nc: 3\n", {1, 2, 3, 0}},
        {"long line + LF", "a: 1" + longLabel + "\nc: 3\n", {1, 3, 0}},
        {"rest starts at character 4095", "a: 1" + longLabel + ":7\nc: 3\n", {1, 7, 3, 0}},
        {"rest without colon", "a: 1" + longLabel + "7\nc: 3\n", {1, 0, 3, 0}},
    };
    for (const Case& c : cases) {
        // The length of the expected list sets how many settings are read; its last 0 is the read
        // past the end of the file.
        EXPECT_EQ(settings(c.text, c.values.size()), c.values) << c.what;
    }
}

TEST_F(EffectDescriptionTest, EightyFourSettingsFillTheFourChannelsInFieldOrder) {
    // Setting k of channel c is c * 100 + k + 0.75: the integer fields truncate it, the
    // frequencies keep it, the wave fields take it modulo 6.
    auto value = [](int n) { return (n / 21) * 100 + n % 21 + 0.75; };
    EffectChannel ch[EffectChannelCount];
    // The 85th line must change nothing: the last field of the last channel still gets setting 84,
    // which is 320.75 and truncates to 320.
    ASSERT_TRUE(read(lines(84, value) + "extra: 5\n", ch));
    for (int c = 0; c < 4; ++c) {
        const int b = c * 100;
        SCOPED_TRACE(c);
        EXPECT_EQ(ch[c].enabled, c != 0);  // 0.75 truncates to 0
        EXPECT_EQ(ch[c].sampleCount, b + 1);
        // Truncation comes before the modulo: in channel 1 the setting is 102.75, which becomes
        // 102 and selects table 0.
        EXPECT_EQ(ch[c].mainWave, table((b + 2) % 6));
        EXPECT_EQ(ch[c].mainFrequency, b + 3.75);
        EXPECT_EQ(ch[c].mainAmplitude, b + 4);
        EXPECT_EQ(ch[c].mainOffset, b + 5);
        EXPECT_EQ(ch[c].pitchWave, table((b + 6) % 6));
        EXPECT_EQ(ch[c].pitchFrequency, b + 7.75);
        EXPECT_EQ(ch[c].pitchDepth, b + 8);
        EXPECT_EQ(ch[c].pitchOffset, b + 9);
        EXPECT_EQ(ch[c].volumeWave, table((b + 10) % 6));
        EXPECT_EQ(ch[c].volumeFrequency, b + 11.75);
        EXPECT_EQ(ch[c].volumeDepth, b + 12);
        EXPECT_EQ(ch[c].volumeOffset, b + 13);
        EXPECT_EQ(ch[c].envelopeStart, b + 14);
        EXPECT_EQ(ch[c].envelopeX1, b + 15);
        EXPECT_EQ(ch[c].envelopeY1, b + 16);
        EXPECT_EQ(ch[c].envelopeX2, b + 17);
        EXPECT_EQ(ch[c].envelopeY2, b + 18);
        EXPECT_EQ(ch[c].envelopeX3, b + 19);
        EXPECT_EQ(ch[c].envelopeY3, b + 20);
    }
}

void expectAllZero(const EffectChannel& ch) {
    EXPECT_FALSE(ch.enabled);
    for (int32_t v : {ch.sampleCount, ch.mainAmplitude, ch.mainOffset, ch.pitchDepth,
                      ch.pitchOffset, ch.volumeDepth, ch.volumeOffset, ch.envelopeStart,
                      ch.envelopeX1, ch.envelopeY1, ch.envelopeX2, ch.envelopeY2, ch.envelopeX3,
                      ch.envelopeY3})
        EXPECT_EQ(v, 0);
    for (double f : {ch.mainFrequency, ch.pitchFrequency, ch.volumeFrequency}) EXPECT_EQ(f, 0);
    // A wave setting of 0 selects the first table, so an empty channel still has valid wave
    // pointers, not null ones.
    for (const int8_t* w : {ch.mainWave, ch.pitchWave, ch.volumeWave}) EXPECT_EQ(w, table(0));
}

TEST_F(EffectDescriptionTest, ShortFilesLeaveTheMissingSettingsZero) {
    EffectChannel ch[EffectChannelCount];
    ASSERT_TRUE(read(lines(21, [](int k) { return k + 1.0; }), ch));
    EXPECT_TRUE(ch[0].enabled);
    EXPECT_EQ(ch[0].envelopeY3, 21);
    for (int c = 1; c < 4; ++c) expectAllZero(ch[c]);

    // The array still holds the first read's values, so envelopeY3 going from 21 to 0 shows that a
    // short file overwrites old fields instead of leaving them.
    ASSERT_TRUE(read(lines(3, [](int k) { return k + 1.0; }), ch));  // cut off in channel 0
    EXPECT_EQ(ch[0].sampleCount, 2);
    EXPECT_EQ(ch[0].mainWave, table(3));
    EXPECT_EQ(ch[0].mainFrequency, 0);
    EXPECT_EQ(ch[0].envelopeY3, 0);

    // An empty file is a success with four zero channels, unlike a missing file, which fails.
    ASSERT_TRUE(read("", ch));
    for (int c = 0; c < 4; ++c) expectAllZero(ch[c]);
}

TEST_F(EffectDescriptionTest, IntegerSettingsTruncateTowardZeroAndSaturate) {
    struct Case {
        const char* text;
        int32_t value;
        bool enabled;  // the same text as setting 1
    } cases[] = {
        {"12.9", 12, true},
        {"-3.7", -3, true},
        {"0.5", 0, false},
        {"-0.5", 0, false},
        {"-1", -1, true},
        {"2147483647.9", INT32_MAX, true},
        {"-2147483648.9", INT32_MIN, true},
        {"1e10", INT32_MAX, true},
        {"-1e300", INT32_MIN, true},
        {"inf", INT32_MAX, true},
        {"-inf", INT32_MIN, true},
        {"nan", 0, false},
    };
    for (const Case& c : cases) {
        std::string line = std::string("v: ") + c.text + "\n";
        EffectChannel ch[EffectChannelCount];
        // The same line twice fills the first two settings, enabled and sampleCount. Enabled is
        // tested after truncation, so 0.5 leaves the channel off while -1 turns it on.
        ASSERT_TRUE(read(line + line, ch));
        EXPECT_EQ(ch[0].enabled, c.enabled) << c.text;
        EXPECT_EQ(ch[0].sampleCount, c.value) << c.text;
    }
}

TEST_F(EffectDescriptionTest, WaveSettingsSelectATableModuloSix) {
    struct Case {
        const char* text;
        int table;
    } cases[] = {
        {"0", 0}, {"4", 4}, {"5.9", 5}, {"6", 0}, {"7", 1}, {"12", 0}, {"13", 1},
        {"-1", 5}, {"-5", 1}, {"-6", 0}, {"-7", 5}, {"-0.9", 0},
        {"1e12", 1},   // saturates to 2147483647, which is 1 modulo 6
        {"-1e12", 4},  // -2147483648 is -2 modulo 6, wrapping to 4
        {"nan", 0},
    };
    for (const Case& c : cases) {
        // The three wave settings are the 3rd, 7th and 11th of a channel, so the lines between
        // them only hold places. A negative remainder is raised by 6: -7 leaves -1, which becomes
        // table 5.
        std::string text = "on: 1\ncount: 1\nmain wave: " + std::string(c.text) +
                           "\nf: 0\na: 0\no: 0\npitch wave: " + c.text +
                           "\nf: 0\nd: 0\no: 0\nvolume wave: " + c.text + "\n";
        EffectChannel ch[EffectChannelCount];
        ASSERT_TRUE(read(text, ch));
        EXPECT_EQ(ch[0].mainWave, table(c.table)) << c.text;
        EXPECT_EQ(ch[0].pitchWave, table(c.table)) << c.text;
        EXPECT_EQ(ch[0].volumeWave, table(c.table)) << c.text;
    }
}

TEST_F(EffectDescriptionTest, FrequenciesKeepTheirDoubleValue) {
    EffectChannel ch[EffectChannelCount];
    // Lines without a colon give 0 but still use up a place, which puts the three frequencies at
    // settings 4, 8 and 12.
    ASSERT_TRUE(read("1\n2\n3\nf: 0.1\n5\n6\n7\nf: -1e300\n9\n10\n11\nf: 1e-300\n", ch));
    EXPECT_EQ(ch[0].mainFrequency, 0.1);
    EXPECT_EQ(ch[0].pitchFrequency, -1e300);
    EXPECT_EQ(ch[0].volumeFrequency, 1e-300);
    EXPECT_EQ(ch[0].sampleCount, 0);  // "2" has no colon
}

// The number is padded to at least two digits, so 10 gives 0a, but a longer one is not cut: 4096
// gives 1000.
TEST_F(EffectDescriptionTest, EffectIdsNameFilesInLowerCaseHexadecimal) {
    EXPECT_EQ(effectFilePath("data", 150), "data/fx96.pxt");
    EXPECT_EQ(effectFilePath("data", 155), "data/fx9b.pxt");
    EXPECT_EQ(effectFilePath("data", 10), "data/fx0a.pxt");
    EXPECT_EQ(effectFilePath("data", 4096), "data/fx1000.pxt");
}

TEST_F(EffectDescriptionTest, ReadsTheFileOfTheIdFromTheDataFolder) {
    write("on: 1\ncount: 33\n", "fx9a.pxt");
    EffectChannel ch[EffectChannelCount];
    ASSERT_TRUE(readEffect(154, ch));
    EXPECT_EQ(ch[0].sampleCount, 33);
}

TEST_F(EffectDescriptionTest, MissingFileIsReportedAndLeavesTheRecordsUntouched) {
    EffectChannel ch[EffectChannelCount];
    // A nonzero fill makes any write show, even one that only clears fields. The copy and the
    // comparison both cover the raw bytes of the whole array.
    std::memset(ch, 0x5A, sizeof ch);
    EffectChannel before[EffectChannelCount];
    std::memcpy(before, ch, sizeof ch);
    EXPECT_FALSE(readEffect(151, ch));
    EXPECT_EQ(report, dir.file("fx97.pxt") + ": No such file or directory\n");
    EXPECT_EQ(std::memcmp(ch, before, sizeof ch), 0);
}

}  // namespace
