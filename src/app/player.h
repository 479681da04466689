// The interactive player: the songs played with keys and the terminal view, on a terminal in
// the foreground or in the Windows console (see "Playing on a terminal" in doc/manual.md).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/play_loop.h"
#include "output/audio_device.h"
#include "playback/render.h"

// A song of the list, loaded for its turn: its playback (the settings and limits of its turn
// set, at its beginning or, for the first song, at --start's position) and what the view
// tells of it.
struct SongTurn {
    Playback playback;
    std::string warning;        // "tickplay: FILE does not look like a song (...)", or ""
    std::string info;           // what --info prints of it
};

// Loads song `index` of the list for its turn; false with one line in `problem` when it
// cannot be loaded.
using SongLoader = bool (*)(void* context, size_t index, bool first, SongTurn& turn,
                            std::string& problem);

struct PlayerSetup {
    std::vector<std::string> paths;  // the songs, in the order they play
    std::vector<std::string> names;  // as the view shows them
    SongLoader load = nullptr;
    void* loadContext = nullptr;
    bool repeat = false;      // --repeat: after the last song, the first again
    bool watch = false;       // --watch: reload the song playing when its file changes
    bool verbose = false;     // -v: the underruns are told at the end
    std::string deviceName;   // as the view shows it
    const AudioDevice* device = nullptr;  // where it plays
    const char* deviceChoice = nullptr;   // the device's own choice of device (a PCM), or null
    double gainDecibels = 0;  // the master gain to begin with (--gain, --normalize)
    int64_t defaultFadeFrames = 0;  // the fade that l's loop limit ends with, unless --fade
};

// What playInteractive gives when the terminal cannot be taken after all: nothing was played,
// and the caller plays as a plain run does.
constexpr int NoTerminal = -1;

// Opens the output, takes over the terminal, plays the songs within their limits through the
// play loop, and puts the terminal back. Gives the exit status: 0 at the end of a finite play or after q (1 when
// a song could not be loaded), 130 after Ctrl-C, 1 when the output fails (reported). A signal
// that ends the program (SIGINT, SIGTERM, SIGHUP) ends it by that signal once the terminal is
// restored. NoTerminal when the terminal cannot be set up.
int playInteractive(PlayLoop& loop, const PlayerSetup& setup);
