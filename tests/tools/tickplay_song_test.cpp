// The tickplay-song program end to end: text, build, their errors, and the bundled songs.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/run_program.h"
#include "support/song_builder.h"
#include "support/temp_dir.h"

namespace {

// The arguments go as a list with no shell named here, so cases can pass an empty word or no words
// without quoting. The caller gets exit status, standard output and standard error apart, and
// checks each for itself.
ProgramResult songTool(const std::vector<std::string>& arguments) {
    ProgramRun run;
    run.program = TICKPLAY_SONG_TOOL;
    run.arguments = arguments;
    return runProgram(run);
}

// Binary mode keeps each newline as the one byte given. The stream is a temporary that closes at
// the end of the statement, so the whole text is on disk before the tool is run on it.
void writeText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// A song with awkward values goes to text and back, and the result is compared byte for byte, so
// whatever the text form dropped or tidied up would show.
TEST(TickplaySong, TextThenBuildWritesTheSameFile) {
    TempDir dir;
    SongBuilder b;
    b.leadingBytes = {9, 8, 7, 6, 5, 4};
    // 0x80000000 is 2147483648, one more than a signed 32-bit number holds: a loop start read or
    // printed as signed would not come back.
    b.wait(120).loop(0x80000000u, 3);
    // Note mode 3, not 1, shows that the value itself is kept and not just whether it is zero. Two
    // notes share position 7, so both must survive in their order, and 0xFFFFFFF0 lies 15 below
    // the 32-bit maximum.
    b.track(4).instrument(99).noteMode(3).note(7, 46, 2, 80, 6).note(7, 47, 1).note(0xFFFFFFF0u, 0, 0, 0, 0);
    b.track(12).instrument(2).note(1, 65, 0, 5, 12);
    b.trailingBytes = {1, 2, 3};
    std::string song = b.writeTo(dir.file("in.song"));

    ProgramResult text = songTool({"text", song});
    ASSERT_EQ(text.exitStatus, 0) << text.err;
    EXPECT_EQ(text.err, "");
    writeText(dir.file("in.txt"), text.out);
    // No --force is needed, since the folder is new and out.song is not there yet.
    ProgramResult built = songTool({"build", dir.file("in.txt"), "-o", dir.file("out.song")});
    ASSERT_EQ(built.exitStatus, 0) << built.err;
    EXPECT_EQ(readFileBytes(dir.file("out.song")), b.bytes());
}

TEST(TickplaySong, BadTextIsReportedWithItsLineAndWritesNothing) {
    TempDir dir;
    // The volume 300 stands on the fourth line, after wait, loop and track, which gives the :4: in
    // the expected error; 255 would be the highest volume accepted.
    writeText(dir.file("bad.txt"), "wait 100\nloop 0 4\ntrack 1\n0 A4 1 300\n");
    ProgramResult r = songTool({"build", dir.file("bad.txt"), "-o", dir.file("out.song")});
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(r.err, dir.file("bad.txt") + ":4: volume 300 is out of range (0 to 255)\n");
    EXPECT_FALSE(std::filesystem::exists(dir.file("out.song")));
}

TEST(TickplaySong, FilesThatCannotBeUsedAndBadCommandLines) {
    TempDir dir;
    SongBuilder b;
    b.track(0).note(0, 46, 1);
    // Cut to 121 bytes: the 114 that a song file has at least, then 7 of track 0's only note. The
    // header is whole, so the error must name the note data and the size 121.
    b.writeTo(dir.file("cut.song"), 114 + 7);
    // A text without tracks is still a valid song, so the build into the folder "no" can fail only
    // because that folder does not exist.
    writeText(dir.file("good.txt"), "wait 1\nloop 0 0\n");
    struct Case {
        std::vector<std::string> arguments;
        int status;
        std::string err;
    };
    // Compared in full, so a change to the tool's usage text must be made here too.
    const std::string usage =
        "usage: tickplay-song text [--check] SONG|TEXT\n"
        "       tickplay-song build [--werror] [--force] [-d DIR] TEXT -o SONG\n"
        "       tickplay-song check [--werror] [-d DIR] TEXT|SONG\n"
        "       tickplay-song draw [--html] [--force] [-d DIR] TEXT|SONG -o ROLL.svg\n"
        "       tickplay-song import [--grid 1/N] [--werror] [--force] FILE.mid -o TEXT\n"
        "       tickplay-song export [--force] TEXT|SONG -o FILE.mid\n";
    // Status 1 is for files that cannot be used, 2 for a bad command line. Many of the latter name
    // files that do not exist, such as a.mid, and still expect 2: the command line is judged
    // before a file is opened. Of the grids, 1/10 fails because 10 is no multiple of 4, and 16
    // because it lacks the 1/.
    const Case cases[] = {
        {{"text", dir.file("none.song")}, 1, dir.file("none.song") + ": No such file or directory\n"},
        {{"text", dir.file("cut.song")}, 1,
         dir.file("cut.song") + ": not a complete song file: it ends inside the note data of track 0 (121 bytes)\n"},
        {{"build", dir.file("none.txt"), "-o", dir.file("x.song")}, 1,
         dir.file("none.txt") + ": No such file or directory\n"},
        {{"build", dir.file("good.txt"), "-o", dir.file("no/x.song")}, 1,
         dir.file("no/x.song") + ": No such file or directory\n"},
        {{}, 2, usage},
        // A bad command line says what is wrong, then shows the usage.
        {{"build", dir.file("a.txt")}, 2, "tickplay-song: build needs -o FILE, the file it writes\n" + usage},
        {{"draw", dir.file("a.txt")}, 2, "tickplay-song: draw needs -o FILE, the file it writes\n" + usage},
        {{"text", dir.file("a.song"), "--werror"}, 2, "tickplay-song: --werror does not go with text\n" + usage},
        {{"check", "a", "b"}, 2, "tickplay-song: one input file only: 'b' is a second one\n" + usage},
        {{"check", "a", "-o", "b"}, 2, "tickplay-song: -o does not go with check\n" + usage},
        {{"play", "x"}, 2,
         "tickplay-song: unknown command 'play' (text, build, check, draw, import or export)\n" + usage},
        {{"import", "a.mid"}, 2, "tickplay-song: import needs -o FILE, the file it writes\n" + usage},
        {{"import", "a.mid", "-o", "b", "--grid", "1/10"}, 2,
         "tickplay-song: invalid grid '1/10' for --grid (1/N, N a multiple of 4 from 4 to 128)\n" + usage},
        {{"import", "a.mid", "-o", "b", "--grid", "16"}, 2,
         "tickplay-song: invalid grid '16' for --grid (1/N, N a multiple of 4 from 4 to 128)\n" + usage},
        {{"import", "a.mid", "-o", "b", "--grid"}, 2, "tickplay-song: --grid needs a value (1/N)\n" + usage},
        {{"export", "a", "-o", "b", "--werror"}, 2, "tickplay-song: --werror does not go with export\n" + usage},
        {{"draw", "a", "-o", "b", "--grid", "1/16"}, 2, "tickplay-song: --grid does not go with draw\n" + usage},
        {{"build", "a", "-o", "b", "--html"}, 2, "tickplay-song: --html does not go with build\n" + usage},
        {{"check", "a", "--check"}, 2, "tickplay-song: --check does not go with check\n" + usage},
        {{"text", "-d", "data", "a"}, 2, "tickplay-song: -d does not go with text\n" + usage},
        {{"build", "a", "-o", "b", "-o", "c"}, 2, "tickplay-song: -o is given twice\n" + usage},
        {{"build", "a", "-o"}, 2, "tickplay-song: -o needs a file name\n" + usage},
        {{"check", "a", "-d", ""}, 2, "tickplay-song: -d needs a folder (. is the current one)\n" + usage},
        {{"check", "a", "--werror", "--werror"}, 2, "tickplay-song: --werror is given twice\n" + usage},
        {{"check", "a", "--loud"}, 2, "tickplay-song: unknown option '--loud'\n" + usage},
        {{"check", "--help"}, 2, "tickplay-song: --help goes alone: tickplay-song --help\n" + usage},
        {{"check"}, 2, "tickplay-song: check needs an input file\n" + usage},
    };
    for (const Case& c : cases) {
        ProgramResult r = songTool(c.arguments);
        EXPECT_EQ(r.exitStatus, c.status) << r.err;
        EXPECT_EQ(r.err, c.err);
        // Errors and usage go to standard error only, so a redirected output never receives them.
        EXPECT_EQ(r.out, "");
    }
    // The build of none.txt named this output; a missing input must not leave an empty song
    // behind.
    EXPECT_FALSE(std::filesystem::exists(dir.file("x.song")));
}

// The bundled songs are built from their texts, and their texts survive the round trip.
TEST(TickplaySong, BundledSongsAreBuiltFromTheirTexts) {
    TempDir dir;
    for (const char* name : {"demo", "tuning"}) {
        std::string text = sourcePath(std::string("songs/") + name + ".txt");
        std::string song = sourcePath(std::string("songs/") + name + ".song");
        // Named after the song, so the second round finds no file in its way.
        std::string out = dir.file(std::string(name) + "-built.song");
        ProgramResult built = songTool({"build", text, "-o", out});
        ASSERT_EQ(built.exitStatus, 0) << built.err;
        // After an edit to a bundled text its .song must be built again, or this fails. Standard
        // error is not compared, because the demo builds with a warning.
        EXPECT_EQ(readFileBytes(out), readFileBytes(song)) << name;

        ProgramResult printed = songTool({"text", song});
        ASSERT_EQ(printed.exitStatus, 0) << printed.err;
        writeText(dir.file("printed.txt"), printed.out);
        // Here --force is needed: again.song has the same name in both rounds, and the tuning
        // round finds the one the demo left.
        built = songTool({"build", "--force", dir.file("printed.txt"), "-o", dir.file("again.song")});
        ASSERT_EQ(built.exitStatus, 0) << built.err;
        EXPECT_EQ(readFileBytes(dir.file("again.song")), readFileBytes(song)) << name;
    }
}

}  // namespace

