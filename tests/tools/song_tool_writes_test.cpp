// tickplay-song never loses a user's file: each way a write can fail or be refused, run in a
// scratch folder, leaves the old file byte for byte and no temporary file, with one line
// giving the reason. The full disk and the read-only folder are small tmpfs mounts of the
// test's own, the device node a node made in the scratch folder: those rows need root and
// are left out otherwise.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "support/run_program.h"
#include "support/scratch_mount_posix.h"
#include "support/song_builder.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

const std::string OldBytes = "the user's old file\n";

void writeBytes(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string readBytes(const std::string& path) {
    std::vector<uint8_t> bytes = readFileBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

// The command runs in the scratch folder through sh, the tool as $0 (so a case can set a
// limit first).
ProgramResult runScript(const std::string& folder, const std::string& script) {
    return runShellScript(folder, script, {TICKPLAY_SONG_TOOL});
}

TEST(SongToolWrites, AFailedOrRefusedWriteLeavesTheOldFileAndNoTemporaryFile) {
    TempDir dir;
    ScratchMount full(dir.file("full"), 64 * 1024), readOnly(dir.file("ro"), 64 * 1024);
    fs::copy_file(sourcePath("songs/demo.txt"), dir.file("in.txt"));  // builds a 6322-byte song
    writeBytes(dir.file("ro/old.song"), OldBytes);
    bool root = geteuid() == 0 && full.mounted && readOnly.makeReadOnly();
    if (root) {
        writeBytes(dir.file("full/old.song"), OldBytes);
        full.fill("filler");
        root = mknod(dir.file("full-device").c_str(), S_IFCHR | 0666, makedev(1, 7)) == 0;  // as /dev/full
    }
    if (!root) std::printf("not root here: the full disk, read-only folder and device rows are left out\n");
    fs::create_symlink("in.txt", dir.file("link.txt"));
    fs::create_symlink("nowhere.song", dir.file("dangling.song"));
    fs::create_symlink("/proc/self/fd/1", dir.file("stdout.song"));
    fs::create_directory(dir.file("folder"));

    struct Case {
        const char* what;
        std::string script;
        int status;
        std::string err;
        std::string kept;  // a file whose bytes must not change ("" for none)
        bool asRoot = false;  // needs the mounts or the device node
    };
    const Case cases[] = {
        {"an existing output without --force", "exec \"$0\" build in.txt -o old.song", 1,
         "tickplay-song: old.song exists: give --force to replace it\n", "old.song"},
        {"the input as output", "exec \"$0\" build --force in.txt -o in.txt", 1,
         "tickplay-song: in.txt is the input file itself: give another output\n", "in.txt"},
        {"the input by another name", "exec \"$0\" draw -f link.txt -o in.txt", 1,
         "tickplay-song: in.txt is the input file itself: give another output\n", "in.txt"},
        {"a full disk", "exec \"$0\" build --force in.txt -o full/old.song", 1,
         "full/old.song: No space left on device\n", "full/old.song", true},
        {"a full disk, the SVG", "exec \"$0\" draw --force in.txt -o full/old.song", 1,
         "full/old.song: No space left on device\n", "full/old.song", true},
        {"a file-size limit", "ulimit -f 4; exec \"$0\" build --force in.txt -o old.song", 1,
         "old.song: File too large\n", "old.song"},
        {"a read-only folder", "exec \"$0\" build --force in.txt -o ro/old.song", 1,
         "ro/old.song: cannot make a new file in its folder (Read-only file system), and it is "
         "never overwritten in place\n",
         "ro/old.song", true},
        {"a device node", "exec \"$0\" build in.txt -o full-device", 1,
         "full-device: No space left on device\n", "", true},
        {"a dangling link", "exec \"$0\" build in.txt -o dangling.song", 1,
         "dangling.song: a symbolic link to nowhere.song, which does not exist: it is not "
         "followed (give another name or remove the link)\n",
         ""},
        {"a folder", "exec \"$0\" build in.txt -o folder", 1, "folder: Is a directory\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.asRoot && !root) continue;
        writeBytes(dir.file("old.song"), OldBytes);
        const std::string before = c.kept.empty() ? "" : readBytes(dir.file(c.kept));
        ProgramResult r = runScript(dir.path, c.script);
        EXPECT_EQ(r.exitStatus, c.status);
        // One line (never "internal error" from an uncaught exception), after the song's own
        // warning (the demo's lead aliases at B5).
        std::string err = r.err;
        for (size_t at; (at = err.find(": warning: ")) != std::string::npos;) {
            size_t start = err.rfind('\n', at);
            start = start == std::string::npos ? 0 : start + 1;
            err.erase(start, err.find('\n', at) + 1 - start);
        }
        EXPECT_EQ(err, c.err);
        if (!c.kept.empty()) {
            EXPECT_TRUE(readBytes(dir.file(c.kept)) == before) << c.kept << " has changed";
        }
        EXPECT_EQ(temporaryFiles(dir.path), std::vector<std::string>{});
    }
    // What was there is still there, as it was: the node, the links.
    struct stat node;
    if (root) {
        ASSERT_EQ(lstat(dir.file("full-device").c_str(), &node), 0);
        EXPECT_TRUE(S_ISCHR(node.st_mode));
    }
    EXPECT_EQ(fs::read_symlink(dir.file("dangling.song")), "nowhere.song");

    // A link to standard output is written into, and stays a link.
    ProgramResult r = runScript(dir.path, "exec \"$0\" build in.txt -o stdout.song");
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(r.out, readBytes(sourcePath("songs/demo.song")));
    EXPECT_TRUE(fs::is_symlink(dir.file("stdout.song")));
}

}  // namespace
