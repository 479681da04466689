// The length of a finite playback worked out beforehand must be exactly the ticks the loop
// plays: a table of songs and limits, each played through the loop and counted.
#include "playback/render_length.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "instruments/instruments.h"
#include "playback/sequencer.h"
#include "support/render_song.h"
#include "support/song_builder.h"

namespace {

struct RenderLengthTest : ::testing::Test {};

// Waveform 0 a constant 40, drum slot 0 3000 samples of 100.
std::shared_ptr<const Instruments> testInstruments() {
    auto instruments = std::make_shared<Instruments>();
    std::fill(instruments->waveforms, instruments->waveforms + WaveformLength, int16_t{40});
    instruments->drums[0].assign(3000, 100);
    return instruments;
}

int64_t predicted(const SongBuilder& b, int64_t ticks, int64_t loops) {
    Song song{};
    loadBuiltSong(b, song);
    return playbackTicks(song, *testInstruments(), samplesPerTickFor(song.wait, 48000), 1.0 / 48000,
                         ticks, loops);
}

int64_t played(const SongBuilder& b, int64_t ticks, int64_t loops) {
    Song song{};
    loadBuiltSong(b, song);
    int32_t frames = samplesPerTickFor(song.wait, 48000);
    std::vector<float> samples = renderSong(song, RenderLimits{ticks, loops}, testInstruments());
    return static_cast<int64_t>(samples.size() / (2 * static_cast<size_t>(frames)));
}

TEST_F(RenderLengthTest, IsTheNumberOfTicksTheLoopPlays) {
    struct Case {
        const char* what;
        uint32_t loopStart, loopEnd;
        int64_t ticks, loops;
        bool longNote;  // a melodic note of 40 ticks from tick 3, besides the short ones
    } cases[] = {
        {"once to the loop end", 2, 9, -1, 1, false},
        {"three passes", 2, 9, -1, 3, false},
        {"ticks first", 2, 9, 11, 3, false},
        {"loops first", 2, 9, 100, 2, false},
        {"ticks alone", 2, 9, 17, 0, false},
        {"loop end 0: the jump before tick 0 is no pass", 0xFFFFFFFB, 0, -1, 2, false},
        {"loop start at the loop end: plays on until silent", 9, 9, -1, 3, false},
        {"loop start past the loop end, a long note", 12, 5, -1, 2, true},
        {"negative loop end: until the last note ends", 0, 0xFFFFFFF0, -1, 1, true},
        {"negative loop end with ticks", 0, 0xFFFFFFF0, 30, 1, true},
        {"loop end 0 and loop start 0", 0, 0, -1, 5, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SongBuilder b;
        b.wait(2).loop(c.loopStart, c.loopEnd);
        b.track(0).instrument(0).note(1, 46, 2, 100).note(6, 40, 1, 100);
        b.track(8).instrument(0).note(4, 65, 1, 100);  // 3265 frames: sounds to tick 38
        if (c.longNote) b.track(1).note(3, 30, 40, 100);
        EXPECT_EQ(predicted(b, c.ticks, c.loops), played(b, c.ticks, c.loops));
    }
}

TEST_F(RenderLengthTest, PassesOverLongQuietStretchesAtOnce) {
    // Notes a million ticks apart, a loop end two million ticks in: counted, not played.
    SongBuilder b;
    b.wait(100).loop(1000000, 2000000);
    b.track(0).note(0, 46, 3, 100).note(1500000, 46, 3, 100);
    EXPECT_EQ(predicted(b, -1, 1), 2000000);
    EXPECT_EQ(predicted(b, -1, 4), 5000000);
    EXPECT_EQ(predicted(b, 7, 4), 7);

    SongBuilder ends;  // no loop to come: the last note's end, far in
    ends.wait(100).loop(0, 0xFFFFFFFF);
    ends.track(0).note(0, 46, 1, 100).note(3000000, 46, 250, 100);
    EXPECT_EQ(predicted(ends, -1, 1), 3000250);
}

TEST_F(RenderLengthTest, WithoutALoopLimitItIsTheTickLimitOrEndless) {
    SongBuilder b;
    b.wait(100).loop(0, 10);
    EXPECT_EQ(predicted(b, 25, 0), 25);
    EXPECT_EQ(predicted(b, -1, 0), -1);
}

}  // namespace
