// Render speed of the plain reference, the long double renderer and the program's renderer at
// both vector widths on the dense song and the demo song (audio seconds per CPU second of this
// one thread), the frames left to the plain path, the wall-time speed-up of rendering the
// dense song on several threads, start-up cost and peak memory.
//   render_bench [DATA-DIR [SONG]]   (defaults: the source tree's data/ and songs/demo.song)
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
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
};

// Plays ticks 0 up to the song's loop end once (no jump), as the sequencer does, from a fresh
// playback state, through one renderer.
// The instruments every render plays with, loaded at start-up.
std::shared_ptr<const Instruments> instruments;

RenderRun renderOnce(const Song& loaded, VoiceRenderer renderer, int threadCount = 1) {
    Playback playback = makePlayback(std::make_shared<const Song>(loaded), instruments);
    apply(playback, command::Renderer{renderer});
    apply(playback, command::Threads{threadCount});
    const Song& song = *playback.song;
    int32_t samplesPerTick = samplesPerTickFor(song.wait, SampleRate);
    TickBuffer buffer;
    uint64_t hash = 14695981039346656037u;
    double cpu = 0, wall = 0;  // of the mixing alone, not of the hashing
    for (int32_t tick = 0; tick < song.loopEnd; ++tick) {
        buffer.assign(2 * static_cast<size_t>(samplesPerTick), 0.0f);
        double start = cpuSeconds();
        auto wallStart = std::chrono::steady_clock::now();
        playback.state.tick = tick;
        applyTickEvents(playback);
        mixFrames(playback, buffer.data(), samplesPerTick);
        wall += wallMilliseconds(wallStart) / 1000;
        cpu += cpuSeconds() - start;
        hash = hashBytes(hash, buffer.data(), buffer.size());
    }
    return {static_cast<double>(song.loopEnd) * samplesPerTick / SampleRate, cpu, hash, wall};
}

// The fastest of a few runs, so that a busy machine disturbs the figure less.
RenderRun renderBest(const Song& song, VoiceRenderer renderer, int runs) {
    RenderRun best = renderOnce(song, renderer);
    for (int r = 1; r < runs; ++r) {
        RenderRun run = renderOnce(song, renderer);
        if (run.cpuSeconds < best.cpuSeconds) best = run;
    }
    return best;
}

struct Contender {
    const char* name;
    VoiceRenderer renderer;
    VectorWidth width;
};

uint64_t compare(const char* name, const Song& song) {
    RenderRun plain = renderOnce(song, renderVoiceReference);  // tens of seconds: once
    double plainSpeed = plain.audioSeconds / plain.cpuSeconds;
    std::printf("%s: %.1f s of audio, one thread\n", name, plain.audioSeconds);
    std::printf("  %-22s %9.2f x real time (%.3f CPU s)\n", "reference", plainSpeed,
                plain.cpuSeconds);
    const Contender contenders[] = {
        {"long double", renderVoiceLongDouble, VectorWidth::Baseline},
        {"double, baseline", renderVoice, VectorWidth::Baseline},
        {"double, AVX2", renderVoice, VectorWidth::Avx2},
    };
    VectorWidth picked = selectedVectorWidth();
    for (const Contender& c : contenders) {
        if (!selectVectorWidth(c.width)) {
            std::printf("  %-22s (this processor has no AVX2)\n", c.name);
            continue;
        }
        rendererCounts() = RendererCounts{};
        RenderRun run = renderOnce(song, c.renderer);
        RendererCounts counts = rendererCounts();
        RenderRun best = renderBest(song, c.renderer, 4);
        if (run.cpuSeconds < best.cpuSeconds) best = run;
        double speed = best.audioSeconds / best.cpuSeconds;
        std::printf("  %-22s %9.1f x real time (%.3f CPU s, best of 5), ratio %5.1f, %s", c.name,
                    speed, best.cpuSeconds, speed / plainSpeed,
                    best.hash == plain.hash ? "identical" : "DIFFERENT");
        if (c.renderer == renderVoice)
            std::printf(", plain path %llu of %llu frames (%.2f per million)",
                        static_cast<unsigned long long>(counts.plainFrames),
                        static_cast<unsigned long long>(counts.frames),
                        1e6 * static_cast<double>(counts.plainFrames) /
                            static_cast<double>(counts.frames));
        std::printf("\n");
    }
    selectVectorWidth(picked);
    return plain.hash;
}

// The dense song rendered on teams of threads: wall time against one thread, best of three.
void threads(const Song& song, uint64_t expected) {
    auto bestWall = [&](int threadCount) {
        double best = 0;
        bool same = true;
        for (int r = 0; r < 3; ++r) {
            RenderRun run = renderOnce(song, renderVoice, threadCount);
            same = same && run.hash == expected;
            if (r == 0 || run.wallSeconds < best) best = run.wallSeconds;
        }
        return std::pair<double, bool>(best, same);
    };
    auto [one, oneSame] = bestWall(1);
    std::printf("dense song, threads (wall time, best of 3, %u cores):\n",
                std::thread::hardware_concurrency());
    std::printf("  %2d thread   %6.3f s %s\n", 1, one, oneSame ? "identical" : "DIFFERENT");
    for (int n : {2, 4, 8, 16}) {
        auto [wall, same] = bestWall(n);
        std::printf("  %2d threads  %6.3f s, speed-up %4.1f, %s\n", n, wall, one / wall,
                    same ? "identical" : "DIFFERENT");
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each figure as soon as it is known
    const std::string dataDirectory = argc > 1 ? argv[1] : TICKPLAY_SOURCE_DIR "/data";
    const char* songPath = argc > 2 ? argv[2] : TICKPLAY_SOURCE_DIR "/songs/demo.song";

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
    uint64_t denseHash = compare("dense song", dense);
    compare(songPath, demo);
    threads(dense, denseHash);

    rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    std::printf("peak memory: %ld KiB\n", usage.ru_maxrss);
    return 0;
}
