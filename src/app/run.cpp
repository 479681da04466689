// Start-up runs strictly in this order, whatever each step's outcome: the waveform bank, the
// drum bank, the song, then playback. Instrument data that cannot be read is reported and
// leaves silence behind; a song that cannot be read ends the program.
#include "app/run.h"

#include <cstdio>
#include <new>
#include <system_error>
#include <thread>

#include "app/data_folder.h"
#include "app/device_choice.h"
#include "app/globals.h"
#include "app/options.h"
#include "instruments/data_files.h"
#include "instruments/drum_bank.h"
#include "instruments/waveform_bank.h"
#include "output/output_ring.h"
#include "playback/parallel_mix.h"
#include "playback/seek.h"
#include "playback/sequencer.h"
#include "song/song_source.h"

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
// gives the exit status. `once`: the output's own limit, to the next jump back.
int play(PlayOptions playOptions, const StartPosition& start, bool once) {
    PlayEnd end;
    if (start.given) {
        PlayState state = startState(start);
        // Starting right at a jump back, "once" is the pass after it.
        bool atJump = state.tick == theSong.loopEnd && state.ticksPlayed > 0;
        if (once) playOptions.loopLimit = state.loopsPlayed + (atJump ? 2 : 1);
        end = playSongFrom(theSong, state, playOptions);
    } else {
        end = playSong(theSong, SampleRate, playOptions);
    }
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
    return 0;
}

// --jobs, else every core for a file render and one thread for the audio device.
int renderThreads(const Options& options) {
    if (options.jobs > 0) return static_cast<int>(options.jobs);
    if (!options.output) return 1;
    unsigned cores = std::thread::hardware_concurrency();
    return cores > 1 ? static_cast<int>(cores) : 1;
}

// The rendering threads; none when one thread is asked for, or when they cannot be started
// (one thread gives the same bytes).
MixTeam* startTeam(int threads) {
    if (threads < 2) return nullptr;
    try {
        return startMixTeam(threads);
    } catch (const std::bad_alloc&) {
    } catch (const std::system_error&) {
    }
    return nullptr;
}

}  // namespace

int runTickplay(int argc, char** argv) {
    Options options;
    switch (parseOptions(argc, argv, options)) {
        case OptionsOutcome::Run: break;
        case OptionsOutcome::Exit: return 0;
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
    playOptions.team = startTeam(renderThreads(options));
    int status = play(playOptions, options.start, once);
    stopMixTeam(playOptions.team);
    return status;
}
