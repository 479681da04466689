// The mixing team: a few worker threads that take numbered tasks from a shared counter; the
// caller takes tasks too and waits until every one is done. One round per call: the frames
// are cut into ranges, and each task renders all 16 voices of its range, in track order, on
// one core. A voice's phase at the start of a range comes from the exact phase advance of a
// seek, so every frame is computed from the phase it has on one thread, and the buffer's
// additions stay in track order: the bytes of one thread.
#include "playback/parallel_mix.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include <pthread.h>

#include "playback/seek.h"
#include "playback/voice_renderer.h"

namespace {

// Ranges per thread, at most, and the fewest frames a range has (unless the call has fewer):
// enough ranges that a thread slowed down by others leaves work to the rest, few enough that
// each range's fixed costs (16 phase advances and renderer calls) stay small.
constexpr int RangesPerThread = 4;
constexpr int32_t LeastRangeFrames = 128;
// A worker's stack: it needs a few KiB. Far below the system's default, so that a team of
// many threads takes little address space.
constexpr size_t WorkerStack = 512 * 1024;

}  // namespace

struct MixTeam {
    std::vector<pthread_t> workers;
    // Rounds follow each other closely (one per tick, a tick's worth of rendering apart), so
    // a worker waits for the next one busily for a while before it sleeps.
    std::mutex mutex;
    std::condition_variable wake;
    std::atomic<int> sleepers{0};
    std::atomic<bool> stopping{false};  // set under the mutex
    // The current round in one word: its number (bits 40 and up), its count of tasks (bits 20
    // to 39) and the next task to take (bits 0 to 19). A task is taken by moving the word on,
    // only while it still names the round: a worker that wakes late takes nothing.
    std::atomic<uint64_t> ticket{0};
    std::atomic<int> done{0};  // tasks of the current round finished
    void (*task)(MixTeam&, int) = nullptr;
    uint64_t rounds = 0;       // the caller's count

    int threads = 1;

    // The call in work: set by the caller before its round.
    Song* song = nullptr;
    float* buffer = nullptr;
    int32_t rangeFrames = 0, frameCount = 0;
    uint32_t silentTracks = 0;
    const DeclickRecord* declick = nullptr;  // the de-click's runs of this call, or none
    int32_t counts[TrackCount] = {};  // each track's frames in this call
    std::vector<float> peaks;         // per range, per track: the level its frames reached
};

