// The output ring against the fake device: chunking into slots, the one free slot that makes
// the caller wait, slot reuse, the completion messages, refused buffers and open failures.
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
    void SetUp() override { fakeDevice = &device; }
    void TearDown() override { fakeDevice = nullptr; }

    void open() { ASSERT_TRUE(openOutput(&fakeAudioDevice, nullptr)); }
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
        queueOutput(bytes.data(), bytes.size());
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
    queueOutput(nullptr, 0);
    EXPECT_TRUE(device.calls.empty());
    EXPECT_EQ(outputRing.writeIndex, 0u);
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
    queueOutput(nullptr, 0);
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
    queueOutput(bytes.data(), bytes.size());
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
    for (int i = 0; i < 12; ++i) queueOutput(tick.data(), tick.size());
    waitForOutput();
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
    for (int i = 0; i < 16; ++i) queueOutput(bytes.data(), bytes.size());
    EXPECT_EQ(countCalls(device, Call::Unprepare), 0);
    EXPECT_EQ(outputRing.completedIndex, 0u);  // wrapped from 15 at the 16th completion
    EXPECT_EQ(outputRing.writeIndex, 0u);

    queueOutput(bytes.data(), bytes.size());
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
    EXPECT_EQ(outputRing.completedIndex, 0u);
    onOutputDone(nullptr, WomClose, 0, 0, 0);
    onOutputDone(nullptr, WomOpen, 0, 0, 0);
    EXPECT_EQ(outputRing.completedIndex, 0u);
    onOutputDone(nullptr, WomDone, 0, 0, 0);
    EXPECT_EQ(outputRing.completedIndex, 1u);
}

TEST_F(OutputRingTest, ARefusedWriteIsReportedAndLeavesItsSlotFree) {
    open();
    device.completeInWrite = true;
    // Every write is refused at first; later ones are accepted.
    device.writeResult = [](int n) { return n <= 20 ? 11 : 0; };
    device.prepareResult = [](int n) { return n == 1 ? 6 : 0; };
    std::vector<char> bytes = pattern(40);
    testing::internal::CaptureStderr();
    for (int i = 0; i < 20; ++i) queueOutput(bytes.data(), bytes.size());
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.rfind("waveOutPrepareHeader: 6\nwaveOutWrite: 11\n", 0), 0u) << err;
    EXPECT_NE(err.find("waveOutWrite: 11\ntickplay: 40 bytes of sound lost\n"), std::string::npos);
    EXPECT_EQ(outputRing.writeIndex, 0u);
    EXPECT_EQ(device.sleeps, 0u);  // the refused slots were never counted as queued
    EXPECT_EQ(countCalls(device, Call::Unprepare), 20);
    EXPECT_EQ(outputRing.headers[0].flags & HeaderPrepared, 0u);

    queueOutput(bytes.data(), bytes.size());
    EXPECT_EQ(device.bytes, std::string(bytes.begin(), bytes.end()));
    EXPECT_EQ(outputRing.writeIndex, 1u);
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
        EXPECT_FALSE(openOutput(&fakeAudioDevice, nullptr));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
    }
    testing::internal::CaptureStderr();
    EXPECT_FALSE(openOutput(nullptr, nullptr));  // this build has no device
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "ao_win32: unable to open wave mapper device\n");
}

TEST_F(OutputRingTest, FinishWaitsForEveryQueuedBuffer) {
    open();
    std::vector<char> bytes = pattern(100);
    for (int i = 0; i < 5; ++i) queueOutput(bytes.data(), bytes.size());
    device.onSleep = [&] { device.complete(); };
    EXPECT_EQ(finishOutput(), 0);
    EXPECT_EQ(device.completed, 5u);
    EXPECT_EQ(device.finishCalls, 1);
}

}  // namespace
