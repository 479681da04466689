// The view's lines and the painter that sends only what changed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "view/draw.h"

namespace {

// Checks the text lines built from a PlayerView and the escape sequences that bring a terminal up
// to date with them. The layout tests start from one filled-in sample view, change the fields they
// care about, build the lines for a given width and height, and then look rows up by how they
// begin. The repaint test works on plain strings instead, and its calls must stay in order,
// because the painter remembers what it sent last and each expected output depends on the call
// before.
PlayerView sampleView() {
    PlayerView v;
    v.songName = "demo.song";
    v.deviceName = "default";
    v.tick = 137;
    v.loopStart = 64;
    v.loopEnd = 256;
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

// Matches only at the start of a line and gives the first such index, or -1 when there is none. A
// line shorter than the prefix never matches. Callers must rule out -1 before using the result as
// an index.
int lineOf(const std::vector<std::string>& lines, const std::string& start) {
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i].compare(0, start.size(), start) == 0) return static_cast<int>(i);
    return -1;
}

TEST(ViewLines, FitEightyByTwentyFourWithEveryTrackAndGrowWithTheWidth) {
    PlayerView v = sampleView();
    std::vector<std::string> narrow = viewLines(v, 80, 24);
    EXPECT_LE(narrow.size(), 24u);
    // Strictly less than the width: a line of 80 characters would already fill the last column.
    for (const std::string& line : narrow) EXPECT_LT(line.size(), 80u) << line;
    // Track index 0 is not the selected one, so its row starts with a blank two-character marker
    // and then the number padded to two places.
    int first = lineOf(narrow, "   1  mel");
    ASSERT_GE(first, 0);
    for (int t = 0; t < 16; ++t) {
        // The view numbers the tracks from 1.
        const std::string& row = narrow[first + t];
        // Marker and number take four characters: index 2 is selected and gives ">  3", index 8
        // gives "   9" and index 9 gives "  10".
        EXPECT_EQ(row.substr(0, 4), (t == 2 ? "> " : "  ") + std::string(t < 9 ? " " : "") +
                                        std::to_string(t + 1)) << row;
        EXPECT_NE(row.find(t < 8 ? "mel" : "drum"), std::string::npos) << row;
    }
    // Index 1 is sounding (1 % 3 is not 0) with key 46, which is A4. Index 0 has the same key but
    // is not sounding, so its row has to show a dash instead of the note.
    EXPECT_NE(narrow[first + 1].find("A4"), std::string::npos) << narrow[first + 1];
    EXPECT_NE(narrow[first + 8].find("kick"), std::string::npos);
    EXPECT_NE(narrow[first + 9].find("- "), std::string::npos) << "slot 1 is always empty";
    EXPECT_NE(narrow[first + 0].find("  -  "), std::string::npos) << "no note sounding";
    EXPECT_NE(narrow[first + 4].find("muted"), std::string::npos);
    // The sample gives this track a peak of 0.05 * 4 = 0.2, about -14 dB, which would fill a good
    // part of the meter if the track were not muted.
    EXPECT_NE(narrow[first + 4].find("[.."), std::string::npos) << "a muted track's meter is empty";
    int master = lineOf(narrow, "master");
    ASSERT_GE(master, 0);
    EXPECT_NE(narrow[master].find("CLIP"), std::string::npos);
    std::string all;
    for (const std::string& line : narrow) all += line + "\n";
    // Times are given in seconds and shown as minutes, seconds and tenths: 17.1 becomes 0:17.1 and
    // 32 becomes 0:32.0.
    for (const char* shown : {"demo.song", "tick 137", "64 to 256", "0:17.1", "0:32.0", "0:24.0",
                              "loops 1", "-3 dB", "default", "q quit", "space pause"})
        EXPECT_NE(all.find(shown), std::string::npos) << shown << "\n" << all;

    std::vector<std::string> wide = viewLines(v, 140, 24);
    // The row must take up more than 50 of the 60 extra columns. The index comes from the narrow
    // layout, so this also relies on the track rows starting on the same line at both widths.
    EXPECT_GT(wide[first + 15].size(), narrow[first + 15].size() + 50);
    EXPECT_LT(wide.size(), narrow.size()) << "the key hints fit on one line";
}

