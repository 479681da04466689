#include "app/options.h"

#include "app/device_choice.h"
#include "view/keys.h"

#include <getopt.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "app/build_info.h"
#include "instruments/data_folder.h"
#include "playback/setting_ranges.h"

namespace {

const char UsageLine[] = "Usage: tickplay [OPTION]... SONG...\n";
const char TryHelp[] = "Try 'tickplay --help'.\n";

// "LEAST to MOST" of a number range, as the help and the range errors write it.
std::string rangeText(const NumberRange& range) {
    char text[64];
    std::snprintf(text, sizeof text, "%g to %g", range.least, range.most);
    return text;
}

// The help's lines of one option: "  -d, --data DIR" (or "      --start TIME") and its text
// from column 21, on the next line when the names reach that far.
std::string helpLines(const OptionRow& row) {
    constexpr size_t TextColumn = 21;
    std::string head = row.shortName ? std::string("  -") + row.shortName + ", " : "      ";
    head += std::string("--") + row.longName;
    if (row.argument) head += std::string(" ") + row.argument;
    std::string help = row.help;
    if (size_t at = help.find("{range}"); at != std::string::npos && row.numberRange)
        help.replace(at, 7, rangeText(*row.numberRange));
    std::string indent(TextColumn, ' ');
    std::string text = head.size() < TextColumn ? head + std::string(TextColumn - head.size(), ' ')
                                                : head + "\n" + indent;
    for (char c : help) text += c == '\n' ? "\n" + indent : std::string(1, c);
    return text + "\n";
}

void printHelp() {
    std::string text = UsageLine;
    text += "Play a 16-track song file through the audio device, looping for ever.\n\n";
    for (const OptionRow& row : optionTable()) text += helpLines(row);
    text +=
        "\n"
        "Options are read only before the first SONG; '--' ends them. The audio device\n"
        "plays every SONG in turn (a folder: its songs by name), each for two passes and\n"
        "a 10 s fade when there are several; --output FILE, --stems and --info (without\n"
        "--json) take the first SONG and ignore the others.\n"
        "Exit status: 0 when done, 1 when a file or the device fails, 2 for a bad command line.\n";
    std::fputs(text.c_str(), stdout);
}

// A decimal number for a setting: the whole text, finite, within the range.
bool parseNumber(const char* text, const NumberRange& range, double& value) {
    char* end = nullptr;
    errno = 0;
    double v = std::strtod(text, &end);
    if (end == text || *end != '\0' || errno != 0 || !inRange(range, v)) return false;
    value = v;
    return true;
}

// "tickplay: invalid value '100' for --gain (decibels from -60 to 24)"
OptionsOutcome badNumber(const char* option, const char* text, const NumberRange& range) {
    char within[96];
    std::snprintf(within, sizeof within,
                  range.leastExcluded ? "%s, above %g and at most %g" : "%s from %g to %g",
                  range.unit, range.least, range.most);
    std::fprintf(stderr, "tickplay: invalid value '%s' for %s (%s)\n%s", text, option, within,
                 TryHelp);
    return OptionsOutcome::BadUsage;
}

// The data folder is the one a run would use with the options read so far.
void printVersion(const Options& options) {
    std::printf("tickplay %s\n%s\n%s\n", versionText().c_str(), featuresLine().c_str(),
                describeDataFolder(findDataFolder(options.dataDirectory, executablePath())).c_str());
}

// A count for --ticks, --loops or --jobs: decimal digits only, within the range.
bool parseCount(const char* text, const CountRange& range, int64_t& value) {
    if (*text < '0' || *text > '9') return false;
    char* end = nullptr;
    errno = 0;
    long long n = std::strtoll(text, &end, 10);
    if (errno != 0 || *end != '\0' || !inRange(range, n)) return false;
    value = n;
    return true;
}

// Decimal digits from text on, at least one; false when there are none or the value passes
// `most`.
bool parseDigits(const char*& text, int64_t most, int64_t& value) {
    if (*text < '0' || *text > '9') return false;
    value = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        value = value * 10 + (*text - '0');
        if (value > most) return false;
    }
    return true;
}

// The fraction of a second after a '.': at least one digit, the first nine kept.
bool parseFraction(const char*& text, int32_t& nanoseconds) {
    if (*text < '0' || *text > '9') return false;
    int32_t scale = 100000000;
    nanoseconds = 0;
    for (; *text >= '0' && *text <= '9'; ++text, scale /= 10) nanoseconds += (*text - '0') * scale;
    return true;
}

