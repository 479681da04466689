// The program's long-lived data that belongs to no subsystem of its own, and where the global
// instances are defined: the drum slots (declared with the drum bank) and the song.
#pragma once

#include "instruments/drum_bank.h"
#include "song/song.h"

// The one song the program plays: filled by loadSong, then played.
extern Song theSong;
