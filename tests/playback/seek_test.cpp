// Exact seeking: the phase shortcut against one addition per frame, and a seek followed by
// playing against a straight play from the beginning, byte for byte, on songs with loops,
// drums, long and short notes, at tick boundaries and inside ticks.
#include "playback/seek.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "playback/sequencer.h"
#include "support/bundled_instruments.h"
#include "support/render_song.h"
#include "support/song_builder.h"

namespace {

double addOneByOne(double phase, double step, int64_t count) {
    for (int64_t i = 0; i < count; ++i) phase = phase + step;
    return phase;
}

::testing::AssertionResult advancesAsAdditions(double phase, double step, int64_t count) {
    double fast = advancePhase(phase, step, count);
    double slow = addOneByOne(phase, step, count);
    if (std::bit_cast<uint64_t>(fast) == std::bit_cast<uint64_t>(slow))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << std::hexfloat << "from " << phase << " by " << step << " " << count
           << " times: " << fast << ", one by one " << slow;
}

// Phases and steps across the ranges of doubles: notes as they play, ties, steps of exactly
// half a unit and just off it, subnormals, the largest values, infinities and NaNs.
struct PhaseCase {
    const char* what;
    double phase, step;
    int64_t count;
};
std::vector<PhaseCase> phaseCases() {
    const double unit = 0x1p-52;  // the spacing of doubles in [1, 2)
    const double max = std::numeric_limits<double>::max();
    const double inf = std::numeric_limits<double>::infinity();
    return {
        {"a low note from its start", 0.0, 0.16462475681, 3000000},
        {"a drum from its start", 0.0, 37 * 678.4615384615385 / 48000, 2000000},
        {"a top note far past 2^31", 0.0, 385674.1234567, 3000000},
        {"a middle note from where it stands", 1234.5678, 1.0594630943592953, 2000000},
        {"ties from an even phase stay", 1.0, unit / 2, 1000},
        {"ties from an odd phase go up once", 1.0 + unit, unit / 2, 1000},
        {"one and a half units, ties every time", 1.0 + unit, 1.5 * unit, 1000000},
        {"two and a half units from an even phase", 1.0, 2.5 * unit, 1000000},
        {"ties up to the next range", 2.0 - 999 * unit, 1.5 * unit, 2000},
        {"just below half a unit never moves", 0x1p54, 1.9999999999999998, 1000000},
        {"just above half a unit moves a unit", 0x1p54, 2.0000000000000004, 1000000},
        {"whole units", 0x1p52, 1.0, 1000000},
        {"a step as large as the range", 1.0, 1.0, 100000},
        {"a step beyond the range", 1.0, 3.0, 100000},
        {"a step of a third, rounding alike", 0.0, 1.0 / 3, 5000000},
        {"a tiny step never moves", 1.0, 1e-300, 5000000},
        {"the smallest step from 0", 0.0, 0x1p-1074, 1000000},
        {"subnormals into the first normal range", 0x1p-1022 - 999 * 0x1p-1074, 3 * 0x1p-1074,
         1000000},
        {"ties above the first normal range, even", 0x1p-1021, 0x1p-1074, 1000},
        {"ties above the first normal range, odd", 0x1p-1021 + 0x1p-1073, 0x1p-1074, 1000},
        {"huge phases into infinity", max * 0.9999, 0x1p1000, 1000000},
        {"huge phase, huge step", 1e300, 1e297, 100000},
        {"the largest phase, a small step", max, 1.0, 1000},
        {"negative phase and step", -1.5, -0.37, 1000000},
        {"negative zero and a negative step", -0.0, -0.1, 100000},
        {"signs apart", 100.0, -0.01, 20000},
        {"a zero step", 3.5, 0.0, 100},
        {"a zero step on negative zero", -0.0, 0.0, 5},
        {"an infinite phase", inf, 1.0, 10},
        {"an infinite step", 1.0, inf, 10},
        {"infinities that cancel", inf, -inf, 10},
        {"a NaN step", 1.0, std::nan(""), 10},
        {"no frames", 5.25, 0.5, 0},
        {"a negative count", 5.25, 0.5, -3},
    };
}

TEST(AdvancePhase, EqualsOneAdditionPerFrame) {
    for (const PhaseCase& c : phaseCases())
        EXPECT_TRUE(advancesAsAdditions(c.phase, c.step, c.count)) << c.what;
}

// The renderer places the phases of a run as phase + n d: every one of the additions that
// uniformAdditions counts must be that, bit for bit. Runs are counted where they are long (a
// note in the middle of its range), not only where they are safe.
TEST(UniformAdditions, EachAddsTheFirstAdditionsStep) {
    for (const PhaseCase& c : phaseCases()) {
        const int64_t count = std::min<int64_t>(c.count, 20000);
        const int64_t run = uniformAdditions(c.phase, c.step, count);
        ASSERT_LE(run, std::max<int64_t>(count, 0)) << c.what;
        const double d = (c.phase + c.step) - c.phase;
        double p = c.phase;
        for (int64_t k = 1; k <= run; ++k) {
            p = p + c.step;
            const double placed = c.phase + static_cast<double>(k) * d;
            ASSERT_EQ(std::bit_cast<uint64_t>(p), std::bit_cast<uint64_t>(placed))
                << c.what << ": addition " << k << " of " << run;
        }
    }
    struct Long {
        double phase, step;
        int64_t atLeast;
    } runs[] = {
        {1234.5678, 1.0594630943592953, 767},  // (2048 - 1234.5678) / 1.0595: 767.8 to the range's end
        {1.0, 0x1p-52 / 2, 1000},               // ties from an even phase stay
        {1.0, 1e-300, 5000},                    // never moves
    };
    for (const Long& r : runs) EXPECT_EQ(uniformAdditions(r.phase, r.step, r.atLeast), r.atLeast);
    EXPECT_EQ(uniformAdditions(1234.5678, 1.0594630943592953, 2000), 767);  // the 768th passes 2048
}


// Random phases over the whole exponent range, steps from far below a unit of the phase to
// beyond its range, a third of them halfway between two units so that every addition ties.
TEST(AdvancePhase, EqualsOneAdditionPerFrameOnRandomCases) {
    std::mt19937_64 random(12);
    std::uniform_int_distribution<int> exponent(-1074, 1020);
    std::uniform_int_distribution<int> stepExponent(-60, 2);
    std::uniform_real_distribution<double> mantissa(1.0, 2.0);
    std::uniform_int_distribution<int64_t> count(0, 60000);
    std::uniform_int_distribution<int64_t> units(0, 40);
    for (int i = 0; i < 600; ++i) {
        double phase = i % 10 == 0 ? 0.0 : std::ldexp(mantissa(random), exponent(random));
        int e = phase >= 0x1p-1022 ? std::ilogb(phase) : -1022;
        double unit = std::ldexp(1.0, e - 52);
        double step = i % 3 == 0 ? (static_cast<double>(units(random)) + 0.5) * unit
                                 : std::ldexp(mantissa(random), e + stepExponent(random));
        if (!(step > 0)) step = 0x1p-1074;
        ASSERT_TRUE(advancesAsAdditions(phase, step, count(random))) << "case " << i;
    }
}

TEST(AdvanceTrack, CountsRemainingAsMixingDoes) {
    struct Case {
        int32_t remaining, frames;
        int64_t additions;
        int32_t remainingAfter;
    } cases[] = {
        {1000, 960, 960, 40}, {40, 960, 40, 0}, {0, 960, 0, 0},
        {-5, 960, 0, 0},  // a wrapped length is silent and comes back to 0
        {-2147483647, 960, 0, 0}, {2147483647, 960, 960, 2147482687}, {7, 0, 0, 7},
    };
    for (const Case& c : cases) {
        Voice track{};
        track.phase = 17.25;
        track.step = 0.3;
        track.remaining = c.remaining;
        advanceVoice(track, c.frames);
        EXPECT_EQ(track.remaining, c.remainingAfter) << c.remaining << " " << c.frames;
        EXPECT_EQ(track.phase, addOneByOne(17.25, 0.3, c.additions)) << c.remaining << " " << c.frames;
    }
}

constexpr uint32_t Rate = 48000;
constexpr uint32_t NoLoop = 0xFFFFFFFF;  // loop end -1: never reached

// Loop 6 to 30 of 20 ms ticks: a melodic note longer than the whole test, notes of a few
// ticks, short-note mode, a top note whose phase runs far past 2^31, a volume and pan change
// on a sounding note, drums fast and slow and an empty drum slot.
SongBuilder loopedSong() {
    SongBuilder b;
    b.wait(20).loop(6, 30);
    b.track(0).instrument(3).fineTune(1234).note(0, 40, 200, 180, 6);
    b.track(1).instrument(17).note(2, 60, 3, 200, 2).note(9, 72, 3).note(11, 255, 0, 90, 11)
        .note(16, 67, 9, 150, 10).note(23, 79, 2);
    b.track(2).instrument(5).shortNotes().note(1, 30, 1, 220).note(7, 100, 1).note(14, 200, 1)
        .note(29, 250, 1, 120, 0);
    b.track(3).instrument(9).note(5, 254, 100, 60, 12);
    b.track(7).instrument(42).fineTune(65535).note(13, 0, 40, 200, 4);
    b.track(8).instrument(0).note(0, 60, 1, 250).note(8, 30, 1).note(19, 200, 1, 180, 3);
    b.track(9).instrument(2).note(4, 5, 1, 240, 8);  // a slow drum: sounds for many ticks
    b.track(10).instrument(4).note(12, 120, 1, 200, 1).note(28, 250, 1);
    b.track(11).instrument(1).note(3, 60, 1, 200);  // empty slot
    return b;
}

// No loop: the last note ends near tick 16, then the song is over.
SongBuilder endingSong() {
    SongBuilder b;
    b.wait(20).loop(0, NoLoop);
    b.track(0).instrument(11).note(0, 50, 4, 200).note(6, 55, 3);
    b.track(8).instrument(5).note(2, 40, 1, 200).note(10, 90, 1);
    return b;
}

// Loop end 0: the jump to the loop start (-16) comes before the first tick.
SongBuilder loopEndZeroSong() {
    SongBuilder b;
    b.wait(20).loop(0xFFFFFFF0, 0);
    b.track(0).instrument(20).note(0xFFFFFFF0, 45, 30, 200).note(0xFFFFFFF8, 57, 2, 100, 3);
    b.track(12).instrument(6).note(0xFFFFFFF4, 80, 1, 220);
    return b;
}

// Loop start after loop end: one jump at tick 8, then on for ever.
SongBuilder loopStartPastEndSong() {
    SongBuilder b;
    b.wait(20).loop(12, 8);
    b.track(4).instrument(33).note(1, 64, 50, 200).note(14, 66, 3, 150, 9);
    b.track(13).instrument(8).note(6, 100, 1, 200).note(15, 20, 1);
    return b;
}

// The tick counter wrapping inside the loop: loop end 0 jumps to 2^31 - 2 before the first
// tick, then the ticks run up past the largest to the lowest. The note at 3 is never reached.
SongBuilder wrappingSong() {
    SongBuilder b;
    b.wait(20).loop(0x7FFFFFFE, 0);
    b.track(0).instrument(4).note(0x7FFFFFFE, 50, 3, 200).note(0x80000001, 62, 2, 150, 1);
    b.track(6).instrument(8).note(0x7FFFFFFF, 70, 1, 180, 10).note(3, 90, 5);
    b.track(9).instrument(6).note(0x80000000, 150, 1, 200);
    return b;
}

// A loop of one tick after a note that goes on sounding through it, and a drum on the loop
// tick itself.
SongBuilder oneTickLoopSong() {
    SongBuilder b;
    b.wait(20).loop(4, 5);
    b.track(2).instrument(30).note(1, 57, 60, 200, 4);
    b.track(10).instrument(0).note(4, 150, 1, 220);
    return b;
}

// A loop start below 0: the first pass plays ticks 0 to 5 only, every later one -4 to 5, so
// the note at -2 first sounds after the first jump.
SongBuilder negativeLoopStartSong() {
    SongBuilder b;
    b.wait(20).loop(0xFFFFFFFC, 6);
    b.track(0).instrument(12).note(0xFFFFFFFE, 52, 5, 200, 3);
    b.track(1).instrument(13).note(3, 64, 30, 150, 9);
    b.track(15).instrument(2).note(0xFFFFFFFC, 10, 1, 200);
    return b;
}

// 250 ms ticks (12000 frames) with notes as long as a song file allows, over three loops.
SongBuilder longTicksSong() {
    SongBuilder b;
    b.wait(250).loop(2, 20);
    b.track(0).instrument(61).note(0, 90, 255, 200, 5);
    b.track(1).instrument(2).note(3, 20, 255, 150, 7);
    b.track(5).instrument(77).note(10, 200, 255, 100, 2);
    b.track(14).instrument(0).note(1, 2, 1, 200);  // a drum stretched over many ticks
    return b;
}

struct SongCase {
    const char* name;
    SongBuilder (*build)();
    std::vector<int64_t> targets;  // ticks played
};

const SongCase SongCases[] = {
    // Before the loop, on note starts (2, 9), inside the slow drum (5), at the loop start (6),
    // at the jump (30, 54), just after it, and inside the loop after several jumps.
    {"looped", loopedSong, {0, 2, 3, 5, 6, 9, 29, 30, 31, 54, 100, 131}},
    {"ending", endingSong, {0, 5, 15, 16, 40}},
    {"loop end 0", loopEndZeroSong, {0, 1, 8, 15, 16, 17, 50}},
    {"loop start past end", loopStartPastEndSong, {0, 7, 8, 9, 20}},
    {"long ticks", longTicksSong, {0, 1, 19, 20, 41, 63}},
    {"wrapping tick", wrappingSong, {0, 1, 2, 3, 4, 9}},
    {"one-tick loop", oneTickLoopSong, {0, 4, 5, 6, 30}},
    {"negative loop start", negativeLoopStartSong, {0, 3, 6, 7, 11, 16, 30}},
};

// The state fields a straight play and a seek must agree on.
void expectSameState(const PlayState& seek, const PlayState& straight) {
    EXPECT_EQ(seek.tick, straight.tick);
    EXPECT_EQ(seek.frameInTick, straight.frameInTick);
    EXPECT_EQ(seek.ticksPlayed, straight.ticksPlayed);
    EXPECT_EQ(seek.elapsedSamples, straight.elapsedSamples);
    EXPECT_EQ(seek.loopsPlayed, straight.loopsPlayed);
    EXPECT_EQ(seek.jumped, straight.jumped);
}

void expectSameVoices(const Playback& seek, const Playback& straight) {
    for (int t = 0; t < TrackCount; ++t) {
        const Voice& a = seek.voices[t];
        const Voice& b = straight.voices[t];
        SCOPED_TRACE("track " + std::to_string(t));
        EXPECT_EQ(std::bit_cast<uint64_t>(a.phase), std::bit_cast<uint64_t>(b.phase));
        EXPECT_EQ(a.remaining, b.remaining);
        EXPECT_EQ(a.step, b.step);
        EXPECT_EQ(a.gain, b.gain);
        EXPECT_EQ(a.pan, b.pan);
        EXPECT_EQ(a.source, b.source);
        EXPECT_EQ(a.sourceLength, b.sourceLength);
    }
}

std::vector<float> framesFrom(const std::vector<float>& samples, int64_t frame) {
    size_t at = std::min(samples.size(), static_cast<size_t>(2 * frame));
    return std::vector<float>(samples.begin() + static_cast<std::ptrdiff_t>(at), samples.end());
}

struct SeekTest : ::testing::Test {};

TEST_F(SeekTest, PlayingFromATickGivesTheStraightPlaysBytes) {
    constexpr int64_t Ticks = 12;
    for (const SongCase& c : SongCases) {
        SongBuilder builder = c.build();
        Song loaded{};
        loadBuiltSong(builder, loaded);
        int32_t samplesPerTick = samplesPerTickFor(loaded.wait, Rate);
        for (int64_t target : c.targets) {
            SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(target) + " ticks played");
            Playback straight = playbackOf(loaded);
            std::vector<float> before = renderSongFrom(straight, {target, 0});
            Playback seeked = playbackOf(loaded);
            seekToTick(seeked, target);
            expectSameState(seeked.state, straight.state);
            expectSameVoices(seeked, straight);

            std::vector<float> after = renderSongFrom(straight, {Ticks, 0});
            EXPECT_EQ(seeked.state.runStart, target);
            EXPECT_EQ(before.size(), static_cast<size_t>(2 * target * samplesPerTick));
            std::vector<float> fromSeek = renderSongFrom(seeked, {Ticks, 0});
            EXPECT_EQ(fromSeek.size(), static_cast<size_t>(2 * Ticks * samplesPerTick));
            EXPECT_TRUE(fromSeek == after);
        }
    }
}

