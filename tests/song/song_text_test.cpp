/*
 * Checks the text form of a song against its binary form, in both directions. Most tests parse a
 * text into a SongImage, turn that into bytes and compare them with the bytes of the same song
 * made by SongBuilder, which does not go through the text parser. Others start from bytes, print
 * the image as text and look for exact lines, or parse that text again and expect the first bytes
 * back. The rest feed in broken texts and shortened files and check which line or place the error
 * names.
 */
#include "song/song_text.h"

#include <gtest/gtest.h>

#include <random>

#include "support/song_builder.h"

namespace {

// Parses a text and gives the bytes of its song. EXPECT is used because ASSERT can only return
// from a void function; after a failed parse the caller therefore still gets bytes, made from
// whatever the image holds by then.
std::vector<uint8_t> buildText(const std::string& text) {
    SongImage image;
    TextError error;
    EXPECT_TRUE(parseSongText(text, image, error)) << "line " << error.line << ": " << error.message;
    return songBytes(image);
}

// Keys count semitones up from B0, which is 0. B4 is four octaves higher at 48, so A4, two
// semitones lower, is 46. The highest key is 254, C#22, because 255 in a record means no change.
TEST(SongTextKeys, NamesAndNumbersMeetAtA4Is46) {
    struct Case {
        int key;
        const char* name;
    };
    for (Case c : {Case{46, "A4"}, {37, "C4"}, {47, "A#4"}, {0, "B0"}, {1, "C1"}, {58, "A5"},
                   {254, "C#22"}}) {
        EXPECT_EQ(keyName(c.key), c.name);
        EXPECT_EQ(keyFromName(c.name), c.key) << c.name;
    }
    // Flats, lower-case letters and enharmonic spellings are read; nothing outside 0-254.
    struct Spelling {
        const char* name;
        int key;
    };
    // The range is judged on the resulting number, not on the octave written: Cb1 is 1 - 1 = 0 and
    // is accepted, while C0 would be -11 and D22 would be 255, so both give -1.
    for (Spelling s : {Spelling{"Bb4", 47}, {"a4", 46}, {"Cb1", 0}, {"B#0", 1}, {"Db4", 38},
                       {"C0", -1}, {"D22", -1}, {"H4", -1}, {"A", -1}, {"A#", -1}, {"A4x", -1},
                       {"A444", -1}, {"#4", -1}})
        EXPECT_EQ(keyFromName(s.name), s.key) << s.name;
}

TEST(SongText, ReadsTheFormPeopleWrite) {
    const std::string text =
        "# a comment line\n"
        "wait 125   # trailing comment\n"
        "loop 4 -1\n"
        "trailing 01 fe\n"
        "\n"
        "track 9\n"  // tracks in any order
        "  fine-tune 65535\n"
        "  mode 7\n"
        "  4294967295 65 1 10 6\n"
        "track 2\n"
        "  instrument 40\n"
        "  mode short\n"
        "  0  C#4 4 200 6   # '#' inside a note name is no comment\n"
        "  +4 E4  2\n"        // volume and pan left out: no change
        "  +0 -   - 120 -\n"  // a repeated position is kept
        "  -5 46  0 0 12\n";
    // The text opens track 9 before track 2 and the builder does the reverse, yet the bytes must
    // match: the order of track blocks in the text has no effect on the file.
    SongBuilder b;
    b.wait(125).loop(4, 0xFFFFFFFFu);
    b.trailingBytes = {0x01, 0xFE};
    // Only a leading + makes a tick relative: +4 after tick 0 gives 4, and +0 stays at 4. The -5
    // is a position of its own, stored modulo 2^32 as 4294967291, just as the loop end -1 is
    // stored as 0xFFFFFFFF.
    b.track(2).instrument(40).shortNotes()
        .note(0, 38, 4, 200, 6).note(4, 41, 2).note(4, 255, 255, 120, 255)
        .note(static_cast<uint32_t>(-5), 46, 0, 0, 12);
    b.track(9).fineTune(65535).noteMode(7).note(0xFFFFFFFFu, 65, 1, 10, 6);
    EXPECT_EQ(buildText(text), b.bytes());
}

// tempo gives the tick length rounded to whole milliseconds; drum names and natural keys are
// the numbers they stand for.
TEST(SongText, TempoDrumNamesAndNaturalKeysAreTheirNumbers) {
    struct Tempo {
        const char* line;
        uint16_t wait;
    };
    // The tick length is 60000 / (beats a minute * ticks a beat), with 4 ticks a beat when none
    // are given. So 140 gives 60000 / 560 = 107.14, rounded to 107, and 0.92 at 1 tick gives
    // 65217, close to the 16-bit limit.
    for (Tempo t : {Tempo{"tempo 120", 125}, {"tempo 120 4", 125}, {"tempo 140", 107},
                    {"tempo 92.5 2", 324}, {"tempo 60 1", 1000}, {"tempo 0.92 1", 65217}}) {
        SongImage image;
        TextError error;
        // The loop line is there because a text without one is refused, whatever its tempo line
        // says.
        ASSERT_TRUE(parseSongText(std::string(t.line) + "\nloop 0 0\n", image, error))
            << t.line << ": " << error.message;
        EXPECT_EQ(image.wait, t.wait) << t.line;
    }
    SongBuilder b;
    b.wait(125).loop(0, 64);
    // The natural key is 65, so natural+15 is 80, natural-13 is 52 and natural-65 is 0, the lowest
    // key. The ticks 4, 8 and 9 are the running sum of the offsets +4, +4 and +1.
    b.track(8).instrument(0).note(0, 65, 0, 12, 6).note(4, 80, 0).note(8, 52, 0).note(9, 0, 0);
    b.track(10).instrument(8).note(0, 255, 0, 9, 3);
    b.track(11).instrument(6);
    b.track(12).instrument(5);
    b.track(13).instrument(4);
    // A drum track takes note names too: A4 is key 46 here as on a melodic track.
    b.track(15).instrument(2).note(0, 46, 0);
    EXPECT_EQ(buildText("tempo 120\nloop 0 64\n"
                        "track 8\ninstrument kick\n0 natural 0 12 6\n+4 natural+15 0\n"
                        "+4 natural-13 0\n+1 natural-65 0\n"
                        "track 10\ninstrument cowbell\n0 - 0 9 3\n"
                        "track 11\ninstrument open-hat\ntrack 12\ninstrument closed-hat\n"
                        "track 13\ninstrument tom\ntrack 15\ninstrument snare\n0 A4 0\n"),
              b.bytes());
}

TEST(SongText, IgnoredHeaderBytesGoToOffsetsZeroToFiveAndEightToNine) {
    std::vector<uint8_t> bytes =
        buildText("ignored 01 02 03 04 05 06 a7 B8\nwait 1\nloop 0 0\n");
    // Stops here if the bytes are shorter than the 114-byte header, since the next check reads the
    // first ten of them.
    ASSERT_GE(bytes.size(), 114u);
    // The eight values are split around the tick length, which sits at offsets 6 and 7 with its
    // low byte first: wait 1 appears as 1, 0 between the 6 and the A7.
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 10),
              (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 1, 0, 0xA7, 0xB8}));
}

