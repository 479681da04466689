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

// The team's floats and voices (phase, remaining, level meter) against one thread's.
::testing::AssertionResult sameAsOneThread(const std::vector<float>& got,
                                           const std::vector<float>& expected,
                                           const Playback& shared, const Playback& alone) {
    if (got.size() != expected.size())
        return ::testing::AssertionFailure() << got.size() << " floats against " << expected.size();
    if (!got.empty() && std::memcmp(got.data(), expected.data(), got.size() * sizeof(float)) != 0)
        return ::testing::AssertionFailure() << "the floats differ";
    for (int t = 0; t < TrackCount; ++t) {
        const Voice &a = shared.voices[t], &b = alone.voices[t];
        if (a.phase != b.phase || a.remaining != b.remaining || a.peak != b.peak)
            return ::testing::AssertionFailure() << "track " << t << "'s voice differs";
    }
    return ::testing::AssertionSuccess();
}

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
            EXPECT_TRUE(sameAsOneThread(got, expected, shared, alone));
        }
    }
};

TEST_F(TeamMix, TheDenseSongMixesAsOnOneThread) {
    Song song;
    buildDenseSong(song);
    rendersAsOneThread(song, RenderLimits{60, 0});
}

// Rounds as long as the team makes them: the dense song's ticks of 4800 frames until the
// frames rendered ahead are at their most, and ticks of 4 ms (192 frames) until the ticks are,
// with the loop's jump back inside a round, de-clicked and with tracks muted.
TEST_F(TeamMix, LongRoundsMixAsOnOneThread) {
    Song dense;
    buildDenseSong(dense);
    rendersAsOneThread(dense, RenderLimits{200, 0});
    SongBuilder b;
    b.wait(4).loop(5, 150);
    for (int t = 0; t < TrackCount; ++t) {
        TrackBuilder& track = b.track(t).instrument(static_cast<uint8_t>(t < 8 ? 3 * t : t - 8));
        for (uint32_t at = static_cast<uint32_t>(t); at < 150; at += 7 + static_cast<uint32_t>(t % 5))
            track.note(at, static_cast<uint8_t>(30 + 11 * t + at % 40), static_cast<uint8_t>(1 + at % 3),
                       static_cast<uint8_t>(120 + at % 100), static_cast<uint8_t>(at % 13));
    }
    Song song;
    loadBuiltSong(b, song);
    for (const auto& [ramp, muted] : {std::pair{0, 0u}, {96, 0u}, {0, 0x8421u}, {300, 0x0300u}}) {
        SCOPED_TRACE(ramp);
        SCOPED_TRACE(muted);
        RenderLimits limits{500, 0};
        limits.declickFrames = ramp;
        limits.muteMask = muted;
        rendersAsOneThread(song, limits);
    }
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

// Ticks are rendered ahead from the events a straight play meets, with the de-click and the
// muted tracks; a tick that comes otherwise is rendered anew: the loop's jump back (taken as
// predicted), a track changed between ticks (a new song put in place, say), the de-click
// started afresh, a seek back, a track muted or heard again, ticks mixed in two parts, and a tick mixed into a buffer that
// already holds sound.
TEST_F(TeamMix, TicksThatComeOtherwiseThanRenderedAheadAreRenderedAnew) {
    SongBuilder b;
    b.wait(30).loop(3, 9);
    b.track(0).instrument(3).note(0, 40, 2, 200, 3).note(4, 70, 1, 90, 9).note(8, 20, 3);
    b.track(2).instrument(61).note(1, 120, 7, 150, 6);
    b.track(5).instrument(17).note(3, 60, 6, 200, 6);
    b.track(9).instrument(2).note(0, 30, 1, 180, 0).note(5, 90, 1, 120, 12);
    Song song;
    loadBuiltSong(b, song);
    const int32_t samplesPerTick = samplesPerTickFor(song.wait, 48000);
    // Ticks as a play loop gives them, with the changes made at the same points.
    auto play = [&](Playback& played, int32_t ramp) {
        std::vector<float> out;
        TickBuffer buffer(2 * static_cast<size_t>(samplesPerTick));
        int32_t tick = 0;
        for (int n = 0; n < 60; ++n) {
            if (tick == 9) tick = 3;  // the loop's jump
            if (n == 23) played.voices[5].gain *= 0.5;  // changed between ticks
            if (n == 30) {  // an event ahead removed
                auto edited = std::make_shared<Song>(*played.song);
                edited->tracks[0].events.erase(4);
                played.song = edited;
            }
            if (n == 36 && ramp > 0) apply(played, command::Declick{ramp});  // starts afresh
            if (n == 40) tick = 1;  // a seek back
            if (n == 45) apply(played, command::Mute{played.settings.muteMask ^ 0x0020u});
            std::fill(buffer.begin(), buffer.end(), n == 50 ? 0.25f : 0.0f);  // mixed into
            played.state.tick = tick;
            if (n % 7 == 6 || !played.team) {  // the events, then the frames (in two parts)
                int32_t part = n % 7 == 6 ? 100 : samplesPerTick;
                applyTickEvents(played);
                mixFrames(played, buffer.data(), part);
                mixFrames(played, buffer.data() + 2 * part, samplesPerTick - part);
            } else {  // a whole tick, which the team renders ahead from
                mixTickOnTeam(*played.song, *played.instruments, played.voices, tick,
                              buffer.data(), samplesPerTick, 1.0 / 48000, *played.team,
                              played.settings.muteMask, ramp > 0 ? &played.declick : nullptr);
            }
            out.insert(out.end(), buffer.begin(), buffer.end());
            ++tick;
        }
        return out;
    };
    // Plain, de-clicked (a ramp longer than a tick, and a short one) and with tracks muted.
    const struct {
        int32_t ramp;
        uint32_t muted;
    } cases[] = {{0, 0}, {2400, 0}, {96, 0x0024}, {0, 0x0201}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ramp);
        SCOPED_TRACE(c.muted);
        auto playbackFor = [&](int threads) {
            Playback p = playbackOf(song);
            if (c.ramp > 0) apply(p, command::Declick{c.ramp});
            apply(p, command::Mute{c.muted});
            apply(p, command::Threads{threads});
            return p;
        };
        Playback alone = playbackFor(1);
        std::vector<float> expected = play(alone, c.ramp);
        for (int threads : {2, 8}) {
            SCOPED_TRACE(threads);
            Playback shared = playbackFor(threads);
            ASSERT_TRUE(shared.team);
            std::vector<float> got = play(shared, c.ramp);
            EXPECT_TRUE(sameAsOneThread(got, expected, shared, alone));
        }
    }
}

