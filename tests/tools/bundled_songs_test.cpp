// The bundled songs played from the project root, as the README's play command does, rendered
// to raw frames: the demo never clips, and the tuning song is in tune.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "support/run_program.h"

namespace {

constexpr double Rate = 48000.0;

std::vector<float> render(const std::vector<std::string>& arguments) {
    ProgramResult r = runTickplay(arguments, TICKPLAY_SOURCE_DIR);
    EXPECT_EQ(r.exitStatus, 0) << r.err.substr(r.err.size() > 400 ? r.err.size() - 400 : 0);
    EXPECT_EQ(r.err.find("data/"), std::string::npos) << "a data file is missing";
    std::vector<float> frames(r.out.size() / sizeof(float));
    std::memcpy(frames.data(), r.out.data(), frames.size() * sizeof(float));
    return frames;
}

TEST(BundledSongs, TheDemoPlaysOnceThroughWithoutClipping) {
    std::vector<float> frames = render({"--output", "-", "--loops", "1", "songs/demo.song"});
    ASSERT_EQ(frames.size(), 256u * 6000 * 2);  // 256 ticks of 125 ms up to the loop end
    float peak = 0.0f;
    for (float v : frames) peak = std::max(peak, std::fabs(v));
    EXPECT_LE(peak, 1.0f);
    EXPECT_GE(peak, 0.5f) << "the demo should use most of the range";
    // Sound on both sides in every second after the first.
    for (size_t second = 1; second < 32; ++second) {
        float left = 0.0f, right = 0.0f;
        for (size_t i = second * 48000; i < (second + 1) * 48000; ++i) {
            left = std::max(left, std::fabs(frames[2 * i]));
            right = std::max(right, std::fabs(frames[2 * i + 1]));
        }
        EXPECT_GT(left, 0.05f) << "second " << second;
        EXPECT_GT(right, 0.05f) << "second " << second;
    }
}

// The frequency of the left channel between two times, from its rising zero crossings placed
// between samples by linear interpolation.
double measuredFrequency(const std::vector<float>& frames, double from, double to) {
    double first = -1.0, last = -1.0;
    int cycles = -1;
    for (size_t i = static_cast<size_t>(from * Rate); i + 1 < static_cast<size_t>(to * Rate); ++i) {
        float a = frames[2 * i], b = frames[2 * (i + 1)];
        if (a < 0.0f && b >= 0.0f) {
            double t = (i + a / (a - b)) / Rate;
            if (first < 0.0) first = t;
            last = t;
            ++cycles;
        }
    }
    return cycles > 0 ? cycles / (last - first) : 0.0;
}

TEST(BundledSongs, TheTuningSongPlaysA4At440Hertz) {
    std::vector<float> frames = render({"--output", "-", "--loops", "1", "songs/tuning.song"});
    ASSERT_EQ(frames.size(), 48u * 12000 * 2);  // 48 ticks of 250 ms
    struct Note {
        const char* name;
        double start, end;  // seconds; a little inside the note
        double hertz;
    };
    const Note notes[] = {{"A4", 0.1, 1.9, 440.0},   {"A3", 2.6, 3.4, 220.0},
                          {"A5", 4.1, 4.9, 880.0},   {"C5", 5.6, 6.4, 523.2511},
                          {"E5", 7.1, 7.9, 659.2551}, {"A4 again", 8.6, 10.4, 440.0}};
    for (const Note& n : notes)
        EXPECT_NEAR(measuredFrequency(frames, n.start, n.end), n.hertz, 0.5) << n.name;
}

}  // namespace
