// Start-up runs strictly in this order, whatever each step's outcome: the waveform bank, the
// drum bank, the song, then playback. Instrument data that cannot be read is reported and
// leaves silence behind; a song that cannot be read ends the program.
#include "app/run.h"

#include <cstdio>
#ifdef _WIN32
#include <io.h>
#define isatty _isatty
#define fileno _fileno
#else
#include <unistd.h>
#endif

#include "app/data_folder.h"
#include "app/device_choice.h"
#include "app/player.h"
#include "app/globals.h"
#include "app/options.h"
#include "instruments/data_files.h"
#include "instruments/drum_bank.h"
#include "instruments/waveform_bank.h"
#include "output/output_ring.h"
#include "playback/seek.h"
#include "playback/sequencer.h"
#include "song/song_source.h"
#ifndef _WIN32
#include "view/terminal.h"
#endif

namespace {

void printSongInfo(const Song& song, const DataFolder& data) {
    std::printf("tick length: %d ms\n", song.wait);
    std::printf("loop start:  %d\n", song.loopStart);
    std::printf("loop end:    %d\n", song.loopEnd);
    std::printf("track  kind     instrument  fine tune  note mode  notes  events\n");
    for (int t = 0; t < TrackCount; ++t) {
        const Track& track = song.tracks[t];
        std::printf("%5d  %-7s  %10d  %9d  %-9s  %5d  %6zu\n", t,
                    isMelodicTrack(t) ? "melodic" : "drum", track.instrument, track.fineTune,
                    track.shortNotes ? "short" : "length", track.noteCount, track.events.size());
    }
    std::printf("%s\n", describeDataFolder(data).c_str());
}

constexpr uint32_t SampleRate = 48000;

// The state --start asks for: a seek to its count of ticks played, or to the tick that holds
// its time.
PlayState startState(const StartPosition& start) {
    int64_t ticks = start.ticks;
    if (!start.inTicks)
        ticks = ticksBeforeFrame(frameAtTime(start.seconds, start.nanoseconds, SampleRate),
                                 samplesPerTickFor(theSong.wait, SampleRate));
    return seekToTick(theSong, SampleRate, ticks);
}

// Plays the loaded song to its end (or for ever), from the beginning or from --start, and
// gives the exit status. `once`: the output's own limit, to the next jump back. With a
// player setup, the interactive player plays it on the terminal.
int play(PlayOptions playOptions, const StartPosition& start, bool once,
         const PlayerSetup* player) {
    PlayEnd end;
    PlayState state = startPlayState(theSong, SampleRate);
    if (start.given) {
        state = startState(start);
        // Starting right at a jump back, "once" is the pass after it.
        bool atJump = state.tick == theSong.loopEnd && state.ticksPlayed > 0;
        if (once) playOptions.loopLimit = state.loopsPlayed + (atJump ? 2 : 1);
    }
#ifndef _WIN32
    if (player) {
        playOptions.statusLine = false;
        return playInteractive(theSong, state, playOptions, *player);
    }
#else
    (void)player;
#endif
    end = playSongFrom(theSong, state, playOptions);
    switch (end) {
        case PlayEnd::OpenFailed:
            return 1;
        case PlayEnd::DeviceFailed:
            std::fprintf(stderr, "tickplay: %s\n", outputFailure());
            finishOutput();
            return 1;
        case PlayEnd::LimitReached:
            break;
    }
    // The device may fail or stall while it plays out the last buffers, just as during play.
    int32_t finished = finishOutput();
    if (const char* failure = outputFailure()) {
        std::fprintf(stderr, "tickplay: %s\n", failure);
        return 1;
    }
    if (finished != 0) {
        std::fprintf(stderr, "tickplay: the output failed at the end of playback\n");
        return 1;
    }
    // On a terminal the next prompt goes below the last status line, not over it. A file or
    // a pipe gets the status lines exactly as they always were.
    if (playOptions.statusLine && isatty(fileno(stderr))) std::fputc('\n', stderr);
    return 0;
}

}  // namespace

int runTickplay(int argc, char** argv) {
    Options options;
    switch (parseOptions(argc, argv, options)) {
        case OptionsOutcome::Run: break;
        case OptionsOutcome::Exit: return 0;
        case OptionsOutcome::Failed: return 1;
        case OptionsOutcome::BadUsage: return 2;
    }
    // Lives until the program ends: the data files are read through dataDirectory.
    static DataFolder data;
    data = findDataFolder(options.dataDirectory, executablePath());
    dataDirectory = data.path.c_str();

    PlayOptions playOptions;
    playOptions.tickLimit = options.ticks;
    playOptions.loopLimit = options.loops;
    bool once = false;  // the song once: up to the next jump back
    if (options.output) {
        playOptions.device = fileOutputDevice(options.output);
        if (!playOptions.device) return 2;
        playOptions.deviceName = options.output;
        once = options.ticks < 0 && options.loops == 0;
        if (once) playOptions.loopLimit = 1;
    } else {
        playOptions.device = platformAudioDevice();
        playOptions.deviceName = options.deviceName;
    }

    if (data.place == DataPlace::NotFound)
        std::fprintf(stderr, "%s\n", noDataFolderLine(data).c_str());
    else if (options.verbose)
        std::fprintf(stderr, "tickplay: %s\n", describeDataFolder(data).c_str());
    loadWaveformBank();
    buildDrumBank();
    if (!loadSongFile(theSong, options.songPath)) return 1;

    if (options.info) {
        printSongInfo(theSong, data);
        return 0;
    }
    // On a terminal in the foreground the player takes the keys and shows the view (not on
    // Windows, which keeps the status line); everywhere else the status line as always.
    PlayerSetup player;
    bool interactive = false;
#ifndef _WIN32
    interactive = !options.output && !options.plain && isForegroundTerminal();
#endif
    if (interactive) {
        std::string path = options.songPath;
        player.songName = path.substr(path.find_last_of('/') + 1);
        player.deviceName = options.deviceName ? options.deviceName : "default";
    }
    return play(playOptions, options.start, once, interactive ? &player : nullptr);
}
