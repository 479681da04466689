// The tick sequencer's steps: where a playback is (PlayState), note starts, events, loop
// jumps and the limits, each tick jumping from the loop end back to the loop start when due.
// The playback (playback/playback.h) is built from these.
#pragma once

#include <cstdint>
#include <vector>

#include "instruments/instruments.h"
#include "playback/voice.h"
#include "song/song.h"

// One tick of interleaved stereo floats: element 2i left, 2i + 1 right.
using TickBuffer = std::vector<float>;

// Frames per tick: wait * sampleRate / 1000 with the product exact in 64 bits.
int32_t samplesPerTickFor(int32_t wait, uint32_t sampleRate);

// Starts the event's note of the track on its voice: step, phase, source, sourceLength,
// remaining and key, the source taken from the instruments.
void startNote(Voice& voice, const Track& track, int index, const NoteEvent& event,
               const Instruments& instruments, int32_t samplesPerTick, double sampleDuration);

// Applies volume, then pan, then key (which starts a note) unless they are NoChange.
void applyEvent(Voice& voice, const Track& track, int index, const NoteEvent& event,
                const Instruments& instruments, int32_t samplesPerTick, double sampleDuration);

// Where a playback is. Between ticks frameInTick is 0 and tick is the next tick to play, its
// jump back to the loop start not yet taken. A seek can leave a tick part played: then tick is
// that tick, its jump, its events and its status line are behind it, and frameInTick of its
// frames are played.
struct PlayState {
    int32_t samplesPerTick = 0;
    double sampleDuration = 0;
    int32_t tick = 0;            // wraps as two's complement
    int32_t frameInTick = 0;
    int64_t ticksPlayed = 0;     // whole ticks since the song's beginning, as --ticks counts them
    int64_t elapsedSamples = 0;  // frames since the song's beginning, a part-played tick's too
    int64_t loopsPlayed = 0;     // jumps back to the loop start after the first tick was played
    bool jumped = false;         // a jump back has been taken (one before tick 0 too)
    int64_t runStart = 0;        // ticksPlayed where this playback began: the tick limit counts from it
    int64_t fadeFrame = -1;      // frames of the fade-out played; -1: not fading
};

// The state at the song's beginning.
PlayState startPlayState(const Song& song, uint32_t sampleRate);

// At the start of a tick (frameInTick 0), the jump from the loop end back to the loop start
// when the tick is the loop end, counted in loopsPlayed when a tick was played before. True
// when it was counted.
bool takeLoopJump(const Song& song, PlayState& state);

// Moves on to the next tick once the current one is played to its end.
void finishTick(PlayState& state);

// The limits a playback ends at.
struct PlayLimits {
    int64_t tickLimit = -1;  // stop after this many ticks from runStart; negative: no limit
    // Stop when the tick is about to jump back to the loop start for this many-th time (a
    // jump before any tick was played does not count); 0: no limit. When the loop cannot
    // come (back), stop instead once every voice is silent with no event left to apply.
    int64_t loopLimit = 0;
};

// The start of a tick: the tick limit, the loop jump and the loop limit, and the end of a song
// whose loop cannot come. False when the playback ends here (the loop jump, when it ended
// there, is taken). A state already at or past the loop limit ends at once.
bool enterTick(const Song& song, const Voice voices[TrackCount], PlayState& state,
               const PlayLimits& limits);

// enterTick will end the playback before it looks at the loop jump: the jump is still due.
bool limitBeforeJump(const PlayState& state, const PlayLimits& limits);
