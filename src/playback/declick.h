// De-click: instead of cutting a note to 0 within one sample, a note that ends or is replaced
// goes on as a second, fading voice of its track for a short ramp, and a melodic note that
// replaces a sounding one rises over the same ramp (a raised-cosine crossfade). A drum hit and
// a note after silence start at once, attack and all. A volume or pan change on a sounding
// note is the same crossfade between the note at its old and at its new level: a glide. It works through whatever VoiceRenderer the loop
// uses: the fading voice is a copy of the track rendered into a small scratch buffer and
// added times its ramp, and the rise is the first frames of the note rendered once more and
// added times (rise - 1). The track's own rendering is left whole, so every frame outside the
// ramps is exactly what it is without de-click. Off (no state) the mixer never comes here.
#pragma once

#include <cstdint>
#include <vector>

#include "playback/voice_renderer.h"
#include "playback/voice.h"
#include "song/song.h"

struct FadingVoice {
    Voice voice{};       // the track's note at the edge, playing on
    int32_t done = 0;    // frames of the ramp already added
    int32_t length = 0;  // frames of the ramp; done == length: no fading voice
    int32_t offset = 0;  // frame of the current tick where it starts (the note's end)
};

// The de-click's frames of a call, kept instead of added: a team of threads adds each range's
// part right after that range's frames of the track, so every frame's additions keep the
// order (and the bytes) of one thread. Each float of a run is added into the buffer as it is.
struct DeclickRun {
    int32_t track;
    int32_t first;  // the run covers frames first .. first + frames - 1 of the call's buffer
    int32_t frames;
    const float* terms;  // 2 * frames floats, interleaved as the buffer
};
struct DeclickRecord {
    static constexpr int MaxRuns = 3 * TrackCount;  // a rise and two fades per track
    bool on = false;
    const float* buffer = nullptr;  // the call's buffer, which the runs' frames count from
    DeclickRun runs[MaxRuns];
    int count = 0;
    std::vector<float> storage;  // the terms: MaxRuns * 2 * rampFrames floats
};

struct DeclickState {
    int32_t rampFrames = 0;                   // the ramp, in frames (MS * 48 at 48 kHz)
    FadingVoice fading[TrackCount];
    int32_t sinceStart[TrackCount] = {};      // frames the track's note has sounded
    std::vector<float> scratch;               // 2 * rampFrames floats
    DeclickRecord record;                     // off: declickAfterTrack adds into the buffer
};

// What of a de-click state carries from tick to tick: its fading voices and rises.
struct DeclickMoment {
    int32_t rampFrames = 0;
    FadingVoice fading[TrackCount];
    int32_t sinceStart[TrackCount] = {};
};
DeclickMoment momentOf(const DeclickState& state);
// Puts the moment into a state of the same ramp.
void restoreDeclick(const DeclickMoment& moment, DeclickState& state);

// Adds the recorded runs of `track` that fall in frames first .. end - 1 of the buffer.
void addDeclickRuns(const DeclickRecord& record, int track, float* buffer, int32_t first,
                    int32_t end);

// A state for a ramp of this many frames (at least 1).
DeclickState makeDeclick(int32_t rampFrames);

// The frames of a ramp of `milliseconds` at this rate.
int32_t declickFrames(double milliseconds, uint32_t sampleRate);

// Before the track's event of this tick is applied: a key event on a sounding note makes the
// note a fading voice from frame 0 of this tick (and, on a melodic track, starts the new
// note's rise); a volume or pan change on a sounding note starts a glide.
void declickBeforeEvent(DeclickState& state, int index, const Voice& track,
                        const NoteEvent& event);

// After the track rendered frameCount frames of this tick from phase `phase` (its remaining
// already counted down from `before`): adds the new note's rise and the fading voice into
// the buffer, and makes a melodic note that ran out in this tick a fading voice from the
// frame where it stopped. (A drum note ends with its sample: nothing is left to fade.)
void declickAfterTrack(DeclickState& state, int index, const Voice& track, double phase,
                       int32_t before, int32_t frameCount, float* buffer,
                       int32_t samplesPerTick, VoiceRenderer renderer);

// A voice replaced as a whole (a new song put in place) by `after`: the note `before` fades
// from the next frame on when it sounds (otherwise a fade of the track's in progress in
// `previous`, the state before the change, goes on), and the new note, picked up where it
// sounds, rises.
void declickReplacedVoice(DeclickState& state, const DeclickState& previous, int index,
                          const Voice& before, const Voice& after);
