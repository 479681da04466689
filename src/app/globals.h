// The program's long-lived data that belongs to no subsystem of its own.
#pragma once

#include "song/song.h"

// The one song the program plays: filled by loadSong, then played.
extern Song theSong;
