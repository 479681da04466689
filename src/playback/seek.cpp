// Seeking. The costly part is the phase: a long note at 48 kHz is millions of additions. Take a
// phase p >= 0 and a step s > 0 and let u be the spacing of doubles in p's power-of-two range
// [2^e, 2^(e+1)) (e raised to -1022 below that, where the spacing 2^-1074 is the same down to 0).
// In units of u, p is an integer P < 2^53 and s a real S. While the exact sum P + S stays below
// 2^53, the rounded sum is the nearest multiple of u (2^(e+1) itself among them), so each
// addition adds round(S) to P, the same for every P, unless S lies exactly halfway between two
// integers: then ties go to the even multiple, the first addition from an odd P makes P even,
// and from an even P every addition adds the even one of floor(S) and floor(S) + 1. So a run of
// additions inside one range is one multiplication, and only the addition that crosses into
// the next range is done as itself. All of it is exact integer work on the doubles' bits: P is
// p's significand, floor(S) and how S's fraction compares with 1/2 come from shifting s's
// significand, and the counts stay below 2^53.
//
// The rest is the order of playing: runs of ticks between loop jumps, each track taken from
// one of its events to the next at once, and whole passes of the loop skipped once they repeat.
#include "playback/seek.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <map>

namespace {

constexpr int64_t RangeUnits = int64_t{1} << 53;  // units of u from 0 to the range's end
constexpr uint64_t FractionBits = (uint64_t{1} << 52) - 1;

// A positive finite double as an integer times a unit: x = units * 2^(exponent - 52), units
// below 2^53, exponent at least -1022 (subnormals share the lowest range's unit).
struct Scaled {
    int64_t units;
    int exponent;
};
Scaled scaled(double x) {
    uint64_t bits = std::bit_cast<uint64_t>(x);
    int biased = static_cast<int>(bits >> 52);
    int64_t fraction = static_cast<int64_t>(bits & FractionBits);
    if (biased == 0) return {fraction, -1022};
    return {fraction + (int64_t{1} << 52), biased - 1023};
}
// The double units * 2^(exponent - 52) for units up to 2^53 (2^53 itself is the next range's
// start, an infinity past the largest range).
double unscaled(int64_t units, int exponent) {
    if (units == RangeUnits) return unscaled(int64_t{1} << 52, exponent + 1);
    if (units < (int64_t{1} << 52)) return std::bit_cast<double>(static_cast<uint64_t>(units));
    uint64_t biased = static_cast<uint64_t>(exponent + 1023);
    if (biased >= 2047) return std::numeric_limits<double>::infinity();
    return std::bit_cast<double>((biased << 52) | (static_cast<uint64_t>(units) & FractionBits));
}

// The step in units of the phase's range: its whole part and how its fraction compares with
// one half (-1 below, 0 equal, 1 above). False when it is 2^53 units or more.
struct StepUnits {
    int64_t whole;
    int half;
};
bool stepInUnits(const Scaled& step, int exponent, StepUnits& out) {
    int shift = step.exponent - exponent;
    uint64_t units = static_cast<uint64_t>(step.units);
    if (shift >= 0) {
        if (shift >= 53 || units >= (uint64_t{1} << (53 - shift))) return false;
        out = {static_cast<int64_t>(units << shift), -1};
        return true;
    }
    int k = -shift;
    if (k >= 63) {  // fewer than 2^53 units of 2^-63: far below one half
        out = {0, -1};
        return true;
    }
    uint64_t rest = units & ((uint64_t{1} << k) - 1), half = uint64_t{1} << (k - 1);
    out = {static_cast<int64_t>(units >> k), rest < half ? -1 : rest == half ? 0 : 1};
    return true;
}

// The additions of s from p (at most count) that each add the same delta units of p's range:
// their number (0 when the first addition is the range's odd one: a tie from an odd P, or a
// step of 2^53 units or more) and delta.
struct UniformRun {
    int64_t additions;
    int64_t delta;
};
UniformRun uniformRun(const Scaled& phase, const Scaled& step, int64_t count) {
    StepUnits units;
    if (!stepInUnits(step, phase.exponent, units)) return {0, 0};
    bool tie = units.half == 0;
    if (tie && phase.units % 2 != 0) return {0, 0};
    int64_t delta = units.half < 0 || (tie && units.whole % 2 == 0) ? units.whole : units.whole + 1;
    // Additions from P, P + delta, ... stay in range while P + j delta + floor(S) is at most
    // 2^53 - 1, whether or not S is whole.
    int64_t room = RangeUnits - 1 - phase.units - units.whole;
    if (room < 0) return {0, 0};
    if (delta == 0) return {count, 0};  // every addition rounds back to p
    return {std::min(count, room / delta + 1), delta};
}

// advancePhase for p >= 0 and s > 0, both finite.
double advancePositive(double p, double s, int64_t count) {
    Scaled step = scaled(s);
    while (count > 0) {
        Scaled phase = scaled(p);
        UniformRun run = uniformRun(phase, step, count);
        if (run.additions > 0) {
            if (run.delta == 0) return p;
            p = unscaled(phase.units + run.additions * run.delta, phase.exponent);
            count -= run.additions;
            if (count == 0) return p;
            // Frames are left, so the range is used up: the next addition leaves it.
        }
        // Into the next range (or from an odd P on a tie): this one addition as it is.
        p = p + s;
        --count;
    }
    return p;
}

}  // namespace

