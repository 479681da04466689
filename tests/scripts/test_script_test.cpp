// scripts/test run on a tiny stage list of its own (TICKPLAY_TEST_STAGES): a ctest run with
// a passing, a failing and a skipped test, a stage that needs it, and plain stages. What the
// terminal gets (one line per stage, the failure's output, the summary) and what the logs keep.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/run_program.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Three tests of a hand-written ctest folder: no configure step needed.
void writeTinyCtest(const std::string& dir) {
    fs::create_directories(dir);
    std::ofstream(dir + "/CTestTestfile.cmake")
        << "add_test(plays \"sh\" \"-c\" \"echo output of a passing test\")\n"
           "add_test(breaks \"sh\" \"-c\" \"echo the reason it broke; exit 1\")\n"
           "add_test(skips \"sh\" \"-c\" \"echo output of a skipped test; exit 77\")\n"
           "set_tests_properties(skips PROPERTIES SKIP_RETURN_CODE 77)\n";
}

// scripts/test started in `dir` with relative paths to the stage list and the log folder.
ProgramResult runStages(const TempDir& dir, const std::string& stages) {
    std::ofstream(dir.file("tiny.stages")) << stages;
    ProgramRun run;
    run.program = "/bin/bash";
    // Each stage's time shown as T: a stage of a moment can still take a second.
    run.arguments = {"-c", "set -o pipefail; bash \"$0\" | sed -E 's/ [0-9]+( min [0-9]+)? s\\b/ T/'",
                     sourcePath("scripts/test")};
    run.workingDirectory = dir.path;
    run.environment = {"TICKPLAY_TEST_STAGES=tiny.stages", "TICKPLAY_TEST_LOGS=logs",
                       "PATH=" + fs::path(TICKPLAY_CTEST).parent_path().string() + ":/usr/bin:/bin"};
    return runProgram(run);
}

TEST(TestScript, ATinyStageListWithOneFailingTestEndsInItsSummary) {
    TempDir dir;
    writeTinyCtest(dir.file("tiny"));
    ProgramResult r = runStages(dir,
                                "stage prepare true\n"
                                "ctest_stage tiny \"$PWD/tiny\"\n"
                                "needs tiny\n"
                                "stage after-tiny true\n"
                                "needs prepare\n"
                                "stage broken-build sh -c 'echo compiler says no; exit 2'\n");
    EXPECT_EQ(r.exitStatus, 1) << r.out << r.err;
    std::string out = r.out;
    // One line per stage, in order.
    EXPECT_NE(out.find("prepare              ok       T\n"), std::string::npos) << out;
    EXPECT_NE(out.find("tiny                 FAILED   T  (1 passed, 1 failed, 1 skipped), log: " +
                       dir.file("logs/tiny.log")),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("after-tiny           not run: needs tiny\n"), std::string::npos) << out;
    EXPECT_NE(out.find("broken-build         FAILED"), std::string::npos) << out;
    // Only the failures' own output reaches the terminal.
    EXPECT_NE(out.find("the reason it broke"), std::string::npos) << out;
    EXPECT_NE(out.find("compiler says no"), std::string::npos) << out;
    EXPECT_EQ(out.find("output of a passing test"), std::string::npos) << out;
    EXPECT_EQ(out.find("output of a skipped test"), std::string::npos) << out;
    // The summary: a failing stage that counts no test counts as one failure.
    std::string end = "1 passed, 2 failed, 1 skipped\nTESTS FAILED: tiny broken-build\n";
    ASSERT_GE(out.size(), end.size());
    EXPECT_EQ(out.substr(out.size() - end.size()), end) << out;
    // The per-test lines are in the stage's log, in the folder named from where it started.
    std::string log = readFile(dir.file("logs/tiny.log"));
    EXPECT_NE(log.find("Test #1: plays"), std::string::npos) << log;
    EXPECT_NE(log.find("Test #2: breaks"), std::string::npos) << log;
    EXPECT_NE(readFile(dir.file("logs/broken-build.log")).find("compiler says no"), std::string::npos);
}

// A GoogleTest program's lines, run directly and through ctest: counted per test, and only
// the runs that failed (or crashed) are shown.
TEST(TestScript, GoogleTestOutputIsCutToTheRunsThatFailed) {
    TempDir dir;
    std::ofstream(dir.file("fake-tests"))
        << "#!/bin/sh\n"
           "echo 'Running main() from gtest_main.cc'\n"
           "echo '[ RUN      ] A.Passes'\necho 'said by a passing test'\n"
           "echo '[       OK ] A.Passes (0 ms)'\n"
           "echo '[ RUN      ] A.Fails'\necho 'why A.Fails failed'\n"
           "echo '[  FAILED  ] A.Fails (1 ms)'\n"
           "echo '[ RUN      ] A.Skips'\necho '[  SKIPPED ] A.Skips (0 ms)'\n"
           "echo '[ RUN      ] A.Crashes'\necho 'the last words of A.Crashes'\n"
           "exit 1\n";
    fs::permissions(dir.file("fake-tests"), fs::perms::owner_all);
    fs::create_directories(dir.file("tiny"));
    std::ofstream(dir.file("tiny/CTestTestfile.cmake")) << "add_test(fake \"" << dir.file("fake-tests") << "\")\n";
    ProgramResult r = runStages(dir, "gtest_stage direct \"$PWD/fake-tests\"\n"
                                     "ctest_stage through-ctest \"$PWD/tiny\"\n");
    EXPECT_EQ(r.exitStatus, 1) << r.out << r.err;
    EXPECT_NE(r.out.find("direct               FAILED   T  (1 passed, 2 failed, 1 skipped)"),
              std::string::npos)
        << r.out;
    // The two runs that did not pass, each time: the failed one and the one cut short.
    for (const char* shown : {"why A.Fails failed", "the last words of A.Crashes"}) {
        size_t first = r.out.find(shown);
        EXPECT_NE(first, std::string::npos) << shown << "\n" << r.out;
        EXPECT_NE(r.out.find(shown, first + 1), std::string::npos) << shown << "\n" << r.out;
    }
    for (const char* hidden : {"said by a passing test", "Running main()"})
        EXPECT_EQ(r.out.find(hidden), std::string::npos) << hidden << "\n" << r.out;
}

TEST(TestScript, AListThatPassesSaysSo) {
    TempDir dir;
    writeTinyCtest(dir.file("tiny"));
    // Only the passing test.
    std::ofstream(dir.file("tiny/CTestTestfile.cmake")) << "add_test(plays \"true\")\n";
    ProgramResult r = runStages(dir, "stage prepare true\nctest_stage tiny \"$PWD/tiny\"\n");
    EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
    EXPECT_EQ(r.out,
              "prepare              ok       T\n"
              "tiny                 ok       T  (1 passed, 0 failed, 0 skipped)\n"
              "1 passed, 0 failed, 0 skipped\n"
              "tests passed\n");
}

}  // namespace
