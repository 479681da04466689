// The fake audio device of the tests: records what the ring asks of it and lets the test
// deliver the completions, either itself (complete), at once from within write, or from the
// ring's 1 ms sleep (onSleep), so a test can see exactly when the ring waits.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "output/audio_device.h"

struct FakeDeviceCall {
    enum Kind { Prepare, Write, Unprepare } kind;
    int slot;                // index of the header in the ring
    uint32_t bufferLength;   // the header's length at the call
    uint32_t queuedBefore;   // buffers written and not yet completed when the call came
};

struct FakeDevice {
    // Set by the test before the ring opens the device.
    int32_t openResult = 0;
    bool completeInWrite = false;        // complete each accepted buffer from within write
    bool keepBytes = true;               // append accepted buffers' bytes to `bytes`
    std::function<int32_t(int writeNumber)> writeResult;    // default: accept everything
    std::function<int32_t(int prepareNumber)> prepareResult;
    std::function<void()> onSleep;       // called at every 1 ms sleep of the ring (main thread)
    std::function<void()> onDrain;       // called by the drain entry (main thread)

    // Recorded.
    std::vector<FakeDeviceCall> calls;
    std::string bytes;  // every accepted buffer, in order
    std::atomic<uint32_t> accepted{0};
    std::atomic<uint32_t> completed{0};
    std::atomic<uint32_t> sleeps{0};
    int finishCalls = 0;
    int drainCalls = 0;
    const char* failureText = nullptr;  // what the failure hook gives

    // Delivers WomDone for the oldest accepted buffers not yet completed (any thread).
    void complete(uint32_t count = 1);

    DeviceCallback callback = nullptr;
    uintptr_t instance = 0;
    std::vector<BufferHeader*> written;  // accepted headers, in order
    int writeCalls = 0, prepareCalls = 0;
};

// The tables whose functions drive `fakeDevice` (one per test program, reset by the test):
// fakeAudioDevice has no drain entry, fakeDrainingDevice has one.
extern FakeDevice* fakeDevice;
extern const AudioDevice fakeAudioDevice;
extern const AudioDevice fakeDrainingDevice;

// Counts the calls of one kind.
int countCalls(const FakeDevice& device, FakeDeviceCall::Kind kind);
