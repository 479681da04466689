// The interactive player's loop, on the main thread. The song is rendered in chunks of at most
// one ring slot (4096 frames) while the ring has room; between chunks the loop reads keys and
// redraws. What is heard lags what is rendered by the queued buffers (up to 15 slots, 1.3 s)
// and the device's own buffer, so every chunk's view data (tick, notes, peaks) is kept by the
// device frame it starts at, and the view shows the chunk being heard.
//
// A change of sound (seek, mute, solo, gain; a pause on a device that cannot pause) drops the
// queued buffers, seeks the song exactly to the frame being heard (or the seek's target) and
// renders on from there, so it is heard as soon as the device has the first new chunk.
#include "app/device_choice.h"
#include "app/player.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <memory>
#include <new>

#include "output/output_ring.h"
#include "playback/declick.h"
#include "playback/seek.h"
#include "playback/shaping.h"
#include "view/draw.h"
#include "view/keys.h"
#include "view/player_view.h"
#include "view/terminal.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t SampleRate = 48000;
constexpr int32_t ChunkFrames = RingSlotBytes / 8;
constexpr int HistorySize = 64;   // chunks of view data kept: far more than can be queued
constexpr int MaxTicksPerStep = 64;  // ticks of no frames rendered before keys are read again
constexpr int MinGainDb = -40, MaxGainDb = 12;
constexpr auto RedrawInterval = std::chrono::milliseconds(33);  // at most 30 a second
constexpr int EscapeWaitMs = 30;  // a lone ESC byte is the Escape key after this long

// What the view shows of a chunk, kept until it is heard.
struct ChunkView {
    int64_t deviceStart = 0;  // the device frame of its first frame
    int64_t songFrame = 0;    // its first frame, in frames played since the song's beginning
    int32_t tick = 0;
    int64_t loops = 0;
    TrackRow tracks[TrackCount];
    float masterPeak = 0;
};

struct Player {
    Player(Song& s, const PlayState& st, const PlayOptions& o, int64_t start)
        : song(s), state(st), options(o), runStart(start) {}
    Song& song;
    PlayState state;
    PlayOptions options;
    int64_t runStart;  // where the tick limit counts from, whatever seeks happen
    int32_t declickRamp = 0;

    bool ended = false;         // the limits are reached: only what is queued is left
    bool paused = false;
    bool pausedInPlace = false;  // the device holds its queued sound, paused
    int64_t resumeFrame = -1;    // paused with the queue dropped: render from here on resume

    // The device frame anchorDevice is song frame anchorSong; rendering is contiguous since.
    int64_t anchorDevice = 0;
    int64_t anchorSong = 0;

    bool muted[TrackCount] = {};
    int solo = -1;
    int selected = 0;
    double gainDb = 0;
    bool clipped = false;

    ChunkView history[HistorySize];
    int64_t chunksMade = 0;
    TickBuffer buffer;
};

bool audible(const Player& p, int t) { return p.solo >= 0 ? t == p.solo : !p.muted[t]; }

// The key of the note a track plays, told from its step (the view's note column).
int soundingKey(const Track& track, bool melodic) {
    double rate = track.step * SampleRate;
    if (!(rate > 0)) return 0;
    if (!melodic) return static_cast<int>(std::lround(rate / 678.4615384615385));
    return static_cast<int>(std::lround(12 * std::log2(rate) - 155.376 - track.fineTune * 0.001));
}

TrackRow rowOf(const Track& track, int t) {
    TrackRow row;
    row.melodic = isMelodicTrack(t);
    row.instrument = track.instrument;
    row.sounding = track.remaining > 0 && track.source;
    row.key = soundingKey(track, row.melodic);
    row.volume = static_cast<int>(std::lround(track.gain / 4e-6));
    row.pan = track.pan;
    row.peak = track.peak;
    return row;
}

// The next chunk of the song: the rest of the current tick, at most ChunkFrames of it, muted
// tracks moved on without adding anything, the master gain applied after mixing. False when
// the limits end the play first.
bool renderChunk(Player& p) {
    Song& song = p.song;
    PlayState& s = p.state;
    for (int ticks = 0; ticks < MaxTicksPerStep; ++ticks) {
        if (s.frameInTick == 0) {
            if (p.options.beforeTick) p.options.beforeTick(song, s, p.options.beforeTickContext);
            if (!enterTick(song, s, p.options)) return false;
            applyTickEvents(song, s.tick, s.samplesPerTick, s.sampleDuration, p.options.declick);
        }
        if (s.samplesPerTick < 0) throw std::bad_alloc();
        int32_t frames = std::min(ChunkFrames, s.samplesPerTick - s.frameInTick);
        p.buffer.assign(2 * static_cast<size_t>(frames), 0.0f);
        ChunkView& view = p.history[p.chunksMade % HistorySize];
        view.deviceStart = outputFramesQueued();
        view.songFrame = s.elapsedSamples;
        view.tick = s.tick;
        view.loops = s.loopsPlayed;
        uint32_t silent = 0;
        for (int t = 0; t < TrackCount; ++t) {
            song.tracks[t].peak = 0;
            if (!audible(p, t)) silent |= 1u << t;
        }
        mixFrames(song, p.buffer.data(), frames, p.options.renderer, p.options.declick, nullptr,
                  silent);
        if (p.gainDb != 0) applyGain(p.buffer.data(), p.buffer.size(), gainFactor(p.gainDb));
        float peak = 0;
        for (float x : p.buffer) peak = std::max(peak, std::fabs(x));
        view.masterPeak = peak;
        for (int t = 0; t < TrackCount; ++t) view.tracks[t] = rowOf(song.tracks[t], t);

        if (s.frameInTick + frames == s.samplesPerTick) {
            finishTick(s);
        } else {
            s.frameInTick += frames;
            s.elapsedSamples += frames;
        }
        if (frames == 0) continue;  // a tick of no frames: on to the next
        ++p.chunksMade;
        queueOutput(p.buffer.data(), p.buffer.size() * sizeof(float));
        return true;
    }
    return true;
}

