// How much memory tickplay takes for the largest song file it can be given, and what it does
// when memory runs out: run as a child under an address-space limit (RLIMIT_AS).
#include <gtest/gtest.h>

#include <string>

#include "support/run_program.h"
#include "support/song_builder.h"
#include "support/temp_dir.h"

namespace {

constexpr unsigned long long MB = 1024 * 1024;

// The largest song file there is: 16 tracks of 65535 records at distinct positions (over a
// million map entries) and the longest tick, 65535 ms: 3145680 frames, a 25 MB buffer. The
// records start no note, so the one tick costs nothing to render.
std::string writeLargestSong(const TempDir& dir) {
    SongBuilder song;
    song.wait(65535).loop(0, 2);
    for (int t = 0; t < 16; ++t)
        for (uint32_t i = 0; i < 65535; ++i) song.track(t).note(i, 255, 255, 200, 6);
    return song.writeTo(dir.file("largest.song"));
}

ProgramResult playOneTick(const std::string& songPath, unsigned long long limit) {
    ProgramRun run;
    run.arguments = {"--output", "-", "--ticks", "1", songPath};
    run.addressSpaceLimit = limit;
    return runProgram(run);
}

// The address-space limit does not mix with AddressSanitizer, which reserves terabytes of
// address space for itself.
bool limitsWork() {
#if defined(_WIN32) || defined(__SANITIZE_ADDRESS__)
    return false;
#else
    return true;
#endif
}

constexpr size_t OneLongTickBytes = 3145680u * 8;

TEST(MemoryLimit, LargestSongPlaysWithin200Megabytes) {
    if (!limitsWork()) GTEST_SKIP() << "no address-space limit in this build";
    TempDir dir;
    ProgramResult r = playOneTick(writeLargestSong(dir), 200 * MB);
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(r.out.size(), OneLongTickBytes);
}

// From the smallest limit under which the program starts at all up to one that is enough,
// whatever allocation fails (the data paths, the song's records, the ring, the tick buffer,
// the output's buffer) the run ends with one line and status 1, never with an unhandled
// exception or a signal.
TEST(MemoryLimit, RunningOutAnywhereEndsInOneLineAndStatusOne) {
    if (!limitsWork()) GTEST_SKIP() << "no address-space limit in this build";
    TempDir dir;
    const std::string song = writeLargestSong(dir);
    // Below this the dynamic loader cannot map the libraries (status 127, before main).
    unsigned long long limit = 4 * MB;
    while (runProgram({{"--version"}, "", {}, TICKPLAY_BINARY, limit}).exitStatus != 0) {
        limit += 2 * MB;
        ASSERT_LT(limit, 200 * MB) << "tickplay --version does not start under 200 MB";
    }
    int failures = 0;
    for (; limit <= 200 * MB; limit += 4 * MB) {
        SCOPED_TRACE("limit " + std::to_string(limit / MB) + " MB");
        ProgramResult r = playOneTick(song, limit);
        if (r.exitStatus == 0) {
            EXPECT_EQ(r.out.size(), OneLongTickBytes);
            continue;
        }
        ++failures;
        EXPECT_EQ(r.exitStatus, 1) << r.err;
        EXPECT_EQ(r.err.find("terminate"), std::string::npos) << r.err;
        const std::string last = r.err.substr(r.err.rfind('\n', r.err.size() - 2) + 1);
        EXPECT_TRUE(last == "tickplay: out of memory\n" ||
                    last.find("Cannot allocate memory") != std::string::npos)
            << r.err;
    }
    EXPECT_GT(failures, 0) << "no limit was small enough to fail";
}

}  // namespace
