#include "playback/shaping.h"

#include <cmath>

float gainFactor(double decibels) { return static_cast<float>(std::pow(10.0, decibels / 20.0)); }

void applyGain(float* samples, size_t count, float factor) {
    for (size_t i = 0; i < count; ++i) samples[i] = samples[i] * factor;
}
