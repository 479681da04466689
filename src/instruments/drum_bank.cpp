// The drum synthesizer. Frequencies count cycles over a channel's whole sound of N samples;
// steps, table positions and the phase are long double, everything after a table lookup is
// 32-bit two's complement with truncating division:
//   p = pitch(i) * pitchDepth            m = main(phase) * mainAmplitude
//   v = volume(i) * volumeDepth + 4096   s = m * v / 4096
//   out = s * envelope(t) / 4096         phase += mainStep * (p / (p < 0 ? 8192 : 2048) + 1)
#include "instruments/drum_bank.h"

#include <cmath>
#include <cstdio>
#include <string>

namespace {

// 32-bit wrap-around arithmetic, computed in 64 bits so that nothing overflows.
int32_t wrap32(int64_t value) { return static_cast<int32_t>(static_cast<uint32_t>(value)); }
int32_t add32(int32_t a, int32_t b) { return wrap32(int64_t{a} + b); }
int32_t sub32(int32_t a, int32_t b) { return wrap32(int64_t{a} - b); }
int32_t mul32(int32_t a, int32_t b) { return wrap32(int64_t{a} * b); }
int32_t div32(int32_t a, int32_t b) { return wrap32(int64_t{a} / b); }  // INT32_MIN / -1 wraps

// The table index of a position: the low 8 bits of its truncation toward zero, so -1.5 reads
// 255 and -0.5 reads 0. Beyond 32 bits the exact remainder modulo 256 (which truncates to the
// same low 8 bits) is truncated instead; an infinite or NaN position reads index 0.
int tableIndex(long double position) {
    if (position > -2147483649.0L && position < 2147483648.0L)
        return static_cast<int32_t>(position) & 0xFF;
    if (!std::isfinite(position)) return 0;
    return static_cast<int>(std::fmod(position, 256.0L)) & 0xFF;
}

int32_t lookup(const int8_t* table, long double position) { return table[tableIndex(position)]; }

// The five-point envelope (0, start), (X1, Y1), (X2, Y2), (X3, Y3), (256, 0) at time t. The
// lower and upper points are picked by tests in this order even when the points are not, and
// the share above the lower point truncates toward zero.
int32_t envelopeLevel(const EffectChannel& ch, int32_t t) {
    int32_t x0 = 0, y0 = ch.envelopeStart;
    if (t >= ch.envelopeX1) x0 = ch.envelopeX1, y0 = ch.envelopeY1;
    if (t >= ch.envelopeX2) x0 = ch.envelopeX2, y0 = ch.envelopeY2;
    if (t >= ch.envelopeX3) x0 = ch.envelopeX3, y0 = ch.envelopeY3;
    int32_t x1 = 256, y1 = 0;
    if (t < ch.envelopeX3) x1 = ch.envelopeX3, y1 = ch.envelopeY3;
    if (t < ch.envelopeX2) x1 = ch.envelopeX2, y1 = ch.envelopeY2;
    if (t < ch.envelopeX1) x1 = ch.envelopeX1, y1 = ch.envelopeY1;
    if (x1 > x0) return add32(y0, div32(mul32(sub32(t, x0), sub32(y1, y0)), sub32(x1, x0)));
    return y0;
}

}  // namespace

void buildBasicWaveforms(BasicWaveformTables& tables) {
    uint32_t noise = 0;
    for (int i = 0; i < BasicWaveformLength; ++i) {
        // 0.02454375 = 6.2832 / 256, a little over 2 pi / 256: the peak truncates to 63.
        tables[SineWave][i] = static_cast<int8_t>(64 * std::sin(i * 0.02454375));
        tables[TriangleWave][i] =
            static_cast<int8_t>(i < 64 ? i : i < 192 ? 128 - i : i - 256);
        tables[RisingSawWave][i] = static_cast<int8_t>(i / 2 - 64);
        tables[FallingSawWave][i] = static_cast<int8_t>(64 - i / 2);
        tables[SquareWave][i] = static_cast<int8_t>(i < 128 ? 64 : -64);
        // A linear congruential generator from 0; bits 16-23 as a signed byte, halved.
        noise = noise * 214013u + 2531011u;
        int8_t b = static_cast<int8_t>(static_cast<uint8_t>(noise >> 16));
        tables[NoiseWave][i] = static_cast<int8_t>(b / 2);
    }
}

