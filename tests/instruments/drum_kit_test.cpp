// The bundled drum kit: each of the six effect files builds a slot of the length and level it
// was designed for, low drums low and cymbals high.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "instruments/data_files.h"
#include "instruments/drum_bank.h"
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
    std::string data = sourcePath("data");
    dataDirectory = data.c_str();
    buildDrumBank();
    dataDirectory = "data";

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

}  // namespace
