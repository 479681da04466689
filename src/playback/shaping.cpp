/*
 * Shapes interleaved stereo floats in place with a constant gain or a cosine fade-out, and gathers
 * peak and over-range counts into stats that carry on from one buffer to the next.
 */
#include "playback/shaping.h"

#include <cmath>

namespace {
constexpr double Pi = 3.14159265358979323846;
}  // namespace

int64_t fadeFramesFor(double seconds) { return std::llround(seconds * 48000.0); }

float gainFactor(double decibels) { return static_cast<float>(std::pow(10.0, decibels / 20.0)); }

void applyGain(float* samples, size_t count, float factor) {
    for (size_t i = 0; i < count; ++i) samples[i] = samples[i] * factor;
}

// Counting from frame + 1 makes the last frame exactly 0: a length of 4 gives about 0.85, 0.5,
// 0.15, 0. The early return also keeps a length of 0 from dividing.
double fadeLevel(int64_t frame, int64_t length) {
    if (frame + 1 >= length) return 0.0;
    return 0.5 * (1.0 + std::cos(Pi * static_cast<double>(frame + 1) / static_cast<double>(length)));
}

void applyFade(float* buffer, int32_t frameCount, int64_t first, int64_t length) {
    for (int32_t i = 0; i < frameCount; ++i) {
        double level = fadeLevel(first + i, length);
        float f = static_cast<float>(level);
        float* frame = buffer + 2 * static_cast<size_t>(i);
        // Multiplying by 0 would turn negative samples into -0 and infinities into NaN, so silence
        // is written directly.
        frame[0] = f == 0.0f ? 0.0f : frame[0] * f;
        frame[1] = f == 0.0f ? 0.0f : frame[1] * f;
    }
}

void measureSignal(const float* samples, size_t count, SignalStats& stats) {
    for (size_t i = 0; i < count; ++i) {
        float magnitude = std::fabs(samples[i]);
        if (magnitude > stats.peak) stats.peak = magnitude;
        if (magnitude > 1.0f) ++stats.beyondFullScale;
    }
}
