// The cost of seeking 10 minutes into a song: seekToTick (phases moved on a power-of-two range
// at a time) against the same ticks played with a renderer that only adds the step to the
// phase, once per frame, and whether both leave every track alike.
//   seek_bench [DATA-DIR [SONG]]   (defaults: the source tree's data/ and songs/demo.song)
#include <bit>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "instruments/data_files.h"
#include "instruments/drum_bank.h"
#include "instruments/waveform_bank.h"
#include "instruments/instruments.h"
#include "playback/render.h"
#include "playback/seek.h"
#include "playback/sequencer.h"
#include "song/song_file.h"
#include "support/dense_song.h"

namespace {

constexpr uint32_t SampleRate = 48000;
constexpr int64_t SeekMilliseconds = 10 * 60 * 1000;

double millisecondsSince(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since)
        .count();
}

// What a renderer does to the track, without the sound.
void addStepsOnly(Voice& track, float*, int32_t frameCount) {
    for (int32_t i = 0; i < frameCount; ++i) track.phase = track.phase + track.step;
}

// The instruments every playback here plays with, loaded at start-up.
std::shared_ptr<const Instruments> instruments;

Playback playbackOf(const Song& song) {
    return makePlayback(std::make_shared<const Song>(song), instruments, SampleRate);
}

// The seek done the slow way: every tick mixed with addStepsOnly into a scratch buffer.
void seekFrameByFrame(Playback& playback, int64_t ticks) {
    apply(playback, command::Renderer{addStepsOnly});
    PlayState& state = playback.state;
    TickBuffer buffer;
    while (state.ticksPlayed < ticks) {
        takeLoopJump(*playback.song, state);
        buffer.assign(2 * static_cast<size_t>(state.samplesPerTick), 0.0f);
        applyTickEvents(playback);
        mixFrames(playback, buffer.data(), state.samplesPerTick);
        finishTick(state);
    }
}

bool sameVoices(const Playback& a, const Playback& b) {
    for (int t = 0; t < TrackCount; ++t)
        if (std::bit_cast<uint64_t>(a.voices[t].phase) != std::bit_cast<uint64_t>(b.voices[t].phase) ||
            a.voices[t].remaining != b.voices[t].remaining)
            return false;
    return true;
}

// The dense song's 240 ticks written out 25 times over 6000 ticks with the loop end after
// them: 10 minutes with no pass to skip, every note replayed.
void buildLongDenseSong(Song& song) {
    buildDenseSong(song);
    for (Track& track : song.tracks) {
        std::vector<NoteEvent> pattern;
        for (const auto& entry : track.events) pattern.push_back(entry.second);
        for (int32_t copy = 1; copy < 25; ++copy)
            for (NoteEvent event : pattern) {
                event.position += copy * DenseSongTicks;
                insertEvent(track, event);
            }
    }
    song.loopEnd = 25 * DenseSongTicks;
}

// 2 s ticks, every track holding one note for 255 ticks at a time (drums at low keys, so
// that they too sound long): 16 phases moving all the time, through many ranges.
void buildLongNoteSong(Song& song) {
    song.wait = 2000;
    song.loopStart = 0;
    song.loopEnd = 1000;
    for (int t = 0; t < TrackCount; ++t) {
        Track& track = song.tracks[t];
        resetTrack(track, 211 * t, isMelodicTrack(t) ? 7 * t + 1 : 2 * (t % 5), false, 4);
        for (int32_t n = 0; n < 4; ++n) {
            int32_t key = isMelodicTrack(t) ? (31 * t + 67 * n) % 255 : 1 + (t + n) % 3;
            insertEvent(track, NoteEvent{255 * n, key, 255, 120 + 10 * t, t % 13});
        }
    }
}

// The fastest of five seeks to `ticks` ticks played.
double bestSeek(const Song& loaded, int64_t ticks) {
    Playback playback = playbackOf(loaded);
    double best = 0;
    for (int run = 0; run < 5; ++run) {
        auto start = std::chrono::steady_clock::now();
        seekToTick(playback, ticks);
        double ms = millisecondsSince(start);
        if (run == 0 || ms < best) best = ms;
    }
    return best;
}

void measure(const char* name, const Song& loaded) {
    int32_t samplesPerTick = samplesPerTickFor(loaded.wait, SampleRate);
    int64_t ticks = SeekMilliseconds / loaded.wait;
    double best = bestSeek(loaded, ticks);
    Playback fast = playbackOf(loaded);
    seekToTick(fast, ticks);
    Playback slow = playbackOf(loaded);
    auto start = std::chrono::steady_clock::now();
    seekFrameByFrame(slow, ticks);
    double slowMs = millisecondsSince(start);
    std::printf("%s: %lld ticks of %d ms (%lld frames)\n", name, static_cast<long long>(ticks),
                loaded.wait, static_cast<long long>(ticks * samplesPerTick));
    std::printf("  seek           %10.3f ms (best of 5)\n", best);
    std::printf("  frame by frame %10.3f ms, tracks %s\n", slowMs,
                sameVoices(fast, slow) ? "identical" : "DIFFERENT");
}

}  // namespace

int main(int argc, char** argv) {
    const char* songPath = argc > 2 ? argv[2] : TICKPLAY_SOURCE_DIR "/songs/demo.song";
    instruments = loadInstruments(argc > 1 ? argv[1] : TICKPLAY_SOURCE_DIR "/data");
    static Song demo, dense, longDense, longNotes;
    if (!loadSong(demo, songPath)) return 1;
    buildDenseSong(dense);
    buildLongDenseSong(longDense);
    buildLongNoteSong(longNotes);
    std::printf("seeking 10 minutes of song time\n");
    measure("dense song, 25 passes of its loop", dense);
    measure("dense song written out, no pass repeats", longDense);
    measure("long notes", longNotes);
    measure(songPath, demo);
    std::printf("seeking 999999999999 ticks (the most --start takes)\n");
    std::printf("  %s: %.3f ms (best of 5)\n", songPath, bestSeek(demo, 999999999999));
    return 0;
}
