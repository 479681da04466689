// Render speed of the plain reference, the long double renderer and the program's renderer at
// both vector widths on the dense song and the demo song (audio seconds per CPU second of this
// one thread), the frames left to the plain path, the wall-time speed-up of rendering the
// dense song on several threads, start-up cost and peak memory.
//   render_bench [DATA-DIR [SONG [ROUNDS [threads]]]]
//   render_bench --write-dense-song FILE   (the dense song as a file, to time the program on)
// (defaults: the source tree's data/, songs/demo.song and 5 rounds; "threads": the thread
// scaling alone). Every figure is a median
// over the rounds with its range; the load average is printed beside them.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <ctime>
#include <thread>
#include <utility>
#include <vector>

#include "instruments/data_files.h"
#include "instruments/drum_bank.h"
#include "instruments/waveform_bank.h"
#include "instruments/instruments.h"
#include "playback/render.h"
#include "playback/sequencer.h"
#include "song/song_file.h"
#include "support/dense_song.h"

namespace {

constexpr uint32_t SampleRate = 48000;

double cpuSeconds() {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + ts.tv_nsec * 1e-9;
}

// CPU time of every thread of the process (the team's waiting included).
double processCpuSeconds() {
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + ts.tv_nsec * 1e-9;
}

double wallMilliseconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since)
        .count();
}

// FNV-1a over the rendered bytes: equal for both renderers when their output is identical.
uint64_t hashBytes(uint64_t hash, const float* samples, size_t count) {
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(samples);
    for (size_t i = 0; i < count * sizeof(float); ++i) hash = (hash ^ bytes[i]) * 1099511628211u;
    return hash;
}

struct RenderRun {
    double audioSeconds;
    double cpuSeconds;  // of the calling thread
    uint64_t hash;
    double wallSeconds;
    uint64_t voiceFrames;  // frames of sounding notes: a track sounding n frames of a tick adds n
};

// Plays ticks 0 up to `ticks` once (no jump), as the sequencer does, from a fresh playback
// state, through one renderer.
// The instruments every render plays with, loaded at start-up.
std::shared_ptr<const Instruments> instruments;

// The frames of sounding notes in ticks 0 up to `ticks`: per tick, each voice's remaining
// frames after the tick's events, at most a tick's worth.
uint64_t voiceFramesOf(const Song& loaded, int32_t ticks) {
    Playback playback = makePlayback(std::make_shared<const Song>(loaded), instruments);
    apply(playback, command::Mute{0xffffu});  // the notes run on, nothing is rendered
    int32_t samplesPerTick = playback.state.samplesPerTick;
    TickBuffer buffer(2 * static_cast<size_t>(samplesPerTick));
    uint64_t voiceFrames = 0;
    for (int32_t tick = 0; tick < ticks; ++tick) {
        playback.state.tick = tick;
        applyTickEvents(playback);
        for (const Voice& voice : playback.voices)
            voiceFrames += static_cast<uint64_t>(std::clamp(voice.remaining, 0, samplesPerTick));
        mixFrames(playback, buffer.data(), samplesPerTick);
    }
    return voiceFrames;
}

// Plays ticks 0 up to `ticks` once (no jump) from the song's beginning, as the program's
// play loop does (whole ticks through renderPiece, on the playback's team when it has one:
// the ticks rendered ahead), through the playback's renderer.
RenderRun renderOnce(Playback& playback, int32_t ticks) {
    apply(playback, command::SeekToTicks{0});
    apply(playback, command::TickLimit{ticks});
    int32_t samplesPerTick = playback.state.samplesPerTick;
    TickBuffer buffer(2 * static_cast<size_t>(samplesPerTick));
    uint64_t hash = 14695981039346656037u;
    double cpu = 0, wall = 0;  // of the rendering alone, not of the hashing
    for (;;) {
        double start = cpuSeconds();
        auto wallStart = std::chrono::steady_clock::now();
        Piece piece = renderPiece(playback, buffer.data(), samplesPerTick);
        wall += wallMilliseconds(wallStart) / 1000;
        cpu += cpuSeconds() - start;
        if (piece.ended) break;
        hash = hashBytes(hash, buffer.data(), 2 * static_cast<size_t>(piece.frames));
    }
    return {static_cast<double>(ticks) * samplesPerTick / SampleRate, cpu, hash, wall, 0};
}

RenderRun renderOnce(const Song& loaded, int32_t ticks, VoiceRenderer renderer) {
    Playback playback = makePlayback(std::make_shared<const Song>(loaded), instruments);
    apply(playback, command::Renderer{renderer});
    return renderOnce(playback, ticks);
}

// The median and range of a figure's runs.
struct Spread {
    double median, low, high;
};
Spread spreadOf(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    size_t n = values.size();
    double median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    return {median, values.front(), values.back()};
}

// "median [low-high]" with this format for each number.
void printSpread(const char* format, const Spread& s) {
    std::printf(format, s.median);
    std::printf(" [");
    std::printf(format, s.low);
    std::printf("-");
    std::printf(format, s.high);
    std::printf("]");
}

