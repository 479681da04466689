// The ALSA device driven through its operations table, with ALSA configurations of the
// test's own: the file plugin over null shows exactly what reached the PCM.
#include "output/audio_device_alsa.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "support/song_builder.h"
#include "support/sound_server_alsa.h"
#include "support/temp_dir.h"

namespace {

// The fields must agree: 2 channels of 32 bits make 8 bytes a frame, and 48000 frames make 384000
// bytes a second.
const DeviceFormat StreamFormat = {3, 2, 48000, 384000, 8, 32, 0};

struct Message {
    uint32_t message;
    uintptr_t param1;
    std::thread::id thread;
};

// What the device called back, in order; the instance value points at it.
struct CallbackLog {
    // Guards messages, which the device's thread appends to while the test thread polls doneCount.
    std::mutex mutex;
    std::vector<Message> messages;

    size_t doneCount() {
        std::lock_guard<std::mutex> lock(mutex);
        size_t n = 0;
        for (const Message& m : messages) n += m.message == WomDone;
        return n;
    }
};

// For WomDone, param1 is the address of the finished BufferHeader; the tests match it against
// their own headers.
void logCallback(void*, uint32_t message, uintptr_t instance, uintptr_t param1, uintptr_t) {
    CallbackLog& log = *reinterpret_cast<CallbackLog*>(instance);
    std::lock_guard<std::mutex> lock(log.mutex);
    log.messages.push_back({message, param1, std::this_thread::get_id()});
}

struct AlsaDeviceTest : ::testing::Test {
    TempDir dir;
    CallbackLog log;
    void* device = nullptr;

    void SetUp() override {
        // Both the file and the variable must be in place before open, which is when the device
        // looks up its PCM.
        writeAlsaConfig(dir.file("alsa.conf"), fileSinkPcm(dir.file("out.raw")));
        setenv("ALSA_CONFIG_PATH", dir.file("alsa.conf").c_str(), 1);
    }

