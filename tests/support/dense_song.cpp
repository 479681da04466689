#include "support/dense_song.h"

#include "instruments/drum_bank.h"

namespace {

// Slots that hold a drum once the bank is built, in slot order.
constexpr int SynthesizedSlots[] = {0, 2, 4, 5, 6, 8};

}  // namespace

void buildDenseSong(Song& song) {
    song.wait = DenseSongWait;
    song.loopStart = 0;
    song.loopEnd = DenseSongTicks;
    for (int t = 0; t < TrackCount; ++t) {
        Track& track = song.tracks[t];
        bool melodic = isMelodicTrack(t);
        int32_t instrument = melodic ? 13 * t + 3 : SynthesizedSlots[t % 6];
        resetTrack(track, melodic ? 137 * t : 0, instrument, false, DenseSongTicks);
        for (int32_t tick = 0; tick < DenseSongTicks; ++tick) {
            NoteEvent event;
            event.position = tick;
            // Steps of 7 and 5 visit every key of the range, each track from its own start.
            event.key = melodic ? (7 * tick + 32 * t) % 255 : 1 + (5 * tick + 29 * t) % 254;
            event.length = 1 + tick % 2;
            event.volume = 90 + (11 * tick + 17 * t) % 160;
            event.pan = (tick + 5 * t) % 13;
            insertEvent(track, event);
        }
    }
}
