#include "playback/band_limited.h"

#include <algorithm>
#include <cmath>

#include "playback/voice_renderer.h"

namespace {

constexpr double Pi = 3.14159265358979323846;
constexpr double TopOfBand = 0.45;  // of the frame rate

// 4-point Lagrange interpolation of the periodic copy at position x (in copy samples).
float readCopy(const float* copy, double x) {
    double whole = std::floor(x);
    double t = x - whole;
    int i = static_cast<int>(whole) & (BandLimitedLength - 1);
    float a = copy[(i - 1) & (BandLimitedLength - 1)], b = copy[i],
          c = copy[(i + 1) & (BandLimitedLength - 1)], d = copy[(i + 2) & (BandLimitedLength - 1)];
    double ta = -t * (t - 1) * (t - 2) / 6, tb = (t + 1) * (t - 1) * (t - 2) / 2,
           tc = -(t + 1) * t * (t - 2) / 2, td = (t + 1) * t * (t - 1) / 6;
    return static_cast<float>(a * ta + b * tb + c * tc + d * td);
}

}  // namespace

int bandLimitedLevel(double step, int32_t waveLength) {
    for (int k = 0; k < BandLimitedLevels; ++k)
        if ((128 >> k) * step / waveLength <= TopOfBand) return k;
    return -1;
}

BandLimitedBank makeBandLimitedBank(const int16_t* waves, int32_t waveCount, int32_t waveLength) {
    BandLimitedBank bank;
    bank.waves = waves;
    bank.waveCount = waveCount;
    bank.waveLength = waveLength;
    bank.copies.resize(static_cast<size_t>(waveCount));
    const int harmonics = waveLength / 2;
    // One cycle of cosine and sine at BandLimitedLength points: every angle below is a whole
    // multiple of 2 pi / BandLimitedLength (sample n of a 256-sample wave sits at (n + 0.5) /
    // 256 of the cycle, 4 (2n + 1) / 2048).
    constexpr int N = BandLimitedLength;
    static_assert((N & (N - 1)) == 0, "a power of two");
    std::vector<double> cosine(N), sine(N);
    for (int m = 0; m < N; ++m) cosine[static_cast<size_t>(m)] = std::cos(2 * Pi * m / N),
                                sine[static_cast<size_t>(m)] = std::sin(2 * Pi * m / N);
    const int perSample = N / (2 * waveLength);  // angle steps in half a wave sample
    std::vector<double> re(static_cast<size_t>(harmonics + 1)), im(re.size());
    std::vector<double> sum(N);
    for (int32_t w = 0; w < waveCount; ++w) {
        const int16_t* x = waves + static_cast<size_t>(w) * static_cast<size_t>(waveLength);
        // The wave's Fourier series, sample n at n + 0.5 of the cycle, as the default
        // resampler places it.
        for (int h = 0; h <= harmonics; ++h) {
            double sr = 0, si = 0;
            for (int32_t n = 0; n < waveLength; ++n) {
                size_t angle = static_cast<size_t>(h * (2 * n + 1) * perSample) & (N - 1);
                sr += x[n] * cosine[angle];
                si -= x[n] * sine[angle];
            }
            double scale = (h == 0 || h == harmonics ? 1.0 : 2.0) / waveLength;
            re[static_cast<size_t>(h)] = sr * scale;
            im[static_cast<size_t>(h)] = si * scale;
        }
        // The copies from the fewest harmonics up, each the one before and its new harmonics.
        std::fill(sum.begin(), sum.end(), re[0]);
        int done = 0;
        for (int k = BandLimitedLevels - 1; k >= 0; --k) {
            const int top = std::min(harmonics, 128 >> k);
            for (int h = done + 1; h <= top; ++h)
                for (int m = 0; m < N; ++m) {
                    size_t angle = static_cast<size_t>(h * m) & (N - 1);
                    sum[static_cast<size_t>(m)] += re[static_cast<size_t>(h)] * cosine[angle] -
                                                   im[static_cast<size_t>(h)] * sine[angle];
                }
            done = std::max(done, top);
            std::vector<float>& copy = bank.copies[static_cast<size_t>(w)][static_cast<size_t>(k)];
            copy.assign(sum.begin(), sum.end());
        }
    }
    return bank;
}

void renderVoiceBandLimited(Voice& track, float* buffer, int32_t frameCount) {
    const BandLimitedBank* bank = track.bandLimited;
    // Which wave of the bank the source is, by address (a drum's samples lie elsewhere).
    const uintptr_t from = bank ? reinterpret_cast<uintptr_t>(bank->waves) : 0;
    const uintptr_t source = reinterpret_cast<uintptr_t>(track.source);
    const uintptr_t bytes = bank ? sizeof(int16_t) * static_cast<uintptr_t>(bank->waveCount) *
                                       static_cast<uintptr_t>(bank->waveLength) : 0;
    const uintptr_t waveBytes = bank ? sizeof(int16_t) * static_cast<uintptr_t>(bank->waveLength) : 1;
    if (!bank || track.sourceLength != bank->waveLength || source < from ||
        source >= from + bytes || (source - from) % waveBytes != 0) {
        renderVoice(track, buffer, frameCount);
        return;
    }
    const size_t wave = static_cast<size_t>((source - from) / waveBytes);
    const PanFactors pan = panFactors(track);
    const int level = bandLimitedLevel(track.step, track.sourceLength);
    const float* copy = level < 0 ? nullptr
                                  : bank->copies[wave][static_cast<size_t>(level)].data();
    const double toCopy = static_cast<double>(BandLimitedLength) / track.sourceLength;
    long double largest = 0;
    for (int32_t i = 0; i < frameCount; ++i) {
        if (copy && track.phase != 0) {
            double cycle = std::fmod(track.phase, static_cast<double>(track.sourceLength));
            float v = readCopy(copy, cycle * toCopy);
            buffer[2 * i] += static_cast<float>(pan.left * v);
            buffer[2 * i + 1] += static_cast<float>(pan.right * v);
            largest = std::fmax(largest, std::fabs(static_cast<long double>(v)));
        }
        track.phase = track.phase + track.step;
    }
    notePeak(track, pan, largest);
}