TEST(SongText, PrintsNoteNamesOnMelodicTracksAndNaturalKeysAndDrumNamesOnDrumTracks) {
    SongBuilder b;
    b.wait(100).loop(0, 16);
    b.track(0).instrument(3).note(0, 46, 4, 200, 6).note(2, 255, 0, 90, 255);
    // Each key is printed as its distance from 65: 46 becomes natural-19, 254 becomes natural+189
    // and 0 becomes natural-65.
    b.track(8).instrument(5).note(0, 46, 1, 20, 255).note(1, 65, 0).note(2, 254, 0).note(3, 0, 0);
    b.track(9).instrument(17).note(0, 65, 0);  // slot 5 too, but only 0-11 get a name
    SongImage image;
    std::string error;
    // The image is read from bytes, so the text printed below is that of a song as it comes from a
    // file, with no names in it.
    ASSERT_TRUE(parseSongBytes(b.bytes(), image, error)) << error;
    std::string text = songText(image);
    EXPECT_NE(text.find("track 0  # melodic\ninstrument 3\nfine-tune 0\nmode long\n"), std::string::npos) << text;
    EXPECT_NE(text.find("          0     A4    4  200    6\n"), std::string::npos) << text;
    EXPECT_NE(text.find("          2      -    0   90    -\n"), std::string::npos) << text;
    EXPECT_NE(text.find("track 8  # drums\ninstrument closed-hat\n"), std::string::npos) << text;
    // A key too wide for its column pushes the rest of the line to the right instead of being cut;
    // one blank still parts the values.
    EXPECT_NE(text.find("          0 natural-19    1   20    -\n"), std::string::npos) << text;
    EXPECT_NE(text.find("          1 natural    0    -    -\n"), std::string::npos) << text;
    EXPECT_NE(text.find("          2 natural+189    0    -    -\n"), std::string::npos) << text;
    EXPECT_NE(text.find("          3 natural-65    0    -    -\n"), std::string::npos) << text;
    EXPECT_NE(text.find("track 9  # drums\ninstrument 17\n"), std::string::npos) << text;
    // This search would also find tracks 10 to 15, which are just as untouched in this song.
    EXPECT_EQ(text.find("track 1"), std::string::npos) << "an all-default track is left out";
    EXPECT_EQ(text.find("ignored"), std::string::npos) << "zero ignored bytes are left out";
}