// --start: Nt, S, S.F, M:SS or M:SS.F, whole numbers in decimal digits. Times stay below
// 10^12 seconds and tick counts below 10^12, so that the frames before the start (up to
// 65535 ms a tick) fit in 64 bits.
bool parseStart(const char* text, StartPosition& start) {
    constexpr int64_t Most = 999999999999;
    const char* p = text;
    int64_t first = 0;
    if (!parseDigits(p, Most, first)) return false;
    start = StartPosition{};
    start.given = true;
    if (*p == 't') {
        start.inTicks = true;
        start.ticks = first;
        return p[1] == '\0';
    }
    start.seconds = first;
    if (*p == ':') {
        ++p;
        if (p[0] < '0' || p[0] > '5' || p[1] < '0' || p[1] > '9') return false;  // 00 to 59
        int64_t secondsPart = (p[0] - '0') * 10 + (p[1] - '0');
        p += 2;
        if (first > (Most - secondsPart) / 60) return false;
        start.seconds = first * 60 + secondsPart;
    }
    if (*p == '.') {
        ++p;
        if (!parseFraction(p, start.nanoseconds)) return false;
    }
    return *p == '\0';
}

OptionsOutcome badCount(const char* option, const char* text) {
    std::fprintf(stderr, "tickplay: invalid count '%s' for %s\n%s", text, option, TryHelp);
    return OptionsOutcome::BadUsage;
}

// The long options whose names begin with `name`: one exact match alone, else every option
// the abbreviation could stand for (names that mean the same option count once, as in getopt).
std::vector<const option*> longCandidates(std::string_view name, const option* longOptions) {
    std::vector<const option*> found;
    for (const option* o = longOptions; o->name; ++o) {
        std::string_view full = o->name;
        if (full == name) return {o};
        if (full.substr(0, name.size()) != name) continue;
        bool alias = false;
        for (const option* f : found)
            alias = alias || (f->has_arg == o->has_arg && f->flag == o->flag && f->val == o->val);
        if (!alias) found.push_back(o);
    }
    return found;
}

// What went wrong with `argument`, the command-line word getopt was reading when it returned
// `c` (':' for a missing argument, '?' for anything else), in one line of our own. The short
// option at fault is getopt's optopt; a long option is named from our own table.
void reportOptionError(int c, const char* argument, const option* longOptions) {
    std::string text;
    if (std::strncmp(argument, "--", 2) == 0) {
        std::string_view word = argument + 2;
        std::string_view name = word.substr(0, word.find('='));
        std::vector<const option*> candidates = longCandidates(name, longOptions);
        if (candidates.empty()) {
            text = "unknown option '" + std::string(argument) + "'";
        } else if (candidates.size() > 1) {
            text = "option '--" + std::string(name) + "' is ambiguous: it could be";
            for (size_t i = 0; i < candidates.size(); ++i)
                text += std::string(i == 0 ? " " : i + 1 == candidates.size() ? " or " : ", ") +
                        "--" + candidates[i]->name;
        } else {
            // Told from the table, not from c: getopts differ in what they return here.
            text = "option '--" + std::string(candidates[0]->name) +
                   (candidates[0]->has_arg == no_argument ? "' takes no argument"
                                                          : "' needs an argument");
        }
    } else if (c == ':') {
        text = std::string("option '-") + static_cast<char>(optopt) + "' needs an argument";
    } else if (optopt > ' ' && optopt < 0x7f) {
        text = std::string("unknown option '-") + static_cast<char>(optopt) + "'";
    } else {
        // A byte that is no letter (part of a UTF-8 character, a control code): the word as
        // it was typed reads better than the byte alone.
        text = "unknown option '" + std::string(argument) + "'";
    }
    std::fprintf(stderr, "tickplay: %s\n%s", text.c_str(), TryHelp);
}

const OptionRow* findOption(std::string_view longName) {
    for (const OptionRow& row : optionTable())
        if (row.longName == longName) return &row;
    return nullptr;
}

