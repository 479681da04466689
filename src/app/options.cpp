#include "app/options.h"

#include <getopt.h>

#include <cstdio>

namespace {

const char UsageLine[] = "Usage: tickplay [OPTION]... SONG [IGNORED]...\n";
const char TryHelp[] = "Try 'tickplay --help'.\n";

void printHelp() {
    std::printf("%s", UsageLine);
    std::printf(
        "Play a 16-track song file through the audio device, looping for ever.\n"
        "\n"
        "  -d, --data DIR     folder of the instrument data files (default: data)\n"
        "  -D, --device NAME  the ALSA device to play to (default: default)\n"
        "      --info         print the song's header and tracks, then exit\n"
        "  -h, --help         show this help and exit\n"
        "  -V, --version      show the version and exit\n"
        "\n"
        "Options are read only before SONG; '--' ends them; later arguments are ignored.\n"
        "Exit status: 0 when done, 1 when a file or the device fails, 2 for a bad command line.\n");
}

enum LongOnly { OptInfo = 1000 };

}  // namespace

OptionsOutcome parseOptions(int argc, char** argv, Options& options) {
    static const option longOptions[] = {
        {"data", required_argument, nullptr, 'd'},
        {"device", required_argument, nullptr, 'D'},
        {"info", no_argument, nullptr, OptInfo},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},
        {nullptr, 0, nullptr, 0},
    };
    // '+': stop at the first non-option (SONG); ':': report a missing argument as ':'.
    const char* shortOptions = "+:d:D:hV";

    opterr = 0;
    optind = 0;  // full re-initialisation, so the parser can run more than once
    for (;;) {
        int c = getopt_long(argc, argv, shortOptions, longOptions, nullptr);
        if (c == -1) break;
        switch (c) {
            case 'd': options.dataDirectory = optarg; break;
            case 'D': options.deviceName = optarg; break;
            case OptInfo: options.info = true; break;
            case 'h': printHelp(); return OptionsOutcome::Exit;
            case 'V': std::printf("tickplay %s\n", TICKPLAY_VERSION); return OptionsOutcome::Exit;
            case ':':
                std::fprintf(stderr, "tickplay: option '%s' needs an argument\n%s",
                             argv[optind - 1], TryHelp);
                return OptionsOutcome::BadUsage;
            default:
                if (optopt != 0)
                    std::fprintf(stderr, "tickplay: unknown option '-%c'\n%s", optopt, TryHelp);
                else
                    std::fprintf(stderr, "tickplay: unknown option '%s'\n%s", argv[optind - 1],
                                 TryHelp);
                return OptionsOutcome::BadUsage;
        }
    }
    if (optind >= argc) {
        std::fprintf(stderr, "%s%s", UsageLine, TryHelp);
        return OptionsOutcome::BadUsage;
    }
    options.songPath = argv[optind];
    return OptionsOutcome::Run;
}