// Every window size: no line reaches the last column, no more lines than rows, the header,
// the master meter and a line of keys always there, and the chosen track's row shown.
struct WindowCase {
    int width, height;
    int selected;
    bool notices;
};

TEST(ViewLines, FitEveryWindowAndKeepTheChosenTrackInSight) {
    const WindowCase cases[] = {
        {80, 24, 2, false}, {80, 24, 15, true}, {40, 12, 15, false}, {40, 12, 0, true},
        {30, 8, 15, false}, {30, 8, 7, true},   {20, 5, 15, true},   {200, 60, 9, true},
        {100, 16, 12, false},
    };
    for (const WindowCase& c : cases) {
        PlayerView v = sampleView();
        v.selected = c.selected;
        if (c.notices) v.notices = {"tickplay: b.song: No such file or directory", "second"};
        std::vector<std::string> lines = viewLines(v, c.width, c.height);
        std::string where = std::to_string(c.width) + "x" + std::to_string(c.height) +
                            " track " + std::to_string(c.selected + 1);
        EXPECT_LE(static_cast<int>(lines.size()), c.height) << where;
        for (const std::string& line : lines)
            EXPECT_LT(static_cast<int>(line.size()), c.width) << where << ": " << line;
        ASSERT_FALSE(lines.empty());
        // rfind with position 0 can only match at the very start, so this is a prefix test that
        // does not search the rest of the line.
        EXPECT_EQ(lines[0].rfind("tickplay  ", 0), 0u) << where;
        EXPECT_NE(lines[0].find("playing"), std::string::npos) << where << ": the state is cut";
        EXPECT_GE(lineOf(lines, "master"), 0) << where;
        EXPECT_GE(lineOf(lines, "space pause"), 0) << where;
        char chosen[16];
        std::snprintf(chosen, sizeof chosen, "> %2d", c.selected + 1);
        EXPECT_GE(lineOf(lines, chosen), 0) << where;
        // Of the cases with notices only the 20x5 window is exempt. The prefix looked for is 16
        // characters, short enough to survive the cut at a width of 30.
        if (c.notices && c.height >= 8) {
            EXPECT_GE(lineOf(lines, "tickplay: b.song"), 0) << where;
        }
        // Every track row in order, with none left out between the first and the last shown.
        int previous = 0;
        // Short windows show only part of the tracks, so the first number may be any; from there
        // each must be one more than the last. Lines without the marker columns are skipped, and
        // so are those where atoi finds no number and gives 0. Zero in previous means no track row
        // has been seen yet.
        for (const std::string& line : lines) {
            if (line.size() < 4 || (line[0] != ' ' && line[0] != '>') || line[1] != ' ') continue;
            int number = std::atoi(line.substr(2, 2).c_str());
            if (number < 1) continue;
            if (previous) {
                EXPECT_EQ(number, previous + 1) << where;
            }
            previous = number;
        }
    }
}

TEST(ViewLines, BelowTheSmallestWindowOneStatusLine) {
    PlayerView v = sampleView();
    // 19 columns and 4 rows are each one short of the 20x5 window that still gets the full layout
    // in the test above. The first element spells out std::pair so that the list's type can be
    // deduced for the bare braces after it.
    for (auto [width, height] : {std::pair{19, 24}, {80, 4}, {12, 2}}) {
        std::vector<std::string> lines = viewLines(v, width, height);
        ASSERT_EQ(lines.size(), 1u) << width << "x" << height;
        EXPECT_LT(static_cast<int>(lines[0].size()), width);
        // The single line is a plain cut of the status text that leaves the last column free: 11
        // characters at a width of 12.
        EXPECT_EQ(lines[0], statusText(v).substr(0, static_cast<size_t>(width - 1)));
    }
    EXPECT_NE(statusText(v).find("0:17.1"), std::string::npos) << statusText(v);
    EXPECT_NE(statusText(v).find("q quit"), std::string::npos) << statusText(v);
}