// What a row does with its argument (null for an option that takes none).
OptionsOutcome takeOption(const OptionRow& row, Options& options, const char* argument) {
    std::string name = std::string("--") + row.longName;
    if (row.take) return row.take(options, argument);
    if (row.flag) {
        options.*row.flag = true;
    } else if (row.text) {
        options.*row.text = argument;
    } else if (row.count) {
        if (!parseCount(argument, *row.countRange, options.*row.count))
            return badCount(name.c_str(), argument);
    } else if (row.number) {
        if (!parseNumber(argument, *row.numberRange, options.*row.number))
            return badNumber(name.c_str(), argument, *row.numberRange);
        if (row.given) options.*row.given = true;
    }
    return OptionsOutcome::Run;
}

// Abbreviations that named one option before --help-keys, --list-devices and --verbose came
// keep their meaning, so that command lines that worked before work the same: --h, --he and
// --hel are --help, --v, --ve and --ver are --version, --l is --loops (getopt finds them
// ambiguous now).
enum class Kept { No, Help, Version, Loops, Bad };
Kept keptAbbreviation(int c, char** argv, int argc, int element, Options& options) {
    std::string_view word = argv[element];
    if (c != '?' || word.substr(0, 2) != "--") return Kept::No;
    size_t equals = word.find('=');
    std::string_view name = word.substr(2, equals == std::string_view::npos ? word.npos : equals - 2);
    if (!name.empty() && name.size() < 4 && std::string_view("help").substr(0, name.size()) == name) {
        if (equals == std::string_view::npos) return Kept::Help;
        std::fprintf(stderr, "tickplay: option '--help' takes no argument\n%s", TryHelp);
        return Kept::Bad;
    }
    if (!name.empty() && name.size() < 4 &&
        std::string_view("version").substr(0, name.size()) == name) {
        if (equals == std::string_view::npos) return Kept::Version;
        std::fprintf(stderr, "tickplay: option '--version' takes no argument\n%s", TryHelp);
        return Kept::Bad;
    }
    if (name != "l") return Kept::No;
    const char* value = equals != std::string_view::npos ? argv[element] + equals + 1
                        : optind < argc                  ? argv[optind++]
                                                         : nullptr;
    if (!value) {
        std::fprintf(stderr, "tickplay: option '--loops' needs an argument\n%s", TryHelp);
        return Kept::Bad;
    }
    return takeOption(*findOption("loops"), options, value) == OptionsOutcome::Run ? Kept::Loops
                                                                                   : Kept::Bad;
}

}  // namespace

