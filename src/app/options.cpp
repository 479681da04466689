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
#include "app/data_folder.h"

namespace {

const char UsageLine[] = "Usage: tickplay [OPTION]... SONG...\n";
const char TryHelp[] = "Try 'tickplay --help'.\n";
#ifdef _WIN32
const char DeviceHelp[] = "  -D, --device NAME  ignored: this build plays to the default device\n";
#else
const char DeviceHelp[] = "  -D, --device NAME  the ALSA device to play to (default: default)\n";
#endif

void printHelp() {
    std::printf("%s", UsageLine);
    std::printf(
        "Play a 16-track song file through the audio device, looping for ever.\n"
        "\n"
        "  -d, --data DIR     folder of the instrument data files (default: data in the\n"
        "                     current directory if it exists, else the installed data)\n"
        "%s"
        "  -o, --output FILE  write the sound to FILE instead of the audio device:\n"
        "                     *.wav (32-bit float), *.flac (24-bit), or - for raw\n"
        "                     32-bit float little-endian frames on standard output;\n"
        "                     plays the song once (as --loops 1) unless told otherwise\n"
        "  -t, --ticks N      stop after N ticks\n"
        "  -l, --loops N      stop when the song is about to loop back for the N-th time\n"
        "                     (jumps counted from the song's beginning)\n"
        "      --start TIME   begin at TIME: seconds (12.5), mm:ss or mm:ss.fff, or Nt\n"
        "                     for after N ticks played; a time begins at the start of\n"
        "                     the tick it falls in; --ticks then counts from there\n"
        "  -j, --jobs N       render the tracks of each tick on N threads (the same\n"
        "                     sound; default: every core for a render, else 1)\n"
        "      --watch        play on the audio device and, when SONG's file changes and\n"
        "                     reads without error, go on with the new song at the same tick\n"
        "      --fade SECONDS at the limit, play on for SECONDS while the sound fades out\n"
        "      --gain DB      multiply every output sample by DB decibels (-60 to 24)\n"
        "      --declick MS   ramp note ends and note changes over MS milliseconds (0 to 20)\n"
        "      --normalize LUFS\n"
        "                     render at this integrated loudness, true peak at most -1 dBTP\n"
        "      --stems DIR    write DIR/track-NN.wav for each track that sounds, and the\n"
        "                     mix as DIR/mix.wav\n"
        "      --force        replace an existing output file\n"
        "  -q, --quiet        write no status line\n"
        "      --info         print the song's header and tracks, then exit\n"
        "      --plain        on a terminal too, only the status line: no view, no keys\n"
        "      --shuffle      play the songs in a random order\n"
        "      --repeat       after the last song, start the list again\n"
        "      --help-keys    show the keys of the player on a terminal and exit\n"
        "      --list-devices show the audio devices that -D can name and exit\n"
        "      --loudness     with --info: measure the loudness of one render\n"
        "  -v, --verbose      say at start-up which data folder is used\n"
        "  -h, --help         show this help and exit\n"
        "  -V, --version      show the version, the build's features and the data\n"
        "                     folder, and exit\n"
        "\n"
        "Options are read only before the first SONG; '--' ends them. The audio device\n"
        "plays every SONG in turn (a folder: its *.song and *.txt files by name), each\n"
        "for two passes and a 10 s fade when there are several; --output, --stems and\n"
        "--info take the first SONG and ignore the others.\n"
        "Exit status: 0 when done, 1 when a file or the device fails, 2 for a bad command line.\n",
        DeviceHelp);
}

enum LongOnly {
    OptInfo = 1000,
    OptStart,
    OptFade,
    OptGain,
    OptDeclick,
    OptNormalize,
    OptLoudness,
    OptStems,
    OptForce,
    OptPlain,
    OptHelpKeys,
    OptListDevices,
    OptWatch,
    OptShuffle,
    OptRepeat,
};

// A decimal number for a setting: the whole text, finite, from `least` to `most`.
bool parseNumber(const char* text, double least, double most, double& value) {
    char* end = nullptr;
    errno = 0;
    double v = std::strtod(text, &end);
    if (end == text || *end != '\0' || errno != 0 || !(v >= least && v <= most)) return false;
    value = v;
    return true;
}

OptionsOutcome badNumber(const char* option, const char* text, const char* range) {
    std::fprintf(stderr, "tickplay: invalid value '%s' for %s (%s)\n%s", text, option, range,
                 TryHelp);
    return OptionsOutcome::BadUsage;
}

// The data folder is the one a run would use with the options read so far.
void printVersion(const Options& options) {
    std::printf("tickplay %s\n%s\n%s\n", versionText().c_str(), featuresLine().c_str(),
                describeDataFolder(findDataFolder(options.dataDirectory, executablePath())).c_str());
}

// More threads than this would not help: a tick has 16 voices.
constexpr int64_t MaxJobs = 64;

// A count for --ticks, --loops or --jobs: decimal digits only, at least `least`.
bool parseCount(const char* text, int64_t least, int64_t& value) {
    if (*text < '0' || *text > '9') return false;
    char* end = nullptr;
    errno = 0;
    long long n = std::strtoll(text, &end, 10);
    if (errno != 0 || *end != '\0' || n < least) return false;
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
    if (!parseCount(value, 1, options.loops)) {
        badCount("--loops", value);
        return Kept::Bad;
    }
    return Kept::Loops;
}

}  // namespace

