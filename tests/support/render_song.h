// Renders a song in-process to the exact samples the program would queue: a playback stepped
// to its end, every frame kept (or discarded).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "playback/render.h"
#include "playback/voice_renderer.h"
#include "song/song.h"
#include "support/bundled_instruments.h"
#include "support/song_builder.h"

struct RenderLimits {
    int64_t ticks = -1;  // as --ticks, counted from where the render starts; negative: none
    int64_t loops = 0;   // as --loops; 0: none (give at least one of the two)
    bool keepSamples = true;  // false: discard the stream (for timing)
    VoiceRenderer renderer = renderVoice;
    int threads = 1;            // render each tick's voices on these threads
    int32_t declickFrames = 0;  // as --declick: the ramp in frames; 0: off
    int64_t fadeFrames = 0;     // as --fade: in frames; 0: none
    float gain = 1.0f;          // as --gain: the factor
    uint32_t muteMask = 0;      // bit t: track t silent
    std::shared_ptr<const BandLimitedBank> bandLimited = nullptr;  // renderVoiceBandLimited reads it
};

// A playback of (a copy of) the song from its beginning.
Playback playbackOf(const Song& song,
                    std::shared_ptr<const Instruments> instruments = bundledInstruments());

// The settings of the limits put on the playback (the de-click state afresh).
void applyLimits(Playback& playback, const RenderLimits& limits);

// The interleaved stereo floats of every tick played, from the song's beginning.
std::vector<float> renderSong(const Song& song, const RenderLimits& limits,
                              std::shared_ptr<const Instruments> instruments = bundledInstruments());

// The same from where the playback is (a seek's), which is left where the render stopped.
std::vector<float> renderSongFrom(Playback& playback, const RenderLimits& limits);

// Loads the built song (cut to its first `size` bytes when given) into `song` through a
// temporary file; fails the test if it cannot.
void loadBuiltSong(const SongBuilder& builder, Song& song, std::optional<size_t> size = {});
