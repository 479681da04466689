// --start: the program's stream and status lines from a start position against the same ticks
// of a play from the beginning, how times map to ticks, where the limits stop after a start,
// and the values that are refused.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/run_program.h"
#include "support/song_builder.h"
#include "support/status_lines.h"
#include "support/temp_dir.h"

namespace {

constexpr size_t DemoTickBytes = 6000 * 8;  // 125 ms ticks of float stereo

// The status lines of standard error, each with its "\r".
std::vector<std::string> statusLines(const std::string& err) {
    std::vector<std::string> lines;
    for (size_t at = 0, end; (end = err.find('\r', at)) != std::string::npos; at = end + 1)
        lines.push_back(err.substr(at, end + 1 - at));
    return lines;
}

ProgramResult runOnDemo(const std::vector<std::string>& options) {
    ProgramRun run;
    run.arguments = options;
    run.arguments.insert(run.arguments.end(), {"-o", "-", "songs/demo.song"});
    run.workingDirectory = sourcePath("");
    return runProgram(run);
}

// Ticks 300 to 399 of the bundled song (inside its loop, after its first jump back at 256),
// from a tick count and from times that fall in tick 300, and the status lines going on from
// there.
TEST(StartOption, PlaysTheTicksOfAStraightPlayFromThere) {
    ProgramResult whole = runOnDemo({"-t", "400"});
    ASSERT_EQ(whole.exitStatus, 0) << whole.err;
    ASSERT_EQ(whole.out.size(), 400 * DemoTickBytes);
    std::vector<std::string> wholeLines = statusLines(whole.err);
    ASSERT_EQ(wholeLines.size(), 400u);
    EXPECT_EQ(wholeLines[300], "[108 (37.5 seconds)]   \r");

    for (const char* start : {"300t", "37.5", "37.624", "0:37.5", "00:37.6249999999", "0:37"}) {
        SCOPED_TRACE(start);
        int64_t first = std::string(start) == "0:37" ? 296 : 300;  // 37 s is inside tick 296
        ProgramResult r = runOnDemo({"--start", start, "-t", "100"});
        ASSERT_EQ(r.exitStatus, 0) << r.err;
        size_t count = 400 - static_cast<size_t>(first);
        if (first == 300) {
            EXPECT_TRUE(r.out == whole.out.substr(300 * DemoTickBytes)) << "the stream differs";
        } else {
            EXPECT_TRUE(r.out == whole.out.substr(first * DemoTickBytes, 100 * DemoTickBytes));
            count = 100;
        }
        EXPECT_EQ(statusLines(r.err),
                  std::vector<std::string>(wholeLines.begin() + first,
                                           wholeLines.begin() + first + static_cast<long>(count)));
    }
}

// With de-click the notes cut just before the start fade out after it, and the notes started
// just before it go on rising, as in a straight play.
TEST(StartOption, ADeclickedPlayGoesOnFromTheStartAsItWould) {
    for (const char* ramp : {"5", "20"}) {
        SCOPED_TRACE(std::string("--declick ") + ramp);
        ProgramResult whole = runOnDemo({"--declick", ramp, "-t", "280"});
        ASSERT_EQ(whole.exitStatus, 0) << whole.err;
        for (int first : {1, 64, 257}) {
            ProgramResult r =
                runOnDemo({"--declick", ramp, "--start", std::to_string(first) + "t", "-t", "20"});
            ASSERT_EQ(r.exitStatus, 0) << r.err;
            EXPECT_TRUE(r.out == whole.out.substr(first * DemoTickBytes, 20 * DemoTickBytes))
                << "from tick " << first;
        }
    }
}

struct StartOptionTest : ::testing::Test {
    TempDir dir;
    void SetUp() override {
        std::filesystem::create_directory(dir.file("data"));
        writeFileBytes(dir.file("data/wavetable.dat"), std::vector<uint8_t>(25600, 10));
    }
    ProgramResult run(std::vector<std::string> arguments) {
        SongBuilder b;
        b.wait(20).loop(1, 3);  // ticks 0, 1, 2, then 1, 2 again and again
        b.track(0).instrument(1).note(0, 46, 9, 100);
        arguments.insert(arguments.end(), {"-o", "-", b.writeTo(dir.file("song.bin"))});
        return runTickplay(arguments, dir.path);
    }
};

TEST_F(StartOptionTest, LimitsAfterAStart) {
    struct Case {
        const char* what;
        std::vector<std::string> options;
        std::vector<long> ticks;
    } cases[] = {
        {"--ticks counts from the start", {"--start", "2t", "-t", "3"}, {2, 1, 2}},
        {"--loops counts from the beginning", {"--start", "2t", "-l", "3"}, {2, 1, 2, 1, 2}},
        {"a start past the loop limit plays nothing", {"--start", "5t", "-l", "2"}, {}},
        {"a start at the limit's jump plays nothing", {"--start", "3t", "-l", "1"}, {}},
        {"--output alone plays two jumps back on (its fade left out)", {"--start", "4t", "--fade", "0"}, {2, 1, 2}},
        {"... and from a jump back, the passes after it", {"--start", "3t", "--fade", "0"}, {1, 2, 1, 2}},
        {"one pass: to the next jump back", {"--start", "4t", "-l", "2"}, {2}},
        {"a time falls in its tick (tick 5: 100 to 119 ms)", {"--start", "0.119", "-t", "2"}, {1, 2}},
        {"the time of a tick's start", {"--start", "0.1", "-t", "1"}, {1}},
        {"--start 0t is the beginning", {"--start", "0t", "-t", "3"}, {0, 1, 2}},
        {"--ticks 0 plays nothing", {"--start", "7t", "-t", "0"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ProgramResult r = run(c.options);
        EXPECT_EQ(r.exitStatus, 0) << r.err;
        EXPECT_EQ(statusTicks(r.err), c.ticks);
        EXPECT_EQ(r.out.size(), c.ticks.size() * 960 * 8);
    }
}

TEST_F(StartOptionTest, BadTimesAreUsageErrors) {
    for (const char* bad : {"", "x", "-1", "+3", "1.", ".5", "1.t", "12t5", "t", "1e3", "1:",
                            ":30", "1:5", "1:60", "1:059", "1:30:00", "1,5", " 3", "3 ",
                            "1000000000000", "1000000000000t", "16666666667:00"}) {
        ProgramResult r = run({"--start", bad});
        EXPECT_EQ(r.exitStatus, 2) << bad;
        EXPECT_EQ(r.err, std::string("tickplay: invalid time '") + bad +
                             "' for --start\nTry 'tickplay --help'.\n");
        EXPECT_EQ(r.out, "");
    }
    ProgramResult r = run({"--start"});
    EXPECT_EQ(r.exitStatus, 2);
}

}  // namespace
