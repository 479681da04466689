// Both programs read their input by one reader: whole and bounded, a folder, a device, a FIFO
// nobody writes into and a file far too big each give one line and status 1, and a text is a
// text by the same rule on the same bytes, from a pipe too and after a byte order mark.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "support/run_program.h"
#include "support/temp_dir.h"

namespace {

ProgramResult runScript(const std::string& folder, const std::string& script) {
    return runShellScript(folder, script, {TICKPLAY_BINARY, TICKPLAY_SONG_TOOL});
}

TEST(SongInputs, WhatIsNoSongFileGivesOneLineAndStatusOne) {
    TempDir dir;
    std::filesystem::create_directory(dir.file("folder"));
    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0666), 0);
    std::filesystem::resize_file((std::ofstream(dir.file("big.song")), dir.file("big.song")),
                                 100u << 20);  // sparse: 100 MB of zeros
    const std::string tooBigEnd = ", and the largest song is about 5.3 MB)\n";
    struct Case {
        std::string input;
        std::string player;  // the player's line (--info)
        std::string tool;    // tickplay-song check's
    };
    const Case cases[] = {
        {"folder", "folder: Is a directory\n", "folder: Is a directory\n"},
        {"/dev/zero", "/dev/zero: too big for a song file (more than 64 MiB" + tooBigEnd,
         "/dev/zero: too big for a song file (more than 64 MiB" + tooBigEnd},
        {"big.song", "big.song: too big for a song file (104857600 bytes; at most 64 MiB is read" + tooBigEnd,
         "big.song: too big for a song file (104857600 bytes; at most 64 MiB is read" + tooBigEnd},
        {"fifo", "fifo: not a song file: it ends inside its header\n",
         "fifo: not a complete song file: it ends inside its header (0 bytes; a song file has at least 114)\n"},
        {"missing", "missing: No such file or directory\n", "missing: No such file or directory\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        for (const char* command : {"exec \"$0\" --info ", "exec \"$1\" check ", "exec \"$1\" text ",
                                    "exec \"$1\" draw -o roll.svg ", "exec \"$1\" export -o x.mid "}) {
            SCOPED_TRACE(command);
            ProgramResult r = runScript(dir.path, command + c.input);
            EXPECT_EQ(r.exitStatus, 1);
            const std::string& line = std::string(command).find("$0") != std::string::npos ? c.player : c.tool;
            // check also says where the data is not, before it reads the song
            EXPECT_TRUE(r.err.ends_with(line)) << r.err;
            EXPECT_EQ(r.err.find("internal error"), std::string::npos);
        }
    }
    // A file its reader may not read: as root only through another user (root reads anything).
    if (geteuid() == 0 && access("/usr/bin/setpriv", X_OK) == 0) {
        std::ofstream(dir.file("locked.txt")) << "wait 1\nloop 0 0\n";
        std::ofstream(dir.file("open.txt")) << "wait 1\nloop 0 0\n";
        chmod(dir.file("locked.txt").c_str(), 0);
        const std::string asNobody = "exec setpriv --reuid=65534 --regid=65534 --clear-groups ";
        for (const char* program : {"\"$0\" --info", "\"$1\" check"}) {
            ProgramResult r = runScript(dir.path, asNobody + program + " locked.txt");
            EXPECT_EQ(r.exitStatus, 1) << program;
            EXPECT_TRUE(r.err.ends_with("locked.txt: Permission denied\n")) << r.err;
            // (the folder itself is open to that user)
            EXPECT_EQ(runScript(dir.path, asNobody + program + " open.txt").exitStatus, 0) << program;
        }
    }
        // build reads its text the same way
    ProgramResult r = runScript(dir.path, "exec \"$1\" build folder -o x.song");
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(r.err, "folder: Is a directory\n");
}

TEST(SongInputs, ATextWithAByteOrderMarkOrFromAPipeIsAText) {
    TempDir dir;
    std::ofstream(dir.file("bom.txt"), std::ios::binary) << "\xEF\xBB\xBF# marked\nwait 77\nloop 0 4\n";
    struct Case {
        std::string script;
        std::string out;  // what must come on standard output
    };
    const Case cases[] = {
        {"exec \"$0\" --info bom.txt", "tick length: 77 ms\n"},
        {"exec \"$0\" --info /dev/stdin < bom.txt", "tick length: 77 ms\n"},
        {"cat bom.txt | exec \"$0\" --info /dev/stdin", "tick length: 77 ms\n"},
        {"exec \"$1\" check bom.txt", ""},
        {"cat bom.txt | exec \"$1\" check /dev/stdin", ""},
        {"exec \"$1\" text bom.txt", "# marked\nwait 77\n"},
        {"\"$1\" build bom.txt -o bom.song && exec \"$0\" --info bom.song", "tick length: 77 ms\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        std::filesystem::remove(dir.file("bom.song"));
        ProgramResult r = runScript(dir.path, c.script);
        EXPECT_EQ(r.exitStatus, 0) << r.err;
        EXPECT_EQ(r.out.find(c.out), 0u) << r.out;
        EXPECT_EQ(r.err.find("ends inside"), std::string::npos) << r.err;
    }
}

}  // namespace
