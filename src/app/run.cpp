// Start-up runs strictly in this order, whatever each step's outcome: the waveform bank, the
// drum bank, the song, then playback. Instrument data that cannot be read is reported and
// leaves silence behind; a song that cannot be read ends the program.
#include "app/run.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <cstring>
#include <new>
#include <random>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#ifdef _WIN32
#include <io.h>
#define isatty _isatty
#define fileno _fileno
#else
#include <unistd.h>
#endif

#include "app/data_folder.h"
#include "app/device_choice.h"
#include "app/file_watch.h"
#include "app/globals.h"
#include "app/info_json.h"
#include "app/interrupt.h"
#include "app/options.h"
#include "app/program_exit.h"
#include "app/player.h"
#include "app/renders.h"
#include "app/song_batch.h"
#include "instruments/data_files.h"
#include "instruments/drum_bank.h"
#include "instruments/waveform_bank.h"
#include "output/file_device.h"
#include "playback/band_limited.h"
#include "output/loudness_meter.h"
#include "output/output_ring.h"
#include "playback/parallel_mix.h"
#include "playback/render_length.h"
#include "playback/seek.h"
#include "playback/sequencer.h"
#include "song/song_sense.h"
#include "song/song_source.h"
#ifndef _WIN32
#include "view/terminal.h"
#endif

