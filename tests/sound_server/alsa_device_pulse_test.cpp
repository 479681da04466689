// The ALSA device through a real sound server that goes away in the middle of playback:
// the device must say so and complete every buffer it holds, so that no caller waits.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "output/audio_device_alsa.h"
#include "support/sound_server_alsa.h"

namespace {

using Clock = std::chrono::steady_clock;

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

TEST(AlsaDevicePulse, ServerKilledMidPlaybackFailsAndCompletesEveryBufferAtOnce) {
    PulseServer server;
    ASSERT_TRUE(server.start()) << server.problem;
    server.exportEnvironment();

    const DeviceFormat format = {3, 2, 48000, 384000, 8, 32, 0};
    void* device = nullptr;
    ASSERT_EQ(alsaDevice.open(&device, nullptr, &format, countDone, 0), 0);

    // 15 buffers of 4096 frames: 1.28 s of a quiet tone, as much as the ring ever queues.
    constexpr int Count = 15;
    std::vector<float> tone(8192);
    for (size_t i = 0; i < tone.size(); ++i) tone[i] = 0.1f * std::sin(0.03f * float(i / 2));
    BufferHeader headers[Count + 1] = {};
    for (BufferHeader& header : headers) {
        header.data = reinterpret_cast<char*>(tone.data());
        header.bufferLength = 32768;
        alsaDevice.prepare(device, &header);
    }
    auto start = Clock::now();
    for (int i = 0; i < Count; ++i) ASSERT_EQ(alsaDevice.write(device, &headers[i]), 0);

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
    ASSERT_EQ(alsaDevice.write(device, &headers[Count]), 0);
    EXPECT_TRUE(waitFor([] { return doneCount.load() == Count + 1; }, 1.0));
    auto finishing = Clock::now();
    alsaDevice.finish(device);
    EXPECT_LT(secondsSince(finishing), 1.0);
}

}  // namespace
