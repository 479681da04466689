// How much memory tickplay takes for the largest song file it can be given, and what it does
// when memory runs out: run as a child under an address-space limit (RLIMIT_AS).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/run_program.h"
#include "support/song_builder.h"
#include "support/temp_dir.h"

#ifdef TICKPLAY_HAVE_ALSA
#include "support/sound_server_alsa.h"
#endif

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

// The address-space limit does not mix with AddressSanitizer or ThreadSanitizer, which
// reserve terabytes of address space for themselves.
bool limitsWork() {
#if defined(_WIN32) || defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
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

// Runs `run` under every address-space limit from the smallest under which the program
// starts at all up to `highest`, in steps of `step`: whatever allocation fails, the run ends
// with status 1 and its failure in its last line, never with an unhandled exception or a
// signal. `succeeded` checks the runs that had enough.
void expectEveryLimitEndsCleanly(ProgramRun run, unsigned long long highest,
                                 unsigned long long step,
                                 void (*succeeded)(const ProgramResult&)) {
    // Below this the dynamic loader cannot map the libraries (status 127, before main).
    unsigned long long limit = 4 * MB;
    while (runProgram({{"--version"}, "", {}, TICKPLAY_BINARY, limit}).exitStatus != 0) {
        limit += 2 * MB;
        ASSERT_LT(limit, highest) << "tickplay --version does not start under the limit";
    }
    int failures = 0;
    for (; limit <= highest; limit += step) {
        SCOPED_TRACE("limit " + std::to_string(limit / 1024) + " KiB");
        run.addressSpaceLimit = limit;
        ProgramResult r = runProgram(run);
        if (r.exitStatus == 0) {
            succeeded(r);
            continue;
        }
        ++failures;
        EXPECT_EQ(r.exitStatus, 1) << r.err;
        EXPECT_EQ(r.err.find("terminate"), std::string::npos) << r.err;
        const std::string last = r.err.substr(r.err.rfind('\n', r.err.size() - 2) + 1);
        EXPECT_TRUE(last == "tickplay: out of memory\n" ||
                    last.find("Cannot allocate memory") != std::string::npos ||
                    last == "ao_win32: unable to open wave mapper device\n" ||
                    last == "tickplay: no sound device here: render with -o FILE.wav, or list "
                            "devices with --list-devices\n")
            << r.err;
    }
    EXPECT_GT(failures, 0) << "no limit was small enough to fail";
}

// The data paths, the song's records, the ring, the tick buffer, the output's buffer.
TEST(MemoryLimit, RunningOutAnywhereEndsInOneLineAndStatusOne) {
    if (!limitsWork()) GTEST_SKIP() << "no address-space limit in this build";
    TempDir dir;
    ProgramRun run;
    run.arguments = {"--output", "-", "--ticks", "1", writeLargestSong(dir)};
    expectEveryLimitEndsCleanly(run, 200 * MB, 4 * MB, [](const ProgramResult& r) {
        EXPECT_EQ(r.out.size(), OneLongTickBytes);
    });
}

#ifdef TICKPLAY_HAVE_SNDFILE
std::string flacPath;

// libsndfile starts its FLAC encoder at the first write and leaves one of the allocations it
// makes then unchecked; a limit that lets the encoder start but not that allocation crashed
// the first write. The window is narrow (about 150 KB), so the limits go up in small steps,
// from the smallest that starts the program to one that leaves room for everything.
TEST(MemoryLimit, RunningOutWhileAFlacFileStartsEndsInOneLineAndStatusOne) {
    if (!limitsWork()) GTEST_SKIP() << "no address-space limit in this build";
    TempDir dir;
    flacPath = dir.file("out.flac");
    ProgramRun run;
    run.arguments = {"--force", "-o", flacPath, "-t", "2", sourcePath("songs/demo.song")};
    run.workingDirectory = sourcePath("");
    expectEveryLimitEndsCleanly(run, 24 * MB, 32 * 1024, [](const ProgramResult& r) {
        EXPECT_EQ(r.err.find("tickplay:"), std::string::npos) << r.err;
        EXPECT_TRUE(std::filesystem::exists(flacPath));
    });
}
#endif

#ifdef TICKPLAY_HAVE_ALSA
// The audio device's own allocations and its thread (whose stack may not fit): a failure is
// an open failure like any other.
TEST(MemoryLimit, RunningOutWhileTheAudioDeviceOpensIsAnOpenFailure) {
    if (!limitsWork()) GTEST_SKIP() << "no address-space limit in this build";
    TempDir dir;
    writeAlsaConfig(dir.file("alsa.conf"), "type null");
    SongBuilder song;
    song.wait(10);
    ProgramRun run;
    run.arguments = {"--ticks", "3", song.writeTo(dir.file("a.song"))};
    run.environment = {"ALSA_CONFIG_PATH=" + dir.file("alsa.conf")};
    expectEveryLimitEndsCleanly(run, 60 * MB, 1 * MB, [](const ProgramResult& r) {
        EXPECT_NE(r.err.find("[2 ("), std::string::npos) << r.err;
    });
}
#endif

}  // namespace