std::string loadText() {
    double load[3];
    if (getloadavg(load, 3) != 3) return "load unknown";
    char text[64];
    std::snprintf(text, sizeof text, "load %.1f %.1f %.1f", load[0], load[1], load[2]);
    return text;
}

struct Contender {
    const char* name;
    VoiceRenderer renderer;
    VectorWidth width;
    std::vector<double> cpu, ratio;
    bool identical = true;
    RendererCounts counts;
};

// Every renderer on the song's first `ticks` ticks, one thread, in `rounds` rounds: each round
// renders with the reference and then with each contender, so that a change of load meets
// them alike. Ratios are taken within a round. Gives the reference's hash.
uint64_t compare(const char* name, const Song& song, int32_t ticks, int rounds) {
    std::vector<Contender> contenders;
    contenders.push_back({"long double", renderVoiceLongDouble, VectorWidth::Baseline, {}, {}, true, {}});
    for (VectorWidth width : {VectorWidth::Baseline, VectorWidth::Avx2, VectorWidth::Avx512}) {
        static std::string names[3];
        std::string& label = names[static_cast<int>(width)];
        label = std::string("double, ") + vectorWidthName(width);
        contenders.push_back({label.c_str(), renderVoice, width, {}, {}, true, {}});
    }
    VectorWidth picked = selectedVectorWidth();
    std::printf("%s: %.1f s of audio (%d ticks), one thread, %d rounds, %s\n", name,
                static_cast<double>(ticks) * samplesPerTickFor(song.wait, SampleRate) / SampleRate,
                ticks, rounds, loadText().c_str());
    std::vector<double> referenceCpu;
    RenderRun reference{};
    for (int r = 0; r < rounds; ++r) {
        reference = renderOnce(song, ticks, renderVoiceReference);
        referenceCpu.push_back(reference.cpuSeconds);
        for (Contender& c : contenders) {
            if (!selectVectorWidth(c.width)) continue;
            rendererCounts() = RendererCounts{};
            RenderRun run = renderOnce(song, ticks, c.renderer);
            c.counts = rendererCounts();
            c.cpu.push_back(run.cpuSeconds);
            c.ratio.push_back(reference.cpuSeconds / run.cpuSeconds);
            c.identical = c.identical && run.hash == reference.hash;
        }
    }
    selectVectorWidth(picked);
    double audio = reference.audioSeconds;
    double voiceFrames = static_cast<double>(voiceFramesOf(song, ticks));
    std::printf("  voice-frames: %.0f (%.2f voices sounding on average)\n", voiceFrames,
                voiceFrames / (audio * SampleRate));
    auto line = [&](const char* label, const std::vector<double>& cpu) {
        std::vector<double> speed, perSecond, nanoseconds;
        for (double seconds : cpu) {
            speed.push_back(audio / seconds);
            perSecond.push_back(voiceFrames / seconds / 1e6);
            nanoseconds.push_back(seconds / voiceFrames * 1e9);
        }
        std::printf("  %-18s ", label);
        printSpread("%.1f", spreadOf(speed));
        std::printf(" x real time, ");
        printSpread("%.1f", spreadOf(perSecond));
        std::printf(" M voice-frames/CPU s, ");
        printSpread("%.2f", spreadOf(nanoseconds));
        std::printf(" ns per voice-frame");
    };
    line("reference", referenceCpu);
    std::printf("\n");
    for (const Contender& c : contenders) {
        if (c.cpu.empty()) {
            std::printf("  %-18s (not on this processor)\n", c.name);
            continue;
        }
        line(c.name, c.cpu);
        std::printf(", ratio ");
        printSpread("%.1f", spreadOf(c.ratio));
        std::printf(", %s", c.identical ? "identical" : "DIFFERENT");
        if (c.renderer == renderVoice)
            std::printf(", plain path %llu of %llu frames (%.2f per million)",
                        static_cast<unsigned long long>(c.counts.plainFrames),
                        static_cast<unsigned long long>(c.counts.frames),
                        1e6 * static_cast<double>(c.counts.plainFrames) /
                            static_cast<double>(c.counts.frames));
        std::printf("\n");
    }
    std::printf("  (medians [ranges] of %d rounds; ratios against the reference of the same "
                "round; %s at the end)\n", rounds, loadText().c_str());
    return reference.hash;
}

