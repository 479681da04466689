// The output ring against the fake device: chunking into slots, the one free slot that makes
// the caller wait, slot reuse, the completion messages, refused buffers, open failures, the
// stall guard and the failures met at the end of a playback.
#include "output/output_ring.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "support/fake_device.h"
#include "support/song_builder.h"
#include "support/temp_dir.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace {

using Call = FakeDeviceCall;

struct OutputRingTest : ::testing::Test {
    FakeDevice device;
    OutputRing ring;
    void SetUp() override { fakeDevice = &device; }
    void TearDown() override { fakeDevice = nullptr; }

    void open() { ASSERT_TRUE(openOutput(ring, &fakeAudioDevice, nullptr)); }
};

std::vector<char> pattern(size_t size, int seed = 0) {
    std::vector<char> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 31 + i / 977 + seed);
    return bytes;
}

TEST_F(OutputRingTest, ChunksOfAtMost32768BytesEachCallStartingAtANewSlot) {
    open();
    device.completeInWrite = true;
    struct Case {
        size_t bytes;
        std::vector<uint32_t> lengths;  // of the slots it takes
    } cases[] = {
        {8, {8}},
        {32768, {32768}},
        {32768 + 8, {32768, 8}},
        {3 * 32768, {32768, 32768, 32768}},
        {16, {16}},  // after a short one, the next call still starts at a new slot
    };
    std::string expected;
    int slot = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        std::vector<char> bytes = pattern(c.bytes, slot);
        size_t before = device.calls.size();
        queueOutput(ring, bytes.data(), bytes.size());
        expected.append(bytes.begin(), bytes.end());
        std::vector<uint32_t> lengths;
        for (size_t i = before; i < device.calls.size(); ++i) {
            const Call& call = device.calls[i];
            if (call.kind != Call::Write) continue;
            EXPECT_EQ(call.slot, slot % 16);
            ++slot;
            lengths.push_back(call.bufferLength);
        }
        EXPECT_EQ(lengths, c.lengths);
    }
    EXPECT_EQ(device.bytes, expected);
}

TEST_F(OutputRingTest, ZeroBytesQueueNothing) {
    open();
    queueOutput(ring, nullptr, 0);
    EXPECT_TRUE(device.calls.empty());
    EXPECT_EQ(ring.writeIndex, 0u);
}

#ifndef _WIN32
TEST_F(OutputRingTest, EveryCallFlushesStandardErrorEvenWithZeroBytes) {
    open();
    // Standard error, fully buffered, pointed at a file: only a flush puts the line there.
    TempDir dir;
    std::string path = dir.file("stderr.txt");
    std::fflush(stderr);
    int saved = dup(2);
    FILE* file = std::fopen(path.c_str(), "w");
    ASSERT_NE(file, nullptr);
    dup2(fileno(file), 2);
    static char buffer[4096];
    std::setvbuf(stderr, buffer, _IOFBF, sizeof buffer);
    std::fputs("[0 (0 seconds)]   \r", stderr);
    std::vector<uint8_t> before = readFileBytes(path);
    queueOutput(ring, nullptr, 0);
    std::vector<uint8_t> after = readFileBytes(path);
    std::setvbuf(stderr, nullptr, _IONBF, 0);
    dup2(saved, 2);
    close(saved);
    std::fclose(file);
    EXPECT_TRUE(before.empty());
    EXPECT_EQ(std::string(after.begin(), after.end()), "[0 (0 seconds)]   \r");
}
#endif

TEST_F(OutputRingTest, WithFifteenQueuedTheCallerWaitsAndEachCompletionLetsOneMoreIn) {
    open();
    // One tick of 20 slots: more than the ring holds, so it goes in while earlier slots
    // finish. The device finishes one buffer at every third sleep of the ring.
    device.onSleep = [&] {
        EXPECT_EQ(device.accepted - device.completed, 15u) << "waited with a slot free";
        if (device.sleeps % 3 == 0) device.complete();
    };
    std::vector<char> bytes = pattern(20 * 32768);
    queueOutput(ring, bytes.data(), bytes.size());
    EXPECT_EQ(device.accepted, 20u);
    EXPECT_EQ(device.completed, 5u);
    EXPECT_EQ(device.sleeps, 15u);
    for (const Call& call : device.calls)
        if (call.kind == Call::Write) {
            EXPECT_LE(call.queuedBefore, 14u);
        }
    EXPECT_EQ(device.bytes, std::string(bytes.begin(), bytes.end()));
}

