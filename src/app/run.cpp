// Start-up runs strictly in this order, whatever each step's outcome: the waveform bank, the
// drum bank, the song, then playback. Instrument data that cannot be read is reported and
// leaves silence behind; a song that cannot be read ends the program.
#include "app/run.h"

#include <cstdio>
#include <memory>
#include <string>

#include "app/data_folder.h"
#include "app/device_choice.h"
#include "app/file_watch.h"
#include "app/globals.h"
#include "app/options.h"
#include "instruments/data_files.h"
#include "instruments/drum_bank.h"
#include "instruments/waveform_bank.h"
#include "output/output_ring.h"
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

// When the song's file has changed and reads without a problem, the new song replaces the
// one playing, seeked to the ticks played so far: from the next tick on it sounds exactly as
// a play of the new song from its beginning would there. A file that does not read is
// reported and the old song goes on.
void reloadIfChanged(FileWatch& watch, PlayState& state) {
    if (!fileChanged(watch)) return;
    auto song = std::make_unique<Song>();
    std::string problem;
    if (!readSongFile(watch.path.c_str(), *song, problem)) {
        std::fprintf(stderr, "%s\n", problem.c_str());
        return;
    }
    theSong = std::move(*song);
    int64_t runStart = state.runStart;  // --ticks counts from where this playback began
    state = seekToTick(theSong, SampleRate, state.ticksPlayed);
    state.runStart = runStart;
    std::fprintf(stderr, "tickplay: %s reloaded at tick %d\n", watch.path.c_str(), state.tick);
}

// playSongFrom with a look at the song's file before every tick.
PlayEnd playWatching(PlayState& state, const PlayOptions& options, const char* songPath) {
    if (!openOutput(options.device, options.deviceName)) return PlayEnd::OpenFailed;
    FileWatch watch;
    startFileWatch(watch, songPath);
    TickBuffer buffer;
    PlayEnd end = PlayEnd::LimitReached;
    for (bool playing = true; playing;) {
        reloadIfChanged(watch, state);
        switch (playTick(theSong, state, options, buffer)) {
            case TickOutcome::Played: break;
            case TickOutcome::LimitReached: playing = false; break;
            case TickOutcome::DeviceFailed: end = PlayEnd::DeviceFailed, playing = false; break;
        }
    }
    stopFileWatch(watch);
    return end;
}

// Plays the loaded song to its end (or for ever), from the beginning or from --start, and
// gives the exit status. `once`: the output's own limit, to the next jump back. With a
// `watchPath` the song is reloaded whenever that file changes.
int play(PlayOptions playOptions, const StartPosition& start, bool once, const char* watchPath) {
    PlayEnd end;
    if (watchPath) {
        PlayState state = start.given ? startState(start) : startPlayState(theSong, SampleRate);
        end = playWatching(state, playOptions, watchPath);
    } else if (start.given) {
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
    return play(playOptions, options.start, once, options.watch ? options.songPath : nullptr);
}
