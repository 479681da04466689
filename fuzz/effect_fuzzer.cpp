// libFuzzer entry point: the bytes as an effect description, read and synthesized.
#include "harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return fuzzEffectDescription(data, size);
}