namespace {

constexpr auto BusyWait = std::chrono::microseconds(300);
constexpr uint64_t RoundShift = 40, CountShift = 20, Field = (1u << 20) - 1;

uint64_t roundOf(uint64_t ticket) { return ticket >> RoundShift; }

// Takes the next task of `round`; false when it has none left (or is over).
bool takeTask(MixTeam& team, uint64_t round, int& index) {
    uint64_t ticket = team.ticket.load(std::memory_order_acquire);
    for (;;) {
        uint64_t next = ticket & Field, count = (ticket >> CountShift) & Field;
        if (roundOf(ticket) != round || next >= count) return false;
        if (team.ticket.compare_exchange_weak(ticket, ticket + 1, std::memory_order_acq_rel,
                                              std::memory_order_acquire)) {
            index = static_cast<int>(next);
            return true;
        }
    }
}

void takeTasks(MixTeam& team, uint64_t round) {
    for (int i; takeTask(team, round, i);) {
        team.task(team, i);
        team.done.fetch_add(1, std::memory_order_release);
    }
}

// Waits for a round after `seen` and gives its number; false when the team stops.
bool awaitRound(MixTeam& team, uint64_t& seen) {
    auto until = std::chrono::steady_clock::now() + BusyWait;
    auto moved = [&] { return team.stopping || roundOf(team.ticket.load()) != seen; };
    while (!moved() && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    if (!moved()) {
        std::unique_lock<std::mutex> lock(team.mutex);
        team.sleepers.fetch_add(1);
        team.wake.wait(lock, moved);
        team.sleepers.fetch_sub(1);
    }
    seen = roundOf(team.ticket.load(std::memory_order_acquire));
    return !team.stopping;
}

void* workerLoop(void* argument) {
    MixTeam& team = *static_cast<MixTeam*>(argument);
    for (uint64_t seen = 0; awaitRound(team, seen);) takeTasks(team, seen);
    return nullptr;
}

void runRound(MixTeam& team, void (*task)(MixTeam&, int), int taskCount) {
    team.task = task;
    team.done.store(0, std::memory_order_relaxed);
    uint64_t round = ++team.rounds & ((uint64_t{1} << (64 - RoundShift)) - 1);
    {
        std::lock_guard<std::mutex> lock(team.mutex);
        team.ticket.store(round << RoundShift | static_cast<uint64_t>(taskCount) << CountShift,
                          std::memory_order_release);
    }
    if (team.sleepers.load() > 0) team.wake.notify_all();
    takeTasks(team, round);
    while (team.done.load(std::memory_order_acquire) != taskCount) std::this_thread::yield();
}

// The playback fields of a track, without its events (copying those would allocate).
void copyVoice(const Track& track, Track& voice) {
    voice.phase = track.phase;
    voice.step = track.step;
    voice.gain = track.gain;
    voice.pan = track.pan;
    voice.remaining = track.remaining;
    voice.sourceLength = track.sourceLength;
    voice.source = track.source;
    voice.peak = 0;
}

// The range's frames of every sounding track, in track order, each from its own phase there.
void rangeTask(MixTeam& team, int range) {
    int32_t first = range * team.rangeFrames;
    int32_t end = std::min(first + team.rangeFrames, team.frameCount);
    Track voice{};
    for (int t = 0; t < TrackCount; ++t) {
        float& peak = team.peaks[static_cast<size_t>(range) * TrackCount + t];
        peak = 0;
        if (team.silentTracks & (1u << t)) continue;
        int32_t trackEnd = std::min(end, team.counts[t]);
        if (trackEnd > first) {
            const Track& track = team.song->tracks[t];
            copyVoice(track, voice);
            voice.phase = advancePhase(track.phase, track.step, first);
            renderVoice(voice, team.buffer + 2 * static_cast<size_t>(first), trackEnd - first);
            peak = voice.peak;
        }
        if (team.declick) addDeclickRuns(*team.declick, t, team.buffer, first, end);
    }
}

}  // namespace

MixTeam* startMixTeam(int threads) {
    MixTeam* team = new MixTeam;
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, WorkerStack);
    try {
        team->threads = threads;
        team->peaks.resize(static_cast<size_t>(threads) * RangesPerThread * TrackCount);
        team->workers.reserve(static_cast<size_t>(threads));
        for (int i = 1; i < threads; ++i) {
            pthread_t worker;
            if (int error = pthread_create(&worker, &attributes, workerLoop, team))
                throw std::system_error(error, std::generic_category());
            team->workers.push_back(worker);
        }
    } catch (...) {
        pthread_attr_destroy(&attributes);
        stopMixTeam(team);
        throw;
    }
    pthread_attr_destroy(&attributes);
    return team;
}

void stopMixTeam(MixTeam* team) {
    if (!team) return;
    {
        std::lock_guard<std::mutex> lock(team->mutex);
        team->stopping = true;
    }
    team->wake.notify_all();
    for (pthread_t worker : team->workers) pthread_join(worker, nullptr);
    delete team;
}

void mixFramesOnTeam(Song& song, float* buffer, int32_t frameCount, MixTeam& team,
                     uint32_t silentTracks, DeclickState* declick) {
    team.song = &song;
    team.buffer = buffer;
    team.frameCount = frameCount;
    team.silentTracks = silentTracks;
    for (int t = 0; t < TrackCount; ++t)
        team.counts[t] = std::min(frameCount, song.tracks[t].remaining);  // as mixFrames
    // The de-click's frames depend on the tracks' states alone, not on the buffer: worked out
    // here, track by track as one thread does it, and kept for the ranges to add.
    team.declick = nullptr;
    if (declick) {
        DeclickRecord& record = declick->record;
        record.on = true;
        record.buffer = buffer;
        record.count = 0;
        Track after{};
        for (int t = 0; t < TrackCount; ++t) {
            if (silentTracks & (1u << t)) continue;
            const Track& track = song.tracks[t];
            copyVoice(track, after);
            advanceTrack(after, frameCount);  // as rendering leaves it
            declickAfterTrack(*declick, t, after, track.phase, track.remaining, team.counts[t],
                              buffer, frameCount, renderVoice);
        }
        record.on = false;
        team.declick = &record;
    }
    int ranges = 0;
    if (frameCount > 0) {
        ranges = std::clamp(frameCount / LeastRangeFrames, 1, team.threads * RangesPerThread);
        team.rangeFrames = (frameCount + ranges - 1) / ranges;
        ranges = (frameCount + team.rangeFrames - 1) / team.rangeFrames;
        runRound(team, rangeTask, ranges);
    }
    for (int t = 0; t < TrackCount; ++t) {
        Track& track = song.tracks[t];
        for (int r = 0; r < ranges; ++r)
            track.peak = std::max(track.peak, team.peaks[static_cast<size_t>(r) * TrackCount + t]);
        advanceTrack(track, frameCount);  // the phase and remaining that rendering leaves
    }
}
