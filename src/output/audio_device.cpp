#include "output/audio_device.h"

#include <chrono>
#include <thread>

int32_t markHeaderPrepared(void*, BufferHeader* header) {
    header->flags |= HeaderPrepared;
    return 0;
}

int32_t markHeaderUnprepared(void*, BufferHeader* header) {
    header->flags &= ~HeaderPrepared;
    return 0;
}

void sleepOneMillisecond() { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }
