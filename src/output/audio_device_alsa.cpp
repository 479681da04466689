// The ALSA device. The main thread hands buffers over in write; a device thread of our own
// plays them in order with a blocking snd_pcm_writei and reports each one done through the
// completion callback, so the device, not the CPU, paces the ring. At the end the device
// thread also drains the PCM, so that the main thread can give up on a device that hangs
// there (a stopped sound server never answers): it then leaves the thread and the PCM alone.
#include "output/audio_device_alsa.h"

#include <alsa/asoundlib.h>
#include <sys/mman.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <semaphore>
#include <string>
#include <system_error>
#include <thread>

namespace {

constexpr unsigned LatencyMicroseconds = 200000;  // what ALSA buffers ahead of the speaker
constexpr uint32_t FrameBytes = 8;                 // 2 channels of 32-bit float
constexpr uint32_t QueueCapacity = 64;  // handed-over buffers not yet played (the ring: 15)
constexpr int MaxRecoveries = 8;        // in a row without a frame written: the device is gone
// Writes that take nothing and report no error (0 frames, -EAGAIN, -EINTR), in a row, each
// followed by a wait of up to FruitlessWaitMilliseconds: then the device is gone too.
constexpr int MaxFruitlessWrites = 200;
constexpr int FruitlessWaitMilliseconds = 10;
// After asking the device thread to end, how long finish waits before it takes a thread that
// has made no progress for its buffer's length plus the stall margin for stuck.
constexpr int64_t EndGraceMilliseconds = 20;
// What a sound-server connection maps (PulseAudio's memory pools, its threads' stacks): when
// the open fails and not even this much address space is left, memory is why.
constexpr size_t ConnectionAddressSpace = size_t(384) << 20;

// write's refusals, with the values the waveOut functions use for the same cases.
constexpr int32_t ErrorUnprepared = 34;   // the header was not prepared
constexpr int32_t ErrorQueueFull = 33;    // more buffers in flight than the queue holds
constexpr int32_t ErrorOpenFailed = 2;    // open: the PCM cannot be opened or set up
constexpr int32_t ErrorGivenUp = 1;       // finish: the device was stuck and is left as it is

struct AlsaOutput {
    snd_pcm_t* pcm = nullptr;
    std::string name;
    DeviceCallback callback = nullptr;
    uintptr_t instance = 0;

    // Buffers handed over by write, played by the device thread: buffer n is queue[n % size].
    BufferHeader* queue[QueueCapacity] = {};
    std::atomic<uint32_t> written{0};        // buffers accepted; written by the main thread
    std::atomic<uint32_t> played{0};         // buffers completed; written by the device thread
    std::counting_semaphore<> pending{0};    // released once per accepted buffer and at finish

    // Set once, by whichever thread claims it first, before `failed`.
    std::atomic_flag failureClaimed = ATOMIC_FLAG_INIT;
    std::string failure;
    std::atomic<bool> failed{false};

    // The end: the main thread asks once (drain or finish); the device thread drains if asked
    // to, makes its last call on the PCM and sets `ended`.
    bool endAsked = false;                  // main thread only
    int64_t endAskedMilliseconds = 0;       // main thread only
    std::atomic<bool> drainAtEnd{false};
    std::atomic<bool> ended{false};
    std::atomic<int64_t> progressMilliseconds{0};  // when frames last went into the PCM
    int64_t holdMilliseconds = LatencyMicroseconds / 1000;  // the sound the PCM buffers