OptionsOutcome parseOptions(int argc, char** argv, Options& options) {
    static const option longOptions[] = {
        {"data", required_argument, nullptr, 'd'},
        {"device", required_argument, nullptr, 'D'},
        {"output", required_argument, nullptr, 'o'},
        {"ticks", required_argument, nullptr, 't'},
        {"loops", required_argument, nullptr, 'l'},
        {"start", required_argument, nullptr, OptStart},
        {"jobs", required_argument, nullptr, 'j'},
        {"info", no_argument, nullptr, OptInfo},
        {"plain", no_argument, nullptr, OptPlain},
        {"help-keys", no_argument, nullptr, OptHelpKeys},
        {"list-devices", no_argument, nullptr, OptListDevices},
        {"watch", no_argument, nullptr, OptWatch},
        {"shuffle", no_argument, nullptr, OptShuffle},
        {"repeat", no_argument, nullptr, OptRepeat},
        {"fade", required_argument, nullptr, OptFade},
        {"gain", required_argument, nullptr, OptGain},
        {"declick", required_argument, nullptr, OptDeclick},
        {"normalize", required_argument, nullptr, OptNormalize},
        {"loudness", no_argument, nullptr, OptLoudness},
        {"stems", required_argument, nullptr, OptStems},
        {"force", no_argument, nullptr, OptForce},
        {"quiet", no_argument, nullptr, 'q'},
        {"verbose", no_argument, nullptr, 'v'},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},
        {nullptr, 0, nullptr, 0},
    };
    // '+': stop at the first non-option (SONG); ':': report a missing argument as ':'.
    const char* shortOptions = "+:d:D:o:t:l:j:qvhV";

    opterr = 0;
    optind = 0;  // full re-initialisation, so the parser can run more than once
    for (;;) {
        // getopt works through one argument at a time, and optind moves past it only when it
        // is done (the last letter of "-ab" included): the one it is reading is argv[optind].
        int element = optind == 0 ? 1 : optind;
        int c = getopt_long(argc, argv, shortOptions, longOptions, nullptr);
        if (c == -1) break;
        switch (c) {
            case 'd': options.dataDirectory = optarg; break;
            case 'D': options.deviceName = optarg; break;
            case 'o': options.output = optarg; break;
            case 't':
                if (!parseCount(optarg, 0, options.ticks)) return badCount("--ticks", optarg);
                break;
            case 'l':
                if (!parseCount(optarg, 1, options.loops)) return badCount("--loops", optarg);
                break;
            case 'j':
                if (!parseCount(optarg, 1, options.jobs) || options.jobs > MaxJobs)
                    return badCount("--jobs", optarg);
                break;
            case OptStart:
                if (!parseStart(optarg, options.start)) {
                    std::fprintf(stderr, "tickplay: invalid time '%s' for --start\n%s", optarg,
                                 TryHelp);
                    return OptionsOutcome::BadUsage;
                }
                break;
            case OptInfo: options.info = true; break;
            case OptPlain: options.plain = true; break;
            case OptHelpKeys: std::fputs(keyHelp().c_str(), stdout); return OptionsOutcome::Exit;
            case OptListDevices: return listAudioDevices() ? OptionsOutcome::Exit
                                                           : OptionsOutcome::Failed;
            case OptWatch: options.watch = true; break;
            case OptShuffle: options.shuffle = true; break;
            case OptRepeat: options.repeat = true; break;
            case OptFade:
                if (!parseNumber(optarg, 0, 3600, options.fadeSeconds) ||
                    options.fadeSeconds <= 0)
                    return badNumber("--fade", optarg, "seconds, above 0 and at most 3600");
                break;
            case OptGain:
                if (!parseNumber(optarg, -60, 24, options.gainDecibels))
                    return badNumber("--gain", optarg, "decibels from -60 to 24");
                options.gainGiven = true;
                break;
            case OptDeclick:
                if (!parseNumber(optarg, 0, 20, options.declickMilliseconds))
                    return badNumber("--declick", optarg, "milliseconds from 0 to 20");
                break;
            case OptNormalize:
                if (!parseNumber(optarg, -70, 0, options.normalizeLufs))
                    return badNumber("--normalize", optarg, "LUFS from -70 to 0");
                options.normalize = true;
                break;
            case OptLoudness: options.loudness = true; break;
            case OptStems: options.stems = optarg; break;
            case OptForce: options.force = true; break;
            case 'q': options.quiet = true; break;
            case 'v': options.verbose = true; break;
            case 'h': printHelp(); return OptionsOutcome::Exit;
            case 'V': printVersion(options); return OptionsOutcome::Exit;
            default:  // ':' a missing argument, '?' anything else
                switch (keptAbbreviation(c, argv, argc, element, options)) {
                    case Kept::No: break;
                    case Kept::Help: printHelp(); return OptionsOutcome::Exit;
                    case Kept::Version: printVersion(options); return OptionsOutcome::Exit;
                    case Kept::Loops: continue;
                    case Kept::Bad: return OptionsOutcome::BadUsage;
                }
                reportOptionError(c, argv[element], longOptions);
                return OptionsOutcome::BadUsage;
        }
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
    options.songPaths.assign(argv + optind, argv + argc);
    return OptionsOutcome::Run;
}
