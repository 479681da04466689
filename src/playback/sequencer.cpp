// The playback loop, its steps and note starts. tick is a 32-bit counter that wraps as two's
// complement (counted in unsigned); elapsedSamples is 64-bit so the status time stays right
// for ever.
#include "playback/sequencer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>

#include "instruments/drum_bank.h"
#include "instruments/waveform_bank.h"
#include "output/output_ring.h"
#include "playback/seek.h"
#include "playback/parallel_mix.h"
#include "playback/voice_renderer.h"

namespace {

constexpr int32_t MaxRemaining = 2147483647;

// The loop end can be reached again: before any jump, when it lies ahead of tick 0; after a
// jump, when the loop start lies below it.
bool loopCanCome(const Song& song, bool jumped) {
    return jumped ? song.loopStart < song.loopEnd : song.loopEnd >= 0;
}

// Every track is silent and no event at this tick or later is left to apply.
bool songIsOver(const Song& song, int32_t tick, int32_t samplesPerTick) {
    for (const Track& track : song.tracks) {
        if (track.remaining > 0 && samplesPerTick > 0) return false;
        if (track.events.lower_bound(tick) != track.events.end()) return false;
    }
    return true;
}

int32_t nextTick(int32_t tick) { return static_cast<int32_t>(static_cast<uint32_t>(tick) + 1u); }

}  // namespace

int32_t samplesPerTickFor(int32_t wait, uint32_t sampleRate) {
    return static_cast<int32_t>(static_cast<int64_t>(wait) * sampleRate / 1000);
}

void startNote(Track& track, int index, const NoteEvent& event, int32_t samplesPerTick,
               double sampleDuration) {
    if (isMelodicTrack(index)) {
        double e = (event.key + 155.376 + track.fineTune * 0.001) * 0.08333333333333333;
        track.step = std::pow(2.0, e) * sampleDuration;
        track.phase = 0.0;
        track.source = WaveformBank + (track.instrument % WaveformCount) * WaveformLength;
        track.sourceLength = WaveformLength;
        if (track.shortNotes)
            track.remaining = static_cast<int32_t>(1024 / track.step);
        else  // a 32-bit product, wrapped as two's complement
            track.remaining = static_cast<int32_t>(static_cast<int64_t>(samplesPerTick) * event.length);
    } else {
        track.step = event.key * 678.4615384615385 * sampleDuration;
        track.phase = 0.0;
        const std::vector<int16_t>& slot = DrumBank[track.instrument % DrumSlotCount];
        track.source = slot.data();
        track.sourceLength = static_cast<int32_t>(slot.size());
        if (track.sourceLength < 1 || !(track.step > 0)) {
            track.remaining = 0;
        } else {
            double frames = track.sourceLength / track.step;
            track.remaining = frames >= 2147483648.0 ? MaxRemaining : static_cast<int32_t>(frames);
        }
    }
}

void applyEvent(Track& track, int index, const NoteEvent& event, int32_t samplesPerTick,
                double sampleDuration) {
    if (event.volume != NoChange) track.gain = event.volume * 4e-6;
    if (event.pan != NoChange) track.pan = event.pan;
    if (event.key != NoChange) startNote(track, index, event, samplesPerTick, sampleDuration);
}

void applyTickEvents(Song& song, int32_t tick, int32_t samplesPerTick, double sampleDuration,
                     DeclickState* declick) {
    for (int t = 0; t < TrackCount; ++t) {
        Track& track = song.tracks[t];
        if (const NoteEvent* event = findEvent(track, tick)) {
            if (declick) declickBeforeEvent(*declick, t, track, *event);
            applyEvent(track, t, *event, samplesPerTick, sampleDuration);
        }
    }
}

void mixFrames(Song& song, float* buffer, int32_t frameCount, VoiceRenderer renderer,
               DeclickState* declick, MixTeam* team, uint32_t silentTracks) {
    if (team && renderer == renderVoice) {
        mixFramesOnTeam(song, buffer, frameCount, *team, silentTracks, declick);
        return;
    }
    for (int t = 0; t < TrackCount; ++t) {
        Track& track = song.tracks[t];
        if (silentTracks & (1u << t)) {
            advanceTrack(track, frameCount);  // as rendered, but adding nothing
            continue;
        }
        int32_t count = std::min(frameCount, track.remaining);
        double phase = track.phase;
        int32_t before = track.remaining;
        if (count >= 1) renderer(track, buffer, count);
        track.remaining -= count;
        if (declick)
            declickAfterTrack(*declick, t, track, phase, before, count, buffer, frameCount, renderer);
    }
}

void mixTick(Song& song, int32_t tick, float* buffer, int32_t samplesPerTick,
             double sampleDuration, VoiceRenderer renderer, DeclickState* declick,
             MixTeam* team) {
    // Tracks are independent of each other until they add into the buffer, in track order.
    if (team && renderer == renderVoice && !declick) {
        mixTickOnTeam(song, tick, buffer, samplesPerTick, sampleDuration, *team);
        return;
    }
    applyTickEvents(song, tick, samplesPerTick, sampleDuration, declick);
    mixFrames(song, buffer, samplesPerTick, renderer, declick, team);
}

PlayState startPlayState(const Song& song, uint32_t sampleRate) {
    PlayState state;
    state.samplesPerTick = samplesPerTickFor(song.wait, sampleRate);
    state.sampleDuration = 1.0 / sampleRate;
    return state;
}

bool takeLoopJump(const Song& song, PlayState& state) {
    if (state.tick != song.loopEnd) return false;
    bool counted = state.ticksPlayed > 0;
    if (counted) ++state.loopsPlayed;
    state.tick = song.loopStart;
    state.jumped = true;
    return counted;
}

