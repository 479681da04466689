// The mixing team: a few worker threads that take numbered tasks from a shared counter; the
// caller takes tasks too and waits until every one is done. Two rounds per chunk of frames:
// the voices (one task per track), then the adding in track order (one task per range of
// frames).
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

#include "playback/voice_renderer.h"

namespace {

// Frames prepared per voice before they are added: 16 voices of 3 doubles a frame, 3 MiB.
constexpr int32_t ChunkFrames = 8192;
// Frames added per task of the second round.
constexpr int32_t AddFrames = 512;
// A worker's stack: it needs a few KiB. Far below the system's default, so that a team of
// many threads takes little address space.
constexpr size_t WorkerStack = 512 * 1024;

}  // namespace

struct MixTeam {
    std::vector<pthread_t> workers;
    // Rounds follow each other closely (two per chunk, a tick's worth of rendering apart), so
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

    // The chunk in work: set by the caller between rounds.
    Voice* voices = nullptr;
    float* buffer = nullptr;
    int32_t chunkStart = 0, chunkFrames = 0;
    int32_t counts[TrackCount] = {};  // each track's frames in this call
    std::vector<double> storage;      // the shares: phase, value, margin per track
    VoiceFrames shares[TrackCount];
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

// This chunk's frames of track t: from chunkStart up to its count.
int32_t chunkFramesOf(const MixTeam& team, int t) {
    return std::clamp(team.counts[t] - team.chunkStart, 0, team.chunkFrames);
}

void prepareTask(MixTeam& team, int t) {
    int32_t frames = chunkFramesOf(team, t);
    if (frames > 0) prepareVoice(team.voices[t], frames, team.shares[t]);
}

void addTask(MixTeam& team, int range) {
    int32_t first = range * AddFrames;
    int32_t end = std::min(first + AddFrames, team.chunkFrames);
    float* chunk = team.buffer + 2 * static_cast<size_t>(team.chunkStart);
    for (int t = 0; t < TrackCount; ++t) {
        int32_t trackEnd = std::min(end, chunkFramesOf(team, t));
        if (trackEnd > first) mixVoice(team.voices[t], team.shares[t], first, trackEnd, chunk);
    }
}

}  // namespace

MixTeam* startMixTeam(int threads) {
    MixTeam* team = new MixTeam;
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, WorkerStack);
    try {
        team->storage.resize(3 * static_cast<size_t>(TrackCount) * ChunkFrames);
        for (int t = 0; t < TrackCount; ++t) {
            double* base = team->storage.data() + 3 * static_cast<size_t>(t) * ChunkFrames;
            team->shares[t] = {base, base + ChunkFrames, base + 2 * ChunkFrames};
        }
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

void mixFramesOnTeam(Voice* voices, float* buffer, int32_t frameCount, MixTeam& team) {
    team.voices = voices;
    team.buffer = buffer;
    for (int t = 0; t < TrackCount; ++t)
        team.counts[t] = std::min(frameCount, voices[t].remaining);  // as mixFrames
    for (int32_t start = 0; start < frameCount; start += ChunkFrames) {
        team.chunkStart = start;
        team.chunkFrames = std::min(ChunkFrames, frameCount - start);
        runRound(team, prepareTask, TrackCount);
        runRound(team, addTask, (team.chunkFrames + AddFrames - 1) / AddFrames);
    }
    for (int t = 0; t < TrackCount; ++t) voices[t].remaining -= team.counts[t];
}
