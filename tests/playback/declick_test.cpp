// De-click on each track of the bundled demo rendered alone: at every note edge (a start, a
// replaced note, a note that runs out) the sample-to-sample step stays within the track's
// own largest step near the edge, and every frame away from the edges is exactly the frame
// rendered without de-click.
#include "playback/declick.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>
#include <vector>

#include "playback/sequencer.h"
#include "song/song_source.h"
#include "support/bundled_instruments.h"
#include "support/render_song.h"
#include "support/run_program.h"

namespace {

constexpr int32_t Ramp = 240;  // 5 ms

// The frames where a note of the track starts, is replaced or runs out, in a play from tick 0
// to the first jump back (--loops 1), found by the sequencer's own note starts.
std::vector<int64_t> noteEdges(const Song& song, int t) {
    const Track& track = song.tracks[t];
    Voice voice;
    const int32_t frames = samplesPerTickFor(song.wait, 48000);
    std::vector<int64_t> edges;
    for (int32_t tick = 0; tick < song.loopEnd; ++tick) {
        int64_t at = static_cast<int64_t>(tick) * frames;
        if (const NoteEvent* event = findEvent(track, tick)) {
            if (event->key != NoChange) edges.push_back(at);
            applyEvent(voice, track, t, *event, *bundledInstruments(), frames, 1.0 / 48000);
        }
        int32_t count = std::min(frames, voice.remaining);
        if (voice.remaining > 0 && voice.remaining <= frames) edges.push_back(at + count);
        voice.remaining -= count;
    }
    return edges;
}

float largestStep(const std::vector<float>& s, int channel, int64_t from, int64_t to) {
    float largest = 0;
    int64_t frames = static_cast<int64_t>(s.size() / 2);
    for (int64_t f = std::max<int64_t>(from, 1); f < std::min(to, frames); ++f)
        largest = std::max(largest, std::fabs(s[2 * f + channel] - s[2 * (f - 1) + channel]));
    return largest;
}

TEST(Declick, NoteEdgesOfEachDemoTrackAreNoSteeperThanTheTrackAndTheRestIsUnchanged) {
    Song demo{};
    std::string path = sourcePath("songs/demo.song");
    ASSERT_TRUE(loadSongFile(demo, path.c_str()));

    int edgesSeen = 0, clicksWithout = 0;  // edges (and channels) checked, cut without de-click
    for (int t = 0; t < TrackCount; ++t) {
        SCOPED_TRACE("track " + std::to_string(t));
        Song solo = demo;
        for (int other = 0; other < TrackCount; ++other)
            if (other != t) solo.tracks[other].events.clear();
        std::vector<int64_t> edges = noteEdges(solo, t);
        std::vector<float> plain = renderSong(solo, RenderLimits{-1, 1});
        RenderLimits declicked{-1, 1};
        declicked.declickFrames = Ramp;
        std::vector<float> smooth = renderSong(solo, declicked);
        ASSERT_EQ(plain.size(), smooth.size());

        std::set<int64_t> nearEdge;
        for (int64_t e : edges)
            for (int64_t f = e; f < e + Ramp; ++f) nearEdge.insert(f);
        const int64_t frames = static_cast<int64_t>(plain.size() / 2);
        int64_t changedAway = 0;
        for (int64_t f = 0; f < frames; ++f)
            if (!nearEdge.count(f) &&
                (plain[2 * f] != smooth[2 * f] || plain[2 * f + 1] != smooth[2 * f + 1]))
                ++changedAway;
        EXPECT_EQ(changedAway, 0) << "frames away from the edges changed";

        for (int64_t e : edges) {
            if (e >= frames) continue;
            ++edgesSeen;
            for (int channel = 0; channel < 2; ++channel) {
                // The steps that cross the edge (into its frame and the two after it, where
                // a cut or a new note's silent first frame would be) against the track's own
                // largest step in the 10 ms around them: before the edge, and after it both
                // the notes as they sound without de-click and the old note fading on (its
                // continuation can be steeper than anything before the edge: a saw's reset).
                // A step of the old note's own that falls right on the edge is steeper than
                // its neighbours by a few percent (the band-limited reset is uneven): 10%.
                float own = std::max({largestStep(plain, channel, e - 240, e),
                                      largestStep(plain, channel, e + 3, e + 243),
                                      largestStep(smooth, channel, e + 3, e + 243)}) * 1.1f;
                float atEdge = largestStep(smooth, channel, e, e + 3);
                EXPECT_LE(atEdge, own)
                    << "edge at frame " << e << ", channel " << channel << ": without de-click "
                    << largestStep(plain, channel, e, e + 3);
                // The same measure finds the clicks of the render without de-click.
                if (largestStep(plain, channel, e, e + 3) > own) ++clicksWithout;
            }
        }
    }
    EXPECT_GT(edgesSeen, 100);
    EXPECT_GT(clicksWithout, edgesSeen / 2);
}

// --declick MS is this ramp: the program's stream is the in-process render's.
TEST(Declick, TheOptionGivesTheRampOfItsMilliseconds) {
    ProgramRun run;
    run.arguments = {"-q", "--declick", "5", "-t", "40", "-o", "-", "songs/demo.song"};
    run.workingDirectory = sourcePath("");
    ProgramResult r = runProgram(run);
    ASSERT_EQ(r.exitStatus, 0) << r.err;

    Song demo{};
    std::string path = sourcePath("songs/demo.song");
    ASSERT_TRUE(loadSongFile(demo, path.c_str()));
    RenderLimits limits{40, 0};
    limits.declickFrames = declickFrames(5, 48000);
    EXPECT_EQ(limits.declickFrames, Ramp);
    std::vector<float> samples = renderSong(demo, limits);
    ASSERT_EQ(r.out.size(), samples.size() * sizeof(float));
    EXPECT_EQ(std::memcmp(r.out.data(), samples.data(), r.out.size()), 0);
}

}  // namespace
