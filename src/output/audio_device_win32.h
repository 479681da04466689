// The Windows sound device: the system's default waveform-audio output (the wave mapper)
// behind the device operations table, each operation one waveOut call.
#pragma once

#include "output/audio_device.h"

// open ignores its name: it always opens the wave mapper, and returns the waveOutOpen result
// (32 for a refused format); the output ring reports a failed open.
extern const AudioDevice waveOutDevice;

// The wave mapper and every waveOut device, one a line on standard output: the number and
// the device's name. True.
bool printWaveOutDevices();

// True once finish has left a device open because it stopped answering (a stall): closing
// or resetting such a device can hang, and under Wine the program's ordinary exit then
// crashes while the system tears the device down. The program ends through
// endProcessLeavingDevice instead.
bool waveOutLeftOpen();

// Flushes every output stream and ends the process at once with the status, without the
// libraries' exit steps (the system releases the device with the process).
[[noreturn]] void endProcessLeavingDevice(int status);