TEST_F(OutputRingTest, CompletionsFromAnotherThreadReleaseTheWaitingCaller) {
    open();
    std::atomic<bool> done{false};
    std::thread audio([&] {
        // Plays one buffer a millisecond until the main thread has queued everything.
        while (!done) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            device.complete();
        }
    });
    std::vector<char> tick = pattern(3 * 32768 + 800);
    for (int i = 0; i < 12; ++i) queueOutput(ring, tick.data(), tick.size());
    waitForOutput(ring);
    done = true;
    audio.join();
    EXPECT_EQ(device.accepted, 48u);
    EXPECT_EQ(device.completed, 48u);
    for (const Call& call : device.calls) EXPECT_LE(call.queuedBefore, 15u);
    EXPECT_EQ(device.bytes.size(), 12 * tick.size());
}

TEST_F(OutputRingTest, TheSeventeenthBufferReusesSlotZeroAfterAnUnprepare) {
    open();
    device.completeInWrite = true;
    std::vector<char> bytes = pattern(8);
    for (int i = 0; i < 16; ++i) queueOutput(ring, bytes.data(), bytes.size());
    EXPECT_EQ(countCalls(device, Call::Unprepare), 0);
    EXPECT_EQ(ring.completedIndex, 0u);  // wrapped from 15 at the 16th completion
    EXPECT_EQ(ring.writeIndex, 0u);

    queueOutput(ring, bytes.data(), bytes.size());
    ASSERT_GE(device.calls.size(), 3u);
    const Call* last = &device.calls[device.calls.size() - 3];
    EXPECT_EQ(last[0].kind, Call::Unprepare);
    EXPECT_EQ(last[0].slot, 0);
    EXPECT_EQ(last[1].kind, Call::Prepare);
    EXPECT_EQ(last[2].kind, Call::Write);
    EXPECT_EQ(last[2].slot, 0);
}

TEST_F(OutputRingTest, OpenAndCloseMessagesChangeNothing) {
    open();  // the fake device sends WomOpen while it opens
    EXPECT_EQ(ring.completedIndex, 0u);
    onOutputDone(nullptr, WomClose, reinterpret_cast<uintptr_t>(&ring), 0, 0);
    onOutputDone(nullptr, WomOpen, reinterpret_cast<uintptr_t>(&ring), 0, 0);
    EXPECT_EQ(ring.completedIndex, 0u);
    onOutputDone(nullptr, WomDone, reinterpret_cast<uintptr_t>(&ring), 0, 0);
    EXPECT_EQ(ring.completedIndex, 1u);
}

TEST_F(OutputRingTest, ARefusedWriteIsReportedAndLeavesItsSlotFree) {
    open();
    device.completeInWrite = true;
    // Every write is refused at first; later ones are accepted.
    device.writeResult = [](int n) { return n <= 20 ? 11 : 0; };
    device.prepareResult = [](int n) { return n == 1 ? 6 : 0; };
    std::vector<char> bytes = pattern(40);
    testing::internal::CaptureStderr();
    for (int i = 0; i < 20; ++i) queueOutput(ring, bytes.data(), bytes.size());
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.rfind("waveOutPrepareHeader: 6\nwaveOutWrite: 11\n", 0), 0u) << err;
    EXPECT_NE(err.find("waveOutWrite: 11\ntickplay: 40 bytes of sound lost\n"), std::string::npos);
    EXPECT_EQ(ring.writeIndex, 0u);
    EXPECT_EQ(device.sleeps, 0u);  // the refused slots were never counted as queued
    EXPECT_EQ(countCalls(device, Call::Unprepare), 20);
    EXPECT_EQ(ring.headers[0].flags & HeaderPrepared, 0u);

    queueOutput(ring, bytes.data(), bytes.size());
    EXPECT_EQ(device.bytes, std::string(bytes.begin(), bytes.end()));
    EXPECT_EQ(ring.writeIndex, 1u);
}

