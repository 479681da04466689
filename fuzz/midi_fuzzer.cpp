// libFuzzer entry point: the bytes as a MIDI file: import it, export the song, import again.
#include "harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return fuzzMidiImport(data, size);
}
