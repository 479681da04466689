// What --info prints of a song: its header and one row per track.
#pragma once

#include <string>

#include "song/song.h"

// "tick length: 125 ms\nloop start:  64\nloop end:    256\ntrack  kind ...\n" and a row for
// each of the 16 tracks, each line ending in '\n'.
std::string songInfoText(const Song& song);
