// libFuzzer entry point: the bytes as the waveform bank file.
#include "harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return fuzzWaveformBank(data, size);
}