TEST_F(OutputRingTest, OpenFailures) {
    struct Case {
        int32_t result;
        const char* message;
    } cases[] = {
        {WaveErrorBadFormat, "ao_win32: format not supported\n"},
        {2, "ao_win32: unable to open wave mapper device\n"},
        {-1, "ao_win32: unable to open wave mapper device\n"},
    };
    for (const Case& c : cases) {
        device.openResult = c.result;
        testing::internal::CaptureStderr();
        EXPECT_FALSE(openOutput(ring, &fakeAudioDevice, nullptr));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
    }
    testing::internal::CaptureStderr();
    EXPECT_FALSE(openOutput(ring, nullptr, nullptr));  // this build has no device
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "ao_win32: unable to open wave mapper device\n");
}

TEST_F(OutputRingTest, FinishWaitsForEveryQueuedBuffer) {
    open();
    std::vector<char> bytes = pattern(100);
    for (int i = 0; i < 5; ++i) queueOutput(ring, bytes.data(), bytes.size());
    device.onSleep = [&] { device.complete(); };
    EXPECT_EQ(finishOutput(ring), 0);
    EXPECT_EQ(device.completed, 5u);
    EXPECT_EQ(device.finishCalls, 1);
}

// The stall guard on a clock of the test's own, which moves 1 ms at every sleep of the ring.
int64_t fakeNow = 0;
int64_t fakeClock() { return fakeNow; }

struct StallGuardTest : OutputRingTest {
    void SetUp() override {
        OutputRingTest::SetUp();
        fakeNow = 1000000;
        reopen();
        device.onSleep = [] { ++fakeNow; };
    }
    void reopen() {
        open();
        ring.clock = fakeClock;
    }
    // Queues `calls` ticks of `bytes` each, starting the clock at the first.
    void queue(int calls, size_t bytes) {
        std::vector<char> tick = pattern(bytes);
        for (int i = 0; i < calls; ++i) queueOutput(ring, tick.data(), tick.size());
    }
};

TEST_F(StallGuardTest, ADeviceThatCompletesNothingStallsAfterItsQueuedSoundPlusTwoSeconds) {
    struct Case {
        size_t bytes;         // per slot
        int64_t stalledAfter;  // ms without a completion
        const char* failure;
    } cases[] = {
        {32768, 1280 + 2000 + 1, "audio device stalled for 3.3 s"},  // a full ring: 1.28 s
        {384, 15 + 2000 + 1, "audio device stalled for 2.0 s"},      // 1 ms slots
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        reopen();
        int64_t start = fakeNow;
        queue(15, c.bytes);
        EXPECT_EQ(fakeNow, start) << "waited with a slot free";
        EXPECT_EQ(outputFailure(ring), nullptr);
        queue(1, c.bytes);  // waits for a slot that never comes free
        EXPECT_EQ(fakeNow - start, c.stalledAfter);
        ASSERT_NE(outputFailure(ring), nullptr);
        EXPECT_STREQ(outputFailure(ring), c.failure);
        EXPECT_EQ(device.accepted, 15u);

        // A stalled ring queues nothing more and waits no more.
        int64_t stalled = fakeNow;
        queue(3, c.bytes);
        waitForOutput(ring);
        EXPECT_EQ(fakeNow, stalled);
        EXPECT_EQ(device.accepted, 15u);
        device.accepted = 0;
    }
}

TEST_F(StallGuardTest, ASlowDeviceThatKeepsCompletingNeverStalls) {
    // One buffer every 2.08 s, just within the 85 ms + 2 s that one queued buffer allows.
    device.onSleep = [&] {
        if (++fakeNow % 2080 == 0) device.complete();
    };
    queue(20, 32768);
    waitForOutput(ring);
    EXPECT_EQ(outputFailure(ring), nullptr);
    EXPECT_EQ(device.completed, 20u);
}

