// The programs as people install them: `cmake --install` of this build into a prefix that is
// then moved, and the Debian package made by CPack, unpacked into a scratch root. Both must
// hold exactly the listed files and play the bundled song with the bytes of the build tree.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "support/run_program.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Every file an installation holds, under its prefix.
const std::vector<std::string> InstalledFiles = {
    "bin/tickplay",
    "bin/tickplay-song",
    "share/applications/tickplay.desktop",
    "share/bash-completion/completions/tickplay",
    "share/bash-completion/completions/tickplay-song",
    "share/doc/tickplay/README.md",
    "share/doc/tickplay/copyright",
    "share/man/man1/tickplay-song.1.gz",
    "share/man/man1/tickplay.1.gz",
    "share/mime/packages/tickplay.xml",
    "share/tickplay/data/fx96.pxt",
    "share/tickplay/data/fx97.pxt",
    "share/tickplay/data/fx98.pxt",
    "share/tickplay/data/fx99.pxt",
    "share/tickplay/data/fx9a.pxt",
    "share/tickplay/data/fx9b.pxt",
    "share/tickplay/data/wavetable.dat",
    "share/tickplay/songs/demo.song",
    "share/tickplay/songs/demo.txt",
    "share/tickplay/songs/tuning.song",
    "share/tickplay/songs/tuning.txt",
};

std::vector<std::string> filesUnder(const std::string& root) {
    std::vector<std::string> files;
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(root))
        if (!e.is_directory()) files.push_back(fs::relative(e.path(), root).generic_string());
    std::sort(files.begin(), files.end());
    return files;
}

ProgramResult command(const std::string& program, const std::vector<std::string>& arguments,
                      const std::string& cwd = "") {
    ProgramRun run;
    run.program = program;
    run.arguments = arguments;
    run.workingDirectory = cwd;
    return runProgram(run);
}

bool installed(const char* program) {
    for (const char* dir : {"/usr/bin/", "/bin/"})
        if (fs::exists(std::string(dir) + program)) return true;
    return false;
}

// The 20 ticks of the demo song everything is compared with, played in the source tree.
const char* const Play[] = {"-o", "-", "-t", "20"};

ProgramResult playDemo(const std::string& program, const std::string& song,
                       const std::string& cwd) {
    return command(program, {Play[0], Play[1], Play[2], Play[3], song}, cwd);
}

struct InstalledTest : ::testing::Test {
    TempDir dir;
    ProgramResult reference;

    void SetUp() override {
        reference = playDemo(TICKPLAY_BINARY, "songs/demo.song", sourcePath(""));
        ASSERT_EQ(reference.exitStatus, 0) << reference.err;
        ASSERT_EQ(reference.out.size(), 20u * 6000 * 8);  // 125 ms ticks, 8 bytes a frame
        fs::create_directories(dir.file("elsewhere"));
    }
};

TEST_F(InstalledTest, AMovedInstallationPlaysLikeTheBuildTreeFromAnyFolder) {
    ProgramResult install =
        command(CMAKE_COMMAND, {"--install", TICKPLAY_BUILD_DIR, "--prefix", dir.file("first")});
    ASSERT_EQ(install.exitStatus, 0) << install.out << install.err;
    EXPECT_EQ(filesUnder(dir.file("first")), InstalledFiles);
    fs::rename(dir.file("first"), dir.file("moved"));

    std::string program = dir.file("moved/bin/tickplay");
    std::string song = dir.file("moved/share/tickplay/songs/demo.song");
    ProgramResult moved = playDemo(program, song, dir.file("elsewhere"));
    EXPECT_EQ(moved.exitStatus, 0) << moved.err;
    EXPECT_TRUE(moved.out == reference.out) << "the moved installation plays other bytes";
    EXPECT_EQ(moved.err, reference.err);

    // A data folder in the working directory is read instead (here an empty one), exactly as
    // the build tree's program reads it.
    fs::create_directories(dir.file("here/data"));
    ProgramResult here = playDemo(program, song, dir.file("here"));
    ProgramResult buildHere = playDemo(TICKPLAY_BINARY, song, dir.file("here"));
    EXPECT_EQ(here.err.rfind("data/wavetable.dat: No such file or directory\n", 0), 0u) << here.err;
    EXPECT_EQ(here.err, buildHere.err);
    EXPECT_TRUE(here.out == buildHere.out);
    EXPECT_FALSE(here.out == reference.out);

    ProgramResult text = command(dir.file("moved/bin/tickplay-song"), {"text", song});
    EXPECT_EQ(text.exitStatus, 0) << text.err;
    EXPECT_EQ(text.out.rfind("wait 125", 0), 0u) << text.out.substr(0, 200);
    // check finds the installed data too, as the player does (else it says it has none).
    ProgramResult check = command(dir.file("moved/bin/tickplay-song"),
                                  {"check", dir.file("moved/share/tickplay/songs/demo.txt")},
                                  dir.file("elsewhere"));
    EXPECT_EQ(check.exitStatus, 0) << check.err;
    EXPECT_EQ(check.err.find("names the data folder"), std::string::npos) << check.err;
}

