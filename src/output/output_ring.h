// The output ring: 16 device buffers of 32768 bytes in one block, queued to the device in
// order. One slot is always kept free, so at most 15 buffers are queued; while they are,
// queueOutput waits in 1 ms sleeps, which paces the whole program to the device.
//
// The stall guard: while buffers are queued and the device completes none of them for longer
// than the queued sound lasts plus StallMarginMilliseconds, the device has stalled; the ring's
// waits give up and outputFailure says "audio device stalled for N s". The clock starts again
// whenever a buffer completes, whenever work is queued to an idle device, and while the stall
// clock is held (the player is paused: a paused device completes nothing, rightly).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "output/audio_device.h"

constexpr uint32_t RingSlotCount = 16;
constexpr uint32_t RingSlotBytes = 32768;
constexpr uint32_t RingBytesPerSecond = 384000;  // 48000 frames of 2 floats

// The ring is a value of its user (the program keeps one for its run): every function takes
// it, and the device's completion callback finds it through the instance value given at open.
struct OutputRing {
    const AudioDevice* backend = nullptr;  // the device functions in use; null once finished
    void* device = nullptr;                // the open device
    // What the ring's user gives the device it opens, the device's own kind of record (the
    // file writers' FileTags, the loudness meter's LoudnessFigures to fill); null: none. A
    // device finds it through the instance value of its open: the ring.
    void* deviceContext = nullptr;
    std::vector<char> bufferBlock;  // RingSlotCount * RingSlotBytes; allocated at the first open
    BufferHeader headers[RingSlotCount] = {};
    uint32_t writeIndex = 0;                   // slot to fill next; main thread only
    std::atomic<uint32_t> completedIndex{0};   // buffers finished, mod 16; written by onOutputDone
    int64_t framesQueued = 0;  // frames the device accepted since open, less those dropped unheard
    bool paused = false;       // pauseOutput(true) paused the device in place; main thread only

    // The stall guard; main thread only but for stallClockHeld.
    int64_t (*clock)() = nullptr;       // milliseconds of a steady clock; tests may set their own
    uint32_t seenCompleted = 0;         // completedIndex when the clock last started
    int64_t progressMilliseconds = 0;   // when it last started
    std::atomic<bool> stallClockHeld{false};
    std::atomic<uint32_t> stallClockLetGo{0};  // times it was let go; each starts the clock again
    uint32_t seenLetGo = 0;
    bool stalled = false;

    // Why the output failed for good, copied here so that it outlives the device; empty while
    // it works.
    char failure[256] = {};
};

// Main thread. Opens the device (name: the backend's choice of device or file, may be null)
// for 48000 Hz stereo 32-bit float and sets up the ring. On failure writes
// "ao_win32: format not supported" or "ao_win32: unable to open wave mapper device" (also
// when there is no device at all) and returns false.
bool openOutput(OutputRing& ring, const AudioDevice* backend, const char* name);

// Main thread. Copies the bytes into the ring, a new slot for each call, in chunks of at most
// 32768 bytes, waiting while only the free slot is left; then flushes standard error. Once the
// device has stalled it queues nothing more.
void queueOutput(OutputRing& ring, const void* samples, size_t byteCount);

// Audio thread: the device's completion callback. Counts WomDone; ignores other messages.
// The ring's device context, for a device's open, from the instance value it was given.
inline void* deviceContextOf(uintptr_t instance) {
    return reinterpret_cast<const OutputRing*>(instance)->deviceContext;
}

void onOutputDone(void* device, uint32_t message, uintptr_t instance, uintptr_t param1,
                  uintptr_t param2);

// Main thread. Waits until the device has completed every queued buffer, or has stalled.
void waitForOutput(OutputRing& ring);

// Any thread. While held (the player is paused), the stall guard counts no time; letting go
// starts its clock afresh.
void holdStallClock(OutputRing& ring, bool held);

// Main thread, at the end of a playback: waits for every queued buffer (unless the device has
// stalled), lets the device drain, then has it finish (play or write out the rest and release
// itself). Returns finish's result; outputFailure then still tells whether the device failed
// on the way.
int32_t finishOutput(OutputRing& ring);

// Main thread. Null while the device works, else why it failed for good (it stalled, or the
// device's own failure).
const char* outputFailure(OutputRing& ring);

// For the interactive player, main thread. The ring holds at most 15 queued buffers, so a
// change of sound must not wait behind them: dropOutput discards them (and what the device
// holds), and the caller renders again from the frame being heard. Frames are counted in
// the device's stream from open: what it accepted less what it dropped unheard.

// A queueOutput of at most RingSlotBytes would not wait.
bool outputHasRoom(OutputRing& ring);
// The device has completed every queued buffer (waitForOutput would not wait).
bool outputIdle(OutputRing& ring);
// The frame at which the next queued buffer will be heard.
int64_t outputFramesQueued(OutputRing& ring);
// The frame being heard now: the device's own count where it keeps one (ALSA: the frames
// written less its delay), else the frames of every completed buffer.
int64_t outputFrameHeard(OutputRing& ring);
// Discards every queued buffer not yet heard (on a device that cannot, waits for them); on
// return the next queued frame is heard right after outputFrameHeard().
void dropOutput(OutputRing& ring);
// The buffers queued and not yet completed (on ALSA: not yet taken into the PCM's buffer).
uint32_t outputBuffersQueued(OutputRing& ring);
// The device's count of underruns since open (0 where it keeps none).
int64_t outputUnderruns(OutputRing& ring);
// Pauses or resumes the device in place. False when the device cannot pause: the caller
// then drops the queued buffers and renders again from the frame heard when it resumes.
bool pauseOutput(OutputRing& ring, bool paused);
