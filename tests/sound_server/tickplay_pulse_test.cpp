// tickplay through ALSA's "default" to a private PulseAudio: the device paces the program in
// real time, the server receives exactly the rendered frames, and a server that dies or stops
// at any moment, the last tick and the drain included, ends the program soon with status 1.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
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

// Whether the recording holds the expected frames in one piece, found by the first frame
// that sounds; if not, why.
std::string recordingMisses(const std::vector<float>& recorded, const std::vector<float>& expected) {
    size_t expectedStart = firstSoundingFrame(expected);
    size_t recordedStart = firstSoundingFrame(recorded);
    if (expectedStart >= expected.size() / 2) return "the expected sound is silent";
    if (recordedStart < expectedStart || 2 * recordedStart >= recorded.size())
        return "nothing was recorded";
    size_t offset = recordedStart - expectedStart;  // in frames
    if (recorded.size() < 2 * offset + expected.size()) return "the recording ends early";
    for (size_t i = 0; i < expected.size(); ++i)
        if (recorded[2 * offset + i] != expected[i])
            return "first differing frame: " + std::to_string(i / 2);
    return "";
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
    // The device sets the pace: 2.5 s of sound take 2.5 s, plus the connection and the drain
    // (the upper bound only catches a hang: a loaded machine may start slowly).
    EXPECT_GT(wall, 2.45);
    EXPECT_LT(wall, 2.5 + 10);

    EXPECT_EQ(recordingMisses(readFloats(dir.file("recording.raw")), expected), "");
}

// Under an address-space limit the connection to the server fails for want of memory:
// libpulse's own complaints stay off standard error, and the reason given is the real one.
TEST_F(TickplayPulseTest, RunningOutOfMemoryWhileConnectingIsSaidInOurOwnLinesOnly) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "no address-space limit in a sanitizer build";
#endif
    constexpr unsigned long long MB = 1024 * 1024;
    int played = 0, outOfMemoryAtOpen = 0;
    for (unsigned long long limit = 40 * MB; limit <= 520 * MB; limit += 32 * MB) {
        SCOPED_TRACE("limit " + std::to_string(limit / MB) + " MB");
        ProgramRun run = tickplay({"--ticks", "1", song});
        run.addressSpaceLimit = limit;
        ProgramResult r = runProgram(run);
        if (r.exitStatus == 0) {
            ++played;
            continue;
        }
        EXPECT_EQ(r.exitStatus, 1) << r.err;
        // Every line is one of ours: a data file's, tickplay's or the ring's.
        std::string lines = r.err.substr(r.err.rfind('\r') + 1);
        for (size_t at = 0, end; (end = lines.find('\n', at)) != std::string::npos; at = end + 1) {
            std::string line = lines.substr(at, end - at);
            EXPECT_TRUE(line.rfind("tickplay: ", 0) == 0 || line.rfind("ao_win32: ", 0) == 0 ||
                        line.rfind("data/", 0) == 0)
                << line;
            if (line.rfind("tickplay: cannot open audio device 'default': ", 0) == 0) {
                EXPECT_EQ(line, "tickplay: cannot open audio device 'default': Cannot allocate memory");
                ++outOfMemoryAtOpen;
            }
        }
    }
    EXPECT_GT(played, 0) << "no limit was large enough to play";
    EXPECT_GT(outOfMemoryAtOpen, 0) << "no limit made the connection fail";
}

