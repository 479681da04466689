// The mixing team: a few worker threads that take numbered tasks from a shared counter; the
// caller takes tasks too and waits until every one is done. One round per call: the frames
// are cut into ranges, and each task renders all 16 voices of its range, in track order, on
// one core. A voice's phase at the start of a range comes from the exact phase advance of a
// seek, so every frame is computed from the phase it has on one thread, and the buffer's
// additions stay in track order: the bytes of one thread.
#include "playback/parallel_mix.h"

#include <algorithm>
#include <bit>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include <pthread.h>

#include "playback/seek.h"
#include "playback/sequencer.h"
#include "playback/voice_renderer.h"

namespace {

// A round's frames, its ticks one after the other, are cut into ranges that shrink towards
// its end: each takes a share of the frames still left (1 / (SharesPerThread x threads)), but
// never fewer than LeastRangeFrames (each range has fixed costs: 16 phase advances and
// renderer calls). Threads take the ranges in order, so the large ones go first and the last
// ones are small: the threads finish close together. A range that crosses a tick's end is
// split there. RangesPerThread bounds the cut (the last range then takes what is left).
constexpr int SharesPerThread = 2;
constexpr int32_t LeastRangeFrames = 128;
constexpr int RangesPerThread = 16;
// Ticks rendered ahead in one round, at most, and the frames they may hold in all (2 MiB):
// each round is a wake-up and a wait for the slowest thread, so rounds are long.
constexpr int MaxAheadTicks = 64;
constexpr int32_t MaxAheadFrames = 1 << 18;
// A worker's stack: it needs a few KiB. Far below the system's default, so that a team of
// many threads takes little address space.
constexpr size_t WorkerStack = 512 * 1024;

}  // namespace

struct MixTeam {
    std::vector<pthread_t> workers;
    // A worker with nothing to take waits busily for a while, then sleeps, until the word
    // below changes or the caller calls: shortly before it is likely to start a round (as it
    // takes the last ticks rendered ahead), it wakes one sleeper, which wakes the others
    // while the caller goes on, so that the team is awake when the round starts; a round
    // that finds the team asleep wakes it at once.
    std::mutex mutex;
    std::condition_variable wake;
    std::atomic<int> sleepers{0};
    std::atomic<uint32_t> calls{0};     // the caller's early calls
    std::atomic<bool> relay{false};     // the next worker woken wakes the others
    std::atomic<bool> stopping{false};  // set under the mutex
    // The current round in one word: its number (bits 40 and up), its count of tasks that
    // may be taken (bits 20 to 39, raised as the caller gets the ticks ready) and the next
    // task to take (bits 0 to 19). A task is taken by moving the word on; a worker waits
    // for the word to change. On a line of its own: every thread writes it.
    alignas(64) std::atomic<uint64_t> ticket{0};
    alignas(64) std::atomic<int> done{0};  // tasks of the current round finished
    alignas(64) void (*task)(MixTeam&, int) = nullptr;
    uint64_t rounds = 0;       // the caller's count
    int published = 0;         // tasks of the round that may be taken

    int threads = 1;

    // The round in work, set by the caller before it: `tickCount` ticks (one, or several
    // rendered ahead) of frameCount frames, each from its own voices into its own buffer, cut
    // into ranges; those of tick k are ranges[tickRanges[k]] up to ranges[tickRanges[k + 1]].
    struct Range {
        int tick;
        int32_t first, end;
    };
    int tickCount = 0, rangeCount = 0;
    int32_t frameCount = 0;
    std::vector<Range> ranges;
    int tickRanges[MaxAheadTicks + 1] = {};
    const Voice* voices[MaxAheadTicks] = {};
    float* buffers[MaxAheadTicks] = {};
    bool clearFirst = false;   // the buffers of ticks ahead start from zero
    bool clearCaller = false;  // and so does the caller's
    uint32_t silentTracks = 0;
    const DeclickRecord* declicks[MaxAheadTicks] = {};  // each tick's de-click runs, or none
    int32_t counts[MaxAheadTicks][TrackCount] = {};  // each voice's frames in its tick
    std::vector<float> peaks;  // per range and track: the level its frames reached

