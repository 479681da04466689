// How long a finite playback is, worked out before it starts: the same jumps, limits and
// note lengths as the loop, without rendering a frame. Quiet stretches (no event, no jump)
// are passed over in one step, so the answer comes at once even for songs that would play
// for days.
#pragma once

#include <cstdint>

#include "song/song.h"

// The ticks that playSong plays with these limits (as PlayOptions: tickLimit negative for
// none, loopLimit 0 for none) before it returns, from the song's state as loaded; saturates
// at INT64_MAX. -1 when it never ends (no limit at all, or an end that never comes).
int64_t playbackTicks(const Song& song, int32_t samplesPerTick, double sampleDuration,
                      int64_t tickLimit, int64_t loopLimit);
