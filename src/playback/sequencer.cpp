// The playback loop's steps and note starts. tick is a 32-bit counter that wraps as two's
// complement (counted in unsigned); elapsedSamples is 64-bit so the status time stays right
// for ever.
#include "playback/sequencer.h"

#include <cmath>

namespace {

constexpr int32_t MaxRemaining = 2147483647;

// The loop end can be reached again: before any jump, when it lies ahead of tick 0; after a
// jump, when the loop start lies below it.
bool loopCanCome(const Song& song, bool jumped) {
    // Counting up from loopStart, the tick meets loopEnd again only when loopEnd is higher. With
    // both at 8, the jump lands on 8, that tick plays, and 9 is already past the end.
    return jumped ? song.loopStart < song.loopEnd : song.loopEnd >= 0;
}

// Every voice is silent and no event at this tick or later is left to apply.
bool songIsOver(const Song& song, const Voice voices[TrackCount], int32_t tick,
                int32_t samplesPerTick) {
    for (int t = 0; t < TrackCount; ++t) {
        // With no frames in a tick, remaining could not count down, so such a voice must not hold
        // the song open.
        if (voices[t].remaining > 0 && samplesPerTick > 0) return false;
        if (song.tracks[t].events.lower_bound(tick) != song.tracks[t].events.end()) return false;
    }
    return true;
}

// Signed overflow would be undefined, so the addition is done in unsigned: INT32_MAX is followed
// by INT32_MIN.
int32_t nextTick(int32_t tick) { return static_cast<int32_t>(static_cast<uint32_t>(tick) + 1u); }

}  // namespace

int32_t samplesPerTickFor(int32_t wait, uint32_t sampleRate) {
    // The division drops the fraction: a wait of 3 at 44100 Hz gives 132 frames, not 132.3.
    return static_cast<int32_t>(static_cast<int64_t>(wait) * sampleRate / 1000);
}

void startNote(Voice& voice, const Track& track, int index, const NoteEvent& event,
               const Instruments& instruments, int32_t samplesPerTick, double sampleDuration) {
    voice.key = event.key;
    if (isMelodicTrack(index)) {
        // The last factor is 1/12, so 12 keys up doubles the step, and a fineTune of 1000 equals
        // one key.
        double e = (event.key + 155.376 + track.fineTune * 0.001) * 0.08333333333333333;
        voice.step = std::pow(2.0, e) * sampleDuration;
        voice.phase = 0.0;
        voice.source = instruments.waveforms + (track.instrument % WaveformCount) * WaveformLength;
        voice.sourceLength = WaveformLength;
        // Short notes ignore event.length and last until the phase has moved on by about 1024: a
        // step of 0.5 gives 2048 frames.
        if (track.shortNotes)
            voice.remaining = static_cast<int32_t>(1024 / voice.step);
        else  // a 32-bit product, wrapped as two's complement
            voice.remaining = static_cast<int32_t>(static_cast<int64_t>(samplesPerTick) * event.length);
    } else {
        voice.step = event.key * 678.4615384615385 * sampleDuration;
        voice.phase = 0.0;
        const std::vector<int16_t>& slot = instruments.drums[track.instrument % DrumSlotCount];
        voice.source = slot.data();
        voice.sourceLength = static_cast<int32_t>(slot.size());
        // An empty slot or a step of 0 (key 0) starts a silent note. The negated test also catches
        // NaN, and the division below never sees a zero step.
        if (voice.sourceLength < 1 || !(voice.step > 0)) {
            voice.remaining = 0;
        } else {
            double frames = voice.sourceLength / voice.step;
            // Converting a double beyond the int32_t range is undefined, so very slow steps are
            // capped first.
            voice.remaining = frames >= 2147483648.0 ? MaxRemaining : static_cast<int32_t>(frames);
        }
    }
}

void applyEvent(Voice& voice, const Track& track, int index, const NoteEvent& event,
                const Instruments& instruments, int32_t samplesPerTick, double sampleDuration) {
    if (event.volume != NoChange) voice.gain = event.volume * 4e-6;
    if (event.pan != NoChange) voice.pan = event.pan;
    if (event.key != NoChange)
        startNote(voice, track, index, event, instruments, samplesPerTick, sampleDuration);
}

PlayState startPlayState(const Song& song, uint32_t sampleRate) {
    PlayState state;
    state.samplesPerTick = samplesPerTickFor(song.wait, sampleRate);
    state.sampleDuration = 1.0 / sampleRate;
    return state;
}

bool takeLoopJump(const Song& song, PlayState& state) {
    if (state.tick != song.loopEnd) return false;
    // A loopEnd of 0 jumps before anything has played: jumped is set, which changes what
    // loopCanCome answers, but no loop is counted.
    bool counted = state.ticksPlayed > 0;
    if (counted) ++state.loopsPlayed;
    state.tick = song.loopStart;
    state.jumped = true;
    return counted;
}

void finishTick(PlayState& state) {
    // A seek has already added the frames it played: at 240 frames per tick and frameInTick 100,
    // only 140 are added.
    state.elapsedSamples += state.samplesPerTick - state.frameInTick;
    state.frameInTick = 0;
    state.tick = nextTick(state.tick);
    ++state.ticksPlayed;
}

bool enterTick(const Song& song, const Voice voices[TrackCount], PlayState& state,
               const PlayLimits& limits) {
    bool loopLimited = limits.loopLimit > 0;
    // This test and the next come before the jump, so ending here leaves the state untouched.
    // limitBeforeJump repeats both and must change with them.
    if (loopLimited && state.loopsPlayed >= limits.loopLimit) return false;
    if (limits.tickLimit >= 0 && state.ticksPlayed - state.runStart >= limits.tickLimit)
        return false;
    // With a loopLimit of 1, the first counted jump ends the playback before the tick at loopStart
    // sounds.
    if (takeLoopJump(song, state) && loopLimited && state.loopsPlayed >= limits.loopLimit)
        return false;
    // Tested after the jump, since jumped and tick decide it. Without a loop limit, a silent song
    // plays on.
    return !(loopLimited && !loopCanCome(song, state.jumped) &&
             songIsOver(song, voices, state.tick, state.samplesPerTick));
}

bool limitBeforeJump(const PlayState& state, const PlayLimits& limits) {
    return (limits.loopLimit > 0 && state.loopsPlayed >= limits.loopLimit) ||
           (limits.tickLimit >= 0 && state.ticksPlayed - state.runStart >= limits.tickLimit);
}
