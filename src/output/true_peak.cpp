// The interpolator: the point a fraction t = p/16 past frame n is
//   y(n + t) = sum over k of x[n + k] w(k - t),  k = -15 .. 16,
//   w(x) = sinc(x) I0(beta sqrt(1 - (x / 16.5)^2)) / I0(beta),  beta = 9,
// a Kaiser-windowed sinc cut off at the input's Nyquist frequency; each phase's 32 taps are
// scaled to sum to 1, so a constant reads as itself.
#include "output/true_peak.h"

#include <cmath>
#include <cstring>

namespace {

constexpr double Pi = 3.14159265358979323846;
constexpr int Phases = TruePeakOversampling;
constexpr int Half = TruePeakTaps / 2;

double besselI0(double x) {
    double sum = 1, term = 1;
    for (int k = 1; k < 40; ++k) {
        term *= (x / (2 * k)) * (x / (2 * k));
        sum += term;
    }
    return sum;
}

// taps[k][p]: the weight of window frame k (0 oldest) for the point p/16 past frame Half - 1,
// the middle of the window. Laid out phase-fastest so that the 16 points of one frame are
// summed side by side.
struct Taps {
    float weight[TruePeakTaps][Phases];
    Taps() {
        const double beta = 9.0;  // about -90 dB side lobes
        for (int p = 0; p < Phases; ++p) {
            double t = static_cast<double>(p) / Phases;
            double sum = 0;
            double w[TruePeakTaps];
            for (int k = 0; k < TruePeakTaps; ++k) {
                double x = (k - (Half - 1)) - t;  // distance of frame k from the point, in frames
                double sinc = x == 0 ? 1 : std::sin(Pi * x) / (Pi * x);
                double r = x / (Half + 0.5);
                double window = std::fabs(r) >= 1 ? 0 : besselI0(beta * std::sqrt(1 - r * r)) / besselI0(beta);
                w[k] = sinc * window;
                sum += w[k];
            }
            for (int k = 0; k < TruePeakTaps; ++k) weight[k][p] = static_cast<float>(w[k] / sum);
        }
    }
};

const Taps& taps() {
    static const Taps table;
    return table;
}

// Four phases side by side (GCC and Clang vectors: one SSE register).
typedef float Four __attribute__((vector_size(16)));

// The 16 points from the window's middle frame on, the largest |value| among them. The sums
// stay in four registers.
float windowPeak(const float* window, const Taps& h) {
    Four sum[Phases / 4] = {};
    for (int k = 0; k < TruePeakTaps; ++k) {
        const Four x = {window[k], window[k], window[k], window[k]};
        for (int q = 0; q < Phases / 4; ++q) {
            Four w;
            std::memcpy(&w, &h.weight[k][4 * q], sizeof w);
            sum[q] += w * x;
        }
    }
    float largest = 0;
    for (int q = 0; q < Phases / 4; ++q)
        for (int i = 0; i < 4; ++i) largest = std::fmax(largest, std::fabs(sum[q][i]));
    return largest;
}

void addFrame(TruePeakMeter& meter, float left, float right, const Taps& h) {
    const int at = meter.position;
    const float values[2] = {left, right};
    for (int c = 0; c < 2; ++c) {
        auto& history = meter.history[static_cast<size_t>(c)];
        history[static_cast<size_t>(at)] = history[static_cast<size_t>(at + TruePeakTaps)] = values[c];
        // The window of the last TruePeakTaps frames, oldest first.
        float peak = windowPeak(history.data() + at + 1, h);
        if (peak > meter.peak) meter.peak = peak;
    }
    meter.position = at + 1 == TruePeakTaps ? 0 : at + 1;
}

}  // namespace

void addTruePeakFrames(TruePeakMeter& meter, const float* frames, size_t count) {
    const Taps& h = taps();
    for (size_t i = 0; i < count; ++i) addFrame(meter, frames[2 * i], frames[2 * i + 1], h);
}

void finishTruePeak(TruePeakMeter& meter) {
    const Taps& h = taps();
    for (int i = 0; i < Half; ++i) addFrame(meter, 0, 0, h);
}
