// A render never loses a user's file: each way its output can fail or be refused, run in a
// scratch folder, leaves the old file byte for byte with one line giving the reason, and no
// temporary file but the partial render a message names. The full disk and the read-only
// folder are small tmpfs mounts of the test's own, the device node a node made in the scratch
// folder: those rows need root and are left out otherwise.
#include <gtest/gtest.h>

#if !defined(_WIN32) && defined(TICKPLAY_HAVE_SNDFILE)
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "support/run_program.h"
#include "support/scratch_mount_posix.h"
#include "support/song_builder.h"
#include "support/sound_file.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

const std::vector<uint8_t> OldBytes = {'o', 'l', 'd', '\n'};

ProgramResult runScript(const std::string& folder, const std::string& script) {
    return runShellScript(folder, script, {TICKPLAY_BINARY});
}

TEST(RenderWrites, AFailedOrRefusedRenderLeavesTheOldFileAndNoStrayTemporaryFile) {
    TempDir dir;
    ScratchMount full(dir.file("full"), 64 * 1024), readOnly(dir.file("ro"), 64 * 1024);
    SongBuilder song;  // 40 ticks of 20 ms, two tracks sounding: 307 kB as WAV
    song.wait(20).loop(0, 40);
    song.track(0).instrument(1).note(0, 46, 40, 200, 6);
    song.track(3).instrument(2).note(0, 50, 40, 200, 6);
    song.writeTo(dir.file("song.bin"));
    writeFileBytes(dir.file("ro/old.wav"), OldBytes);
    const bool root = geteuid() == 0 && full.mounted && readOnly.makeReadOnly() &&
                      mknod(dir.file("full-device.wav").c_str(), S_IFCHR | 0666, makedev(1, 7)) == 0;
    if (!root) std::printf("not root here: the full disk, read-only folder and device rows are left out\n");
    ASSERT_EQ(mkfifo(dir.file("fifo.wav").c_str(), 0666), 0);
    fs::create_symlink("nowhere.wav", dir.file("dangling.wav"));
    fs::create_symlink("/dev/null", dir.file("null.flac"));
    fs::create_directory(dir.file("st"));
    fs::create_symlink("../elsewhere.wav", dir.file("st/04-melodic-2.wav"));
    writeFileBytes(dir.file("elsewhere.wav"), OldBytes);
    writeFileBytes(dir.file("afile"), OldBytes);
    const std::string longName(245, 'n');  // with ".wav", a legal name of 249 bytes

    struct Case {
        const char* what;
        std::string script;
        int status;
        std::string err;   // the end of standard error (after the status lines)
        std::string kept;  // a file whose bytes must not change ("" for none)
        bool asRoot = false;  // needs the mounts or the device node
    };
    const std::string q = "exec \"$0\" -q ";
    const std::string openFailed = "ao_win32: unable to open wave mapper device\n";  // the engine's line
    const Case cases[] = {
        {"a full disk, WAV over a file", q + "--force -o full/old.wav song.bin", 1,
         "(full/old.wav is left as it was)\n", "full/old.wav", true},
        {"a full disk, a new FLAC", q + "-o full/new.flac song.bin", 1,
         "tickplay: the FLAC stream cut by the failure is removed (full/new.flac was not written)\n", "",
         true},
        {"a file-size limit", "ulimit -f 40; " + q + "--force -o old.wav song.bin", 1,
         "(old.wav is left as it was)\n", "old.wav"},
        {"a read-only folder", q + "--force -o ro/old.wav song.bin", 1,
         "ro/old.wav: cannot make a new file in its folder (Read-only file system), and it is "
         "never overwritten in place\n" + openFailed,
         "ro/old.wav", true},
        {"a device node", q + "-o full-device.wav song.bin", 1,
         "full-device.wav: No space left on device\n" + openFailed, "", true},
        {"a FIFO", q + "-o fifo.wav song.bin", 1,
         "fifo.wav: a WAV file cannot be written into a pipe (its header is written last): -o - "
         "writes the raw frames to standard output, or name a .flac\n" + openFailed,
         ""},
        {"a dangling link", q + "-o dangling.wav song.bin", 1,
         "dangling.wav: a symbolic link to nowhere.wav, which does not exist: it is not followed "
         "(give another name or remove the link)\n" + openFailed,
         ""},
        {"a link to /dev/null", q + "-o null.flac song.bin", 0, "", ""},
        {"a long name", q + "-o " + longName + ".wav song.bin", 0, "", ""},
        {"stems into a file", q + "--stems afile song.bin", 1, "afile: not a folder\n", "afile"},
        {"a stem that is a link", q + "--force --stems st song.bin", 1,
         "tickplay: st/04-melodic-2.wav is a symbolic link: a stem is written only as a file of "
         "its own (remove the link)\n",
         "elsewhere.wav"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.asRoot && !root) continue;
        writeFileBytes(dir.file("old.wav"), OldBytes);
        if (c.kept.rfind("full/", 0) == 0) writeFileBytes(dir.file(c.kept), OldBytes);
        ProgramResult r = runScript(dir.path, c.script);
        EXPECT_EQ(r.exitStatus, c.status) << r.err;
        EXPECT_TRUE(r.err.ends_with(c.err)) << "[" << r.err << "]";
        EXPECT_EQ(r.err.find("internal error"), std::string::npos);
        if (!c.kept.empty()) {
            EXPECT_EQ(readFileBytes(dir.file(c.kept)), OldBytes);
        }
        // The frames of a render cut over an existing file stay where the message says.
        for (const std::string& name : temporaryFiles(dir.path)) {
            EXPECT_NE(r.err.find(" are in " + name + " ("), std::string::npos) << name << ": " << r.err;
            fs::remove(dir.file(name));
        }
    }
    struct stat node;
    if (root) {
        ASSERT_EQ(lstat(dir.file("full-device.wav").c_str(), &node), 0);
        EXPECT_TRUE(S_ISCHR(node.st_mode));
    }
    EXPECT_TRUE(fs::is_symlink(dir.file("null.flac")));
    EXPECT_GT(readSoundFile(dir.file(longName + ".wav")).info.frames, 40 * 960);
}

