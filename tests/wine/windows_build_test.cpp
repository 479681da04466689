// The Windows build run under Wine, checked from Linux: against the Linux build's bytes, and
// in real time through a private sound server recorded from its monitor.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/run_program.h"
#include "support/song_builder.h"
#include "support/sound_server_alsa.h"
#include "support/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int FramesPerSecond = 48000;

std::string windowsBuild(const std::string& relative) {
    return std::string(TICKPLAY_WINDOWS_BUILD) + "/" + relative;
}

// A Windows program of the cross build under Wine, in the build's own Wine prefix.
ProgramResult runUnderWine(const std::string& program, const std::vector<std::string>& arguments,
                           const std::string& workingDirectory,
                           const std::vector<std::string>& environment = {}) {
    ProgramRun run;
    run.program = TICKPLAY_WINE_RUN;
    run.arguments = {windowsBuild("wine"), program};
    run.arguments.insert(run.arguments.end(), arguments.begin(), arguments.end());
    run.workingDirectory = workingDirectory;
    run.environment = environment;
    return runProgram(run);
}

// A song that sounds from its first frame to its last: melodic notes on four tracks with
// different pans, and drum notes (silent when the drum data are missing).
struct WineTest : ::testing::Test {
    TempDir dir;

    void SetUp() override {
        SongBuilder b;
        b.wait(100).loop(0, 40);
        b.track(0).instrument(3).note(0, 46, 40, 200, 20);
        b.track(1).instrument(17).fineTune(300).note(0, 53, 10, 150, 100).note(10, 58, 30);
        b.track(2).instrument(42).shortNotes().note(0, 34, 1, 180, 200).note(12, 41, 1);
        b.track(3).instrument(99).note(4, 65, 36, 120, 255);
        b.track(8).instrument(0).note(0, 65, 1, 200, 128).note(8, 80, 1);
        b.track(9).instrument(5).note(16, 70, 1, 220, 60);
        b.writeTo(dir.file("test.song"));
        std::filesystem::create_directory(dir.file("data"));
        std::vector<uint8_t> bank(25600);
        for (size_t i = 0; i < bank.size(); ++i)
            bank[i] = static_cast<uint8_t>(std::lround(100 * std::sin(0.0245 * double(i % 256)) +
                                                       double(i / 256) * double(i % 7)));
        writeFileBytes(dir.file("data/wavetable.dat"), bank);
        std::error_code ignored;
        for (const auto& entry : std::filesystem::directory_iterator(sourcePath("data"), ignored))
            if (entry.path().extension() == ".pxt")
                std::filesystem::copy_file(entry.path(), dir.file("data") + "/" +
                                                             entry.path().filename().string());
    }

    // The Linux build's raw frames for the first `ticks` ticks of the song.
    std::vector<float> linuxFrames(int ticks) {
        ProgramResult r = runTickplay({"--ticks", std::to_string(ticks), "--output", "-",
                                       "test.song"}, dir.path);
        EXPECT_EQ(r.exitStatus, 0) << r.err;
        writeFileBytes(dir.file("linux.raw"), std::vector<uint8_t>(r.out.begin(), r.out.end()));
        return readFloats(dir.file("linux.raw"));
    }
};

TEST_F(WineTest, RawOutputIsByteForByteTheLinuxBuilds) {
    std::filesystem::copy_file(sourcePath("songs/demo.song"), dir.file("demo.song"));
    struct Case {
        const char* song;
        int ticks;
    } cases[] = {
        {"test.song", 1}, {"test.song", 7}, {"test.song", 95},  // 95: past the loop end twice
        {"demo.song", 64},  // the bundled song, with the bundled drum kit, up to its loop
    };
    for (const Case& c : cases) {
        std::vector<std::string> arguments = {"--ticks", std::to_string(c.ticks), "--output", "-",
                                              c.song};
        ProgramResult linux = runTickplay(arguments, dir.path);
        ProgramResult windows = runUnderWine(windowsBuild("tickplay.exe"), arguments, dir.path);
        EXPECT_EQ(windows.exitStatus, 0) << windows.err;
        EXPECT_GT(windows.out.size(), 0u);
        EXPECT_TRUE(windows.out == linux.out)
            << c.song << ", " << c.ticks << " ticks: the Windows build's " << windows.out.size()
            << " bytes differ from the Linux build's " << linux.out.size();
        EXPECT_EQ(windows.err, linux.err);
    }
}

