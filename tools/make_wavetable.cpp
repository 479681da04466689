// Writes the bundled waveform bank: 100 single-cycle waveforms of 256 signed bytes.
//   tickplay-wavetable OUT      (the project keeps its output as data/wavetable.dat)
//
// Every waveform is built as a band-limited Fourier series, so each is one whole periodic
// cycle. It is then turned so that sample 0 sits where the cycle is gentle and near 0 (the
// loop point joins smoothly, notes start without a jump) and scaled to a peak of 120.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <tuple>
#include <utility>
#include <vector>

namespace {

constexpr int Length = 256;
constexpr int Count = 100;
constexpr double Peak = 120.0;
constexpr double Pi = 3.14159265358979323846;
constexpr double TwoPi = 2.0 * Pi;

// f(x) = sum over n of cosine[n] cos(2 pi n x) + sine[n] sin(2 pi n x), x in [0, 1).
// Index 0 is unused: no waveform has a constant part.
struct Spectrum {
    std::vector<double> cosine, sine;
    explicit Spectrum(int harmonics) : cosine(harmonics + 1, 0.0), sine(harmonics + 1, 0.0) {}
    int harmonics() const { return static_cast<int>(cosine.size()) - 1; }

    // Adds amplitude * sin(2 pi n x + phase).
    void add(int n, double amplitude, double phase = 0.0) {
        cosine[n] += amplitude * std::sin(phase);
        sine[n] += amplitude * std::cos(phase);
    }
    double at(double x) const {
        double sum = 0.0;
        for (int n = 1; n <= harmonics(); ++n)
            sum += cosine[n] * std::cos(TwoPi * n * x) + sine[n] * std::sin(TwoPi * n * x);
        return sum;
    }
};

// The first `harmonics` Fourier coefficients of a shape given on [0, 1), from 4096 points.
Spectrum analyse(const std::function<double(double)>& shape, int harmonics) {
    constexpr int Points = 4096;
    std::vector<double> values(Points), cosTable(Points), sinTable(Points);
    for (int k = 0; k < Points; ++k) {
        values[k] = shape(static_cast<double>(k) / Points);
        cosTable[k] = std::cos(TwoPi * k / Points);
        sinTable[k] = std::sin(TwoPi * k / Points);
    }
    Spectrum s(harmonics);
    for (int n = 1; n <= harmonics; ++n) {
        double c = 0.0, d = 0.0;
        for (int k = 0; k < Points; ++k) {
            int index = (n * k) % Points;
            c += values[k] * cosTable[index];
            d += values[k] * sinTable[index];
        }
        s.cosine[n] = 2.0 * c / Points;
        s.sine[n] = 2.0 * d / Points;
    }
    return s;
}

// Lanczos sigma factors: soften the top harmonics so cut-off series do not ring.
Spectrum soften(Spectrum s) {
    double top = s.harmonics() + 1.0;
    for (int n = 1; n <= s.harmonics(); ++n) {
        double x = Pi * n / top;
        s.cosine[n] *= std::sin(x) / x;
        s.sine[n] *= std::sin(x) / x;
    }
    return s;
}

// The cycle turned to start where it is gentlest and nearest to 0 (the loop point then
// joins smoothly and notes start without a jump), scaled to the peak and rounded to bytes.
std::vector<int8_t> render(const Spectrum& s) {
    constexpr int Grid = 4096;
    std::vector<double> values(Grid);
    double peak = 0.0;
    for (int k = 0; k < Grid; ++k) {
        values[k] = s.at(static_cast<double>(k) / Grid);
        peak = std::max(peak, std::fabs(values[k]));
    }
    // Cost of a start: the step from the last sample into it, plus a quarter of its value,
    // both on the final scale. The grid holds 16 points per sample.
    double scale = Peak / peak;
    int best = 0;
    double bestCost = 0.0;
    for (int k = 0; k < Grid; ++k) {
        double step = values[k] - values[(k + Grid - Grid / Length) % Grid];
        double cost = (std::fabs(step) + 0.25 * std::fabs(values[k])) * scale;
        if (k == 0 || cost < bestCost - 1e-9) {
            best = k;
            bestCost = cost;
        }
    }
    std::vector<double> cycle(Length);
    peak = 0.0;
    for (int k = 0; k < Length; ++k) {
        cycle[k] = s.at(static_cast<double>(best) / Grid + static_cast<double>(k) / Length);
        peak = std::max(peak, std::fabs(cycle[k]));
    }
    std::vector<int8_t> bytes(Length);
    for (int k = 0; k < Length; ++k)
        bytes[k] = static_cast<int8_t>(std::lround(cycle[k] * Peak / peak));
    return bytes;
}

// ---- the families ----

Spectrum series(std::initializer_list<double> amplitudes) {
    Spectrum s(static_cast<int>(amplitudes.size()));
    int n = 1;
    for (double a : amplitudes) s.add(n++, a);
    return s;
}

// Harmonic n at amplitude n^-power for the harmonics that `keep` accepts, up to `top`.
Spectrum slope(int top, double power, const std::function<bool(int)>& keep = {}) {
    Spectrum s(top);
    for (int n = 1; n <= top; ++n)
        if (!keep || keep(n)) s.add(n, std::pow(n, -power));
    return s;
}

// An organ registration: nine drawbars at harmonics 1, 2, 3, 4, 6, 8, 10, 12, 16, each
// digit 0 (off) to 8 (full), 3 dB a step.
Spectrum drawbars(const char* digits) {
    static constexpr int Harmonics[9] = {1, 2, 3, 4, 6, 8, 10, 12, 16};
    Spectrum s(16);
    for (int i = 0; i < 9; ++i) {
        int d = digits[i] - '0';
        if (d > 0) s.add(Harmonics[i], std::pow(10.0, -(8 - d) * 3.0 / 20.0));
    }
    return s;
}

// A pulse that is high for `duty` of the cycle, centred in it.
Spectrum pulse(double duty, int top) {
    Spectrum s(top);
    for (int n = 1; n <= top; ++n)
        s.cosine[n] = -2.0 / (Pi * n) * std::sin(Pi * n * duty) * (n % 2 ? 1.0 : -1.0);
    return soften(s);
}

Spectrum saw(int top) { return soften(slope(top, 1.0)); }

// A triangle whose rise takes `rise` of the cycle (0.5 is symmetric, towards 0 a saw).
double skewedTriangle(double x, double rise) {
    return x < rise ? -1.0 + 2.0 * x / rise : 1.0 - 2.0 * (x - rise) / (1.0 - rise);
}

double wrap(double x) { return x - std::floor(x); }

// A saw reset every cycle of the outer wave while running `ratio` times as fast.
double syncSaw(double x, double ratio) { return 2.0 * wrap(x * ratio) - 1.0; }

// A sung vowel from its three formants (Hz), on a 130 Hz voice.
Spectrum vowel(double f1, double f2, double f3) {
    constexpr double Voice = 130.0;
    const double formants[3] = {f1, f2, f3}, gains[3] = {1.0, 0.5, 0.3}, widths[3] = {90, 120, 160};
    Spectrum s(32);
    for (int n = 1; n <= 32; ++n) {
        double a = 0.0;
        for (int k = 0; k < 3; ++k) {
            double d = (Voice * n - formants[k]) / widths[k];
            a += gains[k] / (1.0 + d * d);
        }
        s.add(n, a / std::sqrt(n) + 0.02 / n);
    }
    return s;
}

// A seeded cycle of random partials: amplitude n^-power times a random factor, random phase.
Spectrum randomPartials(uint32_t seed, int top, double power) {
    Spectrum s(top);
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) / 16777216.0;
    };
    for (int n = 1; n <= top; ++n) {
        double amplitude = std::pow(n, -power) * (0.2 + next());
        s.add(n, amplitude, TwoPi * next());
    }
    return s;
}

