// libFuzzer entry point: the bytes as a song's text form: print and read back.
#include "harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return fuzzSongText(data, size);
}