TEST(ViewLines, ShowTheListTheHelpAndTheInformation) {
    PlayerView v = sampleView();
    v.songNumber = 2;
    v.songCount = 3;
    v.nextSongName = "c.song";
    // With endless off the loop count is shown against its limit, "loops 1 of 2".
    v.endless = false;
    v.loopLimit = 2;
    v.underruns = 3;
    std::string all;
    for (const std::string& line : viewLines(v, 100, 30)) all += line + "\n";
    for (const char* shown : {"demo.song  (2/3)", "next c.song", "loops 1 of 2", "underruns 3"})
        EXPECT_NE(all.find(shown), std::string::npos) << shown << "\n" << all;

    v.screen = ViewScreen::Help;
    std::vector<std::string> help = viewLines(v, 100, 30);
    EXPECT_GE(lineOf(help, "  Ctrl-C"), 0);
    EXPECT_EQ(help.back(), "any key closes this");
    // A window too short for all of it keeps the header and the closing line.
    std::vector<std::string> cut = viewLines(v, 60, 8);
    EXPECT_EQ(cut.size(), 8u);
    EXPECT_EQ(cut.front().rfind("tickplay", 0), 0u);
    EXPECT_EQ(cut.back(), "any key closes this");

    v.screen = ViewScreen::Info;
    v.info = {"tick length: 125 ms", "loop start:  64"};
    std::vector<std::string> info = viewLines(v, 100, 30);
    EXPECT_EQ(info[2], "tick length: 125 ms");
    // Two lines come before the information and one after it: 2 + 2 + 1 = 5.
    EXPECT_EQ(info.size(), 5u);
}

TEST(ViewLines, ALevelFillsItsMeterOnADecibelScale) {
    PlayerView v = sampleView();
    // Gives the share of '#' between the brackets of the first track's row. It changes the
    // captured view on each call, and works because that track is neither muted nor selected, so
    // its row begins with blanks.
    auto filled = [&](float peak) {
        v.tracks[0].peak = peak;
        std::vector<std::string> lines = viewLines(v, 100, 30);
        std::string row = lines[lineOf(lines, "   1")];
        size_t open = row.find('['), close = row.find(']');
        std::string meter = row.substr(open + 1, close - open - 1);
        return static_cast<double>(std::count(meter.begin(), meter.end(), '#')) / meter.size();
    };
    EXPECT_EQ(filled(0), 0);
    EXPECT_EQ(filled(1), 1);
    // A peak of 4 is about +12 dB, and the meter stays full instead of running past its end.
    EXPECT_EQ(filled(4), 1);
    // The fill is (dB + 48) / 48, so 10^(-24/20) = 0.0630957 gives one half. The tolerance is
    // there because a meter has whole characters only.
    EXPECT_NEAR(filled(0.0630957f), 0.5, 0.05);  // -48 dB is empty, -24 dB half
    EXPECT_EQ(filled(0.0039811f), 0);
}

TEST(Repaint, SendsOnlyTheLinesThatChangedAndEverythingAfterAResize) {
    ScreenPainter painter;
    std::vector<std::string> lines = {"one", "two", "three"};
    std::string first = repaint(painter, lines, 80, 24);
    // The first paint clears the screen, then for each line moves to its row, counted from 1,
    // writes the text and erases the rest of that row.
    EXPECT_EQ(first, "\x1b[2J\x1b[1;1Hone\x1b[K\x1b[2;1Htwo\x1b[K\x1b[3;1Hthree\x1b[K");
    EXPECT_EQ(repaint(painter, lines, 80, 24), "");
    lines[1] = "TWO";
    EXPECT_EQ(repaint(painter, lines, 80, 24), "\x1b[2;1HTWO\x1b[K");
    lines.pop_back();
    // The painter has to remember the old number of lines: row 3 is no longer in the list, yet it
    // must be erased on the screen.
    EXPECT_EQ(repaint(painter, lines, 80, 24), "\x1b[3;1H\x1b[K") << "a line that went is cleared";
    // A smaller terminal: everything again, and nothing below its last row.
    EXPECT_EQ(repaint(painter, lines, 40, 1), "\x1b[2J\x1b[1;1Hone\x1b[K");
}

// The number goes up at each C and key 1 is C1: 37 = 1 + 3 * 12 is C4, nine keys higher is A4, and
// 254 = 1 + 21 * 12 + 1 is C#22. Key 0 lies just below C1, hence B0.
TEST(NoteName, NamesKeysAsTheSongTextDoes) {
    EXPECT_EQ(noteName(0), "B0");
    EXPECT_EQ(noteName(37), "C4");
    EXPECT_EQ(noteName(46), "A4");
    EXPECT_EQ(noteName(254), "C#22");
}

}  // namespace