// Names are text only: they never reach the song file, and a name that would not read back
// as it is (a '#' word, blanks at its ends, a leading quote, a line break) is written quoted.
TEST(SongTextNames, TitleArtistCommentAndTrackNamesReadAndWriteBack) {
    // An unquoted name keeps the blanks between its words but loses those at its ends. The quoted
    // artist holds escaped quotes and a # that starts no comment, and the carriage return before a
    // line break is not part of the name.
    const std::string text =
        "title   Tick Tock   Lanterns   # the comment is no part of it\n"
        "artist \"A \\\"quoted\\\" #1\"\n"
        "comment made for tests\r\n"
        "wait 100\nloop 0 8\n"
        "track 2 lead: square#2\n"
        "track 9 \"  \"   # a name of blanks only\n";
    SongImage image;
    TextError error;
    ASSERT_TRUE(parseSongText(text, image, error)) << error.line << ": " << error.message;
    EXPECT_EQ(image.title, "Tick Tock   Lanterns");
    EXPECT_EQ(image.artist, "A \"quoted\" #1");
    EXPECT_EQ(image.comment, "made for tests");
    EXPECT_EQ(image.tracks[2].name, "lead: square#2");  // '#' inside a word is no comment
    EXPECT_EQ(image.tracks[9].name, "  ");
    EXPECT_EQ(image.tracks[0].name, "");
    // The text on the right has neither names nor track blocks, so this also shows that a track
    // block holding only a name adds nothing to the bytes.
    EXPECT_EQ(songBytes(image), buildText("wait 100\nloop 0 8\n"));

    const char* names[] = {"plain", "two  spaces", " leading", "trailing ", "\"quoted\"",
                           "#first", "a #word", "back\\slash \"", "line\nbreak\r", "ünï"};
    for (const char* name : names) {
        SongImage named;
        named.wait = 1;
        // One value goes through all four places, because a name on a track line follows a number
        // and is written by a different line than the title.
        named.title = named.artist = named.comment = named.tracks[15].name = name;
        std::string written = songText(named);
        SongImage again;
        ASSERT_TRUE(parseSongText(written, again, error)) << written << error.message;
        EXPECT_EQ(again.title, name) << written;
        EXPECT_EQ(again.artist, name) << written;
        EXPECT_EQ(again.comment, name) << written;
        EXPECT_EQ(again.tracks[15].name, name) << written;
        // Printing what was read must give the same text again, so the choice between quoted and
        // plain is stable as well as readable.
        EXPECT_EQ(songText(again), written);
    }
    SongImage plain;
    plain.title = "Song";
    plain.tracks[3].name = "bass";
    std::string written = songText(plain);
    // With a start position of 0, rfind can match only at the very beginning. The tick length
    // follows the title directly, so the empty artist and comment have no lines.
    EXPECT_EQ(written.rfind("title Song\nwait 0", 0), 0u) << written;
    // The name alone is enough to have the track written, although it has no notes and all its
    // settings are the defaults.
    EXPECT_NE(written.find("\ntrack 3 bass  # melodic\n"), std::string::npos) << written;
}

