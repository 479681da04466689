/*
 * Holds the drum synthesizer and the building of the drum bank to exact sample values. The
 * synthesizer tests put channel records together in memory, render them with synthesizeChannel and
 * compare the whole result with lists worked out by hand. The bank tests write such records as
 * effect text files into a scratch folder, run buildDrumBank on it and compare the slots and the
 * reported text. Both kinds use one set of waveform tables, built before the first test starts,
 * and the channel records point into it.
 */
#include "instruments/drum_bank.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "instruments/data_files.h"
#include "support/song_builder.h"
#include "support/temp_dir.h"

namespace {

// The basic waveforms, built once for the whole file.
struct BuiltTables {
    // The constructor fills the tables, so a const object can hold them: they are complete once it
    // exists and nothing changes them afterwards. It has to outlive every channel record, since
    // those keep pointers into the tables.
    BasicWaveformTables tables;
    BuiltTables() { buildBasicWaveforms(tables); }
};
const BuiltTables builtTables;
const BasicWaveformTables& BasicWaveforms = builtTables.tables;

// A channel record built in a line: Channel(8).main(SquareWave, 1, 64).envelope(...).
struct Channel {
    EffectChannel c{};
    explicit Channel(int32_t sampleCount) {
        c.enabled = true;
        c.sampleCount = sampleCount;
        // The record starts zeroed, so the three waves need a table or they would be null
        // pointers. Amplitudes, depths and the envelope remain 0 until a setter changes them.
        c.mainWave = c.pitchWave = c.volumeWave = BasicWaveforms[SineWave];
    }
    // Like the other setters it returns the channel itself, so calls can be chained. The offset
    // counts table positions, 256 to a cycle: 128 starts half a cycle in.
    Channel& main(int wave, double frequency, int32_t amplitude, int32_t offset = 0) {
        c.mainWave = BasicWaveforms[wave];
        c.mainFrequency = frequency;
        c.mainAmplitude = amplitude;
        c.mainOffset = offset;
        return *this;
    }
    // The modulator's value p is the table value times the depth: a square at 64 with depth 32
    // swings between 2048 and -2048. How p changes the main oscillator's step is worked out at the
    // pipeline test below.
    Channel& pitch(int wave, double frequency, int32_t depth, int32_t offset = 0) {
        c.pitchWave = BasicWaveforms[wave];
        c.pitchFrequency = frequency;
        c.pitchDepth = depth;
        c.pitchOffset = offset;
        return *this;
    }
    // The modulator's value is added to a resting level of 4096, which leaves the sound unchanged.
    // A square with depth -32 first gives 4096 - 2048 = 2048, half the volume, and then 6144, one
    // and a half times it.
    Channel& volume(int wave, double frequency, int32_t depth, int32_t offset = 0) {
        c.volumeWave = BasicWaveforms[wave];
        c.volumeFrequency = frequency;
        c.volumeDepth = depth;
        c.volumeOffset = offset;
        return *this;
    }
    // The x values run from 0 to 256 across the length of the channel, whatever its sample count,
    // and start is the level at 0. After the last point the level falls toward 0 at 256, as the
    // case with three points shows: 50 at 192 becomes 25 at 224.
    Channel& envelope(int32_t start, int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t x3,
                      int32_t y3) {
        c.envelopeStart = start;
        c.envelopeX1 = x1, c.envelopeY1 = y1;
        c.envelopeX2 = x2, c.envelopeY2 = y2;
        c.envelopeX3 = x3, c.envelopeY3 = y3;
        return *this;
    }
    Channel& flatEnvelope(int32_t level) {
        // Putting the points at 256 replaces the closing fall to 0, so the line runs from level to
        // level and stays flat.
        return envelope(level, 256, level, 256, level, 256, level);
    }
};

// A full-scale square at frequency 0 with no modulation: s is 4096, so every rendered sample
// is the envelope level itself.
Channel envelopeProbe(int32_t sampleCount) { return Channel(sampleCount).main(SquareWave, 0, 64); }
// A triangle of amplitude 1 under a flat 4096 envelope: every rendered sample is the value of
// the triangle table at the main oscillator's index (-1 at index 255, -44 at index 212).
Channel triangleProbe(int32_t sampleCount, double frequency, int32_t offset) {
    return Channel(sampleCount).main(TriangleWave, frequency, 1, offset).flatEnvelope(4096);
}

struct SynthesizerTest : ::testing::Test {};

// Spot values at the places where a shape turns, changes sign or ends, with a run of neighbours
// for the sine and the noise. They pin down rounding as well as shape: positions 0 and 1 of either
// saw share one value.
TEST_F(SynthesizerTest, BasicWaveformsHoldTheirCheckValues) {
    struct Case {
        int table;
        int position;
        int value;
    } cases[] = {
        {SineWave, 0, 0},        {SineWave, 1, 1},        {SineWave, 2, 3},
        {SineWave, 3, 4},        {SineWave, 4, 6},        {SineWave, 5, 7},
        {SineWave, 6, 9},        {SineWave, 7, 10},       {SineWave, 8, 12},
        {SineWave, 32, 45},      {SineWave, 64, 63},      {SineWave, 128, 0},
        {SineWave, 160, -45},    {SineWave, 192, -63},    {SineWave, 255, -1},
        {TriangleWave, 0, 0},    {TriangleWave, 63, 63},  {TriangleWave, 64, 64},
        {TriangleWave, 128, 0},  {TriangleWave, 191, -63}, {TriangleWave, 192, -64},
        {TriangleWave, 255, -1},
        {RisingSawWave, 0, -64}, {RisingSawWave, 1, -64}, {RisingSawWave, 128, 0},
        {RisingSawWave, 255, 63},
        {FallingSawWave, 0, 64}, {FallingSawWave, 1, 64}, {FallingSawWave, 255, -63},
        {SquareWave, 0, 64},     {SquareWave, 127, 64},   {SquareWave, 128, -64},
        {SquareWave, 255, -64},
        {NoiseWave, 0, 19},      {NoiseWave, 1, 19},      {NoiseWave, 2, -5},
        {NoiseWave, 3, -61},     {NoiseWave, 4, -52},     {NoiseWave, 5, 10},
        {NoiseWave, 6, -41},     {NoiseWave, 7, 14},
    };
    for (const Case& c : cases)
        EXPECT_EQ(BasicWaveforms[c.table][c.position], c.value)
            << "table " << c.table << " position " << c.position;
}

TEST_F(SynthesizerTest, BasicWaveformsStayInTheirRanges) {
    // The shapes reach both ends; the noise only has to stay within half a signed byte.
    const int ranges[BasicWaveformCount][2] = {{-63, 63}, {-64, 64}, {-64, 63},
                                               {-63, 64}, {-64, 64}, {-64, 63}};
    // k picks both the table and its row in ranges, so the rows must stand in the numeric order of
    // the wave constants.
    for (int k = 0; k < BasicWaveformCount; ++k) {
        auto [low, high] = std::minmax_element(BasicWaveforms[k], BasicWaveforms[k] + 256);
        if (k == NoiseWave) {
            EXPECT_GE(*low, ranges[k][0]);
            EXPECT_LE(*high, ranges[k][1]);
        } else {
            EXPECT_EQ(*low, ranges[k][0]) << "table " << k;
            EXPECT_EQ(*high, ranges[k][1]) << "table " << k;
        }
    }
}

// The samples are the complete expected output, so a rendering of the wrong length fails too. The
// text is printed on a failure to tell the cases apart.
struct RenderCase {
    const char* what;
    Channel channel;
    std::vector<int32_t> samples;
};

constexpr int32_t Min32 = std::numeric_limits<int32_t>::min();
constexpr int32_t Max32 = std::numeric_limits<int32_t>::max();
constexpr double Inf = std::numeric_limits<double>::infinity();

// Uses EXPECT, so one wrong case does not hide the results of those after it.
void expectRenderings(const std::vector<RenderCase>& cases) {
    for (const RenderCase& c : cases)
        EXPECT_EQ(synthesizeChannel(c.channel.c), c.samples) << c.what;
}

// The base step is 256 * frequency / sample count, so 32 for one cycle in 8 samples. From the
// expected values, a positive p adds p / 2048 of that step and a negative one takes away |p| /
// 8192 of it: 2048 gives 64 and -2048 gives 24. At -8192 nothing is left of the step, and at
// -16384 it is reversed. The saw climbs one level every two positions, so steps of 64 appear as
// differences of 32.
TEST_F(SynthesizerTest, ChannelsRenderThroughTheIntegerPipeline) {
    expectRenderings({
        {"square, falling envelope",
         Channel(4).main(SquareWave, 1, 64).envelope(128, 256, 0, 256, 0, 256, 0),
         {128, 96, -64, -32}},
        {"pitch-modulated saw: steps of 64 at p = 2048, then 24 at p = -2048",
         Channel(8).main(RisingSawWave, 1, 1).pitch(SquareWave, 1, 32).flatEnvelope(4096),
         {-64, -32, 0, 32, -64, -52, -40, -28}},
        {"pitch offset half a cycle: 24 first, then 64",
         Channel(8).main(RisingSawWave, 1, 1).pitch(SquareWave, 1, 32, 128).flatEnvelope(4096),
         {-64, -52, -40, -28, -16, 16, 48, -48}},
        {"p = -8192 stops the oscillator",
         Channel(4).main(TriangleWave, 1, 1, 10).pitch(SquareWave, 0, -128).flatEnvelope(4096),
         {10, 10, 10, 10}},
        {"p = -16384 runs it backwards",
         Channel(4).main(TriangleWave, 1, 1, 10).pitch(SquareWave, 0, -256).flatEnvelope(4096),
         {10, -54, -10, 54}},
        {"volume modulator: v = 2048, then 6144",
         Channel(2).main(SquareWave, 0, 1).volume(SquareWave, 1, -32).flatEnvelope(4096),
         {32, 96}},
        {"volume offset half a cycle",
         Channel(2).main(SquareWave, 0, 1).volume(SquareWave, 1, -32, 128).flatEnvelope(4096),
         {96, 32}},
        {"m = 64 * (2^25 + 1) wraps to -2^31 + 64, and m * 4096 wraps again",
         Channel(1).main(SquareWave, 0, (1 << 25) + 1).flatEnvelope(4096), {64}},
    });
}

// With 8 samples t advances by 32. In the case with points out of order, t = 160 lies between (64,
// 50) and (300, 200), so the level is 50 + 150 * 96 / 236, cut to 111. The list must keep such
// truncated values, as rounding to the nearest would change several of them.
TEST_F(SynthesizerTest, EnvelopeFollowsItsPointsInTheOrderOfTheTests) {
    expectRenderings({
        {"three points", envelopeProbe(8).envelope(0, 64, 100, 128, 50, 192, 50),
         {0, 50, 100, 75, 50, 50, 50, 25}},
        {"a falling share truncates toward zero (t = 0, 85, 170)",
         envelopeProbe(3).envelope(100, 256, 0, 256, 0, 256, 0), {100, 67, 34}},
        // Lower point: point 2 overrides point 1 from t = 64; upper point: point 1 until 160,
        // then point 3 (300, 200).
        {"points out of order", envelopeProbe(8).envelope(10, 160, 100, 64, 50, 300, 200),
         {10, 28, 50, 66, 83, 111, 131, 151}},
        // From (Min32, 0) to (Max32, 1): the width wraps to -1 and Min32 / -1 wraps to Min32.
        {"points at the ends of the 32-bit range",
         envelopeProbe(2).envelope(0, Min32, 0, Max32, 1, Max32, 1), {0, -128}},
    });
}

TEST_F(SynthesizerTest, TablePositionsTruncateThenWrapModulo256) {
    // With two samples the main step is 128 times the frequency, so dividing by 128 here gives the
    // wanted step back. The division loses nothing in a double, as it only changes the exponent.
    // The phase is beyond a 32-bit integer, yet its position modulo 256 must still come out as 44.
    const double beyond32Bits = (1099511627776.0 + 44.5) / 128;  // a main step of 2^40 + 44.5
    expectRenderings({
        {"offset 300 starts at index 44", triangleProbe(1, 0, 300), {44}},
        {"offset -1 starts at index 255", triangleProbe(1, 0, -1), {-1}},
        {"phase 0, -0.75, -1.5, -2.25 reads 0, 0, 255, 254", triangleProbe(4, -3.0 / 256, 0),
         {0, 0, -1, -2}},
        {"phase 2^40 + 44.5 reads index 44", triangleProbe(2, beyond32Bits, 0), {0, 44}},
        {"phase -(2^40 + 44.5) reads index 212", triangleProbe(2, -beyond32Bits, 0), {0, -44}},
        {"an infinite phase reads index 0", triangleProbe(2, Inf, 64), {64, 0}},
    });
}

// The text of one channel: 21 "label: value" lines.
std::string channelText(const EffectChannel& c) {
    // Turns a wave pointer back into its table number by its distance from the first table. This
    // works only for pointers into BasicWaveforms, which is why the Channel constructor sets all
    // three waves.
    auto table = [](const int8_t* wave) {
        return static_cast<double>((wave - BasicWaveforms[0]) / BasicWaveformLength);
    };
    // The order of these values is the order of the lines in the file, so a value moved here would
    // be read as another setting. A value left out would not stop the compiler: the array would
    // just end in a 0.
    const double settings[EffectSettingCount] = {
        c.enabled ? 1.0 : 0.0, double(c.sampleCount), table(c.mainWave), c.mainFrequency,
        double(c.mainAmplitude), double(c.mainOffset), table(c.pitchWave), c.pitchFrequency,
        double(c.pitchDepth), double(c.pitchOffset), table(c.volumeWave), c.volumeFrequency,
        double(c.volumeDepth), double(c.volumeOffset), double(c.envelopeStart),
        double(c.envelopeX1), double(c.envelopeY1), double(c.envelopeX2), double(c.envelopeY2),
        double(c.envelopeX3), double(c.envelopeY3)};
    std::string text;
    for (int k = 0; k < EffectSettingCount; ++k) {
        char line[80];
        // 17 significant digits are enough for a double to be read back as exactly the same value.
        std::snprintf(line, sizeof line, "setting %d: %.17g\n", k + 1, settings[k]);
        text += line;
    }
    return text;
}

// A channel whose every sample is `level`.
EffectChannel constant(int32_t sampleCount, int32_t level) {
    // Writes constant channels through the square probe, so the level can be any 32-bit value,
    // including ones that do not fit into a slot's 16-bit samples.
    return envelopeProbe(sampleCount).flatEnvelope(level).c;
}

// Every test has its own folder, tables and bank, so nothing built by one test can show up in
// another.
struct DrumBankTest : ::testing::Test {
    TempDir dir;
    BasicWaveformTables tables = {};
    DrumSlots DrumBank;
    void SetUp() override {
        // The ids 150 to 155 are 96 to 9b in hexadecimal, as in the names fx96 to fx9b. All six
        // files exist from the start, without channels, so a test writes only those it is about
        // and gets no reports of missing files.
        for (int id = 150; id <= 155; ++id) writeEffect(id, {});
    }

