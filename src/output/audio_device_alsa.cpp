// The ALSA device. The main thread hands buffers over in write; a device thread of our own
// plays them in order and reports each one done through the completion callback, so the
// device, not the CPU, paces the ring. The PCM is non-blocking: the device thread waits in
// poll on the PCM's descriptors and on an eventfd of its own, so a pause or a drop that the
// main thread asks for is carried out at once, between two writes. The device thread makes
// every call on the PCM but snd_pcm_delay, which heardFrames makes under the same lock. At
// the end the device thread also drains the PCM, so that the main thread can give up on a
// device that hangs there (a stopped sound server never answers): it then leaves the thread
// and the PCM alone.
#include "output/audio_device_alsa.h"

#include <alsa/asoundlib.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

namespace {

constexpr unsigned LatencyMicroseconds = 200000;  // what ALSA buffers ahead of the speaker
// The interactive player's device: a short buffer, so that a change is heard at once without
// dropping what is queued (the player keeps only a few 10 ms chunks queued before it).
constexpr unsigned ShortLatencyMicroseconds = 40000;
constexpr uint32_t FrameBytes = 8;                 // 2 channels of 32-bit float
constexpr uint32_t QueueCapacity = 64;  // handed-over buffers not yet played (the ring: 15)
constexpr int MaxRecoveries = 8;        // in a row without a frame written: the device is gone
// Writes that take nothing and report no error (0 frames, -EAGAIN, -EINTR), in a row, each
// followed by a wait of up to FruitlessWaitMilliseconds (about 2 s in all): the device has
// stalled.
constexpr int MaxFruitlessWrites = 200;
constexpr int FruitlessWaitMilliseconds = 10;
// After asking the device thread to end, how long finish waits before it takes a thread that
// has made no progress for its buffer's length plus the stall margin for stuck.
constexpr int64_t EndGraceMilliseconds = 20;
// What a sound-server connection maps (PulseAudio's memory pools, its threads' stacks): when
// the open fails and not even this much address space is left, memory is why.
constexpr size_t ConnectionAddressSpace = size_t(384) << 20;
// And the file descriptors it opens (sockets, shared memory, event and wake descriptors).
constexpr int ConnectionDescriptors = 16;

// write's refusals, with the values the waveOut functions use for the same cases.
constexpr int32_t ErrorUnprepared = 34;   // the header was not prepared
constexpr int32_t ErrorQueueFull = 33;    // more buffers in flight than the queue holds
constexpr int32_t ErrorOpenFailed = 2;    // open: the PCM cannot be opened or set up
constexpr int32_t ErrorGivenUp = 1;       // finish: the device was stuck and is left as it is
constexpr int32_t ErrorNotSupported = 8;  // pause: the PCM cannot pause in place

struct AlsaOutput {
    snd_pcm_t* pcm = nullptr;
    std::string name;
    DeviceCallback callback = nullptr;
    uintptr_t instance = 0;

    // Buffers handed over by write, played by the device thread: buffer n is queue[n % size].
    BufferHeader* queue[QueueCapacity] = {};
    std::atomic<uint32_t> written{0};        // buffers accepted; written by the main thread
    std::atomic<uint32_t> played{0};         // buffers completed; written by the device thread
    int wakeFd = -1;  // eventfd: the main thread adds to it whenever it asks for something

    // What the main thread asks for besides the end; the device thread answers by copying
    // the number of a drop into dropsDone and the pause wish into pausedNow.
    std::atomic<bool> pauseWanted{false};
    std::atomic<bool> pausedNow{false};
    std::atomic<uint32_t> dropsAsked{0};
    std::atomic<uint32_t> dropsDone{0};
    bool canPause = false;  // the PCM can pause in place (snd_pcm_pause)

    std::mutex pcmLock;         // snd_pcm_writei and framesWritten against snd_pcm_delay
    int64_t framesWritten = 0;  // frames given to the PCM (after a drop: those heard)

    // Set once, by whichever thread claims it first, before `failed`.
    std::atomic_flag failureClaimed = ATOMIC_FLAG_INIT;
    std::string failure;
    std::atomic<bool> failed{false};

