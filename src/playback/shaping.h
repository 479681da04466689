// What is done to a tick's mix once it is mixed, before it is queued: the master gain. It is
// applied here and nowhere else; without it (gain 1) the loop never calls it.
#pragma once

#include <cstddef>
#include <cstdint>

// The factor of a gain in decibels: 10^(dB / 20), rounded to float once. 0 dB is exactly 1.
float gainFactor(double decibels);

// Multiplies each of the count samples by the factor once, as float. A factor of 1 leaves
// every float as it was (x * 1.0f is x, NaN and -0 included), so --gain 0 and the player's
// gain keys at 0 dB cannot change the default stream; the loop does not even call it then.
void applyGain(float* samples, size_t count, float factor);
