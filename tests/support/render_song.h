// Renders a song in-process to the exact samples the device would be given: the sequencer
// and the output ring, with a fake device behind the ring that completes every buffer at
// once (so nothing waits) and keeps or discards the bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "playback/sequencer.h"
#include "playback/voice_renderer.h"
#include "song/song.h"
#include "support/song_builder.h"

struct RenderLimits {
    int64_t ticks = -1;  // as --ticks; negative: none
    int64_t loops = 0;   // as --loops; 0: none (give at least one of the two)
    bool keepSamples = true;  // false: discard the stream (for timing)
    VoiceRenderer renderer = renderVoice;
    MixTeam* team = nullptr;  // render each tick's voices on these threads
    int32_t declickFrames = 0;  // as --declick: the ramp in frames; 0: off
    int64_t fadeFrames = 0;     // as --fade: in frames; 0: none
    float gain = 1.0f;          // as --gain: the factor
};

// The interleaved stereo floats of every tick played. Writes no status line.
std::vector<float> renderSong(Song& song, const RenderLimits& limits);

// The same from a state (a seek's), which is left where the playback stopped.
std::vector<float> renderSongFrom(Song& song, PlayState& state, const RenderLimits& limits);

// Loads the built song (cut to its first `size` bytes when given) into `song` through a
// temporary file; fails the test if it cannot.
void loadBuiltSong(const SongBuilder& builder, Song& song, std::optional<size_t> size = {});
