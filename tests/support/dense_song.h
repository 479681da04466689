// The dense song of the renderer benchmark and the renderer identity test: every track starts
// a note on every tick, so all 16 sound all the time.
#pragma once

#include "song/song.h"

constexpr int32_t DenseSongWait = 100;   // ms per tick
constexpr int32_t DenseSongTicks = 240;  // 24 s, then the loop starts again

// Fills the song in memory. Melodic tracks sweep keys 0 to 254 with eight waveforms and fine
// tunes; drum tracks sweep keys 1 to 254 over the six synthesized drum slots; pans and
// volumes vary from tick to tick.
void buildDenseSong(Song& song);
