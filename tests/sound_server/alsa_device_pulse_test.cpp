// The ALSA device through a real sound server: it recovers from an underrun and plays on, and
// when the server goes away it says so and completes every buffer it holds, so that no
// caller waits.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "output/audio_device_alsa.h"
#include "support/sound_server_alsa.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t BufferFrames = 4096;  // 85 ms, a full ring slot
const DeviceFormat StreamFormat = {3, 2, 48000, 384000, 8, 32, 0};

std::atomic<int> doneCount{0};

void countDone(void*, uint32_t message, uintptr_t, uintptr_t, uintptr_t) {
    if (message == WomDone) doneCount.store(doneCount.load() + 1);
}

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Polls until the condition holds or the time is up; returns whether it held.
template <typename Condition>
bool waitFor(Condition condition, double seconds) {
    auto start = Clock::now();
    while (!condition()) {
        if (secondsSince(start) > seconds) return false;
        alsaDevice.sleep1ms();
    }
    return true;
}

// A buffer of a quiet tone whose every sample is its own (seed tells buffers apart).
struct ToneBuffer {
    std::vector<float> samples;
    BufferHeader header = {};

    explicit ToneBuffer(int seed) : samples(2 * BufferFrames) {
        for (size_t i = 0; i < samples.size(); ++i)
            samples[i] = 0.1f * std::sin(0.03f * float(i) + float(seed)) + 1e-6f * float(i + 1);
        header.data = reinterpret_cast<char*>(samples.data());
        header.bufferLength = BufferFrames * 8;
    }
};

struct AlsaDevicePulseTest : ::testing::Test {
    PulseServer server;
    void* device = nullptr;

    void SetUp() override {
        doneCount.store(0);
        ASSERT_TRUE(server.start()) << server.problem;
        server.exportEnvironment();
    }

    void write(ToneBuffer& buffer) {
        alsaDevice.prepare(device, &buffer.header);
        ASSERT_EQ(alsaDevice.write(device, &buffer.header), 0);
    }
};

// Whether the recording holds the buffer's frames, in one piece.
bool recorded(const std::vector<float>& recording, const ToneBuffer& buffer) {
    const std::vector<float>& s = buffer.samples;
    for (size_t at = 0; at + s.size() <= recording.size(); at += 2)
        if (recording[at] == s[0] && recording[at + 1] == s[1])
            return std::equal(s.begin(), s.end(), recording.begin() + long(at));
    return false;
}

TEST_F(AlsaDevicePulseTest, AnUnderrunIsRecoveredAndPlaybackGoesOn) {
    BackgroundProgram recorder;
    ASSERT_TRUE(server.record(recorder, server.dir.file("recording.raw")));
    ASSERT_EQ(alsaDevice.open(&device, "underruns", &StreamFormat, countDone, 0), 0);
    std::vector<ToneBuffer> buffers;
    for (int i = 0; i < 5; ++i) buffers.emplace_back(i);
    // Three buffers are more than ALSA buffers (0.2 s), so the stream starts. Then nothing for
    // longer than they last: the device runs dry, and the next write meets the underrun.
    for (int i = 0; i < 3; ++i) write(buffers[i]);
    ASSERT_TRUE(waitFor([] { return doneCount.load() == 3; }, 2.0));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    for (int i = 3; i < 5; ++i) write(buffers[i]);
    EXPECT_TRUE(waitFor([] { return doneCount.load() == 5; }, 2.0));
    alsaDevice.drain(device);  // as the ring does at the end: the last buffers are heard
    EXPECT_EQ(alsaDevice.failure(device), nullptr);
    EXPECT_EQ(alsaDevice.finish(device), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the monitor's own delay
    recorder.stop(2);

    std::vector<float> recording = readFloats(server.dir.file("recording.raw"));
    for (size_t i = 0; i < buffers.size(); ++i)
        EXPECT_TRUE(recorded(recording, buffers[i])) << "buffer " << i;
}

TEST_F(AlsaDevicePulseTest, ServerKilledMidPlaybackFailsAndCompletesEveryBufferAtOnce) {
    ASSERT_EQ(alsaDevice.open(&device, nullptr, &StreamFormat, countDone, 0), 0);
    // 15 buffers, 1.28 s: as much as the output ring ever queues.
    constexpr int Count = 15;
    std::vector<ToneBuffer> buffers;
    for (int i = 0; i <= Count; ++i) buffers.emplace_back(i);
    auto start = Clock::now();
    for (int i = 0; i < Count; ++i) write(buffers[i]);

    // Five buffers done: the server has played a few tenths of a second (0.43 s of sound
    // minus what ALSA buffers ahead).
    ASSERT_TRUE(waitFor([] { return doneCount.load() >= 5; }, 5.0)) << "playback never began";
    EXPECT_GT(secondsSince(start), 0.15) << "the device does not play in real time";
    EXPECT_EQ(alsaDevice.failure(device), nullptr);

    server.server.stop(9);
    auto killed = Clock::now();
    EXPECT_TRUE(waitFor([] { return doneCount.load() == Count; }, 2.0));
    EXPECT_LT(secondsSince(killed), 1.0);
    const char* failure = alsaDevice.failure(device);
    ASSERT_NE(failure, nullptr);
    EXPECT_EQ(std::string(failure).rfind("audio device failed: ", 0), 0u) << failure;

    // A failed device still takes buffers and completes them, unplayed.
    write(buffers[Count]);
    EXPECT_TRUE(waitFor([] { return doneCount.load() == Count + 1; }, 1.0));
    auto finishing = Clock::now();
    alsaDevice.finish(device);
    EXPECT_LT(secondsSince(finishing), 1.0);
}

}  // namespace
