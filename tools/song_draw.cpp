/*
 * Draws a song as an SVG picture, one lane per track with its notes laid out along a shared time
 * axis, and wraps such a picture in an HTML page. songSvg first walks the records of the tracks
 * into lanes of notes, then fixes the tick range and scale from them, then the lane heights, and
 * only then writes markup. That order matters, since the positions it prints come from the range,
 * the scale and the lane tops. The helpers that work out names, escaping and scale keep no state
 * between calls; the page function takes the finished SVG text and knows nothing of the song.
 */
#include "song_draw.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <vector>

#include "playback/sequencer.h"
#include "song_check.h"

namespace {

constexpr double Left = 190;     // the track names' column
constexpr double Top = 58;       // title and time axis
constexpr double LaneGap = 8;
constexpr int64_t MaxTicks = 200000;  // drawn at most; the rest is counted in the title
constexpr const char* Colours[8] = {"#1f77b4", "#d62728", "#2ca02c", "#9467bd",
                                    "#ff7f0e", "#17becf", "#8c564b", "#e377c2"};

// The length of the UTF-8 sequence at `at`, or 0 when the bytes there are none.
size_t utf8Length(const std::string& text, size_t at) {
    // The lead byte gives the count: 0xC3 is 110 in its top three bits, so two bytes are expected.
    // The size test comes before the loop so that a sequence cut off by the end of the text
    // returns 0 instead of reading past it. A stray continuation byte matches no lead pattern and
    // gives 0 too.
    unsigned char c = static_cast<unsigned char>(text[at]);
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || at + n > text.size()) return 0;
    for (size_t i = 1; i < n; ++i)
        if ((static_cast<unsigned char>(text[at + i]) >> 6) != 2) return 0;
    return n;
}

// Text for the document: XML's special characters escaped, control characters left out and
// bytes that are no UTF-8 (a comment in another encoding) written as '?'.
std::string escaped(const std::string& text) {
    // Works a whole UTF-8 sequence at a time. A malformed byte advances by one only, so the text
    // is picked up again at the next good sequence: "a", 0xFF, "b" becomes "a?b". The switch can
    // look at the first byte alone because the lead of a longer sequence never equals an ASCII
    // character. Line breaks count as control characters and are dropped; a tab stays.
    std::string out;
    for (size_t i = 0; i < text.size();) {
        char c = text[i];
        size_t n = utf8Length(text, i);
        if (n == 0) {
            out += '?';
            ++i;
            continue;
        }
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default:
                if (n > 1 || static_cast<unsigned char>(c) >= 0x20 || c == '\t') out.append(text, i, n);
        }
        i += n;
    }
    return out;
}

// Coordinates and opacities go through here, with two decimals: 13.333 becomes "13.33".
std::string fixed(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", value);
    return text;
}

// A volume change held by its Note. Its tick is an offset from the note's start, while Note::tick
// counts from the start of the song: a change at tick 12 in a note that began at 10 is stored as
// 2.
struct Step {
    double tick;  // where the volume changes, inside the note
    int volume;
};

// One record that starts a note. It is built with the full sounding time, and songSvg shortens
// that when it meets the track's next note; the steps are in tick order and lie inside the
// sounding time.
struct Note {
    int64_t tick;
    double ticks;  // how long it sounds, up to the track's next note
    int key;
    int length;    // the record's length
    int volume;    // the track's volume at its start (255: none set yet)
    int pan;       // the track's pan at its start (255: none set yet)
    bool played;
    std::vector<Step> steps;  // volume changes while it sounds
};

// One track's row in the picture. The key range starts crossed (255 and 0) so that the first note
// sets both ends; a lane without notes stays crossed, which the height and row calculations treat
// as a range of one key. The top and height are filled in once all lanes are known.
struct Lane {
    int track;
    std::string name;
    std::string instrument;  // what plays it: a waveform or a drum of the kit
    std::vector<Note> notes;
    int lowKey = 255, highKey = 0;
    double top = 0, height = 0;
};