// --loops counts the jumps from the song's beginning, the seek's among them, and the end of
// a song whose loop cannot come is found from a seek as from the beginning.
TEST_F(SeekTest, LoopLimitsCountFromTheBeginning) {
    for (const SongCase& c : SongCases) {
        SongBuilder builder = c.build();
        Song loaded{};
        loadBuiltSong(builder, loaded);
        int32_t samplesPerTick = samplesPerTickFor(loaded.wait, Rate);
        for (int64_t loops : {1, 3}) {
            // Bounded by ticks too: some of these songs never end.
            std::vector<float> whole = renderSong(loaded, {200, loops});
            for (int64_t target : c.targets) {
                SCOPED_TRACE(std::string(c.name) + ", --loops " + std::to_string(loops) + ", " +
                             std::to_string(target) + " ticks played");
                Playback seeked = playbackOf(loaded);
                seekToTick(seeked, target);
                std::vector<float> fromSeek = renderSongFrom(seeked, {200 - target, loops});
                EXPECT_TRUE(fromSeek == framesFrom(whole, target * samplesPerTick));
            }
        }
    }
}

// Seeks to a frame inside a tick, as re-rendering from the frame being heard needs: the rest
// of that tick, then whole ticks, exactly as the straight play has them.
TEST_F(SeekTest, PlayingFromAFrameInsideATickGivesTheStraightPlaysBytes) {
    for (const SongCase& c : SongCases) {
        SongBuilder builder = c.build();
        Song loaded{};
        loadBuiltSong(builder, loaded);
        int32_t samplesPerTick = samplesPerTickFor(loaded.wait, Rate);
        std::vector<float> whole = renderSong(loaded, {c.targets.back() + 4, 0});
        for (int64_t target : c.targets) {
            for (int32_t offset : {1, 7, samplesPerTick / 2, samplesPerTick - 1}) {
                SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(target) +
                             " ticks played and " + std::to_string(offset) + " frames");
                int64_t frame = target * samplesPerTick + offset;
                Playback seeked = playbackOf(loaded);
                seekToFrame(seeked, frame);
                const PlayState& state = seeked.state;
                EXPECT_EQ(state.elapsedSamples, frame);
                EXPECT_EQ(state.frameInTick, offset);
                EXPECT_EQ(state.ticksPlayed, target);
                // The part-played tick counts as the first of the four.
                std::vector<float> fromSeek = renderSongFrom(seeked, {4, 0});
                std::vector<float> expected = framesFrom(whole, frame);
                expected.resize(std::min(expected.size(),
                                         static_cast<size_t>(2 * ((target + 4) * samplesPerTick - frame))));
                EXPECT_TRUE(fromSeek == expected);
            }
        }
    }
}

