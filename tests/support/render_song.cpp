#include "support/render_song.h"

#include <gtest/gtest.h>

#include "song/song_file.h"
#include "support/temp_dir.h"

Playback playbackOf(const Song& song, std::shared_ptr<const Instruments> instruments) {
    return makePlayback(std::make_shared<const Song>(song), std::move(instruments));
}

void applyLimits(Playback& playback, const RenderLimits& limits) {
    apply(playback, command::TickLimit{limits.ticks});
    apply(playback, command::LoopLimit{limits.loops});
    apply(playback, command::Renderer{limits.renderer});
    apply(playback, command::Threads{limits.threads});
    apply(playback, command::Declick{limits.declickFrames});
    apply(playback, command::Fade{limits.fadeFrames});
    apply(playback, command::Gain{limits.gain});
    apply(playback, command::Mute{limits.muteMask});
}

std::vector<float> renderSongFrom(Playback& playback, const RenderLimits& limits) {
    applyLimits(playback, limits);
    std::vector<float> samples;
    TickBuffer buffer;
    for (;;) {
        buffer.resize(2 * static_cast<size_t>(framesLeftInTick(playback)));
        Piece piece = renderPiece(playback, buffer.data(), framesLeftInTick(playback));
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
    ASSERT_TRUE(loadSong(song, path.c_str()));
}
