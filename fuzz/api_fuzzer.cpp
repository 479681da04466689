// libFuzzer entry point: the bytes as a script of C library calls over a song.
#include "harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return fuzzApiCalls(data, size);
}
