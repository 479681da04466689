// The program's one play loop: it pulls the playback's frames, measures what goes out, queues
// it to the output ring (a device, a file, the loudness meter) and writes the status line, and
// at each tick boundary it looks for a changed song file (--watch). A file render and a
// device play run it to the end (playToEnd); the terminal player runs it step by step between
// its keys and its view (playStep).
#pragma once

#include <csignal>
#include <cstdint>
#include <string>

#include "app/file_watch.h"
#include "output/output_ring.h"
#include "playback/render.h"
#include "playback/shaping.h"

enum class PlayEnd {
    LimitReached,  // a finite playback is over; the ring may still hold queued buffers
    OpenFailed,    // the output could not be opened (reported)
    DeviceFailed,  // the device failed for good (outputFailure says why)
    Interrupted,   // *stop was set: ended at a tick boundary
};

// --watch: when the song's file has changed and reads without a problem, the new song is put
// in place at the next tick boundary (command::ReplaceSong); a file that does not read is
// reported and the old song goes on.
struct LiveReload {
    FileWatch watch;
    bool inView = false;  // the terminal view shows `notice`; otherwise it goes to standard error
    std::string notice;   // what the last reload came to, one line
};

struct PlayLoop {
    OutputRing* ring = nullptr;        // where the frames are queued (its output open)
    bool statusLine = true;            // "[TICK (SECONDS seconds)]   \r" on standard error
    SignalStats* signal = nullptr;     // when set: the peak and overs of what is queued
    const volatile std::sig_atomic_t* stop = nullptr;  // non-zero: end at the tick boundary
    LiveReload* reload = nullptr;      // when set: looked at at every tick boundary
    int32_t maxPieceFrames = INT32_MAX;  // frames queued at most at a time (a tick at most)
    bool peaks = false;                // give each step's peak (for the level meters)
    TickBuffer buffer;
};

// What one step did.
struct Step {
    enum Kind { Queued, TickStarted, Ended, DeviceFailed, Interrupted } kind;
    int32_t frames = 0;       // queued (Queued)
    int64_t songFrame = 0;    // the first of them, in frames since the song's beginning
    int32_t tick = 0;         // the tick they are of
    int64_t loops = 0;        // the loops played then
    int64_t deviceStart = 0;  // the device frame they start at
    float peak = 0;           // the largest magnitude among them, when the loop asks for peaks
};

// One step: at a tick boundary the stop flag, then the live reload, then the tick's start
// (the status line); otherwise up to maxPieceFrames frames rendered, measured and queued.
Step playStep(PlayLoop& loop, Playback& playback);

// Steps to the end of the play (or for ever). The output must be open.
PlayEnd playToEnd(PlayLoop& loop, Playback& playback);

// "[TICK (SECONDS seconds)]   \r" on standard error.
void writeStatusLine(int32_t tick, int64_t elapsedSamples, double sampleDuration);

// The end of a finite play, once finishOutput has given `finished`: the device's failure (met
// during play, in the last buffers or in the drain) or finish's error reported in one line.
// Gives the exit status, 0 or 1.
int reportPlayEnd(OutputRing& ring, int32_t finished);
