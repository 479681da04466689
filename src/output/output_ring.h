// The output ring: 16 device buffers of 32768 bytes in one block, queued to the device in
// order. One slot is always kept free, so at most 15 buffers are queued; while they are,
// queueOutput waits in 1 ms sleeps, which paces the whole program to the device.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "output/audio_device.h"

constexpr uint32_t RingSlotCount = 16;
constexpr uint32_t RingSlotBytes = 32768;

struct OutputRing {
    const AudioDevice* backend;  // the device functions in use
    void* device;                // the open device
    char* bufferBlock;           // RingSlotCount * RingSlotBytes; allocated once, never freed
    BufferHeader headers[RingSlotCount];
    uint32_t writeIndex;                   // slot to fill next; main thread only
    std::atomic<uint32_t> completedIndex;  // buffers finished, mod 16; written by onOutputDone
};

extern OutputRing outputRing;

// Main thread. Opens the device (name: the backend's choice of device or file, may be null)
// for 48000 Hz stereo 32-bit float and sets up the ring. On failure writes
// "ao_win32: format not supported" or "ao_win32: unable to open wave mapper device" (also
// when there is no device at all) and returns false.
bool openOutput(const AudioDevice* backend, const char* name);

// Main thread. Copies the bytes into the ring, a new slot for each call, in chunks of at most
// 32768 bytes, waiting while only the free slot is left; then flushes standard error.
void queueOutput(const void* samples, size_t byteCount);

// Audio thread: the device's completion callback. Counts WomDone; ignores other messages.
void onOutputDone(void* device, uint32_t message, uintptr_t instance, uintptr_t param1,
                  uintptr_t param2);

// Main thread. Waits until the device has completed every queued buffer.
void waitForOutput();

// Main thread, at the end of a finite playback: waits for every queued buffer, then has the
// device finish (play or write out the rest and release itself). Returns finish's result.
int32_t finishOutput();

// Main thread. Null while the device works, else why it failed for good.
const char* outputFailure();