// The control field NAME of `dpkg-deb -I` output.
std::string controlField(const std::string& info, const std::string& name) {
    std::istringstream lines(info);
    std::string line;
    while (std::getline(lines, line))
        if (line.rfind(" " + name + ": ", 0) == 0) return line.substr(name.size() + 3);
    return "";
}

struct PackageTest : InstalledTest {
    std::string deb;

    void SetUp() override {
        InstalledTest::SetUp();
        for (const char* tool : {"dpkg-deb", "dpkg-shlibdeps"})
            if (!installed(tool))
                GTEST_SKIP() << tool << " is not installed: no package test (scripts/common.sh "
                                        "lists PACKAGE_PACKAGES)";
        ProgramResult cpack = command(CPACK_COMMAND, {"-G", "DEB", "--config",
                                                      TICKPLAY_BUILD_DIR "/CPackConfig.cmake",
                                                      "-B", dir.file("package")});
        ASSERT_EQ(cpack.exitStatus, 0) << cpack.out << cpack.err;
        for (const fs::directory_entry& e : fs::directory_iterator(dir.file("package")))
            if (e.path().extension() == ".deb") deb = e.path().string();
        ASSERT_NE(deb, "") << cpack.out;
    }
};

TEST_F(PackageTest, HoldsTheInstalledFilesUnderUsrAndPlaysFromAScratchRoot) {
    EXPECT_EQ(fs::path(deb).filename().string().rfind("tickplay_" TICKPLAY_VERSION "_", 0), 0u) << deb;

    ProgramResult info = command("dpkg-deb", {"-I", deb});
    ASSERT_EQ(info.exitStatus, 0) << info.err;
    EXPECT_EQ(controlField(info.out, "Package"), "tickplay");
    EXPECT_EQ(controlField(info.out, "Version"), TICKPLAY_VERSION);
    EXPECT_EQ(controlField(info.out, "Section"), "sound");
    EXPECT_NE(controlField(info.out, "Description"), "");
    std::string depends = controlField(info.out, "Depends");
    for (const char* library : {"libc6 (", "libstdc++6 (", "libasound2 (", "libsndfile1 ("})
        EXPECT_NE(depends.find(library), std::string::npos) << library << " in " << depends;

    // dpkg-deb -c: one line per entry, the path last ("./usr/bin/tickplay").
    ProgramResult contents = command("dpkg-deb", {"-c", deb});
    ASSERT_EQ(contents.exitStatus, 0) << contents.err;
    std::vector<std::string> files;
    std::istringstream lines(contents.out);
    std::string line;
    while (std::getline(lines, line))
        if (line[0] != 'd') files.push_back(line.substr(line.find("./usr/") + 6));
    std::sort(files.begin(), files.end());
    std::vector<std::string> expected = InstalledFiles;
    expected.push_back("share/doc/tickplay/changelog.gz");  // Debian's, in the package only
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(files, expected);

    ProgramResult unpack = command("dpkg", {"-x", deb, dir.file("root")});
    ASSERT_EQ(unpack.exitStatus, 0) << unpack.err;
    ProgramResult played = playDemo(dir.file("root/usr/bin/tickplay"),
                                    dir.file("root/usr/share/tickplay/songs/demo.song"),
                                    dir.file("elsewhere"));
    EXPECT_EQ(played.exitStatus, 0) << played.err;
    EXPECT_TRUE(played.out == reference.out) << "the unpacked package plays other bytes";
    EXPECT_EQ(played.err, reference.err);
    ProgramResult version = command(dir.file("root/usr/bin/tickplay"), {"--version"}, dir.file("elsewhere"));
    EXPECT_NE(version.out.find("data folder: " + fs::canonical(dir.file("root")).string() +
                               "/usr/share/tickplay/data (installed with the program)"),
              std::string::npos)
        << version.out;
}

TEST_F(PackageTest, LintianFindsNoError) {
    if (!installed("lintian")) GTEST_SKIP() << "lintian is not installed: package not checked";
    // Its unpacked copy and its own files in the test's folder, not in the system's.
    ProgramRun run;
    run.program = "lintian";
    run.arguments = {"--fail-on", "error", deb};
    run.environment = {"TMPDIR=" + dir.file("lintian"), "HOME=" + dir.file("lintian"),
                       "XDG_CACHE_HOME=" + dir.file("lintian/cache")};
    fs::create_directories(dir.file("lintian/cache"));
    ProgramResult lintian = runProgram(run);
    EXPECT_EQ(lintian.exitStatus, 0) << lintian.out << lintian.err;
    EXPECT_EQ(lintian.out.find("\nE: "), std::string::npos) << lintian.out;
    EXPECT_NE(lintian.out.rfind("E: ", 0), 0u) << lintian.out;
}

}  // namespace
