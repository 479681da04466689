// The waveOut device. Every ring header is backed by a real WAVEHDR of this device (through
// its deviceData), prepared, written and unprepared with the waveOut calls of the same name;
// the system reports each finished buffer with WOM_DONE on a thread of its own, which is
// passed on to the ring's callback.
#include "output/audio_device_win32.h"

#include <windows.h>
#include <mmsystem.h>

#include <atomic>
#include <cstdio>
#include <string>

namespace {

constexpr size_t MaxHeaders = 64;       // ring headers one device can back (the ring: 16)
constexpr int MaxRefusalsInARow = 4;    // refused writes in a row: the device is gone
constexpr DWORD EndWaitMilliseconds = 100;  // after the last WOM_DONE, before closing
constexpr DWORD StallMilliseconds = 5000;   // drop gives up once none came for this long

// Set once a stalled device is left open, for the program's end; never cleared.
std::atomic<bool> deviceLeftOpen{false};

struct WaveOutput {
    HWAVEOUT handle = nullptr;
    DeviceCallback callback = nullptr;
    uintptr_t instance = 0;

    WAVEHDR native[MaxHeaders] = {};  // native[i].dwUser: the ring header it backs
    size_t nativeUsed = 0;

    uint32_t written = 0;              // buffers accepted; main thread only
    std::atomic<uint32_t> done{0};     // WOM_DONE count; written by the system's thread only
    std::atomic<DWORD> lastDone{0};    // GetTickCount() at open and at the last WOM_DONE
    uint64_t writtenBytes = 0;             // of the buffers accepted; main thread only
    std::atomic<uint64_t> doneBytes{0};    // of the buffers completed; the system's thread
    uint32_t bytesPerSecond = 1;

    int refusalsInARow = 0;
    std::string failure;

