// scripts/play started in another folder: the paths it is given are read from there, as
// README promises ("work from any current directory"), and it plays the bundled demo.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/run_program.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

TEST(PlayScript, RelativePathsAreTheUsersFolders) {
    TempDir dir;
    fs::create_directories(dir.file("here"));
    const std::string strayInRepository = sourcePath("x.wav");
    ASSERT_FALSE(fs::exists(strayInRepository));
    ProgramRun run;
    run.program = "/bin/bash";
    run.arguments = {sourcePath("scripts/play"), "-q", "-t", "8", "-o", "x.wav"};
    run.workingDirectory = dir.file("here");
    run.environment = {"TICKPLAY_PLAY_PROGRAM=" TICKPLAY_BINARY};
    ProgramResult r = runProgram(run);
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_TRUE(fs::exists(dir.file("here/x.wav")));
    EXPECT_FALSE(fs::exists(strayInRepository)) << "written into the repository";
    fs::remove(strayInRepository);

    // The same frames as the program playing the demo itself.
    run.arguments = {sourcePath("scripts/play"), "-q", "-t", "8", "-o", "-"};
    ProgramResult raw = runProgram(run);
    EXPECT_EQ(raw.exitStatus, 0) << raw.err;
    ProgramResult direct = runTickplay({"-q", "-t", "8", "-o", "-", sourcePath("songs/demo.song")},
                                       dir.file("here"));
    EXPECT_EQ(raw.out.size(), 8u * 6000 * 8);
    EXPECT_TRUE(raw.out == direct.out);
}

}  // namespace
