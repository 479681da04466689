// The Linux sound device: an ALSA PCM (default "default") behind the device operations table.
// It reaches bare ALSA hardware and, through ALSA's plugins, PulseAudio and PipeWire alike.
#pragma once

#include "output/audio_device.h"

// open(name): the ALSA PCM to play to, or null for "default". A failed open writes
// "tickplay: cannot open audio device 'NAME': REASON" to standard error before returning.
extern const AudioDevice alsaDevice;
// The same device with a short buffer (40 ms instead of 200 ms), for the interactive player:
// what it queues is heard soon enough that a change need not drop it.
extern const AudioDevice alsaShortDevice;

// The PCMs ALSA's device hints name for playback, one a line on standard output: the name,
// then its description on the same line. False when ALSA gives no hints (reported).
bool printAlsaDevices();
