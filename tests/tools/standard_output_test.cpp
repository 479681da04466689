// Every command of both programs that writes to standard output tells the truth about it: a
// full disk (/dev/full) or a closed descriptor gives "PROGRAM: standard output: REASON" and
// status 1, as the system's own tools do; a closed descriptor nothing is written to is fine.
#include <gtest/gtest.h>

#include "support/run_program.h"
#include "support/temp_dir.h"

namespace {

ProgramResult runScript(const std::string& script) {
    // --list-devices asks ALSA, whose sound-server plugin keeps files in the home and runtime
    // folders: the test's own.
    TempDir home;
    ProgramRun run;
    run.program = "/bin/sh";
    run.arguments = {"-c", script, TICKPLAY_BINARY, TICKPLAY_SONG_TOOL};
    run.workingDirectory = TICKPLAY_SOURCE_DIR;
    run.environment = {"HOME=" + home.path, "XDG_RUNTIME_DIR=" + home.path};
    return runProgram(run);
}

TEST(StandardOutput, AFailedWriteToStandardOutputIsStatusOneWithTheReason) {
    const char* const commands[] = {
        "\"$0\" --help",
        "\"$0\" --version",
        "\"$0\" --help-keys",
        "\"$0\" --info songs/demo.song",
        "\"$0\" --info --json songs/demo.song songs/tuning.song",
        "\"$0\" --info --loudness songs/tuning.song",
        "\"$0\" --list-devices",
        "\"$0\" -q --ticks 3 -o - songs/demo.song",
        "\"$1\" --help",
        "\"$1\" text songs/demo.song",
        "\"$1\" text songs/tuning.txt",
    };
    struct Redirection {
        const char* shell;
        const char* reason;
    };
    const Redirection redirections[] = {{" > /dev/full", "No space left on device"},
                                        {" >&-", "Bad file descriptor"}};
    for (const char* command : commands)
        for (const Redirection& to : redirections) {
            std::string script = std::string("exec ") + command + to.shell;
            SCOPED_TRACE(script);
            ProgramResult r = runScript(script);
            EXPECT_EQ(r.exitStatus, 1) << r.err;
            const std::string program = std::string(command).find("$1") != std::string::npos ? "tickplay-song" : "tickplay";
            EXPECT_TRUE(r.err.ends_with(program + ": standard output: " + to.reason + "\n")) << r.err;
            EXPECT_EQ(r.err.find("internal error"), std::string::npos);
        }
}

TEST(StandardOutput, AClosedStandardOutputNothingIsWrittenToIsNoFailure) {
    TempDir dir;
    for (std::string script : {"exec \"$0\" -q --ticks 3 -o " + dir.file("x.wav") + " songs/demo.song >&-",
                               "exec \"$1\" build songs/tuning.txt -o " + dir.file("x.song") + " >&-",
                               std::string("exec \"$1\" check songs/tuning.txt >&-")}) {
        SCOPED_TRACE(script);
        ProgramResult r = runScript(script);
        EXPECT_EQ(r.exitStatus, 0) << r.err;
        EXPECT_EQ(r.err, "");
    }
}

}  // namespace