void finishTick(PlayState& state) {
    state.elapsedSamples += state.samplesPerTick - state.frameInTick;
    state.frameInTick = 0;
    state.tick = nextTick(state.tick);
    ++state.ticksPlayed;
}

bool enterTick(const Song& song, PlayState& state, const PlayOptions& options) {
    bool loopLimited = options.loopLimit > 0;
    if (loopLimited && state.loopsPlayed >= options.loopLimit) return false;
    if (options.tickLimit >= 0 && state.ticksPlayed - state.runStart >= options.tickLimit)
        return false;
    if (takeLoopJump(song, state) && loopLimited && state.loopsPlayed >= options.loopLimit)
        return false;
    return !(loopLimited && !loopCanCome(song, state.jumped) &&
             songIsOver(song, state.tick, state.samplesPerTick));
}

void writeStatusLine(const PlayState& state) {
    std::fprintf(stderr, "[%d (%g seconds)]   \r", state.tick,
                 static_cast<double>(state.elapsedSamples) * state.sampleDuration);
}

void mixPlayTick(Song& song, PlayState& state, TickBuffer& buffer, VoiceRenderer renderer,
                 DeclickState* declick, MixTeam* team) {
    if (state.samplesPerTick < 0) throw std::bad_alloc();
    int32_t frames = state.samplesPerTick - state.frameInTick;
    buffer.assign(2 * static_cast<size_t>(frames), 0.0f);
    if (state.frameInTick == 0)
        mixTick(song, state.tick, buffer.data(), state.samplesPerTick, state.sampleDuration,
                renderer, declick, team);
    else
        mixFrames(song, buffer.data(), frames, renderer, declick, team);
    finishTick(state);
}

namespace {

// The master gain, the figures of what goes out, then the queueing: every tick's mix takes
// this way to the ring. With gain 1 and no figures asked for, nothing touches the samples.
TickOutcome queueMix(const PlayOptions& options, TickBuffer& buffer) {
    if (options.gain != 1.0f) applyGain(buffer.data(), buffer.size(), options.gain);
    if (options.signal) measureSignal(buffer.data(), buffer.size(), *options.signal);
    queueOutput(buffer.data(), buffer.size() * sizeof(float));
    return outputFailure() ? TickOutcome::DeviceFailed : TickOutcome::Played;
}

// enterTick will end the playback before it looks at the loop jump: the jump is still due.
bool limitBeforeJump(const PlayState& state, const PlayOptions& options) {
    return (options.loopLimit > 0 && state.loopsPlayed >= options.loopLimit) ||
           (options.tickLimit >= 0 && state.ticksPlayed - state.runStart >= options.tickLimit);
}

}  // namespace

TickOutcome playTick(Song& song, PlayState& state, const PlayOptions& options, TickBuffer& buffer) {
    if (state.frameInTick == 0) {
        if (!enterTick(song, state, options)) return TickOutcome::LimitReached;
        if (options.statusLine) writeStatusLine(state);
    }
    mixPlayTick(song, state, buffer, options.renderer, options.declick, options.team);
    return queueMix(options, buffer);
}

TickOutcome playFadeTick(Song& song, PlayState& state, const PlayOptions& options,
                         TickBuffer& buffer, bool jumpDue) {
    if (state.fadeFrame >= options.fadeFrames) return TickOutcome::LimitReached;
    if (state.frameInTick == 0) {
        if (jumpDue) takeLoopJump(song, state);
        if (options.statusLine) writeStatusLine(state);
    }
    mixPlayTick(song, state, buffer, options.renderer, options.declick, options.team);
    int64_t left = options.fadeFrames - state.fadeFrame;
    int32_t frames = static_cast<int32_t>(std::min<int64_t>(buffer.size() / 2, left));
    applyFade(buffer.data(), frames, state.fadeFrame, options.fadeFrames);
    buffer.resize(2 * static_cast<size_t>(frames));
    state.fadeFrame += frames;
    TickOutcome outcome = queueMix(options, buffer);
    if (outcome == TickOutcome::Played && state.samplesPerTick == 0) state.fadeFrame = options.fadeFrames;
    return outcome;
}

PlayEnd playSongFrom(Song& song, PlayState& state, const PlayOptions& options) {
    if (!options.outputOpen && !openOutput(options.device, options.deviceName))
        return PlayEnd::OpenFailed;
    TickBuffer buffer;
    bool jumpDue = true;  // in the fade: the loop jump of the tick at hand is still to take
    for (;;) {
        if (options.stop && *options.stop) return PlayEnd::Interrupted;
        if (options.beforeTick && state.fadeFrame < 0 && state.frameInTick == 0)
            options.beforeTick(song, state, options.beforeTickContext);
        TickOutcome outcome;
        if (state.fadeFrame >= 0) {
            outcome = playFadeTick(song, state, options, buffer, jumpDue);
            jumpDue = true;
        } else {
            bool beforeJump = options.fadeFrames > 0 && limitBeforeJump(state, options);
            outcome = playTick(song, state, options, buffer);
            if (outcome == TickOutcome::LimitReached && options.fadeFrames > 0) {
                // The limit is where the fade begins: play on, the song looping as it would.
                state.fadeFrame = 0;
                jumpDue = beforeJump;
                continue;
            }
        }
        switch (outcome) {
            case TickOutcome::Played: break;
            case TickOutcome::LimitReached: return PlayEnd::LimitReached;
            case TickOutcome::DeviceFailed: return PlayEnd::DeviceFailed;
        }
    }
}

PlayEnd playSong(Song& song, uint32_t sampleRate, const PlayOptions& options) {
    PlayState state = startPlayState(song, sampleRate);
    return playSongFrom(song, state, options);
}