constexpr double KeyHeight = 7;    // a melodic lane's row for each key of its range
constexpr double MinimumWidth = 3;  // the narrowest note drawn (a short note, a drum hit)
constexpr double LegendHeight = 34;

// Picks the first of three that is there: the track's own name, the comment on its text block, the
// instrument. The comments "melodic" and "drums" are passed over because they only tell the kind
// of track. For a binary song `lines` is null and the comment step falls away.
std::string laneName(const SongImage& image, const SongTextLines* lines, int t) {
    std::string name = std::to_string(t) + "  ";
    const SongTrackImage& track = image.tracks[static_cast<size_t>(t)];
    if (!track.name.empty()) return name + track.name;
    const std::string comment = lines ? lines->trackComment[static_cast<size_t>(t)] : "";
    if (!comment.empty() && comment != "melodic" && comment != "drums") return name + comment;
    return name + instrumentName(image, t);
}

}  // namespace

// The number is wrapped to the 100 waveforms or 12 drum slots, so 105 on a melodic track reads
// "waveform 5" and 14 on a drum track names slot 2. A slot without a drum name shows its number.
std::string instrumentName(const SongImage& image, int t) {
    int instrument = image.tracks[static_cast<size_t>(t)].instrument;
    if (isMelodicTrack(t)) return "waveform " + std::to_string(instrument % 100);
    std::string drum = drumName(instrument % 12);
    return drum.empty() ? "drum slot " + std::to_string(instrument % 12) : drum;
}

// Aims at 1600 pixels for the whole song, within 1 to 8 pixels a tick: 400 ticks get 4 each, 100
// ticks stop at 8 (800 pixels wide), and 3200 ticks stay at 1, so the picture grows to 3200. A
// count of zero is taken as one to keep the division defined.
double pixelsPerTick(int64_t ticks) {
    return std::clamp(1600.0 / static_cast<double>(std::max<int64_t>(ticks, 1)), 1.0, 8.0);
}