// The dense song rendered on teams of threads: wall time against one thread, the counts
// interleaved in each round.
void threads(const Song& song, int32_t ticks, uint64_t expected, int rounds) {
    std::vector<int> counts = {1, 2, 4, 8};
    int cores = static_cast<int>(std::thread::hardware_concurrency());
    if (cores > 1 && std::find(counts.begin(), counts.end(), cores) == counts.end())
        counts.push_back(cores);
    std::vector<std::vector<double>> wall(counts.size()), speedUp(counts.size()),
        processCpu(counts.size());
    std::vector<bool> same(counts.size(), true);
    // One playback per count, its team started once; each run seeks it back to the start.
    std::vector<Playback> playbacks;
    for (int n : counts) {
        playbacks.push_back(makePlayback(std::make_shared<const Song>(song), instruments));
        apply(playbacks.back(), command::Threads{n});
    }
    std::printf("dense song, threads (wall time, %d rounds, %d cores, %s):\n", rounds, cores,
                loadText().c_str());
    for (int r = 0; r < rounds; ++r) {
        double one = 0;
        for (size_t i = 0; i < counts.size(); ++i) {
            double cpuBefore = processCpuSeconds();
            RenderRun run = renderOnce(playbacks[i], ticks);
            processCpu[i].push_back(processCpuSeconds() - cpuBefore);
            if (i == 0) one = run.wallSeconds;
            wall[i].push_back(run.wallSeconds);
            speedUp[i].push_back(one / run.wallSeconds);
            same[i] = same[i] && run.hash == expected;
        }
    }
    for (size_t i = 0; i < counts.size(); ++i) {
        std::printf("  %2d thread%s ", counts[i], counts[i] > 1 ? "s" : " ");
        printSpread("%.3f", spreadOf(wall[i]));
        std::printf(" s");
        if (i > 0) {
            std::printf(", speed-up ");
            printSpread("%.2f", spreadOf(speedUp[i]));
        }
        std::printf(", CPU of all threads ");
        printSpread("%.3f", spreadOf(processCpu[i]));
        std::printf(" s");
        std::printf(", %s\n", same[i] ? "identical" : "DIFFERENT");
    }
    std::printf("  (%s at the end)\n", loadText().c_str());
}

// The dense song as a song file, for timing the whole program on it (farm-bench).
bool writeDenseSong(const char* path) {
    Song song;
    buildDenseSong(song);
    SongImage image;
    image.wait = static_cast<uint16_t>(song.wait);
    image.loopStart = static_cast<uint32_t>(song.loopStart);
    image.loopEnd = static_cast<uint32_t>(song.loopEnd);
    for (int t = 0; t < TrackCount; ++t) {
        const Track& track = song.tracks[t];
        SongTrackImage& out = image.tracks[static_cast<size_t>(t)];
        out.fineTune = static_cast<uint16_t>(track.fineTune);
        out.instrument = static_cast<uint8_t>(track.instrument);
        for (const auto& [position, e] : track.events)
            out.records.push_back({static_cast<uint32_t>(position), static_cast<uint8_t>(e.key),
                                   static_cast<uint8_t>(e.length), static_cast<uint8_t>(e.volume),
                                   static_cast<uint8_t>(e.pan)});
    }
    std::vector<uint8_t> bytes = songBytes(image);
    FILE* file = std::fopen(path, "wb");
    bool written = file && std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    if (file && std::fclose(file) != 0) written = false;
    if (!written) std::perror(path);
    return written;
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each figure as soon as it is known
    if (argc == 3 && std::string(argv[1]) == "--write-dense-song") return writeDenseSong(argv[2]) ? 0 : 1;
    const std::string dataDirectory = argc > 1 ? argv[1] : TICKPLAY_SOURCE_DIR "/data";
    const char* songPath = argc > 2 ? argv[2] : TICKPLAY_SOURCE_DIR "/songs/demo.song";
    int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
    bool threadsOnly = argc > 4 && std::string(argv[4]) == "threads";

    // Start-up as the program does it, in CPU time of this thread (and wall time): the first
    // time (cold caches, as a program starts) and the median of five more.
    static Song demo;
    std::vector<double> totals;
    for (int r = 0; r < 6; ++r) {
        double cpuStart = cpuSeconds();
        auto start = std::chrono::steady_clock::now();
        auto loading = std::make_shared<Instruments>();
        loadWaveformBank(dataDirectory, loading->waveforms, loading->warnings);
        double waveforms = cpuSeconds() - cpuStart;
        buildDrumBank(dataDirectory, loading->basicWaveforms, loading->drums, loading->warnings);
        instruments = loading;
        double drums = cpuSeconds() - cpuStart - waveforms;
        if (!loadSong(demo, songPath)) return 1;
        double total = cpuSeconds() - cpuStart;
        totals.push_back(total);
        if (r == 0)
            std::printf("start-up, first: %.2f ms of CPU (waveform bank %.2f, drum synthesis "
                        "%.2f, song load %.2f), %.2f ms wall\n",
                        1e3 * total, 1e3 * waveforms, 1e3 * drums,
                        1e3 * (total - waveforms - drums), wallMilliseconds(start));
    }
    std::sort(totals.begin() + 1, totals.end());
    std::printf("start-up, median of 5 more: %.2f ms of CPU\n", 1e3 * totals[3]);

    static Song dense;
    buildDenseSong(dense);
    // The reference takes about a second per second of the dense song: its rounds render the
    // first quarter of it (all 16 voices sound everywhere), the demo song's its whole loop.
    if (!threadsOnly) {
        compare("dense song", dense, DenseSongTicks / 4, rounds);
        compare(songPath, demo, demo.loopEnd, rounds);
    }
    // All 16 voices on every tick: the single-thread figures of the bench are per voice-frame.
    threads(dense, DenseSongTicks, renderOnce(dense, DenseSongTicks, renderVoice).hash, rounds);

    rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    std::printf("peak memory: %ld KiB\n", usage.ru_maxrss);
    return 0;
}
