#include "playback/render_length.h"

#include <algorithm>
#include <limits>

#include "playback/sequencer.h"

namespace {

constexpr int64_t Saturated = std::numeric_limits<int64_t>::max();
constexpr int64_t StepBudget = 1 << 26;  // ticks with an event or a jump; far more than any song

int64_t saturatingAdd(int64_t a, int64_t b) { return a > Saturated - b ? Saturated : a + b; }

// What the countdown of one tick leaves of a note's remaining frames, k times over.
int32_t countDown(int32_t remaining, int32_t samplesPerTick, int64_t ticks) {
    if (ticks <= 0) return remaining;
    if (samplesPerTick <= 0) return remaining < 0 ? 0 : remaining;  // min(spt, r) is r or 0
    if (remaining <= 0) return 0;
    int64_t left = remaining - static_cast<int64_t>(samplesPerTick) * ticks;
    return left > 0 ? static_cast<int32_t>(left) : 0;
}

}  // namespace

int64_t playbackTicks(const Song& song, const Instruments& instruments, int32_t samplesPerTick,
                      double sampleDuration, int64_t tickLimit, int64_t loopLimit) {
    if (loopLimit <= 0) return tickLimit;  // -1: endless
    if (samplesPerTick < 0) return 0;      // the first tick fails to allocate

    Voice voices[TrackCount];  // from a playback's beginning
    auto nextEventAt = [&](int32_t tick) {  // the first event at tick or later, on any track
        int64_t next = Saturated;
        for (const Track& track : song.tracks) {
            auto found = track.events.lower_bound(tick);
            if (found != track.events.end()) next = std::min<int64_t>(next, found->first);
        }
        return next;
    };
    auto allSilent = [&] {
        for (const Voice& v : voices)
            if (v.remaining > 0 && samplesPerTick > 0) return false;
        return true;
    };

    int32_t tick = 0;
    int64_t played = 0, loops = 0;
    bool jumped = false;
    for (int64_t steps = 0; steps < StepBudget; ++steps) {
        if (tickLimit >= 0 && played >= tickLimit) return played;
        if (tick == song.loopEnd) {
            if (played > 0 && ++loops >= loopLimit) return played;
            tick = song.loopStart;
            jumped = true;
            if (song.loopStart < song.loopEnd) {
                // Every further pass is the same length and nothing but the jumps can end it.
                int64_t pass = static_cast<int64_t>(song.loopEnd) - song.loopStart;
                int64_t passes = loopLimit - loops;
                int64_t total = passes > (Saturated - played) / pass ? Saturated
                                                                     : played + passes * pass;
                return tickLimit >= 0 ? std::min(total, tickLimit) : total;
            }
        }
        const bool loopCanCome = jumped ? song.loopStart < song.loopEnd : song.loopEnd >= 0;
        int64_t nextEvent = nextEventAt(tick);
        if (!loopCanCome && nextEvent == Saturated && allSilent()) return played;

        // One tick as the loop plays it: the events, then the countdown.
        for (int t = 0; t < TrackCount; ++t) {
            if (const NoteEvent* event = findEvent(song.tracks[t], tick))
                applyEvent(voices[t], song.tracks[t], t, *event, instruments, samplesPerTick,
                           sampleDuration);
            voices[t].remaining = countDown(voices[t].remaining, samplesPerTick, 1);
        }
        ++played;
        if (tick == std::numeric_limits<int32_t>::max()) {
            tick = std::numeric_limits<int32_t>::min();
            continue;
        }
        ++tick;

        // Then the quiet ticks up to the next event, the loop end or the counter's wrap.
        int64_t quiet = std::min<int64_t>(nextEventAt(tick), std::numeric_limits<int32_t>::max()) - tick;
        if (song.loopEnd >= tick) quiet = std::min<int64_t>(quiet, song.loopEnd - tick);
        if (tickLimit >= 0) quiet = std::min(quiet, tickLimit - played);
        if (!loopCanCome && nextEventAt(tick) == Saturated) {
            // No event is left: the song is over once every note has run out.
            int64_t runOut = 0;
            if (samplesPerTick > 0)
                for (const Voice& v : voices)
                    if (v.remaining > 0)
                        runOut = std::max<int64_t>(runOut, (v.remaining + int64_t{samplesPerTick} - 1) / samplesPerTick);
            quiet = std::min(quiet, runOut);
        }
        if (quiet <= 0) continue;
        for (Voice& v : voices) v.remaining = countDown(v.remaining, samplesPerTick, quiet);
        played = saturatingAdd(played, quiet);
        tick = static_cast<int32_t>(tick + quiet);
    }
    return -1;
}
