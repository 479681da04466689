#include "view/draw.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>

#include "view/keys.h"

namespace {

constexpr const char* NoteNames[12] = {"C", "C#", "D", "D#", "E", "F",
                                       "F#", "G", "G#", "A", "A#", "B"};
constexpr int KeyOfC0 = -11;  // B0 is key 0

// The bundled kit's sound in each drum slot; the other slots are always empty.
constexpr const char* DrumNames[12] = {"kick", "-", "snare", "-", "tom", "hi-hat",
                                       "open hat", "-", "cowbell", "-", "-", "-"};

constexpr double MeterFloorDb = -48;  // an empty meter; full is 0 dB (1.0)

std::string format(const char* pattern, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* pattern, ...) {
    char text[256];
    va_list args;
    va_start(args, pattern);
    std::vsnprintf(text, sizeof text, pattern, args);
    va_end(args);
    return text;
}

std::string clock(double seconds) {
    if (!(seconds >= 0)) seconds = 0;
    long tenths = std::lround(seconds * 10);
    return format("%ld:%02ld.%ld", tenths / 600, tenths / 10 % 60, tenths % 10);
}

// A meter `width` characters wide: '#' up to the level on a dB scale, '.' after it.
std::string meter(float peak, int width) {
    if (width < 1) return "";
    double db = peak > 0 ? 20 * std::log10(peak) : MeterFloorDb;
    double share = std::clamp((db - MeterFloorDb) / -MeterFloorDb, 0.0, 1.0);
    int filled = static_cast<int>(share * width + 0.5);
    std::string bar = "[";  // appended piece by piece: GCC 12 warns (-Wrestrict) about a + chain
    bar.append(filled, '#').append(width - filled, '.') += ']';
    return bar;
}

std::string panPosition(int pan) {
    std::string line = "L-----+-----R";
    line[std::clamp(pan, 0, 12)] = 'O';
    return line;
}

std::string trackLine(const PlayerView& view, int t, int width) {
    const TrackRow& row = view.tracks[t];
    std::string instrument = row.melodic ? format("wave %d", row.instrument)
                                         : DrumNames[((row.instrument % 12) + 12) % 12];
    std::string note = !row.sounding ? "-" : row.melodic ? noteName(row.key)
                                                         : std::to_string(row.key);
    std::string tag = row.solo ? "solo" : row.muted ? "muted" : "";
    std::string line = format("%c %2d  %-4s  %-8s  %-5s %3d  %s  ", t == view.selected ? '>' : ' ',
                              t, row.melodic ? "mel" : "drum", instrument.c_str(), note.c_str(),
                              row.volume, panPosition(row.pan).c_str());
    int meterWidth = width - 1 - static_cast<int>(line.size()) - 2 - 6;
    return line + meter(row.muted ? 0.0f : row.peak, std::max(meterWidth, 4)) + " " + tag;
}

// The key hints, broken between groups to fit the width.
std::vector<std::string> hintLines(const std::string& hints, int width) {
    std::vector<std::string> lines;
    std::string line;
    size_t at = 0;
    while (at < hints.size()) {
        size_t gap = hints.find("  ", at);
        std::string group = hints.substr(at, gap == std::string::npos ? std::string::npos : gap - at);
        at = gap == std::string::npos ? hints.size() : gap + 2;
        if (!line.empty() && static_cast<int>(line.size() + 2 + group.size()) > width - 1) {
            lines.push_back(line);
            line.clear();
        }
        line += (line.empty() ? "" : "  ") + group;
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

}  // namespace

std::string noteName(int key) {
    int semitones = key - KeyOfC0;
    if (semitones < 0) return std::to_string(key);
    return std::string(NoteNames[semitones % 12]) + std::to_string(semitones / 12);
}

std::vector<std::string> viewLines(const PlayerView& view, int width) {
    std::vector<std::string> lines;
    const char* state = view.paused ? "PAUSED" : "playing";
    std::string title = "tickplay  " + view.songName;
    int room = width - 1 - static_cast<int>(title.size() + std::char_traits<char>::length(state));
    lines.push_back(title + std::string(std::max(room, 2), ' ') + state);
    lines.push_back(format("tick %d   loop %d to %d   loops %lld", view.tick, view.loopStart,
                           view.loopEnd, static_cast<long long>(view.loops)));
    lines.push_back("time " + clock(view.seconds) + "   pass " +
                    (view.passSeconds > 0 ? clock(view.passSeconds) : std::string("-")) +
                    "   loop " +
                    (view.loopSeconds > 0 ? clock(view.loopSeconds) : std::string("-")) +
                    format("   gain %+g dB   device ", view.gainDb) + view.deviceName);
    lines.push_back("   #  kind  instrument  note  vol  pan            level");
    for (int t = 0; t < 16; ++t) lines.push_back(trackLine(view, t, width));
    std::string master = format("master %5.2f ", view.masterPeak);
    lines.push_back(master + meter(view.masterPeak, std::max(width - 1 - 7 - 6 - 2 - 5, 4)) +
                    (view.clipped ? " CLIP" : ""));
    for (const std::string& hint : hintLines(keyHints(), width)) lines.push_back(hint);
    if (!view.notice.empty()) lines.push_back(view.notice);
    for (std::string& line : lines)
        if (static_cast<int>(line.size()) > width - 1) line.resize(std::max(width - 1, 0));
    return lines;
}

std::string repaint(ScreenPainter& painter, const std::vector<std::string>& lines, int width,
                    int height) {
    std::string out;
    if (width != painter.width || height != painter.height) {
        out += "\x1b[2J";
        painter.shown.clear();
        painter.width = width;
        painter.height = height;
    }
    size_t rows = std::min(lines.size(), static_cast<size_t>(std::max(height, 0)));
    for (size_t r = 0; r < std::max(rows, painter.shown.size()); ++r) {
        const std::string& line = r < rows ? lines[r] : std::string();
        if (r < painter.shown.size() && painter.shown[r] == line) continue;
        out += "\x1b[" + std::to_string(r + 1) + ";1H" + line + "\x1b[K";
    }
    painter.shown.assign(lines.begin(), lines.begin() + rows);
    return out;
}
