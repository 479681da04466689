// The ring's slots are queued in the order 0, 1, ..., 15, 0, ... and the device finishes them
// in that order, so the queued slots are those from completedIndex up to writeIndex. A slot
// never holds two ticks: every queueOutput call starts at a new slot.
#include "output/output_ring.h"

#include <chrono>
#include <cstdio>
#include <cstring>

namespace {

int64_t steadyMilliseconds() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The sound in the queued slots, in milliseconds (rounded up).
int64_t queuedMilliseconds(const OutputRing& ring, uint32_t completed) {
    int64_t bytes = 0;
    for (uint32_t i = completed; i != ring.writeIndex; i = (i + 1) % RingSlotCount)
        bytes += ring.headers[i].bufferLength;
    return (bytes * 1000 + RingBytesPerSecond - 1) / RingBytesPerSecond;
}

void restartStallClock(OutputRing& ring, uint32_t completed) {
    ring.seenCompleted = completed;
    ring.seenLetGo = ring.stallClockLetGo.load();
    ring.progressMilliseconds = ring.clock();
}

// Main thread, in the ring's waits: false once the device has stalled (and then says so in
// the ring's failure).
bool deviceMakesProgress(OutputRing& ring) {
    if (ring.stalled) return false;
    uint32_t completed = ring.completedIndex.load();
    if (completed != ring.seenCompleted || ring.stallClockHeld.load() ||
        ring.stallClockLetGo.load() != ring.seenLetGo) {
        restartStallClock(ring, completed);
        return true;
    }
    int64_t idle = ring.clock() - ring.progressMilliseconds;
    if (idle <= queuedMilliseconds(ring, completed) + StallMarginMilliseconds) return true;
    ring.stalled = true;
    formatStallFailure(ring.failure, sizeof ring.failure, idle);
    return false;
}

}  // namespace

bool openOutput(OutputRing& ring, const AudioDevice* backend, const char* name) {
    DeviceFormat format;
    std::memset(&format, 0, sizeof format);
    format.formatTag = 3;  // IEEE float
    format.channels = 2;
    format.samplesPerSec = 48000;
    format.avgBytesPerSec = RingBytesPerSecond;
    format.blockAlign = 8;
    format.bitsPerSample = 32;
    format.cbSize = 0;

    ring.backend = nullptr;
    ring.writeIndex = 0;
    ring.completedIndex.store(0);
    ring.framesQueued = 0;
    ring.paused = false;
    ring.clock = steadyMilliseconds;
    ring.stallClockHeld.store(false);
    ring.stalled = false;
    ring.failure[0] = '\0';
    restartStallClock(ring, 0);
    int32_t result = backend ? backend->open(&ring.device, name, &format, onOutputDone,
                                             reinterpret_cast<uintptr_t>(&ring))
                             : -1;
    if (result == WaveErrorBadFormat) {
        std::fputs("ao_win32: format not supported\n", stderr);
        return false;
    }
    if (result != 0) {
        std::fputs("ao_win32: unable to open wave mapper device\n", stderr);
        return false;
    }

    ring.backend = backend;
    ring.bufferBlock.assign(RingSlotCount * RingSlotBytes, 0);
    std::memset(ring.headers, 0, sizeof ring.headers);
    for (uint32_t i = 0; i < RingSlotCount; ++i)
        ring.headers[i].data = ring.bufferBlock.data() + i * RingSlotBytes;
    return true;
}

