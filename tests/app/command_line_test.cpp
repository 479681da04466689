// The program as a user runs it: options, exit status and messages.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "support/run_program.h"
#include "support/song_builder.h"
#include "support/temp_dir.h"

namespace {

// The fixture gives each test its own temporary folder, holding a valid song and a complete set of
// data files. Tests that run the program with dir.path as working directory find that data folder
// without any option, so start-up has nothing to report and standard error can be compared
// exactly.
struct CommandLineTest : ::testing::Test {
    TempDir dir;
    std::string songPath;

    void SetUp() override {
        SongBuilder b;
        // InfoPrintsTheHeaderAndEveryTrack expects these values back in the printed text, so a
        // change here needs the same change there: 120 as the tick length, 4 and 64 as the loop, 7
        // and 25 in the row of track 0, 2 in that of track 9.
        b.wait(120).loop(4, 64);
        b.track(0).instrument(7).fineTune(25).note(0, 46, 4, 200, 6).note(0, 47, 4).note(8, 48, 4);
        b.track(9).instrument(2).shortNotes().note(1, 65, 1, 254, 3);
        songPath = b.writeTo(dir.file("a.song"));
        std::filesystem::create_directory(dir.file("data"));
        // Together with the six effect files below, this is every file that missingDataReport
        // lists. Leaving one out would add a line to standard error and fail the tests that expect
        // it empty.
        writeFileBytes(dir.file("data/wavetable.dat"), std::vector<uint8_t>(25600, 1));
        for (const char* fx : {"fx96", "fx97", "fx98", "fx99", "fx9a", "fx9b"})
            writeFileBytes(dir.file("data/") + fx + ".pxt", {});  // no channel sounds
    }
};

TEST_F(CommandLineTest, InfoPrintsTheHeaderAndEveryTrack) {
    ProgramResult r = runTickplay({"--info", songPath}, dir.path);
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("tick length: 120 ms\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("loop start:  4\n"), std::string::npos);
    EXPECT_NE(r.out.find("loop end:    64\n"), std::string::npos);
    // The spaces are part of the check: the whole row must match, column widths included. The 3 is
    // the number of notes given to track 0 in SetUp.
    EXPECT_NE(r.out.find("    0  melodic           7         25  length         3       2\n"),
              std::string::npos) << r.out;
    EXPECT_NE(r.out.find("    9  drum              2          0  short          1       1\n"),
              std::string::npos) << r.out;
    // SetUp never touches track 15, so this row shows that tracks without notes are listed too.
    EXPECT_NE(r.out.find("   15  drum"), std::string::npos);
}

TEST_F(CommandLineTest, ArgumentsAfterTheSongAreIgnored) {
    ProgramResult plain = runTickplay({"--info", songPath}, dir.path);
    ProgramResult extra = runTickplay({"--info", songPath, "--foo", "-x", "other.song"}, dir.path);
    EXPECT_EQ(extra.exitStatus, 0) << extra.err;
    EXPECT_EQ(extra.out, plain.out);
    EXPECT_EQ(extra.err, plain.err);
}

TEST_F(CommandLineTest, DoubleDashEndsTheOptions) {
    // The song is copied to a file literally named --info in the folder the program runs in, so
    // the last word below can be opened as a song.
    std::filesystem::copy_file(songPath, dir.file("--info"));
    // Zero ticks to standard output write no bytes at all. Had the last word been read as the
    // option, no song would be left and the run would end with status 2, as the {"--info"} case of
    // the next test shows.
    ProgramResult r = runTickplay({"--ticks", "0", "--output", "-", "--", "--info"}, dir.path);
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(r.out, "");  // "--info" was the song, not the option
}

// Every way getopt can refuse a word, in our own words: unknown, ambiguous, a missing
// argument, an argument where none is taken; short options alone, in clusters and as the
// last letter of one; long options whole and abbreviated.
TEST_F(CommandLineTest, BadCommandLinesExitWithStatusTwo) {
    // The expected text is only the first of two lines; the loop appends the hint that follows
    // every refusal. Messages spell an abbreviated long option in full: "--dat" alone gives
    // "option '--data' needs an argument".
    struct Case {
        std::vector<std::string> arguments;
        std::string firstLine;
    } cases[] = {
        {{}, "Usage: tickplay [OPTION]... SONG...\n"},
        {{"--info"}, "Usage: tickplay [OPTION]... SONG...\n"},
        // unknown
        {{"--frobnicate", "a.song"}, "tickplay: unknown option '--frobnicate'\n"},
        {{"--frobnicate=3", "a.song"}, "tickplay: unknown option '--frobnicate=3'\n"},
        {{"--infox", "a.song"}, "tickplay: unknown option '--infox'\n"},
        {{"-x", "a.song"}, "tickplay: unknown option '-x'\n"},
        {{"--info", "-x", "a.song"}, "tickplay: unknown option '-x'\n"},
        {{"-xV", "a.song"}, "tickplay: unknown option '-x'\n"},
        {{"--info", "-\xc3\xa9", "a.song"}, "tickplay: unknown option '-\xc3\xa9'\n"},
        {{"-\x01", "a.song"}, "tickplay: unknown option '-\x01'\n"},
        // ambiguous, naming the candidates
        {{"--d", "x", "a.song"}, "tickplay: option '--d' is ambiguous: it could be --data, "
                                 "--device or --declick\n"},
        {{"--d=x", "a.song"}, "tickplay: option '--d' is ambiguous: it could be --data, "
                              "--device or --declick\n"},
        // a missing argument
        {{"--data"}, "tickplay: option '--data' needs an argument\n"},
        {{"--dat"}, "tickplay: option '--data' needs an argument\n"},
        {{"-d"}, "tickplay: option '-d' needs an argument\n"},
        {{"--device"}, "tickplay: option '--device' needs an argument\n"},
        {{"-D"}, "tickplay: option '-D' needs an argument\n"},
        {{"--info", "--ticks"}, "tickplay: option '--ticks' needs an argument\n"},
        {{"--info", "-t"}, "tickplay: option '-t' needs an argument\n"},
        // an argument where none is taken
        {{"--info=1", "a.song"}, "tickplay: option '--info' takes no argument\n"},
        {{"--inf=1", "a.song"}, "tickplay: option '--info' takes no argument\n"},
        {{"--help=x"}, "tickplay: option '--help' takes no argument\n"},
        {{"--version="}, "tickplay: option '--version' takes no argument\n"},
        // bad counts
        {{"--ticks", "x", "a.song"}, "tickplay: invalid count 'x' for --ticks\n"},
        {{"-l0", "a.song"}, "tickplay: invalid count '0' for --loops\n"},
        {{"--jobs", "0", "a.song"}, "tickplay: invalid count '0' for --jobs\n"},
        {{"-j65", "a.song"}, "tickplay: invalid count '65' for --jobs\n"},
        // abbreviations that named one option before --help-keys and --list-devices came
        {{"--he=1"}, "tickplay: option '--help' takes no argument\n"},
        {{"--l"}, "tickplay: option '--loops' needs an argument\n"},
        {{"--l", "0", "a.song"}, "tickplay: invalid count '0' for --loops\n"},
        {{"--l=x", "a.song"}, "tickplay: invalid count 'x' for --loops\n"},
    };
    for (const Case& c : cases) {
        ProgramResult r = runTickplay(c.arguments, dir.path);
        EXPECT_EQ(r.exitStatus, 2) << c.firstLine;
        EXPECT_EQ(r.out, "");
        // Comparing the whole of standard error means that a second complaint, or one worded by
        // getopt itself, fails the case.
        EXPECT_EQ(r.err, c.firstLine + "Try 'tickplay --help'.\n");
    }
}

TEST_F(CommandLineTest, HelpAndVersionGoToStandardOutput) {
    ProgramResult help = runTickplay({"--help"});
    EXPECT_EQ(help.exitStatus, 0);
    // A search by rfind from position 0 can only match at the very start, so this tests for a
    // prefix.
    EXPECT_EQ(help.out.rfind("Usage: tickplay", 0), 0u);
    EXPECT_NE(help.out.find("--data DIR"), std::string::npos);
    EXPECT_EQ(help.err, "");
    // Both words also begin --help-keys, yet they must give the output of --help instead of being
    // refused as ambiguous.
    for (const char* abbreviation : {"--h", "--hel"}) {
        ProgramResult shortened = runTickplay({abbreviation});
        EXPECT_EQ(shortened.exitStatus, 0) << abbreviation;
        EXPECT_EQ(shortened.out, help.out) << abbreviation;
    }
    ProgramResult keys = runTickplay({"--help-keys"});
    EXPECT_EQ(keys.exitStatus, 0);
    EXPECT_NE(keys.out.find("n, p"), std::string::npos) << keys.out;
    ProgramResult version = runTickplay({"-V"});
    EXPECT_EQ(version.exitStatus, 0);
    // The version (with git describe in a checkout), the build's features, the data folder.
    EXPECT_EQ(version.out.rfind(std::string("tickplay ") + TICKPLAY_VERSION, 0), 0u) << version.out;
    // The leading newline requires the text to begin a line of its own, after the version line.
    EXPECT_NE(version.out.find("\nbuilt with: "), std::string::npos) << version.out;
    EXPECT_NE(version.out.find("; renderer: "), std::string::npos) << version.out;
    EXPECT_NE(version.out.find("\ndata folder: "), std::string::npos) << version.out;
    for (const char* abbreviation : {"--v", "--ver", "--vers"}) {  // as before --verbose came
        ProgramResult shortened = runTickplay({abbreviation});
        EXPECT_EQ(shortened.exitStatus, 0) << abbreviation;
        EXPECT_EQ(shortened.out, version.out) << abbreviation;
    }
}

TEST_F(CommandLineTest, SongThatCannotBeOpenedIsReportedWithItsPath) {
    // An empty name is reported as perror reports it: the reason alone.
    for (const char* name : {"missing.song", ""}) {
        ProgramResult r = runTickplay({"--info", name}, dir.path);
        EXPECT_EQ(r.exitStatus, 1) << name;
        // For "missing.song" this gives "missing.song: No such file or directory". For the empty
        // name *name is the terminating zero, so both the name and the colon drop out.
        EXPECT_EQ(r.err, std::string(name) + (*name ? ": " : "") + "No such file or directory\n");
        EXPECT_EQ(r.out, "");
    }
}

TEST_F(CommandLineTest, SongThatCannotBeReadIsReportedWithTheSystemsReason) {
    // A folder opens on some systems and then fails to read, on others it fails to open.
    std::filesystem::create_directory(dir.file("folder.song"));
    ProgramResult r = runTickplay({"--info", "folder.song"}, dir.path);
    EXPECT_EQ(r.exitStatus, 1);
    // Only the path in front is compared, since the reason after it depends on whether opening or
    // reading failed.
    EXPECT_EQ(r.err.rfind("folder.song: ", 0), 0u) << r.err;
    // A failed read must not be taken for a short file, whose message speaks of the header.
    EXPECT_EQ(r.err.find("header"), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
}

TEST_F(CommandLineTest, SongEndingInsideItsHeaderIsRefused) {
    SongBuilder b;
    // The limit of 100 leaves the file too short to hold a whole header. The run below has no
    // --info, so the refusal is checked on the way to playing the song.
    b.writeTo(dir.file("short.song"), 100);
    ProgramResult r = runTickplay({"short.song"}, dir.path);
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(r.err, "short.song: not a song file: it ends inside its header\n");
}

// What start-up reports when no data file is there, in start-up order: the waveform bank,
// then the drum slots' effect files (slot 0, 2, 4, 5, 6, 8).
std::string missingDataReport(const std::string& folder) {
    // The folder is put in front exactly as the caller names it, so "data" gives
    // "data/wavetable.dat: No such file or directory". Callers compare the whole text, which makes
    // the order of the names matter: fx9a comes before fx98 because slots, not names, set it.
    std::string report;
    for (const char* name : {"wavetable.dat", "fx96.pxt", "fx97.pxt", "fx9a.pxt", "fx98.pxt",
                             "fx99.pxt", "fx9b.pxt"})
        report += folder + "/" + name + ": No such file or directory\n";
    return report;
}

TEST_F(CommandLineTest, WithAnEmptyDataFolderEachMissingFileIsReportedAndTheSongStillLoads) {
    TempDir empty;
    std::filesystem::create_directory(empty.file("data"));  // else another folder is looked for
    // The program runs in the other folder, so the fixture's data is out of its reach while
    // songPath still leads to the song. Missing data files alone leave the exit status at 0.
    ProgramResult r = runTickplay({"--info", songPath}, empty.path);
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(r.err, missingDataReport("data"));
    EXPECT_NE(r.out.find("tick length: 120 ms"), std::string::npos);
}

TEST_F(CommandLineTest, DataOptionNamesAnotherFolder) {
    TempDir empty;
    // The working directory has no data folder here, so a silent start-up can only come from the
    // folder named by the option.
    ProgramResult found = runTickplay({"--data", dir.file("data"), "--info", songPath}, empty.path);
    EXPECT_EQ(found.err, "");
    // This is the reverse: the working directory does hold complete data, and the report shows
    // that a named folder replaces it, with no falling back when its files are missing.
    ProgramResult missing = runTickplay({"-d", "elsewhere", "--info", songPath}, dir.path);
    EXPECT_EQ(missing.err, missingDataReport("elsewhere"));
    // An empty name (an unset variable, say) names no folder: not the root folder's files.
    for (const char* option : {"-d", "--data"}) {
        ProgramResult unnamed = runTickplay({option, "", "--info", songPath}, dir.path);
        EXPECT_EQ(unnamed.exitStatus, 2);
        // The message names --data even when the short -d was typed, so one expected text serves
        // both spellings.
        EXPECT_EQ(unnamed.err, "tickplay: invalid folder '' for --data (. is the current one)\n"
                               "Try 'tickplay --help'.\n");
        EXPECT_EQ(unnamed.out, "");
    }
}

}  // namespace