namespace {

[[gnu::always_inline]] inline std::vector<int32_t> renderChannel(const EffectChannel& ch) {
    const int32_t n = ch.sampleCount;
    std::vector<int32_t> rendered(static_cast<size_t>(n));
    const long double count = n;
    const long double mainStep = (static_cast<long double>(ch.mainFrequency) * 256) / count;
    const long double r = 1 / count;
    const long double pitchStep = (static_cast<long double>(ch.pitchFrequency) * 256) * r;
    const long double volumeStep = (static_cast<long double>(ch.volumeFrequency) * 256) * r;
    const long double timeStep = 256 * r;
    long double phase = ch.mainOffset;  // never wrapped: the lookup wraps it
    for (int32_t i = 0; i < n; ++i) {
        const long double at = i;
        const int32_t p =
            mul32(lookup(ch.pitchWave, pitchStep * at + ch.pitchOffset), ch.pitchDepth);
        const int32_t m = mul32(lookup(ch.mainWave, phase), ch.mainAmplitude);
        const int32_t v = add32(
            mul32(lookup(ch.volumeWave, volumeStep * at + ch.volumeOffset), ch.volumeDepth), 4096);
        const int32_t s = mul32(m, v) / 4096;
        const int32_t t = static_cast<int32_t>(timeStep * at);  // 0..255
        rendered[static_cast<size_t>(i)] = mul32(s, envelopeLevel(ch, t)) / 4096;
        // p = 2048 doubles the rate, -4096 halves it, -8192 stops it.
        const long double d = p < 0 ? 8192 : 2048;
        phase = phase + mainStep * (p / d + 1);
    }
    return rendered;
}

std::vector<int32_t> renderChannelPlain(const EffectChannel& ch) { return renderChannel(ch); }

// The same code with SSE3, whose truncating store (fisttp) converts the long double positions
// to integers without switching the x87 rounding mode back and forth: the same integers, and
// most of the synthesis time saved.
#if defined(__x86_64__) || defined(__i386__)
[[gnu::target("sse3")]] std::vector<int32_t> renderChannelSse3(const EffectChannel& ch) {
    return renderChannel(ch);
}
bool cpuHasSse3() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("sse3");
}
#else
std::vector<int32_t> renderChannelSse3(const EffectChannel& ch) { return renderChannel(ch); }
bool cpuHasSse3() { return false; }
#endif

}  // namespace

std::vector<int32_t> synthesizeChannel(const EffectChannel& ch) {
    static const bool sse3 = cpuHasSse3();
    return sse3 ? renderChannelSse3(ch) : renderChannelPlain(ch);
}

std::vector<int32_t> synthesizeChannelWithoutSse3(const EffectChannel& ch) {
    return renderChannelPlain(ch);
}

void addRenderedChannel(std::vector<int16_t>& slot, const std::vector<int32_t>& rendered) {
    if (slot.size() < rendered.size()) slot.resize(rendered.size(), 0);
    for (size_t j = 0; j < rendered.size(); ++j) {
        uint16_t sum = static_cast<uint16_t>(static_cast<uint16_t>(slot[j]) +
                                             static_cast<uint16_t>(rendered[j]));
        slot[j] = static_cast<int16_t>(sum);
    }
}

void buildDrumSlot(std::vector<int16_t>& slot, const EffectChannel channels[EffectChannelCount],
                   const char* path, std::string& report) {
    for (int c = 0; c < EffectChannelCount; ++c) {
        const EffectChannel& ch = channels[c];
        if (!ch.enabled || ch.sampleCount == 0) continue;
        if (ch.sampleCount < 0 || ch.sampleCount > MaxEffectSampleCount) {
            char line[96];
            std::snprintf(line, sizeof line, ": channel %d: sample count %d is out of range\n", c,
                          static_cast<int>(ch.sampleCount));
            report += path;
            report += line;
            continue;
        }
        addRenderedChannel(slot, synthesizeChannel(ch));
    }
}

void buildDrumBank(const std::string& directory, BasicWaveformTables& tables, DrumSlots& slots,
                   std::string& report) {
    buildBasicWaveforms(tables);
    EffectChannel channels[EffectChannelCount];  // reused for every slot
    for (int s = 0; s < DrumSlotCount; ++s) {
        slots[s].clear();
        const int id = DrumSlotEffects[s];
        if (id == 0) continue;
        const std::string path = effectFilePath(directory, id);
        if (!readEffectDescriptionFile(path.c_str(), channels, tables, report)) continue;
        buildDrumSlot(slots[s], channels, path.c_str(), report);
    }
}
