// The view's lines and the painter that sends only what changed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "view/draw.h"

namespace {

// Tests the two halves of the text display without a terminal: viewLines turns a PlayerView into
// lines for a given width, and repaint turns lines into the escape sequences that bring the screen
// up to date. The view tests start from one sample whose rows differ by track number, so the
// expected text can be worked out from the index. The painter test depends on its order, because
// ScreenPainter remembers what the previous call sent.
PlayerView sampleView() {
    PlayerView v;
    v.songName = "demo.song";
    v.deviceName = "default";
    v.tick = 137;
    v.loopStart = 64;
    v.loopEnd = 256;
    // The times fit a tick of 125 ms: 137 ticks are about 17.1 s, all 256 are 32 s, and the loop's
    // 256 - 64 = 192 are 24 s.
    v.seconds = 17.1;
    v.passSeconds = 32;
    v.loopSeconds = 24;
    v.loops = 1;
    v.gainDb = -3;
    v.selected = 2;
    for (int t = 0; t < 16; ++t) {
        TrackRow& row = v.tracks[t];
        row.melodic = t < 8;
        row.instrument = t < 8 ? 53 : t - 8;
        // Tracks 0, 3, 6, 9, 12 and 15 are silent. Track 4 sounds with a peak of 0.2, so only its
        // mute can empty its meter.
        row.sounding = t % 3 != 0;
        row.key = t < 8 ? 46 : 65;
        row.volume = 254;
        row.pan = t % 13;
        row.peak = 0.05f * t;
    }
    v.tracks[4].muted = true;
    v.masterPeak = 1.2f;
    v.clipped = true;
    return v;
}

// Gives the first line that begins with start, or -1, which callers must rule out before using it
// as an index.
int lineOf(const std::vector<std::string>& lines, const std::string& start) {
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i].compare(0, start.size(), start) == 0) return static_cast<int>(i);
    return -1;
}

TEST(ViewLines, FitEightyByTwentyFourWithEveryTrackAndGrowWithTheWidth) {
    PlayerView v = sampleView();
    std::vector<std::string> narrow = viewLines(v, 80);
    EXPECT_LE(narrow.size(), 24u);
    for (const std::string& line : narrow) EXPECT_LT(line.size(), 80u) << line;
    int first = lineOf(narrow, "   0  mel");
    ASSERT_GE(first, 0);
    for (int t = 0; t < 16; ++t) {
        const std::string& row = narrow[first + t];
        // Two columns for the selection mark, then the number right-aligned in two: track 2 starts
        // with ">  2", track 10 with "  10".
        EXPECT_EQ(row.substr(0, 4), (t == 2 ? "> " : "  ") + std::string(t < 10 ? " " : "") +
                                        std::to_string(t)) << row;
        EXPECT_NE(row.find(t < 8 ? "mel" : "drum"), std::string::npos) << row;
    }
    EXPECT_NE(narrow[first + 1].find("A4"), std::string::npos) << narrow[first + 1];
    EXPECT_NE(narrow[first + 8].find("kick"), std::string::npos);
    EXPECT_NE(narrow[first + 9].find("- "), std::string::npos) << "slot 1 is always empty";
    EXPECT_NE(narrow[first + 0].find("  -  "), std::string::npos) << "no note sounding";
    EXPECT_NE(narrow[first + 4].find("muted"), std::string::npos);
    EXPECT_NE(narrow[first + 4].find("[.."), std::string::npos) << "a muted track's meter is empty";
    int master = lineOf(narrow, "master");
    ASSERT_GE(master, 0);
    EXPECT_NE(narrow[master].find("CLIP"), std::string::npos);
    std::string all;
    for (const std::string& line : narrow) all += line + "\n";
    for (const char* shown : {"demo.song", "tick 137", "64 to 256", "0:17.1", "0:32.0", "0:24.0",
                              "loops 1", "-3 dB", "default", "q quit", "space pause"})
        EXPECT_NE(all.find(shown), std::string::npos) << shown << "\n" << all;

    std::vector<std::string> wide = viewLines(v, 140);
    // The index comes from the narrow view, so the track table must start on the same line at both
    // widths. Of the 60 extra columns, more than 50 must go to the row.
    EXPECT_GT(wide[first + 15].size(), narrow[first + 15].size() + 50);
    EXPECT_LT(wide.size(), narrow.size()) << "the key hints fit on one line";
}

TEST(ViewLines, ALevelFillsItsMeterOnADecibelScale) {
    PlayerView v = sampleView();
    auto filled = [&](float peak) {
        v.tracks[0].peak = peak;
        std::string row = viewLines(v, 100)[lineOf(viewLines(v, 100), "   0")];
        size_t open = row.find('['), close = row.find(']');
        std::string meter = row.substr(open + 1, close - open - 1);
        return static_cast<double>(std::count(meter.begin(), meter.end(), '#')) / meter.size();
    };
    // Level 0 has no finite decibel value and must still give an empty meter; 4 is about +12 dB
    // and stops at full.
    EXPECT_EQ(filled(0), 0);
    EXPECT_EQ(filled(1), 1);
    EXPECT_EQ(filled(4), 1);
    // 20 * log10(0.0630957) is -24, and (-24 + 48) / 48 = 0.5. The tolerance is there because a
    // meter fills in whole characters.
    EXPECT_NEAR(filled(0.0630957f), 0.5, 0.05);  // -48 dB is empty, -24 dB half
    EXPECT_EQ(filled(0.0039811f), 0);
}

TEST(Repaint, SendsOnlyTheLinesThatChangedAndEverythingAfterAResize) {
    ScreenPainter painter;
    std::vector<std::string> lines = {"one", "two", "three"};
    std::string first = repaint(painter, lines, 80, 24);
    // The first call clears the screen with [2J; [row;columnH then moves to a row counted from 1,
    // and [K erases what an older, longer line would leave to its right.
    EXPECT_EQ(first, "\x1b[2J\x1b[1;1Hone\x1b[K\x1b[2;1Htwo\x1b[K\x1b[3;1Hthree\x1b[K");
    EXPECT_EQ(repaint(painter, lines, 80, 24), "");
    lines[1] = "TWO";
    EXPECT_EQ(repaint(painter, lines, 80, 24), "\x1b[2;1HTWO\x1b[K");
    lines.pop_back();
    EXPECT_EQ(repaint(painter, lines, 80, 24), "\x1b[3;1H\x1b[K") << "a line that went is cleared";
    // A smaller terminal: everything again, and nothing below its last row.
    EXPECT_EQ(repaint(painter, lines, 40, 1), "\x1b[2J\x1b[1;1Hone\x1b[K");
}

TEST(NoteName, NamesKeysAsTheSongTextDoes) {
    EXPECT_EQ(noteName(0), "B0");
    EXPECT_EQ(noteName(37), "C4");
    EXPECT_EQ(noteName(46), "A4");
    // Twelve keys make an octave: 254 - 37 = 217 = 18 * 12 + 1, one semitone above C and 18
    // octaves above C4. Octave numbers change at C, so key 0 is B0 and key 1 would be C1.
    EXPECT_EQ(noteName(254), "C#22");
}

}  // namespace