// Random songs of every kind the file allows: odd header bytes, negative and huge positions,
// repeated positions, 255 everywhere, any note-mode byte, bytes after the last block.
SongBuilder randomSong(std::mt19937& rng) {
    // Gives 0 to n - 1, so n must not be 0. It draws from the caller's generator, so each song
    // continues the sequence where the last one stopped.
    auto pick = [&rng](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
    SongBuilder b;
    for (auto& byte : b.leadingBytes) byte = static_cast<uint8_t>(pick(4) == 0 ? rng() : 0);
    for (auto& byte : b.gapBytes) byte = static_cast<uint8_t>(pick(4) == 0 ? rng() : 0);
    // One time in three the value covers the full 16 bits; otherwise it is below 300, as in
    // ordinary songs. The loop points mix small and arbitrary values in the same way.
    b.wait(static_cast<uint16_t>(pick(3) == 0 ? rng() : pick(300)));
    b.loop(pick(2) ? pick(500) : static_cast<uint32_t>(rng()), pick(2) ? pick(1000) : static_cast<uint32_t>(rng()));
    for (int t = 0; t < 16; ++t) {
        // About a quarter of the tracks stay untouched, so that the text has blocks to leave out
        // and the reader has gaps to fill with defaults.
        if (pick(4) == 0) continue;
        TrackBuilder& track = b.track(t);
        track.fineTune(static_cast<uint16_t>(pick(3) == 0 ? rng() : 0));
        track.instrument(static_cast<uint8_t>(rng()));
        const uint8_t modes[] = {0, 1, 2, 255, static_cast<uint8_t>(rng())};
        track.noteMode(modes[pick(5)]);
        uint32_t tick = pick(2) ? 0 : static_cast<uint32_t>(rng());
        // The count runs from 0 to 49. At 0 the track has settings but no notes, and its settings
        // must still survive the way through the text.
        for (uint32_t i = 0, n = pick(50); i < n; ++i) {
            switch (pick(6)) {
                case 0: tick = static_cast<uint32_t>(rng()); break;  // anywhere, negative too
                case 1: break;                                       // the same position again
                // Small steps forward, 0 included. The unsigned tick wraps past 2^32 - 1 to 0,
                // which is valid here because positions need not be in order.
                default: tick += pick(8);
            }
            // The value 255 is made frequent because it means no change and is printed as a dash,
            // a path that evenly spread bytes would take only once in 256.
            auto byte = [&] { return static_cast<uint8_t>(pick(5) == 0 ? 255 : rng()); };
            track.note(tick, byte(), byte(), byte(), byte());
        }
    }
    // One byte value fills the whole tail. Its length may be 0, which is the same as having no
    // tail.
    if (pick(5) == 0) b.trailingBytes.resize(pick(40), static_cast<uint8_t>(rng()));
    return b;
}

TEST(SongText, TextThenBuildGivesBackEverySongByteForByte) {
    // The fixed seed makes a failure repeatable with the same build: the song number in the
    // message finds the same song again.
    std::mt19937 rng(20261222);
    for (int i = 0; i < 400; ++i) {
        std::vector<uint8_t> bytes = randomSong(rng).bytes();
        SongImage image;
        std::string error;
        ASSERT_TRUE(parseSongBytes(bytes, image, error)) << "song " << i << ": " << error;
        std::string text = songText(image);
        SongImage again;
        TextError textError;
        ASSERT_TRUE(parseSongText(text, again, textError))
            << "song " << i << " line " << textError.line << ": " << textError.message << "\n" << text;
        // Comparing bytes covers header, settings, records and tail at once. ASSERT ends the test
        // at the first song that differs, so only that song's text is printed.
        ASSERT_EQ(songBytes(again), bytes) << "song " << i << "\n" << text;
    }
}

TEST(SongText, BadTextNamesTheLineAndTheProblem) {
    const std::string head = "wait 100\nloop 0 8\ntrack 0\n";  // lines 1-3
    struct Case {
        std::string text;
        // Counted from 1. The value 0 is for errors that belong to no single line, such as a wait
        // or loop line that never came.
        int line;
        std::string message;
    };
    // Many numbers lie one step past a limit: 4294967296 for a tick, -2147483649 below zero,
    // natural+191 for a drum key (65 + 191 = 256). In the quoting cases, 59 letters and a two-byte
    // character make 61 bytes, so the character is dropped whole; 58 letters and the same
    // character make 60 and stay. A tempo of 0.1 at 4 ticks gives 60000 / 0.4 = 150000 ms.
    const Case cases[] = {
        {head + "0 H4 1\n", 4, "key 'H4' is neither a note name"},
        // A piece of the text is quoted up to 60 bytes, never cutting a character in two.
        {"wait " + std::string(100000, '9') + "\n", 1,
         "tick length " + std::string(60, '9') + "... is out of range (0 to 65535)"},
        {head + std::string(59, 'x') + "\xC3\xA9" + std::string(100, 'y') + " 1\n", 4,
         "unknown word '" + std::string(59, 'x') + "...'"},
        {head + std::string(58, 'x') + "\xC3\xA9" + " 1\n", 4,
         "unknown word '" + std::string(58, 'x') + "\xC3\xA9'"},
        {head + "0 A4 256\n", 4, "length 256 is out of range (0 to 255)"},
        {head + "0 A4 1 2 3 4\n", 4, "a note record is: tick key length [volume [pan]], not 6 values"},
        {head + "0 A4\n", 4, "not 2 values"},
        {head + "x1 A4 1\n", 4, "unknown word 'x1'"},
        {head + "4294967296 A4 1\n", 4, "tick 4294967296 is out of range"},
        {head + "-2147483649 A4 1\n", 4, "out of range"},
        {head + "+-3 A4 1\n", 4, "tick offset '+-3' is not + and a number"},
        {head + "0 A4 1 v\n", 4, "volume 'v' is not a number"},
        {head + "instrument 256\n", 4, "instrument 256 is out of range (0 to 255)"},
        {head + "instrument 1\ninstrument 2\n", 5, "'instrument' is given twice in this track"},
        {head + "mode sometimes\n", 4, "note mode 'sometimes' is not long, short or a number"},
        {head + "fine-tune 65536\n", 4, "fine tune 65536 is out of range"},
        {head + "wait 5\n", 4, "'wait' belongs before the first track"},
        {head + "track 0\n", 4, "track 0 is given twice"},
        {head + "track 16\n", 4, "track 16 is out of range (0 to 15)"},
        {"wait 100\nwait 100\n", 2, "the tick length is given twice (line 1)"},
        {"tempo 120\nwait 100\n", 2, "the tick length is given twice (line 1)"},
        {"tempo 0\n", 1, "beats a minute must be above 0"},
        {"tempo 1e3\n", 1, "beats a minute '1e3' is not a number such as 120 or 92.5"},
        {"tempo 1.2.3\n", 1, "is not a number"},
        {"tempo -120\n", 1, "is not a number"},
        {"tempo 120 0\n", 1, "ticks a beat 0 is out of range (1 to 65535)"},
        {"tempo 120 4 4\n", 1, "'tempo' takes beats a minute and, optionally, ticks a beat"},
        {"tempo 0.1 4\n", 1, "tempo 0.1 at 4 ticks a beat gives ticks of 150000 ms, outside 1 to 65535"},
        {"tempo 200000 1\n", 1, "gives ticks of 0.3 ms"},
        {head + "0 natural 1\n", 4, "'natural' is a drum key; track 0 is melodic"},
        {head + "instrument kick\n", 4, "instrument 'kick' is a drum; track 0 is melodic"},
        {"wait 1\nloop 0 0\ntrack 8\ninstrument bongo\n", 4,
         "instrument 'bongo' is neither a number 0 to 255 nor a drum (kick, snare, tom, "
         "closed-hat, open-hat, cowbell)"},
        {"wait 1\nloop 0 0\ntrack 8\n0 natural+191 1\n", 4, "drum key offset +191 is out of range (-65 to 190)"},
        {"wait 1\nloop 0 0\ntrack 8\n0 natural-66 1\n", 4, "out of range"},
        {"wait 1\nloop 0 0\ntrack 8\n0 natural+ 1\n", 4, "drum key 'natural+' is not natural, natural+N or natural-N"},
        {"wait 1\nloop 0 0\ntrack 8\n0 naturally 1\n", 4, "is not natural, natural+N"},
        {"wait 1\nloop 0 0\ntrack 8\n0 H4 1\n", 4, "natural[+N], nor a number"},
        {"wait 65536\n", 1, "tick length 65536 is out of range (0 to 65535)"},
        {"wait 1 2\n", 1, "'wait' takes 1 value, not 2"},
        {"wait 1\nloop 0\n", 2, "'loop' takes 2 values, not 1"},
        {"ignored 00 00\n", 1, "'ignored' takes 8 values, not 2"},
        {"trailing 0g\n", 1, "'0g' is not a byte in hexadecimal"},
        {"wait 1\nloop 0 0\n0 A4 1\n", 3, "a note record outside a track block"},
        {"wait 1\nloop 0 0\nmode long\n", 3, "'mode' outside a track block"},
        {"loop 0 0\n", 0, "no 'wait' or 'tempo' line"},
        {"wait 10\n", 0, "no 'loop' line"},
        {"title a\ntitle b\n", 2, "'title' is given twice"},
        {head + "artist x\n", 4, "'artist' belongs before the first track"},
        {"comment \"open\n", 1, "a quoted name has no closing '\"'"},
        {"title \"a\" b\n", 1, "'b' after a quoted name"},
        {"wait 1\nloop 0 0\ntrack\n", 3, "'track' takes a track number and, optionally, a name"},
        {"wait 1\nloop 0 0\ntrack x name\n", 3, "track 'x' is not a number"},
    };
    for (const Case& c : cases) {
        SongImage image;
        TextError error;
        EXPECT_FALSE(parseSongText(c.text, image, error)) << c.text;
        EXPECT_EQ(error.line, c.line) << c.text;
        // Only a part of the message is looked for, so its other words may change without touching
        // the table.
        EXPECT_NE(error.message.find(c.message), std::string::npos)
            << c.text.substr(0, 200) << "gave: " << error.message.substr(0, 200);
        // Holds even for the text with 100000 digits: what a message quotes must be cut, however
        // long the input is.
        EXPECT_LT(error.message.size(), 200u);
    }
}

TEST(SongText, TooManyRecordsOnATrackIsAnError) {
    std::string text = "wait 1\nloop 0 0\ntrack 3\n";
    // One record more than the 65535 a track may have. The error must name the first record over
    // the limit, the last line of this text: 3 head lines + 65536 = 65539.
    for (int i = 0; i < 65536; ++i) text += "+1 A4 1\n";
    SongImage image;
    TextError error;
    EXPECT_FALSE(parseSongText(text, image, error));
    EXPECT_EQ(error.line, 3 + 65536);
    EXPECT_NE(error.message.find("more than 65535 note records"), std::string::npos) << error.message;
}

TEST(SongBytes, IncompleteFilesAreRefusedWithTheirPlace) {
    SongBuilder b;
    b.track(0).note(0, 1, 1);
    b.track(5).note(0, 1, 1).note(1, 2, 2);
    std::vector<uint8_t> bytes = b.bytes();  // 114 + 8 + 16 bytes
    struct Case {
        size_t size;
        const char* message;
    };
    // Each size ends in a different place: 113 is one byte short of the header, 114 has the header
    // but no notes, and 130 is 114 + 8 + 8, which holds track 0 and only the first of track 5's
    // two records.
    for (Case c : {Case{0, "ends inside its header (0 bytes"}, {113, "ends inside its header (113"},
                   {114, "ends inside the note data of track 0"},
                   {130, "ends inside the note data of track 5 (130 bytes)"}}) {
        SongImage image;
        std::string error;
        EXPECT_FALSE(parseSongBytes({bytes.begin(), bytes.begin() + static_cast<long>(c.size)}, image, error));
        EXPECT_NE(error.find(c.message), std::string::npos) << c.size << ": " << error;
    }
    SongImage image;
    std::string error;
    // The uncut bytes must be accepted, which shows that the refusals above come from the cutting
    // alone.
    EXPECT_TRUE(parseSongBytes(bytes, image, error)) << error;
}

}  // namespace
