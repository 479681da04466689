// The loudness meter: a device that plays nothing and measures every frame it is given with
// libebur128 (integrated loudness, loudness range, sample and true peak) and the 16x true-peak
// meter of true_peak.h. --normalize and
// --info --loudness play the song into it once.
#pragma once

#include "output/audio_device.h"

struct LoudnessFigures {
    double integrated = 0;  // LUFS; -HUGE_VAL for silence
    double range = 0;       // LU
    double samplePeak = 0;  // linear, the largest of the channels
    double truePeak = 0;    // linear, the largest of the channels, 16x (true_peak.h)
    int64_t frames = 0;     // how many were measured
};

#ifdef TICKPLAY_HAVE_EBUR128
// open(name): the name is ignored. Completes each buffer from within write. Opened by the
// output ring, it puts the figures of the measurement, when it finishes, into the ring's
// deviceContext (a LoudnessFigures; null: nowhere).
extern const AudioDevice loudnessMeterDevice;
#endif
