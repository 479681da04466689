// The true peak of a stream as a reader of the file would find it: every frame and 15 points
// between each two frames (16x oversampling) of the band-limited signal the frames stand for.
// libebur128's true peak looks at 4x only and can read a peak up to 0.7 dB low near the top of
// the band; the loudness meter takes the larger of the two.
#pragma once

#include <array>
#include <cstddef>

constexpr int TruePeakOversampling = 16;
constexpr int TruePeakTaps = 32;  // input frames each interpolated point is made of

struct TruePeakMeter {
    // The last frames of each channel, twice over, so that a window is always contiguous.
    std::array<std::array<float, 2 * TruePeakTaps>, 2> history{};
    int position = 0;  // where the next frame goes, 0 to TruePeakTaps - 1
    double peak = 0;   // the largest |value| so far, linear
};

// Interleaved stereo frames into the meter.
void addTruePeakFrames(TruePeakMeter& meter, const float* frames, size_t count);

// The largest |value| of the band-limited signal, frames and points between them, so far. The
// points between the last TruePeakTaps / 2 frames wait for the frames after them; at the end
// of a stream call finishTruePeak, which feeds in silence.
void finishTruePeak(TruePeakMeter& meter);
