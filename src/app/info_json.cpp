/*
 * Builds a song's JSON text by hand, appending to one string from top to bottom. Each field is a
 * key call followed by its value, already turned into JSON text by a helper. The pass and loop
 * lengths come from playing the song's ticks through playbackTicks, not from the loop fields in
 * its header. Nested objects are built in their own Writer, then appended whole to the outer one.
 */
#include "app/info_json.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "app/renders.h"
#include "playback/render_length.h"
#include "playback/sequencer.h"

namespace {

// The shortest text that reads back as the same double; null for what JSON cannot hold.
std::string number(double value) {
    if (!std::isfinite(value)) return "null";
    char text[32];
    auto result = std::to_chars(text, text + sizeof text, value);
    // to_chars writes no terminating null, so the text ends at result.ptr.
    return std::string(text, result.ptr);
}

std::string number(int64_t value) { return std::to_string(value); }

// Builds one object: the caller puts in the opening brace, appends a value after each key and adds
// the closing brace. `first` decides whether a comma goes before the next key, so each nested
// object needs its own Writer.
struct Writer {
    std::string out;
    bool first = true;
    void key(const char* name, int depth) {
        out += first ? "\n" : ",\n";
        out.append(static_cast<size_t>(2 * depth), ' ');
        out += jsonString(name) + ": ";
        first = false;
    }
};

// Seconds of `ticks` ticks of the song at the render rate; null when it never ends (-1).
std::string seconds(const Song& song, int64_t ticks) {
    if (ticks < 0) return "null";
    int32_t frames = samplesPerTickFor(song.wait, RenderRate);
    // Converted to double before multiplying, so a large tick count cannot overflow an integer.
    return number(static_cast<double>(ticks) * frames / RenderRate);
}

}  // namespace

std::string jsonString(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::string songInfoJson(const Song& song, const Instruments& instruments, const std::string& path,
                         const std::string& dataFolder, const LoudnessFigures* loudness) {
    Writer w;
    w.out = "{";
    w.key("path", 1), w.out += jsonString(path);
    w.key("title", 1), w.out += jsonString(song.title);
    w.key("artist", 1), w.out += jsonString(song.artist);
    w.key("comment", 1), w.out += jsonString(song.comment);
    w.key("tick_length_ms", 1), w.out += number(int64_t{song.wait});
    w.key("loop_start", 1), w.out += number(int64_t{song.loopStart});
    w.key("loop_end", 1), w.out += number(int64_t{song.loopEnd});
    // One pass: to the first jump back (or the song's own end); the loop: what each further
    // pass plays, when the song has one that comes back.
    const PlayState start = startPlayState(song, RenderRate);
    int64_t pass =
        playbackTicks(song, instruments, start.samplesPerTick, start.sampleDuration, -1, 1);
    int64_t twoPasses =
        playbackTicks(song, instruments, start.samplesPerTick, start.sampleDuration, -1, 2);
    // The second pass alone: with 960 ticks to the first jump and 1728 to the second, the loop is
    // 768. A song that ends without jumping back gives the same count twice, hence -1, written as
    // null.
    int64_t loop = pass >= 0 && twoPasses > pass ? twoPasses - pass : -1;
    w.key("pass_ticks", 1), w.out += pass < 0 ? "null" : number(pass);
    w.key("pass_seconds", 1), w.out += seconds(song, pass);
    w.key("loop_ticks", 1), w.out += loop < 0 ? "null" : number(loop);
    w.key("loop_seconds", 1), w.out += seconds(song, loop);
    w.key("tracks", 1);
    w.out += "[";
    for (int t = 0; t < TrackCount; ++t) {
        const Track& track = song.tracks[t];
        Writer row;
        row.out = "{";
        row.key("track", 3), row.out += number(int64_t{t});
        row.key("kind", 3), row.out += isMelodicTrack(t) ? "\"melodic\"" : "\"drum\"";
        row.key("name", 3), row.out += jsonString(song.trackNames[static_cast<size_t>(t)]);
        row.key("instrument", 3), row.out += number(int64_t{track.instrument});
        row.key("fine_tune", 3), row.out += number(int64_t{track.fineTune});
        row.key("note_mode", 3), row.out += track.shortNotes ? "\"short\"" : "\"length\"";
        row.key("notes", 3), row.out += number(int64_t{track.noteCount});
        row.key("events", 3), row.out += number(static_cast<int64_t>(track.events.size()));
        w.out += (t == 0 ? "\n    " : ",\n    ") + row.out + "\n    }";
    }
    w.out += "\n  ]";
    w.key("data_folder", 1), w.out += jsonString(dataFolder);
    if (loudness) {
        const LoudnessFigures& f = *loudness;
        // Silence has no logarithm: a peak of 0 becomes minus infinity, which number() writes as
        // null. A peak of 0.5 gives about -6.02.
        auto decibels = [](double linear) { return linear > 0 ? 20 * std::log10(linear) : -HUGE_VAL; };
        Writer figures;
        figures.out = "{";
        figures.key("integrated_lufs", 2), figures.out += number(f.integrated);
        figures.key("range_lu", 2), figures.out += number(f.range);
        figures.key("sample_peak", 2), figures.out += number(f.samplePeak);
        figures.key("sample_peak_dbfs", 2), figures.out += number(decibels(f.samplePeak));
        figures.key("true_peak", 2), figures.out += number(f.truePeak);
        figures.key("true_peak_dbtp", 2), figures.out += number(decibels(f.truePeak));
        w.key("loudness", 1), w.out += figures.out + "\n  }";
    }
    return w.out + "\n}";
}