// The markup is written back to front, because later SVG elements paint over earlier ones: white
// ground, loop shading, grid, loop marks, then the lanes with their notes, and last the legend.
std::string songSvg(const SongImage& image, const SongTextLines* lines, const std::string& title,
                    const Instruments& instruments) {
    const int32_t loopStart = static_cast<int32_t>(image.loopStart);
    const int32_t loopEnd = static_cast<int32_t>(image.loopEnd);
    // The rate has to be the 48000 Hz that noteFrames counts in, as the two are divided to get a
    // note's length in ticks.
    const double samplesPerTick = samplesPerTickFor(image.wait, 48000);

    // The notes as the player keeps them (the first record at a tick), in tick order, each
    // with the volume and pan in force when it starts and the volume changes while it sounds.
    std::vector<Lane> lanes;
    // The range covers tick 0 and the loop end even when no note is there; at least one tick is
    // kept so that the picture has a width.
    int64_t first = 0, last = std::max<int64_t>(loopEnd, 1);
    for (int t = 0; t < TrackCount; ++t) {
        const SongTrackImage& track = image.tracks[static_cast<size_t>(t)];
        // In a text song a track with a block gets a lane even without records, so an empty block
        // still shows. A binary song has no blocks, and there the records alone decide.
        bool block = lines ? lines->trackLine[static_cast<size_t>(t)] > 0 : !track.records.empty();
        if (!block && track.records.empty()) continue;
        // emplace leaves an existing entry alone, which is what keeps the first record at a tick;
        // the map also sorts by signed tick, as the loop below relies on. The pointers refer to
        // the image's own records.
        std::map<int32_t, const SongRecord*> events;
        for (const SongRecord& r : track.records) events.emplace(static_cast<int32_t>(r.position), &r);
        Lane lane{t, laneName(image, lines, t), instrumentName(image, t), {}};
        int volume = 255, pan = 255;
        // 255 means "not given" in a record: no new volume, no new pan, or no note. Volume and pan
        // carry on from record to record and are updated before the note is built, so it starts
        // with its own record's values. Say a note at tick 10 sounds 6 ticks: a record at 12 with
        // volume 40 and no key adds the step {2, 40}, and a note at 13 cuts the 6 ticks to 3.
        for (auto [tick, r] : events) {
            if (r->volume != 255) volume = r->volume;
            if (r->pan != 255) pan = r->pan;
            if (!lane.notes.empty()) {
                Note& previous = lane.notes.back();
                double offset = static_cast<double>(tick - previous.tick);
                if (r->key != 255) previous.ticks = std::min(previous.ticks, offset);
                else if (r->volume != 255 && offset < previous.ticks) previous.steps.push_back({offset, volume});
            }
            if (r->key == 255) continue;
            double frames = noteFrames(image, t, *r, instruments);
            lane.notes.push_back(Note{tick, samplesPerTick > 0 ? frames / samplesPerTick : 0, r->key, r->length,
                                      volume, pan, tickIsReached(tick, loopStart, loopEnd), {}});
        }
        // Every note widens the key range, but only played ones widen the time range, so a note
        // far past the loop end cannot stretch the picture. The end is rounded up to a whole tick
        // (2.5 becomes 3), and a silent note still takes one.
        for (const Note& n : lane.notes) {
            lane.lowKey = std::min(lane.lowKey, n.key);
            lane.highKey = std::max(lane.highKey, n.key);
            if (n.played) {
                first = std::min(first, n.tick);
                last = std::max(last, n.tick + std::max<int64_t>(1, static_cast<int64_t>(n.ticks + 0.999)));
            }
        }
        lanes.push_back(std::move(lane));
    }
    // The cap has to come before the scale, which is worked out from the range really drawn. The x
    // function then puts the first tick at the right edge of the name column.
    last = std::min(last, first + MaxTicks);
    const double ppt = pixelsPerTick(last - first);
    auto x = [&](double tick) { return Left + (tick - static_cast<double>(first)) * ppt; };

    // Lane heights: a melodic lane has a row for each key of its range (at least 40 px); a
    // drum lane is 34 px.
    double y = Top;
    for (Lane& lane : lanes) {
        // With 10 keys a melodic lane is 10 * 7 + 8 = 78 pixels high; with 3 keys the minimum
        // applies and it is 48. The 8 is a margin of 4 above and below the rows. After the loop y
        // is the bottom of the lanes, to which the grid and the loop marks reach.
        int range = lane.highKey >= lane.lowKey ? lane.highKey - lane.lowKey + 1 : 1;
        lane.height = isMelodicTrack(lane.track) ? std::max(range * KeyHeight, 40.0) + 8 : 34;
        lane.top = y;
        y += lane.height + LaneGap;
    }
    const double width = x(static_cast<double>(last)) + 24;
    const double legendTop = y + 6;
    const double height = legendTop + LegendHeight + 20;

    // The size is the view box only: the picture scales to whatever shows it, whole.
    std::string out;
    out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    out += "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " + fixed(width) + " " + fixed(height) +
           "\" font-family=\"sans-serif\" font-size=\"12\">\n";
    out += "<rect width=\"" + fixed(width) + "\" height=\"" + fixed(height) + "\" fill=\"#ffffff\"/>\n";

    std::string heading = image.title.empty() ? title : image.title + "  ·  " + title;
    heading += "  ·  " + std::to_string(image.wait) + " ms a tick";
    bool tempo = lines && lines->beatsPerMinute > 0;
    if (tempo) {
        char bpm[64];
        std::snprintf(bpm, sizeof bpm, "  ·  %g beats a minute, %d ticks a beat",
                      lines->beatsPerMinute, lines->ticksPerBeat);
        heading += bpm;
    }
    out += "<text x=\"8\" y=\"18\" font-size=\"14\" font-weight=\"bold\">" + escaped(heading) + "</text>\n";

    // The loop: shaded, its ends marked.
    if (loopEnd >= 0 && loopStart < loopEnd && loopEnd > first) {
        double a = x(std::max<double>(loopStart, static_cast<double>(first)));
        double b = x(std::min<double>(loopEnd, static_cast<double>(last)));
        out += "<rect x=\"" + fixed(a) + "\" y=\"" + fixed(Top - 6) + "\" width=\"" + fixed(b - a) +
               "\" height=\"" + fixed(y - Top) + "\" fill=\"#fff4d6\"/>\n";
    }

    // Time grid: bars (numbered) and beats with a tempo, ticks otherwise.
    int64_t minor = 1, major = 16;
    // With a tempo the strong lines are bars of four beats. Otherwise the 16 ticks are doubled
    // until strong lines are 48 pixels apart: at 1 pixel a tick that gives 64, with weak lines
    // every 16.
    if (tempo) {
        minor = lines->ticksPerBeat;
        major = minor * 4;
    } else {
        while (major * ppt < 48) major *= 2;
        minor = std::max<int64_t>(1, major / 4);
    }
    // Doubling keeps this a multiple of the strong lines, so a label always sits on one. With bars
    // of 16 ticks at 1 pixel a tick it becomes 64, and bars 1, 5 and 9 are numbered.
    int64_t labelEvery = major;
    while (labelEvery * ppt < 40) labelEvery *= 2;
    // Starts at the multiple of `minor` at or below the first tick. Adding `minor` before the
    // second remainder makes this hold for negative ticks: from -5 with steps of 4 it gives -8,
    // which is skipped, and then -4.
    for (int64_t tick = first - (first % minor + minor) % minor; tick <= last; tick += minor) {
        if (tick < first) continue;
        bool isMajor = tick % major == 0;
        if (!isMajor && minor * ppt < 4) continue;
        out += "<line x1=\"" + fixed(x(static_cast<double>(tick))) + "\" y1=\"" + fixed(Top - 6) +
               "\" x2=\"" + fixed(x(static_cast<double>(tick))) + "\" y2=\"" + fixed(y) +
               "\" stroke=\"" + (isMajor ? "#b0b0b0" : "#e4e4e4") + "\" stroke-width=\"1\"/>\n";
        if (tick % labelEvery == 0) {
            std::string label = tempo ? std::to_string(tick / major + 1) : std::to_string(tick);
            out += "<text x=\"" + fixed(x(static_cast<double>(tick)) + 2) + "\" y=\"" + fixed(Top - 10) +
                   "\" fill=\"#555555\">" + label + "</text>\n";
        }
    }
    out += "<text x=\"" + fixed(Left - 8) + "\" y=\"" + fixed(Top - 10) +
           "\" text-anchor=\"end\" fill=\"#555555\">" + (tempo ? "bar" : "tick") + "</text>\n";
    for (int32_t mark : {loopStart, loopEnd}) {
        if (loopEnd < 0 || mark < first || mark > last) continue;
        bool start = mark == loopStart;  // the start's name on its right, the end's on its left
        out += "<line id=\"" + std::string(start ? "loop-start" : "loop-end") + "\" x1=\"" + fixed(x(mark)) +
               "\" y1=\"" + fixed(Top - 24) + "\" x2=\"" + fixed(x(mark)) + "\" y2=\"" + fixed(y) +
               "\" stroke=\"#e08a00\" stroke-width=\"2\" stroke-dasharray=\"6 3\"/>\n";
        out += "<text x=\"" + fixed(x(mark) + (start ? 3 : -3)) + "\" y=\"" + fixed(Top - 26) +
               "\" fill=\"#b06a00\" text-anchor=\"" + (start ? "start" : "end") + "\">" +
               (start ? "loop start " : "loop end ") + std::to_string(mark) + "</text>\n";
    }

    // The lanes.
    int hidden = 0;
    for (const Lane& lane : lanes) {
        const char* colour = Colours[lane.track % 8];
        const bool melodic = isMelodicTrack(lane.track);
        const std::string track = std::to_string(lane.track);
        out += "<rect id=\"lane-" + track + "\" x=\"0\" y=\"" + fixed(lane.top) + "\" width=\"" + fixed(Left - 6) +
               "\" height=\"" + fixed(lane.height) + "\" fill=\"" + (melodic ? "#f2f5fa" : "#f7f2ee") + "\"/>\n";
        out += "<rect x=\"0\" y=\"" + fixed(lane.top) + "\" width=\"4\" height=\"" + fixed(lane.height) +
               "\" fill=\"" + colour + "\"/>\n";
        // The name and the instrument, clipped to the column left of the key names.
        out += "<svg x=\"0\" y=\"" + fixed(lane.top) + "\" width=\"" + fixed(Left - 44) + "\" height=\"" +
               fixed(lane.height) + "\">\n<text x=\"10\" y=\"14\">" + escaped(lane.name) + "<title>" +
               escaped(lane.name) + "</title></text>\n<text x=\"10\" y=\"27\" font-size=\"10\" fill=\"#666666\">" +
               escaped(lane.instrument) + "</text>\n</svg>\n";
        out += "<line x1=\"" + fixed(Left) + "\" y1=\"" + fixed(lane.top + lane.height) + "\" x2=\"" +
               fixed(width - 12) + "\" y2=\"" + fixed(lane.top + lane.height) +
               "\" stroke=\"#d8d8d8\" stroke-width=\"1\"/>\n";
        // The rows share the lane's height less its margins, so a lane at the minimum height has
        // taller rows: 3 keys in 48 pixels get 13.33 each. The highest key is at the top.
        const int range = std::max(1, lane.highKey - lane.lowKey + 1);
        const double keyHeight = (lane.height - 8) / range;
        auto rowTop = [&](int key) { return lane.top + 4 + (lane.highKey - key) * keyHeight; };
        if (melodic && !lane.notes.empty()) {
            // Key names at the lowest and highest key and at every C between, where they have
            // room; a line under every C.
            std::vector<int> named{lane.lowKey, lane.highKey};
            // The two end keys stand first in the list so that they claim their places before the
            // Cs do. A name closer than 9 pixels to one already placed is dropped, which also
            // removes repeats, such as a lane with one key or a C at either end.
            for (int key = lane.lowKey; key <= lane.highKey; ++key)
                if (keyName(key)[0] == 'C' && keyName(key)[1] != '#') named.push_back(key);
            std::vector<double> placed;
            for (int key : named) {
                double middle = rowTop(key) + keyHeight / 2 + 3;
                bool room = true;
                for (double p : placed) room = room && std::fabs(p - middle) >= 9;
                if (!room) continue;
                placed.push_back(middle);
                out += "<text x=\"" + fixed(Left - 6) + "\" y=\"" + fixed(middle) +
                       "\" text-anchor=\"end\" font-size=\"9\" fill=\"#445566\">" + keyName(key) + "</text>\n";
            }
            // A loop of its own, since the line is drawn even where the key's name found no room.
            for (int key = lane.lowKey; key <= lane.highKey; ++key) {
                if (keyName(key)[0] != 'C' || keyName(key)[1] == '#') continue;
                double under = rowTop(key) + keyHeight;
                out += "<line x1=\"" + fixed(Left) + "\" y1=\"" + fixed(under) + "\" x2=\"" + fixed(width - 12) +
                       "\" y2=\"" + fixed(under) + "\" stroke=\"#c8d0dc\" stroke-width=\"1\"/>\n";
            }
        }
        // Starts at 1 so that a track whose volumes are all 0 does not divide by zero below. The
        // value 255 is left out, as it stands for no volume set and would make the real ones look
        // faint.
        int loudest = 1;
        for (const Note& n : lane.notes) {
            if (n.volume != 255) loudest = std::max(loudest, n.volume);
            for (const Step& s : n.steps) loudest = std::max(loudest, s.volume);
        }
        // Runs from 0.2 to 1 so that silent notes can still be seen: with a loudest volume of 80,
        // a note at 40 gets 0.60. No volume set looks the same as volume 0.
        auto opacity = [&](int volume) {
            return fixed(0.2 + 0.8 * (volume == 255 ? 0.0 : volume / static_cast<double>(loudest)));
        };
        auto value = [](int v) { return v == 255 ? std::string("none") : std::to_string(v); };
        const SongTrackImage& image_track = image.tracks[static_cast<size_t>(lane.track)];
        for (const Note& n : lane.notes) {
            // Such a note has no place on the axis. It is only counted, for the line at the bottom
            // of the picture.
            if (n.tick < first || n.tick > last) {
                ++hidden;
                continue;
            }
            const std::string fill = n.played ? colour : "#9a9a9a";
            std::string hover = (melodic ? keyName(n.key) : lane.instrument + " " + drumKeyName(n.key)) +
                                ", tick " + std::to_string(n.tick) + ", ";
            if (!melodic) {
                hover += "a hit";
            } else if (image_track.noteMode != 0) {
                hover += "a short note";
            } else {
                hover += "length " + std::to_string(n.length);
                if (n.ticks < n.length) hover += " (cut by the next note)";
            }
            hover += ", volume " + value(n.volume);
            for (const Step& s : n.steps) hover += " > " + std::to_string(s.volume);
            hover += ", pan " + value(n.pan);
            if (!n.played) hover += ", never played";
            out += "<g><title>" + escaped(hover) + "</title>";
            // The note's sound is cut at the end of the drawn range, then widened to the minimum
            // so that a very short note remains visible.
            const double left = x(static_cast<double>(n.tick));
            if (melodic) {
                const double sounding = std::min(n.ticks, static_cast<double>(last - n.tick));
                const double w = std::max(MinimumWidth, sounding * ppt);
                const double top = rowTop(n.key), h = std::max(2.0, keyHeight - 0.5);
                // One piece for each volume the note has while it sounds.
                double from = 0;
                int volume = n.volume;
                // Runs once more than there are steps, the last turn drawing the tail up to the
                // full width. At 8 pixels a tick, a note of 5 ticks with a step at 2 gives a piece
                // from 0 to 16 in the starting volume and one from 16 to 40 in the step's.
                for (size_t i = 0; i <= n.steps.size(); ++i) {
                    double to = i < n.steps.size() ? n.steps[i].tick * ppt : w;
                    if (to > from)
                        out += "<rect x=\"" + fixed(left + from) + "\" y=\"" + fixed(top) + "\" width=\"" +
                               fixed(to - from) + "\" height=\"" + fixed(h) + "\" fill=\"" + fill +
                               "\" fill-opacity=\"" + opacity(volume) + "\"/>";
                    if (i < n.steps.size()) volume = n.steps[i].volume, from = std::max(from, to);
                }
            } else {
                // The 16 is the mark's own 8 pixels and the two margins, which leaves 18 in a lane
                // of 34. Three keys sit at 0, 9 and 18 within that span; a single key sits at 9,
                // the middle of the lane, and avoids dividing by a range of zero. The mark is
                // never wider than one tick or the 4 pixel minimum, whichever is larger, however
                // long the drum rings.
                double span = lane.height - 16;
                double top = lane.top + 4 + (range > 1 ? (lane.highKey - n.key) * span / (range - 1) : span / 2);
                out += "<rect x=\"" + fixed(left - 1) + "\" y=\"" + fixed(top) + "\" width=\"" +
                       fixed(std::max(MinimumWidth + 1, std::min(n.ticks, 1.0) * ppt)) + "\" height=\"8\" fill=\"" +
                       fill + "\" fill-opacity=\"" + opacity(n.volume) + "\"/>";
            }
            out += "</g>\n";
        }
    }
    // Counts notes on either side of the drawn range, so it includes unplayed ones past the loop
    // end as well as those beyond the tick limit.
    if (hidden > 0)
        out += "<text x=\"" + fixed(width - 12) + "\" y=\"" + fixed(height - 6) + "\" text-anchor=\"end\" fill=\"#555555\">" +
               std::to_string(hidden) + " notes outside ticks " + std::to_string(first) + " to " +
               std::to_string(last) + " are not drawn</text>\n";

    // The legend.
    double lx = 8;
    // The legend flows from left to right: swatch and words both write at lx and move it on, so
    // the order of the calls below is the order on the picture. The width of words is an estimate
    // of 6.3 pixels a byte plus a gap.
    const double ly = legendTop + 14;
    auto swatch = [&](const std::string& fill, double alpha) {
        out += "<rect x=\"" + fixed(lx) + "\" y=\"" + fixed(ly - 9) + "\" width=\"16\" height=\"10\" fill=\"" + fill +
               "\" fill-opacity=\"" + fixed(alpha) + "\"/>";
        lx += 20;
    };
    auto words = [&](const std::string& text) {
        out += "<text x=\"" + fixed(lx) + "\" y=\"" + fixed(ly) + "\" fill=\"#333333\">" + escaped(text) + "</text>\n";
        lx += 6.3 * static_cast<double>(text.size()) + 18;
    };
    out += "<g id=\"legend\">\n";
    out += "<text x=\"" + fixed(lx) + "\" y=\"" + fixed(ly) + "\" font-weight=\"bold\">Legend</text>\n";
    lx += 60;
    swatch("#445566", 1.0);
    words("colour: the track");
    swatch("#445566", 1.0);
    swatch("#445566", 0.6);
    swatch("#445566", 0.2);
    words("opacity: the volume (the track's loudest solid; a step is a change while the note sounds)");
    swatch("#9a9a9a", 1.0);
    words("grey: never played (past the loop end)");
    out += "<rect x=\"" + fixed(lx) + "\" y=\"" + fixed(ly - 9) + "\" width=\"16\" height=\"10\" fill=\"#fff4d6\"/>";
    lx += 20;
    words("shaded: the loop, between its dashed ends");
    out += "<text x=\"8\" y=\"" + fixed(ly + 16) + "\" font-size=\"10\" fill=\"#666666\">" +
           "Key names at every C and at each lane's lowest and highest key; a line under every C. "
           "Hover over a note for its key, tick, length, volume and pan.</text>\n";
    out += "</g>\n</svg>\n";
    return out;
}

