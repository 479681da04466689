#include "app/globals.h"

// Definition order is construction order: the drum slots are made before the song's event
// maps (and released after them).
std::vector<int16_t> DrumBank[DrumSlotCount];
Song theSong;
