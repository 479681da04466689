// libFuzzer entry point: the bytes as a song file, played for 64 ticks.
#include "harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return fuzzSongFile(data, size);
}
