// Resampling one voice. For a frame at phase p (source sample j is centred at j + 0.5):
//   t = min(p, 1), window j = trunc(0.5 + p - 2/t) .. trunc(0.5 + p + 2/t) - 1,
//   w(j) = lanczosWeight((j + 0.5 - p) * t),  v = sum(s[j] * w(j)) / sum(w(j)) when the sum is > 0.
// The window, the kernel and both sums are long double; each buffer element is rounded to
// float after its addition. This is the reference transcription, every tap's kernel through
// sinl: keep it plain. The program renders with renderVoice (voice_renderer_double.cpp).
#include "playback/exact_math.h"
#include "playback/voice_renderer.h"

#include <cmath>

namespace {

// The shortened pi of the kernel, a double constant widened where it is used.
constexpr double KernelPi = 3.14159265;

// A window bound: false when it does not fit in 32 bits (a frame far into a long note).
bool truncateBound(long double value, int32_t& bound) {
    if (!(value > -2147483649.0L && value < 2147483648.0L)) return false;
    bound = static_cast<int32_t>(value);
    return true;
}

}  // namespace

long double lanczosWeight(long double x) {
    if (x == 0) return 1.0L;
    if (x > 2 || x < -2) return 0.0L;
    long double u = x * KernelPi;
    long double h = u * 0.5L;
    return sinl(u) * sinl(h) / (u * h);
}

bool tapWindow(long double phase, TapWindow& window) {
    long double t = phase < 1.0L ? phase : 1.0L;
    if (t == 0) return false;
    long double centre = 0.5L + phase;
    return truncateBound(centre - 2 / t, window.firstTap) &&
           truncateBound(centre + 2 / t, window.endTap) && window.firstTap < window.endTap;
}

long double interpolateSource(const int16_t* source, int32_t length, long double phase,
                              const TapWindow& window) {
    long double t = phase < 1.0L ? phase : 1.0L;
    long double weightedSum = 0, weightSum = 0;
    for (int32_t j = window.firstTap; j < window.endTap; ++j) {
        long double w = lanczosWeight((j + (0.5L - phase)) * t);
        weightSum += w;
        int16_t s = j < 0 ? source[0] : source[j % length];
        weightedSum += s * w;
    }
    return weightSum > 0 ? weightedSum / weightSum : weightedSum;
}

PanFactors panFactors(const Voice& track) {
    // Pan law: 0 is left only, 6 both sides at full level, 12 right only.
    return {track.pan <= 6 ? 6 * track.gain : (12.0 - track.pan) * track.gain,
            (track.pan < 6 ? track.pan : 6) * track.gain};
}

void notePeak(Voice& track, const PanFactors& pan, long double largest) {
    long double share = largest * std::fmax(std::fabs(pan.left), std::fabs(pan.right));
    if (share > track.peak) track.peak = static_cast<float>(share);
}

long double addReferenceFrame(const Voice& track, long double phase, const PanFactors& pan,
                              float* frame) {
    TapWindow window;
    if (!tapWindow(phase, window)) return 0;
    long double v = interpolateSource(track.source, track.sourceLength, phase, window);
    frame[0] += pan.left * v;  // rounded to float once, after the addition
    frame[1] += pan.right * v;
    return v;
}

void renderVoiceReference(Voice& track, float* buffer, int32_t frameCount) {
    PanFactors pan = panFactors(track);
    long double largest = 0;
    for (int32_t i = 0; i < frameCount; ++i) {
        largest = std::fmax(largest, std::fabs(addReferenceFrame(track, track.phase, pan, buffer + 2 * i)));
        track.phase = track.phase + track.step;
    }
    notePeak(track, pan, largest);
}