namespace {

// What --info prints of the song (and the player's information screen shows).
std::string songInfoText(const Song& song, const DataFolder& data) {
    std::string text;
    char line[160];
    std::snprintf(line, sizeof line, "tick length: %d ms\nloop start:  %d\nloop end:    %d\n",
                  song.wait, song.loopStart, song.loopEnd);
    text += line;
    text += "track  kind     instrument  fine tune  note mode  notes  events\n";
    for (int t = 0; t < TrackCount; ++t) {
        const Track& track = song.tracks[t];
        std::snprintf(line, sizeof line, "%5d  %-7s  %10d  %9d  %-9s  %5d  %6zu\n", t,
                      isMelodicTrack(t) ? "melodic" : "drum", track.instrument, track.fineTune,
                      track.shortNotes ? "short" : "length", track.noteCount,
                      track.events.size());
        text += line;
    }
    return text + describeDataFolder(data) + "\n";
}

void printSongInfo(const Song& song, const DataFolder& data) {
    std::fputs(songInfoText(song, data).c_str(), stdout);
}

// The warning for a file that plays as a binary song but surely is something else; "" for a
// song (or a file that cannot be read: its load says so).
std::string nonSongWarning(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string reason = unlikelySongReason(bytes);
    if (reason.empty()) return "";
    return "tickplay: " + path + " does not look like a song (" + reason + ")";
}

bool isFolder(const char* path) {
    std::error_code error;
    return std::filesystem::is_directory(path, error);
}

std::string nameOf(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos || slash + 1 == path.size() ? path : path.substr(slash + 1);
}

constexpr uint32_t SampleRate = RenderRate;

// The state --start asks for: a seek to its count of ticks played, or to the tick that holds
// its time, the de-click state (when there is one) brought to where it is there.
PlayState startState(Song& song, const StartPosition& start, DeclickState* declick) {
    int64_t ticks = start.ticks;
    if (!start.inTicks)
        ticks = ticksBeforeFrame(frameAtTime(start.seconds, start.nanoseconds, SampleRate),
                                 samplesPerTickFor(song.wait, SampleRate));
    return declick ? seekToTick(song, SampleRate, ticks, *declick)
                   : seekToTick(song, SampleRate, ticks);
}

// Where a playback of the song begins, from the beginning or from --start, with the loop
// limit that `passes` (the output's own limit: that many jumps back from there; 0 for none)
// comes to from there.
PlayState beginning(Song& song, const StartPosition& start, int passes, PlayOptions& playOptions) {
    if (!start.given) return startPlayState(song, SampleRate);
    PlayState state = startState(song, start, playOptions.declick);
    // Starting right at a jump back, the first pass is the one after it.
    bool atJump = state.tick == song.loopEnd && state.ticksPlayed > 0;
    if (passes > 0) playOptions.loopLimit = state.loopsPlayed + (atJump ? 1 : 0) + passes;
    return state;
}

// --watch, at every tick boundary: when the song's file has changed and reads without a
// problem, the new song replaces the one playing, seeked to the ticks played so far, so from
// this tick on it sounds exactly as a play of the new song from its beginning does there. A
// file that does not read is reported and the old song goes on.
struct LiveReload {
    FileWatch watch;
    bool inView = false;  // the terminal view shows `notice`; otherwise it goes to standard error
    std::string notice;   // what the last reload came to, one line
};

void reloadIfChanged(Song& song, PlayState& state, void* context) {
    LiveReload& reload = *static_cast<LiveReload*>(context);
    if (!fileChanged(reload.watch)) return;
    auto fresh = std::make_unique<Song>();
    std::string problem;
    if (readSongFile(reload.watch.path.c_str(), *fresh, problem)) {
        song = std::move(*fresh);
        const int64_t runStart = state.runStart;  // --ticks counts from where this play began
        state = seekToTick(song, SampleRate, state.ticksPlayed);
        state.runStart = runStart;
        reload.notice = "tickplay: " + reload.watch.path + " reloaded at tick " +
                        std::to_string(state.tick);
    } else {
        reload.notice = problem;
    }
    if (!reload.inView) std::fprintf(stderr, "%s\n", reload.notice.c_str());
}

// One playback (a render pass) and how it went.
struct Pass {
    PlayEnd end;
    int64_t ticks;   // ticks played
    int64_t frames;  // frames played (all queued unless the fade-out ended in the last tick)
};

// Plays the song from its beginning (or --start) to its end (or for ever). The de-click state
// is the pass's own.
Pass playPass(Song& song, PlayOptions playOptions, const StartPosition& start, int passes,
              int32_t declickRamp) {
    DeclickState declick;
    if (declickRamp > 0) {
        declick = makeDeclick(declickRamp);
        playOptions.declick = &declick;
    }
    PlayState state = beginning(song, start, passes, playOptions);
    const int64_t ticks = state.ticksPlayed, frames = state.elapsedSamples;
    PlayEnd end = playSongFrom(song, state, playOptions);
    return {end, state.ticksPlayed - ticks, state.elapsedSamples - frames};
}

// The exit status of a pass: its failure reported, the output finished.
int endOfPass(const Pass& pass) {
    switch (pass.end) {
        case PlayEnd::OpenFailed:
            return 1;
        case PlayEnd::DeviceFailed:
            std::fprintf(stderr, "tickplay: %s\n", outputFailure());
            finishOutput();
            return 1;
        case PlayEnd::Interrupted:
            if (finishOutput() != 0) return 1;
            return reportInterrupted(interruptSignal, pass.ticks, pass.frames);
        case PlayEnd::LimitReached:
            break;
    }
    // The device may fail or stall while it plays out the last buffers, just as during play.
    int32_t finished = finishOutput();
    return reportPlayEnd(finished);
}

// --jobs, else every core for a render to files (or into the loudness meter) and one thread
// for the audio device.
int renderThreads(const Options& options) {
    if (options.jobs > 0) return static_cast<int>(options.jobs);
    if (!options.output && !options.stems && !options.loudness) return 1;
    unsigned cores = std::thread::hardware_concurrency();
    return cores > 1 ? static_cast<int>(cores) : 1;
}

// The rendering threads for the rest of the run; none when one thread is asked for, or when
// they cannot be started (one thread gives the same bytes).
struct RenderTeam {
    MixTeam* team = nullptr;
    explicit RenderTeam(int threads) {
        if (threads < 2) return;
        try {
            team = startMixTeam(threads);
        } catch (const std::bad_alloc&) {
        } catch (const std::system_error&) {
        }
    }
    ~RenderTeam() { stopMixTeam(team); }
    RenderTeam(const RenderTeam&) = delete;
    RenderTeam& operator=(const RenderTeam&) = delete;
};

// A copy of the loaded song that holds only this track: what its stem is the mix of.
Song soloSong(const Song& song, int track) {
    Song solo = song;
    for (int t = 0; t < TrackCount; ++t)
        if (t != track) solo.tracks[t].events.clear();
    return solo;
}

bool canSound(const Track& track) {
    for (const auto& entry : track.events)
        if (entry.second.key != NoChange) return true;
    return false;
}

#ifdef TICKPLAY_HAVE_SNDFILE
// The tags of a render of the song: its title, artist and comment.
FileTags songTags(const Song& song) { return {song.title, song.artist, song.comment, "", ""}; }
#endif

// --stems DIR: the mix as DIR.wav beside the folder, then DIR/NN-NAME.wav for each track whose
// solo render is not silent throughout (the file of a silent one is removed again). A stem is
// titled by its track's name, with the song's title as the album and the track's number.
int renderStems(const Song& song, const Options& options, PlayOptions playOptions, int passes,
                int32_t declickRamp) {
    std::string dir = options.stems;
    std::string mixPath = stemMixPath(dir);
    if (mixPath.empty()) {
        std::fprintf(stderr, "tickplay: %s has no name to give the mix beside it\n", dir.c_str());
        return 1;
    }
    if (refuseExistingStems(options, song)) return 1;
    if (!makeFolder(dir)) return 1;
#ifdef TICKPLAY_HAVE_SNDFILE
    playOptions.device = &wavFileDevice;
#endif
    std::vector<std::string> written;
    for (int t = -1; t < TrackCount; ++t) {
        if (t >= 0 && !canSound(song.tracks[t])) continue;
        std::string path = t < 0 ? mixPath : dir + "/" + stemFileName(song, t);
        Song copy = t < 0 ? song : soloSong(song, t);
#ifdef TICKPLAY_HAVE_SNDFILE
        FileTags tags = songTags(song);
        if (t >= 0) {
            tags.album = tags.title;
            tags.title = stemTitle(song, t);
            tags.trackNumber = std::to_string(t + 1);
        }
        setFileTags(tags);
#endif
        SignalStats stats;
        playOptions.deviceName = path.c_str();
        playOptions.signal = &stats;
        int status = endOfPass(playPass(copy, playOptions, options.start, passes, declickRamp));
        if (status != 0) return status;
        if (t >= 0 && stats.peak == 0) std::remove(path.c_str());
        else if (t >= 0) written.push_back(path);
    }
    // With --force, the stems of an earlier render go: the folder holds this song's alone.
    for (const std::string& path : earlierStems(dir, written)) std::remove(path.c_str());
    return 0;
}

#ifdef TICKPLAY_HAVE_EBUR128
// One pass into the loudness meter, exactly as the render would go (the gain too: --normalize
// has none). Gives the exit status of the pass.
int measureLoudness(const Song& song, PlayOptions playOptions, const StartPosition& start,
                    int passes, int32_t declickRamp, LoudnessFigures& figures) {
    Song copy = song;
    playOptions.device = &loudnessMeterDevice;
    playOptions.deviceName = nullptr;
    playOptions.statusLine = false;
    playOptions.signal = nullptr;
    int status = endOfPass(playPass(copy, playOptions, start, passes, declickRamp));
    figures = lastLoudness();
    return status;
}
#endif

struct Limits {
    int64_t tickLimit;
    int64_t loopLimit;
    int64_t fadeFrames;
};

// The limits of a song in a list of several: a render's own ending (two passes, then a 10 s
// fade; no fade for a song that ends by itself before that), each part unless the command
// line gives its own (--loops or --ticks, --fade). One song alone: the command line's.
Limits songLimits(const Options& options, bool several, const Song& song, const PlayState& state) {
    Limits limits{options.ticks, options.loops,
                  options.fadeSeconds > 0 ? fadeFramesFor(options.fadeSeconds) : 0};
    if (!several) return limits;
    bool ownEnding = options.ticks < 0 && options.loops == 0;
    if (ownEnding) limits.loopLimit = state.loopsPlayed + DefaultRenderPasses;
    if (!options.fadeGiven) {
        limits.fadeFrames = fadeFramesFor(DefaultFadeSeconds);
        if (ownEnding) {
            int64_t ticks = playbackTicks(song, state.samplesPerTick, state.sampleDuration, -1,
                                          limits.loopLimit);
            if (ticks >= 0 && ticks == playbackTicks(song, state.samplesPerTick,
                                                     state.sampleDuration, -1,
                                                     limits.loopLimit + 1))
                limits.fadeFrames = 0;
        }
    }
    return limits;
}

// The songs of a run on the audio device, loaded one at a time, each for its turn.
struct SongList {
    const Options* options;
    const DataFolder* data;
    std::vector<std::string> paths;
    bool several;
};

bool loadTurn(void* context, size_t index, bool first, Song& song, SongTurn& turn,
              std::string& problem) {
    const SongList& list = *static_cast<const SongList*>(context);
    const std::string& path = list.paths[index];
    if (!loadSongFile(song, path.c_str(), &problem)) return false;
    const Options& options = *list.options;
    if (first && options.start.given) {
        PlayOptions ignored;
        turn.state = beginning(song, options.start, 0, ignored);
    } else {
        turn.state = startPlayState(song, SampleRate);
    }
    Limits limits = songLimits(options, list.several, song, turn.state);
    turn.tickLimit = limits.tickLimit;
    turn.loopLimit = limits.loopLimit;
    turn.fadeFrames = limits.fadeFrames;
    turn.warning = nonSongWarning(path);
    turn.info = songInfoText(song, *list.data);
    return true;
}

// Several songs with the status line: one after another on one open device, each named in a
// line of its own when it starts; one that does not load is reported and skipped (the run's
// status is then 1).
int playList(const SongList& list, PlayOptions playOptions, int32_t declickRamp) {
    const Options& options = *list.options;
    if (!openOutput(playOptions.device, playOptions.deviceName)) return 1;
    playOptions.outputOpen = true;
    bool failed = false;
    bool playedAny = false;  // in this round through the list
    const size_t count = list.paths.size();
    for (size_t i = 0;; ++i) {
        if (i == count) {
            if (!options.repeat || !playedAny) break;
            i = 0;
            playedAny = false;
        }
        auto song = std::make_unique<Song>();
        if (!loadSongFile(*song, list.paths[i].c_str())) {
            failed = true;
            continue;
        }
        playedAny = true;
        std::string warning = nonSongWarning(list.paths[i]);
        if (!warning.empty()) std::fprintf(stderr, "%s\n", warning.c_str());
        if (playOptions.statusLine)
            std::fprintf(stderr, "tickplay: %s (%zu/%zu)\n", nameOf(list.paths[i]).c_str(), i + 1,
                         count);
        StartPosition start = i == 0 ? options.start : StartPosition{};
        PlayState state = startPlayState(*song, SampleRate);
        if (start.given) {
            Song copy = *song;
            PlayOptions ignored;
            state = beginning(copy, start, 0, ignored);
        }
        Limits limits = songLimits(options, true, *song, state);
        PlayOptions songOptions = playOptions;
        songOptions.tickLimit = limits.tickLimit;
        songOptions.loopLimit = limits.loopLimit;
        songOptions.fadeFrames = limits.fadeFrames;
        Pass pass = playPass(*song, songOptions, start, 0, declickRamp);
        if (pass.end == PlayEnd::DeviceFailed) {
            std::fprintf(stderr, "tickplay: %s\n", outputFailure());
            finishOutput();
            return 1;
        }
        if (playOptions.statusLine) std::fputc('\n', stderr);
    }
    int64_t underruns = outputUnderruns();
    int status = reportPlayEnd(finishOutput());
    if (options.verbose)
        std::fprintf(stderr, "tickplay: %lld underruns\n", static_cast<long long>(underruns));
    return status != 0 || failed ? 1 : 0;
}

}  // namespace

