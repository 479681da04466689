// --list-devices: the PCMs that ALSA's device hints name, from an ALSA configuration of the
// test's own, one a line with its description.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "support/run_program.h"
#include "support/temp_dir.h"

namespace {

TEST(ListDevices, PrintsEveryPlaybackPcmOfTheHintsWithItsDescription) {
    TempDir dir;
    std::ofstream(dir.file("alsa.conf"))
        << "pcm.!default { type null; hint { show on; description \"The default one\" } }\n"
           "pcm.speakers { type null; hint { show on; description \"Desk speakers\nFront\" } }\n"
           "pcm.microphone { type null; hint { show on; description \"Mic\" } }\n"
           "pcm.hidden { type null }\n";
    ProgramRun run;
    run.arguments = {"--list-devices"};
    run.environment = {"ALSA_CONFIG_PATH=" + dir.file("alsa.conf")};
    ProgramResult r = runProgram(run);
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("default                   The default one\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("speakers                  Desk speakers,Front\n"), std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("hidden"), std::string::npos) << "a PCM without a hint is not shown";
}

}  // namespace