    // The end: the main thread asks once (drain or finish); the device thread drains if asked
    // to, makes its last call on the PCM and sets `ended`.
    bool endAsked = false;                  // main thread only
    int64_t endAskedMilliseconds = 0;       // main thread only
    std::atomic<bool> endWanted{false};
    std::atomic<bool> drainAtEnd{false};
    std::atomic<bool> ended{false};
    int dropError = 0;  // the device thread's snd_pcm_drop at the end, when it did not drain
    std::atomic<int64_t> progressMilliseconds{0};  // when frames last went into the PCM
    int64_t holdMilliseconds = LatencyMicroseconds / 1000;  // the sound the PCM buffers
    std::atomic<int64_t> underruns{0};  // times the PCM ran dry while it played (-EPIPE)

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
    // The same for file descriptors: a limit (ulimit -n) that leaves fewer than a sound
    // server's connection takes shows up as a refused connection or a missing socket.
    int probes[ConnectionDescriptors];
    int opened = 0;
    while (opened < ConnectionDescriptors && (probes[opened] = dup(STDERR_FILENO)) >= 0) ++opened;
    const bool tooFew = opened < ConnectionDescriptors && errno == EMFILE;
    for (int i = 0; i < opened; ++i) close(probes[i]);
    return tooFew ? std::strerror(EMFILE) : reason;
}

void wakeDeviceThread(AlsaOutput& out) {
    uint64_t one = 1;
    ssize_t ignored = write(out.wakeFd, &one, sizeof one);
    (void)ignored;
}

// Device thread: waits until the PCM can take frames (when `forPcm`, for at most
// FruitlessWaitMilliseconds) or the main thread asks for something.
void waitForWork(AlsaOutput& out, bool forPcm) {
    pollfd fds[16];
    fds[0] = {out.wakeFd, POLLIN, 0};
    int count = 0;
    if (forPcm) {
        count = snd_pcm_poll_descriptors(out.pcm, fds + 1, 15);
        if (count < 0) count = 0;
    }
    int n = poll(fds, static_cast<nfds_t>(count + 1), forPcm ? FruitlessWaitMilliseconds : -1);
    if (n > 0 && (fds[0].revents & POLLIN)) {
        uint64_t value;
        ssize_t ignored = read(out.wakeFd, &value, sizeof value);
        (void)ignored;
    }
}

// Under pcmLock: the frame being heard, framesWritten less what the PCM still holds.
int64_t heardNow(AlsaOutput& out) {
    snd_pcm_sframes_t delay = 0;
    if (snd_pcm_delay(out.pcm, &delay) < 0 || delay < 0) delay = 0;
    return delay > out.framesWritten ? 0 : out.framesWritten - delay;
}

// Device thread: a drop the main thread asked for. The PCM's own buffer is discarded and made
// ready again, the frame count goes back to the last frame heard, and every buffer handed over
// is completed unplayed.
void carryOutDrop(AlsaOutput& out, uint32_t& next, snd_pcm_uframes_t& doneInBuffer) {
    {
        std::lock_guard<std::mutex> hold(out.pcmLock);
        out.framesWritten = heardNow(out);
        snd_pcm_drop(out.pcm);
        snd_pcm_prepare(out.pcm);
    }
    out.pausedNow.store(false);
    out.progressMilliseconds.store(steadyMilliseconds());
    doneInBuffer = 0;
    uint32_t end = out.written.load(std::memory_order_acquire);
    while (next != end) {
        BufferHeader* header = out.queue[next % QueueCapacity];
        out.played.store(++next, std::memory_order_release);
        out.callback(&out, WomDone, out.instance, reinterpret_cast<uintptr_t>(header), 0);
    }
}

// Device thread: brings the PCM's pause in line with the main thread's wish.
void followPause(AlsaOutput& out) {
    bool want = out.pauseWanted.load();
    if (want == out.pausedNow.load()) return;
    std::lock_guard<std::mutex> hold(out.pcmLock);
    snd_pcm_state_t state = snd_pcm_state(out.pcm);
    if (want && state == SND_PCM_STATE_RUNNING) snd_pcm_pause(out.pcm, 1);
    if (!want && state == SND_PCM_STATE_PAUSED) snd_pcm_pause(out.pcm, 0);
    out.pausedNow.store(want);
    out.progressMilliseconds.store(steadyMilliseconds());
}

bool requestPending(const AlsaOutput& out) {
    return out.pauseWanted.load() || out.dropsAsked.load() != out.dropsDone.load();
}

// Device thread: writes the buffer's whole frames (a trailing partial frame cannot be
// played) from doneInBuffer on, recovering from underruns and suspends. False when it stops
// early because the main thread asked for a pause or a drop (doneInBuffer says how far it
// got).
bool playBuffer(AlsaOutput& out, const BufferHeader& header, snd_pcm_uframes_t& doneInBuffer) {
    snd_pcm_uframes_t total = header.bufferLength / FrameBytes;
    int recoveries = 0;
    int fruitless = 0;
    while (doneInBuffer < total) {
        if (requestPending(out)) return false;
        snd_pcm_sframes_t n;
        {
            std::lock_guard<std::mutex> hold(out.pcmLock);
            n = snd_pcm_writei(out.pcm, header.data + doneInBuffer * FrameBytes,
                               total - doneInBuffer);
            if (n > 0) out.framesWritten += n;
        }
        if (n > 0) {
            doneInBuffer += static_cast<snd_pcm_uframes_t>(n);
            recoveries = 0;
            fruitless = 0;
            out.progressMilliseconds.store(steadyMilliseconds());
            continue;
        }
        int error = static_cast<int>(n);
        if (n == 0 || error == -EAGAIN || error == -EINTR) {
            // The PCM is full (or took nothing): wait until it has room or the main thread
            // asks for something. A PCM that takes nothing for that long is gone.
            if (++fruitless > MaxFruitlessWrites) {
                char text[64];
                formatStallFailure(text, sizeof text,
                                   steadyMilliseconds() - out.progressMilliseconds.load());
                markFailed(out, text);
                return true;
            }
            waitForWork(out, true);
            continue;
        }
        if (error == -EPIPE) out.underruns.fetch_add(1);
        if (++recoveries > MaxRecoveries || snd_pcm_recover(out.pcm, error, 1) < 0) {
            markFailed(out, error);
            return true;
        }
    }
    return true;
}

// Device thread: plays the buffers in the order written and completes each one, pausing and
// dropping when asked; when the end is asked for and nothing is left, drains the PCM if asked
// to (a drain that fails is a failure like any other) and ends.
void deviceThread(AlsaOutput* out) {
    out->callback(out, WomOpen, out->instance, 0, 0);
    uint32_t next = 0;
    snd_pcm_uframes_t doneInBuffer = 0;
    for (;;) {
        uint32_t asked = out->dropsAsked.load();
        if (asked != out->dropsDone.load()) {
            carryOutDrop(*out, next, doneInBuffer);
            out->dropsDone.store(asked);
            continue;
        }
        followPause(*out);
        bool idle = next == out->written.load(std::memory_order_acquire);
        if (idle && out->endWanted.load()) break;
        if (idle || out->pausedNow.load()) {
            waitForWork(*out, false);
            continue;
        }
        BufferHeader* header = out->queue[next % QueueCapacity];
        if (!out->failed.load(std::memory_order_acquire) &&
            !playBuffer(*out, *header, doneInBuffer))
            continue;
        doneInBuffer = 0;
        out->played.store(++next, std::memory_order_release);
        out->callback(out, WomDone, out->instance, reinterpret_cast<uintptr_t>(header), 0);
    }
    if (out->drainAtEnd.load() && !out->failed.load(std::memory_order_acquire)) {
        snd_pcm_nonblock(out->pcm, 0);  // the drain waits for the sound to end
        int error = snd_pcm_drain(out->pcm);
        if (error < 0) markFailed(*out, error);
    } else {
        // Here too, not on the main thread: a sound server that stopped answering holds the
        // drop, and then the main thread gives up on this thread (see waitForEnd).
        out->dropError = snd_pcm_drop(out->pcm);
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
    out.pauseWanted.store(false);
    out.endWanted.store(true);
    wakeDeviceThread(out);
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

int32_t openPcm(void** device, const char* name, const DeviceFormat* format,
                DeviceCallback callback, uintptr_t instance, unsigned latencyMicroseconds) {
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
                               48000, 1, latencyMicroseconds);
    if (error < 0) {
        reportOpenFailure(pcmName, openFailureReason(snd_strerror(error)));
        snd_pcm_close(pcm);
        // EINVAL: the PCM cannot take this format, rate or channel count, even converted.
        return error == -EINVAL ? WaveErrorBadFormat : ErrorOpenFailed;
    }

    snd_pcm_hw_params_t* hardware;
    snd_pcm_hw_params_alloca(&hardware);
    bool canPause = snd_pcm_hw_params_current(pcm, hardware) == 0 &&
                    snd_pcm_hw_params_can_pause(hardware) == 1;
    int wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wakeFd < 0 || snd_pcm_nonblock(pcm, 1) < 0) {
        reportOpenFailure(pcmName, std::strerror(wakeFd < 0 ? errno : EINVAL));
        if (wakeFd >= 0) close(wakeFd);
        snd_pcm_close(pcm);
        return ErrorOpenFailed;
    }

    AlsaOutput* out = new AlsaOutput;
    out->pcm = pcm;
    out->name = pcmName;
    out->callback = callback;
    out->instance = instance;
    out->wakeFd = wakeFd;
    out->canPause = canPause;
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
        close(wakeFd);
        delete out;
        return ErrorOpenFailed;
    }
    *device = out;
    return 0;
}

