/*
 * Steps a playback piece by piece until it reports its end, gathering the samples in memory.
 * Limits go onto the playback first, then each round sizes the buffer to what is left of the
 * current tick and renders into it. With neither a tick nor a loop limit, nothing here stops a
 * looping song.
 */
#include "support/render_song.h"

#include <gtest/gtest.h>

#include "song/song_file.h"
#include "support/temp_dir.h"

Playback playbackOf(const Song& song, std::shared_ptr<const Instruments> instruments) {
    return makePlayback(std::make_shared<const Song>(song), std::move(instruments));
}

void applyLimits(Playback& playback, const RenderLimits& limits) {
    PlaySettings settings;
    settings.renderer = limits.renderer;
    settings.bandLimited = limits.bandLimited;
    settings.threads = limits.threads;
    settings.declickFrames = limits.declickFrames;
    settings.fadeFrames = limits.fadeFrames;
    settings.gain = limits.gain;
    settings.muteMask = limits.muteMask;
    applySettings(playback, settings);
    apply(playback, command::TickLimit{limits.ticks});
    apply(playback, command::LoopLimit{limits.loops});
}

std::vector<float> renderSongFrom(Playback& playback, const RenderLimits& limits) {
    applyLimits(playback, limits);
    std::vector<float> samples;
    TickBuffer buffer;
    for (;;) {
        // Stereo needs two floats a frame, so 4800 frames left make 9600 floats.
        buffer.resize(2 * static_cast<size_t>(framesLeftInTick(playback)));
        Piece piece = renderPiece(playback, buffer.data(), framesLeftInTick(playback));
        // The piece that reports the end adds no samples.
        if (piece.ended) break;
        if (limits.keepSamples)
            samples.insert(samples.end(), buffer.begin(), buffer.begin() + 2 * piece.frames);
    }
    return samples;
}

std::vector<float> renderSong(const Song& song, const RenderLimits& limits,
                              std::shared_ptr<const Instruments> instruments) {
    Playback playback = playbackOf(song, std::move(instruments));
    return renderSongFrom(playback, limits);
}

void loadBuiltSong(const SongBuilder& builder, Song& song, std::optional<size_t> size) {
    TempDir dir;
    std::string path = builder.writeTo(dir.file("song.bin"), size);
    // A failed ASSERT returns from this function only; the caller's test runs on unless it checks
    // for the failure.
    ASSERT_TRUE(loadSong(song, path.c_str()));
}
