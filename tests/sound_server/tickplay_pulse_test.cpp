// tickplay through ALSA's "default" to a private PulseAudio: the device paces the program in
// real time, the server receives exactly the rendered frames, and a server that dies in the
// middle ends the program at once with status 1.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/run_program.h"
#include "support/sound_server_alsa.h"
#include "support/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;

double secondsBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

// The index of the first frame (pair of floats) that is not silent, or the frame count.
size_t firstSoundingFrame(const std::vector<float>& samples) {
    size_t frame = 0;
    while (2 * frame + 1 < samples.size() && samples[2 * frame] == 0.0f &&
           samples[2 * frame + 1] == 0.0f)
        ++frame;
    return frame;
}

struct TickplayPulseTest : ::testing::Test {
    TempDir dir;
    PulseServer server;
    std::string song;

    void SetUp() override {
        song = writeTonesSong(dir);
        ASSERT_TRUE(server.start()) << server.problem;
    }

    ProgramRun tickplay(const std::vector<std::string>& arguments) {
        ProgramRun run;
        run.arguments = arguments;
        run.workingDirectory = dir.path;
        run.environment = server.environment();
        return run;
    }
};

TEST_F(TickplayPulseTest, PlaysInRealTimeAndTheServerHearsExactlyTheRenderedFrames) {
    constexpr int Ticks = 25;  // 2.5 s
    ProgramResult rendered = runProgram(tickplay({"--ticks", "25", "--output", "-", song}));
    ASSERT_EQ(rendered.exitStatus, 0) << rendered.err;
    std::vector<float> expected = floatsOf(rendered.out);
    ASSERT_EQ(expected.size(), size_t(Ticks) * 4800 * 2);

    BackgroundProgram recorder;
    ASSERT_TRUE(server.record(recorder, dir.file("recording.raw")));
    auto start = Clock::now();
    ProgramResult played = runProgram(tickplay({"--ticks", "25", song}));
    double wall = secondsBetween(start, Clock::now());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the monitor's own delay
    recorder.stop(2);

    EXPECT_EQ(played.exitStatus, 0) << played.err;
    EXPECT_EQ(played.err.find("ALSA"), std::string::npos) << played.err;
    // The device sets the pace: 2.5 s of sound take 2.5 s, plus the connection and the drain.
    EXPECT_GT(wall, 2.45);
    EXPECT_LT(wall, 3.5);

    std::vector<float> recorded = readFloats(dir.file("recording.raw"));
    size_t expectedStart = firstSoundingFrame(expected);
    size_t recordedStart = firstSoundingFrame(recorded);
    ASSERT_LT(expectedStart, expected.size() / 2);
    ASSERT_GE(recordedStart, expectedStart) << "nothing was recorded";
    size_t offset = recordedStart - expectedStart;  // in frames
    ASSERT_GE(recorded.size(), 2 * offset + expected.size()) << "the recording ends early";
    size_t differing = 0, firstDifference = 0;
    for (size_t i = 0; i < expected.size(); ++i) {
        if (recorded[2 * offset + i] != expected[i] && differing++ == 0) firstDifference = i / 2;
    }
    EXPECT_EQ(differing, 0u) << "first differing frame: " << firstDifference;
}

TEST_F(TickplayPulseTest, ServerKilledMidPlaybackEndsTheProgramWithinASecond) {
    Clock::time_point killed;
    std::thread killer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        killed = Clock::now();
        server.server.stop(9);
    });
    // 10 s at most: a program that misses the failure ends on its own, and the test fails.
    ProgramResult r = runProgram(tickplay({"--ticks", "100", song}));
    auto ended = Clock::now();
    killer.join();

    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_NE(r.err.find("tickplay: audio device failed: "), std::string::npos) << r.err;
    EXPECT_EQ(r.err.back(), '\n');
    EXPECT_EQ(r.err.find("ALSA"), std::string::npos) << r.err;
    EXPECT_LT(secondsBetween(killed, ended), 1.0);
}

}  // namespace