// The song frame being heard.
int64_t songFrameHeard(const Player& p) {
    if (p.resumeFrame >= 0) return p.resumeFrame;
    int64_t ahead = std::clamp<int64_t>(outputFrameHeard() - p.anchorDevice, 0,
                                        p.state.elapsedSamples - p.anchorSong);
    return p.anchorSong + ahead;
}

// The chunk being heard, or null before the first one.
const ChunkView* chunkHeard(const Player& p) {
    int64_t heard = outputFrameHeard();
    const ChunkView* found = nullptr;
    for (int64_t c = std::max<int64_t>(0, p.chunksMade - HistorySize); c < p.chunksMade; ++c) {
        const ChunkView& view = p.history[c % HistorySize];
        if (view.deviceStart > heard && found) break;
        found = &view;
    }
    return found;
}

// Drops what is queued and puts the song at `songFrame`; rendering goes on from there (at
// once, or when a pause ends).
void restartAt(Player& p, int64_t songFrame) {
    dropOutput();
    p.clipped = false;
    p.chunksMade = 0;
    if (p.paused) {
        p.pausedInPlace = false;
        p.resumeFrame = songFrame;
    }
    p.state = seekToFrame(p.song, SampleRate, songFrame);
    p.state.runStart = p.runStart;
    if (p.options.declick) *p.options.declick = makeDeclick(p.declickRamp);  // nothing fading
    p.ended = false;
    p.anchorDevice = outputFramesQueued();
    p.anchorSong = songFrame;
}

void togglePause(Player& p) {
    if (!p.paused) {
        p.paused = true;
        p.pausedInPlace = pauseOutput(true);
        if (!p.pausedInPlace) restartAt(p, songFrameHeard(p));
        return;
    }
    p.paused = false;
    pauseOutput(false);
    p.pausedInPlace = false;
    p.resumeFrame = -1;
}

int64_t loopFrames(const Song& song, const PlayState& s) {
    if (song.loopStart >= song.loopEnd) return 0;
    return static_cast<int64_t>(song.loopEnd - song.loopStart) * s.samplesPerTick;
}

// Carries out a command; false when it ends the play (status in `status`).
bool carryOut(Player& p, const Command& c, int& status) {
    int64_t heard = songFrameHeard(p);
    switch (c.kind) {
        case CommandKind::None: break;
        case CommandKind::Pause: togglePause(p); break;
        case CommandKind::Seek:
            restartAt(p, std::max<int64_t>(0, heard + int64_t{c.amount} * SampleRate));
            break;
        case CommandKind::SeekLoops:
            if (int64_t loop = loopFrames(p.song, p.state))
                restartAt(p, std::max<int64_t>(0, heard + c.amount * loop));
            break;
        case CommandKind::SeekStart: restartAt(p, 0); break;
        case CommandKind::Select:
            p.selected = (p.selected + c.amount + TrackCount) % TrackCount;
            break;
        case CommandKind::Mute:
            p.muted[p.selected] = !p.muted[p.selected];
            p.solo = -1;
            restartAt(p, heard);
            break;
        case CommandKind::Solo:
            p.solo = p.solo == p.selected ? -1 : p.selected;
            restartAt(p, heard);
            break;
        case CommandKind::AllOn:
            std::fill(std::begin(p.muted), std::end(p.muted), false);
            p.solo = -1;
            restartAt(p, heard);
            break;
        case CommandKind::Gain: {
            double gain = std::clamp(p.gainDb + c.amount, double{MinGainDb}, double{MaxGainDb});
            if (gain != p.gainDb) {
                p.gainDb = gain;
                restartAt(p, heard);
            }
            break;
        }
        case CommandKind::Quit: status = 0; return false;
        case CommandKind::Interrupt: status = 130; return false;
    }
    return true;
}

