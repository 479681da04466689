/*
 * Keeps a track's events in a map keyed by position: resetTrack empties it, insertEvent lets the
 * first event at a position win, and findEvent looks up one exact tick.
 */
#include "song/song.h"

void resetTrack(Track& track, int32_t fineTune, int32_t instrument, bool shortNotes,
                int32_t noteCount) {
    track.fineTune = fineTune;
    track.instrument = instrument;
    track.shortNotes = shortNotes;
    track.noteCount = noteCount;
    track.events.clear();
}

void insertEvent(Track& track, const NoteEvent& event) {
    track.events.emplace_hint(track.events.end(), event.position, event);
}

const NoteEvent* findEvent(const Track& track, int32_t tick) {
    auto found = track.events.find(tick);
    return found == track.events.end() ? nullptr : &found->second;
}