// Muted tracks (the player's mute and solo) add nothing and run on, on a team as alone; the
// set changes from tick to tick, and some ticks are mixed in two parts.
TEST_F(TeamMix, SilentTracksMixAsOnOneThread) {
    Song dense;
    buildDenseSong(dense);
    const int32_t samplesPerTick = samplesPerTickFor(dense.wait, 48000);
    auto mix = [&](Playback& playback) {
        std::vector<float> out;
        TickBuffer buffer(2 * static_cast<size_t>(samplesPerTick));
        for (int32_t tick = 0; tick < 24; ++tick) {
            std::fill(buffer.begin(), buffer.end(), 0.0f);
            playback.state.tick = tick;
            applyTickEvents(playback);
            uint32_t silent = tick % 3 == 0 ? 0 : (0x9a5cu * static_cast<uint32_t>(tick)) & 0xffff;
            apply(playback, command::Mute{silent});
            int32_t part = tick % 2 ? samplesPerTick : 1000;
            mixFrames(playback, buffer.data(), part);
            mixFrames(playback, buffer.data() + 2 * part, samplesPerTick - part);
            out.insert(out.end(), buffer.begin(), buffer.end());
        }
        return out;
    };
    Playback alone = playbackOf(dense);
    std::vector<float> expected = mix(alone);
    Playback shared = playbackOf(dense);
    apply(shared, command::Threads{5});
    ASSERT_TRUE(shared.team);
    std::vector<float> got = mix(shared);
    EXPECT_TRUE(sameAsOneThread(got, expected, shared, alone));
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
