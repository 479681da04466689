// The interactive player: the song played with keys and the terminal view, on a terminal in
// the foreground (see "Playing on a terminal" in doc/manual.md). Not on Windows.
#pragma once

#include <cstdint>
#include <string>

#include "playback/sequencer.h"
#include "song/song.h"

struct PlayerSetup {
    std::string songName;    // as the view shows it
    std::string deviceName;  // as the view shows it
    double gainDecibels = 0; // the master gain to begin with (--gain, --normalize)
    int32_t declickRamp = 0; // --declick's ramp in frames; 0: off
    const std::string* notice = nullptr;  // shown under the view when not empty (--watch)
};

// Opens the output, takes over the terminal, plays from `state` (the beginning or --start)
// within the options' limits, and puts the terminal back. Gives the exit status: 0 at the
// end of a finite play or after q, 130 after Ctrl-C, 1 when the output fails (reported). A
// signal that ends the program (SIGINT, SIGTERM, SIGHUP) ends it by that signal once the
// terminal is restored.
int playInteractive(Song& song, PlayState state, const PlayOptions& options,
                    const PlayerSetup& setup);

// The end of a finite play, once finishOutput has given `finished`: the device's failure (met
// during play, in the last buffers or in the drain) or finish's error reported in one line.
// Gives the exit status, 0 or 1.
int reportPlayEnd(int32_t finished);
