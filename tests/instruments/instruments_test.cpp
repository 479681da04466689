// The instruments as one value: what loading a folder reports, in order, and the silence it
// leaves where a file is missing, with nothing written anywhere.
#include "instruments/instruments.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/run_program.h"
#include "support/song_builder.h"
#include "support/temp_dir.h"

namespace {

TEST(Instruments, AFolderWithoutFilesGivesSilenceAndOneLineAFileInStartUpOrder) {
    TempDir dir;
    testing::internal::CaptureStderr();
    std::shared_ptr<const Instruments> instruments = loadInstruments(dir.path);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    std::string expected = dir.file("wavetable.dat") + ": No such file or directory\n";
    for (const char* name : {"fx96", "fx97", "fx9a", "fx98", "fx99", "fx9b"})
        expected += dir.file(std::string(name) + ".pxt") + ": No such file or directory\n";
    EXPECT_EQ(instruments->warnings, expected);
    EXPECT_TRUE(std::all_of(std::begin(instruments->waveforms), std::end(instruments->waveforms),
                            [](int16_t v) { return v == 0; }));
    for (const auto& slot : instruments->drums) EXPECT_TRUE(slot.empty());
}

// The same lines the program writes on standard error when it starts from that folder.
TEST(Instruments, TheWarningsAreWhatTheProgramReports) {
    TempDir dir;
    writeFileBytes(dir.file("wavetable.dat"), std::vector<uint8_t>(100, 7));
    std::shared_ptr<const Instruments> instruments = loadInstruments(dir.path);
    EXPECT_EQ(instruments->waveforms[99], 7);
    EXPECT_EQ(instruments->waveforms[100], -1);  // past the end of a short file

    ProgramRun run;
    run.arguments = {"-q", "-t", "1", "-o", "-", "--data", dir.path, sourcePath("songs/demo.song")};
    ProgramResult r = runProgram(run);
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(r.err, instruments->warnings);
}

}  // namespace
