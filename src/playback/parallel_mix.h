// Mixing a tick's voices on several threads with the bytes of one. The tick's frames are cut
// into ranges, and each range is rendered by one thread, all 16 voices in track order, each
// voice starting from its exact phase at the range's first frame. Whole ticks are rendered
// ahead, several in one round: the voices at each coming tick follow from the events alone,
// and a tick takes its frames rendered ahead only when it comes with exactly those voices. A
// file render uses it; the audio device path stays on one thread unless asked.
#pragma once

#include <cstdint>

#include "playback/declick.h"
#include "instruments/instruments.h"
#include "playback/voice.h"
#include "song/song.h"

struct MixTeam;

// A team of `threads` threads in all (the caller's among them), at least 2; what it needs is
// allocated here, once. Throws std::bad_alloc or std::system_error when it cannot start.
MixTeam* startMixTeam(int threads);
void stopMixTeam(MixTeam* team);

// As mixFrames with renderVoice: the next frameCount frames of every voice (TrackCount of
// them), each for at most its remaining frames, counted down; the tracks whose bits are set
// in silentTracks add nothing (their notes run on); with a de-click state, note edges are
// ramped. Same bytes whatever the number of threads.
void mixFramesOnTeam(Voice* voices, float* buffer, int32_t frameCount, MixTeam& team,
                     uint32_t silentTracks = 0, DeclickState* declick = nullptr);

// A whole tick with renderVoice: applies the tick's events of the song to the voices (the
// de-click's first, when there is one), then gives its frames (added into the buffer; with
// `replace`, they replace what it held, as if it held zeros), the tracks in silentTracks
// adding nothing, rendering the next ticks of a straight play ahead. A tick takes frames
// rendered ahead only when its voices, its de-click state and the muted tracks are those they
// were rendered with.
void mixTickOnTeam(const Song& song, const Instruments& instruments, Voice* voices, int32_t tick,
                   float* buffer, int32_t samplesPerTick, double sampleDuration, MixTeam& team,
                   uint32_t silentTracks = 0, DeclickState* declick = nullptr,
                   bool replace = false);
