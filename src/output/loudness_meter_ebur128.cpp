/*
 * Measures the frames the output ring queues instead of playing them. Opening creates one Meter,
 * which the ring passes back as the device; each write feeds the same frames to libebur128 and to
 * the 16x meter, then completes the buffer. Results are worked out only when the device finishes,
 * which also frees everything, so the ring's context must live until then.
 */
#include <ebur128.h>

#include <algorithm>
#include <cstdio>

#include "output/loudness_meter.h"
#include "output/output_ring.h"
#include "output/true_peak.h"

namespace {

struct Meter {
    ebur128_state* state;
    DeviceCallback callback;
    uintptr_t instance;
    TruePeakMeter truePeak;
    int64_t frames = 0;
    LoudnessFigures* figures = nullptr;  // where finish puts the figures (the ring's context)
};

int32_t meterOpen(void** device, const char*, const DeviceFormat* format,
                  DeviceCallback callback, uintptr_t instance) {
    ebur128_state* state =
        ebur128_init(format->channels, format->samplesPerSec,
                     EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_SAMPLE_PEAK |
                         EBUR128_MODE_TRUE_PEAK);
    if (!state) {
        std::fputs("tickplay: the loudness meter cannot start\n", stderr);
        return 1;
    }
    *device = new Meter{state, callback, instance, {}, 0,
                        static_cast<LoudnessFigures*>(deviceContextOf(instance))};
    return 0;
}

// A frame is two 4-byte floats, so 4096 bytes count as 512 frames. The callback comes last because
// it lets the ring reuse the slot.
int32_t meterWrite(void* device, BufferHeader* header) {
    Meter& meter = *static_cast<Meter*>(device);
    const float* frames = reinterpret_cast<const float*>(header->data);
    ebur128_add_frames_float(meter.state, frames, header->bufferLength / 8);
    addTruePeakFrames(meter.truePeak, frames, header->bufferLength / 8);
    meter.frames += header->bufferLength / 8;
    meter.callback(device, WomDone, meter.instance, reinterpret_cast<uintptr_t>(header), 0);
    return 0;
}

double largestOf(ebur128_state* state, int (*peak)(ebur128_state*, unsigned int, double*)) {
    double largest = 0;
    for (unsigned int channel = 0; channel < state->channels; ++channel) {
        double value = 0;
        if (peak(state, channel, &value) == EBUR128_SUCCESS && value > largest) largest = value;
    }
    return largest;
}

int32_t meterFinish(void* device) {
    Meter* meter = static_cast<Meter*>(device);
    LoudnessFigures figures;
    ebur128_loudness_global(meter->state, &figures.integrated);
    ebur128_loudness_range(meter->state, &figures.range);
    figures.samplePeak = largestOf(meter->state, ebur128_sample_peak);
    // libebur128 oversamples 4x; the 16x meter finds the peaks between its points too.
    finishTruePeak(meter->truePeak);
    // With 1.02 from libebur128 and 1.05 from the 16x meter, 1.05 is kept.
    figures.truePeak = std::max(largestOf(meter->state, ebur128_true_peak), meter->truePeak.peak);
    figures.frames = meter->frames;
    if (meter->figures) *meter->figures = figures;
    // Every query has to come before this, since it frees the state they read.
    ebur128_destroy(&meter->state);
    delete meter;
    return 0;
}

const char* meterFailure(void*) { return nullptr; }

}  // namespace

// The optional entries left out are null, so the ring works out the frames heard from its
// completed buffers.
const AudioDevice loudnessMeterDevice = {
    "loudness", meterOpen,          markHeaderPrepared, meterWrite, markHeaderUnprepared,
    sleepOneMillisecond, meterFinish, meterFailure,
};

