#include "app/globals.h"

// Defined in this order: the drum slots are constructed before the song's event maps.
std::vector<int16_t> DrumBank[DrumSlotCount];
Song theSong;