int64_t uniformAdditions(double phase, double step, int64_t count) {
    if (count <= 0 || !(phase >= 0 && step > 0) || !std::isfinite(phase) || !std::isfinite(step))
        return 0;
    return uniformRun(scaled(phase), scaled(step), count).additions;
}

double advancePhase(double phase, double step, int64_t count) {
    if (count <= 0) return phase;
    if (!std::isfinite(phase) || !std::isfinite(step) || step == 0) {
        // One addition reaches a value that further additions leave as it is: NaN, an
        // infinity, or (adding zero) the phase itself with -0 made +0.
        return phase + step;
    }
    // Rounding to nearest is symmetric: a negative phase with a negative step is the mirror.
    if (phase >= 0 && step > 0) return advancePositive(phase, step, count);
    if (phase <= 0 && step < 0) return -advancePositive(-phase, -step, count);
    for (int64_t i = 0; i < count; ++i) phase = phase + step;  // signs apart: never in playback
    return phase;
}

void advanceVoice(Voice& voice, int64_t frameCount) {
    int64_t count = std::min(frameCount, static_cast<int64_t>(voice.remaining));
    if (count >= 1) voice.phase = advancePhase(voice.phase, voice.step, count);
    voice.remaining = static_cast<int32_t>(voice.remaining - count);
}

void advanceFrames(Voice voices[TrackCount], int64_t frameCount) {
    for (int t = 0; t < TrackCount; ++t) advanceVoice(voices[t], frameCount);
}

namespace {

// Calls visit(ticksIntoRun, event) for the track's events in the `count` ticks from `first`
// on (at most 2^32, wrapping as the tick counter does), in the order they are played.
template <typename Visit>
void forEventsInRun(const Track& track, int32_t first, int64_t count, Visit visit) {
    using Events = std::map<int32_t, NoteEvent>::const_iterator;
    auto walk = [&](Events from, Events to, int64_t end) {
        for (Events at = from; at != to; ++at) {
            int64_t tick = static_cast<uint32_t>(at->first - static_cast<int64_t>(first));
            if (tick >= end) break;
            visit(tick, at->second);
        }
    };
    // From `first` up, then, when the run wraps past the largest tick, from the lowest up to
    // below `first`.
    int64_t upToTop = static_cast<int64_t>(INT32_MAX) - first + 1;
    Events firstEvent = track.events.lower_bound(first);
    walk(firstEvent, track.events.end(), std::min(count, upToTop));
    if (count > upToTop) walk(track.events.begin(), firstEvent, count);
}

// Frames in `ticks` ticks, or more than any note has left when that does not fit.
int64_t framesIn(int64_t ticks, int32_t samplesPerTick) {
    if (samplesPerTick > 0 && ticks > std::numeric_limits<int64_t>::max() / samplesPerTick)
        return std::numeric_limits<int64_t>::max();
    return ticks * samplesPerTick;
}

// One track through a run of ticks with no jump among them: between two events it moves on
// by all their frames at once, which is what the ticks one by one do (remaining counts down
// to 0 and stops there, and a negative one comes back to 0 in the first tick, with no frame
// sounding).
void replayTicks(Voice& voice, const Track& track, int index, const Instruments& instruments,
                 int32_t first, int64_t count, const PlayState& state) {
    int64_t done = 0;  // ticks of the run behind the track
    forEventsInRun(track, first, count, [&](int64_t tick, const NoteEvent& event) {
        advanceVoice(voice, framesIn(tick - done, state.samplesPerTick));
        applyEvent(voice, track, index, event, instruments, state.samplesPerTick,
                   state.sampleDuration);
        done = tick;
    });
    advanceVoice(voice, framesIn(count - done, state.samplesPerTick));
}

// What a track carries from one tick to the next.
struct NoteState {
    double phase, step, gain;
    int32_t pan, remaining, sourceLength;
    const int16_t* source;
    bool operator==(const NoteState& other) const {
        return std::bit_cast<uint64_t>(phase) == std::bit_cast<uint64_t>(other.phase) &&
               step == other.step && gain == other.gain && pan == other.pan &&
               remaining == other.remaining && sourceLength == other.sourceLength &&
               source == other.source;
    }
};
NoteState noteState(const Voice& t) {
    return {t.phase, t.step, t.gain, t.pan, t.remaining, t.sourceLength, t.source};
}

// Whole passes of the loop, skipped once they repeat. A pass is the run of ticks from the
// loop start up to the jump back. After one whole pass, a track that starts a note in it is
// at the next pass's start where it was at this one's: what it holds there comes from the
// pass's own events. A track that starts none only goes on sounding (its volume and pan
// events set the same values every pass), which advanceTrack does for any number of frames.
struct LoopPasses {
    int64_t ticks = 0;           // ticks in one pass
    bool startsNote[TrackCount] = {};
    bool seenStart = false;      // a pass start has been seen (its states below)
    NoteState atStart[TrackCount] = {};

