// The in-memory song: tick length, loop points and 16 tracks, each with the settings of
// the song file and its note events ordered by tick. A song is data only: what a playback
// makes of it (the sounding notes) lives in the playback's voices, so one loaded song may be
// read by any number of playbacks.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>

constexpr int TrackCount = 16;
constexpr int MelodicTrackCount = 8;  // tracks 0-7 are melodic, 8-15 drum tracks
constexpr int32_t NoChange = 255;     // in key, volume and pan: leave as it is

struct NoteEvent {
    int32_t position;  // tick at which the event applies (also its key in the map)
    int32_t key;       // 0-254, or NoChange
    int32_t length;    // in ticks
    int32_t volume;    // 0-254, or NoChange
    int32_t pan;       // 0-12, or NoChange
};

struct Track {
    // From the song file.
    int32_t fineTune;    // thousandths of a semitone, 0-65535
    int32_t instrument;  // waveform (mod 100) or drum slot (mod 12)
    bool shortNotes;     // melodic notes last 1024 source samples, not their length
    int32_t noteCount;   // records in the file; playback does not use it
    std::map<int32_t, NoteEvent> events;
};

struct Song {
    int32_t wait;  // milliseconds per tick
    int32_t loopStart;
    int32_t loopEnd;
    Track tracks[TrackCount];

    // Names for the files a render writes; playback never reads them. A text song gives
    // them in its title, artist, comment and track lines; a binary song has no room for them
    // and gets its file name as the title.
    std::string title, artist, comment;
    std::array<std::string, TrackCount> trackNames;
};

inline bool isMelodicTrack(int index) { return index < MelodicTrackCount; }

// Sets the header values and drops every event.
void resetTrack(Track& track, int32_t fineTune, int32_t instrument, bool shortNotes,
                int32_t noteCount);

// Adds the event under its position unless that position is already taken (then the new
// event is dropped). Inserting at the end is cheap, so ascending positions load in linear time.
void insertEvent(Track& track, const NoteEvent& event);

// The event placed exactly at this tick, or null.
const NoteEvent* findEvent(const Track& track, int32_t tick);