    // Passes the log's address as the instance value, so log has to outlive the device's
    // callbacks.
    int32_t open(const char* name, const DeviceFormat& format = StreamFormat) {
        return alsaDevice.open(&device, name, &format, logCallback,
                               reinterpret_cast<uintptr_t>(&log));
    }
};

TEST_F(AlsaDeviceTest, PlaysEveryBufferInOrderAndCompletesEachOnceOnItsOwnThread) {
    // Buffer sizes as the ring makes them: full slots, a short last slot, a single frame.
    const uint32_t sizes[] = {32768, 32768, 5632, 8, 32768, 32760, 16, 32768};
    constexpr size_t Count = std::size(sizes);
    std::vector<std::vector<float>> buffers(Count);
    BufferHeader headers[Count] = {};
    std::vector<uint8_t> expected;
    float value = 0.0f;
    for (size_t i = 0; i < Count; ++i) {
        buffers[i].resize(sizes[i] / sizeof(float));
        // Steps of 0.25 stay exact in a float up to the last of the 42372 samples, 10593.0. Values
        // this far above 1.0 would also reveal any clipping on the way to the file.
        for (float& v : buffers[i]) v = value += 0.25f;  // every sample differs
        headers[i].data = reinterpret_cast<char*>(buffers[i].data());
        headers[i].bufferLength = sizes[i];
        const uint8_t* bytes = reinterpret_cast<const uint8_t*>(buffers[i].data());
        expected.insert(expected.end(), bytes, bytes + sizes[i]);
    }

    ASSERT_EQ(open(nullptr), 0);
    // All eight buffers are handed over without waiting for completions, so the headers and their
    // samples must stay alive and unchanged until each is done.
    for (BufferHeader& header : headers) {
        ASSERT_EQ(alsaDevice.prepare(device, &header), 0);
        EXPECT_TRUE(header.flags & HeaderPrepared);
        ASSERT_EQ(alsaDevice.write(device, &header), 0);
    }
    while (log.doneCount() < Count) alsaDevice.sleep1ms();
    EXPECT_EQ(alsaDevice.failure(device), nullptr);
    // Has to come before the checks below: they read log.messages without the mutex, which is only
    // sound once WomClose has been logged and no more callbacks follow.
    EXPECT_EQ(alsaDevice.finish(device), 0);

    EXPECT_EQ(readFileBytes(dir.file("out.raw")), expected);
    // WomOpen first and WomClose last (the ring ignores both), one WomDone per buffer between.
    ASSERT_EQ(log.messages.size(), Count + 2);
    EXPECT_EQ(log.messages.front().message, WomOpen);
    EXPECT_EQ(log.messages.back().message, WomClose);
    for (size_t i = 0; i < Count; ++i) {
        // Index 0 holds WomOpen, so buffer 0 is answered by message 1.
        const Message& m = log.messages[i + 1];
        EXPECT_EQ(m.message, WomDone) << "message " << i + 1;
        EXPECT_EQ(m.param1, reinterpret_cast<uintptr_t>(&headers[i])) << "buffer " << i;
        EXPECT_NE(m.thread, std::this_thread::get_id());
    }
}

TEST_F(AlsaDeviceTest, PrepareAndUnprepareKeepThePreparedBitAndWriteWantsIt) {
    ASSERT_EQ(open("null"), 0);
    float frame[2] = {0.5f, -0.5f};
    // Flag 0x10 stands in for a bit the device doesn't own. It must survive prepare and unprepare,
    // which may change HeaderPrepared and nothing else.
    BufferHeader header = {reinterpret_cast<char*>(frame), sizeof frame, 0x10, nullptr};
    EXPECT_NE(alsaDevice.write(device, &header), 0);  // not prepared: refused

    EXPECT_EQ(alsaDevice.prepare(device, &header), 0);
    EXPECT_EQ(header.flags, 0x10 | HeaderPrepared);
    EXPECT_EQ(alsaDevice.write(device, &header), 0);
    while (log.doneCount() < 1) alsaDevice.sleep1ms();
    alsaDevice.unprepare(device, &header);
    EXPECT_EQ(header.flags, 0x10u);
    EXPECT_EQ(alsaDevice.finish(device), 0);
    // One completion for two writes: the refused one must not call back, or a caller counting
    // completions would free a buffer too many.
    EXPECT_EQ(log.doneCount(), 1u);
}

struct OpenFailure {
    const char* name;
    DeviceFormat format;
    bool badFormat;      // WaveErrorBadFormat, else another non-zero result
    const char* stderrLine;
};

TEST_F(AlsaDeviceTest, OpenFailuresGiveTheirResultAndOneLineWithoutLibraryChatter) {
    // The last two formats are consistent in themselves, 44100 * 8 = 352800 and 48000 * 4 =
    // 192000, so they are turned down for their rate or sample type and not for bad arithmetic. A
    // null name is reported as 'default'.
    const OpenFailure cases[] = {
        {"nothing", StreamFormat, false,
         "tickplay: cannot open audio device 'nothing': No such file or directory\n"},
        {"no-such-pcm", StreamFormat, false,
         "tickplay: cannot open audio device 'no-such-pcm': No such file or directory\n"},
        {"integersonly", StreamFormat, true,
         "tickplay: cannot open audio device 'integersonly': Invalid argument\n"},
        {nullptr, {3, 2, 44100, 352800, 8, 32, 0}, true,
         "tickplay: cannot open audio device 'default': "
         "only 48000 Hz stereo 32-bit float is played\n"},
        {nullptr, {1, 2, 48000, 192000, 4, 16, 0}, true,
         "tickplay: cannot open audio device 'default': "
         "only 48000 Hz stereo 32-bit float is played\n"},
    };
    for (const OpenFailure& c : cases) {
        SCOPED_TRACE(c.name ? c.name : "default");
        testing::internal::CaptureStderr();
        int32_t result = open(c.name, c.format);
        std::string err = testing::internal::GetCapturedStderr();
        if (c.badFormat)
            EXPECT_EQ(result, WaveErrorBadFormat);
        else
            EXPECT_TRUE(result != 0 && result != WaveErrorBadFormat) << result;
        // The whole captured text is compared, so a single extra line printed by the ALSA library
        // fails the case.
        EXPECT_EQ(err, c.stderrLine);
        // The log is shared by all the cases and never cleared, so a callback from an earlier
        // failure would be caught here too.
        EXPECT_TRUE(log.messages.empty());  // no device, no thread, no callback
    }
}

}  // namespace