PlayerView viewOf(const Player& p, const PlayerSetup& setup) {
    PlayerView v;
    v.songName = setup.songName;
    v.deviceName = setup.deviceName;
    v.loopStart = p.song.loopStart;
    v.loopEnd = p.song.loopEnd;
    double tickSeconds = p.state.samplesPerTick * p.state.sampleDuration;
    v.passSeconds = p.song.loopEnd > 0 ? p.song.loopEnd * tickSeconds : 0;
    v.loopSeconds = loopFrames(p.song, p.state) * p.state.sampleDuration;
    v.paused = p.paused;
    v.gainDb = p.gainDb;
    v.selected = p.selected;
    v.clipped = p.clipped;
    if (setup.notice) v.notice = *setup.notice;
    int64_t heard = songFrameHeard(p);
    v.seconds = heard * p.state.sampleDuration;
    const ChunkView* chunk = p.resumeFrame >= 0 ? nullptr : chunkHeard(p);
    if (chunk) {
        v.tick = chunk->tick;
        v.loops = chunk->loops;
        v.masterPeak = p.paused ? 0 : chunk->masterPeak;
        for (int t = 0; t < TrackCount; ++t) {
            v.tracks[t] = chunk->tracks[t];
            if (p.paused) v.tracks[t].peak = 0;
        }
    } else {
        v.tick = p.state.tick;
        v.loops = p.state.loopsPlayed;
        for (int t = 0; t < TrackCount; ++t) v.tracks[t] = rowOf(p.song.tracks[t], t);
        for (TrackRow& row : v.tracks) row.peak = 0;
    }
    for (int t = 0; t < TrackCount; ++t) {
        v.tracks[t].muted = !audible(p, t);
        v.tracks[t].solo = p.solo == t;
    }
    return v;
}

}  // namespace

int playInteractive(Song& song, PlayState state, const PlayOptions& options,
                    const PlayerSetup& setup) {
    if (!openOutput(options.device, options.deviceName)) {
        suggestWithoutDevice(options.device);
        return 1;
    }
    if (!enterTerminal()) {
        // The terminal cannot be set up after all: play as a plain run would (which opens
        // the output anew).
        finishOutput();
        PlayOptions plain = options;
        plain.statusLine = true;
        if (setup.gainDecibels != 0) plain.gain = gainFactor(setup.gainDecibels);
        PlayEnd end = playSongFrom(song, state, plain);
        if (end == PlayEnd::DeviceFailed) std::fprintf(stderr, "tickplay: %s\n", outputFailure());
        if (end == PlayEnd::OpenFailed) {
            suggestWithoutDevice(plain.device);
            return 1;
        }
        return finishOutput() == 0 && end == PlayEnd::LimitReached ? 0 : 1;
    }

    auto owned = std::make_unique<Player>(song, state, options, state.runStart);
    Player& p = *owned;
    p.anchorSong = state.elapsedSamples;
    p.gainDb = setup.gainDecibels;
    p.declickRamp = setup.declickRamp;
    DeclickState declick;
    if (setup.declickRamp > 0) {
        declick = makeDeclick(setup.declickRamp);
        p.options.declick = &declick;
    }
    ScreenPainter painter;
    KeyDecoder decoder;
    Clock::time_point lastDraw;
    int status = 0;
    for (;;) {
        if (int signal = stopSignal()) {
            leaveTerminal();
            dieBySignal(signal);
        }
        if (const char* failure = outputFailure()) {
            leaveTerminal();
            std::fprintf(stderr, "tickplay: %s\n", failure);
            finishOutput();
            return 1;
        }
        // Fill the ring (at most its length at a time, so that ticks of no frames cannot
        // keep the keys waiting), then wait for a key: for ever while paused.
        for (uint32_t n = 0; n < RingSlotCount && !p.paused && !p.ended && outputHasRoom(); ++n)
            if (!renderChunk(p)) p.ended = true;
        if (p.ended && outputIdle()) break;

        if (p.paused || Clock::now() - lastDraw >= RedrawInterval) {
            int width, height;
            terminalSize(width, height);
            if (takeResize()) painter = ScreenPainter{};
            PlayerView view = viewOf(p, setup);
            p.clipped = p.clipped || view.masterPeak > 1.0f;
            view.clipped = p.clipped;
            writeTerminal(repaint(painter, viewLines(view, width), width, height));
            lastDraw = Clock::now();
        }
        int timeout = p.paused ? -1 : static_cast<int>(RedrawInterval.count());
        if (!decoder.pending.empty()) timeout = EscapeWaitMs;
        std::string bytes = readTerminal(timeout);
        std::vector<Key> keys = bytes.empty() && !decoder.pending.empty()
                                    ? finishPending(decoder)
                                    : decodeKeys(decoder, bytes);
        for (Key key : keys) {
            if (!carryOut(p, commandFor(key), status)) {
                dropOutput();  // quit at once: nothing more is heard
                leaveTerminal();
                return status;
            }
            lastDraw = Clock::time_point();  // show the change at once
        }
    }
    // The end of a finite play: the device plays out its last sound while the keys are still
    // raw (and are then dropped), so none typed meanwhile reaches the shell.
    int32_t finished = finishOutput();
    leaveTerminal();
    return reportPlayEnd(finished);
}