int reportPlayEnd(int32_t finished) {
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

int runTickplay(int argc, char** argv) {
    Options options;
    switch (parseOptions(argc, argv, options)) {
        case OptionsOutcome::Run: break;
        case OptionsOutcome::Exit: return 0;
        case OptionsOutcome::Failed: return 1;
        case OptionsOutcome::BadUsage: return 2;
    }
    if (!renderOptionsFit(options)) return 2;
    if (isSongBatch(options)) return runSongBatch(options, argv);
    // --format with one file must say what the file's name says (a folder render's runs do).
    if (options.format) {
        const char* output = options.output ? options.output : "";
        const char* kind = std::strcmp(output, "-") == 0 ? "raw" : isFlacName(output) ? "flac" : "wav";
        if (!options.output || std::strcmp(kind, options.format) != 0) {
            std::fprintf(stderr, "tickplay: --format %s goes with --output DIR/, a render into a "
                                 "folder\n", options.format);
            return 2;
        }
    }
    // Lives until the program ends: the data files are read through dataDirectory.
    static DataFolder data;
    data = findDataFolder(options.dataDirectory, executablePath());
    dataDirectory = data.path.c_str();

    PlayOptions playOptions;
    playOptions.tickLimit = options.ticks;
    playOptions.loopLimit = options.loops;
    playOptions.statusLine = !options.quiet;
    int passes = 0;  // the output's own limit: this many jumps back
    const bool render = options.output || options.stems;
    if (options.output) {
        playOptions.device = fileOutputDevice(options.output);
        if (!playOptions.device) return 2;
        playOptions.deviceName = options.output;
    } else if (!options.stems) {
        playOptions.device = platformAudioDevice();
        playOptions.deviceName = options.deviceName;
    }
    // A render, and a measurement, ends by itself unless told otherwise: the song to the end
    // of its second pass, then a fade (10 s unless --fade says) while it loops on. A song that
    // ends before that ends there, without a fade (see below).
    const bool ownEnding = (render || options.loudness) && options.ticks < 0 && options.loops == 0;
    if (ownEnding) {
        passes = DefaultRenderPasses;
        playOptions.loopLimit = passes;
    }
    if (int status = refuseUnsafeOutput(options)) return status;

    if (data.place == DataPlace::NotFound)
        std::fprintf(stderr, "%s\n", noDataFolderLine(data).c_str());
    else if (options.verbose)
        std::fprintf(stderr, "tickplay: %s\n", describeDataFolder(data).c_str());
    loadWaveformBank();
    buildDrumBank();
    // --quality high: the band-limited copies of the waves, read instead of the waves (lives
    // until the program ends: the renderer reads it).
    static BandLimitedBank bandLimited;
    if (options.highQuality) {
        bandLimited = makeBandLimitedBank(WaveformBank, WaveformCount, WaveformLength);
        setBandLimitedBank(&bandLimited);
        playOptions.renderer = renderVoiceBandLimited;
    }
    // A run on the audio device plays every song given (a folder: its songs), one at a time,
    // each loaded for its turn; everything else takes the first.
    const bool deviceRun = !render && !options.info && !options.loudness;
    SongList list{&options, &data, {}, false};
    if (deviceRun) {
        list.paths = batchSongs(options);
        list.several = list.paths.size() > 1 || isFolder(options.songPath);
        if (options.shuffle) std::shuffle(list.paths.begin(), list.paths.end(),
                                          std::mt19937(std::random_device{}()));
    } else {
        list.paths.push_back(options.songPath);
    }
    if (!list.several && !loadSongFile(theSong, list.paths[0].c_str())) return 1;
    const Song& loaded = theSong;  // every pass starts from the song as loaded (copied)

    if (options.fadeSeconds > 0) playOptions.fadeFrames = fadeFramesFor(options.fadeSeconds);
    if (ownEnding && !options.fadeGiven) playOptions.fadeFrames = fadeFramesFor(DefaultFadeSeconds);
    // WAV and FLAC files (stems too) and their measurement are de-clicked over 2 ms unless
    // told otherwise: it removes every click at a note edge and keeps the attacks. The device
    // and the raw stream (-o -) stay the exact stream.
    const bool soundFile = options.stems || options.loudness ||
                           (options.output && std::strcmp(options.output, "-") != 0);
    const double declickMilliseconds =
        options.declickGiven || !soundFile ? options.declickMilliseconds : DefaultFileDeclickMs;
    const int32_t declickRamp = declickFrames(declickMilliseconds, SampleRate);
    if (options.gainGiven) playOptions.gain = gainFactor(options.gainDecibels);
    double gainDecibels = options.gainGiven ? options.gainDecibels : 0;  // for the player

    if (render || options.loudness) {
        PlayOptions limits = playOptions;
        PlayState state = startPlayState(loaded, SampleRate);
        if (options.start.given) {
            Song copy = loaded;
            state = beginning(copy, options.start, passes, limits);
        }
        int64_t ticks = playbackTicks(loaded, state.samplesPerTick, state.sampleDuration, -1,
                                      limits.loopLimit);
        // The default fade is for a song that goes on looping: one that comes to its end
        // before its passes are played (no loop, or one that never comes) ends as it did.
        if (ownEnding && !options.fadeGiven && ticks >= 0 &&
            ticks == playbackTicks(loaded, state.samplesPerTick, state.sampleDuration, -1,
                                   limits.loopLimit + 1))
            playOptions.fadeFrames = 0;
        if (ticks >= 0) ticks -= std::min(ticks, state.ticksPlayed);
        if (refuseRunawayRender(options, loaded, ticks, playOptions.fadeFrames)) return 1;
        catchInterrupts(!(options.output && std::string(options.output) == "-"));
        playOptions.stop = &interruptSignal;
    }

    RenderTeam team(options.info && !options.loudness ? 1 : renderThreads(options));
    playOptions.team = team.team;
    if (options.info) {
        if (!options.json) printSongInfo(theSong, data);
        LoudnessFigures figures;
#ifdef TICKPLAY_HAVE_EBUR128
        if (options.loudness) {
            if (int status = measureLoudness(loaded, playOptions, options.start, passes,
                                             declickRamp, figures))
                return status;
            if (!options.json) printLoudness(figures);
        }
#endif
        if (options.json) {
            std::string folder = describeDataFolder(data);  // "data folder: WHERE (WHY)"
            folder = folder.substr(folder.find(": ") + 2);
            std::string object = songInfoJson(loaded, options.songPath, folder,
                                              options.loudness ? &figures : nullptr);
            return writeStandardOutput("tickplay", object + "\n");
        }
        return 0;
    }

#ifdef TICKPLAY_HAVE_EBUR128
    if (options.normalize && !list.several) {
        LoudnessFigures figures;
        if (int status = measureLoudness(loaded, playOptions, options.start, passes, declickRamp,
                                         figures))
            return status;
        if (refuseUnmeasurable(figures)) return 1;
        double gain = normalizingGain(figures, options.normalizeLufs);
        playOptions.gain = gainFactor(gain);
        gainDecibels = gain;
        // -q keeps the line when the ceiling held the gain: the file is not at the target.
        if (!options.quiet || gain < options.normalizeLufs - figures.integrated)
            reportNormalizing(figures, options.normalizeLufs, gain);
    }
#endif

    if (options.stems) {
        const Song copy = loaded;  // the mix pass plays theSong
        return renderStems(copy, options, playOptions, passes, declickRamp);
    }

#ifdef TICKPLAY_HAVE_SNDFILE
    setFileTags(songTags(loaded));
#endif
    // A 24-bit file clips what lies beyond full scale: counted when a gain was asked for.
    SignalStats stats;
    bool flac = options.output && isFlacName(options.output);
    if (flac && (options.gainGiven || options.normalize)) playOptions.signal = &stats;
    LiveReload reload;
    if (options.watch) {
        startFileWatch(reload.watch, options.songPath);
        playOptions.beforeTick = reloadIfChanged;
        playOptions.beforeTickContext = &reload;
    }

#ifndef _WIN32
    // On a terminal in the foreground the player takes the keys and shows the view (Windows
    // keeps the status line); everywhere else the status line as always.
    if (!render && !options.plain && isForegroundTerminal()) {
        PlayerSetup setup;
        setup.paths = list.paths;
        for (const std::string& path : list.paths) setup.names.push_back(nameOf(path));
        setup.load = loadTurn;
        setup.loadContext = &list;
        setup.repeat = options.repeat;
        setup.watch = options.watch;
        setup.verbose = options.verbose;
        setup.deviceName = options.deviceName ? options.deviceName : "default";
        setup.gainDecibels = gainDecibels;
        setup.declickRamp = declickRamp;
        setup.defaultFadeFrames = fadeFramesFor(DefaultFadeSeconds);
        PlayOptions player = playOptions;
        player.device = playerAudioDevice(playOptions.device);
        player.statusLine = false;
        player.gain = 1.0f;  // the player applies its own
        player.beforeTick = nullptr;  // the player watches the file itself
        int status = playInteractive(player, setup);
        if (status != NoTerminal) return status;
    }
#else
    (void)gainDecibels;
#endif

    if (list.several) return playList(list, playOptions, declickRamp);
    if (deviceRun) {
        std::string warning = nonSongWarning(list.paths[0]);
        if (!warning.empty()) std::fprintf(stderr, "%s\n", warning.c_str());
    }
    Pass pass = playPass(theSong, playOptions, options.start, passes, declickRamp);
    if (pass.end == PlayEnd::OpenFailed) suggestWithoutDevice(playOptions.device);
    int status = endOfPass(pass);
    stopFileWatch(reload.watch);
    if (playOptions.signal && stats.beyondFullScale > 0)
        reportClipping(options.output, stats);
    // On a terminal the prompt goes below the last status line of a finite play, not over it.
    // A file or a pipe gets the status lines exactly as they always were.
    if (status == 0 && playOptions.statusLine && isatty(fileno(stderr))) std::fputc('\n', stderr);
    return status;
}
