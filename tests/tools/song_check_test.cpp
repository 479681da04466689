// tickplay-song check and the warnings of build: each on a small text that shows it, with its
// line (or track and record in a song file), --werror, and none on the bundled songs.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/run_program.h"
#include "support/song_builder.h"
#include "support/temp_dir.h"

namespace {

ProgramResult songTool(const std::vector<std::string>& arguments,
                       const std::string& workingDirectory = TICKPLAY_SOURCE_DIR) {
    ProgramRun run;
    run.program = TICKPLAY_SONG_TOOL;
    run.arguments = arguments;
    run.workingDirectory = workingDirectory;
    return runProgram(run);
}

void writeText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// One mistake a line (the line numbers are the text's own).
const char* const Mistakes =
    "tempo 140\n"            // 1: 107.143 ms rounds to 107
    "loop 0 16\n"
    "track 0\n"
    "instrument 36\n"        // a pulse wave: partials up to the 10th are strong
    "0 A4 0 60 6\n"          // 5: length 0 in mode long
    "2 A4 2 - 13\n"          // 6: pan past 12
    "2 C5 2\n"               // 7: the same tick again
    "1 C5 1\n"               // 8: before the previous record
    "4 C8 1 - 6\n"           // 9: aliases
    "20 A4 1\n"              // 10: after the loop end
    "track 1\n"              // 11: no notes
    "instrument 3\n"
    "track 8\n"
    "instrument 3\n"         // an empty drum slot
    "0 natural 0 20 6\n"     // 15
    "track 9\n"
    "instrument kick\n"
    "0 natural 0 254 6\n";   // 18: far past full scale

struct Expected {
    std::string place, phrase;
};

void expectWarnings(const std::string& err, const std::string& path,
                    const std::vector<Expected>& expected, const char* kind = "warning") {
    std::vector<std::string> lines = linesOf(err);
    ASSERT_EQ(lines.size(), expected.size()) << err;
    for (size_t i = 0; i < lines.size(); ++i) {
        std::string prefix = path + expected[i].place + ": " + kind + ": ";
        EXPECT_EQ(lines[i].compare(0, prefix.size(), prefix), 0) << lines[i] << "\nwanted " << prefix;
        EXPECT_NE(lines[i].find(expected[i].phrase), std::string::npos)
            << lines[i] << "\nwanted " << expected[i].phrase;
    }
}

TEST(SongCheck, EveryWarningOnTheLineThatShowsIt) {
    TempDir dir;
    std::string text = dir.file("mistakes.txt");
    writeText(text, Mistakes);
    const std::vector<Expected> perLine = {
        {":1", "tempo 140 at 4 ticks a beat is 107.143 ms a tick; 107 ms drifts 80 ms a minute"},
        {":5", "a note of length 0 in mode long is silent"},
        {":6", "pan 13 is past 12"},
        {":7", "tick 2 already has a record on this track (line 6): this one is never played"},
        {":8", "tick 1 comes before the previous record's (2)"},
        {":9", "key C8 of waveform 36 aliases: the resampler folds its harmonics past 24000 Hz "
               "back to -13 dBc, within 40 dB of the note"},
        {":10", "tick 20 is never played: ticks 0 to 15 play, then 0 to 15 again and again"},
        {":11", "track 1 has no notes"},
        {":15", "instrument 3 is drum slot 3, which is empty: this note is silent"},
        {":18", "pass full scale from tick 0: the mix reaches 4.54"},
    };
    ProgramResult checked = songTool({"check", text});
    EXPECT_EQ(checked.exitStatus, 0);
    EXPECT_EQ(checked.out, "");
    expectWarnings(checked.err, text, perLine);
    EXPECT_NE(checked.err.find("here up to key E5"), std::string::npos);

    // build says the same and writes the song; check on the song names tracks and records
    // (the tempo is gone: a song file holds only the tick length).
    ProgramResult built = songTool({"build", text, "-o", dir.file("mistakes.song")});
    EXPECT_EQ(built.exitStatus, 0);
    EXPECT_EQ(built.err, checked.err);
    ProgramResult song = songTool({"check", dir.file("mistakes.song")});
    EXPECT_EQ(song.exitStatus, 0);
    expectWarnings(song.err, dir.file("mistakes.song"),
                   {{": track 0, record 1", "length 0"}, {": track 0, record 2", "pan 13"},
                    {": track 0, record 3", "already has a record on this track (record 2)"},
                    {": track 0, record 4", "comes before"}, {": track 0, record 5", "key C8"},
                    {": track 0, record 6", "never played"}, {": track 1", "no notes"},
                    {": track 8, record 1", "empty"}, {": track 9, record 1", "full scale"}});

    // --werror: the same lines as errors, status 1, and build writes nothing.
    ProgramResult strict = songTool({"check", "--werror", text});
    EXPECT_EQ(strict.exitStatus, 1);
    expectWarnings(strict.err, text, perLine, "error");
    ProgramResult strictBuild = songTool({"build", text, "--werror", "-o", dir.file("strict.song")});
    EXPECT_EQ(strictBuild.exitStatus, 1);
    EXPECT_FALSE(std::filesystem::exists(dir.file("strict.song")));
}

TEST(SongCheck, WithoutTheDataOnlyTheWarningsThatNeedNoInstruments) {
    TempDir dir;
    std::string text = dir.file("mistakes.txt");
    writeText(text, Mistakes);
    ProgramResult r = songTool({"check", "-d", "kit", text}, dir.path);
    EXPECT_EQ(r.exitStatus, 0);
    std::vector<std::string> lines = linesOf(r.err);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "tickplay-song: kit/wavetable.dat: No such file or directory: no warnings on "
                        "levels or aliasing, and the drum slots are taken as the bundled kit's (-d "
                        "DIR names the data folder)");
    EXPECT_EQ(r.err.find("key C8"), std::string::npos);
    EXPECT_EQ(r.err.find("full scale"), std::string::npos);
    EXPECT_NE(r.err.find("drum slot 3, which is empty"), std::string::npos) << "a slot without a file";
    // From a folder without data the build folder's program finds the source tree's, as the
    // player does; build says nothing of a missing data folder.
    ProgramResult found = songTool({"check", text}, dir.path);
    EXPECT_EQ(found.err.find("tickplay-song: "), std::string::npos) << found.err;
    EXPECT_NE(found.err.find("key C8"), std::string::npos) << found.err;
    ProgramResult built = songTool({"build", "-d", "kit", text, "-o", dir.file("x.song")}, dir.path);
    EXPECT_EQ(built.exitStatus, 0);
    EXPECT_EQ(built.err.find("kit/"), std::string::npos);
}

