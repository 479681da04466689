/*
 * Measures the aliasing of one voice renderer on a single note. An event sets up a fresh voice,
 * the renderer fills a stereo buffer from it, and the left channel is windowed and transformed in
 * place. The voice's own step and source length then give the fundamental, which splits the bins
 * into those near a harmonic and the rest. No state outlives a call.
 */
#include "playback/alias_measure.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <vector>

#include "playback/sequencer.h"

namespace {

constexpr double Pi = 3.14159265358979323846;
constexpr int Frames = 16384;
constexpr int GuardBins = 8;

// In-place radix-2 transform of a power-of-two length.
void transform(std::vector<std::complex<double>>& x) {
    const size_t n = x.size();
    // Here j counts in bit-reversed order: for n = 8, i = 1 gives j = 4. Swapping only when i < j
    // keeps a pair from being swapped back.
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(x[i], x[j]);
    }
    for (size_t length = 2; length <= n; length <<= 1) {
        std::complex<double> step = std::polar(1.0, -2 * Pi / static_cast<double>(length));
        for (size_t i = 0; i < n; i += length) {
            std::complex<double> w = 1;
            for (size_t k = 0; k < length / 2; ++k, w *= step) {
                std::complex<double> a = x[i + k], b = x[i + k + length / 2] * w;
                x[i + k] = a + b;
                x[i + k + length / 2] = a - b;
            }
        }
    }
}

}  // namespace

AliasMeasure measureAliases(const Instruments& instruments, int instrument, int key,
                            VoiceRenderer renderer, const BandLimitedBank* bandLimited) {
    constexpr uint32_t Rate = 48000;
    Track track{};
    track.instrument = instrument;
    Voice voice{};
    voice.bandLimited = bandLimited;
    applyEvent(voice, track, 0, NoteEvent{0, key, 1, 200, 6}, instruments, Frames + 1, 1.0 / Rate);
    // Starts at zero because renderers such as renderVoiceBandLimited add into the buffer.
    std::vector<float> buffer(2 * static_cast<size_t>(Frames), 0.0f);
    renderer(voice, buffer.data(), Frames);

    AliasMeasure m;
    // Step is in source samples a frame: step 2 on a 256-sample wave gives 375 Hz.
    m.fundamentalHz = voice.step * Rate / voice.sourceLength;
    std::vector<std::complex<double>> x(Frames);
    for (int i = 0; i < Frames; ++i) {
        double r = 2 * Pi * i / Frames;
        double window = 0.35875 - 0.48829 * std::cos(r) + 0.14128 * std::cos(2 * r) - 0.01168 * std::cos(3 * r);
        x[static_cast<size_t>(i)] = buffer[2 * static_cast<size_t>(i)] * window;
    }
    transform(x);
    const double binHz = static_cast<double>(Rate) / Frames;
    std::vector<bool> near(Frames / 2 + 1, false);
    // Runs 8 bins past half the rate, since a harmonic just above it still spreads into the top
    // bins.
    for (double f = 0; f < Rate / 2.0 + GuardBins * binHz; f += m.fundamentalHz) {
        long centre = std::lround(f / binHz);
        for (long b = centre - GuardBins; b <= centre + GuardBins; ++b)
            if (b >= 0 && b <= Frames / 2) near[static_cast<size_t>(b)] = true;
        // A zero fundamental would never advance f.
        if (m.fundamentalHz <= 0) break;
    }
    double note = 0, alias = 0;
    for (int b = 1; b <= Frames / 2; ++b) {
        double magnitude = std::abs(x[static_cast<size_t>(b)]);
        if (near[static_cast<size_t>(b)]) {
            // The lowest bins are near 0 Hz, so an offset counts neither as note nor as alias.
            if (b > GuardBins) note = std::max(note, magnitude);
        } else {
            alias = std::max(alias, magnitude);
        }
    }
    // A note whose harmonics all lie past half the rate is nothing but aliases.
    if (note == 0 && alias > 1e-9) m.aliasDbc = HUGE_VAL;
    else m.aliasDbc = note > 0 && alias > 0 ? 20 * std::log10(alias / note) : -HUGE_VAL;
    return m;
}