// A rough step pattern: 16 steps high or low from a seeded sequence.
double stepPattern(double x, uint32_t pattern) {
    int step = static_cast<int>(x * 16) & 15;
    return (pattern >> step & 1) ? 1.0 : -1.0;
}

std::vector<Spectrum> allWaveforms() {
    std::vector<Spectrum> w;
    auto shape = [&w](const std::function<double(double)>& f, int top) {
        w.push_back(soften(analyse(f, top)));
    };

    // 0-9 pure and soft tones
    w.push_back(series({1}));
    w.push_back(series({1, 0.15}));
    w.push_back(series({1, 0, 0.12}));
    w.push_back(series({1, 0.3, 0.1, 0.04}));
    w.push_back(series({1, 0, -1.0 / 3.0}));                   // sine cubed: round and full
    w.push_back(slope(5, 2.0, [](int n) { return n % 2 == 1; }));  // soft triangle
    w.push_back(soften(slope(10, 2.0)));                       // very soft saw
    w.push_back(soften(slope(11, 1.5, [](int n) { return n % 2 == 1; })));  // soft square
    {
        Spectrum s(3);  // breathy flute: a little second and third, out of phase
        s.add(1, 1.0);
        s.add(2, 0.22, 1.1);
        s.add(3, 0.08, 2.3);
        w.push_back(s);
    }
    w.push_back(series({1, 0, 0, 0.18}));  // sine with a soft two-octave shimmer

    // 10-21 organ registrations, 22-29 additive series
    for (const char* r : {"008800000", "888000000", "808808008", "868000000", "688600000",
                          "800000888", "006600060", "888888888", "840000004", "807800000",
                          "868600060", "475000004"})
        w.push_back(drawbars(r));
    w.push_back(slope(8, 1.0));                                   // all harmonics 1/n
    w.push_back(slope(9, 1.0, [](int n) { return n % 2 == 1; }));  // odd harmonics: hollow
    w.push_back(slope(16, 0.5));                                  // bright reed
    w.push_back(slope(16, 0.0, [](int n) { return n == 1 || n == 2 || n == 4 || n == 8 || n == 16; }));
    w.push_back(slope(12, 1.0, [](int n) { return n % 3 != 0; }));  // no third partials
    w.push_back(slope(10, 0.0, [](int n) { return n <= 5; }));     // five equal partials
    w.push_back(slope(24, 1.5, [](int n) { return n % 2 == 0 || n == 1; }));  // even-rich
    w.push_back(series({1, 0.5, 0.8, 0.3, 0.6, 0.2, 0.4, 0.1}));

    // 30-45 pulse waves from 1/2 down to 1/32 of the cycle, 46-49 soft-edged pulses
    for (double duty : {1.0 / 2, 0.45, 0.4, 0.375, 1.0 / 3, 0.3, 0.25, 0.2, 1.0 / 6, 0.15,
                        0.125, 0.1, 1.0 / 12, 0.0625, 0.05, 1.0 / 32})
        w.push_back(pulse(duty, 48));
    for (double duty : {1.0 / 2, 1.0 / 3, 1.0 / 4, 1.0 / 8}) w.push_back(pulse(duty, 10));

    // 50-54 saws from bright to dull, 55-57 saw blends, 58-59 triangles,
    // 60-64 skewed triangles, 65-69 other ramps
    for (int top : {64, 40, 24, 12, 6}) w.push_back(saw(top));
    shape([](double x) { return syncSaw(x, 1) + 0.6 * syncSaw(x, 2); }, 48);
    shape([](double x) { return syncSaw(x, 1) + 0.5 * syncSaw(x, 3); }, 48);
    w.push_back(soften(slope(48, 1.0, [](int n) { return n % 2 == 1 || n < 4; })));
    shape([](double x) { return skewedTriangle(x, 0.5); }, 31);
    shape([](double x) { return skewedTriangle(x, 0.5); }, 7);
    for (double rise : {0.4, 0.3, 0.2, 0.1, 0.05})
        shape([rise](double x) { return skewedTriangle(x, rise); }, 48);
    shape([](double x) { return std::clamp(2.0 * skewedTriangle(x, 0.5), -1.0, 1.0); }, 40);  // trapezoid
    shape([](double x) { return std::floor(x * 4.0) / 1.5 - 1.0; }, 40);  // four-step staircase
    shape([](double x) { return 6.0 * (x - 0.5) * (x - 0.5) - 0.5; }, 32);  // parabolas
    shape([](double x) { return std::sin(Pi * x) - 2.0 * x; }, 40);       // bowed ramp
    shape([](double x) { return std::fabs(std::sin(Pi * x)) - 2.0 / Pi; }, 40);  // rectified sine

    // 70-89 brighter and harsher: phase modulation, hard sync, sung vowels, shaping, rings
    for (auto [ratio, index] : {std::pair{1.0, 1.0}, {1.0, 2.5}, {2.0, 1.5}, {3.0, 2.0},
                                {4.0, 1.0}, {1.0, 5.0}, {5.0, 1.5}})
        shape([ratio = ratio, index = index](double x) {
            return std::sin(TwoPi * x + index * std::sin(TwoPi * ratio * x));
        }, 64);
    for (double ratio : {1.5, 2.3, 3.1, 4.7}) shape([ratio](double x) { return syncSaw(x, ratio); }, 48);
    w.push_back(vowel(730, 1090, 2440));  // "ah"
    w.push_back(vowel(530, 1840, 2480));  // "eh"
    w.push_back(vowel(270, 2290, 3010));  // "ee"
    w.push_back(vowel(570, 840, 2410));   // "oh"
    w.push_back(vowel(300, 870, 2240));   // "oo"
    shape([](double x) { return std::tanh(4.0 * std::sin(TwoPi * x)); }, 48);         // overdriven
    shape([](double x) { return std::sin(3.0 * std::sin(TwoPi * x)); }, 48);          // folded
    shape([](double x) { return std::sin(TwoPi * x) * std::sin(TwoPi * 4 * x); }, 32);  // ring
    shape([](double x) { return std::sin(TwoPi * x) * (std::sin(TwoPi * 6 * x) + 0.5); }, 32);

    // 90-99 noisy and metallic
    for (auto [seed, top, power] : {std::tuple{11u, 32, 1.0}, {23u, 48, 0.7}, {37u, 64, 0.4},
                                    {41u, 96, 0.2}, {59u, 24, 1.5}})
        w.push_back(randomPartials(seed, top, power));
    shape([](double x) { return std::round(2.0 * std::sin(TwoPi * x)) / 2.0; }, 64);  // crushed sine
    shape([](double x) { return std::round(3.0 * syncSaw(x, 1)) / 3.0; }, 64);     // crushed saw
    shape([](double x) { return stepPattern(x, 0xB4D2u); }, 64);
    shape([](double x) { return stepPattern(x, 0x6E39u); }, 96);
    w.push_back(soften(randomPartials(97u, 120, 0.0)));
    return w;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: tickplay-wavetable OUT\n", stderr);
        return 2;
    }
    std::vector<Spectrum> waveforms = allWaveforms();
    if (waveforms.size() != Count) {
        std::fprintf(stderr, "tickplay-wavetable: %zu waveforms defined, not %d\n",
                     waveforms.size(), Count);
        return 1;
    }
    FILE* out = std::fopen(argv[1], "wb");
    if (!out) {
        std::perror(argv[1]);
        return 1;
    }
    for (const Spectrum& s : waveforms) {
        std::vector<int8_t> bytes = render(s);
        std::fwrite(bytes.data(), 1, bytes.size(), out);
    }
    if (std::fclose(out) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}
