// The drum instruments: 12 slots of one-shot 16-bit samples, synthesized at start-up from the
// effect description files by a small oscillator synthesizer over six basic waveforms.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "instruments/effect_description.h"

constexpr int BasicWaveformCount = 6;
constexpr int BasicWaveformLength = 256;
// Table numbers as a wave setting selects them.
enum BasicWaveform { SineWave, TriangleWave, RisingSawWave, FallingSawWave, SquareWave, NoiseWave };

static_assert(sizeof(BasicWaveformTables) == BasicWaveformCount * BasicWaveformLength);

constexpr int DrumSlotCount = 12;
// The effect id each slot is synthesized from; 0 leaves the slot empty.
inline constexpr int DrumSlotEffects[DrumSlotCount] = {150, 0, 151, 0, 154, 152,
                                                       153, 0, 155, 0, 0,   0};
// Largest sampleCount a channel may have; larger or negative ones are skipped with a report.
constexpr int32_t MaxEffectSampleCount = (1 << 30) - 1;

// A drum bank: the slots; an empty slot has length 0.
using DrumSlots = std::vector<int16_t>[DrumSlotCount];

// Fills the six tables with their 256 signed values in -64..64.
void buildBasicWaveforms(BasicWaveformTables& tables);

// Renders one channel of sampleCount N > 0 samples (see drum_bank.cpp for the pipeline).
std::vector<int32_t> synthesizeChannel(const EffectChannel& channel);
// The same, built for the x86-64 baseline alone: synthesizeChannel takes a faster build of
// the same code where the processor has SSE3, with the same samples (the tests hold it to this).
std::vector<int32_t> synthesizeChannelWithoutSse3(const EffectChannel& channel);

// Adds a rendered channel into a slot from its first sample, growing the slot with zeros to
// the channel's length; each sum keeps its low 16 bits (wraps, no clipping).
void addRenderedChannel(std::vector<int16_t>& slot, const std::vector<int32_t>& rendered);

// Adds every enabled channel with a positive sampleCount into the slot, in channel order.
// A count out of range is reported as "PATH: channel C: sample count N is out of range", in
// one line added to `report`.
void buildDrumSlot(std::vector<int16_t>& slot, const EffectChannel channels[EffectChannelCount],
                   const char* path, std::string& report);

// Fills the basic waveforms, then each slot from its effect file in the data folder (the
// slots are emptied first). A file that cannot be opened is reported in `report` and leaves
// its slot empty.
void buildDrumBank(const std::string& directory, BasicWaveformTables& tables, DrumSlots& slots,
                   std::string& report);
