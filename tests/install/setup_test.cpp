// The one-step set-up of scripts/common.sh, run by bash against stand-ins for id, dpkg,
// dpkg-query and apt-get that log how they are called: what a root run installs, in which
// order, and the one line a normal user is given.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/run_program.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

struct SetupTest : ::testing::Test {
    TempDir dir;

    // A stand-in command that logs its arguments and then runs `body`.
    void standIn(const std::string& name, const std::string& body) {
        std::string path = dir.file("bin/" + name);
        fs::create_directories(dir.file("bin"));
        std::ofstream(path) << "#!/bin/bash\necho \"" << name << " $*\" >>" << dir.file("log")
                            << "\n" << body << "\n";
        fs::permissions(path, fs::perms::owner_all);
    }

    // Runs ensure_packages with these packages; "installed" are the ones dpkg knows.
    ProgramResult ensure(const std::string& packages, const std::string& installed, bool root,
                         bool interrupted) {
        standIn("id", root ? "echo 0" : "echo 1000");
        standIn("dpkg-query", "for p in " + installed +
                                  "; do [ \"${@: -1}\" = $p ] && { printf 'install ok installed'; exit 0; }; done; exit 1");
        standIn("dpkg", "exit 0");
        standIn("apt-get", "exit 0");
        ProgramRun run;
        run.program = "bash";
        run.arguments = {"-c", ". " + sourcePath("scripts/common.sh") + "; ensure_packages " + packages};
        // dpkg's own variable: its journal of unfinished work is in DPKG_ADMINDIR/updates.
        fs::create_directories(dir.file("admin/updates"));
        if (interrupted) std::ofstream(dir.file("admin/updates/0001")) << "";
        run.environment = {"PATH=" + dir.file("bin") + ":/usr/bin:/bin", "DPKG_ADMINDIR=" + dir.file("admin")};
        return runProgram(run);
    }

    std::string log() {
        std::ifstream in(dir.file("log"));
        std::string text((std::istreambuf_iterator<char>(in)), {});
        std::string calls;  // without the dpkg-query and id calls, which only ask
        size_t start = 0;
        while (start < text.size()) {
            size_t end = text.find('\n', start);
            std::string line = text.substr(start, end - start);
            if (line.rfind("dpkg-query ", 0) != 0 && line.rfind("id ", 0) != 0 && line != "id")
                calls += line + "\n";
            start = end + 1;
        }
        return calls;
    }
};

TEST_F(SetupTest, AsRootEverythingMissingIsInstalledInOneGoAfterRepairingDpkg) {
    ProgramResult r = ensure("cmake lintian g++ lintian wine", "g++", true, true);
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(log(),
              "dpkg --configure -a\n"
              "apt-get -o DPkg::Lock::Timeout=900 update -qq\n"
              "apt-get -o DPkg::Lock::Timeout=900 install -y -qq --no-install-recommends cmake lintian wine\n");
}

TEST_F(SetupTest, AsAnotherUserOneLineSaysWhatToRun) {
    ProgramResult r = ensure("cmake lintian g++", "g++", false, false);
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(r.err, "Missing packages (2). Install them with:\n"
                     "  sudo apt-get update && sudo apt-get install -y --no-install-recommends cmake lintian\n");
    EXPECT_EQ(log(), "dpkg --audit\n");  // nothing installed

    fs::remove(dir.file("log"));
    r = ensure("cmake", "", false, true);
    EXPECT_EQ(r.err, "Missing packages (1). Install them with:\n"
                     "  sudo dpkg --configure -a && sudo apt-get update && sudo apt-get install -y "
                     "--no-install-recommends cmake\n");
}

TEST_F(SetupTest, NothingMissingDoesNothing) {
    ProgramResult r = ensure("cmake g++", "cmake g++", true, true);
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(log(), "");
}

// scripts/test installs what test_packages names before it starts: every list of packages
// in scripts/common.sh must be in it, or a run would stop half-way for the missing ones.
TEST(Setup, TheTestRunAsksForEveryListOfPackages) {
    ProgramRun run;
    run.program = "bash";
    run.arguments = {"-c", ". " + sourcePath("scripts/common.sh") +
                               "\nall=\" $(test_packages) \"\n"
                               "for list in $(compgen -A variable | grep '_PACKAGES$'); do\n"
                               "  eval \"members=(\\\"\\${$list[@]}\\\")\"\n"
                               "  for p in \"${members[@]}\"; do\n"
                               "    [[ $all == *\" $p \"* ]] || echo \"$list: $p\"\n"
                               "  done\n"
                               "done\n"};
    run.environment = {"TICKPLAY_SKIP_WINE=0", "TICKPLAY_SKIP_FUZZ=0"};
    ProgramResult r = runProgram(run);
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(r.out, "") << "scripts/test would not install these first: add their list to "
                            "test_packages in scripts/common.sh";
}

}  // namespace