    std::string path(int id) { return effectFilePath(dir.path, id); }
    void writeEffect(int id, const std::vector<EffectChannel>& channels) {
        std::string text;
        for (const EffectChannel& c : channels) text += channelText(c);
        writeFileBytes(path(id), std::vector<uint8_t>(text.begin(), text.end()));
    }
    // Builds the bank and returns what it reported (nothing is written on standard error).
    std::string build() {
        std::string report;
        testing::internal::CaptureStderr();
        buildDrumBank(dir.path, tables, DrumBank, report);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        return report;
    }
};

// Spells out samples as pairs of count and value: {{2, 7}, {1, 9}} gives 7, 7, 9.
std::vector<int16_t> runs(std::initializer_list<std::pair<size_t, int16_t>> parts) {
    std::vector<int16_t> samples;
    for (auto [count, value] : parts) samples.insert(samples.end(), count, value);
    return samples;
}

TEST_F(DrumBankTest, EachSlotComesFromItsOwnFileAndTheOthersStayEmpty) {
    // fx96 has four channels; the other files one, so nothing of fx96 may carry over.
    writeEffect(150, {constant(40, 1), constant(40, 1), constant(40, 1), constant(40, 1)});
    // Each file gets its own length and its own value, id - 140 samples of id, so a slot filled
    // from the wrong file differs in both. File 151, for instance, gives 11 samples of 151.
    for (int id = 151; id <= 155; ++id) writeEffect(id, {constant(id - 140, int16_t(id))});
    EXPECT_EQ(build(), "");
    // The slots do not follow the order of the files: 150 to 155 go to slots 0, 2, 5, 6, 4 and 8.
    // Slot 0 holds 4 because the four channels of 1 are added up.
    const std::vector<int16_t> expected[DrumSlotCount] = {
        runs({{40, 4}}), {}, runs({{11, 151}}), {}, runs({{14, 154}}), runs({{12, 152}}),
        runs({{13, 153}}), {}, runs({{15, 155}}), {}, {}, {}};
    for (int s = 0; s < DrumSlotCount; ++s) EXPECT_EQ(DrumBank[s], expected[s]) << "slot " << s;
}

TEST_F(DrumBankTest, ChannelsStartTogetherAndTheLongerOneKeepsTheTail) {
    // The same two channels in both orders. The sum is 1007 while both sound and 7 for the
    // remaining 200 samples, so a shorter channel must neither cut off a longer one before it nor
    // limit one after it.
    writeEffect(150, {constant(100, 1000), constant(300, 7)});
    writeEffect(151, {constant(300, 7), constant(100, 1000)});
    build();
    EXPECT_EQ(DrumBank[0], runs({{100, 1007}, {200, 7}}));
    EXPECT_EQ(DrumBank[2], runs({{100, 1007}, {200, 7}}));
}

TEST_F(DrumBankTest, DisabledOrEmptyChannelsAddNothing) {
    // The channels that should add nothing differ from the first in length where they can: 80 or
    // 60 samples would make the slot longer than 50, so the length alone would give them away.
    EffectChannel disabled = constant(80, 5);
    disabled.enabled = false;
    EffectChannel empty = constant(0, 5);
    EffectChannel half = constant(60, 5);  // "on: 0.5" reads as off
    std::string text = channelText(constant(50, 1000)) + channelText(disabled) +
                       channelText(empty) + channelText(half);
    // rfind finds the last channel that is switched on, which is why half must come last in the
    // text. 13 is the length of the replaced line with its line break.
    text.replace(text.rfind("setting 1: 1\n"), 13, "setting 1: 0.5\n");
    writeFileBytes(path(150), std::vector<uint8_t>(text.begin(), text.end()));
    EXPECT_EQ(build(), "");
    EXPECT_EQ(DrumBank[0], runs({{50, 1000}}));
}

TEST_F(DrumBankTest, SlotSumsKeepTheirLow16Bits) {
    // 30000 + 5000 wraps to -30536; 65536 adds nothing; -1 then gives -30537.
    writeEffect(150, {constant(10, 30000), constant(10, 5000), constant(10, 65536)});
    // Goes to slot 2 and repeats the channels above with one more, so the sum is seen to continue
    // from the wrapped value.
    writeEffect(151, {constant(10, 30000), constant(10, 5000), constant(10, 65536),
                      constant(10, -1)});
    build();
    EXPECT_EQ(DrumBank[0], runs({{10, -30536}}));
    EXPECT_EQ(DrumBank[2], runs({{10, -30537}}));
}

TEST_F(DrumBankTest, OutOfRangeSampleCountsSkipTheirChannelWithAReport) {
    // A good channel stands between the bad ones: its 20 samples must still arrive, and the
    // reports must number channels from 0 by their place in the file, giving 0, 2 and 3.
    writeEffect(150, {constant(-1, 3), constant(20, 9), constant(1 << 30, 3),
                      constant(Max32, 3)});
    std::string err = build();
    EXPECT_EQ(err, path(150) + ": channel 0: sample count -1 is out of range\n" + path(150) +
                       ": channel 2: sample count 1073741824 is out of range\n" + path(150) +
                       ": channel 3: sample count 2147483647 is out of range\n");
    EXPECT_EQ(DrumBank[0], runs({{20, 9}}));
}

TEST_F(DrumBankTest, MissingFileIsReportedAndOnlyItsSlotStaysEmpty) {
    for (int id = 150; id <= 155; ++id) writeEffect(id, {constant(5, 1)});
    std::filesystem::remove(path(152));
    EXPECT_EQ(build(), path(152) + ": No such file or directory\n");
    // File 152 fills slot 5, so that slot is left out here and checked on its own below. The slots
    // of files read after the missing one must be filled as well.
    for (int s : {0, 2, 4, 6, 8}) EXPECT_EQ(DrumBank[s].size(), 5u) << "slot " << s;
    EXPECT_TRUE(DrumBank[5].empty());
}

}  // namespace
