// Playing allocates nothing: mixing a tick (events, note starts, the renderer's fast and plain
// paths) works in the tick buffer and on the stack. Counted by replacing operator new for
// this test program.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include "playback/render.h"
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

// Renders 40 ticks of the dense song, entering each and mixing it whole, into a buffer made
// beforehand; gives the allocations made meanwhile.
long allocationsOfFortyTicks(Playback& playback) {
    std::vector<float> buffer(2 * static_cast<size_t>(playback.state.samplesPerTick));
    long before = allocations.load();
    for (int piece = 0; piece < 80; ++piece)
        if (renderPiece(playback, buffer.data(), playback.state.samplesPerTick).ended) break;
    long made = allocations.load() - before;
    EXPECT_EQ(playback.state.ticksPlayed, 40);
    return made;
}

TEST(Playback, MixingTicksAllocatesNothing) {
    Song song;
    buildDenseSong(song);
    Playback playback = makePlayback(std::make_shared<const Song>(song), bundledInstruments());
    EXPECT_EQ(allocationsOfFortyTicks(playback), 0);
}

// A team of threads allocates its shares once, when it starts; its ticks allocate nothing.
TEST(Playback, MixingTicksOnATeamAllocatesNothing) {
    Song song;
    buildDenseSong(song);
    Playback playback = makePlayback(std::make_shared<const Song>(song), bundledInstruments());
    apply(playback, command::Threads{4});
    ASSERT_TRUE(playback.team);
    EXPECT_EQ(allocationsOfFortyTicks(playback), 0);
}

}  // namespace
