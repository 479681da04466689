// The voice renderer: adds one track's sounding note into a tick's buffer, resampling its
// source through a normalised Lanczos (a = 2) kernel and applying the track's gain and pan.
#pragma once

#include <cstdint>

#include "song/song.h"

// The kernel: sinc(x) * sinc(x / 2) for |x| <= 2, else 0, with pi taken as 3.14159265.
long double lanczosWeight(long double x);

// Adds frames 0 to frameCount - 1 of the track's note into the interleaved stereo buffer
// (element 2i left, 2i + 1 right) and advances the track's phase by its step once per frame.
// frameCount is at least 1 and the track's source holds at least one sample.
void renderVoice(Track& track, float* buffer, int32_t frameCount);
