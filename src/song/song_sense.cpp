/*
 * Judges a would-be binary song from its raw header bytes, without parsing the notes. The size
 * test comes first and can end the check alone; after it the header's signs are counted and their
 * wording is gathered into one reason.
 */
#include "song/song_sense.h"

#include <cstdint>
#include <cstdlib>

#include "song/song_file.h"
#include "song/song_source.h"

namespace {

// Little-endian: the loop runs from the last byte down, so the bytes 10 27 give 0x2710 = 10000.
// The caller keeps at + size within the bytes.
uint32_t unsignedAt(const std::string& bytes, size_t at, int size) {
    uint32_t value = 0;
    for (int i = size - 1; i >= 0; --i)
        value = value << 8 | static_cast<uint8_t>(bytes[at + static_cast<size_t>(i)]);
    return value;
}

void add(std::string& reason, const std::string& part) {
    reason += (reason.empty() ? "" : ", ") + part;
}

}  // namespace

std::string unlikelySongReason(const std::string& bytes) {
    if (bytes.size() < static_cast<size_t>(SongHeaderSize) || looksLikeSongText(bytes)) return "";
    uint64_t needed = SongHeaderSize;
    uint32_t mostNotes = 0;
    for (size_t t = 0; t < 16; ++t) {
        uint32_t notes = unsignedAt(bytes, 18 + 6 * t + 4, 2);
        // A note counts as 8 bytes, so 100 notes in one track add 800.
        needed += 8 * uint64_t{notes};
        if (notes > mostNotes) mostNotes = notes;
    }
    if (needed <= 2 * uint64_t{bytes.size()}) return "";

    // Each sign alone is met by songs the fuzzers grew (a 65535 ms tick, a loop end far out):
    // only a header with most of them at once is surely something else.
    std::string reason;
    int signs = 0;
    uint32_t wait = unsignedAt(bytes, 6, 2);
    if (wait > MaxLikelyTickMilliseconds) {
        add(reason, "a tick of " + std::to_string(wait) + " ms");
        ++signs;
    }
    for (size_t at : {size_t{10}, size_t{14}}) {
        // Loop ticks are signed: FF FF FF FF is -1, not 4294967295.
        long long tick = static_cast<int32_t>(unsignedAt(bytes, at, 4));
        if (std::llabs(tick) > MaxLikelyLoopTick) {
            add(reason, std::string(at == 10 ? "loop start" : "loop end") + " at tick " +
                            std::to_string(tick));
            ++signs;
        }
    }
    if (mostNotes > MaxLikelyTrackNotes) {
        add(reason, "a track of " + std::to_string(mostNotes) + " notes");
        ++signs;
    }
    if (signs < UnlikelySongSigns) return "";
    add(reason, "notes for " + std::to_string(needed) + " bytes in a file of " +
                    std::to_string(bytes.size()));
    return reason;
}
