// The ALSA device. The main thread hands buffers over in write; a device thread of our own
// plays them in order with a blocking snd_pcm_writei and reports each one done through the
// completion callback, so the device, not the CPU, paces the ring.
#include "output/audio_device_alsa.h"

#include <alsa/asoundlib.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <semaphore>
#include <string>
#include <system_error>
#include <thread>

namespace {

constexpr unsigned LatencyMicroseconds = 200000;  // what ALSA buffers ahead of the speaker
constexpr uint32_t FrameBytes = 8;                 // 2 channels of 32-bit float
constexpr uint32_t QueueCapacity = 64;  // handed-over buffers not yet played (the ring: 15)
constexpr int MaxRecoveries = 8;        // in a row without a frame written: the device is gone

// write's refusals, with the values the waveOut functions use for the same cases.
constexpr int32_t ErrorUnprepared = 34;   // the header was not prepared
constexpr int32_t ErrorQueueFull = 33;    // more buffers in flight than the queue holds
constexpr int32_t ErrorOpenFailed = 2;    // open: the PCM cannot be opened or set up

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

    std::string failure;  // set by the device thread once, before `failed`
    std::atomic<bool> failed{false};

    std::thread thread;
};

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

// Device thread: the device has failed for good. Every later buffer is completed unplayed.
void markFailed(AlsaOutput& out, int error) {
    out.failure = std::string("audio device failed: ") + snd_strerror(error);
    out.failed.store(true, std::memory_order_release);
}

// Device thread: writes one buffer's whole frames (a trailing partial frame cannot be
// played), recovering from underruns and suspends.
void playBuffer(AlsaOutput& out, const BufferHeader& header) {
    const char* data = header.data;
    snd_pcm_uframes_t left = header.bufferLength / FrameBytes;
    int recoveries = 0;
    while (left > 0) {
        snd_pcm_sframes_t n = snd_pcm_writei(out.pcm, data, left);
        if (n >= 0) {
            data += static_cast<size_t>(n) * FrameBytes;
            left -= static_cast<snd_pcm_uframes_t>(n);
            recoveries = 0;
            continue;
        }
        int error = static_cast<int>(n);
        if (error == -EAGAIN || error == -EINTR) continue;
        if (++recoveries > MaxRecoveries || snd_pcm_recover(out.pcm, error, 1) < 0) {
            markFailed(out, error);
            return;
        }
    }
}

// Device thread: plays the buffers in the order written and completes each one, then ends
// when finish asks and nothing is left.
void deviceThread(AlsaOutput* out) {
    out->callback(out, WomOpen, out->instance, 0, 0);
    uint32_t next = 0;
    for (;;) {
        out->pending.acquire();
        if (next == out->written.load(std::memory_order_acquire)) break;  // finish's release
        BufferHeader* header = out->queue[next % QueueCapacity];
        if (!out->failed.load(std::memory_order_relaxed)) playBuffer(*out, *header);
        out->played.store(++next, std::memory_order_release);
        out->callback(out, WomDone, out->instance, reinterpret_cast<uintptr_t>(header), 0);
    }
    out->callback(out, WomClose, out->instance, 0, 0);
}

int32_t alsaOpen(void** device, const char* name, const DeviceFormat* format,
                 DeviceCallback callback, uintptr_t instance) {
    std::string pcmName = name ? name : "default";
    snd_lib_error_set_handler(silentErrorHandler);
    if (!isStreamFormat(*format)) {
        reportOpenFailure(pcmName, "only 48000 Hz stereo 32-bit float is played");
        return WaveErrorBadFormat;
    }

    snd_pcm_t* pcm = nullptr;
    int error = snd_pcm_open(&pcm, pcmName.c_str(), SND_PCM_STREAM_PLAYBACK, 0);
    if (error < 0) {
        reportOpenFailure(pcmName, snd_strerror(error));
        return ErrorOpenFailed;
    }
    error = snd_pcm_set_params(pcm, SND_PCM_FORMAT_FLOAT_LE, SND_PCM_ACCESS_RW_INTERLEAVED, 2,
                               48000, 1, LatencyMicroseconds);
    if (error < 0) {
        reportOpenFailure(pcmName, snd_strerror(error));
        snd_pcm_close(pcm);
        // EINVAL: the PCM cannot take this format, rate or channel count, even converted.
        return error == -EINVAL ? WaveErrorBadFormat : ErrorOpenFailed;
    }

    AlsaOutput* out = new AlsaOutput;
    out->pcm = pcm;
    out->name = pcmName;
    out->callback = callback;
    out->instance = instance;
    try {
        out->thread = std::thread(deviceThread, out);
    } catch (const std::system_error& e) {
        // No thread to play on: the system is out of threads or of memory for its stack.
        reportOpenFailure(pcmName, e.code().message().c_str());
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

// Main thread: lets the device thread play what is left, then plays out ALSA's own buffer
// (the last fraction of a second) and closes the PCM.
int32_t alsaFinish(void* device) {
    AlsaOutput* out = static_cast<AlsaOutput*>(device);
    out->pending.release();
    out->thread.join();
    int error = out->failed.load(std::memory_order_acquire) ? snd_pcm_drop(out->pcm)
                                                            : snd_pcm_drain(out->pcm);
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
    sleepOneMillisecond, alsaFinish, alsaFailure,
};
