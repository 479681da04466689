// The interactive player: the song played with keys and the terminal view, on a terminal in
// the foreground (see "Playing on a terminal" in doc/manual.md). Not on Windows.
#pragma once

#include <cstdint>
#include <string>

#include "app/play_loop.h"
#include "output/audio_device.h"

struct PlayerSetup {
    std::string songName;    // as the view shows it
    std::string deviceName;  // as the view shows it
    const AudioDevice* device = nullptr;  // where it plays
    const char* deviceChoice = nullptr;   // the device's own choice of device (a PCM), or null
    double gainDecibels = 0; // the master gain to begin with (--gain, --normalize)
    const std::string* notice = nullptr;  // shown under the view when not empty (--watch)
};

// Opens the output, takes over the terminal, plays the playback (from the beginning or
// --start, within its limits) through the loop, and puts the terminal back. Gives the exit
// status: 0 at the
// end of a finite play or after q, 130 after Ctrl-C, 1 when the output fails (reported). A
// signal that ends the program (SIGINT, SIGTERM, SIGHUP) ends it by that signal once the
// terminal is restored.
int playInteractive(Playback& playback, PlayLoop& loop, const PlayerSetup& setup);
