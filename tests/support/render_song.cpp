/*
 * Turns a song into float samples by playing it through the real sequencer and ring into a fake
 * device on the stack. Both public renderers share one path, differing only in whether playback
 * starts from a given state. Playback must end at a tick or loop limit, otherwise the expectation
 * fails.
 */
#include "support/render_song.h"

#include <gtest/gtest.h>

#include <cstring>

#include "output/output_ring.h"
#include "playback/sequencer.h"
#include "song/song_file.h"
#include "support/fake_device.h"
#include "support/temp_dir.h"

namespace {

// Plays through the output ring into a fake device that completes every buffer at once.
std::vector<float> renderThroughRing(Song& song, PlayState* state, const RenderLimits& limits) {
    FakeDevice device;
    device.completeInWrite = true;
    device.keepBytes = limits.keepSamples;
    FakeDevice* previous = fakeDevice;
    fakeDevice = &device;

    PlayOptions options;
    options.device = &fakeAudioDevice;
    options.tickLimit = limits.ticks;
    options.loopLimit = limits.loops;
    options.statusLine = false;
    options.renderer = limits.renderer;
    options.team = limits.team;
    options.fadeFrames = limits.fadeFrames;
    options.gain = limits.gain;
    // Declared outside the if because the options keep a pointer to it throughout playback.
    DeclickState declick;
    if (limits.declickFrames > 0) {
        declick = makeDeclick(limits.declickFrames);
        options.declick = &declick;
    }
    PlayEnd end = state ? playSongFrom(song, *state, options) : playSong(song, 48000, options);
    EXPECT_EQ(end, PlayEnd::LimitReached);
    if (end != PlayEnd::OpenFailed) finishOutput();
    // Restored only after finishOutput, as the fake's sleep function reads the global.
    fakeDevice = previous;

    // Empty when the bytes were discarded, and the copy is then skipped.
    std::vector<float> samples(device.bytes.size() / sizeof(float));
    if (!samples.empty()) std::memcpy(samples.data(), device.bytes.data(), samples.size() * sizeof(float));
    return samples;
}

}  // namespace

std::vector<float> renderSong(Song& song, const RenderLimits& limits) {
    return renderThroughRing(song, nullptr, limits);
}

std::vector<float> renderSongFrom(Song& song, PlayState& state, const RenderLimits& limits) {
    return renderThroughRing(song, &state, limits);
}

void loadBuiltSong(const SongBuilder& builder, Song& song, std::optional<size_t> size) {
    TempDir dir;
    std::string path = builder.writeTo(dir.file("song.bin"), size);
    ASSERT_TRUE(loadSong(song, path.c_str()));
}