    explicit LoopPasses(const Song& song) {
        ticks = 1 + static_cast<int64_t>(static_cast<uint32_t>(song.loopEnd) -
                                         static_cast<uint32_t>(song.loopStart) - 1u);
        for (int t = 0; t < TrackCount; ++t)
            forEventsInRun(song.tracks[t], song.loopStart, ticks,
                           [&](int64_t, const NoteEvent& event) {
                               if (event.key != NoChange) startsNote[t] = true;
                           });
    }

    // At the start of a pass, right after its jump: skips every whole pass up to the target
    // when this pass starts as the last one did.
    void skip(Voice voices[TrackCount], PlayState& state, int64_t targetTicks) {
        bool repeats = seenStart;
        for (int t = 0; t < TrackCount && repeats; ++t)
            repeats = !startsNote[t] || noteState(voices[t]) == atStart[t];
        // Not the pass that ends at the target: its jump back comes after the target.
        int64_t passes = (targetTicks - state.ticksPlayed - 1) / ticks;
        if (repeats && passes > 0) {
            int64_t skipped = passes * ticks;  // below the target, so no overflow
            for (int t = 0; t < TrackCount; ++t)
                if (!startsNote[t]) advanceVoice(voices[t], framesIn(skipped, state.samplesPerTick));
            state.ticksPlayed += skipped;
            state.loopsPlayed += passes;
            state.elapsedSamples += skipped * state.samplesPerTick;
        }
        for (int t = 0; t < TrackCount; ++t) atStart[t] = noteState(voices[t]);
        seenStart = true;
    }
};

}  // namespace

PlayState seekVoices(const Song& song, const Instruments& instruments, Voice voices[TrackCount],
                     uint32_t sampleRate, int64_t ticksPlayed, int32_t frameOffset) {
    for (int t = 0; t < TrackCount; ++t) voices[t] = Voice{};
    PlayState state = startPlayState(song, sampleRate);
    // Ticks of negative length are never played: a play stops in its first tick.
    if (state.samplesPerTick < 0) return state;
    LoopPasses passes(song);
    // Runs of ticks from one loop jump to the next.
    while (state.ticksPlayed < ticksPlayed) {
        if (takeLoopJump(song, state)) passes.skip(voices, state, ticksPlayed);
        int64_t toLoopEnd = 1 + static_cast<int64_t>(static_cast<uint32_t>(song.loopEnd) -
                                                     static_cast<uint32_t>(state.tick) - 1u);
        int64_t count = std::min(ticksPlayed - state.ticksPlayed, toLoopEnd);
        for (int t = 0; t < TrackCount; ++t)
            replayTicks(voices[t], song.tracks[t], t, instruments, state.tick, count, state);
        state.tick = static_cast<int32_t>(static_cast<uint32_t>(state.tick) +
                                          static_cast<uint32_t>(count));
        state.ticksPlayed += count;
        state.elapsedSamples += count * state.samplesPerTick;
    }
    state.runStart = state.ticksPlayed;
    if (frameOffset > 0 && frameOffset < state.samplesPerTick) {
        takeLoopJump(song, state);
        for (int t = 0; t < TrackCount; ++t)
            if (const NoteEvent* event = findEvent(song.tracks[t], state.tick))
                applyEvent(voices[t], song.tracks[t], t, *event, instruments, state.samplesPerTick,
                           state.sampleDuration);
        advanceFrames(voices, frameOffset);
        state.frameInTick = frameOffset;
        state.elapsedSamples += frameOffset;
    }
    return state;
}

int64_t frameAtTime(int64_t seconds, int32_t nanoseconds, uint32_t sampleRate) {
    constexpr int64_t Most = std::numeric_limits<int64_t>::max();
    if (seconds < 0 || nanoseconds < 0) return 0;
    if (sampleRate > 0 && seconds > Most / sampleRate) return Most;
    int64_t whole = seconds * sampleRate;
    int64_t part = static_cast<int64_t>(nanoseconds) * sampleRate / 1000000000;  // below 2^63
    return whole > Most - part ? Most : whole + part;
}

int64_t ticksBeforeFrame(int64_t framesPlayed, int32_t samplesPerTick) {
    return samplesPerTick > 0 ? framesPlayed / samplesPerTick : 0;
}
