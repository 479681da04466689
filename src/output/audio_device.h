// The device operations that the output ring is written against: open with a format and a
// completion callback, prepare, write and unprepare a buffer, and sleep a millisecond. Every
// backend (the ALSA device, the waveOut device, the file writer, the tests' fake device) is
// one plain table of these functions; the ring never knows which one it drives.
//
// The contract every backend keeps:
// - open returns 0, WaveErrorBadFormat for a refused format, or another non-zero value;
// - write returns 0 when it has accepted the buffer; each accepted buffer is played without a
//   gap after the ones before it, and the callback is then called with WomDone exactly once
//   per accepted buffer, in the order written, one call at a time, never on the thread that
//   called write (the file writer may call it from within write: it has no thread);
// - prepare sets HeaderPrepared in the header's flags, unprepare clears it.
#pragma once

#include <cstddef>
#include <cstdint>

// Completion messages (the values of the Windows waveform-audio API).
constexpr uint32_t WomOpen = 955;
constexpr uint32_t WomClose = 956;
constexpr uint32_t WomDone = 957;

constexpr int32_t WaveErrorBadFormat = 32;    // open: the format is not supported
constexpr uint32_t HeaderPrepared = 0x00000002;  // flags bit set by prepare

// The stream format record, laid out and filled like a WAVEFORMATEX.
struct DeviceFormat {
    uint16_t formatTag;  // 3: IEEE float
    uint16_t channels;
    uint32_t samplesPerSec;
    uint32_t avgBytesPerSec;
    uint16_t blockAlign;
    uint16_t bitsPerSample;
    uint16_t cbSize;
};

// One device buffer, like a WAVEHDR: the ring sets data and bufferLength; flags belong to the
// device functions and the ring reads only HeaderPrepared.
struct BufferHeader {
    char* data;
    uint32_t bufferLength;
    uint32_t flags;
    void* deviceData;  // the backend's own, e.g. its native header; the ring never touches it
};

// Called by the device on a thread of its own: device handle, message, instance value given
// at open, two message parameters.
using DeviceCallback = void (*)(void* device, uint32_t message, uintptr_t instance,
                                uintptr_t param1, uintptr_t param2);

// A device that completes no buffer for longer than the sound it has been given plus this
// margin has stalled (its sound server stopped, a driver hung): it is treated as failed.
constexpr int64_t StallMarginMilliseconds = 2000;

// Writes the failure line of a device that has completed nothing for the given time.
void formatStallFailure(char* text, size_t size, int64_t milliseconds);

// For devices whose buffers need no setting up of their own (the file writers, ALSA): prepare
// and unprepare only keep the HeaderPrepared bit; and a plain 1 ms sleep. Main thread.
int32_t markHeaderPrepared(void* device, BufferHeader* header);
int32_t markHeaderUnprepared(void* device, BufferHeader* header);
void sleepOneMillisecond();

struct AudioDevice {
    const char* kind;  // for messages: "alsa", "waveout", "file", ...

    // name: the backend's own choice of device (an ALSA PCM, a file path); may be null.
    int32_t (*open)(void** device, const char* name, const DeviceFormat* format,
                    DeviceCallback callback, uintptr_t instance);
    int32_t (*prepare)(void* device, BufferHeader* header);
    int32_t (*write)(void* device, BufferHeader* header);
    int32_t (*unprepare)(void* device, BufferHeader* header);
    void (*sleep1ms)();

    // Ends a finite playback once every written buffer has been completed: makes sure the
    // last of the sound is heard (or written) and releases the device. Returns 0 or an error.
    int32_t (*finish)(void* device);

    // Null while the device works. Once it has failed for good: the line to report after
    // "tickplay: ", e.g. "audio device failed: REASON". A failed device still completes every
    // buffer it accepted, so nothing waits for ever; the driver checks this after every tick
    // and at the end of a finite playback, and ends the program with status 1. (A device that
    // stops completing buffers altogether is caught by the ring's stall guard.)
    const char* (*failure)(void* device);

    // Optional (null where the device holds no sound of its own past the completions, as the
    // file writers and waveOut). Main thread, at the end of a finite playback, once every
    // buffer is completed and before finish: plays out what the device still holds, giving up
    // once it has made no progress for its own buffer's length plus StallMarginMilliseconds.
    // A failure or a stall on the way is reported through failure, which the ring reads
    // before finish releases the device.
    void (*drain)(void* device) = nullptr;

    // The entries below are optional: null where the device has no such thing (the file
    // writers never pause). Main thread.

    // Pauses (true) or resumes (false) the sound where it is: nothing accepted is lost, and
    // resuming plays on with the very next frame. Returns 0 when done, non-zero when the
    // device cannot pause (the ring then drops what is queued instead).
    int32_t (*pause)(void* device, bool paused) = nullptr;
    // Discards every accepted buffer that is not heard yet, and the device's own buffered
    // sound; each of those buffers is still completed with WomDone before this returns.
    int32_t (*drop)(void* device) = nullptr;
    // Frames of the accepted buffers heard so far, counted from open. Frames dropped unheard
    // do not count: after a drop the next accepted frame follows the last one heard.
    int64_t (*heardFrames)(void* device) = nullptr;
    // Times the device ran out of sound while it played (an underrun), counted from open.
    int64_t (*underruns)(void* device) = nullptr;
    // Optional: called instead of finish once the ring's stall guard has given up on the
    // device. Gives up the device without waiting on it or resetting it (either can hang on
    // a device that stopped answering). Where null, finish is called as usual.
    void (*abandon)(void* device) = nullptr;
};