    int64_t heardBeforeReset = 0;  // frames heard before the last waveOutReset (it counts anew)
};

// The system's thread: passes the messages on, WOM_DONE with the ring header it finished.
void CALLBACK waveOutProc(HWAVEOUT, UINT message, DWORD_PTR instance, DWORD_PTR param1,
                          DWORD_PTR param2) {
    WaveOutput& out = *reinterpret_cast<WaveOutput*>(instance);
    if (message == WOM_DONE) {
        auto* header = reinterpret_cast<BufferHeader*>(reinterpret_cast<WAVEHDR*>(param1)->dwUser);
        out.callback(&out, WomDone, out.instance, reinterpret_cast<uintptr_t>(header), 0);
        // The only writer, one message at a time: a plain load and store.
        out.lastDone.store(GetTickCount());
        out.doneBytes.store(out.doneBytes.load(std::memory_order_relaxed) +
                                reinterpret_cast<WAVEHDR*>(param1)->dwBufferLength,
                            std::memory_order_relaxed);
        out.done.store(out.done.load(std::memory_order_relaxed) + 1, std::memory_order_release);
        return;
    }
    out.callback(&out, message, out.instance, param1, param2);
}

int32_t waveOpen(void** device, const char*, const DeviceFormat* format, DeviceCallback callback,
                 uintptr_t instance) {
    WAVEFORMATEX wave = {};
    wave.wFormatTag = format->formatTag;
    wave.nChannels = format->channels;
    wave.nSamplesPerSec = format->samplesPerSec;
    wave.nAvgBytesPerSec = format->avgBytesPerSec;
    wave.nBlockAlign = format->blockAlign;
    wave.wBitsPerSample = format->bitsPerSample;
    wave.cbSize = format->cbSize;

    WaveOutput* out = new WaveOutput;
    out->callback = callback;
    out->instance = instance;
    out->lastDone.store(GetTickCount());
    out->bytesPerSecond = format->avgBytesPerSec ? format->avgBytesPerSec : 1;
    MMRESULT result = waveOutOpen(&out->handle, WAVE_MAPPER, &wave,
                                  reinterpret_cast<DWORD_PTR>(waveOutProc),
                                  reinterpret_cast<DWORD_PTR>(out), CALLBACK_FUNCTION);
    if (result != MMSYSERR_NOERROR) {
        delete out;
        return static_cast<int32_t>(result);
    }
    // The ring's waits are 1 ms sleeps: ask for a 1 ms timer (the default tick can be 15.6 ms).
    timeBeginPeriod(1);
    *device = out;
    return 0;
}

// Main thread: the WAVEHDR behind a ring header, taken from the device's own set the first
// time the header is prepared (so the output path never allocates).
WAVEHDR* nativeHeader(WaveOutput& out, BufferHeader* header) {
    auto* wave = static_cast<WAVEHDR*>(header->deviceData);
    if (wave >= out.native && wave < out.native + out.nativeUsed) return wave;
    if (out.nativeUsed == MaxHeaders) return nullptr;
    wave = &out.native[out.nativeUsed++];
    wave->dwUser = reinterpret_cast<DWORD_PTR>(header);
    header->deviceData = wave;
    return wave;
}

// The ring reads HeaderPrepared from its own header: copy the system's bit over.
void mirrorPrepared(BufferHeader* header, const WAVEHDR& wave) {
    header->flags = (header->flags & ~HeaderPrepared) | (wave.dwFlags & WHDR_PREPARED);
}

// Main thread.
int32_t wavePrepare(void* device, BufferHeader* header) {
    WaveOutput& out = *static_cast<WaveOutput*>(device);
    WAVEHDR* wave = nativeHeader(out, header);
    if (!wave) return MMSYSERR_NOMEM;
    if (!(wave->dwFlags & WHDR_PREPARED)) {
        wave->lpData = header->data;
        wave->dwBufferLength = header->bufferLength;
        wave->dwFlags = 0;
        wave->dwLoops = 0;
    }
    MMRESULT result = waveOutPrepareHeader(out.handle, wave, sizeof(WAVEHDR));
    mirrorPrepared(header, *wave);
    return static_cast<int32_t>(result);
}

// Main thread.
int32_t waveWrite(void* device, BufferHeader* header) {
    WaveOutput& out = *static_cast<WaveOutput*>(device);
    WAVEHDR* wave = nativeHeader(out, header);
    MMRESULT result = wave ? waveOutWrite(out.handle, wave, sizeof(WAVEHDR)) : MMSYSERR_NOMEM;
    if (result == MMSYSERR_NOERROR) {
        ++out.written;
        out.writtenBytes += wave->dwBufferLength;
        out.refusalsInARow = 0;
    } else if (++out.refusalsInARow == MaxRefusalsInARow && out.failure.empty()) {
        out.failure = "audio device failed: waveOutWrite refused " +
                      std::to_string(MaxRefusalsInARow) + " buffers in a row (last result " +
                      std::to_string(result) + ")";
    }
    return static_cast<int32_t>(result);
}

// Main thread.
int32_t waveUnprepare(void* device, BufferHeader* header) {
    WaveOutput& out = *static_cast<WaveOutput*>(device);
    WAVEHDR* wave = nativeHeader(out, header);
    if (!wave) return MMSYSERR_NOMEM;
    MMRESULT result = waveOutUnprepareHeader(out.handle, wave, sizeof(WAVEHDR));
    mirrorPrepared(header, *wave);
    return static_cast<int32_t>(result);
}

void waveSleep1ms() { Sleep(1); }

// Main thread: waits for the last WOM_DONE, then a little longer, since the system may still
// be handing the last milliseconds to the speaker; then gives the headers back and closes. A
// device that has completed nothing for longer than the sound it still holds plus
// StallMarginMilliseconds (as the ring's stall guard judges it, which has usually given up on
// it by then) is left as it is: resetting or closing a device that stopped answering can hang
// as well (under Wine, with its sound server stopped, waveOutReset never returns), and the
// system releases it when the process ends (see endProcessLeavingDevice).
bool stalled(const WaveOutput& out) {
    uint64_t queued = out.writtenBytes - out.doneBytes.load(std::memory_order_relaxed);
    uint64_t allowed = queued * 1000 / out.bytesPerSecond + StallMarginMilliseconds;
    return GetTickCount() - out.lastDone.load() > allowed;
}

int32_t waveFinish(void* device) {
    WaveOutput* out = static_cast<WaveOutput*>(device);
    uint32_t seen = out->done.load(std::memory_order_acquire);
    while (seen != out->written && !stalled(*out)) {
        Sleep(1);
        seen = out->done.load(std::memory_order_acquire);
    }
    if (seen != out->written) {  // stalled
        deviceLeftOpen.store(true);
        return MMSYSERR_ERROR;
    }
    Sleep(EndWaitMilliseconds);
    for (size_t i = 0; i < out->nativeUsed; ++i) {
        WAVEHDR& wave = out->native[i];
        auto* header = reinterpret_cast<BufferHeader*>(wave.dwUser);
        if (wave.dwFlags & WHDR_PREPARED) waveOutUnprepareHeader(out->handle, &wave, sizeof wave);
        mirrorPrepared(header, wave);
        header->deviceData = nullptr;
    }
    MMRESULT result = waveOutClose(out->handle);
    timeEndPeriod(1);
    delete out;
    return static_cast<int32_t>(result);
}

// Main thread: the ring's stall guard gave up on the device, whose buffers may still come
// back late: left open for the system, as finish leaves a stalled one.
void waveAbandon(void*) { deviceLeftOpen.store(true); }

// Main thread.
int32_t wavePause(void* device, bool paused) {
    WaveOutput& out = *static_cast<WaveOutput*>(device);
    return static_cast<int32_t>(paused ? waveOutPause(out.handle) : waveOutRestart(out.handle));
}

// Main thread: the samples played since open or the last reset.
int64_t playedSinceReset(WaveOutput& out) {
    MMTIME time = {};
    time.wType = TIME_SAMPLES;
    if (waveOutGetPosition(out.handle, &time, sizeof time) != MMSYSERR_NOERROR ||
        time.wType != TIME_SAMPLES)
        return 0;
    return time.u.sample;
}

// Main thread.
int64_t waveHeardFrames(void* device) {
    WaveOutput& out = *static_cast<WaveOutput*>(device);
    return out.heardBeforeReset + playedSinceReset(out);
}

// Main thread: waveOutReset returns every queued buffer with WOM_DONE; wait for the last.
int32_t waveDrop(void* device) {
    WaveOutput& out = *static_cast<WaveOutput*>(device);
    out.heardBeforeReset += playedSinceReset(out);
    MMRESULT result = waveOutReset(out.handle);
    DWORD start = GetTickCount();
    while (out.done.load(std::memory_order_acquire) != out.written &&
           GetTickCount() - start < StallMilliseconds)
        Sleep(1);
    return static_cast<int32_t>(result);
}

// Main thread.
const char* waveFailure(void* device) {
    WaveOutput& out = *static_cast<WaveOutput*>(device);
    return out.failure.empty() ? nullptr : out.failure.c_str();
}

}  // namespace

const AudioDevice waveOutDevice = {
    .kind = "waveout",
    .open = waveOpen,
    .prepare = wavePrepare,
    .write = waveWrite,
    .unprepare = waveUnprepare,
    .sleep1ms = waveSleep1ms,
    .finish = waveFinish,
    .failure = waveFailure,
    .pause = wavePause,
    .drop = waveDrop,
    .heardFrames = waveHeardFrames,
    .abandon = waveAbandon,
};

bool printWaveOutDevices() {
    std::printf("-1  the wave mapper: the system's default device (the one played to)\n");
    UINT count = waveOutGetNumDevs();
    for (UINT i = 0; i < count; ++i) {
        WAVEOUTCAPSA caps = {};
        if (waveOutGetDevCapsA(i, &caps, sizeof caps) == MMSYSERR_NOERROR)
            std::printf("%u  %s\n", i, caps.szPname);
    }
    return true;
}

bool waveOutLeftOpen() { return deviceLeftOpen.load(); }

void endProcessLeavingDevice(int status) {
    std::fflush(nullptr);
    // ExitProcess would detach the system's libraries, which tears the stalled device down
    // (under Wine that crashes with status 139); TerminateProcess skips that step.
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
    ExitProcess(static_cast<UINT>(status));  // not reached
}
