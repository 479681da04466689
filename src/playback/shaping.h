// What is done to a tick's mix once it is mixed, before it is queued: the master gain, the
// fade-out after the limit, and the count of samples beyond full scale. Each is applied here
// and nowhere else; without them (gain 1, no fade) the loop never calls them.
#pragma once

#include <cstddef>
#include <cstdint>

// The factor of a gain in decibels: 10^(dB / 20), rounded to float once. 0 dB is exactly 1.
float gainFactor(double decibels);

// Multiplies each of the count samples by the factor once, as float. A factor of 1 leaves
// every float as it was (x * 1.0f is x, NaN and -0 included), so --gain 0 and the player's
// gain keys at 0 dB cannot change the default stream; the loop does not even call it then.
void applyGain(float* samples, size_t count, float factor);

// Frames of a fade of this many seconds at 48 kHz (--fade SECONDS), rounded to nearest.
int64_t fadeFramesFor(double seconds);

// The fade-out: a raised cosine that falls from 1 to exactly 0 over `length` frames,
//   level(n) = (1 + cos(pi * (n + 1) / length)) / 2   for n = 0 .. length - 1,
// so it never rises, its slope is 0 where it starts and ends, and frame length - 1 is 0.
double fadeLevel(int64_t frame, int64_t length);

// Scales the interleaved stereo frames 0 .. frameCount - 1, which are frames first ..
// first + frameCount - 1 of the fade, by their level (as float). Frames at level 0 become
// +0.0 exactly.
void applyFade(float* buffer, int32_t frameCount, int64_t first, int64_t length);

// What was queued: the largest magnitude and the samples beyond full scale (|x| > 1, which
// a 24-bit file clips).
struct SignalStats {
    float peak = 0.0f;
    uint64_t beyondFullScale = 0;
};
void measureSignal(const float* samples, size_t count, SignalStats& stats);