std::span<const OptionRow> optionTable() {
    static const OptionRow table[] = {
        {.longName = "data", .shortName = 'd', .argument = "DIR",
         .help = "folder of the instrument data files (default: data in the\n"
                 "current directory if it exists, else the installed data)",
         .take = [](Options& options, const char* argument) {
             // An empty name would put the data files' names right after a slash: the
             // root folder's files.
             if (*argument == '\0') {
                 std::fprintf(stderr, "tickplay: invalid folder '' for --data (. is the current one)\n%s",
                              TryHelp);
                 return OptionsOutcome::BadUsage;
             }
             options.dataDirectory = argument;
             return OptionsOutcome::Run;
         }},
#ifdef _WIN32
        {.longName = "device", .shortName = 'D', .argument = "NAME",
         .help = "ignored: this build plays to the default device", .text = &Options::deviceName},
#else
        {.longName = "device", .shortName = 'D', .argument = "NAME",
         .help = "the ALSA device to play to (default: default)", .text = &Options::deviceName},
#endif
        {.longName = "output", .shortName = 'o', .argument = "FILE",
         .help = "write the sound to FILE instead of the audio device:\n"
                 "*.wav (32-bit float), *.flac (24-bit), or - for raw\n"
                 "32-bit float little-endian frames on standard output; a\n"
                 "folder (DIR/ or one that exists) renders SONG and every\n"
                 "song or folder of songs after it to DIR/NAME.wav at once;\n"
                 "plays the song to the end of its second pass and fades\n"
                 "it out over 10 s, unless --ticks, --loops or --fade say",
         .text = &Options::output},
        {.longName = "ticks", .shortName = 't', .argument = "N", .help = "stop after N ticks",
         .count = &Options::ticks, .countRange = &TickLimitRange},
        {.longName = "loops", .shortName = 'l', .argument = "N",
         .help = "stop when the song is about to loop back for the N-th time\n"
                 "(jumps counted from the song's beginning)",
         .count = &Options::loops, .countRange = &LoopLimitRange},
        {.longName = "start", .argument = "TIME",
         .help = "begin at TIME: seconds (12.5), mm:ss or mm:ss.fff, or Nt\n"
                 "for after N ticks played; a time begins at the start of\n"
                 "the tick it falls in; --ticks then counts from there",
         .take = [](Options& options, const char* argument) {
             if (parseStart(argument, options.start)) return OptionsOutcome::Run;
             std::fprintf(stderr, "tickplay: invalid time '%s' for --start\n%s", argument, TryHelp);
             return OptionsOutcome::BadUsage;
         }},
        {.longName = "jobs", .shortName = 'j', .argument = "N",
         .help = "render the tracks of each tick on N threads (the same\n"
                 "sound; default: every core for a render, else 1)",
         .count = &Options::jobs, .countRange = &ThreadCountRange},
        {.longName = "watch",
         .help = "play on the audio device and, when SONG's file changes and\n"
                 "reads without error, go on with the new song at the same tick",
         .flag = &Options::watch},
        {.longName = "fade", .argument = "SECONDS",
         .help = "at the limit, play on for SECONDS while the sound fades out\n"
                 "(a render without --ticks or --loops: 10; 0 for none)",
         .number = &Options::fadeSeconds, .numberRange = &FadeSecondsRange,
         .given = &Options::fadeGiven},
        {.longName = "gain", .argument = "DB",
         .help = "multiply every output sample by DB decibels ({range})",
         .number = &Options::gainDecibels, .numberRange = &GainDecibelsRange,
         .given = &Options::gainGiven},
        {.longName = "declick", .argument = "MS",
         .help = "ramp note ends and note changes over MS milliseconds ({range});\n"
                 "WAV and FLAC renders: 2 unless given, 0 for the exact stream",
         .number = &Options::declickMilliseconds, .numberRange = &DeclickMillisecondsRange,
         .given = &Options::declickGiven},
        {.longName = "normalize", .argument = "LUFS",
         .help = "render at this integrated loudness, true peak at most -1 dBTP",
         .number = &Options::normalizeLufs, .numberRange = &NormalizeLufsRange,
         .given = &Options::normalize},
        {.longName = "stems", .argument = "DIR",
         .help = "write DIR/NN-NAME.wav for each track that sounds (NN from\n"
                 "01, NAME the track's name or kind and instrument), and the\n"
                 "mix beside the folder as DIR.wav",
         .text = &Options::stems},
        {.longName = "force", .help = "replace an existing output file", .flag = &Options::force},
        {.longName = "quiet", .shortName = 'q', .help = "write no status line",
         .flag = &Options::quiet},
        {.longName = "info", .help = "print the song's header and tracks, then exit",
         .flag = &Options::info},
        {.longName = "json",
         .help = "with --info: print one JSON object a song (an array of them\n"
                 "for several songs or a folder)",
         .flag = &Options::json},
        {.longName = "quality", .argument = "KIND",
         .help = "default: the exact stream; high: the waves band-limited, so\n"
                 "that high notes do not alias (a different stream)",
         .take = [](Options& options, const char* argument) {
             if (std::strcmp(argument, "default") == 0 || std::strcmp(argument, "high") == 0) {
                 options.highQuality = argument[0] == 'h';
                 return OptionsOutcome::Run;
             }
             std::fprintf(stderr, "tickplay: invalid kind '%s' for --quality (default or high)\n%s",
                          argument, TryHelp);
             return OptionsOutcome::BadUsage;
         }},
        {.longName = "format", .argument = "KIND",
         .help = "with --output into a folder: wav (default), flac or raw",
         .take = [](Options& options, const char* argument) {
             for (const char* kind : {"wav", "flac", "raw"})
                 if (std::strcmp(argument, kind) == 0) {
                     options.format = kind;
                     return OptionsOutcome::Run;
                 }
             std::fprintf(stderr, "tickplay: invalid kind '%s' for --format (wav, flac or raw)\n%s",
                          argument, TryHelp);
             return OptionsOutcome::BadUsage;
         }},
        {.longName = "plain", .help = "on a terminal too, only the status line: no view, no keys",
         .flag = &Options::plain},
        {.longName = "shuffle", .help = "play the songs in a random order",
         .flag = &Options::shuffle},
        {.longName = "repeat", .help = "after the last song, start the list again",
         .flag = &Options::repeat},
        {.longName = "help-keys", .help = "show the keys of the player on a terminal and exit",
         .take = [](Options&, const char*) {
             std::fputs(keyHelp().c_str(), stdout);
             return OptionsOutcome::Exit;
         }},
        {.longName = "list-devices", .help = "show the audio devices that -D can name and exit",
         .take = [](Options&, const char*) {
             return listAudioDevices() ? OptionsOutcome::Exit : OptionsOutcome::Failed;
         }},
        {.longName = "loudness", .help = "with --info: measure the loudness of one render",
         .flag = &Options::loudness},
        {.longName = "verbose", .shortName = 'v', .help = "say at start-up which data folder is used, and at the end\n"
                 "of a play on the audio device how often it ran out of sound",
         .flag = &Options::verbose},
        {.longName = "help", .shortName = 'h', .help = "show this help and exit",
         .take = [](Options&, const char*) {
             printHelp();
             return OptionsOutcome::Exit;
         }},
        {.longName = "version", .shortName = 'V',
         .help = "show the version, the build's features and the data\n"
                 "folder, and exit",
         .take = [](Options& options, const char*) {
             printVersion(options);
             return OptionsOutcome::Exit;
         }},
    };
    return table;
}