TEST_F(StallGuardTest, AnIdleDeviceStartsItsClockWithTheNextBuffer) {
    device.completeInWrite = true;
    queue(3, 32768);
    fakeNow += 60000;  // a minute rendering one long tick: the device has nothing to do
    device.completeInWrite = false;
    queue(15, 32768);
    fakeNow += 3000;   // the ring is full, and as old as its sound plus less than 2 s
    device.onSleep = [&] {
        ++fakeNow;
        device.complete();
    };
    waitForOutput(ring);
    EXPECT_EQ(outputFailure(ring), nullptr);
}

TEST_F(StallGuardTest, NoStallIsCountedWhileTheClockIsHeld) {
    queue(15, 32768);
    // Paused for ten seconds while the caller waits: no completions, and no stall.
    holdStallClock(ring, true);
    device.onSleep = [&] {
        if (++fakeNow == 1000000 + 10000) holdStallClock(ring, false);
    };
    queue(1, 32768);
    EXPECT_EQ(fakeNow - 1000000, 10000 + 3281) << "the clock did not start again at resume";
    EXPECT_STREQ(outputFailure(ring), "audio device stalled for 3.3 s");

    // Held and let go while the caller was elsewhere: the clock starts at the letting go.
    reopen();
    queue(15, 32768);
    holdStallClock(ring, true);
    fakeNow += 60000;
    holdStallClock(ring, false);
    device.onSleep = [&] {
        if (++fakeNow % 1000 == 0) device.complete();
    };
    waitForOutput(ring);
    EXPECT_EQ(outputFailure(ring), nullptr);
}

// The end of a playback: the failures the drain meets are kept for the caller after the
// device is released, and a device that stalls there is given up.
TEST_F(OutputRingTest, FinishKeepsAFailureMetAtTheEndAfterTheDeviceIsReleased) {
    std::vector<char> bytes = pattern(100);
    struct Case {
        const char* name;
        const AudioDevice* table;
        const char* failsWhileQueued;  // the device fails with the last buffers
        const char* failsInDrain;      // or while it drains
        int drainCalls;
        const char* reported;
    } cases[] = {
        {"works", &fakeDrainingDevice, nullptr, nullptr, 1, nullptr},
        {"fails with the last tick", &fakeDrainingDevice, "audio device failed: gone", nullptr, 0,
         "audio device failed: gone"},
        {"fails in the drain", &fakeDrainingDevice, nullptr, "audio device failed: drain", 1,
         "audio device failed: drain"},
        {"has no drain", &fakeAudioDevice, "audio device failed: late", nullptr, 0,
         "audio device failed: late"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        device.failureText = nullptr;
        device.drainCalls = 0;
        device.finishCalls = 0;
        ASSERT_TRUE(openOutput(ring, c.table, nullptr));
        for (int i = 0; i < 5; ++i) queueOutput(ring, bytes.data(), bytes.size());
        device.onSleep = [&] {
            device.complete();
            if (device.completed == device.accepted) device.failureText = c.failsWhileQueued;
        };
        device.onDrain = [&] { device.failureText = c.failsInDrain; };
        EXPECT_EQ(finishOutput(ring), 0);
        EXPECT_EQ(device.drainCalls, c.drainCalls);
        EXPECT_EQ(device.finishCalls, 1);
        device.failureText = "read after the release";
        if (c.reported)
            EXPECT_STREQ(outputFailure(ring), c.reported);
        else
            EXPECT_EQ(outputFailure(ring), nullptr);
    }
}

TEST_F(StallGuardTest, ADeviceThatStopsCompletingAtTheEndIsGivenUpAndStillFinished) {
    queue(5, 32768);
    device.complete(2);
    EXPECT_EQ(finishOutput(ring), 0);
    EXPECT_STREQ(outputFailure(ring), "audio device stalled for 2.3 s");  // 3 buffers: 0.26 s
    EXPECT_EQ(device.finishCalls, 1);
}

}  // namespace
