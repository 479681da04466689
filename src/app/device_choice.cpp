/*
 * Chooses among the device objects of the output backends, partly when compiled, by platform and
 * libraries, and partly at run time, by file name. Devices are handed out as pointers to shared
 * objects, so two are the same exactly when their addresses match. A null pointer stands for no
 * usable device, and callers have to check for it.
 */
#include "app/device_choice.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "output/file_device.h"
#ifdef TICKPLAY_HAVE_ALSA
#include "output/audio_device_alsa.h"
#endif
#ifdef _WIN32
#include "output/audio_device_win32.h"
#endif

namespace {

// Only the name is lowered, so the suffix must be given in lower case: "A.WAV" matches ".wav". A
// name that is nothing but the suffix is refused.
bool endsWith(const char* name, const char* suffix) {
    size_t n = std::strlen(name), s = std::strlen(suffix);
    if (n <= s) return false;
    for (size_t i = 0; i < s; ++i)
        if (std::tolower(static_cast<unsigned char>(name[n - s + i])) != suffix[i]) return false;
    return true;
}

}  // namespace

const AudioDevice* platformAudioDevice() {
#if defined(TICKPLAY_HAVE_ALSA)
    return &alsaDevice;
#elif defined(_WIN32)
    return &waveOutDevice;
#else
    return nullptr;
#endif
}

const AudioDevice* playerAudioDevice(const AudioDevice* device) {
#if defined(TICKPLAY_HAVE_ALSA)
    if (device == &alsaDevice) return &alsaShortDevice;
#endif
    return device;
}

void suggestWithoutDevice(const AudioDevice* device) {
#ifdef TICKPLAY_HAVE_SNDFILE
    // The player may have opened the short-buffer device instead, so both addresses count. A null
    // device gets no hint.
    if (device && (device == platformAudioDevice() ||
                   device == playerAudioDevice(platformAudioDevice())))
        std::fputs("tickplay: no sound device here: render with -o FILE.wav, or list devices with "
                   "--list-devices\n",
                   stderr);
#else
    (void)device;
#endif
}

bool listAudioDevices() {
#if defined(TICKPLAY_HAVE_ALSA)
    return printAlsaDevices();
#elif defined(_WIN32)
    return printWaveOutDevices();
#else
    std::fputs("tickplay: this build has no audio device\n", stderr);
    return false;
#endif
}

const AudioDevice* fileOutputDevice(const char* name) {
    if (std::strcmp(name, "-") == 0) return &rawStdoutDevice;
    const char* kind = endsWith(name, ".wav") ? "WAV" : endsWith(name, ".flac") ? "FLAC" : nullptr;
    if (!kind) {
        std::fprintf(stderr,
                     "tickplay: cannot tell the kind of output file '%s': name it *.wav, *.flac, "
                     "or - for raw frames on standard output\n",
                     name);
        return nullptr;
    }
#ifdef TICKPLAY_HAVE_SNDFILE
    // kind is "WAV" or "FLAC" by now, so its first letter is enough.
    return kind[0] == 'W' ? &wavFileDevice : &flacFileDevice;
#else
    std::fprintf(stderr, "tickplay: this build cannot write %s files (built without libsndfile)\n",
                 kind);
    return nullptr;
#endif
}
