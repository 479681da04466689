#include "support/render_song.h"

#include <gtest/gtest.h>

#include <cstring>

#include "output/output_ring.h"
#include "playback/sequencer.h"
#include "song/song_file.h"
#include "support/fake_device.h"
#include "support/temp_dir.h"

std::vector<float> renderSong(Song& song, const RenderLimits& limits) {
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
    PlayEnd end = playSong(song, 48000, options);
    EXPECT_EQ(end, PlayEnd::LimitReached);
    if (end != PlayEnd::OpenFailed) finishOutput();
    fakeDevice = previous;

    std::vector<float> samples(device.bytes.size() / sizeof(float));
    if (!samples.empty()) std::memcpy(samples.data(), device.bytes.data(), samples.size() * sizeof(float));
    return samples;
}

void loadBuiltSong(const SongBuilder& builder, Song& song, std::optional<size_t> size) {
    TempDir dir;
    std::string path = builder.writeTo(dir.file("song.bin"), size);
    ASSERT_TRUE(loadSong(song, path.c_str()));
}
