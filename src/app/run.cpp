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

#include "instruments/data_folder.h"
#include "app/device_choice.h"
#include "app/file_watch.h"
#include "app/info_json.h"
#include "app/interrupt.h"
#include "app/play_loop.h"
#include "app/options.h"
#include "app/program_exit.h"
#include "app/player.h"
#include "app/renders.h"
#include "app/song_batch.h"
#include "instruments/instruments.h"
#include "output/file_device.h"
#include "playback/band_limited.h"
#include "output/loudness_meter.h"
#include "output/output_ring.h"
#include "playback/render_length.h"
#include "playback/render.h"
#include "playback/seek.h"
#include "song/song_info.h"
#include "song/song_sense.h"
#include "song/song_source.h"
#include "view/terminal.h"

namespace {

// What --info prints of the song (and the player's information screen shows).
std::string songInfoText(const Song& song, const DataFolder& data) {
    return ::songInfoText(song) + describeDataFolder(data) + "\n";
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

// What every pass of the run is made from: the song as loaded, the instruments, the settings
// and where the play begins.
struct PassPlan {
    std::shared_ptr<const Song> song;
    std::shared_ptr<const Instruments> instruments;
    PlaySettings settings;
    StartPosition start;
    int passes = 0;  // the output's own limit: this many jumps back from the start; 0: none
};

// A playback of the song from its beginning (or --start), with the loop limit that `passes`
// comes to from there.
Playback startPlayback(const PassPlan& plan, std::shared_ptr<const Song> song) {
    Playback playback = makePlayback(std::move(song), plan.instruments, SampleRate);
    const PlaySettings& s = plan.settings;
    applySettings(playback, s);
    int64_t loopLimit = s.limits.loopLimit;
    const StartPosition& start = plan.start;
    if (start.given) {
        // A seek to its count of ticks played, or to the tick that holds its time.
        int64_t ticks = start.ticks;
        if (!start.inTicks)
            ticks = ticksBeforeFrame(frameAtTime(start.seconds, start.nanoseconds, SampleRate),
                                     playback.state.samplesPerTick);
        apply(playback, command::SeekToTicks{ticks});
        // Starting right at a jump back, the first pass is the one after it.
        const PlayState& state = playback.state;
        bool atJump = state.tick == playback.song->loopEnd && state.ticksPlayed > 0;
        if (plan.passes > 0) loopLimit = state.loopsPlayed + (atJump ? 1 : 0) + plan.passes;
    }
    apply(playback, command::TickLimit{s.limits.tickLimit});  // counted from here
    apply(playback, command::LoopLimit{loopLimit});
    return playback;
}

// One playback (a render pass) and how it went.
struct Pass {
    PlayEnd end;
    int64_t ticks;   // ticks played
    int64_t frames;  // frames played (all queued unless the fade-out ended in the last tick)
};

// Opens the output and plays the playback to its end (or for ever).
Pass playPass(Playback& playback, PlayLoop& loop, const AudioDevice* device,
              const char* deviceName) {
    const int64_t ticks = playback.state.ticksPlayed, frames = playback.state.elapsedSamples;
    PlayEnd end = openOutput(*loop.ring, device, deviceName) ? playToEnd(loop, playback)
                                                             : PlayEnd::OpenFailed;
    return {end, playback.state.ticksPlayed - ticks, playback.state.elapsedSamples - frames};
}

// The exit status of a pass: its failure reported, the output finished.
int passStatus(OutputRing& ring, const Pass& pass) {
    switch (pass.end) {
        case PlayEnd::OpenFailed:
            return 1;
        case PlayEnd::DeviceFailed:
            std::fprintf(stderr, "tickplay: %s\n", outputFailure(ring));
            finishOutput(ring);
            return 1;
        case PlayEnd::Interrupted:
            if (finishOutput(ring) != 0) return 1;
            return reportInterrupted(interruptSignal, pass.ticks, pass.frames);
        case PlayEnd::LimitReached:
            break;
    }
    // The device may fail or stall while it plays out the last buffers, just as during play.
    int32_t finished = finishOutput(ring);
    return reportPlayEnd(ring, finished);
}

// The same, with the device's underruns (read while it is still open) given when asked for.
int endOfPass(OutputRing& ring, const Pass& pass, int64_t* underruns = nullptr) {
    if (underruns) *underruns = outputUnderruns(ring);
    return passStatus(ring, pass);
}

// --jobs, else every core for a render to files (or into the loudness meter) and one thread
// for the audio device.
int renderThreads(const Options& options) {
    if (options.jobs > 0) return static_cast<int>(options.jobs);
    if (!options.output && !options.stems && !options.loudness) return 1;
    unsigned cores = std::thread::hardware_concurrency();
    return cores > 1 ? static_cast<int>(cores) : 1;
}

// A copy of the loaded song that holds only this track: what its stem is the mix of.
std::shared_ptr<const Song> soloSong(const Song& song, int track) {
    auto solo = std::make_shared<Song>(song);
    for (int t = 0; t < TrackCount; ++t)
        if (t != track) solo->tracks[t].events.clear();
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
int renderStems(const PassPlan& plan, const Options& options, PlayLoop loop) {
    const Song& song = *plan.song;
    std::string dir = options.stems;
    std::string mixPath = stemMixPath(dir);
    if (mixPath.empty()) {
        std::fprintf(stderr, "tickplay: %s has no name to give the mix beside it\n", dir.c_str());
        return 1;
    }
    if (refuseExistingStems(options, song)) return 1;
    if (!makeFolder(dir)) return 1;
    const AudioDevice* device = nullptr;
#ifdef TICKPLAY_HAVE_SNDFILE
    device = &wavFileDevice;
#endif
    std::vector<std::string> written;
    for (int t = -1; t < TrackCount; ++t) {
        if (t >= 0 && !canSound(song.tracks[t])) continue;
        std::string path = t < 0 ? mixPath : dir + "/" + stemFileName(song, t);
        Playback playback = startPlayback(plan, t < 0 ? plan.song : soloSong(song, t));
#ifdef TICKPLAY_HAVE_SNDFILE
        FileTags tags = songTags(song);
        if (t >= 0) {
            tags.album = tags.title;
            tags.title = stemTitle(song, t);
            tags.trackNumber = std::to_string(t + 1);
        }
        loop.ring->deviceContext = &tags;  // the file writer's tags
#endif
        SignalStats stats;
        loop.signal = &stats;
        int status = endOfPass(*loop.ring, playPass(playback, loop, device, path.c_str()));
        loop.ring->deviceContext = nullptr;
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
int measureLoudness(const PassPlan& plan, PlayLoop loop, LoudnessFigures& figures) {
    loop.statusLine = false;
    loop.signal = nullptr;
    Playback playback = startPlayback(plan, plan.song);
    loop.ring->deviceContext = &figures;  // where the meter puts them when it finishes
    int status = endOfPass(*loop.ring, playPass(playback, loop, &loudnessMeterDevice, nullptr));
    loop.ring->deviceContext = nullptr;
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
Limits songLimits(const Options& options, bool several, const Playback& playback) {
    Limits limits{options.ticks, options.loops,
                  options.fadeSeconds > 0 ? fadeFramesFor(options.fadeSeconds) : 0};
    if (!several) return limits;
    const Song& song = *playback.song;
    const Instruments& instruments = *playback.instruments;
    const PlayState& state = playback.state;
    bool ownEnding = options.ticks < 0 && options.loops == 0;
    if (ownEnding) limits.loopLimit = state.loopsPlayed + DefaultRenderPasses;
    if (!options.fadeGiven) {
        limits.fadeFrames = fadeFramesFor(DefaultFadeSeconds);
        if (ownEnding) {
            int64_t ticks = playbackTicks(song, instruments, state.samplesPerTick,
                                          state.sampleDuration, -1, limits.loopLimit);
            if (ticks >= 0 && ticks == playbackTicks(song, instruments, state.samplesPerTick,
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
    const PassPlan* plan;  // the settings every song plays with
    std::vector<std::string> paths;
    bool several;
};

// A playback of a song of the list: from --start for the first, with its limits.
Playback turnPlayback(const SongList& list, std::shared_ptr<const Song> song, bool first) {
    PassPlan plan = *list.plan;
    plan.passes = 0;
    plan.settings.limits = PlayLimits{};
    plan.settings.fadeFrames = 0;
    if (!first) plan.start = StartPosition{};
    Playback playback = startPlayback(plan, std::move(song));
    Limits limits = songLimits(*list.options, list.several, playback);
    apply(playback, command::TickLimit{limits.tickLimit});
    apply(playback, command::LoopLimit{limits.loopLimit});
    apply(playback, command::Fade{limits.fadeFrames});
    return playback;
}

// (Only the terminal player takes turns: not on Windows.)
[[maybe_unused]] bool loadTurn(void* context, size_t index, bool first, SongTurn& turn,
                               std::string& problem) {
    const SongList& list = *static_cast<const SongList*>(context);
    const std::string& path = list.paths[index];
    auto song = std::make_shared<Song>();
    if (!loadSongFile(*song, path.c_str(), &problem)) return false;
    turn.playback = turnPlayback(list, song, first && list.options->start.given);
    turn.warning = nonSongWarning(path);
    turn.info = songInfoText(*song, *list.data);
    return true;
}

// Several songs with the status line: one after another on one open device, each named in a
// line of its own when it starts; one that does not load is reported and skipped (the run's
// status is then 1).
int playList(const SongList& list, PlayLoop& loop, const AudioDevice* device,
             const char* deviceName) {
    OutputRing& ring = *loop.ring;
    const Options& options = *list.options;
    if (!openOutput(ring, device, deviceName)) return 1;
    bool failed = false;
    bool playedAny = false;  // in this round through the list
    const size_t count = list.paths.size();
    for (size_t i = 0;; ++i) {
        if (i == count) {
            if (!options.repeat || !playedAny) break;
            i = 0;
            playedAny = false;
        }
        auto song = std::make_shared<Song>();
        if (!loadSongFile(*song, list.paths[i].c_str())) {
            failed = true;
            continue;
        }
        playedAny = true;
        std::string warning = nonSongWarning(list.paths[i]);
        if (!warning.empty()) std::fprintf(stderr, "%s\n", warning.c_str());
        if (loop.statusLine)
            std::fprintf(stderr, "tickplay: %s (%zu/%zu)\n", nameOf(list.paths[i]).c_str(), i + 1,
                         count);
        Playback playback = turnPlayback(list, song, i == 0 && options.start.given);
        if (playToEnd(loop, playback) == PlayEnd::DeviceFailed) {
            std::fprintf(stderr, "tickplay: %s\n", outputFailure(ring));
            finishOutput(ring);
            return 1;
        }
        if (loop.statusLine) std::fputc('\n', stderr);
    }
    int64_t underruns = outputUnderruns(ring);
    int status = reportPlayEnd(ring, finishOutput(ring));
    if (options.verbose)
        std::fprintf(stderr, "tickplay: underruns: %lld\n", static_cast<long long>(underruns));
    return status != 0 || failed ? 1 : 0;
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
    const DataFolder data = findDataFolder(options.dataDirectory, executablePath());

    PassPlan plan;
    plan.settings.limits.tickLimit = options.ticks;
    plan.settings.limits.loopLimit = options.loops;
    plan.start = options.start;
    OutputRing ring;  // the output of the run: a device, a file or the loudness meter
    PlayLoop loop;
    loop.ring = &ring;
    loop.statusLine = !options.quiet;
    const AudioDevice* device = nullptr;
    const char* deviceName = nullptr;
    const bool render = options.output || options.stems;
    if (options.output) {
        device = fileOutputDevice(options.output);
        if (!device) return 2;
        deviceName = options.output;
    } else if (!options.stems) {
        device = platformAudioDevice();
        deviceName = options.deviceName;
    }
    // A render, and a measurement, ends by itself unless told otherwise: the song to the end
    // of its second pass, then a fade (10 s unless --fade says) while it loops on. A song that
    // ends before that ends there, without a fade (see below).
    const bool ownEnding = (render || options.loudness) && options.ticks < 0 && options.loops == 0;
    if (ownEnding) {
        plan.passes = DefaultRenderPasses;
        plan.settings.limits.loopLimit = plan.passes;
    }
    if (int status = refuseUnsafeOutput(options)) return status;

    if (data.place == DataPlace::NotFound)
        std::fprintf(stderr, "%s\n", noDataFolderLine(data).c_str());
    else if (options.verbose)
        std::fprintf(stderr, "tickplay: %s\n", describeDataFolder(data).c_str());
    plan.instruments = loadInstruments(data.path);
    std::fputs(plan.instruments->warnings.c_str(), stderr);
    // --quality high: the band-limited copies of the waves, read instead of the waves (every
    // playback of the run holds them).
    if (options.highQuality) {
        plan.settings.bandLimited = std::make_shared<const BandLimitedBank>(
            makeBandLimitedBank(plan.instruments->waveforms, WaveformCount, WaveformLength));
        plan.settings.renderer = renderVoiceBandLimited;
    }
    // A run on the audio device plays every song given (a folder: its songs), one at a time,
    // each loaded for its turn; everything else takes the first.
    const bool deviceRun = !render && !options.info && !options.loudness;
    SongList list{&options, &data, &plan, {}, false};
    if (deviceRun) {
        list.paths = batchSongs(options);
        list.several = list.paths.size() > 1 || isFolder(options.songPath);
        if (options.shuffle) std::shuffle(list.paths.begin(), list.paths.end(),
                                          std::mt19937(std::random_device{}()));
    } else {
        list.paths.push_back(options.songPath);
    }
    auto song = std::make_shared<Song>();
    if (!list.several && !loadSongFile(*song, list.paths[0].c_str())) return 1;
    plan.song = song;  // every pass starts from the song as loaded
    const Song& loaded = *song;

    if (options.fadeSeconds > 0) plan.settings.fadeFrames = fadeFramesFor(options.fadeSeconds);
    if (ownEnding && !options.fadeGiven)
        plan.settings.fadeFrames = fadeFramesFor(DefaultFadeSeconds);
    // WAV and FLAC files (stems too) and their measurement are de-clicked over 2 ms unless
    // told otherwise: it removes every click at a note edge and keeps the attacks. The device
    // and the raw stream (-o -) stay the exact stream.
    const bool soundFile = options.stems || options.loudness ||
                           (options.output && std::strcmp(options.output, "-") != 0);
    const double declickMilliseconds =
        options.declickGiven || !soundFile ? options.declickMilliseconds : DefaultFileDeclickMs;
    plan.settings.declickFrames = declickFrames(declickMilliseconds, SampleRate);
    if (options.gainGiven) plan.settings.gain = gainFactor(options.gainDecibels);
    double gainDecibels = options.gainGiven ? options.gainDecibels : 0;  // for the player

    if (render || options.loudness) {
        const Playback first = startPlayback(plan, plan.song);
        const PlayState& state = first.state;
        const int64_t loopLimit = first.settings.limits.loopLimit;
        const Instruments& instruments = *plan.instruments;
        int64_t ticks = playbackTicks(loaded, instruments, state.samplesPerTick,
                                      state.sampleDuration, -1, loopLimit);
        // The default fade is for a song that goes on looping: one that comes to its end
        // before its passes are played (no loop, or one that never comes) ends as it did.
        if (ownEnding && !options.fadeGiven && ticks >= 0 &&
            ticks == playbackTicks(loaded, instruments, state.samplesPerTick,
                                   state.sampleDuration, -1, loopLimit + 1))
            plan.settings.fadeFrames = 0;
        if (ticks >= 0) ticks -= std::min(ticks, state.ticksPlayed);
        if (refuseRunawayRender(options, loaded, ticks, plan.settings.fadeFrames)) return 1;
        catchInterrupts(!(options.output && std::string(options.output) == "-"));
        loop.stop = &interruptSignal;
    }

    plan.settings.threads = options.info && !options.loudness ? 1 : renderThreads(options);
    if (options.info) {
        if (!options.json) printSongInfo(loaded, data);
        LoudnessFigures figures;
#ifdef TICKPLAY_HAVE_EBUR128
        if (options.loudness) {
            if (int status = measureLoudness(plan, loop, figures)) return status;
            if (!options.json) printLoudness(figures);
        }
#endif
        if (options.json) {
            std::string folder = describeDataFolder(data);  // "data folder: WHERE (WHY)"
            folder = folder.substr(folder.find(": ") + 2);
            std::string object = songInfoJson(loaded, *plan.instruments, options.songPath, folder,
                                              options.loudness ? &figures : nullptr);
            return writeStandardOutput("tickplay", object + "\n");
        }
        return 0;
    }

#ifdef TICKPLAY_HAVE_EBUR128
    if (options.normalize && !list.several) {
        LoudnessFigures figures;
        if (int status = measureLoudness(plan, loop, figures)) return status;
        if (refuseUnmeasurable(figures)) return 1;
        double gain = normalizingGain(figures, options.normalizeLufs);
        plan.settings.gain = gainFactor(gain);
        gainDecibels = gain;
        // -q keeps the line when the ceiling held the gain: the file is not at the target.
        if (!options.quiet || gain < options.normalizeLufs - figures.integrated)
            reportNormalizing(figures, options.normalizeLufs, gain);
    }
#endif

    if (options.stems) return renderStems(plan, options, loop);

#ifdef TICKPLAY_HAVE_SNDFILE
    FileTags tags = songTags(loaded);
    ring.deviceContext = &tags;  // the file writer's tags
#endif
    // A 24-bit file clips what lies beyond full scale: counted when a gain was asked for.
    SignalStats stats;
    bool flac = options.output && isFlacName(options.output);
    if (flac && (options.gainGiven || options.normalize)) loop.signal = &stats;
    LiveReload reload;
    if (options.watch) {
        startFileWatch(reload.watch, options.songPath);
        loop.reload = &reload;
    }

    // On a terminal in the foreground (on Windows: with standard input and output both the
    // console) the player takes the keys and shows the view; everywhere else the status line
    // as always.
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
        setup.device = playerAudioDevice(device);
        setup.deviceChoice = deviceName;
        setup.gainDecibels = gainDecibels;
        setup.defaultFadeFrames = fadeFramesFor(DefaultFadeSeconds);
        const float gain = plan.settings.gain;
        plan.settings.gain = 1.0f;  // the player sets its own
        PlayLoop playerLoop = loop;
        int status = playInteractive(playerLoop, setup);
        if (status != NoTerminal) return status;
        plan.settings.gain = gain;
    }

    if (list.several) return playList(list, loop, device, deviceName);
    if (deviceRun) {
        std::string warning = nonSongWarning(list.paths[0]);
        if (!warning.empty()) std::fprintf(stderr, "%s\n", warning.c_str());
    }
    Playback playback = startPlayback(plan, plan.song);
    Pass pass = playPass(playback, loop, device, deviceName);
    if (pass.end == PlayEnd::OpenFailed) suggestWithoutDevice(device);
    int64_t underruns = 0;
    int status = endOfPass(ring, pass, &underruns);
    stopFileWatch(reload.watch);
    if (loop.signal && stats.beyondFullScale > 0) reportClipping(options.output, stats);
    // On a terminal the prompt goes below the last status line of a finite play, not over it.
    // A file or a pipe gets the status lines exactly as they always were.
    if (status == 0 && loop.statusLine && isatty(fileno(stderr))) std::fputc('\n', stderr);
    // -v on the audio device: how often it ran out of sound.
    if (deviceRun && options.verbose && pass.end != PlayEnd::OpenFailed)
        std::fprintf(stderr, "tickplay: underruns: %lld\n", static_cast<long long>(underruns));
    return status;
}