    std::thread thread;
};

// A device given up on at the end, stuck inside the PCM: kept (and so reachable) until the
// program exits, since neither its thread nor its PCM can be released safely.
AlsaOutput* abandonedOutput = nullptr;

int64_t steadyMilliseconds() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// libasound reports its own troubles on standard error ("ALSA lib ..."); tickplay reports
// the error codes itself, in one line a person can act on.
void silentErrorHandler(const char*, int, const char*, int, const char*, ...) {}

void reportOpenFailure(const std::string& name, const char* reason) {
    std::fprintf(stderr, "tickplay: cannot open audio device '%s': %s\n", name.c_str(), reason);
}

bool isStreamFormat(const DeviceFormat& f) {
    return f.formatTag == 3 && f.channels == 2 && f.samplesPerSec == 48000 &&
           f.avgBytesPerSec == 48000 * FrameBytes && f.blockAlign == FrameBytes &&
           f.bitsPerSample == 32;
}

// Either thread: the device has failed for good. Every later buffer is completed unplayed.
// The first failure stays.
void markFailed(AlsaOutput& out, const std::string& failure) {
    if (out.failureClaimed.test_and_set()) return;
    out.failure = failure;
    out.failed.store(true, std::memory_order_release);
}

void markFailed(AlsaOutput& out, int error) {
    markFailed(out, std::string("audio device failed: ") + snd_strerror(error));
}

// After a failed open or set-up: the reason to give. A connection to a sound server maps a
// few hundred megabytes; when not even that much address space is left, the library's own
// reason ("Connection refused", say) hides the real one.
const char* openFailureReason(const char* reason) {
    void* probe = mmap(nullptr, ConnectionAddressSpace, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (probe == MAP_FAILED) return std::strerror(ENOMEM);
    munmap(probe, ConnectionAddressSpace);
    return reason;
}

// Device thread: writes one buffer's whole frames (a trailing partial frame cannot be
// played), recovering from underruns and suspends.
void playBuffer(AlsaOutput& out, const BufferHeader& header) {
    const char* data = header.data;
    snd_pcm_uframes_t left = header.bufferLength / FrameBytes;
    int recoveries = 0;
    int fruitless = 0;
    while (left > 0) {
        snd_pcm_sframes_t n = snd_pcm_writei(out.pcm, data, left);
        if (n > 0) {
            data += static_cast<size_t>(n) * FrameBytes;
            left -= static_cast<snd_pcm_uframes_t>(n);
            recoveries = 0;
            fruitless = 0;
            out.progressMilliseconds.store(steadyMilliseconds());
            continue;
        }
        int error = static_cast<int>(n);
        if (n == 0 || error == -EAGAIN || error == -EINTR) {
            if (++fruitless > MaxFruitlessWrites) {
                markFailed(out, "audio device failed: it took no sound in " +
                                    std::to_string(MaxFruitlessWrites) + " tries");
                return;
            }
            snd_pcm_wait(out.pcm, FruitlessWaitMilliseconds);
            continue;
        }
        if (++recoveries > MaxRecoveries || snd_pcm_recover(out.pcm, error, 1) < 0) {
            markFailed(out, error);
            return;
        }
    }
}

// Device thread: plays the buffers in the order written and completes each one; when the end
// is asked for and nothing is left, drains the PCM if asked to (a drain that fails is a
// failure like any other) and ends.
void deviceThread(AlsaOutput* out) {
    out->callback(out, WomOpen, out->instance, 0, 0);
    uint32_t next = 0;
    for (;;) {
        out->pending.acquire();
        if (next == out->written.load(std::memory_order_acquire)) break;  // the end's release
        BufferHeader* header = out->queue[next % QueueCapacity];
        if (!out->failed.load(std::memory_order_acquire)) playBuffer(*out, *header);
        out->played.store(++next, std::memory_order_release);
        out->callback(out, WomDone, out->instance, reinterpret_cast<uintptr_t>(header), 0);
    }
    if (out->drainAtEnd.load() && !out->failed.load(std::memory_order_acquire)) {
        int error = snd_pcm_drain(out->pcm);
        if (error < 0) markFailed(*out, error);
    }
    out->callback(out, WomClose, out->instance, 0, 0);
    out->ended.store(true, std::memory_order_release);  // the thread touches nothing after this
}

// Main thread: asks the device thread to end, once.
void askEnd(AlsaOutput& out, bool drain) {
    if (out.endAsked) return;
    out.endAsked = true;
    out.endAskedMilliseconds = steadyMilliseconds();
    out.drainAtEnd.store(drain);
    out.pending.release();
}

// Main thread: waits for the device thread to end. False, and the device's failure says it
// stalled, when it has made no progress for its buffer's length plus the stall margin.
bool waitForEnd(AlsaOutput& out) {
    while (!out.ended.load(std::memory_order_acquire)) {
        int64_t now = steadyMilliseconds();
        int64_t idle = now - out.progressMilliseconds.load();
        if (idle > out.holdMilliseconds + StallMarginMilliseconds &&
            now - out.endAskedMilliseconds >= EndGraceMilliseconds) {
            char text[64];
            formatStallFailure(text, sizeof text, idle);
            markFailed(out, text);
            return false;
        }
        sleepOneMillisecond();
    }
    return true;
}

int32_t alsaOpen(void** device, const char* name, const DeviceFormat* format,
                 DeviceCallback callback, uintptr_t instance) {
    std::string pcmName = name ? name : "default";
    snd_lib_error_set_handler(silentErrorHandler);
    // libpulse (under ALSA's pulse plugin) writes its own troubles on standard error unless
    // told to log elsewhere; it reads this before its first message.
    setenv("PULSE_LOG_SYSLOG", "1", 1);
    if (!isStreamFormat(*format)) {
        reportOpenFailure(pcmName, "only 48000 Hz stereo 32-bit float is played");
        return WaveErrorBadFormat;
    }

    snd_pcm_t* pcm = nullptr;
    int error = snd_pcm_open(&pcm, pcmName.c_str(), SND_PCM_STREAM_PLAYBACK, 0);
    if (error < 0) {
        reportOpenFailure(pcmName, openFailureReason(snd_strerror(error)));
        return ErrorOpenFailed;
    }
    error = snd_pcm_set_params(pcm, SND_PCM_FORMAT_FLOAT_LE, SND_PCM_ACCESS_RW_INTERLEAVED, 2,
                               48000, 1, LatencyMicroseconds);
    if (error < 0) {
        reportOpenFailure(pcmName, openFailureReason(snd_strerror(error)));
        snd_pcm_close(pcm);
        // EINVAL: the PCM cannot take this format, rate or channel count, even converted.
        return error == -EINVAL ? WaveErrorBadFormat : ErrorOpenFailed;
    }

    AlsaOutput* out = new AlsaOutput;
    out->pcm = pcm;
    out->name = pcmName;
    out->callback = callback;
    out->instance = instance;
    snd_pcm_uframes_t bufferFrames = 0, periodFrames = 0;
    if (snd_pcm_get_params(pcm, &bufferFrames, &periodFrames) == 0 && bufferFrames > 0)
        out->holdMilliseconds = static_cast<int64_t>(bufferFrames) * 1000 / 48000 + 1;
    out->progressMilliseconds.store(steadyMilliseconds());
    try {
        out->thread = std::thread(deviceThread, out);
    } catch (const std::system_error& e) {
        // No thread to play on: the system is out of threads or of memory for its stack.
        reportOpenFailure(pcmName, openFailureReason(e.code().message().c_str()));
        snd_pcm_close(pcm);
        delete out;
        return ErrorOpenFailed;
    }
    *device = out;
    return 0;
}

// Main thread: hands the buffer to the device thread.
int32_t alsaWrite(void* device, BufferHeader* header) {
    AlsaOutput& out = *static_cast<AlsaOutput*>(device);
    if (!(header->flags & HeaderPrepared)) return ErrorUnprepared;
    uint32_t n = out.written.load(std::memory_order_relaxed);
    if (n - out.played.load(std::memory_order_acquire) >= QueueCapacity) return ErrorQueueFull;
    out.queue[n % QueueCapacity] = header;
    out.written.store(n + 1, std::memory_order_release);
    out.pending.release();
    return 0;
}

// Main thread, once every buffer is completed: the device thread plays out ALSA's own buffer
// (the last fraction of a second). A device stuck there is given up on (see waitForEnd).
void alsaDrain(void* device) {
    AlsaOutput& out = *static_cast<AlsaOutput*>(device);
    out.progressMilliseconds.store(steadyMilliseconds());  // the drain's time starts now
    askEnd(out, true);
    waitForEnd(out);
}

// Main thread: ends the device thread (after a drain, or at once: what is left unplayed is
// completed unplayed and dropped) and closes the PCM. A device thread stuck in the PCM is
// left there with the PCM, for the program to end without them.
int32_t alsaFinish(void* device) {
    AlsaOutput* out = static_cast<AlsaOutput*>(device);
    askEnd(*out, false);
    if (!waitForEnd(*out)) {
        out->thread.detach();
        abandonedOutput = out;
        return ErrorGivenUp;
    }
    out->thread.join();
    int error = out->drainAtEnd.load() && !out->failed.load(std::memory_order_acquire)
                    ? 0
                    : snd_pcm_drop(out->pcm);
    int closeError = snd_pcm_close(out->pcm);
    delete out;
    return error < 0 ? error : closeError;
}

// Main thread.
const char* alsaFailure(void* device) {
    AlsaOutput& out = *static_cast<AlsaOutput*>(device);
    return out.failed.load(std::memory_order_acquire) ? out.failure.c_str() : nullptr;
}

}  // namespace

const AudioDevice alsaDevice = {
    "alsa",      alsaOpen,           markHeaderPrepared, alsaWrite, markHeaderUnprepared,
    sleepOneMillisecond, alsaFinish, alsaFailure, alsaDrain,
};
