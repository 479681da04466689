// The one place where the output backend is chosen: the platform's audio device, or a file
// writer picked by the name given to --output.
#pragma once

#include "output/audio_device.h"

// The audio device of this platform, or null when this build has none.
const AudioDevice* platformAudioDevice();

// The device the interactive player plays to instead of `device`: the same device with a
// short buffer where there is one (ALSA), else `device` itself.
const AudioDevice* playerAudioDevice(const AudioDevice* device);

// The writer for --output NAME: "-" raw frames on standard output, "*.wav" WAV, "*.flac"
// FLAC. Any other name, or a kind this build cannot write, is reported in one line on
// standard error and gives null.
const AudioDevice* fileOutputDevice(const char* name);

// --list-devices: the devices this build can play to, one a line on standard output (ALSA:
// the PCM names that -D takes, with their descriptions; Windows: the waveOut devices).
// False, with the reason on standard error, when they cannot be listed.
bool listAudioDevices();

// After the lines of an audio device that cannot be opened (`device` is what was opened; a
// file writer says nothing more): "tickplay: no sound device here: render with -o FILE.wav,
// or list devices with --list-devices". Not in a build that cannot write WAV files.
void suggestWithoutDevice(const AudioDevice* device);
