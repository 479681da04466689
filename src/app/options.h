// The command line: tickplay [OPTION]... SONG...
#pragma once

#include <cstdint>
#include <span>

struct CountRange;   // playback/setting_ranges.h
struct NumberRange;

// Where --start puts the playback: a count of ticks played, or a time.
struct StartPosition {
    bool given = false;
    bool inTicks = false;     // NNNt
    int64_t ticks = 0;
    int64_t seconds = 0;      // whole seconds of a time
    int32_t nanoseconds = 0;  // its fraction (digits past the ninth are dropped)
};

struct Options {
    const char* songPath = nullptr;       // the first SONG
    char* const* songs = nullptr;  // SONG and every argument after it (a folder render's songs)
    int songCount = 0;
    int songsAt = 0;               // the index of SONG in argv
    const char* dataDirectory = nullptr;  // --data; null: looked for (instruments/data_folder.h)
    bool verbose = false;          // --verbose: say at start-up which data folder is used
    const char* deviceName = nullptr;  // the audio device's own name for its output; null: default
    bool info = false;             // print the song's header and tracks, then exit
    const char* output = nullptr;  // --output: a file (or "-") instead of the audio device
    int64_t ticks = -1;            // --ticks: stop after this many ticks; -1: not given
    int64_t loops = 0;             // --loops: stop at this many-th jump back; 0: not given
    StartPosition start;           // --start
    int64_t jobs = 0;              // --jobs: threads for rendering; 0: not given
    bool watch = false;            // --watch: reload the song when its file changes

    // Renders people can use as they are. Each left at its default changes nothing.
    double fadeSeconds = 0;       // --fade: play on this long past the limit, falling to 0
    bool fadeGiven = false;
    double gainDecibels = 0;      // --gain: every output sample times 10^(dB/20)
    bool gainGiven = false;
    double declickMilliseconds = 0;  // --declick: ramp note ends and changes; 0: off
    bool declickGiven = false;
    double normalizeLufs = 0;     // --normalize: render at this integrated loudness
    bool normalize = false;
    bool loudness = false;        // --loudness (with --info): measure one pass
    const char* stems = nullptr;  // --stems: a file per sounding track and the mix, in DIR
    bool force = false;           // --force: an existing output file may be replaced
    bool quiet = false;           // -q, --quiet: no status line
    bool plain = false;            // --plain: the status line even on a terminal
    bool shuffle = false;          // --shuffle: the songs in a random order
    bool repeat = false;           // --repeat: the list again after its last song
    bool json = false;             // --json (with --info): one JSON object a song
    const char* format = nullptr;  // --format: wav, flac or raw, for a render into a folder
    bool highQuality = false;      // --quality high: the band-limited renderer for the waves
};

enum class OptionsOutcome {
    Run,      // options are complete: go on with the run sequence
    Exit,     // --help, --version, ... was answered on standard output: exit 0
    Failed,   // --list-devices could not list the devices (reported): exit 1
    BadUsage  // the problem was reported on standard error: exit 2
};

// One option, declared once: its names, its argument, its help and what it sets. The getopt
// table, --help, the range errors and (through --help) the bash completion are made from the
// table of these rows, so a new option is one new row. A row sets the first of these that it
// has: `take`, `flag`, `text`, `count` (checked against countRange) or `number` (checked
// against numberRange, and `given` set too).
struct OptionRow {
    const char* longName;
    char shortName = 0;              // 0: the long name alone
    const char* argument = nullptr;  // its name in --help ("DIR", "N"); null: takes none
    // The help beside the option, lines joined by '\n'; "{range}" stands for the number
    // range, as "-60 to 24".
    const char* help = "";
    bool Options::*flag = nullptr;
    const char* Options::*text = nullptr;
    int64_t Options::*count = nullptr;
    const CountRange* countRange = nullptr;
    double Options::*number = nullptr;
    const NumberRange* numberRange = nullptr;
    bool Options::*given = nullptr;
    // Anything else: Run to go on, or the outcome that ends the parse (reported already).
    OptionsOutcome (*take)(Options& options, const char* argument) = nullptr;
};

// The options in the order --help shows them.
std::span<const OptionRow> optionTable();

// Options are recognised only before the first SONG; "--" ends them.
OptionsOutcome parseOptions(int argc, char** argv, Options& options);