// Far seeks skip whole loop passes once they repeat; tick by tick through the same steps
// (every tick's events, then its frames) must come to the same place.
TEST_F(SeekTest, FarSeeksAgreeWithATickByTickReplay) {
    for (const SongCase& c : SongCases) {
        SongBuilder builder = c.build();
        Song loaded{};
        loadBuiltSong(builder, loaded);
        for (int64_t target : {int64_t{9999}, int64_t{100017}}) {
            SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(target) + " ticks played");
            Playback byTick = playbackOf(loaded);
            PlayState& expected = byTick.state;
            while (expected.ticksPlayed < target) {
                takeLoopJump(*byTick.song, expected);
                applyTickEvents(byTick);
                advanceFrames(byTick.voices, expected.samplesPerTick);
                finishTick(expected);
            }
            Playback seeked = playbackOf(loaded);
            seekToTick(seeked, target);
            expectSameState(seeked.state, expected);
            expectSameVoices(seeked, byTick);
        }
    }
}

TEST(SeekPositions, TimesAndFramesToTicks) {
    EXPECT_EQ(frameAtTime(0, 0, Rate), 0);
    EXPECT_EQ(frameAtTime(2, 500000000, Rate), 120000);
    EXPECT_EQ(frameAtTime(0, 20833, Rate), 0);  // 0.999984 of a frame
    EXPECT_EQ(frameAtTime(0, 20834, Rate), 1);
    EXPECT_EQ(frameAtTime(999999999999, 999999999, Rate), 48000000000000000 - 1);
    EXPECT_EQ(frameAtTime(std::numeric_limits<int64_t>::max() / 1000, 0, Rate),
              std::numeric_limits<int64_t>::max());
    EXPECT_EQ(ticksBeforeFrame(0, 960), 0);
    EXPECT_EQ(ticksBeforeFrame(959, 960), 0);
    EXPECT_EQ(ticksBeforeFrame(960, 960), 1);
    EXPECT_EQ(ticksBeforeFrame(123456, 0), 0);  // 0 ms ticks: every time is tick 0
}

}  // namespace