int32_t alsaOpen(void** device, const char* name, const DeviceFormat* format,
                 DeviceCallback callback, uintptr_t instance) {
    return openPcm(device, name, format, callback, instance, LatencyMicroseconds);
}

int32_t alsaShortOpen(void** device, const char* name, const DeviceFormat* format,
                      DeviceCallback callback, uintptr_t instance) {
    return openPcm(device, name, format, callback, instance, ShortLatencyMicroseconds);
}

// Main thread: hands the buffer to the device thread.
int32_t alsaWrite(void* device, BufferHeader* header) {
    AlsaOutput& out = *static_cast<AlsaOutput*>(device);
    if (!(header->flags & HeaderPrepared)) return ErrorUnprepared;
    uint32_t n = out.written.load(std::memory_order_relaxed);
    if (n - out.played.load(std::memory_order_acquire) >= QueueCapacity) return ErrorQueueFull;
    out.queue[n % QueueCapacity] = header;
    out.written.store(n + 1, std::memory_order_release);
    wakeDeviceThread(out);
    return 0;
}

// Main thread: waits (in 1 ms steps) until the device thread has taken up the request.
template <typename Done>
void awaitDeviceThread(AlsaOutput& out, Done done) {
    while (!done() && !out.failed.load(std::memory_order_acquire))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Main thread.
int32_t alsaPause(void* device, bool paused) {
    AlsaOutput& out = *static_cast<AlsaOutput*>(device);
    if (!out.canPause) return ErrorNotSupported;
    out.pauseWanted.store(paused);
    wakeDeviceThread(out);
    awaitDeviceThread(out, [&] { return out.pausedNow.load() == paused; });
    return 0;
}

// Main thread.
int32_t alsaDrop(void* device) {
    AlsaOutput& out = *static_cast<AlsaOutput*>(device);
    uint32_t ask = out.dropsAsked.load() + 1;
    out.dropsAsked.store(ask);
    wakeDeviceThread(out);
    awaitDeviceThread(out, [&] { return out.dropsDone.load() == ask; });
    return 0;
}

// Main thread.
int64_t alsaHeardFrames(void* device) {
    AlsaOutput& out = *static_cast<AlsaOutput*>(device);
    std::lock_guard<std::mutex> hold(out.pcmLock);
    return heardNow(out);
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
    int error = out->dropError;
    int closeError = snd_pcm_close(out->pcm);
    close(out->wakeFd);
    delete out;
    return error < 0 ? error : closeError;
}

// Main thread.
int64_t alsaUnderruns(void* device) { return static_cast<AlsaOutput*>(device)->underruns.load(); }

// Main thread.
const char* alsaFailure(void* device) {
    AlsaOutput& out = *static_cast<AlsaOutput*>(device);
    return out.failed.load(std::memory_order_acquire) ? out.failure.c_str() : nullptr;
}

// The ALSA table with one way of opening: the two devices differ in that alone.
constexpr AudioDevice alsaTable(decltype(AudioDevice::open) open) {
    return {
        .kind = "alsa",
        .open = open,
        .prepare = markHeaderPrepared,
        .write = alsaWrite,
        .unprepare = markHeaderUnprepared,
        .sleep1ms = sleepOneMillisecond,
        .finish = alsaFinish,
        .failure = alsaFailure,
        .drain = alsaDrain,
        .pause = alsaPause,
        .drop = alsaDrop,
        .heardFrames = alsaHeardFrames,
        .underruns = alsaUnderruns,
    };
}

}  // namespace

constinit const AudioDevice alsaDevice = alsaTable(alsaOpen);
constinit const AudioDevice alsaShortDevice = alsaTable(alsaShortOpen);

bool printAlsaDevices() {
    snd_lib_error_set_handler(silentErrorHandler);
    void** hints = nullptr;
    int error = snd_device_name_hint(-1, "pcm", &hints);
    if (error < 0) {
        std::fprintf(stderr, "tickplay: cannot list the audio devices: %s\n", snd_strerror(error));
        return false;
    }
    for (void** hint = hints; *hint; ++hint) {
        char* name = snd_device_name_get_hint(*hint, "NAME");
        char* description = snd_device_name_get_hint(*hint, "DESC");
        char* direction = snd_device_name_get_hint(*hint, "IOID");  // null: both ways
        if (name && (!direction || std::strcmp(direction, "Output") == 0)) {
            std::string text = description ? description : "";
            for (char& c : text)
                if (c == '\n') c = ',';
            std::string padded = name;
            if (padded.size() < 24) padded.resize(24, ' ');
            std::printf("%s  %s\n", padded.c_str(), text.c_str());
        }
        std::free(name);
        std::free(description);
        std::free(direction);
    }
    snd_device_name_free_hint(hints);
    return true;
}
