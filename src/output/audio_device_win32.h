// The Windows sound device: the system's default waveform-audio output (the wave mapper)
// behind the device operations table, each operation one waveOut call.
#pragma once

#include "output/audio_device.h"

// open ignores its name: it always opens the wave mapper. A failed open writes
// "ao_win32: format not supported" (result 32) or "ao_win32: unable to open wave mapper
// device" (any other result) to standard error before returning the waveOutOpen result.
extern const AudioDevice waveOutDevice;
