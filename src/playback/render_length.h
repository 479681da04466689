// How long a finite playback is, worked out before it starts: the same jumps, limits and
// note lengths as the loop, without rendering a frame. Quiet stretches (no event, no jump)
// are passed over in one step, so the answer comes at once even for songs that would play
// for days.
#pragma once

#include <cstdint>

#include "instruments/instruments.h"
#include "song/song.h"

// The ticks that a playback of the song plays with these limits (as PlayLimits: tickLimit
// negative for none, counted from the beginning here; loopLimit 0 for none) from its
// beginning to its end; saturates at INT64_MAX. -1 when it never ends (no limit at all, or an
// end that never comes). The instruments give the drum notes their lengths.
int64_t playbackTicks(const Song& song, const Instruments& instruments, int32_t samplesPerTick,
                      double sampleDuration, int64_t tickLimit, int64_t loopLimit);
