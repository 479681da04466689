// De-click on each track of the bundled demo rendered alone: at every note edge (a replaced
// note, a note that runs out, a volume or pan change) the sample-to-sample step stays within
// the track's own largest step near the edge, a drum hit or a note after silence keeps its
// attack exactly, and every frame away from the edges is exactly the frame without de-click.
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

// The edges of a track in a play from tick 0 to the first jump back (--loops 1), found by the
// sequencer's own note starts: a note that starts or is replaced, runs out, or changes volume
// or pan while it sounds. An attack is a drum hit or a note after silence (nothing of the
// track sounds, not even a fading voice), which de-click leaves as it is; a hit that cuts the
// one before it is an edge (the old hit fades out under it).
struct Edge {
    int64_t frame;
    bool attack;
};

std::vector<Edge> noteEdges(const Song& song, int t) {
    const Track& trackData = song.tracks[t];
    Voice track;
    const int32_t frames = samplesPerTickFor(song.wait, 48000);
    std::vector<Edge> edges;
    int64_t fadingUntil = -1;  // the frame where the track's last fading voice is over
    for (int32_t tick = 0; tick < song.loopEnd; ++tick) {
        int64_t at = static_cast<int64_t>(tick) * frames;
        if (const NoteEvent* event = findEvent(trackData, tick)) {
            bool sounding = track.remaining > 0;
            bool steps = (event->volume != NoChange && event->volume * 4e-6 != track.gain) ||
                         (event->pan != NoChange && event->pan != track.pan);
            if (event->key != NoChange) {
                bool attack = !sounding && at >= fadingUntil;
                edges.push_back({at, attack});
            } else if (sounding && steps) {
                edges.push_back({at, false});
            }
            if (sounding && (event->key != NoChange || steps))
                fadingUntil = at + (isMelodicTrack(t) ? Ramp : std::min(Ramp, track.remaining));
            applyEvent(track, trackData, t, *event, *bundledInstruments(), frames, 1.0 / 48000);
        }
        int32_t count = std::min(frames, track.remaining);
        if (track.remaining > 0 && track.remaining <= frames) {
            edges.push_back({at + count, false});
            if (isMelodicTrack(t)) fadingUntil = at + count + Ramp;
        }
        track.remaining -= count;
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

// Each track of the demo alone, with and without de-click: every edge (a note that starts,
// is replaced or runs out, a volume or pan change) is smooth, a drum hit and a note after
// silence keep their attack, and every frame away from the edges is exactly as without.
TEST(Declick, EdgesAreSmoothAttacksStayAndTheRestIsUnchanged) {
    Song demo{};
    std::string path = sourcePath("songs/demo.song");
    ASSERT_TRUE(loadSongFile(demo, path.c_str()));

    int edgesSeen = 0, clicksWithout = 0, attacks = 0;
    float steepestWith = 0, steepestWithout = 0;
    for (int t = 0; t < TrackCount; ++t) {
        SCOPED_TRACE("track " + std::to_string(t));
        Song solo = demo;
        for (int other = 0; other < TrackCount; ++other)
            if (other != t) solo.tracks[other].events.clear();
        std::vector<Edge> edges = noteEdges(solo, t);
        std::vector<float> plain = renderSong(solo, RenderLimits{-1, 1});
        RenderLimits declicked{-1, 1};
        declicked.declickFrames = Ramp;
        std::vector<float> smooth = renderSong(solo, declicked);
        ASSERT_EQ(plain.size(), smooth.size());

        std::set<int64_t> nearEdge;
        for (const Edge& e : edges)
            for (int64_t f = e.frame; f < e.frame + Ramp; ++f) nearEdge.insert(f);
        const int64_t frames = static_cast<int64_t>(plain.size() / 2);
        int64_t changedAway = 0;
        for (int64_t f = 0; f < frames; ++f)
            if (!nearEdge.count(f) &&
                (plain[2 * f] != smooth[2 * f] || plain[2 * f + 1] != smooth[2 * f + 1]))
                ++changedAway;
        EXPECT_EQ(changedAway, 0) << "frames away from the edges changed";

        for (const Edge& e : edges) {
            if (e.frame >= frames) continue;
            if (e.attack) {
                // A drum hit or a note after silence: its first 5 ms are the plain render's.
                ++attacks;
                int64_t end = std::min(frames, e.frame + Ramp);
                EXPECT_TRUE(std::equal(plain.begin() + 2 * e.frame, plain.begin() + 2 * end,
                                       smooth.begin() + 2 * e.frame))
                    << "the attack at frame " << e.frame << " changed";
                continue;
            }
            ++edgesSeen;
            for (int channel = 0; channel < 2; ++channel) {
                // The steps across the edge (into its frame and the two after it) against the
                // track's own largest step in the 10 ms around them (before the edge, and after
                // it both without de-click and with the old note fading on: a saw's reset can
                // be steeper there), 10% over for a reset that falls on the edge; at least a
                // step of 0.01 is allowed anywhere.
                float own = std::max({largestStep(plain, channel, e.frame - 240, e.frame),
                                      largestStep(plain, channel, e.frame + 3, e.frame + 243),
                                      largestStep(smooth, channel, e.frame + 3, e.frame + 243)});
                float atEdge = largestStep(smooth, channel, e.frame, e.frame + 3);
                float without = largestStep(plain, channel, e.frame, e.frame + 3);
                EXPECT_LE(atEdge, std::max(0.01f, own * 1.1f))
                    << "edge at frame " << e.frame << ", channel " << channel
                    << ": without de-click " << without;
                if (without > std::max(0.01f, own * 1.1f)) ++clicksWithout;
                if (own < 0.01f) {
                    steepestWith = std::max(steepestWith, atEdge);
                    steepestWithout = std::max(steepestWithout, without);
                }
            }
        }
    }
    std::printf("%d edges, %d attacks; where the 10 ms around an edge step less than 0.01, the "
                "steepest edge steps %.4f (%.4f without de-click)\n",
                edgesSeen, attacks, steepestWith, steepestWithout);
    EXPECT_GT(edgesSeen, 100);
    EXPECT_GT(attacks, 100);
    EXPECT_GT(clicksWithout, edgesSeen / 2) << "the measure finds the clicks without de-click";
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
