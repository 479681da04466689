// The player reads a song in either form: a text is built in memory as the song tool builds
// it and plays the same bytes as its binary song; a text with an error stops the program
// before the output opens; everything else is read as binary, as before.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "song/song_source.h"
#include "song/song_text.h"
#include "support/run_program.h"
#include "support/song_builder.h"
#include "support/temp_dir.h"

namespace {

void writeText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// The text form of a binary song, as `tickplay-song text` prints it.
std::string textOf(const std::vector<uint8_t>& bytes) {
    SongImage image;
    std::string error;
    EXPECT_TRUE(parseSongBytes(bytes, image, error)) << error;
    return songText(image);
}

ProgramResult render(const std::string& song, const std::string& limit) {
    return runTickplay({"--output", "-", limit == "loop" ? "--loops" : "--ticks",
                        limit == "loop" ? "1" : limit, song},
                       TICKPLAY_SOURCE_DIR);
}

// A song of values the player takes as they come: keys up to 254 (and 255, no change), pans
// past 12, a repeated position (the first record stays), records out of order, a negative
// loop start, every note mode and the bytes the player never reads.
SongBuilder oddValues() {
    SongBuilder b;
    b.leadingBytes = {1, 2, 3, 4, 5, 6};
    b.gapBytes = {7, 8};
    b.wait(20).loop(static_cast<uint32_t>(-3), 30);
    b.track(0).instrument(199).fineTune(65535).note(0, 254, 3, 254, 13)
        .note(0, 10, 9, 100, 6).note(5, 255, 0, 30, 200).note(2, 200, 2, 255, 12);
    b.track(3).instrument(58).noteMode(7).note(1, 0, 0, 120, 0).note(9, 120, 1, 255, 255);
    b.track(7).noteMode(255).note(static_cast<uint32_t>(-2), 46, 5, 90, 6).note(4, 47, 1);
    b.track(9).instrument(14).note(0, 254, 1, 20, 6).note(3, 65, 0, 240, 20);  // slot 2
    b.track(15).instrument(8).note(1, 1, 1, 30, 3).note(6, 130, 1, 30, 9);
    b.trailingBytes = {0, 0, 9};
    return b;
}

TEST(SongForms, ATextPlaysTheSameBytesAsItsBinarySong) {
    TempDir dir;
    writeText(dir.file("odd.txt"), textOf(oddValues().bytes()));
    std::string oddSong = oddValues().writeTo(dir.file("odd.song"));
    struct Case {
        std::string text, song, limit;
    };
    const Case cases[] = {
        {sourcePath("songs/demo.txt"), sourcePath("songs/demo.song"), "loop"},
        {sourcePath("songs/tuning.txt"), sourcePath("songs/tuning.song"), "loop"},
        {dir.file("odd.txt"), oddSong, "80"},
    };
    for (const Case& c : cases) {
        ProgramResult fromText = render(c.text, c.limit);
        ProgramResult fromSong = render(c.song, c.limit);
        ASSERT_EQ(fromText.exitStatus, 0) << c.text << ": " << fromText.err.substr(0, 300);
        ASSERT_EQ(fromSong.exitStatus, 0) << c.song;
        EXPECT_GT(fromSong.out.size(), 0u);
        EXPECT_TRUE(fromText.out == fromSong.out) << c.text;
        EXPECT_EQ(fromText.err, fromSong.err) << c.text;
    }
}

TEST(SongForms, ATextWithAnErrorEndsTheProgramBeforeTheOutputOpens) {
    TempDir dir;
    struct Case {
        std::string text, message;
    };
    const Case cases[] = {
        {"wait 100\nloop 0 4\ntrack 1\n0 A4 1 300\n", ":4: volume 300 is out of range (0 to 255)"},
        {"# no tick length\nloop 0 4\n", ": no 'wait' or 'tempo' line: the tick length must be given"},
        {"track 0\n0 A4 1\nwait 5\n", ":3: 'wait' belongs before the first track"},
    };
#ifdef TICKPLAY_HAVE_SNDFILE
    const std::string output = dir.file("out.wav");
#else
    const std::string output = "-";  // the one kind this build writes: nothing may reach it
#endif
    for (const Case& c : cases) {
        writeText(dir.file("bad.txt"), c.text);
        ProgramResult r = runTickplay({"--output", output, dir.file("bad.txt")}, TICKPLAY_SOURCE_DIR);
        EXPECT_EQ(r.exitStatus, 1);
        EXPECT_EQ(r.err, dir.file("bad.txt") + c.message + "\n");
        EXPECT_EQ(r.out, "");
        EXPECT_FALSE(std::filesystem::exists(dir.file("out.wav"))) << c.text;
    }
}

TEST(SongForms, OnlyAFileWithoutNulWhoseFirstWordIsADirectiveIsText) {
    struct Case {
        std::string bytes;
        bool text;
    };
    const Case cases[] = {
        {"wait 1\nloop 0 0\n", true},
        {"\n  # a comment, then blanks\r\n\t\ttrack 3\n", true},
        {"#\n#wait 1\nloop 0 0", true},
        {"instrument 4", true},  // not a song, but its error is worth a line number
        {"\xEF\xBB\xBFwait 1\nloop 0 0\n", true},  // a byte order mark first
        {"\xEF\xBB\xBF# a comment\nwait 1\n", true},
        {"\xEF\xBB\xBF", false},
        {"\xEF\xBBwait 1\n", false},
        {"#wait 1\n", false},
        {"", false},
        {"   \n\n", false},
        {"# a README\n\ntickplay plays songs\nwait 1\n", false},
        {"waiting 1\n", false},
        {std::string("wait 1\nloop 0 0\n\0", 17), false},
        {std::string("\0\0\0\0\0\0\x7d\0", 8), false},
    };
    for (const Case& c : cases) EXPECT_EQ(looksLikeSongText(c.bytes), c.text) << c.bytes;
}

// A file that is no text is read as binary exactly as before: its header ends early here.
TEST(SongForms, AnythingElseIsReadAsBinary) {
    TempDir dir;
    writeText(dir.file("notes.txt"), "these are no song\nwait 1\n");
    ProgramResult r = runTickplay({"--info", dir.file("notes.txt")}, TICKPLAY_SOURCE_DIR);
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(r.err, dir.file("notes.txt") + ": not a song file: it ends inside its header\n");
}

// Both readers (at start-up and on a reload) give a text's names, and a binary song its file
// name as the title and no other names, also after a named song was loaded into the same value.
TEST(SongForms, NamesComeFromTheTextAndABinarySongIsTitledByItsFileName) {
    TempDir dir;
    writeText(dir.file("named.txt"),
              "title Night Drive\nartist Someone\ncomment ok\nwait 1\nloop 0 0\ntrack 4 pad\n");
    SongBuilder b;
    b.wait(1).loop(0, 0);
    b.writeTo(dir.file("plain.tune.song"));
    for (bool reload : {false, true}) {
        auto read = [&](const std::string& path, Song& song) {
            std::string problem;
            return reload ? readSongFile(path.c_str(), song, problem) : loadSongFile(song, path.c_str());
        };
        Song song{};
        ASSERT_TRUE(read(dir.file("named.txt"), song));
        EXPECT_EQ(song.title, "Night Drive");
        EXPECT_EQ(song.artist, "Someone");
        EXPECT_EQ(song.comment, "ok");
        EXPECT_EQ(song.trackNames[4], "pad");
        ASSERT_TRUE(read(dir.file("plain.tune.song"), song));
        EXPECT_EQ(song.title, "plain.tune");
        EXPECT_EQ(song.artist, "");
        EXPECT_EQ(song.comment, "");
        EXPECT_EQ(song.trackNames[4], "");
    }
    for (auto [path, title] : {std::pair{"a/b/demo.song", "demo"}, {"demo", "demo"},
                               {".hidden", ".hidden"}, {"dir.x/tune", "tune"}, {"a.b.c", "a.b"}})
        EXPECT_EQ(titleFromPath(path), title) << path;
}

}  // namespace
