// What the terminal view shows: one plain record that the player fills in from the song and
// the sound being heard, and that drawView turns into the screen. It knows nothing of how
// the song is played.
#pragma once

#include <cstdint>
#include <string>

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

struct PlayerView {
    std::string songName;
    std::string deviceName;
    int32_t tick = 0;
    int32_t loopStart = 0;
    int32_t loopEnd = 0;
    double seconds = 0;        // played, up to the frame being heard
    double passSeconds = 0;    // from tick 0 to the loop end (0: the loop end is never reached)
    double loopSeconds = 0;    // from the loop start to the loop end (0: no loop)
    int64_t loops = 0;         // jumps back to the loop start heard so far
    bool paused = false;
    double gainDb = 0;
    int selected = 0;          // the chosen track
    TrackRow tracks[16];
    float masterPeak = 0;      // the largest |sample| of the mix over the last tick
    bool clipped = false;      // a sample beyond 1.0 since the last seek
    std::string notice;        // a line under the key hints (--watch's last reload); "": none
};