void queueOutput(OutputRing& ring, const void* samples, size_t byteCount) {
    const char* from = static_cast<const char*>(samples);
    size_t left = ring.backend && !ring.stalled ? byteCount : 0;  // no ring without a device
    while (left > 0) {
        uint32_t next = (ring.writeIndex + 1) % RingSlotCount;
        while (ring.completedIndex.load() == next) {
            if (!deviceMakesProgress(ring)) {
                left = 0;
                break;
            }
            ring.backend->sleep1ms();
        }
        if (left == 0) break;

        // An idle device has had nothing to complete: its clock starts with this buffer.
        uint32_t completed = ring.completedIndex.load();
        if (completed == ring.writeIndex) restartStallClock(ring, completed);

        BufferHeader& header = ring.headers[ring.writeIndex];
        if (header.flags & HeaderPrepared) ring.backend->unprepare(ring.device, &header);
        uint32_t chunk = left < RingSlotBytes ? static_cast<uint32_t>(left) : RingSlotBytes;
        std::memcpy(header.data, from, chunk);
        from += chunk;
        left -= chunk;
        header.bufferLength = chunk;

        int32_t r = ring.backend->prepare(ring.device, &header);
        if (r != 0) std::fprintf(stderr, "waveOutPrepareHeader: %d\n", r);
        r = ring.backend->write(ring.device, &header);
        if (r != 0) {
            // A refused buffer is never completed: leave the slot free rather than count it
            // as queued for ever. Its sound is lost.
            std::fprintf(stderr, "waveOutWrite: %d\n", r);
            std::fprintf(stderr, "tickplay: %u bytes of sound lost\n", chunk);
            ring.backend->unprepare(ring.device, &header);
            continue;
        }
        ring.writeIndex = next;
        ring.framesQueued += chunk / 8;
    }
    std::fflush(stderr);
}

void onOutputDone(void*, uint32_t message, uintptr_t instance, uintptr_t, uintptr_t) {
    // The only writer, called one at a time: a plain load, add and store.
    OutputRing& ring = *reinterpret_cast<OutputRing*>(instance);
    if (message == WomDone)
        ring.completedIndex.store((ring.completedIndex.load() + 1) % RingSlotCount);
}

void waitForOutput(OutputRing& ring) {
    while (ring.completedIndex.load() != ring.writeIndex && deviceMakesProgress(ring))
        ring.backend->sleep1ms();
}

void holdStallClock(OutputRing& ring, bool held) {
    ring.stallClockHeld.store(held);
    if (!held) ring.stallClockLetGo.fetch_add(1);
}

int32_t finishOutput(OutputRing& ring) {
    if (!ring.backend) return -1;
    waitForOutput(ring);
    if (!outputFailure(ring) && ring.backend->drain) ring.backend->drain(ring.device);
    outputFailure(ring);  // what the drain found, read while the device is still there
    if (ring.stalled && ring.backend->abandon) {
        ring.backend->abandon(ring.device);
        ring.backend = nullptr;
        return -1;
    }
    int32_t result = ring.backend->finish(ring.device);
    ring.backend = nullptr;
    return result;
}

const char* outputFailure(OutputRing& ring) {
    if (!ring.failure[0] && ring.backend && ring.backend->failure) {
        if (const char* failure = ring.backend->failure(ring.device))
            std::snprintf(ring.failure, sizeof ring.failure, "%s", failure);
    }
    return ring.failure[0] ? ring.failure : nullptr;
}

bool outputHasRoom(OutputRing& ring) {
    return ring.backend && ring.completedIndex.load() != (ring.writeIndex + 1) % RingSlotCount;
}

int64_t outputFramesQueued(OutputRing& ring) { return ring.framesQueued; }

int64_t outputFrameHeard(OutputRing& ring) {
    if (!ring.backend) return 0;
    if (ring.backend->heardFrames) return ring.backend->heardFrames(ring.device);
    int64_t queued = 0;
    for (uint32_t i = ring.completedIndex.load(); i != ring.writeIndex; i = (i + 1) % RingSlotCount)
        queued += ring.headers[i].bufferLength / 8;
    return ring.framesQueued - queued;
}

void dropOutput(OutputRing& ring) {
    if (!ring.backend) return;
    if (ring.backend->drop) ring.backend->drop(ring.device);
    waitForOutput(ring);
    ring.framesQueued = outputFrameHeard(ring);
}

bool outputIdle(OutputRing& ring) {
    return !ring.backend || ring.completedIndex.load() == ring.writeIndex;
}

bool pauseOutput(OutputRing& ring, bool paused) {
    holdStallClock(ring, paused);  // a paused device completes nothing, and has not stalled
    if (!ring.backend || !ring.backend->pause || ring.backend->pause(ring.device, paused) != 0)
        return false;
    ring.paused = paused;
    return true;
}

int64_t outputUnderruns(OutputRing& ring) {
    if (!ring.backend || !ring.backend->underruns) return 0;
    return ring.backend->underruns(ring.device);
}

uint32_t outputBuffersQueued(OutputRing& ring) {
    return (ring.writeIndex + RingSlotCount - ring.completedIndex.load()) % RingSlotCount;
}
