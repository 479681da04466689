// The Windows installer and zip, made by CPack from the cross build, installed and unpacked
// under Wine: what they hold, that the programs find their data beside them from any folder
// and give the Linux build's bytes, that the installer registers itself and the uninstaller
// takes everything away again.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/run_program.h"
#include "support/sound_server_alsa.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

const std::string Build = TICKPLAY_WINDOWS_BUILD;

ProgramResult wine(const std::vector<std::string>& arguments, const std::string& cwd,
                   const std::vector<std::string>& environment = {}) {
    ProgramRun run;
    run.program = TICKPLAY_WINE_RUN;
    run.arguments = {Build + "/wine"};
    run.arguments.insert(run.arguments.end(), arguments.begin(), arguments.end());
    run.workingDirectory = cwd;
    run.environment = environment;
    return runProgram(run);
}

// Every file under the folder, by its path relative to it.
std::set<std::string> filesUnder(const fs::path& folder) {
    std::set<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file()) files.insert(fs::relative(entry.path(), folder).generic_string());
    return files;
}

// What both hold: the two programs, the data, the songs and the texts.
std::set<std::string> packageFiles() {
    std::set<std::string> files = {"tickplay.exe", "tickplay-song.exe", "README.txt", "MANUAL.txt",
                                   "LICENSE.txt"};
    for (const char* folder : {"data", "songs"})
        for (const auto& entry : fs::directory_iterator(sourcePath(folder))) {
            std::string name = entry.path().filename().string();
            std::string extension = entry.path().extension().string();
            if (extension == ".dat" || extension == ".pxt" || extension == ".song" ||
                extension == ".txt")
                files.insert(std::string(folder) + "/" + name);
        }
    return files;
}

struct WindowsPackageTest : ::testing::Test {
    TempDir dir;
    std::string version;

    void SetUp() override {
        fs::create_directories(dir.file("elsewhere"));
        ProgramRun cpack;
        cpack.program = CPACK_COMMAND;
        cpack.arguments = {"--config", Build + "/CPackConfig.cmake", "-G", "NSIS;ZIP", "-B",
                           dir.file("packages")};
        ProgramResult made = runProgram(cpack);
        ASSERT_EQ(made.exitStatus, 0) << made.out << made.err;
        for (const auto& entry : fs::directory_iterator(dir.file("packages")))
            if (entry.path().extension() == ".zip") {
                std::string name = entry.path().stem().string();  // tickplay-VERSION-win64
                version = name.substr(9, name.size() - 9 - 6);
            }
        ASSERT_FALSE(version.empty()) << "no zip made";
        ASSERT_TRUE(fs::exists(package(".exe")));
    }

    std::string package(const std::string& extension) const {
        return dir.file("packages/tickplay-" + version + "-win64" + extension);
    }

    // The Linux build's render of the bundled demo song, raw frames.
    std::string linuxRender() {
        ProgramResult r = runTickplay({"-q", "-o", "-", sourcePath("songs/demo.song")}, dir.path);
        EXPECT_EQ(r.exitStatus, 0) << r.err;
        return r.out;
    }

    // Renders and plays with the program at the Windows path given, from another folder.
    void rendersAndPlays(const std::string& program, const std::string& songs) {
        ProgramResult rendered = wine({program, "-q", "-o", "-", songs + "\\demo.song"},
                                      dir.file("elsewhere"));
        EXPECT_EQ(rendered.exitStatus, 0) << rendered.err;
        EXPECT_TRUE(rendered.out == linuxRender())
            << program << ": " << rendered.out.size() << " bytes, not the Linux build's";
        ProgramResult info = wine({program, "--info", songs + "\\demo.song"}, dir.file("elsewhere"));
        EXPECT_NE(info.out.find("(installed with the program)"), std::string::npos) << info.out;

        PulseServer server;
        ASSERT_TRUE(server.start()) << server.problem;
        ProgramResult played = wine({program, "--ticks", "8", songs + "\\demo.song"},
                                    dir.file("elsewhere"), server.environment());
        EXPECT_EQ(played.exitStatus, 0) << played.err;
        EXPECT_NE(played.err.find("[7 ("), std::string::npos) << played.err;
    }
};

TEST_F(WindowsPackageTest, TheZipUnpackedAnywherePlaysAndRenders) {
    ProgramRun unzip;
    unzip.program = "cmake";
    unzip.arguments = {"-E", "tar", "xf", package(".zip")};
    unzip.workingDirectory = dir.file("unpacked");
    fs::create_directories(unzip.workingDirectory);
    ASSERT_EQ(runProgram(unzip).exitStatus, 0);
    fs::path top = dir.file("unpacked/tickplay-" + version + "-win64");
    EXPECT_EQ(filesUnder(top), packageFiles());
    rendersAndPlays("Z:" + (top / "tickplay.exe").string(), "Z:" + (top / "songs").string());
    ProgramResult text = wine({"Z:" + (top / "tickplay-song.exe").string(), "--help"},
                              dir.file("elsewhere"));
    EXPECT_EQ(text.exitStatus, 0) << text.err;
}

TEST_F(WindowsPackageTest, TheInstallerInstallsSilentlyAndTheUninstallerRemovesEverything) {
    const fs::path installed = Build + "/wine/prefix/drive_c/tp";
    const std::string key = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\tickplay";
    fs::remove_all(installed);
    ProgramResult install = wine({"Z:" + package(".exe"), "/S", "/D=C:\\tp"}, dir.path);
    ASSERT_EQ(install.exitStatus, 0) << install.err;
    std::set<std::string> expected = packageFiles();
    expected.insert("Uninstall.exe");
    EXPECT_EQ(filesUnder(installed), expected);

    // "Apps and features" lists it by these values; a silent install leaves the PATH alone.
    ProgramResult entry = wine({"reg", "query", key}, dir.path);
    EXPECT_EQ(entry.exitStatus, 0) << entry.err;
    for (const std::string& value :
         {"DisplayName    REG_SZ    tickplay " + version, std::string("DisplayVersion"),
          std::string("UninstallString    REG_SZ    \"C:\\tp\\Uninstall.exe\""),
          std::string("DoNotAddToPath    REG_SZ    1")})
        EXPECT_NE(entry.out.find(value), std::string::npos) << value << " in\n" << entry.out;

    rendersAndPlays("C:\\tp\\tickplay.exe", "C:\\tp\\songs");

    // The uninstaller runs a copy of itself from the temporary folder and returns at once.
    ProgramResult uninstall = wine({"C:\\tp\\Uninstall.exe", "/S"}, dir.path);
    EXPECT_EQ(uninstall.exitStatus, 0) << uninstall.err;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (fs::exists(installed) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(fs::exists(installed));
    EXPECT_NE(wine({"reg", "query", key}, dir.path).exitStatus, 0) << "still registered";
}

}  // namespace
