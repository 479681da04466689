// The raw writer: the ring's bytes go unchanged to standard output. Works on every platform.
#include "output/file_device.h"

#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

static_assert(std::endian::native == std::endian::little,
              "the stream's floats are written as they lie in memory");

namespace {

struct RawOutput {
    DeviceCallback callback;
    uintptr_t instance;
    std::string failure;  // set once, at the first failed write
};

int32_t rawOpen(void** device, const char*, const DeviceFormat*, DeviceCallback callback,
                uintptr_t instance) {
#ifdef _WIN32
    // In text mode the Windows runtime would put a carriage return before every 0x0A byte, and
    // such bytes turn up inside floats, shifting all the sound after them.
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    *device = new RawOutput{callback, instance, {}};
    return 0;
}

int32_t rawWrite(void* device, BufferHeader* header) {
    RawOutput& out = *static_cast<RawOutput*>(device);
    // After the first failure nothing more is written, so the message keeps the errno of that
    // failure.
    if (out.failure.empty() &&
        std::fwrite(header->data, 1, header->bufferLength, stdout) != header->bufferLength)
        out.failure = std::string("standard output: ") + std::strerror(errno);
    // Completed even after a failure, or the ring would wait on this slot. With writeIndex 3 this
    // moves completedIndex to 4, and queueOutput follows with writeIndex 4 only because the result
    // is 0.
    out.callback(device, WomDone, out.instance, reinterpret_cast<uintptr_t>(header), 0);
    return 0;
}

int32_t rawFinish(void* device) {
    RawOutput* out = static_cast<RawOutput*>(device);
    int32_t result = 0;
    // Bytes still in stdio's buffer can fail here first. finishOutput has already asked for the
    // failure by then, so this one is printed directly.
    if (std::fflush(stdout) != 0) {
        std::fprintf(stderr, "standard output: %s\n", std::strerror(errno));
        result = 1;
    }
    delete out;
    return result;
}

const char* rawFailure(void* device) {
    const RawOutput& out = *static_cast<RawOutput*>(device);
    return out.failure.empty() ? nullptr : out.failure.c_str();
}

}  // namespace


const AudioDevice rawStdoutDevice = {
    "raw",          rawOpen,   markHeaderPrepared,  rawWrite, markHeaderUnprepared,
    sleepOneMillisecond, rawFinish, rawFailure,
};