// More than 2 s in which the mix is silent, in a pass or in the loop, also across the jump
// back: said once, on the loop line. A sine on track 0; a tick alone is named as one, and a
// loop silent from the top of one pass to the end of the next as the whole loop.
TEST(SongCheck, SilenceOfMoreThanTwoSecondsInAPassOrTheLoop) {
    TempDir dir;
    struct Case {
        std::string wait, loop, notes;
        std::string expected;  // "" for no warning at all; else the lines after the path
    } cases[] = {
        {"100", "0 21", "0 A4 2 100 6", ""},  // 1.9 s after the note, then it again
        {"100", "0 23", "0 A4 2 100 6",
         ":2: warning: ticks 2 to 22 hold nothing but silence for 2.1 s (the loop is 0 to 23)"},
        {"100", "0 24", "12 A4 1 100 6",  // 1.1 s before the jump back, 1.2 s after it
         ":2: warning: ticks 13 to 23 and, after the jump back, 0 to 11 hold nothing but silence "
         "for 2.3 s (the loop is 0 to 24)"},
        {"100", "8 1088", "0 A4 4 100 6\n+4 E4 4",  // a loop end far past the last note
         ":2: warning: the whole loop, ticks 8 to 1087, holds nothing but silence: 216.0 s in "
         "two passes (the loop is 8 to 1088)"},
        {"100", "0 -1", "0 A4 2 100 6\n40 A4 1", ":2: warning: ticks 2 to 39 hold nothing but silence "
         "for 3.8 s (the loop is 0 to -1)"},  // no loop: silence before the last note
        {"2500", "0 3", "0 A4 1 100 6\n2 A4 1", ":2: warning: tick 1 holds nothing but silence for "
         "2.5 s (the loop is 0 to 3)"},
        {"1500", "0 3", "1 A4 1 100 6", ":2: warning: tick 2 and, after the jump back, "
         "tick 0 hold nothing but silence for 3.0 s (the loop is 0 to 3)"},
        {"1500", "1 2", "0 A4 1 100 6", ":2: warning: the whole loop, tick 1, holds nothing but "
         "silence: 3.0 s in two passes (the loop is 1 to 2)"},
        // The loop end at 0: play starts at the loop start, tick -1, and stays there.
        {"1500", "-1 0", "0 A4 1 100 6", ":2: warning: the whole loop, tick -1, holds nothing but "
         "silence: 3.0 s in two passes (the loop is -1 to 0)\n"
         ":5: warning: tick 0 is never played: play starts at the loop start: tick -1 again and again"},
    };
    for (const Case& c : cases) {
        writeText(dir.file("t.txt"), "wait " + c.wait + "\nloop " + c.loop +
                                         "\ntrack 0\ninstrument 0\n" + c.notes + "\n");
        ProgramResult r = songTool({"check", dir.file("t.txt")});
        EXPECT_EQ(r.exitStatus, 0);
        std::string expected;
        for (size_t at = 0; at < c.expected.size();) {
            size_t end = c.expected.find('\n', at);
            if (end == std::string::npos) end = c.expected.size();
            expected += dir.file("t.txt") + c.expected.substr(at, end - at) + "\n";
            at = end + 1;
        }
        EXPECT_EQ(r.err, expected) << c.loop;
    }
}

