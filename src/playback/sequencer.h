// The tick sequencer: the playback loop. Each tick jumps from the loop end back to the loop
// start when due, writes the status line, applies each track's event, mixes tracks 0 to 15
// into a fresh buffer and queues it to the output ring.
#pragma once

#include <csignal>
#include <cstdint>
#include <vector>

#include "output/audio_device.h"
#include "playback/declick.h"
#include "playback/shaping.h"
#include "playback/voice_renderer.h"
#include "song/song.h"

struct MixTeam;  // playback/parallel_mix.h

// One tick of interleaved stereo floats: element 2i left, 2i + 1 right.
using TickBuffer = std::vector<float>;

struct PlayState;

struct PlayOptions {
    const AudioDevice* device = nullptr;  // null: there is no device, opening fails
    bool outputOpen = false;  // the output is open already (songs played one after another)
    const char* deviceName = nullptr;     // the device's own choice (a file path, a PCM)
    int64_t tickLimit = -1;  // stop after this many ticks from runStart; negative: no limit
    // Stop when the tick is about to jump back to the loop start for this many-th time (a
    // jump before any tick was played does not count); 0: no limit. When the loop cannot
    // come (back), stop instead once every track is silent with no event left to apply.
    int64_t loopLimit = 0;
    bool statusLine = true;  // write the status line on standard error every tick
    VoiceRenderer renderer = renderVoice;  // renderVoiceReference to check renderVoice against
    // Threads that render each tick's voices with renderVoice in parallel (the same bytes);
    // null: the calling thread alone.
    MixTeam* team = nullptr;

    // What the render options add; at these defaults nothing is done and no byte changes.
    float gain = 1.0f;                // master gain factor (gainFactor); 1: not applied
    int64_t fadeFrames = 0;           // past the limit, play on this many frames fading to 0
    DeclickState* declick = nullptr;  // de-click; null: off
    SignalStats* signal = nullptr;    // when set: the peak and overs of what is queued
    const volatile std::sig_atomic_t* stop = nullptr;  // non-zero: end at the tick boundary

    // Called at every tick boundary before the tick is played (not during the fade-out): a
    // live reload puts a new song and its state in place there. Null: nothing is called.
    void (*beforeTick)(Song& song, PlayState& state, void* context) = nullptr;
    void* beforeTickContext = nullptr;
};

enum class PlayEnd {
    LimitReached,  // a finite playback is over; the ring may still hold queued buffers
    OpenFailed,    // the output could not be opened (reported)
    DeviceFailed,  // the device failed for good (outputFailure says why)
    Interrupted,   // *options.stop was set: ended at a tick boundary
};

// Frames per tick: wait * sampleRate / 1000 with the product exact in 64 bits.
int32_t samplesPerTickFor(int32_t wait, uint32_t sampleRate);

// Starts the event's note on the track: step, phase, source, sourceLength and remaining.
void startNote(Track& track, int index, const NoteEvent& event, int32_t samplesPerTick,
               double sampleDuration);

// Applies volume, then pan, then key (which starts a note) unless they are NoChange.
void applyEvent(Track& track, int index, const NoteEvent& event, int32_t samplesPerTick,
                double sampleDuration);

// Steps 4 of a tick for every track, 0 to 15: apply the event at exactly this tick, render up
// to samplesPerTick frames of the sounding note into the buffer, count remaining down.
// With a de-click state, note edges are ramped (playback/declick.h); null leaves them as they are.
void mixTick(Song& song, int32_t tick, float* buffer, int32_t samplesPerTick,
             double sampleDuration, VoiceRenderer renderer = renderVoice,
             DeclickState* declick = nullptr, MixTeam* team = nullptr);

// Applies every track's event at exactly this tick (the first half of mixTick).
void applyTickEvents(Song& song, int32_t tick, int32_t samplesPerTick, double sampleDuration,
                     DeclickState* declick = nullptr);

// Renders the next frameCount frames of every track, 0 to 15, into the buffer without applying
// events, each track's note for at most its remaining frames, and counts remaining down (the
// second half of mixTick; a tick may be mixed in parts, with the same bytes).
// With a team (and renderVoice) the voices are rendered on its threads. The tracks whose bits are set in silentTracks (bit t: track t) add nothing: their
// notes run on exactly as if rendered (the player's mute and solo).
void mixFrames(Song& song, float* buffer, int32_t frameCount, VoiceRenderer renderer = renderVoice,
               DeclickState* declick = nullptr, MixTeam* team = nullptr,
               uint32_t silentTracks = 0);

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

// The state at the song's beginning. The tracks are left as they are (as loading leaves them).
PlayState startPlayState(const Song& song, uint32_t sampleRate);

// At the start of a tick (frameInTick 0), the jump from the loop end back to the loop start
// when the tick is the loop end, counted in loopsPlayed when a tick was played before. True
// when it was counted.
bool takeLoopJump(const Song& song, PlayState& state);

// Moves on to the next tick once the current one is played to its end.
void finishTick(PlayState& state);

// The start of a tick: the tick limit, the loop jump and the loop limit, and the end of a song
// whose loop cannot come. False when the playback ends here (the loop jump, when it ended
// there, is taken). A state already at or past the loop limit ends at once.
bool enterTick(const Song& song, PlayState& state, const PlayOptions& options);

// "[TICK (SECONDS seconds)]   \r" on standard error.
void writeStatusLine(const PlayState& state);

// Mixes the rest of the current tick (all of it when frameInTick is 0, its events applied
// first) into a fresh buffer, then moves the state on to the next tick. A negative
// samplesPerTick throws std::bad_alloc.
void mixPlayTick(Song& song, PlayState& state, TickBuffer& buffer,
                 VoiceRenderer renderer = renderVoice, DeclickState* declick = nullptr,
                 MixTeam* team = nullptr);

enum class TickOutcome {
    Played,        // the tick was queued
    LimitReached,  // the playback ends before this tick
    DeviceFailed,  // the device failed for good (outputFailure says why)
};

// One tick of a playback whose output is open: enterTick, the status line, mixPlayTick and
// the queueing to the output ring. A part-played tick skips straight to the mix.
TickOutcome playTick(Song& song, PlayState& state, const PlayOptions& options, TickBuffer& buffer);

// One tick of the fade-out past the limit: the loop jump when due, the status line, the mix,
// the gain and the falling level; the frames past the fade's end are not queued. LimitReached
// once the fade is over. `jumpDue`: the tick's loop jump is not yet taken.
TickOutcome playFadeTick(Song& song, PlayState& state, const PlayOptions& options,
                         TickBuffer& buffer, bool jumpDue);

// Opens the output and plays the song. Without limits it never returns unless the device
// fails. A negative samplesPerTick ends in std::bad_alloc after the first status line.
PlayEnd playSong(Song& song, uint32_t sampleRate, const PlayOptions& options);

// Opens the output and plays on from the state (a seek's, say) as playSong does from the
// beginning; the state is where the playback stopped.
PlayEnd playSongFrom(Song& song, PlayState& state, const PlayOptions& options);