// Under a limit on open files the connection fails for want of descriptors, and the line says
// so, whatever the sound server's library made of it.
TEST_F(TickplayPulseTest, TooFewFileDescriptorsAreSaidAsSuch) {
#ifdef __SANITIZE_THREAD__
    // Short of descriptors, the tool cannot name the frames of libpulse's own race (which
    // tests/tsan.supp suppresses by name) and reports it.
    GTEST_SKIP() << "not under ThreadSanitizer";
#endif
    int refused = 0;
    for (int limit = 5; limit <= 12; ++limit) {
        SCOPED_TRACE("ulimit -n " + std::to_string(limit));
        ProgramRun run = tickplay({});
        run.program = "/bin/sh";
        run.arguments = {"-c", "ulimit -n " + std::to_string(limit) + "; exec \"$0\" --ticks 1 \"$1\"",
                         TICKPLAY_BINARY, song};
        ProgramResult r = runProgram(run);
        if (r.exitStatus == 0) continue;
        EXPECT_EQ(r.exitStatus, 1) << r.err;
        size_t at = r.err.find("tickplay: cannot open audio device 'default': ");
        if (at == std::string::npos) continue;  // failed elsewhere, each in its own words
        ++refused;
        EXPECT_EQ(r.err.substr(at, r.err.find('\n', at) - at),
                  "tickplay: cannot open audio device 'default': Too many open files");
    }
    EXPECT_GT(refused, 0) << "no limit made the connection fail";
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

// Faults at random moments of a short play (1 s of sound, and its drain): each run has a
// server of its own, recorded from the start, and sends it the signal at a random moment after
// the sound has reached the recording, unless the program has ended by then. The program must then end within 3 s of the fault, with status 1 and one
// line, or with status 0 having played every frame. A stall is known once nothing completes
// for the sound queued plus 2 s: with 20 ms ticks the full ring holds 0.3 s (15 ticks).

struct ServerFaultTest : ::testing::Test {
#ifdef __SANITIZE_THREAD__
    // Under ThreadSanitizer the program's own exit takes most of a second more.
    static constexpr double LatestEnd = 4.5;
#else
    static constexpr double LatestEnd = 3.0;  // s after the fault
#endif
    static constexpr int TickMilliseconds = 20;
    static constexpr int Ticks = 50;
    static constexpr double LatestFault = 1.1;  // s after the sound arrives: past most ends
    TempDir dir;
    std::string song;
    std::vector<float> expected;

    void SetUp() override {
        song = writeTonesSong(dir, TickMilliseconds);
        ProgramRun render;
        render.arguments = {"--ticks", std::to_string(Ticks), "--output", "-", song};
        render.workingDirectory = dir.path;
        ProgramResult rendered = runProgram(render);
        ASSERT_EQ(rendered.exitStatus, 0) << rendered.err;
        expected = floatsOf(rendered.out);
    }

    void faultRuns(int signal, int runs) {
        unsigned seed = std::random_device()();
        std::mt19937 random(seed);
        std::uniform_real_distribution<double> moment(0.0, LatestFault);
        int failed = 0, played = 0, endedFirst = 0;
        double slowest = 0;
        for (int run = 0; run < runs; ++run) {
            double at = moment(random);
            SCOPED_TRACE("seed " + std::to_string(seed) + ", run " + std::to_string(run) +
                         ", fault at " + std::to_string(at) + " s");
            std::string outcome = faultRun(signal, at, slowest);
            if (HasFatalFailure()) return;
            failed += outcome == "failed";
            played += outcome == "played";
            endedFirst += outcome == "ended first";
        }
        std::printf("%d runs: %d ended with status 1, %d played to the end despite the fault, "
                    "%d ended before it; at most %.2f s from fault to end\n",
                    runs, failed, played, endedFirst, slowest);
    }

    // One run; says how it ended.
    std::string faultRun(int signal, double at, double& slowest) {
        PulseServer server;
        if (!server.start()) {
            ADD_FAILURE() << server.problem;
            return "";
        }
        BackgroundProgram recorder;
        if (!server.record(recorder, server.dir.file("recording.raw"))) {
            ADD_FAILURE() << "parec did not start";
            return "";
        }
        ProgramRun run;
        run.arguments = {"--ticks", std::to_string(Ticks), song};
        run.workingDirectory = dir.path;
        run.environment = server.environment();

        std::atomic<bool> ended{false};
        bool faulted = false;
        Clock::time_point faultAt;
        std::thread fault([&] {
            SoundWatch watch{server.dir.file("recording.raw")};
            while (!ended && !watch.soundArrived())
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            auto due = Clock::now() + std::chrono::duration<double>(at);
            while (!ended && Clock::now() < due)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (ended) return;
            faultAt = Clock::now();
            kill(server.server.pid, signal);
            faulted = true;
            // A program that misses a stopped server would wait for ever: kill it after 6 s.
            while (!ended && secondsBetween(faultAt, Clock::now()) < 6.0)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            if (!ended) kill(server.server.pid, SIGKILL);
        });
        ProgramResult r = runProgram(run);
        auto endedAt = Clock::now();
        ended = true;
        fault.join();

        std::string outcome;
        if (faulted && r.exitStatus == 1) {
            outcome = "failed";
            double late = secondsBetween(faultAt, endedAt);
            slowest = std::max(slowest, late);
            EXPECT_LT(late, LatestEnd);
            // After the status lines (each ended by a carriage return), one line.
            std::string last = r.err.substr(r.err.rfind('\r') + 1);
            EXPECT_EQ(last.find('\n'), last.size() - 1) << r.err;
            EXPECT_TRUE(last.rfind("tickplay: audio device failed: ", 0) == 0 ||
                        last.rfind("tickplay: audio device stalled for ", 0) == 0)
                << r.err;
            server.server.stop(SIGKILL);
            recorder.stop(SIGKILL);
            return outcome;
        }
        EXPECT_EQ(r.exitStatus, 0) << r.err;
        outcome = faulted ? "played" : "ended first";
        if (faulted && signal == SIGSTOP) kill(server.server.pid, SIGCONT);  // let it deliver
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the monitor's own delay
        if (faulted && signal == SIGKILL)
            recorder.stop(SIGKILL);
        else
            recorder.stop(SIGINT);
        EXPECT_EQ(recordingMisses(readFloats(server.dir.file("recording.raw")), expected), "")
            << "status 0 with frames missing";
        server.server.stop(SIGKILL);
        return outcome;
    }
};

// Fewer runs under ThreadSanitizer, which looks at the threads' meetings, not the timing.
#ifdef __SANITIZE_THREAD__
constexpr int FaultRunShare = 3;
#else
constexpr int FaultRunShare = 1;
#endif

TEST_F(ServerFaultTest, ServerKilledAtRandomMomentsEndsEveryPlayAtOnceOrNotAtAll) {
    faultRuns(SIGKILL, 16 / FaultRunShare);
}

TEST_F(ServerFaultTest, ServerStoppedAtRandomMomentsEndsEveryPlayWithinThreeSeconds) {
    faultRuns(SIGSTOP, 8 / FaultRunShare);
}

}  // namespace