// A loop that never comes back, a negative loop end and a loud mix that only adds up
// across tracks: the tick rules and the mixed level.
TEST(SongCheck, PlayedTicksAndLevelsFollowTheLoop) {
    TempDir dir;
    struct Case {
        std::string text;
        std::string expected;  // "" for no warning at all
    };
    const std::string tone = "track 0\ninstrument 0\n";
    const Case cases[] = {
        {"wait 50\nloop 10 4\n" + tone + "0 A4 1 50 6\n6 A4 1\n12 A4 1\n", ":6: warning: tick 6 is never "
         "played: ticks 0 to 3 play, then from 10 on"},
        {"wait 50\nloop 0 -1\n" + tone + "-3 A4 1 50 6\n30 A4 1\n", ":5: warning: tick -3 is never "
         "played: play counts up from tick 0 and never loops (the loop end is negative)"},
        {"wait 50\nloop -2 0\n" + tone + "-2 A4 1 50 6\n0 A4 1\n", ":6: warning: tick 0 is never "
         "played: play starts at the loop start: -2 to -1 again and again"},
        {"wait 50\nloop 0 8\n" + tone + "0 A4 4 220 6\n", ""},  // one sine near 0.63
    };
    for (const Case& c : cases) {
        writeText(dir.file("t.txt"), c.text);
        ProgramResult r = songTool({"check", dir.file("t.txt")});
        EXPECT_EQ(r.exitStatus, 0);
        EXPECT_EQ(r.err, c.expected.empty() ? "" : dir.file("t.txt") + c.expected + "\n") << c.text;
    }
    // Sines in unison at volume 100 peak near 0.29 each: three stay below 1.0, four pass it.
    std::string loud = "wait 50\nloop 0 8\n", quiet = loud;
    for (int t = 0; t < 4; ++t) {
        std::string block = "track " + std::to_string(t) + "\ninstrument 0\n0 A4 4 100 6\n";
        loud += block;
        if (t < 3) quiet += block;
    }
    writeText(dir.file("loud.txt"), loud);
    writeText(dir.file("quiet.txt"), quiet);
    EXPECT_EQ(songTool({"check", dir.file("quiet.txt")}).err, "");
    ProgramResult r = songTool({"check", dir.file("loud.txt")});
    EXPECT_NE(r.err.find(dir.file("loud.txt") + ":14: warning: the tracks sounding together pass full "
                         "scale from tick 0"),
              std::string::npos)
        << r.err;
}

// The tuning song is clean; the demo's only warning is its lead's B5 on a pulse wave, whose
// aliases the default resampler brings to 30 dB below the note.
TEST(SongCheck, TheBundledSongsWarnOnlyOfTheLeadsHighNote) {
    const std::string lead = "key B5 of waveform 36 aliases: the resampler folds its harmonics past "
                             "24000 Hz back to -30 dBc, within 40 dB of the note (here up to key "
                             "E5; --quality high renders it clean)\n";
    struct Case {
        const char* name;
        std::string err;
    } cases[] = {
        {"songs/demo.txt", "songs/demo.txt:358: warning: " + lead},
        {"songs/demo.song", "songs/demo.song: track 4, record 74: warning: " + lead},
        {"songs/tuning.txt", ""},
        {"songs/tuning.song", ""},
    };
    for (const Case& c : cases) {
        ProgramResult r = songTool({"check", c.name});
        EXPECT_EQ(r.exitStatus, 0) << c.name;
        EXPECT_EQ(r.err, c.err) << c.name;
    }
}

}  // namespace
