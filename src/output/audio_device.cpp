/*
 * Small stateless helpers that backends can put in their device tables or call directly.
 */
#include "output/audio_device.h"

#include <chrono>
#include <cstdio>
#include <thread>

int32_t markHeaderPrepared(void*, BufferHeader* header) {
    header->flags |= HeaderPrepared;
    return 0;
}

int32_t markHeaderUnprepared(void*, BufferHeader* header) {
    // Other flag bits stay as they are.
    header->flags &= ~HeaderPrepared;
    return 0;
}

void sleepOneMillisecond() { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }

void formatStallFailure(char* text, size_t size, int64_t milliseconds) {
    // 2340 ms gives "2.3 s"; text beyond size is cut off.
    std::snprintf(text, size, "audio device stalled for %.1f s",
                  static_cast<double>(milliseconds) / 1000.0);
}
