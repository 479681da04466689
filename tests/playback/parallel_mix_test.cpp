// Mixing on a team of threads gives the bytes of one thread: whole songs through the play
// loop, and the tracks' states after them, with teams of several sizes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "playback/parallel_mix.h"
#include "playback/sequencer.h"
#include "support/bundled_instruments.h"
#include "support/dense_song.h"
#include "support/render_song.h"
#include "support/song_builder.h"

namespace {

struct TeamMix : ::testing::Test {
    void SetUp() override { loadBundledInstruments(); }
    void TearDown() override { clearInstruments(); }

    // The song rendered by one thread, then by teams of 2, 3 and 8: the same floats, and the
    // same track states (and level meters) afterwards.
    void rendersAsOneThread(const Song& song, const RenderLimits& limits) {
        Song alone = song;
        std::vector<float> expected = renderSong(alone, limits);
        ASSERT_FALSE(expected.empty());
        for (int threads : {2, 3, 8}) {
            SCOPED_TRACE(threads);
            MixTeam* team = startMixTeam(threads);
            Song shared = song;
            RenderLimits onTeam = limits;
            onTeam.team = team;
            std::vector<float> got = renderSong(shared, onTeam);
            stopMixTeam(team);
            ASSERT_EQ(got.size(), expected.size());
            EXPECT_EQ(std::memcmp(got.data(), expected.data(), got.size() * sizeof(float)), 0);
            for (int t = 0; t < TrackCount; ++t) {
                EXPECT_EQ(shared.tracks[t].phase, alone.tracks[t].phase) << "track " << t;
                EXPECT_EQ(shared.tracks[t].remaining, alone.tracks[t].remaining) << "track " << t;
                EXPECT_EQ(shared.tracks[t].peak, alone.tracks[t].peak) << "track " << t;
            }
        }
    }
};

TEST_F(TeamMix, TheDenseSongMixesAsOnOneThread) {
    Song song;
    buildDenseSong(song);
    rendersAsOneThread(song, RenderLimits{60, 0});
}

// De-click ramps (every tick starts notes, so every tick has rises and fades, some longer
// than a range of the team) add in the same order as on one thread.
TEST_F(TeamMix, DeclickedSongsMixAsOnOneThread) {
    Song song;
    buildDenseSong(song);
    for (int32_t ramp : {1, 240, 960}) {
        SCOPED_TRACE(ramp);
        RenderLimits limits{30, 0};
        limits.declickFrames = ramp;
        rendersAsOneThread(song, limits);
    }
}

// Muted tracks (the player's mute and solo) add nothing and run on, on a team as alone; the
// set changes from tick to tick, and some ticks are mixed in two parts.
TEST_F(TeamMix, SilentTracksMixAsOnOneThread) {
    Song dense;
    buildDenseSong(dense);
    const int32_t samplesPerTick = samplesPerTickFor(dense.wait, 48000);
    auto mix = [&](Song& song, MixTeam* team) {
        std::vector<float> out;
        TickBuffer buffer(2 * static_cast<size_t>(samplesPerTick));
        for (int32_t tick = 0; tick < 24; ++tick) {
            std::fill(buffer.begin(), buffer.end(), 0.0f);
            applyTickEvents(song, tick, samplesPerTick, 1.0 / 48000);
            uint32_t silent = tick % 3 == 0 ? 0 : (0x9a5cu * static_cast<uint32_t>(tick)) & 0xffff;
            int32_t part = tick % 2 ? samplesPerTick : 1000;
            mixFrames(song, buffer.data(), part, renderVoice, nullptr, team, silent);
            mixFrames(song, buffer.data() + 2 * part, samplesPerTick - part, renderVoice,
                      nullptr, team, silent);
            out.insert(out.end(), buffer.begin(), buffer.end());
        }
        return out;
    };
    Song alone = dense;
    std::vector<float> expected = mix(alone, nullptr);
    MixTeam* team = startMixTeam(5);
    Song shared = dense;
    std::vector<float> got = mix(shared, team);
    stopMixTeam(team);
    ASSERT_EQ(got.size(), expected.size());
    EXPECT_EQ(std::memcmp(got.data(), expected.data(), got.size() * sizeof(float)), 0);
    for (int t = 0; t < TrackCount; ++t) {
        EXPECT_EQ(shared.tracks[t].phase, alone.tracks[t].phase) << "track " << t;
        EXPECT_EQ(shared.tracks[t].remaining, alone.tracks[t].remaining) << "track " << t;
        EXPECT_EQ(shared.tracks[t].peak, alone.tracks[t].peak) << "track " << t;
    }
}

// Ticks of 700 ms (33600 frames, several chunks of prepared frames), notes that end inside a
// chunk, a cut file's negative lengths, short notes, a drum window that wraps, silent tracks.
TEST_F(TeamMix, LongTicksAndOddNotesMixAsOnOneThread) {
    SongBuilder b;
    b.wait(700).loop(0, 12);
    b.track(0).instrument(3).note(0, 40, 2, 200, 3).note(5, 70, 1, 90, 9);
    b.track(1).instrument(50).shortNotes().note(0, 12, 1, 150, 6).note(3, 200, 1);
    b.track(4).instrument(22).note(1, 100, 12, 254, 13);
    b.track(8).instrument(0).note(0, 65, 1, 120, 6).note(2, 1, 1).note(6, 254, 1, 90, 0);
    b.track(12).instrument(5).note(0, 30, 1, 80, 12);
    std::vector<uint8_t> bytes = b.bytes();
    Song song, cut;
    loadBuiltSong(b, song);
    rendersAsOneThread(song, RenderLimits{12, 0});
    loadBuiltSong(b, cut, bytes.size() - 9);
    rendersAsOneThread(cut, RenderLimits{12, 0});
}

}  // namespace
