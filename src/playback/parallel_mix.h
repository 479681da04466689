// Mixing a tick's voices on several threads with the bytes of one. The 16 voices are prepared
// in parallel, each into its own share (per frame its value and error margin, no buffer
// needed); then the shares are added into the buffer in track order 0 to 15, frame ranges in
// parallel (each frame's additions stay in track order). A file render uses it; the audio
// device path stays on one thread unless asked.
#pragma once

#include <cstdint>

#include "playback/voice.h"
#include "song/song.h"

struct MixTeam;

// A team of `threads` threads in all (the caller's among them), at least 2; its shares are
// allocated here, once. Throws std::bad_alloc or std::system_error when it cannot start.
MixTeam* startMixTeam(int threads);
void stopMixTeam(MixTeam* team);

// As mixFrames with renderVoice: the next frameCount frames of every voice (TrackCount of
// them), each for at most its remaining frames, counted down. Same bytes whatever the number
// of threads.
void mixFramesOnTeam(Voice* voices, float* buffer, int32_t frameCount, MixTeam& team);
