// Data files that open but cannot be read, and paths that are no regular file: each is
// reported in one line and leaves the silence of a missing file, and none can hang start-up.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "support/run_program.h"
#include "support/song_builder.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// The bundled data and a song that plays a melodic note and the kick (drum slot 0, fx96.pxt).
struct DataFileTest : ::testing::Test {
    TempDir dir;
    void SetUp() override {
        fs::copy(sourcePath("data"), dir.file("data"));
        SongBuilder b;
        b.wait(50).loop(0, 4);
        b.track(0).instrument(3).note(0, 46, 4, 200, 6);
        b.track(8).instrument(0).note(0, 65, 1, 250, 6);
        b.writeTo(dir.file("a.song"));
    }

    // Two ticks rendered to standard output, given up after 20 s (a start-up that hangs).
    ProgramResult render() {
        ProgramRun run;
#ifdef _WIN32
        run.arguments = {"-o", "-", "-t", "2", "a.song"};
#else
        run.program = "/usr/bin/timeout";
        run.arguments = {"20", TICKPLAY_BINARY, "-o", "-", "-t", "2", "a.song"};
#endif
        run.workingDirectory = dir.path;
        return runProgram(run);
    }
};

enum class Kind { Folder, DevZero, Fifo, ReadFails };

struct Case {
    const char* file;
    Kind kind;
    const char* reason;
};

TEST_F(DataFileTest, UnreadableDataFileIsReportedAndSoundsAsAMissingOne) {
    const Case cases[] = {
        {"wavetable.dat", Kind::Folder, "Is a directory"},
        {"fx96.pxt", Kind::Folder, "Is a directory"},
        {"wavetable.dat", Kind::DevZero, "not a regular file"},
        {"fx96.pxt", Kind::DevZero, "not a regular file"},  // NUL lines without end
        {"wavetable.dat", Kind::Fifo, "not a regular file"},
        {"fx96.pxt", Kind::Fifo, "not a regular file"},  // no writer: opening it blocks
        // A regular file whose first read fails with EIO: address 0 of our own memory.
        {"wavetable.dat", Kind::ReadFails, "Input/output error"},
        {"fx96.pxt", Kind::ReadFails, "Input/output error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + ": " + c.reason);
#ifdef _WIN32
        if (c.kind != Kind::Folder) continue;  // no devices, FIFOs or /proc there
#endif
        std::string path = dir.file("data/") + c.file;
        fs::remove(path);
        ProgramResult missing = render();
        std::string missingLine = std::string("data/") + c.file + ": No such file or directory\n";
        ASSERT_EQ(missing.exitStatus, 0);
        ASSERT_EQ(missing.err.rfind(missingLine, 0), 0u) << missing.err;
        ASSERT_NE(missing.out, "");

        std::error_code error;
        switch (c.kind) {
            case Kind::Folder: fs::create_directory(path, error); break;
#ifndef _WIN32
            case Kind::DevZero: fs::create_symlink("/dev/zero", path, error); break;
            case Kind::Fifo: error.assign(mkfifo(path.c_str(), 0600) ? errno : 0,
                                          std::generic_category()); break;
            case Kind::ReadFails: fs::create_symlink("/proc/self/mem", path, error); break;
#else
            default: break;
#endif
        }
        ASSERT_FALSE(error) << error.message();
        ProgramResult r = render();
        fs::remove(path);
        fs::copy_file(sourcePath("data/") + c.file, path);

        EXPECT_EQ(r.exitStatus, 0);
        EXPECT_EQ(r.err, std::string("data/") + c.file + ": " + c.reason + "\n" +
                             missing.err.substr(missingLine.size()));
        EXPECT_TRUE(r.out == missing.out) << "not the sound of a missing file";
    }
}

}  // namespace