std::string songPage(const std::string& svg, const std::string& title) {
    std::string picture = svg;
    // An XML declaration has no place inside an HTML body. songSvg writes it on a line of its own,
    // so cutting up to the first line break removes just that. The rest goes in as markup,
    // unescaped, while the title is plain text and is escaped.
    if (picture.compare(0, 5, "<?xml") == 0) picture.erase(0, picture.find('\n') + 1);
    std::string out;
    out += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
    out += "<title>" + escaped(title) + "</title>\n";
    out += "<style>\nbody { font-family: sans-serif; margin: 1em; }\n"
           "svg { width: 100%; height: auto; max-height: 85vh; }\n"
           "dl { columns: 2; font-size: 0.9em; } dt { font-weight: bold; }\n</style>\n";
    out += "</head>\n<body>\n<h1>" + escaped(title) + "</h1>\n";
    out += picture;
    out += "<dl>\n"
           "<dt>Colour</dt><dd>the track: each lane has its own.</dd>\n"
           "<dt>Opacity</dt><dd>the volume: the track's loudest note is solid, silence faint; a step "
           "inside a note is a volume change while it sounds.</dd>\n"
           "<dt>Grey</dt><dd>notes that never play (past the loop end).</dd>\n"
           "<dt>Orange dashes</dt><dd>the loop start and end; the shaded part plays for ever.</dd>\n"
           "<dt>Key names</dt><dd>at every C and at each lane's lowest and highest key; lines mark the "
           "octaves.</dd>\n"
           "<dt>Hover</dt><dd>a note shows its key, tick, length, volume and pan.</dd>\n"
           "</dl>\n</body>\n</html>\n";
    return out;
}
