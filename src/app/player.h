// The interactive player: the songs played with keys and the terminal view, on a terminal in
// the foreground (see "Playing on a terminal" in doc/manual.md). Not on Windows.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "playback/sequencer.h"
#include "song/song.h"

// A song of the list, loaded for its turn: where it begins, its limits and what the view
// tells of it.
struct SongTurn {
    PlayState state;            // the beginning, or --start's position for the first song
    int64_t tickLimit = -1;     // as PlayOptions
    int64_t loopLimit = 0;
    int64_t fadeFrames = 0;
    std::string warning;        // "tickplay: FILE does not look like a song (...)", or ""
    std::string info;           // what --info prints of it
};

// Loads song `index` of the list for its turn; false with one line in `problem` when it
// cannot be loaded.
using SongLoader = bool (*)(void* context, size_t index, bool first, Song& song, SongTurn& turn,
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
    double gainDecibels = 0;  // the master gain to begin with (--gain, --normalize)
    int32_t declickRamp = 0;  // --declick's ramp in frames; 0: off
    int64_t defaultFadeFrames = 0;  // the fade that l's loop limit ends with, unless --fade
};

// What playInteractive gives when the terminal cannot be taken after all: nothing was played,
// and the caller plays as a plain run does.
constexpr int NoTerminal = -1;

// Opens the output, takes over the terminal, plays the songs within their limits, and puts
// the terminal back. Gives the exit status: 0 at the end of a finite play or after q (1 when
// a song could not be loaded), 130 after Ctrl-C, 1 when the output fails (reported). A signal
// that ends the program (SIGINT, SIGTERM, SIGHUP) ends it by that signal once the terminal is
// restored. NoTerminal when the terminal cannot be set up.
int playInteractive(const PlayOptions& options, const PlayerSetup& setup);

// The end of a finite play, once finishOutput has given `finished`: the device's failure (met
// during play, in the last buffers or in the drain) or finish's error reported in one line.
// Gives the exit status, 0 or 1.
int reportPlayEnd(int32_t finished);
