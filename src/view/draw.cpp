/*
 * Turns one PlayerView record into the lines of a terminal screen, and those lines into the escape
 * sequences that update it. viewLines picks the status line, a text screen or the track view,
 * shares out the rows by priority and calls the small line builders above it. These may return
 * lines that are too long, so each path through viewLines ends in fitWidth. The state kept between
 * calls is the ScreenPainter, which repaint compares with the new lines and then updates.
 */
#include "view/draw.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>

#include "view/keys.h"

namespace {

// Indexed by semitones above C, so the table has to start at C and keep this order.
constexpr const char* NoteNames[12] = {"C", "C#", "D", "D#", "E", "F",
                                       "F#", "G", "G#", "A", "A#", "B"};
// Subtracting this turns a key into semitones above C0: key 46 gives 57, which is 4 octaves and 9
// semitones, so A4.
constexpr int KeyOfC0 = -11;  // B0 is key 0

// The bundled kit's sound in each drum slot; the other slots are always empty.
constexpr const char* DrumNames[12] = {"kick", "-", "snare", "-", "tom", "hi-hat",
                                       "open hat", "-", "cowbell", "-", "-", "-"};

constexpr double MeterFloorDb = -48;  // an empty meter; full is 0 dB (1.0)
constexpr int TrackCount = 16;

// The attribute lets the compiler check the arguments against the pattern, as it does for printf.
std::string format(const char* pattern, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* pattern, ...) {
    // Room for 255 characters and the terminator; vsnprintf cuts what is longer. Song and device
    // names, whose length is not known, are therefore joined on outside this function.
    char text[256];
    va_list args;
    va_start(args, pattern);
    std::vsnprintf(text, sizeof text, pattern, args);
    va_end(args);
    return text;
}

// Rounds to tenths before splitting, so a carry reaches the minutes: 59.96 seconds is 600 tenths
// and reads 1:00.0, not 0:60.0. 75.26 seconds reads 1:15.3.
std::string clock(double seconds) {
    // Written as a negation so that NaN, which fails every comparison, also becomes 0.
    if (!(seconds >= 0)) seconds = 0;
    long tenths = std::lround(seconds * 10);
    return format("%ld:%02ld.%ld", tenths / 600, tenths / 10 % 60, tenths % 10);
}

// A meter `width` characters wide: '#' up to the level on a dB scale, '.' after it.
std::string meter(float peak, int width) {
    if (width < 1) return "";
    // The logarithm of 0 is minus infinity, so silence is given the floor directly.
    double db = peak > 0 ? 20 * std::log10(peak) : MeterFloorDb;
    // A peak of 0.5 is about -6 dB, a share of 42/48 or 0.87, and fills 9 of 10 characters. The
    // clamp keeps peaks above 1.0 from overfilling the bar and making the count of dots negative.
    double share = std::clamp((db - MeterFloorDb) / -MeterFloorDb, 0.0, 1.0);
    int filled = static_cast<int>(share * width + 0.5);
    std::string bar = "[";  // appended piece by piece: GCC 12 warns (-Wrestrict) about a + chain
    bar.append(filled, '#').append(width - filled, '.') += ']';
    return bar;
}

// The scale has 13 characters, one for each pan from 0 to 12, with the centre at 6. The clamp
// keeps other values from writing outside the string.
std::string panPosition(int pan) {
    std::string line = "L-----+-----R";
    line[std::clamp(pan, 0, 12)] = 'O';
    return line;
}

std::string trackLine(const PlayerView& view, int t, int width) {
    const TrackRow& row = view.tracks[t];
    // A drum's slot is its instrument number modulo 12. Adding 12 before the second remainder
    // brings a negative number into the table: -1 becomes slot 11.
    std::string instrument = row.melodic ? format("wave %d", row.instrument)
                                         : DrumNames[((row.instrument % 12) + 12) % 12];
    std::string note = !row.sounding ? "-" : row.melodic ? noteName(row.key)
                                                         : std::to_string(row.key);
    std::string tag = row.solo ? "solo" : row.muted ? "muted" : "";
    std::string line = format("%c %2d  %-4s  %-8s  %-5s %3d  %s  ", t == view.selected ? '>' : ' ',
                              t + 1, row.melodic ? "mel" : "drum", instrument.c_str(),
                              note.c_str(), row.volume, panPosition(row.pan).c_str());
    // Leaves the last column free and takes off 2 for the meter's brackets and 6 for a space and
    // the longest tag, "muted". The text before the meter is normally 48 characters, so 80 columns
    // leave a meter of 23.
    int meterWidth = width - 1 - static_cast<int>(line.size()) - 2 - 6;
    return line + meter(row.muted ? 0.0f : row.peak, std::max(meterWidth, 4)) + " " + tag;
}

// The key hints, broken between groups to fit the width.
std::vector<std::string> hintLines(const std::string& hints, int width) {
    std::vector<std::string> lines;
    std::string line;
    size_t at = 0;
    while (at < hints.size()) {
        // Two spaces separate groups, while a single space belongs to the hint itself, as in "Up
        // Down track". keyHints joins its groups the same way.
        size_t gap = hints.find("  ", at);
        std::string group = hints.substr(at, gap == std::string::npos ? std::string::npos : gap - at);
        at = gap == std::string::npos ? hints.size() : gap + 2;
        // A group wider than the window still gets a line of its own, because an empty line is not
        // pushed; fitWidth cuts it later.
        if (!line.empty() && static_cast<int>(line.size() + 2 + group.size()) > width - 1) {
            lines.push_back(line);
            line.clear();
        }
        line += (line.empty() ? "" : "  ") + group;
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

std::string songLabel(const PlayerView& view) {
    std::string label = view.songName;
    if (view.songCount > 1) label += format("  (%d/%d)", view.songNumber, view.songCount);
    return label;
}

// The title, then the state at the right; a narrow window cuts the title, not the state.
std::string headerLine(const PlayerView& view, int width) {
    const std::string state = view.paused ? "PAUSED" : "playing";
    std::string title = "tickplay  " + songLabel(view);
    // The most the title may take: the free last column, the state and a gap of 2 are set aside
    // first. At 20 columns "playing" leaves 10 characters.
    int most = std::max(width - 1 - static_cast<int>(state.size()) - 2, 0);
    if (static_cast<int>(title.size()) > most) title.resize(static_cast<size_t>(most));
    int room = width - 1 - static_cast<int>(title.size() + state.size());
    return title + std::string(std::max(room, 2), ' ') + state;
}

std::string tickLine(const PlayerView& view) {
    std::string loops = format("loops %lld", static_cast<long long>(view.loops));
    // A limit takes precedence over the endless note when both are set.
    if (view.loopLimit > 0)
        loops += format(" of %lld", static_cast<long long>(view.loopLimit));
    else if (view.endless)
        loops += " (for ever)";
    std::string line = format("tick %d   loop %d to %d   ", view.tick, view.loopStart,
                              view.loopEnd) + loops;
    if (!view.nextSongName.empty()) line += "   next " + view.nextSongName;
    return line;
}

std::string timeLine(const PlayerView& view) {
    return "time " + clock(view.seconds) + "   pass " +
           (view.passSeconds > 0 ? clock(view.passSeconds) : std::string("-")) + "   loop " +
           (view.loopSeconds > 0 ? clock(view.loopSeconds) : std::string("-")) +
           format("   gain %+g dB   device ", view.gainDb) + view.deviceName;
}

std::string masterLine(const PlayerView& view, int width) {
    std::string master = format("master %5.2f ", view.masterPeak);
    std::string tail = view.clipped ? " CLIP" : "";
    if (view.underruns > 0) tail += format("  underruns %lld", static_cast<long long>(view.underruns));
    // The tail is built first because its length decides how much is left for the meter.
    int meterWidth = width - 1 - static_cast<int>(master.size() + tail.size()) - 2;
    return master + meter(view.masterPeak, std::max(meterWidth, 4)) + tail;
}

// A screen of text (help, information) under the header, with the line that says how it
// closes kept at the bottom.
std::vector<std::string> textScreen(const PlayerView& view, const std::vector<std::string>& text,
                                    int width, int height) {
    std::vector<std::string> lines = {headerLine(view, width), ""};
    // Three rows are spoken for: the header, the blank line and the closing line. Text that does
    // not fit is dropped, not scrolled.
    size_t room = static_cast<size_t>(std::max(height - 3, 0));
    for (size_t i = 0; i < text.size() && i < room; ++i) lines.push_back(text[i]);
    lines.push_back("any key closes this");
    return lines;
}

// Counts bytes, which equal columns for ASCII text.
void fitWidth(std::vector<std::string>& lines, int width) {
    for (std::string& line : lines)
        if (static_cast<int>(line.size()) > width - 1) line.resize(std::max(width - 1, 0));
}

}  // namespace

std::string noteName(int key) {
    int semitones = key - KeyOfC0;
    // A key below -11 would give a negative remainder and read outside the table, so it is written
    // as a plain number.
    if (semitones < 0) return std::to_string(key);
    return std::string(NoteNames[semitones % 12]) + std::to_string(semitones / 12);
}

std::string statusText(const PlayerView& view) {
    std::string line = "tickplay  " + songLabel(view) + "  " + clock(view.seconds) +
                       format("  tick %d  ", view.tick) + (view.paused ? "PAUSED" : "playing");
    if (view.underruns > 0) line += format("  underruns %lld", static_cast<long long>(view.underruns));
    return line + "  (h help, q quit)";
}

std::vector<std::string> viewLines(const PlayerView& view, int width, int height) {
    std::vector<std::string> lines;
    // Past this check the height is at least 5, which the sharing of rows below relies on to give
    // the track list at least one row.
    if (width < MinViewWidth || height < MinViewHeight) {
        lines.push_back(statusText(view));
        fitWidth(lines, width);
        return lines;
    }
    if (view.screen != ViewScreen::Tracks) {
        std::vector<std::string> text;
        if (view.screen == ViewScreen::Info) {
            text = view.info;
        } else {
            std::string help = keyHelp();
            // Splits the help at its newlines. The newline that ends the text adds no empty line,
            // since the loop stops once `at` reaches the size.
            for (size_t at = 0, end; at < help.size(); at = end + 1) {
                end = help.find('\n', at);
                if (end == std::string::npos) end = help.size();
                text.push_back(help.substr(at, end - at));
            }
        }
        lines = textScreen(view, text, width, height);
        fitWidth(lines, width);
        return lines;
    }

    // The header, the master meter and one line of keys always stay; the other lines take
    // the rows left in this order: the time, the chosen track, the notices, three more
    // tracks, the tick line, the column heads, the other tracks, the other key lines.
    std::vector<std::string> hints = hintLines(keyHints(), width);
    // The 3 rows held back are the header, the master meter and the first line of keys.
    int room = height - 3;
    // Gives as many of the wanted rows as are left and takes them off `room`. The order of the
    // calls is the priority, so moving one changes what a low window loses first.
    auto take = [&room](int wanted) {
        int given = std::clamp(wanted, 0, std::max(room, 0));
        room -= given;
        return given;
    };
    bool time = take(1) == 1;
    int tracks = take(1);
    int notices = take(static_cast<int>(view.notices.size()));
    tracks += take(3);
    bool ticks = take(1) == 1;
    bool heads = take(1) == 1;
    // In 24 rows without notices, 14 are left here and 12 go to tracks, which makes all 16 and
    // leaves 2 for more key lines.
    tracks += take(TrackCount - tracks);
    int moreHints = take(static_cast<int>(hints.size()) - 1);
    // With room for a single key line, the full hints would lose whatever wrapped, perhaps help
    // and quit, so the short set replaces them.
    if (moreHints == 0 && hints.size() > 1) hints = hintLines(keyHints(true), width);

    // The rows shown: a window of the track list that holds the chosen track.
    int first = std::clamp(view.selected - tracks / 2, 0, TrackCount - tracks);
    // Lines are added in screen order, which is not the order in which the rows were granted.
    lines.push_back(headerLine(view, width));
    if (ticks) lines.push_back(tickLine(view));
    if (time) lines.push_back(timeLine(view));
    if (heads) {
        std::string head = "   #  kind  instrument  note  vol  pan            level";
        if (tracks < TrackCount) head += format("   %d-%d of 16", first + 1, first + tracks);
        lines.push_back(head);
    }
    // With 5 rows and index 10 chosen, `first` is 8 and rows 8 to 12 show. Index 15 would start at
    // 13 but is held at 11, so the window stays full.
    for (int t = first; t < first + tracks; ++t) lines.push_back(trackLine(view, t, width));
    lines.push_back(masterLine(view, width));
    for (int i = 0; i <= moreHints && i < static_cast<int>(hints.size()); ++i)
        lines.push_back(hints[static_cast<size_t>(i)]);
    for (int i = 0; i < notices; ++i) lines.push_back(view.notices[static_cast<size_t>(i)]);
    fitWidth(lines, width);
    return lines;
}

// Returns the output without sending it, and records the lines as shown; the caller has to write
// all of it, or later calls will skip lines that are not on the screen.
std::string repaint(ScreenPainter& painter, const std::vector<std::string>& lines, int width,
                    int height) {
    std::string out;
    // After a change of size the old contents cannot be relied on, so the screen is cleared and
    // the record emptied, which makes each line count as changed.
    if (width != painter.width || height != painter.height) {
        out += "\x1b[2J";
        painter.shown.clear();
        painter.width = width;
        painter.height = height;
    }
    size_t rows = std::min(lines.size(), static_cast<size_t>(std::max(height, 0)));
    // Runs over the old rows too when there were more of them: the extra ones get an empty line,
    // which erases what they held.
    for (size_t r = 0; r < std::max(rows, painter.shown.size()); ++r) {
        const std::string& line = r < rows ? lines[r] : std::string();
        if (r < painter.shown.size() && painter.shown[r] == line) continue;
        // Terminal rows count from 1. Erasing after the text removes the rest of a longer old line
        // without a blank flash first.
        out += "\x1b[" + std::to_string(r + 1) + ";1H" + line + "\x1b[K";
    }
    painter.shown.assign(lines.begin(), lines.begin() + rows);
    return out;
}
