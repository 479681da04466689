// Playing allocates nothing: mixing a tick (events, note starts, the renderer's fast and plain
// paths) works in the tick buffer and on the stack. Counted by replacing operator new for
// this test program.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include "playback/parallel_mix.h"
#include "playback/sequencer.h"
#include "support/bundled_instruments.h"
#include "support/dense_song.h"

namespace {
std::atomic<long> allocations{0};
}  // namespace

// Out of line, so that the compiler does not pair an inlined free with this new.
[[gnu::noinline]] void* operator new(std::size_t size) {
    ++allocations;
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

TEST(Playback, MixingTicksAllocatesNothing) {
    loadBundledInstruments();
    Song song;
    buildDenseSong(song);
    int32_t samplesPerTick = samplesPerTickFor(song.wait, 48000);
    std::vector<float> buffer(2 * static_cast<size_t>(samplesPerTick));

    long before = allocations.load();
    for (int32_t tick = 0; tick < 40; ++tick) {
        std::fill(buffer.begin(), buffer.end(), 0.0f);
        mixTick(song, tick, buffer.data(), samplesPerTick, 1.0 / 48000);
    }
    EXPECT_EQ(allocations.load() - before, 0);
    clearInstruments();
}

// A team of threads allocates its shares once, when it starts; its ticks allocate nothing.
TEST(Playback, MixingTicksOnATeamAllocatesNothing) {
    loadBundledInstruments();
    Song song;
    buildDenseSong(song);
    int32_t samplesPerTick = samplesPerTickFor(song.wait, 48000);
    std::vector<float> buffer(2 * static_cast<size_t>(samplesPerTick));
    MixTeam* team = startMixTeam(4);

    long before = allocations.load();
    for (int32_t tick = 0; tick < 40; ++tick) {
        std::fill(buffer.begin(), buffer.end(), 0.0f);
        mixTick(song, tick, buffer.data(), samplesPerTick, 1.0 / 48000, renderVoice, nullptr, team);
    }
    EXPECT_EQ(allocations.load() - before, 0);
    stopMixTeam(team);
    clearInstruments();
}

}  // namespace
