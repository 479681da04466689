// libFuzzer entry point: the bytes as one voice, rendered by both renderers.
#include "harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return fuzzRenderer(data, size);
}
