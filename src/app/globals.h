// The program's long-lived data that belongs to no subsystem of its own.
#pragma once

#include <cstdint>
#include <vector>

#include "song/song.h"

constexpr int DrumSlotCount = 12;

// The drum sounds, one sample array per slot; empty until the drum bank is built, and an
// empty slot plays nothing. Set up before the song (and released after it).
extern std::vector<int16_t> DrumBank[DrumSlotCount];

// The one song the program plays: filled by loadSong, then played.
extern Song theSong;