// --force over an earlier render's stems: the stems this song has none of go too.
TEST(RenderWrites, StemsOfAnEarlierRenderAreReplacedWhole) {
    TempDir dir;
    SongBuilder many, few;
    many.wait(20).loop(0, 4);
    few.wait(20).loop(0, 4);
    for (int t : {0, 2, 5}) many.track(t).instrument(1).note(0, 46, 4, 200, 6);
    few.track(2).instrument(1).note(0, 46, 4, 200, 6);
    many.writeTo(dir.file("many.bin"));
    few.writeTo(dir.file("few.bin"));
    auto listing = [&] {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir.file("st")))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    };
    ASSERT_EQ(runTickplay({"-q", "--stems", "st", "many.bin"}, dir.path).exitStatus, 0);
    EXPECT_EQ(listing(), (std::vector<std::string>{"01-melodic-1.wav", "03-melodic-1.wav", "06-melodic-1.wav"}));
    ProgramResult r = runTickplay({"-q", "--force", "--stems", "st", "few.bin"}, dir.path);
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(listing(), (std::vector<std::string>{"03-melodic-1.wav"}));

    // Without --force an earlier render's stem is refused, even one this song would not write.
    few.track(2).instrument(4);
    few.writeTo(dir.file("other.bin"));
    fs::remove(dir.file("st.wav"));
    r = runTickplay({"-q", "--stems", "st", "other.bin"}, dir.path);
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(r.err, "tickplay: st/03-melodic-1.wav exists: give --force to replace it\n");
    EXPECT_EQ(listing(), (std::vector<std::string>{"03-melodic-1.wav"}));
}

}  // namespace
#endif
