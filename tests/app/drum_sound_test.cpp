// A drum note end to end: an effect file in the data folder, synthesized at start-up and
// played by a drum track into the raw output.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/run_program.h"
#include "support/song_builder.h"
#include "support/temp_dir.h"

namespace {

// One channel of 500 samples, every one 10000: a full-scale square at frequency 0 under a
// flat envelope of 10000.
const char FlatEffect[] =
    "enabled: 1\n"
    "sample count: 500\n"
    "main wave (square): 4\n"
    "main frequency: 0\n"
    "main amplitude: 64\n"
    "main offset: 0\n"
    "pitch wave: 0\n"
    "pitch frequency: 0\n"
    "pitch depth: 0\n"
    "pitch offset: 0\n"
    "volume wave: 0\n"
    "volume frequency: 0\n"
    "volume depth: 0\n"
    "volume offset: 0\n"
    "envelope start: 10000\n"
    "x1: 256\n"
    "y1: 10000\n"
    "x2: 256\n"
    "y2: 10000\n"
    "x3: 256\n"
    "y3: 10000\n";

TEST(DrumSound, KeySixtyFiveOnAFiveHundredSampleSlotSoundsFor544Frames) {
    TempDir dir;
    std::filesystem::create_directory(dir.file("data"));
    writeFileBytes(dir.file("data/wavetable.dat"), std::vector<uint8_t>(25600, 0));
    for (const char* fx : {"fx97", "fx98", "fx99", "fx9a", "fx9b"})
        writeFileBytes(dir.file("data/") + fx + ".pxt", {});
    const std::string effect = FlatEffect;
    writeFileBytes(dir.file("data/fx96.pxt"), std::vector<uint8_t>(effect.begin(), effect.end()));

    SongBuilder song;
    song.wait(100).loop(0, 1);  // one tick of 4800 frames
    song.track(8).instrument(12).note(0, 65, 1, 200, 6);  // instrument 12 is slot 0
    song.writeTo(dir.file("drum.song"));

    ProgramResult r = runTickplay({"--output", "-", "--ticks", "1", "drum.song"}, dir.path);
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    ASSERT_EQ(r.out.size(), 4800u * 2 * sizeof(float));
    std::vector<float> frames(4800 * 2);
    std::memcpy(frames.data(), r.out.data(), r.out.size());

    // The step is 65 * 678.46 / 48000 = 0.91875 source samples a frame, so 500 samples last
    // 544 frames; the first frame of a note is silent. Both sides get 6 * 200 * 4e-6 of 10000.
    EXPECT_EQ(frames[0], 0.0f);
    EXPECT_EQ(frames[1], 0.0f);
    for (int i = 1; i < 544; ++i) {
        ASSERT_NEAR(frames[2 * i], 48.0f, 0.5f) << "frame " << i;
        ASSERT_EQ(frames[2 * i + 1], frames[2 * i]) << "frame " << i;
    }
    for (int i = 544; i < 4800; ++i) {
        ASSERT_EQ(frames[2 * i], 0.0f) << "frame " << i;
        ASSERT_EQ(frames[2 * i + 1], 0.0f) << "frame " << i;
    }
}

}  // namespace
