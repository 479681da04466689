// What the terminal view shows: one plain record that the player fills in from the song and
// the sound being heard, and that drawView turns into the screen. It knows nothing of how
// the song is played.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct TrackRow {
    bool melodic = true;
    int instrument = 0;        // waveform number or drum slot
    bool sounding = false;     // a note is sounding
    int key = 0;               // the sounding note's key
    int volume = 0;            // the last volume set (0-254)
    int pan = 6;               // 0 left .. 6 centre .. 12 right
    float peak = 0;            // the largest share this track added over the last tick
    bool muted = false;        // muted, or silenced by another track's solo
    bool solo = false;
};

// What the view shows: the tracks (the player), the key help, or the song's information.
enum class ViewScreen { Tracks, Help, Info };

struct PlayerView {
    ViewScreen screen = ViewScreen::Tracks;
    std::string songName;
    int songNumber = 1;        // in the list, from 1
    int songCount = 1;
    std::string nextSongName;  // "": none (the last song, or only one)
    std::string deviceName;
    int32_t tick = 0;
    int32_t loopStart = 0;
    int32_t loopEnd = 0;
    double seconds = 0;        // played, up to the frame being heard
    double passSeconds = 0;    // from tick 0 to the loop end (0: the loop end is never reached)
    double loopSeconds = 0;    // from the loop start to the loop end (0: no loop)
    int64_t loops = 0;         // jumps back to the loop start heard so far
    bool paused = false;
    bool endless = true;       // no limit: the song plays for ever (l turns the limit on)
    int64_t loopLimit = 0;     // the loop limit (the play ends at this many-th jump back); 0: none
    int64_t underruns = 0;     // times the device ran out of sound
    double gainDb = 0;
    int selected = 0;          // the chosen track
    TrackRow tracks[16];
    float masterPeak = 0;      // the largest |sample| of the mix over the last tick
    bool clipped = false;      // a sample beyond 1.0 since the last seek
    // Lines under the key hints (a song that would not load, a file that does not look
    // like a song, --watch's last reload), the most important first.
    std::vector<std::string> notices;
    std::vector<std::string> info;  // the information screen's lines (what --info prints)
};
