// The voice renderer: adds one track's sounding note into a tick's buffer, resampling its
// source through a normalised Lanczos (a = 2) kernel and applying the track's gain and pan.
#pragma once

#include <cstdint>

#include "playback/voice.h"

// The kernel: sinc(x) * sinc(x / 2) for |x| <= 2, else 0, with pi taken as 3.14159265.
long double lanczosWeight(long double x);

// The source indices of one frame's taps: firstTap up to, not including, endTap.
struct TapWindow {
    int32_t firstTap;
    int32_t endTap;
};

// The window for a frame at this phase. False when the frame adds nothing: the phase is 0
// (the first frame of a note), a bound does not fit in 32 bits, or the window is empty.
bool tapWindow(long double phase, TapWindow& window);

// The source's value at this phase: the kernel-weighted sum of the window's samples divided
// by the sum of the weights (left undivided when that sum is not positive). Negative indices
// read the first sample; the others wrap modulo length.
long double interpolateSource(const int16_t* source, int32_t length, long double phase,
                              const TapWindow& window);

// The gains of the two channels, once per call: leftFactor and rightFactor.
struct PanFactors {
    double left;
    double right;
};
PanFactors panFactors(const Voice& track);

// Raises track.peak to the largest share of a call whose largest |interpolated value| was
// `largest`: once per call, so the meters cost the renderers one comparison a frame.
void notePeak(Voice& track, const PanFactors& pan, long double largest);

// Adds one frame at this phase into frame[0] (left) and frame[1] (right), the plain way, and
// gives the source's interpolated value (0 when the frame adds nothing).
long double addReferenceFrame(const Voice& track, long double phase, const PanFactors& pan,
                       float* frame);

// Adds frames 0 to frameCount - 1 of the track's note into the interleaved stereo buffer
// (element 2i left, 2i + 1 right) and advances the track's phase by its step once per frame.
// frameCount is at least 1 and the track's source holds at least one sample. Raises
// track.peak to the largest share added (read from values the frames compute anyway).
using VoiceRenderer = void (*)(Voice& track, float* buffer, int32_t frameCount);

// The program's renderer: byte for byte the output of renderVoiceReference. Weights and sums in
// double precision with an error bound; a frame whose float result the bound cannot make
// certain is rendered by the reference code.
void renderVoice(Voice& track, float* buffer, int32_t frameCount);

// renderVoice in two stages, for rendering the voices of a tick on several threads. Per frame
// of a voice: its phase, its value v and how far v may lie from the exact value.
struct VoiceFrames {
    double* phase;
    double* value;
    double* margin;
};
// The first stage, which needs no buffer: frames 0 to frameCount - 1 into `frames`, advancing
// the track's phase and raising its peak as renderVoice does.
void prepareVoice(Voice& track, int32_t frameCount, VoiceFrames frames);
// The second stage: adds prepared frames first to end - 1 into the buffer (frame n at element
// 2n), where tracks must be added in their order. The track's source and pan must be those of
// the first stage; its phase is not used.
void mixVoice(const Voice& track, const VoiceFrames& frames, int32_t first, int32_t end,
              float* buffer);

// The vector width of renderVoice's block passes: the x86-64 baseline, AVX2 or AVX-512 (F, DQ,
// VL and BW), the widest that the processor has and the system saves, picked at start-up. The
// output is the same with each.
enum class VectorWidth { Baseline, Avx2, Avx512 };
// False, changing nothing, when the processor or the system lacks that width.
bool selectVectorWidth(VectorWidth width);
VectorWidth selectedVectorWidth();
// "baseline", "AVX2" or "AVX-512".
const char* vectorWidthName(VectorWidth width);

// What renderVoice has done on the calling thread: frames rendered, and how many of them went
// through the reference code because the bound could not make their float result certain.
struct RendererCounts {
    uint64_t frames = 0;
    uint64_t plainFrames = 0;
};
RendererCounts& rendererCounts();

// The earlier fast renderer, kept as a second reference for the benchmark and the identity
// tests: long double sums, with the sines of the narrow windows carried from frame to frame
// by rotation.
void renderVoiceLongDouble(Voice& track, float* buffer, int32_t frameCount);

// The plain transcription, every tap's kernel evaluated with sinl: the yardstick that tests
// and the benchmark hold renderVoice to.
void renderVoiceReference(Voice& track, float* buffer, int32_t frameCount);
