/*
 * Builds the song's summary as one growing string, formatting each line in a fixed buffer before
 * adding it.
 */
#include "song/song_info.h"

#include <cstdio>

namespace {

template <typename... Values>
void appendLine(std::string& text, const char* format, Values... values) {
    // A line holds at most 159 characters: snprintf cuts a longer one, losing its '\n'.
    char line[160];
    std::snprintf(line, sizeof line, format, values...);
    text += line;
}

}  // namespace

std::string songInfoText(const Song& song) {
    std::string text;
    appendLine(text, "tick length: %d ms\n", song.wait);
    appendLine(text, "loop start:  %d\n", song.loopStart);
    appendLine(text, "loop end:    %d\n", song.loopEnd);
    text += "track  kind     instrument  fine tune  note mode  notes  events\n";
    for (int t = 0; t < TrackCount; ++t) {
        const Track& track = song.tracks[t];
        // The field widths (5, 7, 10, 9, 9, 5, 6) match the heading's columns, so change both
        // together.
        appendLine(text, "%5d  %-7s  %10d  %9d  %-9s  %5d  %6zu\n", t,
                   isMelodicTrack(t) ? "melodic" : "drum", track.instrument, track.fineTune,
                   track.shortNotes ? "short" : "length", track.noteCount, track.events.size());
    }
    return text;
}