TEST_F(WineTest, WithoutASoundServerTheWaveMapperCannotBeOpened) {
    ProgramResult r = runUnderWine(windowsBuild("tickplay.exe"), {"--ticks", "10", "test.song"},
                                   dir.path);
    EXPECT_EQ(r.exitStatus, 1);
    // The last line, after any data-file reports, and no tick was played.
    const std::string message = "ao_win32: unable to open wave mapper device\n";
    EXPECT_TRUE(r.err.size() >= message.size() &&
                r.err.compare(r.err.size() - message.size(), message.size(), message) == 0)
        << r.err;
    EXPECT_EQ(r.err.find('\r'), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
}

TEST_F(WineTest, FilesNeedingLibsndfileAreRefusedInOneLine) {
    for (const char* kind : {"WAV", "FLAC"}) {
        std::string name = std::string("out.") + (kind[0] == 'W' ? "wav" : "flac");
        ProgramResult r = runUnderWine(windowsBuild("tickplay.exe"),
                                       {"--output", name, "test.song"}, dir.path);
        EXPECT_EQ(r.exitStatus, 2) << kind;
        EXPECT_EQ(r.err, std::string("tickplay: this build cannot write ") + kind +
                             " files (built without libsndfile)\n");
        EXPECT_FALSE(std::filesystem::exists(dir.file(name)));
    }
}

// The device tests of the Windows build that need a wave device.
TEST_F(WineTest, WaveOutDeviceTestsPassWithASoundServer) {
    PulseServer server;
    ASSERT_TRUE(server.start()) << server.problem;
    ProgramResult r = runUnderWine(
        windowsBuild("tests/output_tests.exe"),
        {"--gtest_filter=WaveOutDevice.*-WaveOutDevice.WithoutAWaveDeviceOpenFails"}, dir.path,
        server.environment());
    EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("[  PASSED  ]"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("SKIPPED"), std::string::npos) << r.out;
}

// Where the recording holds the expected frames: it must hold all of them, in order, apart
// from one gap of at most MaxGapFrames where the server ran dry and played silence (or lost
// frames). Returns an empty string or what went wrong.
constexpr size_t MaxGapFrames = 1440;  // 30 ms
constexpr float Tolerance = 1e-6f;

bool frameMatches(const std::vector<float>& expected, size_t i, const std::vector<float>& recorded,
                  size_t j) {
    return j < recorded.size() / 2 && std::fabs(expected[2 * i] - recorded[2 * j]) <= Tolerance &&
           std::fabs(expected[2 * i + 1] - recorded[2 * j + 1]) <= Tolerance;
}

size_t firstSoundingFrame(const std::vector<float>& frames) {
    size_t i = 0;
    while (i < frames.size() / 2 && frames[2 * i] == 0 && frames[2 * i + 1] == 0) ++i;
    return i;
}

std::string compareRecording(const std::vector<float>& expected,
                             const std::vector<float>& recorded, int& gaps) {
    size_t frames = expected.size() / 2;
    size_t start = firstSoundingFrame(expected), recordedStart = firstSoundingFrame(recorded);
    if (recordedStart >= recorded.size() / 2) return "the recording is silent";
    long offset = long(recordedStart) - long(start);
    gaps = 0;
    for (size_t i = start; i < frames; ++i) {
        if (frameMatches(expected, i, recorded, size_t(long(i) + offset))) continue;
        if (++gaps > 1) return "a second gap at frame " + std::to_string(i);
        // Find where the recording picks the frames up again: 256 frames in a row matching
        // from some frame within the gap allowance, at an offset within it.
        bool found = false;
        for (size_t resume = i; resume <= i + MaxGapFrames && resume < frames && !found; ++resume)
            for (long shift = -long(MaxGapFrames); shift <= long(MaxGapFrames) && !found; ++shift) {
                long at = long(resume) + offset + shift;
                if (at < 0) continue;
                size_t n = 0;
                while (n < 256 && resume + n < frames &&
                       frameMatches(expected, resume + n, recorded, size_t(at) + n))
                    ++n;
                if (n == 256 || resume + n == frames) {
                    found = true;
                    offset += shift;
                    i = resume + n - 1;
                }
            }
        if (!found) return "the recording loses the frames at frame " + std::to_string(i);
    }
    return "";
}

// The comparison itself, on made-up recordings of a 0.5 s tone.
TEST(RecordingComparison, AllowsOneShortGapAndNothingElse) {
    std::vector<float> expected;
    for (int i = 0; i < 24000; ++i) {
        expected.push_back(0.5f * std::sin(0.01f * float(i)));
        expected.push_back(0.25f * std::cos(0.013f * float(i)));
    }
    auto silence = [](size_t frames) { return std::vector<float>(2 * frames, 0.0f); };
    auto join = [](std::vector<std::vector<float>> parts) {
        std::vector<float> all;
        for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
        return all;
    };
    auto frames = [&](size_t from, size_t to) {
        return std::vector<float>(expected.begin() + long(2 * from), expected.begin() + long(2 * to));
    };
    struct Case {
        const char* what;
        std::vector<float> recording;
        bool passes;
        int gaps;
    } cases[] = {
        {"whole, after silence", join({silence(3000), expected, silence(500)}), true, 0},
        {"10 ms of silence put in", join({silence(100), frames(0, 9000), silence(480),
                                          frames(9000, 24000)}), true, 1},
        {"10 ms of frames lost", join({frames(0, 9000), frames(9480, 24000)}), true, 1},
        {"two gaps", join({frames(0, 5000), silence(480), frames(5000, 15000), silence(480),
                           frames(15000, 24000)}), false, 2},
        {"50 ms of silence put in", join({frames(0, 9000), silence(2400), frames(9000, 24000)}),
         false, 1},
        {"the last 5 ms missing", frames(0, 23760), false, 1},
        {"silent", silence(30000), false, 0},
    };
    for (const Case& c : cases) {
        int gaps = 0;
        std::string problem = compareRecording(expected, c.recording, gaps);
        EXPECT_EQ(problem.empty(), c.passes) << c.what << ": " << problem;
        EXPECT_EQ(gaps, c.gaps) << c.what;
    }
}

TEST_F(WineTest, PlaysInRealTimeThroughASoundServer) {
    constexpr int Ticks = 30;  // 3 s
    std::vector<float> expected = linuxFrames(Ticks);
    ASSERT_EQ(expected.size(), size_t(Ticks) * 4800 * 2);
    double audioSeconds = double(expected.size() / 2) / FramesPerSecond;

    PulseServer server;
    ASSERT_TRUE(server.start()) << server.problem;
    BackgroundProgram recorder;
    ASSERT_TRUE(server.record(recorder, dir.file("recording.raw")));
    Clock::time_point start = Clock::now();
    ProgramResult r = runUnderWine(windowsBuild("tickplay.exe"),
                                   {"--ticks", std::to_string(Ticks), "test.song"}, dir.path,
                                   server.environment());
    double wallSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    recorder.stop();
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_NE(r.err.find("[29 (2.9 seconds)]   \r"), std::string::npos) << r.err;

    int gaps = 0;
    std::string problem = compareRecording(expected, readFloats(dir.file("recording.raw")), gaps);
    EXPECT_EQ(problem, "");
    // Wine's start-up comes on top of the sound's own length (seconds on a loaded machine:
    // the upper bound only catches a hang).
    EXPECT_GT(wallSeconds, audioSeconds) << "not paced by the device";
    EXPECT_LT(wallSeconds, audioSeconds + 20.0);
    std::printf("played %.2f s of sound in %.2f s, %d gap(s)\n", audioSeconds, wallSeconds, gaps);
}

// The sound server stopped (SIGSTOP) while the program plays: the stall guard reports it and
// the program ends with status 1 while the server is still stopped, the device left to the system (an ordinary exit
// tears the stalled device down and crashes in Wine's exit, status 139, every time). Even so,
// Wine's own teardown of its sound driver sometimes crashes after the program has asked to
// end with 1 (a call through a null pointer on its Unix side; more often with a recording
// stream on the stopped server, so nothing records here, and after other Wine runs): each run
// must end in time with the message, and up to 5 runs are made until one ends with 1.
struct StallRun {
    int status = -1;
    double late = 0;  // s from the stop to the end
};

StallRun stallOnce(const std::function<ProgramResult(const std::vector<std::string>&)>& run) {
    PulseServer server;
    EXPECT_TRUE(server.start()) << server.problem;
    std::atomic<bool> ended{false};
    Clock::time_point stoppedAt;
    bool stopped = false;
    std::atomic<bool> letGo{false};  // the program had not ended 15 s after the stop
    std::thread staller([&] {
        // Once the program's stream is on the server, and a second more of play.
        ProgramRun streams;
        streams.program = "pactl";
        streams.arguments = {"list", "short", "sink-inputs"};
        streams.environment = server.environment();
        Clock::time_point latest = Clock::now() + std::chrono::seconds(15);
        while (!ended && runProgram(streams).out.empty() && Clock::now() < latest)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::this_thread::sleep_for(std::chrono::seconds(1));
        if (ended) return;
        stoppedAt = Clock::now();
        kill(server.server.pid, SIGSTOP);
        stopped = true;
        // A program that misses the stall would wait for ever: let the server go after 15 s.
        while (!ended && std::chrono::duration<double>(Clock::now() - stoppedAt).count() < 15)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        letGo = !ended;
        kill(server.server.pid, SIGCONT);
    });
    ProgramResult r = run(server.environment());
    Clock::time_point endedAt = Clock::now();
    ended = true;
    staller.join();
    server.server.stop(SIGKILL);
    EXPECT_TRUE(stopped) << "the play ended before the server was stopped: " << r.err;
    std::string last = r.err.substr(r.err.rfind('\r') + 1);
    EXPECT_EQ(last.rfind("tickplay: audio device stalled for ", 0), 0u) << r.err;
    EXPECT_EQ(last.find('\n'), last.size() - 1) << r.err;
    StallRun result;
    result.status = r.exitStatus;
    result.late = std::chrono::duration<double>(endedAt - stoppedAt).count();
    EXPECT_FALSE(letGo) << "the play went on until the server was let go";
    EXPECT_TRUE(r.exitStatus == 1 || r.exitStatus == 139) << r.exitStatus << ": " << r.err;
    return result;
}

TEST_F(WineTest, AStalledServerEndsThePlayWithStatusOne) {
    auto play = [&](const std::vector<std::string>& environment) {
        return runUnderWine(windowsBuild("tickplay.exe"), {"--ticks", "200", "test.song"},
                            dir.path, environment);
    };
    int crashes = 0;
    StallRun run;
    for (int attempt = 0; attempt < 5 && run.status != 1 && !HasFailure(); ++attempt) {
        run = stallOnce(play);
        crashes += run.status == 139;
    }
    EXPECT_EQ(run.status, 1) << "every run ended with Wine's crash";
    std::printf("ended %.2f s after the server stopped; %d run(s) before it crashed in Wine's "
                "teardown\n", run.late, crashes);
}

}  // namespace
