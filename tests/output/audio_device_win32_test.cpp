// The waveOut device against the system's wave mapper. Without a wave device (Wine with no
// sound server) only the open failure can be checked; with one (the Wine end-to-end tests run
// this program with a private sound server) buffers really play.
#include "output/audio_device_win32.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <mmsystem.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr DeviceFormat StreamFormat = {3, 2, 48000, 384000, 8, 32, 0};

// What the callback saw, written on the system's thread.
struct Seen {
    std::atomic<int> opens{0};
    std::atomic<int> done{0};
    std::atomic<bool> onMainThread{false};
    DWORD mainThread = GetCurrentThreadId();
    std::vector<BufferHeader*> order = std::vector<BufferHeader*>(64);
    Clock::time_point lastDone;

    void reset() {  // before each open
        opens = 0;
        done = 0;
        onMainThread = false;
        std::fill(order.begin(), order.end(), nullptr);
    }
} seen;

void record(void*, uint32_t message, uintptr_t, uintptr_t param1, uintptr_t) {
    if (GetCurrentThreadId() == seen.mainThread && message == WomDone) seen.onMainThread = true;
    if (message == WomOpen) ++seen.opens;
    if (message != WomDone) return;
    seen.order[static_cast<size_t>(seen.done.load())] = reinterpret_cast<BufferHeader*>(param1);
    seen.lastDone = Clock::now();
    seen.done.store(seen.done.load() + 1);
}

bool haveWaveDevice() { return waveOutGetNumDevs() > 0; }

TEST(WaveOutDevice, WithoutAWaveDeviceOpenFails) {
    if (haveWaveDevice()) GTEST_SKIP() << "a wave device is present";
    void* device = nullptr;
    int32_t result = waveOutDevice.open(&device, nullptr, &StreamFormat, record, 0);
    EXPECT_NE(result, 0);
    EXPECT_NE(result, WaveErrorBadFormat);
    EXPECT_EQ(device, nullptr);
}

TEST(WaveOutDevice, RefusedFormatGivesBadFormat) {
    if (!haveWaveDevice()) GTEST_SKIP() << "no wave device";
    DeviceFormat odd = StreamFormat;
    odd.formatTag = 0x7777;  // no such encoding
    void* device = nullptr;
    EXPECT_EQ(waveOutDevice.open(&device, nullptr, &odd, record, 0), WaveErrorBadFormat);
    EXPECT_EQ(device, nullptr);
}

// waveOutWrite refuses a buffer that was not prepared; four refusals in a row mean the device
// is gone, fewer do not.
TEST(WaveOutDevice, RefusedWritesInARowMeanTheDeviceFailed) {
    if (!haveWaveDevice()) GTEST_SKIP() << "no wave device";
    std::vector<char> silence(4800 * 8);
    BufferHeader good = {silence.data(), uint32_t(silence.size()), 0, nullptr};
    BufferHeader unprepared = good;
    void* device = nullptr;
    seen.reset();
    ASSERT_EQ(waveOutDevice.open(&device, nullptr, &StreamFormat, record, 0), 0);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(waveOutDevice.write(device, &unprepared), 34);
    EXPECT_EQ(waveOutDevice.failure(device), nullptr);
    ASSERT_EQ(waveOutDevice.prepare(device, &good), 0);
    ASSERT_EQ(waveOutDevice.write(device, &good), 0);  // starts the count again
    for (int i = 0; i < 3; ++i) EXPECT_EQ(waveOutDevice.write(device, &unprepared), 34);
    EXPECT_EQ(waveOutDevice.failure(device), nullptr);
    EXPECT_EQ(waveOutDevice.write(device, &unprepared), 34);
    ASSERT_NE(waveOutDevice.failure(device), nullptr);
    EXPECT_EQ(std::string(waveOutDevice.failure(device)).rfind("audio device failed: ", 0), 0u);
    EXPECT_EQ(waveOutDevice.finish(device), 0);
    EXPECT_EQ(seen.done.load(), 1);  // only the accepted buffer completes
}

// Twenty 0.1 s buffers through 16 headers, at most 15 queued, as the ring drives them.
TEST(WaveOutDevice, PlaysEveryBufferInOrderAndWaitsAfterTheLast) {
    if (!haveWaveDevice()) GTEST_SKIP() << "no wave device";
    constexpr int Buffers = 20, Slots = 16;
    constexpr uint32_t Bytes = 4800 * 8;
    std::vector<char> block(Slots * Bytes);
    BufferHeader headers[Slots] = {};
    for (int i = 0; i < Slots; ++i) headers[i].data = block.data() + i * Bytes;

    void* device = nullptr;
    seen.reset();
    ASSERT_EQ(waveOutDevice.open(&device, nullptr, &StreamFormat, record, 0), 0);
    EXPECT_EQ(seen.opens.load(), 1);
    std::vector<BufferHeader*> written;
    Clock::time_point start = Clock::now();
    for (int n = 0; n < Buffers; ++n) {
        while (n - seen.done.load() >= Slots - 1) waveOutDevice.sleep1ms();
        BufferHeader& h = headers[n % Slots];
        if (h.flags & HeaderPrepared) {
            EXPECT_EQ(waveOutDevice.unprepare(device, &h), 0);
            EXPECT_EQ(h.flags & HeaderPrepared, 0u);
        }
        h.bufferLength = Bytes;
        EXPECT_EQ(waveOutDevice.prepare(device, &h), 0);
        EXPECT_NE(h.flags & HeaderPrepared, 0u);
        EXPECT_EQ(waveOutDevice.write(device, &h), 0);
        written.push_back(&h);
    }
    EXPECT_EQ(waveOutDevice.failure(device), nullptr);
    EXPECT_EQ(waveOutDevice.finish(device), 0);
    Clock::time_point end = Clock::now();

    EXPECT_EQ(seen.done.load(), Buffers);
    EXPECT_FALSE(seen.onMainThread.load());
    for (int n = 0; n < Buffers; ++n) EXPECT_EQ(seen.order[n], written[n]) << "buffer " << n;
    EXPECT_GE(end - seen.lastDone, std::chrono::milliseconds(90));
    EXPECT_GE(end - start, std::chrono::milliseconds(1500));  // 2 s of sound really played
    for (const BufferHeader& h : headers) {
        EXPECT_EQ(h.flags & HeaderPrepared, 0u);
        EXPECT_EQ(h.deviceData, nullptr);
    }
}

}  // namespace
