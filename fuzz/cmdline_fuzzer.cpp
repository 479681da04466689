// libFuzzer entry point: the bytes as a command line, words split at NUL bytes.
#include "harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return fuzzCommandLine(data, size);
}