// text of a text prints its normal form; --check says whether a text is in it (and prints
// nothing).
TEST(TickplaySong, TextFormatsATextAndCheckSaysWhetherItIsFormatted) {
    TempDir dir;
    writeText(dir.file("loose.txt"), "wait 100\nloop 0 4\ntrack 1  # lead\n0   A4 1 100\n");
    ProgramResult formatted = songTool({"text", dir.file("loose.txt")});
    ASSERT_EQ(formatted.exitStatus, 0) << formatted.err;
    // The normal form puts a blank line before the track, keeps its comment, and lines up the
    // columns: the position 0 is padded to 11 characters. The pan left out of the input is printed
    // as -.
    EXPECT_EQ(formatted.out, "wait 100\nloop 0 4\n\ntrack 1  # lead\n          0     A4    1  100    -\n");
    // The tidy case is the tool's own output, so it also checks that formatting is stable: a text
    // once formatted needs no further change.
    writeText(dir.file("tidy.txt"), formatted.out);
    struct Case {
        std::string path;
        int status;
        std::string err;
    };
    // Status 1 has two meanings here, a text not in normal form and a file that is no text at all,
    // and only the message tells them apart.
    const Case cases[] = {
        {dir.file("tidy.txt"), 0, ""},
        {dir.file("loose.txt"), 1,
         dir.file("loose.txt") + ": not in its normal form (tickplay-song text " + dir.file("loose.txt") + " shows it)\n"},
        {sourcePath("songs/tuning.song"), 1, sourcePath("songs/tuning.song") + ": a song file, not a text: --check takes a text\n"},
    };
    for (const Case& c : cases) {
        ProgramResult r = songTool({"text", "--check", c.path});
        EXPECT_EQ(r.exitStatus, c.status) << c.path;
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
    }
}
