// Mixing on a team of threads gives the bytes of one thread: whole songs through the play
// loop, and the tracks' states after them, with teams of several sizes.
#include <gtest/gtest.h>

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
    // The song rendered by one thread, then by teams of 2, 3 and 8: the same floats, and the
    // same track states (and level meters) afterwards.
    void rendersAsOneThread(const Song& song, const RenderLimits& limits) {
        Playback alone = playbackOf(song);
        std::vector<float> expected = renderSongFrom(alone, limits);
        ASSERT_FALSE(expected.empty());
        for (int threads : {2, 3, 8}) {
            SCOPED_TRACE(threads);
            Playback shared = playbackOf(song);
            RenderLimits onTeam = limits;
            onTeam.threads = threads;
            std::vector<float> got = renderSongFrom(shared, onTeam);
            ASSERT_TRUE(shared.team);
            ASSERT_EQ(got.size(), expected.size());
            EXPECT_EQ(std::memcmp(got.data(), expected.data(), got.size() * sizeof(float)), 0);
            for (int t = 0; t < TrackCount; ++t) {
                EXPECT_EQ(shared.voices[t].phase, alone.voices[t].phase) << "track " << t;
                EXPECT_EQ(shared.voices[t].remaining, alone.voices[t].remaining) << "track " << t;
                EXPECT_EQ(shared.voices[t].peak, alone.voices[t].peak) << "track " << t;
            }
        }
    }
};

TEST_F(TeamMix, TheDenseSongMixesAsOnOneThread) {
    Song song;
    buildDenseSong(song);
    rendersAsOneThread(song, RenderLimits{60, 0});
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
