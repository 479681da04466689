// The level meters' peaks: each renderer raises track.peak to the largest share it added, as
// it adds it; what is in the buffer tells what that was.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "playback/voice_renderer.h"

namespace {

TEST(TrackPeak, EveryRendererKeepsTheLargestShareItAdded) {
    const double pi = 3.141592653589793;
    std::vector<int16_t> source(256);
    for (int k = 0; k < 256; ++k)
        source[k] = static_cast<int16_t>(std::lround(100 * std::sin(k * pi / 128)));
    struct Case {
        double step;
        int32_t pan;
        int32_t frames;
    };
    const Case voices[] = {{0.7, 3, 5000}, {2.3, 12, 700}, {0.001, 6, 300}, {31.0, 0, 64}};
    for (VoiceRenderer renderer : {renderVoice, renderVoiceReference}) {
        for (const Case& v : voices) {
            Voice track{};
            track.source = source.data();
            track.sourceLength = 256;
            track.step = v.step;
            track.gain = 200 * 4e-6;
            track.pan = v.pan;
            track.peak = 0.01f;  // lower than what is added: raised
            std::vector<float> buffer(2 * static_cast<size_t>(v.frames), 0.0f);
            renderer(track, buffer.data(), v.frames);
            float added = 0;
            for (float x : buffer) added = std::max(added, std::fabs(x));
            EXPECT_NEAR(track.peak, added, added * 1e-6) << v.step;

            float before = track.peak = 10.0f;  // higher: kept
            renderer(track, buffer.data(), v.frames);
            EXPECT_EQ(track.peak, before);
        }
    }
}

}  // namespace