    // Ticks rendered ahead: each with the voices it was rendered from (after its events), its
    // frames and its levels. ahead[used] is the next one a tick may take, when the tick and
    // its voices are the same.
    struct AheadTick {
        int32_t tick = 0;
        Voice voices[TrackCount];
        Voice after[TrackCount];  // as the tick's frames leave them (phase and remaining)
        float peaks[TrackCount] = {};
        DeclickMoment declickBefore;  // with de-click: its state after the tick's events
        DeclickMoment declickAfter;   // and after the tick
    };
    AheadTick ahead[MaxAheadTicks];
    int aheadCount = 0, aheadUsed = 0;
    int aheadSpan = 1;  // ticks the next round renders: doubles while they are all taken
    int32_t aheadSamplesPerTick = 0;
    double aheadSampleDuration = 0;
    std::vector<float> aheadFrames;  // MaxAheadFrames frames
    bool aheadDeclicked = false;     // rendered with de-click
    uint32_t aheadSilent = 0;        // with these tracks muted
    std::vector<DeclickState> aheadDeclick;  // the de-click of each tick ahead, as it goes on
};

namespace {

constexpr auto BusyWait = std::chrono::microseconds(300);
// The ticks rendered ahead still to take when the caller calls the team: a few ticks' output
// (the caller's own work on it) before the next round.
constexpr int CallTicks = 4;
constexpr uint64_t RoundShift = 40, CountShift = 20, Field = (1u << 20) - 1;

// Takes and runs tasks while there are any to take; gives the word as it was when there
// was none.
uint64_t takeTasks(MixTeam& team) {
    uint64_t ticket = team.ticket.load(std::memory_order_acquire);
    for (;;) {
        uint64_t next = ticket & Field, count = (ticket >> CountShift) & Field;
        if (next >= count) return ticket;
        if (team.ticket.compare_exchange_weak(ticket, ticket + 1, std::memory_order_acq_rel,
                                              std::memory_order_acquire)) {
            team.task(team, static_cast<int>(next));
            team.done.fetch_add(1, std::memory_order_release);
            ticket = team.ticket.load(std::memory_order_acquire);
        }
    }
}

// Wakes the sleeping workers: every one, or one that wakes the others.
void wakeAll(MixTeam& team) {
    { std::lock_guard<std::mutex> lock(team.mutex); }  // a sleeper is waiting or sees the change
    team.wake.notify_all();
}
void wakeOne(MixTeam& team) {
    team.relay.store(true);
    { std::lock_guard<std::mutex> lock(team.mutex); }
    team.wake.notify_one();
}

// Waits until the word is no longer `seen` or the caller calls (`called`: the calls seen);
// false when the team stops.
bool awaitChange(MixTeam& team, uint64_t seen, uint32_t& called) {
    auto until = std::chrono::steady_clock::now() + BusyWait;
    auto moved = [&] {
        return team.stopping || team.ticket.load() != seen || team.calls.load() != called;
    };
    while (!moved() && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    if (!moved()) {
        {
            std::unique_lock<std::mutex> lock(team.mutex);
            team.sleepers.fetch_add(1);
            team.wake.wait(lock, moved);
            team.sleepers.fetch_sub(1);
        }
        if (team.relay.exchange(false) && team.sleepers.load() > 0) wakeAll(team);
    }
    called = team.calls.load();
    return !team.stopping;
}

void* workerLoop(void* argument) {
    MixTeam& team = *static_cast<MixTeam*>(argument);
    uint64_t seen = 0;
    for (uint32_t called = 0; awaitChange(team, seen, called);) seen = takeTasks(team);
    return nullptr;
}

// The caller expects a round soon: sleeping workers wake (one of them waking the others) and
// wait busily for it.
void callTeam(MixTeam& team) {
    if (team.sleepers.load() == 0) return;
    team.calls.fetch_add(1);
    wakeOne(team);
}

// A round of tasks, none of which may be taken yet.
void startRound(MixTeam& team, void (*task)(MixTeam&, int)) {
    team.task = task;
    team.published = 0;
    team.done.store(0, std::memory_order_relaxed);
    uint64_t round = ++team.rounds & ((uint64_t{1} << (64 - RoundShift)) - 1);
    team.ticket.store(round << RoundShift);  // no task is left to take: nothing races this
}

// Lets the team take the round's tasks up to `count`; wakes the sleepers at the round's
// first tasks and at its last.
void publish(MixTeam& team, int count, bool last) {
    bool first = team.published == 0;
    team.ticket.fetch_add(static_cast<uint64_t>(count - team.published) << CountShift);
    team.published = count;
    if ((first || last) && team.sleepers.load() > 0) wakeAll(team);
}

// Takes tasks with the team until every one of the round's is done.
void finishRound(MixTeam& team) {
    takeTasks(team);
    while (team.done.load(std::memory_order_acquire) != team.published) std::this_thread::yield();
}

// The voice as it is, its level meter from 0.
void copyVoice(const Voice& track, Voice& voice) {
    voice = track;
    voice.peak = 0;
}

// The voices of a tick as its frames leave them.
void afterTick(MixTeam::AheadTick& tick, int32_t frameCount) {
    for (int t = 0; t < TrackCount; ++t) {
        copyVoice(tick.voices[t], tick.after[t]);
        advanceVoice(tick.after[t], frameCount);
    }
}

// A track moved on over a tick rendered from it: its phase and remaining frames as `after`
// has them, its level meter raised.
void moveOn(Voice& track, const Voice& after, float peak) {
    track.peak = std::max(track.peak, peak);
    track.phase = after.phase;
    track.remaining = after.remaining;
}

// The range's frames of every sounding voice of its tick, in track order, each from its own
// phase there.
void rangeTask(MixTeam& team, int task) {
    const MixTeam::Range range = team.ranges[static_cast<size_t>(task)];
    const int tick = range.tick;
    const int32_t first = range.first, end = range.end;
    float* buffer = team.buffers[tick];
    if (tick > 0 ? team.clearFirst : team.clearCaller)
        std::fill(buffer + 2 * static_cast<size_t>(first), buffer + 2 * static_cast<size_t>(end), 0.0f);
    float* peaks = team.peaks.data() + static_cast<size_t>(task) * TrackCount;
    Voice voice{};
    for (int t = 0; t < TrackCount; ++t) {
        float& peak = peaks[t];
        peak = 0;
        if (team.silentTracks & (1u << t)) continue;
        int32_t trackEnd = std::min(end, team.counts[tick][t]);
        if (trackEnd > first) {
            const Voice& track = team.voices[tick][t];
            copyVoice(track, voice);
            voice.phase = advancePhase(track.phase, track.step, first);
            renderVoice(voice, buffer + 2 * static_cast<size_t>(first), trackEnd - first);
            peak = voice.peak;
        }
        if (team.declicks[tick]) addDeclickRuns(*team.declicks[tick], t, buffer, first, end);
    }
}

// Starts a round of `tickCount` ticks, frameCount frames each: their frames cut into ranges,
// none of which may be taken before its tick is ready (readyTick).
void cutRound(MixTeam& team, int tickCount, int32_t frameCount) {
    team.tickCount = tickCount;
    team.frameCount = frameCount;
    team.rangeCount = 0;
    std::fill(team.tickRanges, team.tickRanges + tickCount + 1, 0);
    if (frameCount <= 0) {
        startRound(team, rangeTask);
        return;
    }
    const int64_t total = static_cast<int64_t>(tickCount) * frameCount;
    const int64_t shares = static_cast<int64_t>(SharesPerThread) * team.threads;
    int cuts = 0, count = 0;
    for (int64_t at = 0; at < total;) {
        int64_t size = std::max<int64_t>((total - at) / shares, LeastRangeFrames);
        int64_t end = ++cuts == team.threads * RangesPerThread ? total : std::min(total, at + size);
        while (at < end) {  // split where a tick ends
            int tick = static_cast<int>(at / frameCount);
            int64_t tickStart = static_cast<int64_t>(tick) * frameCount;
            int64_t pieceEnd = std::min(end, tickStart + frameCount);
            team.ranges[static_cast<size_t>(count++)] = {
                tick, static_cast<int32_t>(at - tickStart), static_cast<int32_t>(pieceEnd - tickStart)};
            team.tickRanges[tick + 1] = count;
            at = pieceEnd;
        }
    }
    team.rangeCount = count;
    startRound(team, rangeTask);
}

// Tick k of the round has its voices, buffer and de-click record in place: the team may take
// its ranges. The voices are left as they are.
void readyTick(MixTeam& team, int k) {
    for (int t = 0; t < TrackCount; ++t)
        team.counts[k][t] = std::min(team.frameCount, team.voices[k][t].remaining);  // as mixFrames
    if (team.rangeCount > 0) publish(team, team.tickRanges[k + 1], k + 1 == team.tickCount);
}

// Raises each track's level by what tick k of the round reached.
void raisePeaks(MixTeam& team, int k, float* peaks) {
    for (int r = team.tickRanges[k]; r < team.tickRanges[k + 1]; ++r) {
        const float* levels = team.peaks.data() + static_cast<size_t>(r) * TrackCount;
        for (int t = 0; t < TrackCount; ++t) peaks[t] = std::max(peaks[t], levels[t]);
    }
}

// The de-click's frames of one tick (frameCount frames of the voices, as they are before the
// tick's rendering) worked out track by track as one thread does it, and kept in the state's
// record for the ranges to add; the state moves on as rendering moves it.
const DeclickRecord* recordDeclick(DeclickState& declick, const Voice* voices, float* buffer,
                                   int32_t frameCount, uint32_t silentTracks) {
    DeclickRecord& record = declick.record;
    record.on = true;
    record.buffer = buffer;
    record.count = 0;
    Voice after{};
    for (int t = 0; t < TrackCount; ++t) {
        if (silentTracks & (1u << t)) continue;
        const Voice& track = voices[t];
        copyVoice(track, after);
        advanceVoice(after, frameCount);  // as rendering leaves it
        declickAfterTrack(declick, t, after, track.phase, track.remaining,
                          std::min(frameCount, track.remaining), buffer, frameCount,
                          renderVoice);
    }
    record.on = false;
    return &record;
}

bool sameDeclick(const DeclickMoment& moment, const DeclickState& declick) {
    if (moment.rampFrames != declick.rampFrames) return false;
    for (int t = 0; t < TrackCount; ++t) {
        const FadingVoice &a = moment.fading[t], &b = declick.fading[t];
        if (!sameNote(a.voice, b.voice) || a.done != b.done || a.length != b.length ||
            a.offset != b.offset || moment.sinceStart[t] != declick.sinceStart[t])
            return false;
    }
    return true;
}

bool allZero(const float* buffer, int32_t frames) {
    uint32_t bits = 0;  // no early way out: the loop is vectorised
    for (size_t i = 0; i < 2 * static_cast<size_t>(frames); ++i) bits |= std::bit_cast<uint32_t>(buffer[i]);
    return bits == 0;
}

// The tick rendered ahead that this one is: the same tick, from the same voices, into a
// buffer of zeros (as it was rendered) or one whose frames it replaces.
bool takeAhead(MixTeam& team, const Voice* voices, int32_t tick, float* buffer,
               int32_t samplesPerTick, double sampleDuration, uint32_t silentTracks,
               const DeclickState* declick, bool replace) {
    if (team.aheadUsed >= team.aheadCount) return false;
    if (team.aheadSilent != silentTracks || team.aheadDeclicked != (declick != nullptr))
        return false;
    if (declick && !sameDeclick(team.ahead[team.aheadUsed].declickBefore, *declick))
        return false;
    const MixTeam::AheadTick& next = team.ahead[team.aheadUsed];
    if (next.tick != tick || team.aheadSamplesPerTick != samplesPerTick ||
        std::bit_cast<uint64_t>(team.aheadSampleDuration) != std::bit_cast<uint64_t>(sampleDuration))
        return false;
    for (int t = 0; t < TrackCount; ++t)
        if (!sameNote(next.voices[t], voices[t])) return false;
    if (!replace && !allZero(buffer, samplesPerTick)) return false;
    const float* frames = team.aheadFrames.data() + 2 * static_cast<size_t>(team.aheadUsed - 1) * samplesPerTick;
    std::copy(frames, frames + 2 * static_cast<size_t>(samplesPerTick), buffer);
    return true;
}

}  // namespace

void mixTickOnTeam(const Song& song, const Instruments& instruments, Voice* voices, int32_t tick,
                   float* buffer, int32_t samplesPerTick, double sampleDuration, MixTeam& team,
                   uint32_t silentTracks, DeclickState* declick, bool replace) {
    for (int t = 0; t < TrackCount; ++t)
        if (const NoteEvent* event = findEvent(song.tracks[t], tick)) {
            if (declick) declickBeforeEvent(*declick, t, voices[t], *event);
            applyEvent(voices[t], song.tracks[t], t, *event, instruments, samplesPerTick,
                       sampleDuration);
        }
    if (takeAhead(team, voices, tick, buffer, samplesPerTick, sampleDuration, silentTracks,
                  declick, replace)) {
        MixTeam::AheadTick& taken = team.ahead[team.aheadUsed++];
        for (int t = 0; t < TrackCount; ++t) moveOn(voices[t], taken.after[t], taken.peaks[t]);
        if (declick) restoreDeclick(taken.declickAfter, *declick);
        if (team.aheadUsed == team.aheadCount)
            team.aheadSpan = std::min(2 * team.aheadSpan, MaxAheadTicks);
        if (team.aheadCount - team.aheadUsed == CallTicks) callTeam(team);
        return;
    }
    // Not rendered ahead (or not as it is now): this tick and, when the last round's ticks
    // were all taken, the next few, as a straight play will reach them. Their voices come
    // from the events alone, exactly as the sequencer moves them on; a tick that turns out
    // otherwise (a seek, a new song, the end) is rendered anew.
    if (team.aheadUsed < team.aheadCount) team.aheadSpan = 1;
    team.aheadCount = team.aheadUsed = 0;
    int span = 1;
    if (samplesPerTick > 0)
        span = std::clamp(std::min(team.aheadSpan, MaxAheadFrames / samplesPerTick), 1, MaxAheadTicks);
    for (int t = 0; t < TrackCount; ++t) copyVoice(voices[t], team.ahead[0].voices[t]);
    team.voices[0] = voices;
    team.buffers[0] = buffer;
    team.declicks[0] = nullptr;
    if (declick) {
        team.declicks[0] = recordDeclick(*declick, voices, buffer, samplesPerTick, silentTracks);
        // The de-click of the ticks ahead goes on from here, each tick in a state of its own.
        if (span > 1 && (team.aheadDeclick.size() < static_cast<size_t>(MaxAheadTicks) ||
                         team.aheadDeclick[1].rampFrames != declick->rampFrames))
            team.aheadDeclick.assign(MaxAheadTicks, makeDeclick(declick->rampFrames));
    }
    // The team renders each tick while the caller works out the voices of the next.
    team.silentTracks = silentTracks;
    team.clearFirst = true;
    team.clearCaller = replace;
    cutRound(team, span, samplesPerTick);
    readyTick(team, 0);
    team.ahead[0].tick = tick;
    afterTick(team.ahead[0], samplesPerTick);
    int32_t at = tick;
    for (int k = 1; k < span; ++k) {
        MixTeam::AheadTick& ahead = team.ahead[k];
        at = static_cast<int32_t>(static_cast<uint32_t>(at) + 1u);
        if (at == song.loopEnd) at = song.loopStart;  // the jump back a straight play takes
        ahead.tick = at;
        DeclickState* aheadDeclick = nullptr;
        if (declick) {
            aheadDeclick = &team.aheadDeclick[static_cast<size_t>(k)];
            restoreDeclick(k == 1 ? momentOf(*declick) : team.ahead[k - 1].declickAfter,
                           *aheadDeclick);
        }
        for (int t = 0; t < TrackCount; ++t) {
            Voice& voice = ahead.voices[t];
            voice = team.ahead[k - 1].after[t];
            if (const NoteEvent* event = findEvent(song.tracks[t], at)) {
                if (aheadDeclick) declickBeforeEvent(*aheadDeclick, t, voice, *event);
                applyEvent(voice, song.tracks[t], t, *event, instruments, samplesPerTick,
                           sampleDuration);
            }
        }
        team.voices[k] = ahead.voices;
        team.buffers[k] = team.aheadFrames.data() + 2 * static_cast<size_t>(k - 1) * samplesPerTick;
        team.declicks[k] = nullptr;
        if (aheadDeclick) {
            ahead.declickBefore = momentOf(*aheadDeclick);
            team.declicks[k] = recordDeclick(*aheadDeclick, ahead.voices, team.buffers[k],
                                             samplesPerTick, silentTracks);
            ahead.declickAfter = momentOf(*aheadDeclick);
        }
        readyTick(team, k);
        afterTick(ahead, samplesPerTick);
    }
    finishRound(team);
    team.clearFirst = team.clearCaller = false;
    float peaks[TrackCount] = {};
    raisePeaks(team, 0, peaks);
    for (int t = 0; t < TrackCount; ++t) moveOn(voices[t], team.ahead[0].after[t], peaks[t]);
    // Ticks 1 on of the round wait in aheadFrames, from its start.
    for (int k = 1; k < span; ++k) {
        std::fill(std::begin(team.ahead[k].peaks), std::end(team.ahead[k].peaks), 0.0f);
        raisePeaks(team, k, team.ahead[k].peaks);
    }
    team.aheadUsed = 1;
    team.aheadCount = span;
    team.aheadSilent = silentTracks;
    team.aheadDeclicked = declick != nullptr;
    team.silentTracks = 0;
    team.aheadSamplesPerTick = samplesPerTick;
    team.aheadSampleDuration = sampleDuration;
    if (span == 1) team.aheadSpan = std::min(2 * team.aheadSpan, MaxAheadTicks);
}

MixTeam* startMixTeam(int threads) {
    MixTeam* team = new MixTeam;
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, WorkerStack);
    try {
        team->threads = threads;
        // The cut makes at most threads x RangesPerThread ranges, each split at most once
        // more at every tick's end.
        size_t ranges = static_cast<size_t>(threads) * RangesPerThread + MaxAheadTicks;
        team->ranges.resize(ranges);
        team->peaks.resize(ranges * TrackCount);
        team->aheadFrames.resize(2 * static_cast<size_t>(MaxAheadFrames));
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

void mixFramesOnTeam(Voice* voices, float* buffer, int32_t frameCount, MixTeam& team,
                     uint32_t silentTracks, DeclickState* declick) {
    team.aheadCount = team.aheadUsed = 0;  // the tracks move on as nothing rendered ahead knows
    team.silentTracks = silentTracks;
    team.voices[0] = voices;
    team.buffers[0] = buffer;
    // The de-click's frames depend on the tracks' states alone, not on the buffer: worked out
    // here, track by track as one thread does it, and kept for the ranges to add.
    team.declicks[0] =
        declick ? recordDeclick(*declick, voices, buffer, frameCount, silentTracks) : nullptr;
    cutRound(team, 1, frameCount);
    readyTick(team, 0);
    finishRound(team);
    float peaks[TrackCount] = {};
    raisePeaks(team, 0, peaks);
    for (int t = 0; t < TrackCount; ++t) {
        Voice& track = voices[t];
        track.peak = std::max(track.peak, peaks[t]);
        advanceVoice(track, frameCount);  // the phase and remaining that rendering leaves
    }
    team.declicks[0] = nullptr;
    team.silentTracks = 0;
}