OptionsOutcome parseOptions(int argc, char** argv, Options& options) {
    // Long-only options are told apart by their row: FirstLongOnly + its index.
    constexpr int FirstLongOnly = 1000;
    std::span<const OptionRow> table = optionTable();
    std::vector<option> longOptions;
    // '+': stop at the first non-option (SONG); ':': report a missing argument as ':'.
    std::string shortOptions = "+:";
    for (size_t i = 0; i < table.size(); ++i) {
        const OptionRow& row = table[i];
        int val = row.shortName ? row.shortName : FirstLongOnly + static_cast<int>(i);
        longOptions.push_back({row.longName, row.argument ? required_argument : no_argument,
                               nullptr, val});
        if (row.shortName) shortOptions += std::string(1, row.shortName) + (row.argument ? ":" : "");
    }
    longOptions.push_back({nullptr, 0, nullptr, 0});

    opterr = 0;
    optind = 0;  // full re-initialisation, so the parser can run more than once
    for (;;) {
        // getopt works through one argument at a time, and optind moves past it only when it
        // is done (the last letter of "-ab" included): the one it is reading is argv[optind].
        int element = optind == 0 ? 1 : optind;
        int c = getopt_long(argc, argv, shortOptions.c_str(), longOptions.data(), nullptr);
        if (c == -1) break;
        const OptionRow* row = nullptr;
        if (c >= FirstLongOnly && c < FirstLongOnly + static_cast<int>(table.size()))
            row = &table[c - FirstLongOnly];
        for (const OptionRow& r : table)
            if (!row && c != ':' && c != '?' && r.shortName == c) row = &r;
        if (row) {
            OptionsOutcome outcome = takeOption(*row, options, optarg);
            if (outcome != OptionsOutcome::Run) return outcome;
            continue;
        }
        // ':' a missing argument, '?' anything else
        switch (keptAbbreviation(c, argv, argc, element, options)) {
            case Kept::No: break;
            case Kept::Help: printHelp(); return OptionsOutcome::Exit;
            case Kept::Version: printVersion(options); return OptionsOutcome::Exit;
            case Kept::Loops: continue;
            case Kept::Bad: return OptionsOutcome::BadUsage;
        }
        reportOptionError(c, argv[element], longOptions.data());
        return OptionsOutcome::BadUsage;
    }
    if (optind >= argc) {
        std::fprintf(stderr, "%s%s", UsageLine, TryHelp);
        return OptionsOutcome::BadUsage;
    }
    if (options.watch && (options.output || options.stems || options.info)) {
        std::fprintf(stderr, "tickplay: --watch plays to the audio device, not with %s\n%s",
                     options.output ? "--output" : options.stems ? "--stems" : "--info", TryHelp);
        return OptionsOutcome::BadUsage;
    }
    options.songPath = argv[optind];
    options.songs = argv + optind;
    options.songCount = argc - optind;
    options.songsAt = optind;
    return OptionsOutcome::Run;
}
