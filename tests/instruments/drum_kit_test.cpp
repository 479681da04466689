// The bundled drum kit: each of the six effect files builds a slot of the length and level it
// was designed for, low drums low and cymbals high.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <utility>

#include "instruments/data_files.h"
#include "instruments/drum_bank.h"
#include "instruments/instruments.h"
#include "support/run_program.h"

namespace {

struct Drum {
    int slot;
    const char* sound;
    size_t length;          // samples: the longest channel of the file
    int lowestPeak, highestPeak;
    double lowestCrossings, highestCrossings;  // sign changes per sample over the first half
};

TEST(DrumKit, EveryBundledDrumBuildsItsSlot) {
    std::shared_ptr<const Instruments> instruments = loadInstruments(sourcePath("data"));
    EXPECT_EQ(instruments->warnings, "");
    const DrumSlots& DrumBank = instruments->drums;

    // At key 65 a slot plays at 44100 samples a second: 0.01 sign changes a sample is 220 Hz.
    const Drum kit[] = {
        {0, "kick", 12000, 500, 1000, 0.001, 0.01},
        {2, "snare", 9000, 300, 800, 0.05, 0.6},
        {4, "tom", 16000, 400, 900, 0.001, 0.01},
        {5, "closed hi-hat", 2200, 150, 500, 0.3, 0.7},
        {6, "open hi-hat", 15000, 150, 500, 0.3, 0.7},
        {8, "cowbell", 9000, 150, 400, 0.02, 0.06},
    };
    for (const Drum& d : kit) {
        const std::vector<int16_t>& slot = DrumBank[d.slot];
        ASSERT_EQ(slot.size(), d.length) << d.sound;
        int peak = 0, crossings = 0;
        for (size_t i = 0; i < slot.size(); ++i) {
            peak = std::max(peak, std::abs(int{slot[i]}));
            if (i > 0 && i < slot.size() / 2 && (slot[i - 1] < 0) != (slot[i] < 0)) ++crossings;
        }
        double rate = crossings / (slot.size() / 2.0);
        EXPECT_GE(peak, d.lowestPeak) << d.sound;
        EXPECT_LE(peak, d.highestPeak) << d.sound;
        EXPECT_GE(rate, d.lowestCrossings) << d.sound;
        EXPECT_LE(rate, d.highestCrossings) << d.sound;
        // Each sound dies away: its last tenth is far below its peak.
        int tail = 0;
        for (size_t i = slot.size() * 9 / 10; i < slot.size(); ++i) tail = std::max(tail, std::abs(int{slot[i]}));
        EXPECT_LT(tail, peak / 4) << d.sound;
    }
    for (int empty : {1, 3, 7, 9, 10, 11}) EXPECT_TRUE(DrumBank[empty].empty()) << empty;
}

// FNV-1a over a slot's samples, low byte first.
uint64_t slotHash(const std::vector<int16_t>& slot) {
    uint64_t hash = 14695981039346656037u;
    for (int16_t v : slot)
        for (int b = 0; b < 2; ++b)
            hash = (hash ^ (static_cast<uint16_t>(v) >> (8 * b) & 0xFF)) * 1099511628211u;
    return hash;
}

// The bundled kit's samples, as the synthesizer has made them since the kit was written
// (recorded before the synthesizer took its SSE3 build): any change to a sample shows here.
TEST(DrumKit, TheBundledSlotsKeepTheirSamples) {
    std::shared_ptr<const Instruments> instruments = loadInstruments(sourcePath("data"));
    EXPECT_EQ(instruments->warnings, "");
    const DrumSlots& DrumBank = instruments->drums;
    const std::pair<int, uint64_t> slots[] = {
        {0, 0x0e7ffa13d9e3b991u}, {2, 0xed5a033819463399u}, {4, 0x0c793cec83523632u},
        {5, 0xf3fd581a95606ad7u}, {6, 0x52dd68a97b6de9c4u}, {8, 0x947cd8f70ef2dbd9u},
    };
    for (const auto& [slot, hash] : slots) EXPECT_EQ(slotHash(DrumBank[slot]), hash) << slot;
}

// Both builds of the synthesizer give the same samples: random channels over every setting's
// range, positions far outside the table and below zero among them.
TEST(DrumKit, BothSynthesizerBuildsGiveTheSameSamples) {
    BasicWaveformTables BasicWaveforms;
    buildBasicWaveforms(BasicWaveforms);
    std::mt19937 random(17);
    auto any = [&](int32_t low, int32_t high) {
        return std::uniform_int_distribution<int32_t>(low, high)(random);
    };
    auto frequency = [&] { return std::uniform_real_distribution<double>(-3000, 3000)(random); };
    for (int c = 0; c < 300; ++c) {
        EffectChannel ch{};
        ch.enabled = true;
        ch.sampleCount = any(1, 3000);
        ch.mainWave = BasicWaveforms[any(0, 5)];
        ch.pitchWave = BasicWaveforms[any(0, 5)];
        ch.volumeWave = BasicWaveforms[any(0, 5)];
        ch.mainFrequency = frequency();
        ch.pitchFrequency = frequency();
        ch.volumeFrequency = frequency();
        ch.mainAmplitude = any(-200, 200);
        ch.pitchDepth = any(-9000, 9000);
        ch.volumeDepth = any(-100, 100);
        bool far = c % 3 == 0;
        ch.mainOffset = far ? any(-2147483647, 2147483647) : any(-300, 300);
        ch.pitchOffset = far ? any(-2147483647, 2147483647) : any(-300, 300);
        ch.volumeOffset = any(-300, 300);
        ch.envelopeStart = any(-5000, 5000);
        ch.envelopeX1 = any(0, 256), ch.envelopeY1 = any(-5000, 5000);
        ch.envelopeX2 = any(0, 256), ch.envelopeY2 = any(-5000, 5000);
        ch.envelopeX3 = any(0, 256), ch.envelopeY3 = any(-5000, 5000);
        ASSERT_EQ(synthesizeChannel(ch), synthesizeChannelWithoutSse3(ch)) << "channel " << c;
    }
}

}  // namespace
